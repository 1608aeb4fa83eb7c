// The camera screen in the real kiosk window, on an X display with a window
// manager: with a synthetic webcam and a one-second countdown, Enter (sent
// through the X server, as a USB remote's key would be) takes a photo that
// reaches the session and opens "/confirm"; Escape at rest returns to
// "/home". Run by xvfb_walk.sh on a private Xvfb server with openbox.

#include "app/app_router.h"
#include "app/locale_provider.h"
#include "app/preference_store.h"
#include "camera/camera_manager.h"
#include "camera/ui/camera_screen.h"
#include "capture_images.h"
#include "session/wedding_provider.h"
#include "shell/kiosk_app.h"
#include "shell/startup.h"
#include "support/screenshot.h"
#include "support/synthetic_camera_plugin.h"
#include "support/temp_home.h"
#include "support/test_main.h"
#include "support/x_walk.h"

namespace {

using xwalk::waitFor;
using xwalk::xKey;

}  // namespace

class TestCameraScreenXvfb : public QObject {
    Q_OBJECT
private slots:
    void keysOnTheCameraScreen() {
        TempHome home;
        SyntheticCameraPlugin webcams;
        webcams.cameras = {SyntheticCamera{}};
        CameraPlugin::setInstance(&webcams);
        QVERIFY(PreferenceStore::instance().setInt("countdown_duration", 1));

        BoothStartup booth;
        KioskApp* window = xwalk::startBooth(booth);
        QVERIFY2(window, "the booth did not come up full screen");
        AppRouter* router = window->router();
        WeddingProvider* wedding = booth.weddingProvider();
        QVERIFY(wedding);

        // Opens "/camera" and waits for the live preview.
        auto openCamera = [&]() -> CameraScreen* {
            router->go(QStringLiteral("/camera"));
            auto* screen = qobject_cast<CameraScreen*>(router->currentScreen());
            if (!screen) return nullptr;
            if (!waitFor([&] {
                    return CameraManager::instance().status().state == CameraState::ready &&
                           webcams.lastController();
                })) {
                return nullptr;
            }
            webcams.lastController()->pushFrame(CaptureImages::scene(1920, 1080));
            QTest::qWait(300);
            return screen;
        };

        CameraScreen* screen = openCamera();
        QVERIFY(screen);
        QCOMPARE(screen->countdownDuration(), 1);
        QVERIFY(!saveScreenshot(window, "camera_screen_xvfb_zh").isEmpty());

        QVERIFY(xKey("Return"));
        QVERIFY(waitFor([&] { return router->currentPath() == "/confirm"; }, 20000));
        QVERIFY(wedding->thumbnailBytes().has_value());
        QVERIFY(!wedding->thumbnailBytes()->isEmpty());
        QVERIFY(!wedding->displayImage().isNull());
        // The full-size JPEG follows from its worker.
        QVERIFY(waitFor([&] { return wedding->photoBytes() && !wedding->photoBytes()->isEmpty(); }));

        // Escape at rest leaves for home.
        screen = openCamera();
        QVERIFY(screen);
        QVERIFY(xKey("Escape"));
        QVERIFY(waitFor([&] { return router->currentPath() == "/home"; }));

        booth.localeProvider()->setLocale(QStringLiteral("en"));
        screen = openCamera();
        QVERIFY(screen);
        QVERIFY(!saveScreenshot(window, "camera_screen_xvfb_en").isEmpty());
        router->go(QStringLiteral("/home"));
        QTest::qWait(200);
        CameraPlugin::setInstance(nullptr);
    }
};

LUMORA_TEST_MAIN(TestCameraScreenXvfb)
#include "tst_camera_screen_xvfb.moc"
