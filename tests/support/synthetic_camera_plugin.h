#pragma once

#include <QImage>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QVideoSink>

#include "platform/camera_plugin.h"
#include "platform/video_sink_frames.h"

// What one scripted camera does.
struct SyntheticCamera {
    enum class Outcome { succeed, fail, hang };

    QString name = QStringLiteral("Synthetic Camera");
    CameraLensDirection lens = CameraLensDirection::external;
    // How a controller of each preset starts (succeed when not listed).
    QMap<ResolutionPreset, Outcome> starts;
    // Preview sizes per preset (the preset's nominal size when not listed).
    QMap<ResolutionPreset, QSizeF> previewSizes;
    // succeed writes a real JPEG; hang waits until releasePicture() or dispose.
    Outcome picture = Outcome::succeed;
    // What a still shows; a numbered gradient when null.
    QImage still;
    double minZoom = 1.0;
    double maxZoom = 1.0;
};

class SyntheticCameraController : public CameraPluginController {
    Q_OBJECT
public:
    SyntheticCameraController(SyntheticCamera camera, CameraDescription description,
                              ResolutionPreset preset);

    CameraDescription description() const override { return m_description; }
    ResolutionPreset preset() const override { return m_preset; }
    QCoro::Task<> initialize() override;
    bool isInitialized() const override { return m_initialized; }
    std::optional<QSizeF> previewSize() const override;
    QCoro::Task<> takePicture(QString targetPath) override;
    QCoro::Task<double> minZoomLevel() override;
    QCoro::Task<double> maxZoomLevel() override;
    QCoro::Task<> setZoomLevel(double level) override;
    QImage previewFrame() const override { return m_frames.image(); }
    QCoro::Task<> dispose() override;

    bool isDisposed() const { return m_disposed; }
    QList<double> zoomLevels() const { return m_zoomLevels; }
    bool isPictureWaiting() const { return m_pictureWaiting; }
    // Lets a held picture finish (it writes its JPEG then).
    void releasePicture();
    // Pushes one frame, as BGRA, into the sink the way a camera does.
    void pushFrame(const QImage& image);

signals:
    void released();
    void pictureReleased();

private:
    SyntheticCamera m_camera;
    CameraDescription m_description;
    ResolutionPreset m_preset;
    QVideoSink m_sink;
    VideoSinkFrames m_frames{m_sink, this, [this] { emit previewFrameChanged(); }};
    bool m_initialized = false;
    bool m_disposed = false;
    bool m_pictureWaiting = false;
    QList<double> m_zoomLevels;
};

// A camera plug-in with scripted cameras, for tests (this machine has no
// video device). Every controller it makes is kept for inspection.
class SyntheticCameraPlugin : public CameraPlugin {
public:
    QList<SyntheticCamera> cameras;

    QCoro::Task<QList<CameraDescription>> availableCameras() override;
    std::shared_ptr<CameraPluginController> createController(const CameraDescription& camera,
                                                             ResolutionPreset preset,
                                                             bool enableAudio) override;

    QList<std::weak_ptr<SyntheticCameraController>> controllers() const { return m_controllers; }
    std::shared_ptr<SyntheticCameraController> lastController() const;
    QList<ResolutionPreset> presetsTried() const { return m_presets; }
    // Controllers made and not yet released.
    int liveControllerCount() const;
    int controllerCount() const { return int(m_controllers.size()); }

private:
    QList<std::weak_ptr<SyntheticCameraController>> m_controllers;
    QList<ResolutionPreset> m_presets;
};
