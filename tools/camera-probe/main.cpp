// camera-probe: lists the cameras Qt Multimedia sees, runs the booth's own
// camera start (Canon DSLR through the SDK beside the executable or the one
// named by --edsdk, else the system camera) and, with --capture, writes one
// picture. The last line is the camera status; exit code 0 when a camera is
// ready and, with --capture, its picture was written; else 1, a failed
// capture with a line that says why.

#include <cstdio>
#include <optional>

#include <QCameraDevice>
#include <QCommandLineParser>
#include <QGuiApplication>
#include <QMediaDevices>
#include <QTimer>
#include <qcoro/qcorotask.h>

#include "app/app_paths.h"
#include "app/atomic_file.h"
#include "app/log_service.h"
#include "app/print_poller_gate.h"
#include "camera/camera_manager.h"
#include "camera/canon_camera_controller.h"
#include "camera/canon_edsdk.h"
#include "platform/booth_module.h"
#include "printing/hardware_service.h"
#include "printing/print_task_service.h"

namespace {

// Writes the line as UTF-8 bytes by their count and flushes at once, so lines already printed
// reach a pipe or a log even if the process ends abruptly in a later camera step.
void out(const QString& line) {
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

QString positionText(QCameraDevice::Position position) {
    switch (position) {
        case QCameraDevice::FrontFace:
            return QStringLiteral("front");
        case QCameraDevice::BackFace:
            return QStringLiteral("back");
        default:
            return QStringLiteral("unspecified");
    }
}

void listQtCameras() {
    const QList<QCameraDevice> devices = QMediaDevices::videoInputs();
    out(QStringLiteral("Qt Multimedia cameras: %1").arg(devices.size()));
    for (const QCameraDevice& device : devices) {
        QStringList sizes;
        for (const QCameraFormat& format : device.videoFormats()) {
            const QString size = QStringLiteral("%1x%2")
                                     .arg(format.resolution().width())
                                     .arg(format.resolution().height());
            // One resolution comes back once per pixel format and frame rate. The check keeps each
            // size once, in the order it was first seen.
            if (!sizes.contains(size)) sizes << size;
        }
        out(QStringLiteral("  - %1 (%2)%3: %4")
                .arg(device.description(), positionText(device.position()),
                     device.isDefault() ? QStringLiteral(", default") : QString(),
                     sizes.isEmpty() ? QStringLiteral("no formats")
                                     : sizes.join(QStringLiteral(", "))));
    }
}

// The link between the coroutine and the loop in main. The exit code starts at 1, so success has
// to be set expressly.
struct Probe {
    int exitCode = 1;
    bool done = false;
};

// The path is taken by value because the coroutine goes on after its caller's temporary is gone.
// The Probe is only pointed to and has to outlive the coroutine, which main ensures by returning
// no earlier than done is set.
QCoro::Task<> run(QString capturePath, Probe* probe) {
    CameraManager& manager = CameraManager::instance();
    QVariantMap options;
    options.insert("enableLiveView", true);
    QCoro::Task<bool> starting = manager.start(options);
    const bool ready = co_await starting;
    bool captureFailed = false;
    // A camera that is not ready counts as a capture failure only when a picture was asked for.
    // Without a path the status line alone tells of it.
    if (!capturePath.isEmpty() && !ready) {
        out(QStringLiteral("capture failed: no camera is ready to take it"));
        captureFailed = true;
    } else if (!capturePath.isEmpty()) {
        const std::optional<QByteArray> picture = co_await manager.capture();
        if (!picture) {
            out(
                QStringLiteral("capture failed: the camera gave no picture (its lines above say "
                               "what went wrong)"));
            captureFailed = true;
        } else if (const AtomicFile::Result written = AtomicFile::write(capturePath, *picture)) {
            out(QStringLiteral("captured %1 bytes to %2").arg(picture->size()).arg(capturePath));
        } else {
            out(QStringLiteral("capture failed: cannot write %1: %2")
                    .arg(capturePath, written.error));
            captureFailed = true;
        }
    }
    // As the camera is now, after the capture.
    const CameraStatus status = manager.status();
    // The status was taken before this stop, so the last line and the exit code describe the
    // camera while it was still in use.
    co_await manager.stop();
    // The DSLR's release runs on after stop; let it finish so the SDK ends cleanly.
    co_await CanonCameraController::instance().dispose();
    out(status.toString());
    // Both conditions must hold: a ready camera whose picture could not be written still gives 1.
    probe->exitCode = status.state == CameraState::ready && !captureFailed ? 0 : 1;
    // Set last, since main returns as soon as it sees it and the Probe goes with it.
    probe->done = true;
}

}  // namespace

int main(int argc, char** argv) {
    // This has to happen before QGuiApplication is built, which picks its platform plug-in in the
    // constructor. With no display named, the offscreen plug-in lets the probe run on a bare
    // console; a platform the user set is kept.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    AppPaths::applyIdentity();
    // The camera plug-in is the booth's module, beside the booth.
    BoothModule::setDirectory(QStringLiteral(LUMORA_BOOTH_DIR));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Finds the camera the booth would use and reports its status."));
    parser.addHelpOption();
    const QCommandLineOption edsdk(
        QStringLiteral("edsdk"),
        QStringLiteral("The camera SDK library to load instead of the one beside the booth."),
        QStringLiteral("PATH"));
    const QCommandLineOption capture(QStringLiteral("capture"),
                                     QStringLiteral("Take one picture and write it to FILE."),
                                     QStringLiteral("FILE"));
    parser.addOption(edsdk);
    parser.addOption(capture);
    // For --help or an unknown option this call prints its text and ends the process, so no camera
    // is touched.
    parser.process(app);

    LogService::instance().init();
    HardwareService::instance().initPlatform();
    PrintPollerGate::setInstance(&PrintTaskService::instance());

    listQtCameras();

    CanonWorkerConfig config = CanonWorkerConfig::standard();
    if (parser.isSet(edsdk)) config.libraryPath = parser.value(edsdk);
    // A refusal changes only the printed line. The configuration is handed over either way, and
    // the start in run goes on.
    if (const auto refusal = CanonEdsdk::refusalReason(config.libraryPath)) {
        out(QStringLiteral("camera SDK not used: ") + *refusal);
    } else {
        out(QStringLiteral("camera SDK: ") + config.libraryPath);
    }
    CanonCameraController::instance().setWorkerConfig(config);

    Probe probe;
    // The coroutine runs up to its first wait inside this call, and dropping the returned task
    // does not stop it. Its later steps need the event loop, which the next line drives until
    // done. Without --capture the value is empty and no picture is taken.
    run(parser.value(capture), &probe);
    while (!probe.done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    return probe.exitCode;
}
