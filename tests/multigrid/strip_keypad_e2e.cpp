// The photo strip by the keypad alone, on a real X display with a window
// manager: the booth's window in-process against the demo backend running as
// its own process, a scripted webcam behind the camera manager. From the
// login through home, the two-slot template, both shots, the review's
// confirm, stitching, and the print on the result screen (no printer here:
// the cloud queue takes it), the booth returns to "/home" by itself. Keys go
// in through the X server (xdotool). Run by xvfb_walk.sh on a private Xvfb server
// with openbox.
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "api/api_service.h"
#include "app/app_context.h"
#include "app/app_router.h"
#include "app/preference_store.h"
#include "app/ui/print_controls.h"
#include "camera/camera_manager.h"
#include "guest/ui/home_screen.h"
#include "guest/ui/home_widgets.h"
#include "guest/ui/login_screen.h"
#include "guest/ui/login_widgets.h"
#include "multigrid/multi_grid_provider.h"
#include "multigrid/ui/multi_grid_camera_screen.h"
#include "multigrid/ui/multi_grid_result_screen.h"
#include "multigrid/ui/multi_grid_review_screen.h"
#include "multigrid/ui/multi_grid_template_screen.h"
#include "multigrid/ui/strip_finish_widgets.h"
#include "camera/ui/camera_capture_layers.h"
#include "shell/kiosk_app.h"
#include "shell/startup.h"
#include "support/screenshot.h"
#include "support/synthetic_camera_plugin.h"
#include "support/temp_home.h"
#include "support/test_main.h"
#include "support/x_walk.h"

using namespace xwalk;

namespace {

const QString kCode = QStringLiteral("161803");
constexpr qint64 kTwoSlotTemplate = 201;

}  // namespace

class StripKeypadE2e : public QObject {
    Q_OBJECT
private slots:
    void stripByKeys() {
        TempHome home;
        QTemporaryDir demoState;
        DemoProcess demo;
        QVERIFY2(demo.start(QStringLiteral(LUMORA_DEMO_BACKEND), demoState.path(), kCode),
                 qPrintable(demo.output));
        home.writeSettings(
            QStringLiteral(R"({"appBaseUrl": "%1", "adminBaseUrl": "%1"})").arg(demo.origin).toUtf8());
        ApiService::resetInstance();
        PreferenceStore::resetInstances();
        QVERIFY(PreferenceStore::instance().setInt("countdown_duration", 1));

        SyntheticCameraPlugin plugin;
        plugin.cameras = {SyntheticCamera{}};
        CameraPlugin::setInstance(&plugin);
        const QImage frame = [] {
            QImage image(1280, 720, QImage::Format_ARGB32);
            image.fill(QColor(0x50, 0x80, 0xC0));
            return image;
        }();
        QTimer frames;
        connect(&frames, &QTimer::timeout, this, [&] {
            if (auto controller = plugin.lastController()) controller->pushFrame(frame);
        });
        frames.start(66);
        const auto unplug = qScopeGuard([] { CameraPlugin::setInstance(nullptr); });

        BoothStartup booth;
        KioskApp* window = xwalk::startBooth(booth, demo.caPem);
        QVERIFY2(window, "the booth did not come up full screen");
        AppRouter* router = window->router();
        const auto shot = [&](const QString& screen) {
            QTest::qWait(300);
            QVERIFY(!saveScreenshot(window, "strip_keys_" + screen + "_zh").isEmpty());
        };

        // Login: the six digits on the keypad.
        auto* login = qobject_cast<LoginScreen*>(router->currentScreen());
        QVERIFY(login);
        for (const QChar digit : kCode) {
            const int before = int(login->code().size());
            PadKey* key = login->padKey(QStringLiteral("pad_") + digit);
            QVERIFY(key);
            QVERIFY2(arrowTo(key), qPrintable(QString("to ") + digit));
            QVERIFY(xKey("Return"));
            QVERIFY(waitFor([&] { return login->code().size() > before || login->isSubmitting(); }, 3000));
        }
        QVERIFY(waitFor([&] { return router->currentPath() == "/home"; }, 30000));
        auto* homeScreen = qobject_cast<HomeScreen*>(router->currentScreen());
        QVERIFY(homeScreen);

        // Home: the photo strip tile.
        QVERIFY(arrowTo(homeScreen->tile(1)));
        QVERIFY(xKey("Return"));
        QVERIFY(waitFor([&] { return router->currentPath() == "/multi-grid/templates"; }));

        // Templates: the two-slot strip.
        auto* picker = qobject_cast<MultiGridTemplateScreen*>(router->currentScreen());
        QVERIFY(picker);
        TemplateCard* twoSlots = nullptr;
        QVERIFY(waitFor([&] {
            for (TemplateCard* card : picker->cards()) {
                if (card->layout().styleId == kTwoSlotTemplate) twoSlots = card;
            }
            return twoSlots != nullptr;
        }));
        QCOMPARE(twoSlots->layout().gridList.size(), 2);
        shot("templates");
        QVERIFY(arrowTo(twoSlots));
        QVERIFY(xKey("Return"));
        QVERIFY(waitFor([&] { return router->currentPath() == "/multi-grid/camera"; }));

        // Camera: one shot per slot, Enter on the shutter each time.
        auto* camera = qobject_cast<MultiGridCameraScreen*>(router->currentScreen());
        QVERIFY(camera);
        QVERIFY(waitFor(
            [&] {
                return CameraManager::instance().status().state == CameraState::ready &&
                       plugin.lastController() && plugin.lastController()->isInitialized();
            },
            20000));
        MultiGridProvider* strip = AppContext::of(window)->multiGridProvider();
        QVERIFY(strip);
        shot("camera");
        for (int slot = 0; slot < 2; ++slot) {
            QVERIFY(waitFor([&] { return camera->shutter()->hasFocus() && !camera->isBusy(); }, 10000));
            QVERIFY(xKey("Return"));
            QVERIFY2(waitFor([&] { return strip->shots().value(slot).has_value(); }, 20000),
                     qPrintable(QString("shot %1").arg(slot + 1)));
        }
        QVERIFY(waitFor([&] { return router->currentPath() == "/multi-grid/review"; }, 20000));

        // Review: confirm once its beauty pass ended. The screen focuses the
        // button and starts that pass a step after it opens, and the pass
        // waits for the last shot's full-size photo.
        auto* review = qobject_cast<MultiGridReviewScreen*>(router->currentScreen());
        QVERIFY(review);
        QVERIFY(waitFor(
            [&] {
                return review->confirmButton()->hasFocus() && !strip->hasShotsAwaitingHd() &&
                       !review->isProcessing() && review->confirmButton()->isEnabled();
            },
            20000));
        shot("review");
        QVERIFY(arrowTo(review->confirmButton()));
        QVERIFY(xKey("Return"));

        // Stitching leads to the result by itself.
        QVERIFY(waitFor([&] { return router->currentPath() == "/multi-grid/result"; }, 60000));
        auto* result = qobject_cast<MultiGridResultScreen*>(router->currentScreen());
        QVERIFY(result);
        QVERIFY(waitFor([&] { return strip->synced(); }, 60000));
        shot("result");
        QVERIFY(arrowTo(result->printButton()));
        QVERIFY(xKey("Return"));

        // The cloud queue takes the print and the booth goes home by itself.
        QVERIFY(waitFor([&] { return strip->printSent(); }, 30000));
        QVERIFY(waitFor([&] { return router->currentPath() == "/home"; }, 30000));
    }
};

LUMORA_TEST_MAIN(StripKeypadE2e)
#include "strip_keypad_e2e.moc"
