#include "shell/startup.h"

#include <exception>

#include <QApplication>
#include <QDBusConnection>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include "api/ui/update_dialog.h"
#include "api/ui/update_prompt.h"
#include "app/app_context.h"
#include "app/app_paths.h"
#include "app/app_theme.h"
#include "app/console_print.h"
#include "app/deployment_settings.h"
#include "app/input_modality.h"
#include "app/locale_provider.h"
#include "app/log_service.h"
#include "app/overlay_host.h"
#include "app/print_poller_gate.h"
#include "app/process_exit.h"
#include "camera/ui/camera_frame_view.h"
#include "console/kiosk_window_steps.h"
#include "guest/live_camera_provider.h"
#include "multigrid/multi_grid_provider.h"
#include "platform/booth_module.h"
#include "platform/gallery_channel.h"
#include "platform/gamepad_key_map.h"
#include "platform/method_channel.h"
#include "platform/system_ui.h"
#include "platform/termination_signals.h"
#include "platform/udev_usb_monitor.h"
#include "platform/vendor_library_loader.h"
#include "platform/wake_lock.h"
#include "platform/window_control.h"
#include "printing/hardware_provider.h"
#include "printing/hardware_service.h"
#include "printing/local_print_reports.h"
#include "printing/print_task_service.h"
#include "printing/printed_here_store.h"
#include "printing/prints_in_hand.h"
#include "session/wedding_provider.h"
#include "shell/font_warm_up.h"
#include "shell/kiosk_app.h"
#include "shell/single_booth.h"
#include "shell/startup_steps.h"

QCoro::Task<> showAndFocusWindow(WindowControl& window) {
    if (window.isMinimized()) co_await window.restore();
    co_await window.show();
    co_await window.focus();
}

QCoro::Task<> prepareWindow(WindowControl& window) {
    QPointer<WindowControl> guard(&window);
    try {
        co_await window.waitUntilReadyToShow();
        // Full screen is switched off first so it is applied after always on top.
        if (guard && window.isFullScreen()) co_await window.setFullScreen(false);
        if (guard && window.isMaximized()) co_await window.unmaximize();
        if (guard && window.isMinimized()) co_await window.restore();
        if (guard) co_await window.setAlwaysOnTop(true);
        if (guard) co_await window.setFullScreen(true);
        if (guard) co_await showAndFocusWindow(window);
    } catch (const std::exception& e) {
        logError(QStringLiteral("[Startup] window preparation failed: ") + QString::fromUtf8(e.what()));
    }
}

QCoro::Task<> restoreKioskWindow(WindowControl& window) {
    // Always un-minimise: the window manager may not have reported the
    // minimise asked for a moment ago.
    QPointer<WindowControl> guard(&window);
    co_await window.restore();
    if (guard) co_await window.show();
    if (guard) co_await window.setFullScreen(true);
    if (guard) co_await window.setAlwaysOnTop(true);
    if (guard) co_await window.focus();
}

void installUpdateLaunchHooks(WindowControl& window, std::function<bool(const QUrl&)> openUrl) {
    QPointer<WindowControl> guard(&window);
    // A download page opened from the kiosk must not end up behind it: the
    // kiosk steps aside below it, as for the console's browser (minimised,
    // nothing on a kiosk desktop would bring it back); activated again, the
    // shell puts it back into kiosk form.
    UpdateDialog::setLaunchHooks({
        [guard] { KioskWindowSteps::stepAside(guard.data()); },
        [guard] {
            if (guard) restoreKioskWindow(*guard);
        },
        std::move(openUrl),
    });
}

void announceUpdates(WeddingProvider& wedding) {
    QObject::connect(&wedding, &WeddingProvider::updateAvailable, &wedding,
                     [](const UpdateInfo& info) {
                         if (OverlayHost* host = rootNavigatorKey().currentContext())
                             showUpdateDialog(host, info);
                     });
}

void keepDisplayAwake() {
    // Connecting to the session bus blocks, tens of milliseconds where there
    // is none (under X the library first tries to launch one): a worker
    // thread waits for it while the first screen is built. The bus keeps
    // the connection, so the lock then asks on it from the UI thread.
    QtConcurrent::run([] { QDBusConnection::sessionBus(); }).then(qApp, [] {
        WakeLock::instance().enable();
    });
}

void quitOnTerminationSignals() {
    TerminationSignals::install([](int number) {
        logInfo(QStringLiteral("[Startup] signal %1 received: the booth quits").arg(number));
        // At once: should the quit not finish, a second signal ends the
        // booth where it stands.
        WakeLock::instance().release();
        QCoreApplication::quit();
    });
}

void releaseWakeLockOnExitNow() {
    ProcessExit::setBeforeExit([] { WakeLock::instance().release(); });
}

int runBooth(int argc, char** argv, const std::function<void(BoothStartup&)>& prepare) {
    int qtArgc = 1;
    char* qtArgv[] = {argc > 0 ? argv[0] : nullptr, nullptr};
    // The fonts are read beside the application's own set-up.
    FontWarmUp::start();
    // No Qt::AA_ShareOpenGLContexts: the GL share context Qt WebEngine needs
    // is made when the first admin page opens (WebViewModule).
    int code = 0;
    {
        QApplication app(qtArgc, qtArgv);
        FontWarmUp::applicationReady();
        quitOnTerminationSignals();
        releaseWakeLockOnExitNow();
        BoothStartup booth;
        if (prepare) prepare(booth);
        QTimer::singleShot(0, &booth, [&booth] { booth.run(); });
        code = QApplication::exec();
    }
    // Once the booth and the application are gone (the application waits
    // for the workers' tasks), nothing writes there any more; not left to
    // the static destructors, which a crash in another one would skip.
    AppPaths::removePrivateTempDir();
    return code;
}

BoothStartup::BoothStartup() = default;

BoothStartup::~BoothStartup() = default;

WeddingProvider* BoothStartup::weddingProvider() const { return m_wedding; }
LocaleProvider* BoothStartup::localeProvider() const { return m_locale; }

namespace {

// A start that quits says why on the console also where it has no log file
// (another account's folder for the logs): the log facade drops every line
// then.
void sayWhyThisStartQuits(const QString& line) {
    logError(line);
    if (!LogService::instance().hasLogger()) debugPrint(line);
}

}  // namespace

bool BoothStartup::takeDataFolder() {
    const SingleBooth::Claim claim = SingleBooth::claim();
    const QString owner =
        claim.lockOwner.isEmpty() ? QString() : QStringLiteral(" of user %1").arg(claim.lockOwner);
    if (!claim.ours && claim.untested) {
        sayWhyThisStartQuits(
            QStringLiteral("[Startup] ") + claim.reason +
            QStringLiteral("，本次启动退出 / whether a live process holds the data folder's "
                           "lock file %1%2 cannot be told: this start quits")
                .arg(SingleBooth::lockPath(), owner));
        QCoreApplication::exit(kLockFileUntestedExitCode);
        return false;
    }
    if (!claim.ours && !claim.held) {
        sayWhyThisStartQuits(
            QStringLiteral("[Startup] ") + claim.reason +
            QStringLiteral("，本次启动退出 / the data folder's left-over lock file %1 cannot be "
                           "removed: this start quits")
                .arg(SingleBooth::lockPath()));
        QCoreApplication::exit(kLockFileStuckExitCode);
        return false;
    }
    if (!claim.ours) {
        const bool raised = SingleBooth::askToRaise();
        sayWhyThisStartQuits(
            QStringLiteral("[Startup] ") + claim.reason +
            QStringLiteral("，本次启动退出 / another booth is running on this data folder "
                           "(pid %1, lock file %2%3): this start quits")
                .arg(claim.holderPid > 0 ? QString::number(claim.holderPid)
                                         : QStringLiteral("unknown"),
                     SingleBooth::lockPath(), owner) +
            (raised ? QStringLiteral("；已将其窗口置前 / its window was brought to the front")
                    : QString()));
        QCoreApplication::exit(kAnotherBoothExitCode);
        return false;
    }
    if (!claim.reason.isEmpty()) logWarning(QStringLiteral("[Startup] ") + claim.reason);
    QPointer<BoothStartup> self(this);
    SingleBooth::listen([self] {
        if (self && self->m_window) restoreKioskWindow(*self->m_window->windowControl());
    });
    return true;
}

QCoro::Task<> BoothStartup::run() {
    if (m_started || m_window) co_return;

    StartupSteps::installHttpOverrides();
    // The toolkit is ready: the fonts are read in the background (from
    // before the application when runBooth made it).
    FontWarmUp::start();
    FontWarmUp::applicationReady();

    AppPaths::applyIdentity();
    AppTheme::install(*qApp);
    InputModality::instance().install();
    GamepadKeyMap::instance().setKeys(
        GamepadButton::a,
        GamepadKeyMap::parseKeys(DeploymentSettings::instance().text("gamepad_button_a", {})));

    LogService::instance().init();
    // Before anything writes a store: on a data folder another booth runs
    // on, this start brings that booth's window forward and ends.
    if (!takeDataFolder()) co_return;
    // The private temporary folder from the start, made before anything
    // needs it: a folder that cannot be made is in the log at once, and
    // those earlier runs left are gone.
    AppPaths::privateTempDir();
    // A module beside the executable that fails to load says so in the log,
    // and so does any library of ours refused for its mode.
    BoothModule::setReporter([](const QString& line) { logWarning(line); });
    VendorLibraryLoader::setRefusalReporter([](const QString& line) { logWarning(line); });

    try {
        HardwareService::instance().initPlatform();
    } catch (const std::exception& e) {
        logError(QStringLiteral("[Startup] ") + QString::fromUtf8(e.what()));
    }
    // The camera side reaches the cloud print poller only through this gate.
    PrintPollerGate::setInstance(&PrintTaskService::instance());
    // What this booth printed before it stopped is known before the cloud
    // queue's first pull.
    PrintedHereStore::instance();
    CameraFrameView::installAsPreviewFactory();

    m_window = std::make_unique<KioskApp>();
    WindowControl& window = *m_window->windowControl();
    co_await window.initialize();
    prepareWindow(window);
    installUpdateLaunchHooks(window);

    co_await SystemUi::lockLandscape();
    SystemUi::setImmersiveSticky();
    SystemUi::setTransparentSystemBars();
    keepDisplayAwake();

    m_wedding = new WeddingProvider(qApp);
    announceUpdates(*m_wedding);
    co_await m_wedding->loadLoginState();

    m_locale = new LocaleProvider(QStringLiteral("zh"), qApp);
    m_locale->loadLocale();

    co_await StartupSteps::loadLuts();

    // Success reports of prints made here that the backend has not taken
    // yet, with the session restored.
    LocalPrintReports::instance().start();
    // Prints left open by the last run are settled before the cloud queue's first pull.
    if (HardwareService::instance().hasPlatform()) PrintsInHand::instance().start();

    auto* context = new AppContext;
    context->provideValue(m_wedding.data());
    context->provideValue(m_locale.data());
    context->provideNow<HardwareProvider>([] { return new HardwareProvider; });
    context->provideLazy<MultiGridProvider>([] { return new MultiGridProvider; });
    context->provideLazy<LiveCameraProvider>([] { return new LiveCameraProvider; });

    // The first screen measures text at once: it waits for the worker,
    // which is done by now or nearly.
    FontWarmUp::wait();
    m_window->start(context);
    m_usbMonitor = new UdevUsbMonitor(deviceChannel(), m_window.get());
    m_usbMonitor->start();
    installGalleryNativeSide(deviceChannel());

    m_started = true;
    emit started();
}
