#pragma once

#include <memory>

#include "camera/camera_adapter.h"
#include "platform/camera_plugin.h"

// A system camera (built-in or USB webcam) through the camera plug-in. One
// new instance per probe. A picture in flight keeps its controller alive, so
// a release during it can never pull the controller from under it; the
// picture then answers none.
class WindowsCameraAdapter : public CameraAdapter {
    Q_OBJECT
public:
    explicit WindowsCameraAdapter(CameraPlugin& plugin, QObject* parent = nullptr);
    ~WindowsCameraAdapter() override;

    CameraType cameraType() const override { return CameraType::uvc; }
    QCoro::Task<bool> initialize(std::optional<QVariantMap> options) override;
    QCoro::Task<> dispose() override;
    QCoro::Task<std::optional<QByteArray>> takePicture() override;
    QCoro::Task<> setResolution(int width, int height) override;
    QCoro::Task<> setExposure(double value) override;
    QCoro::Task<> setZoom(double fraction) override;
    QCoro::Task<> setConfigValue(QString key, QString value) override;
    QCoro::Task<> setFocusPoint(QPointF point) override;
    QWidget* buildPreview(bool mirror, int quarterTurns, QWidget* parent = nullptr) override;
    std::optional<QSize> currentResolution() const override;

    double zoomValue() const override { return 1.0; }
    double maxZoomFactor() const override { return 1.0; }
    std::optional<QSize> previewPictureSize() const override;

    bool isInitialized() const { return m_initialized; }
    std::optional<CameraDescription> selectedCamera() const { return m_selected; }
    std::shared_ptr<CameraPluginController> controller() const { return m_controller; }

    // The limit on a controller's start and on a still (the booth's Clock).
    static constexpr int kLimitMs = 5000;

private:
    bool controllerReady() const;

    CameraPlugin& m_plugin;
    bool m_initialized = false;
    std::shared_ptr<CameraPluginController> m_controller;
    std::optional<CameraDescription> m_selected;
    // Raised by every dispose, so a start or a picture that spans one notices.
    quint64 m_epoch = 0;
};
