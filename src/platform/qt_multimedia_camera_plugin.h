#pragma once

#include "platform/camera_plugin.h"

// The system cameras through Qt Multimedia: QMediaDevices lists them; a
// controller is a QCamera with a QMediaCaptureSession, a QImageCapture for
// stills and a QVideoSink for the preview frames, opened at the camera format
// nearest the preset's frame size.
class QtMultimediaCameraPlugin : public CameraPlugin {
public:
    QCoro::Task<QList<CameraDescription>> availableCameras() override;
    std::shared_ptr<CameraPluginController> createController(const CameraDescription& camera,
                                                             ResolutionPreset preset,
                                                             bool enableAudio) override;
};
