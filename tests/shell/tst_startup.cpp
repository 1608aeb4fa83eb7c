#include <functional>

#include <QBuffer>
#include <QFile>
#include <QLabel>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <qcoro/qcorotask.h>

#include "api/api_fixture.h"
#include "api/ui/update_dialog.h"
#include "api/ui/update_dialog_button.h"
#include "app/app_context.h"
#include "app/app_router.h"
#include "app/log_service.h"
#include "app/overlay_host.h"
#include "app/preference_store.h"
#include "guest/live_camera_provider.h"
#include "guest/ui/login_screen.h"
#include "imaging/beauty_service.h"
#include "imaging/face_landmark.h"
#include "imaging/image_engine.h"
#include "multigrid/multi_grid_provider.h"
#include "platform/booth_module.h"
#include "platform/camera_plugin.h"
#include "platform/cups_layer.h"
#include "platform/method_channel.h"
#include "platform/print_bridge.h"
#include "platform/print_spooler.h"
#include "platform/window_control.h"
#include "printing/hardware_provider.h"
#include "printing/hardware_service.h"
#include "printing/print_image_preparation.h"
#include "imaging/backdrop_blur.h"
#include "session/wedding_provider.h"
#include "shell/kiosk_app.h"
#include "shell/kiosk_app_state.h"
#include "shell/startup.h"
#include "support/fake_clock.h"
#include "support/loopback_https_server.h"
#include "support/private_session_bus.h"
#include "support/screenshot.h"
#include "support/temp_home.h"
#include "support/test_main.h"

// Uses a module and tells whether it answered.
using ModuleUse = std::function<bool()>;
Q_DECLARE_METATYPE(ModuleUse)

namespace {

const QString kUpdatePath = QStringLiteral("/api/app/b/help/checkUpdate");

LoopbackReply newerBuild(bool forced) {
    return LoopbackReply::envelope(
        0, "success",
        Json::object({{"versionName", "9.0.0"},
                      {"versionCode", 99},
                      {"content", "• 新的风格\n• 更快的打印"},
                      {"downloadUrl", "https://dl.example.test/booth-9.exe"},
                      {"forceUpdate", forced}}));
}

// A window standing in for the kiosk: something to blur behind the dialog
// and the root overlay over it.
class RootWindow {
public:
    RootWindow() {
        window.resize(1920, 1080);
        auto* content = new QLabel(QStringLiteral("LUMORA  PRINT"), &window);
        content->setAlignment(Qt::AlignCenter);
        content->setStyleSheet(QStringLiteral(
            "background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 #7b2ff7, stop:1 #f107a3);"
            "color: white; font-size: 120px;"));
        content->setGeometry(window.rect());
        overlay = new OverlayHost(&window);
        overlay->makeRoot();
        window.show();
    }
    QWidget window;
    OverlayHost* overlay = nullptr;
};

// A newer build on the backend: the dialog the shell shows 2 s after the
// login state was loaded, once it has faded in.
UpdateDialog* announce(ApiFixture& f, RootWindow& root, WeddingProvider& provider, bool forced) {
    f.backend.script(kUpdatePath, {newerBuild(forced)});
    announceUpdates(provider);
    if (!QTest::qWaitForWindowExposed(&root.window)) return nullptr;
    if (!f.run(provider.loadLoginState()).done || !root.overlay->dialogs().isEmpty())
        return nullptr;
    f.clock->advance(WeddingProvider::kUpdateCheckDelayMs);
    if (!f.loop.runUntil([&] { return !root.overlay->dialogs().isEmpty(); })) return nullptr;
    f.clock->advance(OverlayHost::kTransitionMs);
    return qobject_cast<UpdateDialog*>(root.overlay->topDialog()->content());
}

// The libraries the booth leaves to its modules.
const QStringList kModuleLibraries{QStringLiteral("libopencv_"), QStringLiteral("libcups."),
                                   QStringLiteral("libQt6Multimedia"),
                                   QStringLiteral("libQt6WebEngine")};

// The shared objects mapped into this process whose path holds one of names.
QStringList mappedLibraries(const QStringList& names) {
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly)) return {QStringLiteral("(no /proc/self/maps)")};
    QStringList found;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        const QString path = QString::fromUtf8(line.mid(line.indexOf('/')));
        for (const QString& name : names) {
            if (line.contains('/') && path.contains(name) && !found.contains(path))
                found.append(path);
        }
    }
    return found;
}

QByteArray pngOf(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

}  // namespace

// The whole start-up, once, in this process (it may run only once per
// process), the modules on first use, then the update announcement on its
// own.
class TestStartup : public QObject {
    Q_OBJECT
private slots:
    // First: a module, once loaded, stays loaded for the process.
    void withoutItsModulesEveryCallerGetsItsFailureValue() {
        QTemporaryDir empty;
        BoothModule::setDirectory(empty.path());
        QStringList reported;
        BoothModule::setReporter([&reported](const QString& line) { reported.append(line); });
        const auto restore = qScopeGuard([] {
            BoothModule::setReporter({});
            BoothModule::setDirectory(QStringLiteral(LUMORA_BINARY_DIR "/src/shell"));
        });
        QImage picture(64, 48, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        const QByteArray png = pngOf(picture);

        QVERIFY(!ImageEngine::get());
        const FaceLandmarks faces = FaceLandmark::detect(png, 48, 64);
        QCOMPARE(faces.eyes, FaceLandmark::fallbackLayout(64, 48).eyes);
        QCOMPARE(QCoro::waitFor(BeautyService::processImage(png, true, true, 0.2, 0.2, 5, 1.1)),
                 png);
        QVERIFY(!fitImageToPage(png, 100, 100));
        QVERIFY(!PrintImageDecoder::decodeBgr(png));
        QVERIFY(blurredBackdrop(picture, QSize(30, 40)).isNull());

        QVERIFY(!CupsLayer::get());
        QCOMPARE(PrintSpooler::portNameNow(QStringLiteral("DNP")), QStringLiteral("DNP"));
        QCOMPARE(PrintSpooler::jobCountNow(QStringLiteral("DNP")), 0);
        QCOMPARE(PrintSpooler::pageSizeNow(QStringLiteral("DNP")).width,
                 PrintSpooler::kDefaultWidth);
        QVERIFY(!PrintSpooler::printImageNow(QStringLiteral("DNP"), QByteArray(12, 0), 2, 2,
                                             QStringLiteral("page")));
        QVERIFY(!PrintBridge::listPrintersNow().error.isEmpty());
        const SpooledJob pdf = PrintBridge::printPdfNow(
            QStringLiteral("Epson"), QStringLiteral("job"), "%PDF", QSizeF(288, 432));
        QVERIFY(!pdf.ok);
        QVERIFY(!pdf.error.isEmpty());
        // A job cannot be followed without the module: no answer, never "completed".
        QCOMPARE(PrintSpooler::jobStateNow(7).answer, SpoolerJobState::Answer::noAnswer);
        QVERIFY(!PrintSpooler::cancelJobNow(7).isEmpty());
        QVERIFY(!PrintSpooler::acceptJobsNow(QStringLiteral("DNP")).isEmpty());

        QVERIFY(QCoro::waitFor(CameraPlugin::instance().availableCameras()).isEmpty());
        try {
            CameraPlugin::instance().createController({}, ResolutionPreset::high, false);
            QFAIL("a controller without the camera module");
        } catch (const CameraPluginError& e) {
            QCOMPARE(e.code(), QStringLiteral("CameraModuleMissing"));
        }
        QCOMPARE(mappedLibraries(kModuleLibraries), QStringList());
        // Each missing module is named once, however often it was asked for.
        QCOMPARE(reported.size(), 3);
        for (const char* module :
             {BoothModule::kImageEngine, BoothModule::kCupsLayer, BoothModule::kCameraPlugin})
            QCOMPARE(reported.filter(QLatin1String(module)).size(), 1);
    }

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
        // The session bus of this run, with a screen saver on it.
        PrivateBus bus;
        if (bus.address.isEmpty()) QSKIP("dbus-daemon is not installed");
        ScreenSaver saver;
        QVERIFY(bus.serve(saver));
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address.toUtf8());
        auto sessionBus = qScopeGuard([] { qunsetenv("DBUS_SESSION_BUS_ADDRESS"); });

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
        // Up to its first frame the booth loads none of its modules.
        QCOMPARE(mappedLibraries(kModuleLibraries), QStringList());
        QVERIFY(!context->exists<MultiGridProvider>());
        QVERIFY(!context->exists<LiveCameraProvider>());
        QVERIFY(context->multiGridProvider());
        QVERIFY(context->exists<MultiGridProvider>());
        QVERIFY(!context->exists<LiveCameraProvider>());

        // The display is kept awake: the screen saver was asked, once.
        QTRY_COMPARE(saver.calls, QStringList{"Lumora Booth|kiosk is running"});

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

    // After the start-up: each module loads on its first use, from beside the
    // executable.
    void eachModuleLoadsOnFirstUse_data() {
        QTest::addColumn<QString>("library");
        QTest::addColumn<ModuleUse>("use");
        QTest::newRow("image engine") << QStringLiteral("libopencv_core") << ModuleUse([] {
            QImage picture(40, 30, QImage::Format_RGB32);
            picture.fill(Qt::white);
            return !blurredBackdrop(picture, QSize(20, 20)).isNull();
        });
        QTest::newRow("print layer") << QStringLiteral("libcups.") << ModuleUse([] {
            return CupsLayer::get() && !PrintBridge::mediaForPage(QSizeF(288, 432)).isEmpty();
        });
        QTest::newRow("camera plug-in") << QStringLiteral("libQt6Multimedia") << ModuleUse([] {
            const auto controller = CameraPlugin::instance().createController(
                {QStringLiteral("none"), CameraLensDirection::front, {}}, ResolutionPreset::high,
                false);
            return controller && !controller->isInitialized() &&
                   controller->previewFrame().isNull();
        });
    }

    void eachModuleLoadsOnFirstUse() {
        QFETCH(QString, library);
        QFETCH(ModuleUse, use);
        QCOMPARE(mappedLibraries({library}), QStringList());
        QVERIFY(use());
        QCOMPARE(mappedLibraries({library}).size(), 1);
    }

    // The announcement of a newer build on the root overlay.
    void updateDialogOnTheRootOverlay() {
        ApiFixture f;
        QVERIFY(f.started);
        RootWindow root;
        WeddingProvider provider;
        UpdateDialog* dialog = announce(f, root, provider, false);
        QVERIFY(dialog);
        QCOMPARE(dialog->info().versionName, QString("9.0.0"));
        f.clock->advance(UpdateDialogButton::kFocusAnimationMs);
        QCoreApplication::processEvents();
        // It covers the whole window, its card in the middle.
        QCOMPARE(dialog->geometry(), root.window.rect());
        QVERIFY(qAbs(dialog->card()->geometry().center().x() - root.window.width() / 2) <= 1);
        QVERIFY(!saveScreenshot(&root.window, "session_update_dialog_zh").isEmpty());
    }

    void updateDialogCloses_data() {
        QTest::addColumn<bool>("forced");
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("closes");
        QTest::newRow("later") << false << "later" << true;
        QTest::newRow("tap beside the card") << false << "tap" << true;
        QTest::newRow("back") << false << "back" << true;
        QTest::newRow("forced: tap") << true << "tap" << false;
        QTest::newRow("forced: back") << true << "back" << false;
    }
    void updateDialogCloses() {
        QFETCH(bool, forced);
        QFETCH(QString, action);
        QFETCH(bool, closes);
        ApiFixture f;
        QVERIFY(f.started);
        RootWindow root;
        WeddingProvider provider;
        UpdateDialog* dialog = announce(f, root, provider, forced);
        QVERIFY(dialog);
        if (action == "later") QTest::mouseClick(dialog->laterButton(), Qt::LeftButton);
        if (action == "tap")
            QTest::mouseClick(root.window.childAt(10, 10), Qt::LeftButton, {}, QPoint(10, 10));
        if (action == "back") QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QCOMPARE(root.overlay->dialogs().isEmpty(), closes);
    }

    void noRootOverlayShowsNothing() {
        ApiFixture f;
        QVERIFY(f.started);
        f.backend.script(kUpdatePath, {newerBuild(false)});
        QVERIFY(!rootNavigatorKey().currentContext());
        WeddingProvider provider;
        announceUpdates(provider);
        QSignalSpy announced(&provider, &WeddingProvider::updateAvailable);
        QVERIFY(f.run(provider.loadLoginState()).done);
        f.clock->advance(WeddingProvider::kUpdateCheckDelayMs);
        QVERIFY(f.loop.runUntil([&] { return announced.count() == 1; }));
        QCoreApplication::processEvents();
        // Shown nowhere: neither as a window of its own nor inside any widget.
        const QWidgetList widgets = QApplication::allWidgets();
        QVERIFY(std::none_of(widgets.cbegin(), widgets.cend(),
                             [](QWidget* w) { return qobject_cast<UpdateDialog*>(w) != nullptr; }));
    }
};

LUMORA_TEST_MAIN(TestStartup)
#include "tst_startup.moc"
