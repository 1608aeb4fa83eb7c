#include <QFile>
#include <QLabel>
#include <QSignalSpy>

#include <qcoro/qcorotask.h>

#include "app/app_context.h"
#include "app/app_router.h"
#include "app/log_service.h"
#include "app/overlay_host.h"
#include "app/preference_store.h"
#include "shell/kiosk_app.h"
#include "shell/kiosk_app_state.h"
#include "guest/ui/login_screen.h"
#include "shell/startup.h"
#include "guest/live_camera_provider.h"
#include "multigrid/multi_grid_provider.h"
#include "platform/method_channel.h"
#include "platform/window_control.h"
#include "printing/hardware_provider.h"
#include "printing/hardware_service.h"
#include "session/wedding_provider.h"
#include "support/fake_clock.h"
#include "support/loopback_https_server.h"
#include "support/temp_home.h"
#include "support/test_main.h"

// The whole start-up, once, in this process (it may run only once per process).
class TestStartup : public QObject {
    Q_OBJECT
private slots:
    void startsTheBoothInTheStoredLanguage() {
        TempHome home;
        // Nothing is listening there: the update check fails at once.
        home.writeSettings(QStringLiteral("{\"appBaseUrl\": \"https://127.0.0.1:%1\"}")
                               .arg(unusedLoopbackPort())
                               .toUtf8());
        ScopedFakeClock clock;
        PreferenceStore::instance().setString("app_locale", "en");
        PreferenceStore::secrets().setString("loginCode", "246810");
        PreferenceStore::secrets().setString("auth_info_246810", R"({"productId": 7})");

        BoothStartup booth;
        QSignalSpy started(&booth, &BoothStartup::started);
        QCoro::waitFor(booth.run());
        QCOMPARE(started.count(), 1);
        KioskApp* window = booth.window();
        QVERIFY(window);

        // The kiosk window: on top, full screen, shown, titled.
        WindowControl* control = window->windowControl();
        QVERIFY(control->isAlwaysOnTop());
        QVERIFY(control->isFullScreen());
        QVERIFY(window->isVisible());
        QCOMPARE(window->windowTitle(), QString("Lumora Android"));

        // The first screen is "/login", already in English.
        QCOMPARE(window->router()->currentLocation(), QString("/login"));
        auto* login = qobject_cast<LoginScreen*>(window->router()->currentScreen());
        QVERIFY(login);
        QCOMPARE(login->titleLabel()->text(), QString("AI LUMORA"));

        // The state holders: the loaded login state, the eager hardware
        // provider, the lazy ones not made until asked for.
        AppContext* context = window->appContext();
        QCOMPARE(context->weddingProvider(), booth.weddingProvider());
        QCOMPARE(booth.weddingProvider()->loginCode(), QString("246810"));
        QVERIFY(booth.weddingProvider()->authInfo().has_value());
        QVERIFY(context->exists<HardwareProvider>());
        QCoreApplication::processEvents();
        QVERIFY(context->hardwareProvider()->hasLoadedSettings());
        QVERIFY(!context->exists<MultiGridProvider>());
        QVERIFY(!context->exists<LiveCameraProvider>());
        QVERIFY(context->multiGridProvider());
        QVERIFY(context->exists<MultiGridProvider>());
        QVERIFY(!context->exists<LiveCameraProvider>());

        // The log file is open and the hardware platform is set.
        QVERIFY(LogService::instance().hasLogger());
        QFile log(LogService::instance().logFilePath());
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(log.readAll().contains("LogService initialized. Log file: "));
        QVERIFY(HardwareService::instance().hasPlatform());

        // The update check runs once, 2 s after the login state was loaded.
        QSignalSpy updateCheck(booth.weddingProvider(), &WeddingProvider::updateCheckStarted);
        clock->advance(1999);
        QCOMPARE(updateCheck.count(), 0);
        clock->advance(1);
        QCOMPARE(updateCheck.count(), 1);
        clock->advance(10000);
        QCOMPARE(updateCheck.count(), 1);

        // The device watch is live.
        deviceChannel().invokeFromNative("onUsbDeviceDetached");
        clock->advance(KioskAppState::kDebounceMs);
        QVERIFY(window->state()->disconnectDialogShown());
        QCOMPARE(rootNavigatorKey().currentContext(), window->overlay());

        // Start-up runs once.
        QCoro::waitFor(booth.run());
        QCOMPARE(started.count(), 1);
    }
};

LUMORA_TEST_MAIN(TestStartup)
#include "tst_startup.moc"
