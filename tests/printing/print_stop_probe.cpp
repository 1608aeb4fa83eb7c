// Test-only program for tst_print_stops: the booth's printing as start-up
// builds it (the printed-here store, the local reports, the prints in hand
// settled before the first pull, the printer state holder re-selecting the
// stored printer and starting the cloud queue), against the fake backend of
// the test that starts it and its private CUPS server, on the real clock.
// The test stops it with SIGKILL, or it kills itself at the point it is
// told, so that what is on disk is what a booth that died there leaves.
//
// Environment: LUMORA_PROBE_ORIGIN (the fake backend), LUMORA_PROBE_CA (the
// backend's CA, a PEM file), LUMORA_PROBE_QUEUE (the printer chosen),
// LUMORA_PROBE_VENDORSTAT (the status libraries' folder), and
// LUMORA_PROBE_KILL_AT: "copy-created:<n>" kills the process the moment
// CUPS made the job of the n-th copy and the booth kept it, before its
// document is sent. CUPS_SERVER and the status libraries' control come from
// the test.
#include <csignal>
#include <cstdio>
#include <memory>

#include <QApplication>
#include <QFile>

#include "api/api_fixture.h"
#include "api/app_http_overrides.h"
#include "app/app_paths.h"
#include "app/log_service.h"
#include "app/preference_store.h"
#include "platform/booth_module.h"
#include "platform/print_spooler.h"
#include "platform/termination_signals.h"
#include "platform/vendor_library_loader.h"
#include "printing/hardware_provider.h"
#include "printing/hardware_service.h"
#include "printing/local_print_reports.h"
#include "printing/print_task_service.h"
#include "printing/printed_here_store.h"
#include "printing/prints_in_hand.h"

namespace {

void say(const QString& line) {
    std::puts(qPrintable(QStringLiteral("probe: ") + line));
    std::fflush(stdout);
}

QString env(const char* name) { return QString::fromLocal8Bit(qgetenv(name)); }

// The booth's spooler, killing the process as CUPS made the job of copy
// `killAt` (counted over every page job of this run).
class KillingSpooler : public PrintSpooler {
public:
    KillingSpooler(SerialExecutor& io, int killAt) : PrintSpooler(io), m_killAt(killAt) {}

    QCoro::Task<SpooledJob> gdiPrintImage(QString printerName, QByteArray pixels, int width,
                                          int height, QString documentName,
                                          JobCreated onCreated) override {
        const int page = ++m_pages;
        JobCreated created = [this, page, onCreated](int jobId) {
            if (onCreated) onCreated(jobId);
            if (page != m_killAt) return;
            say(QStringLiteral("killed after job %1 was made").arg(jobId));
            std::raise(SIGKILL);
        };
        co_return co_await PrintSpooler::gdiPrintImage(std::move(printerName), std::move(pixels),
                                                       width, height, std::move(documentName),
                                                       std::move(created));
    }

private:
    const int m_killAt;
    int m_pages = 0;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    TerminationSignals::install([](int) { QCoreApplication::quit(); });
    AppPaths::applyIdentity();
    BoothModule::setDirectory(QStringLiteral(LUMORA_BINARY_DIR "/src/shell"));
    LogService::instance().init();

    QFile ca(env("LUMORA_PROBE_CA"));
    if (!ca.open(QIODevice::ReadOnly)) {
        say(QStringLiteral("no CA"));
        return 2;
    }
    AppHttpOverrides::install(ca.readAll());
    ApiServiceDependencies api;
    api.appOrigin = env("LUMORA_PROBE_ORIGIN");
    api.adminOrigin = api.appOrigin;
    api.deviceIdentity = std::make_shared<FixedDeviceIdentity>(QStringLiteral("TEST-DEVICE-1"));
    ApiService::resetInstance(std::move(api));

    auto platform = std::make_unique<WindowsHardwarePlatform>();
    platform->setVendorLibraryLoader(
        std::make_unique<VendorLibraryLoader>(env("LUMORA_PROBE_VENDORSTAT")));
    const QString killAt = env("LUMORA_PROBE_KILL_AT");
    if (killAt.startsWith(QLatin1String("copy-created:")))
        platform->setSpooler(std::make_unique<KillingSpooler>(
            platform->printIo(), killAt.section(QLatin1Char(':'), 1).toInt()));
    HardwareService::instance().initPlatform(std::move(platform));

    PreferenceStore::instance().setString(QStringLiteral("hardware.selectedPrinter"),
                                          env("LUMORA_PROBE_QUEUE"));
    PreferenceStore::instance().setBool(QStringLiteral("hardware.isNetworkPrintListenerEnabled"),
                                        true);
    // As start-up orders it: the store read, the reports of before sent,
    // the prints in hand settled before the first pull, then the printer.
    PrintedHereStore::instance();
    LocalPrintReports::instance().start();
    PrintsInHand::instance().start();
    QObject::connect(&PrintsInHand::instance(), &PrintsInHand::settled, [] { say("settled"); });
    auto* printer = new HardwareProvider(&app);
    QObject::connect(printer, &HardwareProvider::changed, [printer] {
        if (printer->hasFinishedStartup() && printer->isReady()) say(QStringLiteral("ready"));
    });
    say(QStringLiteral("started"));
    const int code = app.exec();
    delete printer;
    return code;
}
