/*
 * Starts the camera code with no fakes for the camera and checks how it fails when there is none:
 * first through CameraManager, then through a plug-in controller asked for a picture before it was
 * started. initTestCase runs once, ahead of both, and skips them all if a camera is found, because
 * the expected status depends on there being none.
 */
#include <QCameraDevice>
#include <QMediaDevices>

#include "camera/camera_manager.h"
#include "camera/canon_camera_controller.h"
#include "camera/canon_worker_transport.h"
#include "camera_fixtures.h"
#include "platform/camera_plugin.h"
#include "printing/hardware_service.h"
#include "support/temp_home.h"
#include "support/test_main.h"

// The real Qt Multimedia camera plug-in, from its module beside the booth, on
// this machine, which has no camera.
class TestQtCameraPlugin : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QCOMPARE(qgetenv("QT_MEDIA_BACKEND"), QByteArray("ffmpeg"));
        if (!QMediaDevices::videoInputs().isEmpty()) QSKIP("this machine has a camera");
    }

    void theBoothStartsWithTheNoCameraStatus() {
        TempHome home;
        LogService::instance().init();
        HardwareService::instance().initPlatform();
        // The booth's own strategies: no SDK beside this executable, no system camera.
        CameraManager manager;
        const auto started =
            start(manager.start(QVariantMap{{"isFront", false}, {"enableLiveView", true}}));
        // The start has to finish with false; an empty optional would not match.
        QCOMPARE(started.wait(30000), std::optional(false));
        QCOMPARE(manager.status().toString(),
                 QStringLiteral("CameraStatus(state: CameraState.error, type: null, "
                                "error: 未检测到可用相机设备，请检查 USB 连接或系统权限)"));
        QVERIFY(!CanonCameraController::instance().hasWorker());
        // A worker thread may need a moment to end, so the count is polled instead of read once.
        QVERIFY(spinUntil([] { return CanonThreadTransport::runningThreadCount() == 0; }));
    }

    void aStillNeedsAStartedCamera() {
        CameraPlugin& plugin = CameraPlugin::instance();
        QVERIFY(start(plugin.availableCameras()).wait()->isEmpty());
        const auto controller =
            plugin.createController({QStringLiteral("none"), CameraLensDirection::front, {}},
                                    ResolutionPreset::high, false);
        QVERIFY(!controller->isInitialized());
        QVERIFY(!controller->previewSize());
        const auto still = start(controller->takePicture(QStringLiteral("/nonexistent/x.jpg")));
        still.wait();
        QVERIFY(still.error());
        // The task keeps its failure as an exception pointer, so it must be rethrown to read the
        // code.
        try {
            std::rethrow_exception(still.error());
        } catch (const CameraPluginError& e) {
            QCOMPARE(e.code(), QStringLiteral("Uninitialized"));
        }
        // Disposing must also complete for a controller that was never initialized.
        start(controller->dispose()).wait();
    }
};

LUMORA_TEST_MAIN(TestQtCameraPlugin)
#include "tst_qt_camera_plugin.moc"
