#pragma once

#include <functional>

#include "camera/camera_adapter.h"

class WindowsHardware;

// A Canon DSLR through WindowsHardware and the Canon worker. One instance
// for the process; it follows the controller's Live View frames through a
// single connection, made on first start, and copies them only while it is
// initialised. A session the controller loses ends its initialised state
// (lost()), so the next start opens a new one.
class DslrCameraAdapter : public CameraAdapter {
    Q_OBJECT
public:
    using HardwareLookup = std::function<WindowsHardware&()>;

    // The process-wide adapter, on the booth's WindowsHardware (its platform's slot).
    static DslrCameraAdapter& instance();

    explicit DslrCameraAdapter(HardwareLookup hardware, QObject* parent = nullptr);

    CameraType cameraType() const override { return CameraType::dslr; }
    QCoro::Task<bool> initialize(std::optional<QVariantMap> options) override;
    QCoro::Task<> dispose() override;
    QCoro::Task<std::optional<QByteArray>> takePicture() override;
    QCoro::Task<> setResolution(int width, int height) override;
    QCoro::Task<> setExposure(double value) override;
    QCoro::Task<> setZoom(double fraction) override;
    QCoro::Task<> setConfigValue(QString key, QString value) override;
    QCoro::Task<> setFocusPoint(QPointF point) override;
    QWidget* buildPreview(bool mirror, int quarterTurns, QWidget* parent = nullptr) override;
    std::optional<QSize> currentResolution() const override { return std::nullopt; }

    QStringList configKeys() const override { return m_configKeys; }
    QMap<QString, QStringList> configChoices() const override { return m_configChoices; }
    QMap<QString, QString> configValues() const override { return m_configValues; }
    double zoomValue() const override { return 0.0; }
    double maxZoomFactor() const override { return 1.0; }
    std::optional<QString> displayName() const override { return m_displayName; }

    bool isInitialized() const { return m_initialized; }
    bool isInitializing() const { return m_initializing; }
    // The newest Live View frame (one JPEG); empty while there is none.
    QByteArray liveViewFrame() const { return m_liveViewFrame; }

    // Nothing on this platform reports the camera's properties; tests fill
    // the keys and choices the settings screens read.
    void setConfigOptionsForTesting(QStringList keys, QMap<QString, QStringList> choices);

signals:
    void liveViewFrameChanged();

private:
    void followFrames();
    void setLiveViewFrame(const QByteArray& frame);

    HardwareLookup m_hardware;
    bool m_initialized = false;
    bool m_initializing = false;
    bool m_lostWhileStarting = false;
    bool m_following = false;
    QString m_displayName;
    QByteArray m_liveViewFrame;
    QStringList m_configKeys;
    QMap<QString, QStringList> m_configChoices;
    QMap<QString, QString> m_configValues;
};
