/*
 * Plays scripted cameras: each controller holds its own copy of one SyntheticCamera and looks up
 * there how its start and its stills end. Its coroutines wait for a zero timer or, for a hang, for
 * the released and pictureReleased signals, which dispose and releasePicture emit. The plug-in
 * writes a camera's list index into its description's id, and createController reads it back to
 * find the script. The plug-in keeps only weak pointers, so a controller lives as long as its
 * caller holds it.
 */
#include "support/synthetic_camera_plugin.h"

#include <QTimer>
#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

namespace {
// The zero timer fires from the event loop, so the caller gets control back first and can act, for
// instance dispose, before the result arrives.
QCoro::Task<> nextTurn() {
    QTimer hop;
    hop.setSingleShot(true);
    hop.start(0);
    co_await hop;
}

// Red reaches 255 at the last column (639) and green at the last row (479). Blue tells stills
// apart: number 1 gives 60, number 5 gives 300 % 256 = 44, and the values repeat after 64 stills.
QImage stillImage(int number) {
    QImage image(640, 480, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = qRgb(x * 255 / 639, y * 255 / 479, (number * 60) % 256);
    }
    return image;
}
}  // namespace

SyntheticCameraController::SyntheticCameraController(SyntheticCamera camera,
                                                     CameraDescription description,
                                                     ResolutionPreset preset)
    : m_camera(std::move(camera)), m_description(std::move(description)), m_preset(preset) {}

QCoro::Task<> SyntheticCameraController::initialize() {
    const SyntheticCamera::Outcome outcome =
        m_camera.starts.value(m_preset, SyntheticCamera::Outcome::succeed);
    // Goes null if the controller is destroyed during the wait below. It is tested before
    // m_disposed, so that no member of a destroyed controller is read.
    QPointer<SyntheticCameraController> self(this);
    if (outcome == SyntheticCamera::Outcome::hang) {
        // A hanging start never succeeds: when released arrives it throws, and m_initialized stays
        // false.
        co_await qCoro(this, &SyntheticCameraController::released);
        throw CameraPluginError(QStringLiteral("CameraDisposed"),
                                QStringLiteral("released while starting"));
    }
    co_await nextTurn();
    if (!self || m_disposed)
        throw CameraPluginError(QStringLiteral("CameraDisposed"), QStringLiteral("released"));
    if (outcome == SyntheticCamera::Outcome::fail) {
        throw CameraPluginError(QStringLiteral("CameraAccessDenied"),
                                QStringLiteral("synthetic start failure"));
    }
    // Reached only when the controller was not disposed during the turn; otherwise this would mark
    // a released camera as running again.
    m_initialized = true;
}

std::optional<QSizeF> SyntheticCameraController::previewSize() const {
    if (!m_initialized) return std::nullopt;
    return m_camera.previewSizes.value(m_preset, QSizeF(nominalSize(m_preset)));
}

QCoro::Task<> SyntheticCameraController::takePicture(QString targetPath) {
    if (!m_initialized)
        throw CameraPluginError(QStringLiteral("Uninitialized"), QStringLiteral("not started"));
    // One counter for the controllers of the whole process, so stills from two controllers differ
    // too. It also counts stills that fail later.
    static int stills = 0;
    const int number = ++stills;
    if (m_camera.picture == SyntheticCamera::Outcome::hang) {
        // Set before the wait, because dispose emits pictureReleased only while this is true.
        m_pictureWaiting = true;
        bool releasedByDispose = false;
        // Tells the two ways out of the wait apart. dispose emits released before pictureReleased,
        // so the flag is already set when the coroutine goes on; releasePicture leaves it false.
        QMetaObject::Connection a = connect(this, &SyntheticCameraController::released, this,
                                            [&releasedByDispose] { releasedByDispose = true; });
        co_await qCoro(this, &SyntheticCameraController::pictureReleased);
        // The lambda refers to a local variable of this coroutine, so the connection must not
        // outlive it.
        disconnect(a);
        m_pictureWaiting = false;
        if (releasedByDispose || m_disposed) {
            throw CameraPluginError(QStringLiteral("CameraDisposed"),
                                    QStringLiteral("released during a still"));
        }
    } else {
        co_await nextTurn();
    }
    // A held still that releasePicture lets go passes this test and is written like a succeeding
    // one.
    if (m_camera.picture == SyntheticCamera::Outcome::fail) {
        throw CameraPluginError(QStringLiteral("captureFailed"),
                                QStringLiteral("synthetic still failure"));
    }
    const QImage still = m_camera.still.isNull() ? stillImage(number) : m_camera.still;
    if (!still.save(targetPath, "JPG", 90)) {
        throw CameraPluginError(QStringLiteral("captureFailed"),
                                QStringLiteral("cannot write ") + targetPath);
    }
}

QCoro::Task<double> SyntheticCameraController::minZoomLevel() { co_return m_camera.minZoom; }

QCoro::Task<double> SyntheticCameraController::maxZoomLevel() { co_return m_camera.maxZoom; }

// Records the level as given, without clamping it to minZoom and maxZoom, so a test sees exactly
// what was asked for.
QCoro::Task<> SyntheticCameraController::setZoomLevel(double level) {
    m_zoomLevels.append(level);
    co_return;
}

QCoro::Task<> SyntheticCameraController::dispose() {
    // Both flags change before the signals go out, since a coroutine woken by them reads
    // m_disposed.
    m_disposed = true;
    m_initialized = false;
    emit released();
    if (m_pictureWaiting) emit pictureReleased();
    co_return;
}

// The signal is not remembered: a call made before takePicture waits does not release the later
// still.
void SyntheticCameraController::releasePicture() { emit pictureReleased(); }

void SyntheticCameraController::pushFrame(const QImage& image) {
    const QImage bgra = image.convertToFormat(QImage::Format_ARGB32);  // B, G, R, A in memory
    QVideoFrame frame(QVideoFrameFormat(bgra.size(), QVideoFrameFormat::Format_BGRA8888));
    if (!frame.map(QVideoFrame::WriteOnly)) return;
    for (int y = 0; y < bgra.height(); ++y) {
        // Copied row by row because the frame's rows may be padded. A pixel takes 4 bytes, so a
        // 640 pixel row copies 2560 bytes whatever bytesPerLine says.
        memcpy(frame.bits(0) + y * frame.bytesPerLine(0), bgra.constScanLine(y),
               size_t(bgra.width()) * 4);
    }
    frame.unmap();
    m_sink.setVideoFrame(frame);
}

QCoro::Task<QList<CameraDescription>> SyntheticCameraPlugin::availableCameras() {
    QList<CameraDescription> out;
    for (int i = 0; i < cameras.size(); ++i) {
        out.append({cameras[i].name, cameras[i].lens, QByteArray::number(i)});
    }
    co_return out;
}

std::shared_ptr<CameraPluginController> SyntheticCameraPlugin::createController(
    const CameraDescription& camera, ResolutionPreset preset, bool) {
    const int index = camera.id.toInt();
    // The script is copied, so later edits to cameras leave this controller as it was. An index
    // outside the list gets a default camera, which starts and takes stills successfully; with two
    // cameras that is id 2 or above.
    const SyntheticCamera script =
        index >= 0 && index < cameras.size() ? cameras[index] : SyntheticCamera{};
    auto controller = std::make_shared<SyntheticCameraController>(script, camera, preset);
    m_controllers.append(controller);
    m_presets.append(preset);
    return controller;
}

// Null when no controller was made or the newest one is gone; it does not fall back to an earlier
// one.
std::shared_ptr<SyntheticCameraController> SyntheticCameraPlugin::lastController() const {
    return m_controllers.isEmpty() ? nullptr : m_controllers.last().lock();
}

int SyntheticCameraPlugin::liveControllerCount() const {
    int count = 0;
    for (const auto& weak : m_controllers) {
        // A disposed controller that someone still holds does not count, nor does one destroyed
        // without dispose.
        if (const auto controller = weak.lock(); controller && !controller->isDisposed()) ++count;
    }
    return count;
}
