// Test-only program for print_screen_xvfb_check.sh: the kiosk window, full
// screen and always on top, on "/print" with a seeded composite and the
// private CUPS server's Canon queue connected, against a fake backend. It
// reports on stdout what the script checks: the screen ready, the print
// job's pages, the route, then (from "/home") the printer dialog's place
// and how it closes.
#include <cstdio>
#include <memory>

#include <QApplication>
#include <QTimer>

#include "../session/session_fixture.h"
#include "api/api_fixture.h"
#include "app/app_context.h"
#include "app/app_paths.h"
#include "app/app_router.h"
#include "app/locale_provider.h"
#include "app/overlay_host.h"
#include "app/ui/print_controls.h"
#include "platform/booth_module.h"
#include "platform/termination_signals.h"
#include "printing/hardware_provider.h"
#include "printing/hardware_service.h"
#include "printing/ui/print_screen.h"
#include "printing/ui/printer_connection_dialog.h"
#include "session/generation_result.h"
#include "session/wedding_provider.h"
#include "shell/kiosk_app.h"
#include "support/fake_backend.h"
#include "support/private_cups.h"
#include "support/temp_home.h"

namespace {

// Flushed line by line: stdout into a pipe is block-buffered, and a script waiting for a line
// would otherwise not see it until the buffer fills or the probe ends.
void say(const QString& line) {
    std::puts(qPrintable(QStringLiteral("probe: ") + line));
    std::fflush(stdout);
}

QByteArray portrait() {
    QFile file(QStringLiteral(LUMORA_SOURCE_DIR "/tests/printing/data/portrait_2x3.jpg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // The check ends the probe with SIGTERM: a quit, so its folders go too.
    TerminationSignals::install([](int) { QCoreApplication::quit(); });
    AppPaths::applyIdentity();
    BoothModule::setDirectory(QStringLiteral(LUMORA_BINARY_DIR "/src/shell"));
    QApplication::setFont(QFont(QStringLiteral("Noto Sans CJK SC")));
    TempHome home;
    const QString reason = PrivateCups::unavailableReason();
    if (!reason.isEmpty()) {
        say(QStringLiteral("skip ") + reason);
        // The exit status tells the endings apart: 77 goes with a skip, 2 with a CUPS server or
        // backend that did not start, 3 with the timeout below.
        return 77;
    }
    PrivateCups cups;
    if (!cups.start() || !cups.addStandardQueues()) {
        say(QStringLiteral("no cups: ") + cups.errorText());
        return 2;
    }
    LogService::instance().init();
    AppHttpOverrides::install(FakeBackend::caPem());
    FakeBackend backend;
    if (!backend.start()) return 2;
    // Answers are scripted before ApiService is pointed at the backend, so no request from the
    // kiosk can arrive ahead of its reply.
    backend.script(QStringLiteral("/api/app/b/print/task/submit"),
                   {LoopbackReply::envelope(0, "ok", Json::object({{"printId", 41}}))});
    backend.script(QStringLiteral("/api/app/b/print/task/collect/status"),
                   {LoopbackReply::envelope(0, "ok")});
    backend.script(QStringLiteral("/api/app/b/product/style/list"),
                   {LoopbackReply::envelope(0, "ok", Json::array())});
    ApiServiceDependencies deps;
    deps.appOrigin = backend.origin();
    deps.adminOrigin = backend.adminOrigin();
    deps.deviceIdentity = std::make_shared<FixedDeviceIdentity>(QStringLiteral("PROBE-1"));
    ApiService::resetInstance(std::move(deps));
    HardwareService::instance().initPlatform();

    LocaleProvider locale(QStringLiteral("zh"));
    WeddingProvider wedding;
    HardwareProvider hardware;
    // Declared after the providers because locals are destroyed in reverse order: the window goes
    // first, then the state it shows, then the backend, the CUPS server and the temporary home.
    auto kiosk = std::make_unique<KioskApp>();
    auto* context = new AppContext;
    context->provideValue(&locale);
    context->provideValue(&wedding);
    context->provideValue(&hardware);
    kiosk->start(context);
    kiosk->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    kiosk->showFullScreen();
    kiosk->activateWindow();

    const QByteArray bytes = portrait();
    // One picture serves as captured photo, composite and result record, so the session looks
    // finished without any generation having run.
    wedding.setCapturedPhoto(bytes, {}, QImage(), 600);
    wedding.setSelectedStyle(Json::object({{"styleId", 900}}));
    wedding.setStitchedResult(bytes);
    GenerationResult record;
    record.stitchedBytes = bytes;
    record.resultId = QStringLiteral("r-probe");
    record.drawId = QStringLiteral("d-probe");
    wedding.addRecentResult(record.toJson());

    // The same ids as in the record above, so the current session and its newest result agree.
    WeddingProviderTestAccess::setResultId(wedding, QStringLiteral("r-probe"));
    WeddingProviderTestAccess::setDrawId(wedding, QStringLiteral("d-probe"));
    // Connected only after the kiosk has started, so a route taken during start is not reported.
    QObject::connect(kiosk->router(), &AppRouter::locationChanged,
                     [&](const QString& location) { say(QStringLiteral("route ") + location); });
    // The coroutine reaches hardware through the lambda object, not through a copy in its own
    // frame. The lambda therefore has to be a named local that lives until exec returns; a
    // temporary would be gone at the first suspension.
    auto connectQueue = [&]() -> QCoro::Task<> {
        auto task = hardware.connectDiscoveredPrinter({{"name", "Canon_SELPHY_CP1500"},
                                                       {"productName", "Canon_SELPHY_CP1500"},
                                                       {"brand", "Canon"}});
        co_await task;
    };
    // A QCoro task starts at once and runs on when its handle is dropped. The connection completes
    // in the event loop, and the poll notices it through isConnected.
    connectQueue();

    QTimer poll;
    bool announced = false;
    bool jobReported = false;
    bool dialogOpened = false;
    int ticks = 0;
    poll.setInterval(100);
    // Each tick looks at the state afresh and the flags let each report happen once, in order:
    // ready, jobs, dialog. A phase waits for the flag of the one before it.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        ++ticks;
        AppRouter* router = kiosk->router();
        if (!announced && hardware.isConnected() && !hardware.hardwareBusy() &&
            router->currentPath() == QLatin1String("/login")) {
            // /home goes in first so that it lies beneath /print; the dialog phase waits for the
            // route to be /home again.
            router->go(QStringLiteral("/home"));
            router->push(QStringLiteral("/print"));
        }
        auto* screen = qobject_cast<PrintScreen*>(router->currentScreen());
        // Focus is part of being ready: a key pressed after this line goes to the print button.
        // The cast above gives null while another screen is showing.
        if (!announced && screen && !screen->state().isBusy && screen->printButton()->isActive() &&
            QApplication::focusWidget() == screen->printButton()) {
            announced = true;
            say(QStringLiteral("ready"));
        }
        if (announced && !jobReported) {
            const QList<PrivateCups::Job> jobs = cups.jobs(QStringLiteral("Canon_SELPHY_CP1500"));
            // Only the first listed job's state is tested, but the report counts the whole list,
            // so a print sent twice by then reads "jobs 2".
            if (!jobs.isEmpty() && jobs.first().state == 9) {
                jobReported = true;
                say(QStringLiteral("jobs %1").arg(jobs.size()));
            }
        }
        if (jobReported && !dialogOpened && router->currentPath() == QLatin1String("/home")) {
            dialogOpened = true;
            // The dialog needs its close callback before showDialog has returned the route to
            // close. The shared holder is filled afterwards, and its QPointer turns null once the
            // route is deleted, so a late call does nothing.
            auto route = std::make_shared<QPointer<DialogRoute>>();
            auto* dialog = new PrinterConnectionDialog(&hardware, [route] {
                if (*route) (*route)->close();
            });
            *route = kiosk->overlay()->showDialog(dialog, {});
            QObject::connect(*route, &DialogRoute::closed, [&hardware](const QVariant&) {
                say(QStringLiteral("dialog closed, connected %1")
                        .arg(hardware.isConnected() ? 1 : 0));
            });
            // Measured after 800 ms, once the dialog has been laid out, in window coordinates: x,
            // y, width, height. With the dialog as context object, the shot is dropped if the
            // dialog is deleted sooner.
            QTimer::singleShot(800, dialog, [dialog] {
                const QRect r(dialog->mapTo(dialog->window(), QPoint(0, 0)), dialog->size());
                say(QStringLiteral("dialog %1 %2 %3 %4")
                        .arg(r.x())
                        .arg(r.y())
                        .arg(r.width())
                        .arg(r.height()));
            });
        }
        // Counts from the start of the poll over all phases: 600 ticks of 100 ms give about 60
        // seconds. It also applies after the last report, so the script has to end the probe
        // within that time.
        if (ticks > 600) {
            say(QStringLiteral("timeout"));
            QCoreApplication::exit(3);
        }
    });
    poll.start();
    return app.exec();
}
