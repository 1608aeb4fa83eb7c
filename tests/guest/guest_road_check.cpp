// A guest's AI portrait road on a real X display with a window manager: the
// booth's window runs in-process against the local demo backend, started as
// its own process, with a scripted webcam behind the camera manager. The
// road goes from the login through home, selection, camera and confirm to
// the print screen, first by the keys of a USB remote alone (arrows, Enter,
// Escape through the X server, as the remote's would), then by touch alone.
// A screenshot is kept at each screen. Run by xvfb_walk.sh on a private Xvfb
// server with openbox.
#include <QTemporaryDir>
#include <QTimer>

#include "api/api_service.h"
#include "app/app_router.h"
#include "app/input_modality.h"
#include "app/preference_store.h"
#include "camera/camera_manager.h"
#include "camera/ui/camera_capture_layers.h"
#include "camera/ui/camera_screen.h"
#include "guest/ui/confirm_screen.h"
#include "guest/ui/confirm_widgets.h"
#include "guest/ui/guest_widgets.h"
#include "guest/ui/home_screen.h"
#include "guest/ui/home_widgets.h"
#include "guest/ui/login_screen.h"
#include "guest/ui/login_widgets.h"
#include "guest/ui/selection_screen.h"
#include "guest/ui/selection_widgets.h"
#include <QTest>
#include "session/wedding_provider.h"
#include "shell/kiosk_app.h"
#include "shell/startup.h"
#include "support/screenshot.h"
#include "support/synthetic_camera_plugin.h"
#include "support/temp_home.h"
#include "support/test_main.h"
#include "support/x_walk.h"

namespace {

const QString kCode = QStringLiteral("314159");

using xwalk::arrowTo;
using xwalk::waitFor;
using xwalk::xKey;

// A finger's tap on a widget, sent to the window as a touch screen sends it.
void fingerTap(QWidget* widget) {
    static QPointingDevice* device = QTest::createTouchDevice();
    // A finger lands on a screen that has ended its turn: what the screen
    // queued after its last frame (a first focus) would otherwise move the
    // focus between press and release, and a button that loses the focus
    // while pressed is not clicked.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QWidget* window = widget->window();
    const QPoint at = widget->mapTo(window, widget->rect().center());
    QTest::touchEvent(window, device).press(0, at, window);
    QTest::qWait(60);
    QTest::touchEvent(window, device).release(0, at, window);
    QCoreApplication::processEvents();
}

// Whether a widget is on screen with some of it not covered or clipped.
bool shownOnScreen(QWidget* widget) {
    return widget && widget->isVisible() && !widget->visibleRegion().isEmpty();
}

// A scripted webcam behind the camera manager, with frames in its preview.
struct RoadCamera {
    RoadCamera() {
        plugin.cameras = {SyntheticCamera{}};
        CameraPlugin::setInstance(&plugin);
        QObject::connect(&frames, &QTimer::timeout, [this] {
            if (auto controller = plugin.lastController()) controller->pushFrame(frame);
        });
        frame = QImage(1280, 720, QImage::Format_ARGB32);
        frame.fill(QColor(0x50, 0x80, 0xC0));
        frames.start(66);
    }
    ~RoadCamera() { CameraPlugin::setInstance(nullptr); }

    // The camera screen shows a running camera with frames in its preview.
    bool ready(AppRouter* router) {
        return waitFor(
                   [&] {
                       return qobject_cast<CameraScreen*>(router->currentScreen()) &&
                              CameraManager::instance().status().state == CameraState::ready &&
                              plugin.lastController() && plugin.lastController()->isInitialized();
                   },
                   20000) &&
               router->currentPath() == "/camera";
    }
    // The shutter: Enter on the remote (the shutter holds the focus), or a
    // tap on the shutter itself; either starts the countdown.
    bool shoot(AppRouter* router, bool keys) {
        auto* screen = qobject_cast<CameraScreen*>(router->currentScreen());
        if (!screen || !screen->shutter()) return false;
        if (keys) {
            if (!waitFor([&] { return screen->shutter()->hasFocus(); }, 5000)) return false;
            if (!xKey(QStringLiteral("Return"))) return false;
        } else {
            fingerTap(screen->shutter());
        }
        return waitFor([&] { return screen->isCounting() || screen->isCapturing(); }, 5000);
    }

    SyntheticCameraPlugin plugin;
    QTimer frames;
    QImage frame;
};

enum class Input { keys, touch };

}  // namespace

class GuestRoadCheck : public QObject {
    Q_OBJECT
private slots:
    void road_data() {
        QTest::addColumn<int>("input");
        QTest::newRow("keys") << int(Input::keys);
        QTest::newRow("touch") << int(Input::touch);
    }

    void road() {
        QFETCH(int, input);
        const bool keys = Input(input) == Input::keys;
        const QString tag = keys ? QStringLiteral("keys") : QStringLiteral("touch");

        TempHome home;
        QTemporaryDir demoState;
        xwalk::DemoProcess demo;
        QVERIFY2(demo.start(QStringLiteral(LUMORA_DEMO_BACKEND), demoState.path(), kCode), qPrintable(demo.output));
        home.writeSettings(
            QStringLiteral(R"({"appBaseUrl": "%1", "adminBaseUrl": "%1"})").arg(demo.origin).toUtf8());
        ApiService::resetInstance();
        PreferenceStore::resetInstances();
        QVERIFY(PreferenceStore::instance().setInt("countdown_duration", 1));

        RoadCamera camera;

        BoothStartup booth;
        KioskApp* window = xwalk::startBooth(booth, demo.caPem);
        QVERIFY2(window, "the booth did not come up full screen");
        AppRouter* router = window->router();
        const auto shot = [&](const QString& screen) {
            QTest::qWait(400);
            QVERIFY(!saveScreenshot(window, "road_" + tag + "_" + screen + "_zh").isEmpty());
        };

        // Login: the six digits, then the booth goes home by itself.
        auto* login = qobject_cast<LoginScreen*>(router->currentScreen());
        QVERIFY(login);
        shot("login");
        for (const QChar digit : kCode) {
            const int before = int(login->code().size());
            PadKey* key = login->padKey(QStringLiteral("pad_") + digit);
            QVERIFY(key);
            if (keys) {
                QVERIFY2(arrowTo(key), qPrintable(QString("to ") + digit));
                QVERIFY(xKey("Return"));
            } else {
                fingerTap(key);
            }
            QVERIFY(waitFor([&] { return login->code().size() > before || login->isSubmitting(); }, 3000));
        }
        QVERIFY(waitFor([&] { return router->currentPath() == "/home"; }, 30000));
        auto* homeScreen = qobject_cast<HomeScreen*>(router->currentScreen());
        QVERIFY(homeScreen);
        shot("home");

        // Home: the AI camera tile.
        if (keys) {
            QVERIFY(arrowTo(homeScreen->tile(0)));
            QVERIFY(xKey("Return"));
        } else {
            fingerTap(homeScreen->tile(0));
        }
        QVERIFY(waitFor([&] { return router->currentPath() == "/selection"; }));
        auto* selection = qobject_cast<SelectionScreen*>(router->currentScreen());
        QVERIFY(selection);
        QVERIFY(waitFor([&] { return !selection->modelCards().isEmpty() && !selection->styleCards().isEmpty(); }));
        QVERIFY(waitFor([&] { return selection->continueButton()->isEnabled(); }));
        const Json firstModel = selection->modelCards()[0]->record();

        // Selection: the second model and the second style, then continue.
        if (keys) {
            // The first model card has the focus, or the first style card
            // when the styles came in after the models; the back key steps
            // from the first model, the one chosen, to the next either way.
            // Both first focuses are given once, when their grid first shows
            // cards; one still to come would take the focus after the key.
            // The back key walks the models only once their list has loaded
            // (the preload may show them before the screen's own request
            // answers).
            QVERIFY(waitFor([&] {
                return selection->modelsAutoFocused() && selection->stylesAutoFocused() &&
                       !booth.weddingProvider()->isLoadingModels();
            }));
            QVERIFY(waitFor([&] {
                return selection->modelCards()[0]->hasFocus() || selection->styleCards()[0]->hasFocus();
            }));
            QVERIFY(xKey("Escape"));
            QVERIFY(waitFor([&] { return selection->modelCards()[1]->hasFocus(); }));
            QVERIFY(arrowTo(selection->styleCards()[1]));
            QVERIFY(xKey("Return"));
            QVERIFY(waitFor([&] { return selection->styleCards()[1]->isChosen(); }));
        } else {
            // A finger lands on cards a guest has seen: the screen chooses
            // the first model and style once their cards show, and a grid lays
            // new cards out on a later turn of the event loop, so each card is
            // tapped only once the first choices are made and it shows.
            QVERIFY(waitFor([&] {
                return selection->modelsAutoFocused() && selection->stylesAutoFocused() &&
                       !booth.weddingProvider()->isLoadingModels() &&
                       selection->modelCards()[0]->isChosen() && selection->styleCards()[0]->isChosen();
            }));
            QVERIFY(waitFor([&] { return shownOnScreen(selection->modelCards()[1]); }));
            fingerTap(selection->modelCards()[1]);
            QVERIFY(waitFor([&] { return selection->modelCards()[1]->isChosen(); }));
            QVERIFY(waitFor([&] { return shownOnScreen(selection->styleCards()[1]); }));
            fingerTap(selection->styleCards()[1]);
        }
        QVERIFY(waitFor([&] { return selection->modelCards()[1]->isChosen() && selection->styleCards()[1]->isChosen(); }));
        QVERIFY(selection->modelCards()[1]->record() != firstModel);
        shot("selection");
        if (keys) {
            QVERIFY(arrowTo(selection->continueButton()));
            QVERIFY(xKey("Return"));
        } else {
            fingerTap(selection->continueButton());
        }
        QVERIFY(waitFor([&] { return router->currentPath() == "/camera"; }));

        // Camera: the shutter, then the confirm screen.
        QVERIFY(camera.ready(router));
        shot("camera");
        QVERIFY(camera.shoot(router, keys));
        QVERIFY(waitFor([&] { return router->currentPath() == "/confirm"; }, 30000));

        // Confirm: CONFIRM unlocks after its countdown.
        auto* confirm = qobject_cast<ConfirmScreen*>(router->currentScreen());
        QVERIFY(confirm);
        QVERIFY(waitFor([&] { return confirm->confirmButton()->isEnabled(); }, 10000));
        shot("confirm");
        if (keys) {
            QVERIFY(arrowTo(confirm->confirmButton()));
            QVERIFY(xKey("Return"));
        } else {
            fingerTap(confirm->confirmButton());
        }
        QVERIFY(waitFor([&] { return router->currentPath() == "/print"; }, 30000));
        shot("print");
    }
};

LUMORA_TEST_MAIN(GuestRoadCheck)
#include "guest_road_check.moc"
