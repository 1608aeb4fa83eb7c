/*
 * Declares the UVC and built-in camera adapters, whose getters answer from constants and members,
 * not from a running camera. The two differ in what they report: the UVC adapter derives its
 * preview size from the resolution last asked for, while the built-in one has a fixed preview size
 * and adds an exposure range.
 */
#pragma once

#include "camera/camera_adapter.h"

// Adapters for cameras reached through native channels on other platforms.
// Here they never start: their strategies report them unavailable and their
// initialize answers false.

class UvcCameraAdapter : public CameraAdapter {
    Q_OBJECT
public:
    using CameraAdapter::CameraAdapter;

    CameraType cameraType() const override { return CameraType::uvc; }
    QCoro::Task<bool> initialize(std::optional<QVariantMap> options) override;
    QCoro::Task<> dispose() override;
    QCoro::Task<std::optional<QByteArray>> takePicture() override;
    QCoro::Task<> setResolution(int width, int height) override;
    QCoro::Task<> setExposure(double value) override;
    QCoro::Task<> setZoom(double fraction) override;
    QCoro::Task<> setConfigValue(QString key, QString value) override;
    // Clamped to 0..1 and sent to the native side.
    QCoro::Task<> setFocusPoint(QPointF point) override;
    QWidget* buildPreview(bool mirror, int quarterTurns, QWidget* parent = nullptr) override;
    // Empty until setResolution() is called; after that the last size asked for, not one that a
    // camera confirmed.
    std::optional<QSize> currentResolution() const override { return m_currentResolution; }

    // The optional always holds a value, so callers have to test the list itself for being empty.
    std::optional<QList<QSize>> resolutionList() const override { return m_resolutions; }
    double zoomValue() const override { return m_zoom; }
    double maxZoomFactor() const override { return 0.0; }
    std::optional<QSize> previewPictureSize() const override { return QSize(width(), height()); }

    // Width and height come from the same optional, so they switch together from the 1280 x 720
    // fallback to the requested size.
    int width() const { return m_currentResolution ? m_currentResolution->width() : 1280; }
    int height() const { return m_currentResolution ? m_currentResolution->height() : 720; }

private:
    bool m_initialized = false;
    double m_zoom = 0.0;
    QList<QSize> m_resolutions;
    std::optional<QSize> m_currentResolution;
};

// CaptureSession::restoreSettings() recognises this type by dynamic_cast before it sends a saved
// exposure; an adapter that does not derive from it gets none at start.
class InternalCameraAdapter : public CameraAdapter {
    Q_OBJECT
public:
    using CameraAdapter::CameraAdapter;

    CameraType cameraType() const override { return CameraType::internal; }
    QCoro::Task<bool> initialize(std::optional<QVariantMap> options) override;
    QCoro::Task<> dispose() override;
    QCoro::Task<std::optional<QByteArray>> takePicture() override;
    QCoro::Task<> setResolution(int width, int height) override;
    QCoro::Task<> setExposure(double value) override;
    QCoro::Task<> setZoom(double fraction) override;
    QCoro::Task<> setConfigValue(QString key, QString value) override;
    QCoro::Task<> setFocusPoint(QPointF point) override;
    QWidget* buildPreview(bool mirror, int quarterTurns, QWidget* parent = nullptr) override;
    std::optional<QSize> currentResolution() const override { return m_currentResolution; }

    std::optional<QList<QSize>> resolutionList() const override { return m_resolutions; }
    double zoomValue() const override { return m_zoom; }
    double maxZoomFactor() const override { return m_maxZoom; }
    // Includes 0, the value that restoreSettings() takes as no exposure to restore.
    SettingRange exposureRange() const override { return {-3.0, 3.0}; }
    // Independent of setResolution(): after a request for 640 x 480, currentResolution() says 640
    // x 480 and this still says 1920 x 1080.
    std::optional<QSize> previewPictureSize() const override { return QSize(1920, 1080); }

private:
    bool m_initialized = false;
    bool m_isFront = false;
    double m_zoom = 1.0;
    double m_maxZoom = 1.0;
    double m_exposure = 0.0;
    QList<QSize> m_resolutions;
    std::optional<QSize> m_currentResolution;
};
