/*
 * Lists the system's cameras and runs one through Qt Multimedia for preview and stills. The
 * plug-in hands out descriptions carrying a device id, and createController uses that id to find
 * the device again. A controller opens the camera in initialize(), which has to succeed before
 * takePicture(). Both turn Qt signals into awaitable results through a PendingOperation, and the
 * controller keeps a list of these so that dispose() can end a wait still in progress.
 */
#include "platform/qt_multimedia_camera_plugin.h"

#include <cstdlib>
#include <limits>

#include <QCamera>
#include <QCameraDevice>
#include <QFile>
#include <QImageCapture>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QPointer>
#include <QTimer>
#include <QVideoSink>
#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

#include "platform/video_sink_frames.h"

namespace {

// A camera that reports no position counts as external.
CameraLensDirection lensOf(const QCameraDevice& device) {
    switch (device.position()) {
        case QCameraDevice::FrontFace:
            return CameraLensDirection::front;
        case QCameraDevice::BackFace:
            return CameraLensDirection::back;
        default:
            return CameraLensDirection::external;
    }
}

// The format whose frame size lies nearest the preset's, the faster one on a tie.
std::optional<QCameraFormat> nearestFormat(const QList<QCameraFormat>& formats, QSize target) {
    std::optional<QCameraFormat> best;
    qint64 bestDistance = std::numeric_limits<qint64>::max();
    for (const QCameraFormat& format : formats) {
        const QSize size = format.resolution();
        // The distance is the sum of the differences in width and height. For a target of 1280 x
        // 720, 1920 x 1080 lies 640 + 360 = 1000 away and 640 x 480 lies 640 + 240 = 880 away, so
        // the smaller one wins. An empty list yields no format, and initialize() then leaves the
        // camera's own.
        const qint64 distance = std::llabs(qint64(size.width()) - target.width()) +
                                std::llabs(qint64(size.height()) - target.height());
        if (distance < bestDistance ||
            (distance == bestDistance && best && format.maxFrameRate() > best->maxFrameRate())) {
            best = format;
            bestDistance = distance;
        }
    }
    return best;
}

// One operation waiting for a Qt signal, or for dispose.
class PendingOperation : public QObject {
    Q_OBJECT
public:
    void succeed() { finish({}); }
    void fail(const QString& code, const QString& description) { finish(code, description); }
    bool isDone() const { return m_done; }
    QString errorCode() const { return m_code; }
    QString errorDescription() const { return m_description; }

signals:
    void done();

private:
    // The first result wins and later ones are dropped, so several signals and dispose() may all
    // report to one operation. An empty code means success, so a failure needs a non-empty one.
    void finish(const QString& code, const QString& description = {}) {
        if (m_done) return;
        m_done = true;
        m_code = code;
        m_description = description;
        // Comes last because the waiting coroutine may resume inside this emit and read the result
        // at once.
        emit done();
    }
    bool m_done = false;
    QString m_code;
    QString m_description;
};

// Owns the camera, the still capture and their session. Disposal is final: m_disposed is never
// cleared, and initialize() then throws.
class QtMultimediaCameraController : public CameraPluginController {
public:
    QtMultimediaCameraController(QCameraDevice device, CameraDescription description,
                                 ResolutionPreset preset)
        : m_device(std::move(device)), m_description(std::move(description)), m_preset(preset) {}

    ~QtMultimediaCameraController() override { stopDevice(); }

    CameraDescription description() const override { return m_description; }
    ResolutionPreset preset() const override { return m_preset; }
    bool isInitialized() const override { return m_initialized; }
    std::optional<QSizeF> previewSize() const override { return m_previewSize; }
    QImage previewFrame() const override { return m_frames.image(); }

    QCoro::Task<> initialize() override {
        if (m_disposed)
            throw CameraPluginError(QStringLiteral("CameraDisposed"),
                                    QStringLiteral("controller released"));
        if (m_initialized) co_return;
        m_camera = std::make_unique<QCamera>(m_device);
        if (const auto format = nearestFormat(m_device.videoFormats(), nominalSize(m_preset))) {
            m_camera->setCameraFormat(*format);
            // The preview size is known before the first frame when a format was chosen; otherwise
            // it is read from the running camera further down.
            m_previewSize = QSizeF(format->resolution());
        }
        m_capture = std::make_unique<QImageCapture>();
        m_capture->setFileFormat(QImageCapture::JPEG);
        m_capture->setQuality(QImageCapture::VeryHighQuality);
        m_session.setCamera(m_camera.get());
        m_session.setImageCapture(m_capture.get());
        m_session.setVideoOutput(&m_sink);

        // The operation is the context object of the connections below, so they end when it is
        // deleted, and the QPointer then reads null.
        QPointer<PendingOperation> op = track(new PendingOperation);
        // Connected before start(), so that an activation or error raised during that call is not
        // missed.
        QObject::connect(m_camera.get(), &QCamera::activeChanged, op, [op](bool active) {
            if (active && op) op->succeed();
        });
        QObject::connect(m_camera.get(), &QCamera::errorOccurred, op,
                         [op](QCamera::Error error, const QString& text) {
                             // Any camera error ends the wait under this one code; the text from
                             // Qt tells the cases apart.
                             if (error != QCamera::NoError && op)
                                 op->fail(QStringLiteral("CameraAccessDenied"), text);
                         });
        m_camera->start();
        // Covers a camera that is active by the time start() returns. If the signal came too, the
        // second success is ignored.
        if (m_camera->isActive()) op->succeed();
        // done() fires once, so waiting for it after the operation has finished would never end.
        if (!op->isDone()) co_await qCoro(op.data(), &PendingOperation::done);
        if (!op)
            throw CameraPluginError(QStringLiteral("CameraDisposed"),
                                    QStringLiteral("controller released"));
        // The result is copied out before the operation is given up for deletion.
        const QString code = op->errorCode();
        const QString description = op->errorDescription();
        op->deleteLater();
        if (!code.isEmpty()) throw CameraPluginError(code, description);
        // dispose() may have run during the wait and destroyed m_camera, which the next lines use.
        if (m_disposed)
            throw CameraPluginError(QStringLiteral("CameraDisposed"),
                                    QStringLiteral("controller released"));
        if (!m_previewSize) {
            const QSize size = m_camera->cameraFormat().resolution();
            if (size.isValid()) m_previewSize = QSizeF(size);
        }
        m_initialized = true;
    }

    QCoro::Task<> takePicture(QString targetPath) override {
        if (!m_initialized || !m_capture) {
            throw CameraPluginError(QStringLiteral("Uninitialized"),
                                    QStringLiteral("camera not initialised"));
        }
        // capture() hands out an id even when the camera cannot take a still.
        if (!m_capture->isReadyForCapture()) {
            throw CameraPluginError(QStringLiteral("captureNotReady"),
                                    QStringLiteral("the camera is not ready for a still"));
        }
        QPointer<PendingOperation> op = track(new PendingOperation);
        // Shared between the coroutine and the signal handler, as the handler stays connected
        // until the operation is deleted.
        auto savedName = std::make_shared<QString>();
        // The id is known only once the capture has been requested, so the handlers are connected
        // afterwards and filter by it.
        const int id = m_capture->captureToFile(targetPath);
        if (id < 0) {
            op->deleteLater();
            throw CameraPluginError(QStringLiteral("captureFailed"), m_capture->errorString());
        }
        QObject::connect(m_capture.get(), &QImageCapture::imageSaved, op,
                         [op, id, savedName](int savedId, const QString& fileName) {
                             if (savedId != id || !op) return;
                             *savedName = fileName;
                             op->succeed();
                         });
        QObject::connect(m_capture.get(), &QImageCapture::errorOccurred, op,
                         [op, id](int failedId, QImageCapture::Error, const QString& text) {
                             // An id of -1 belongs to no particular request and is taken as this
                             // one's failure. With id 7, an error for 6 is ignored, while one for
                             // 7 or -1 ends the wait.
                             if ((failedId == id || failedId == -1) && op)
                                 op->fail(QStringLiteral("captureFailed"), text);
                         });
        if (!op->isDone()) co_await qCoro(op.data(), &PendingOperation::done);
        if (!op)
            throw CameraPluginError(QStringLiteral("CameraDisposed"),
                                    QStringLiteral("controller released"));
        const QString code = op->errorCode();
        const QString description = op->errorDescription();
        op->deleteLater();
        if (!code.isEmpty()) throw CameraPluginError(code, description);
        // The backend may have added its own suffix to the name it was given.
        if (!savedName->isEmpty() && *savedName != targetPath) {
            // QFile::rename does not overwrite, so anything at the target has to go first. If the
            // move fails, the saved still is removed too and no stray file stays behind.
            QFile::remove(targetPath);
            if (!QFile::rename(*savedName, targetPath)) {
                QFile::remove(*savedName);
                throw CameraPluginError(QStringLiteral("captureFailed"),
                                        QStringLiteral("cannot move the still"));
            }
        }
    }

    QCoro::Task<double> minZoomLevel() override {
        // Without a camera, before initialize() and after dispose(), both limits are 1.0, which
        // means no zoom.
        co_return m_camera ? double(m_camera->minimumZoomFactor()) : 1.0;
    }
    QCoro::Task<double> maxZoomLevel() override {
        co_return m_camera ? double(m_camera->maximumZoomFactor()) : 1.0;
    }
    QCoro::Task<> setZoomLevel(double level) override {
        if (!m_camera)
            throw CameraPluginError(QStringLiteral("Uninitialized"),
                                    QStringLiteral("camera not initialised"));
        m_camera->setZoomFactor(float(level));
        co_return;
    }

    QCoro::Task<> dispose() override {
        // The flags are set before the operations are failed, so a coroutine resumed by that
        // already sees the controller as disposed. The device stops last: its signals then find
        // the operations settled, and the waiters get CameraDisposed. A second call finds nothing
        // left to do.
        m_disposed = true;
        m_initialized = false;
        for (const QPointer<PendingOperation>& op : std::as_const(m_pending)) {
            if (op)
                op->fail(QStringLiteral("CameraDisposed"), QStringLiteral("controller released"));
        }
        m_pending.clear();
        stopDevice();
        co_return;
    }

private:
    // Drops entries whose operation is already deleted, so the list does not grow with each still.
    // The list does not own the operations; the coroutine that made one releases it with
    // deleteLater().
    PendingOperation* track(PendingOperation* op) {
        m_pending.removeAll(nullptr);
        m_pending.append(op);
        return op;
    }

    // Detaches the parts from the session before deleting them, since the session refers to them
    // by plain pointer. Runs from both dispose() and the destructor, so it must cope with a camera
    // that is already gone.
    void stopDevice() {
        if (m_camera) m_camera->stop();
        m_session.setImageCapture(nullptr);
        m_session.setCamera(nullptr);
        m_session.setVideoOutput(nullptr);
        m_capture.reset();
        m_camera.reset();
    }

    QCameraDevice m_device;
    CameraDescription m_description;
    ResolutionPreset m_preset;
    std::unique_ptr<QCamera> m_camera;
    std::unique_ptr<QImageCapture> m_capture;
    QMediaCaptureSession m_session;
    QVideoSink m_sink;
    // Must stay declared after m_sink, which it is built from: members are constructed in this
    // order and destroyed in reverse.
    VideoSinkFrames m_frames{m_sink, this, [this] { emit previewFrameChanged(); }};
    QList<QPointer<PendingOperation>> m_pending;
    std::optional<QSizeF> m_previewSize;
    bool m_initialized = false;
    bool m_disposed = false;
};

}  // namespace

QCoro::Task<QList<CameraDescription>> QtMultimediaCameraPlugin::availableCameras() {
    QList<CameraDescription> cameras;
    for (const QCameraDevice& device : QMediaDevices::videoInputs()) {
        cameras.append({device.description(), lensOf(device), device.id()});
    }
    co_return cameras;
}

std::shared_ptr<CameraPluginController> QtMultimediaCameraPlugin::createController(
    const CameraDescription& camera, ResolutionPreset preset, bool enableAudio) {
    Q_UNUSED(enableAudio);  // the session has no audio input at all
    QCameraDevice device;
    for (const QCameraDevice& candidate : QMediaDevices::videoInputs()) {
        // Matched by id and not by description, as two cameras of one model can share the same
        // text.
        if (candidate.id() == camera.id) device = candidate;
    }
    return std::make_shared<QtMultimediaCameraController>(device, camera, preset);
}

// The module's entry: the one plug-in of the process.
extern "C" __attribute__((visibility("default"))) void* lumora_module_entry() {
    // Built on the first call and handed out again on later ones; the caller must not delete it.
    static QtMultimediaCameraPlugin plugin;
    // Cast to the interface before it becomes void*, because the receiver can only cast back to
    // the exact type that went in.
    return static_cast<CameraPlugin*>(&plugin);
}

#include "qt_multimedia_camera_plugin.moc"
