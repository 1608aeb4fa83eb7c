#pragma once

#include <memory>
#include <optional>
#include <stdexcept>

#include <QImage>
#include <QList>
#include <QObject>
#include <QSizeF>
#include <QString>
#include <qcoro/qcorotask.h>

// The system camera interface the webcam adapter drives: list the cameras,
// make a controller for one of them with a resolution preset, start it, take
// stills into a file, zoom, and show its newest preview frame.
// QtMultimediaCameraPlugin is the real one, in the module
// liblumora_qtcamera.so beside the executable (BoothModule), so that Qt
// Multimedia is loaded when a camera is first looked for, not at start-up;
// tests script their own. This interface is a small shared library
// (liblumora_platform_camera.so) that the booth and the module share.

enum class CameraLensDirection { front, back, external };
// Only very high, high and medium are used; their nominal frame sizes are
// 1920×1080, 1280×720 and 720×480.
enum class ResolutionPreset { low, medium, high, veryHigh, ultraHigh, max };

QString toText(CameraLensDirection value);  // "CameraLensDirection.front"
QString toText(ResolutionPreset value);     // "ResolutionPreset.veryHigh"
QSize nominalSize(ResolutionPreset preset);

struct CameraDescription {
    QString name;
    CameraLensDirection lensDirection = CameraLensDirection::external;
    // The platform's own id of the device (opaque).
    QByteArray id;
};

// A failure reported by the camera plug-in.
class CameraPluginError : public std::runtime_error {
public:
    CameraPluginError(QString code, QString description);
    QString code() const { return m_code; }
    QString description() const { return m_description; }

private:
    QString m_code;
    QString m_description;
};

// One camera opened with one preset. Every operation fails with
// CameraPluginError; dispose() ends the operations still waiting (they fail).
class CameraPluginController : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual CameraDescription description() const = 0;
    virtual ResolutionPreset preset() const = 0;

    virtual QCoro::Task<> initialize() = 0;
    virtual bool isInitialized() const = 0;
    // The size of the preview frames, once initialised.
    virtual std::optional<QSizeF> previewSize() const = 0;

    // Writes one still as JPEG into targetPath (the caller made the file).
    virtual QCoro::Task<> takePicture(QString targetPath) = 0;

    virtual QCoro::Task<double> minZoomLevel() = 0;
    virtual QCoro::Task<double> maxZoomLevel() = 0;
    virtual QCoro::Task<> setZoomLevel(double level) = 0;

    // The newest preview frame while the controller is initialised, null
    // while there is none; previewFrameChanged tells when it changes.
    virtual QImage previewFrame() const = 0;

    virtual QCoro::Task<> dispose() = 0;

signals:
    void previewFrameChanged();
};

class CameraPlugin {
public:
    virtual ~CameraPlugin() = default;

    virtual QCoro::Task<QList<CameraDescription>> availableCameras() = 0;
    virtual std::shared_ptr<CameraPluginController> createController(
        const CameraDescription& camera, ResolutionPreset preset, bool enableAudio) = 0;

    // The plug-in in use: Qt Multimedia from its module unless replaced
    // (tests). Without the module it lists no camera and makes no
    // controller (CameraPluginError "CameraModuleMissing").
    static CameraPlugin& instance();
    static void setInstance(CameraPlugin* plugin);
};
