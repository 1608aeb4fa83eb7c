#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

#include <cups/cups.h>

#include "../api/api_fixture.h"
#include "app/event_buses.h"
#include "platform/print_spooler.h"
#include "printing/citizen_windows_adapter.h"
#include "printing/dnp_windows_adapter.h"
#include "printing/hardware_provider.h"
#include "printing/job_follower.h"
#include "printing/print_task_service.h"
#include "printing/printed_here_store.h"
#include "printing/printer_dispatcher.h"
#include "printing/printer_fault_signal.h"
#include "printing/printer_maps.h"
#include "printing/printer_messages.h"
#include "printing/system_printer.h"
#include "printing/ui/printer_connection_dialog.h"
#include "printing/ui/printer_dialog_controls.h"
#include "printing_fixture.h"
#include "support/json_helpers.h"
#include "support/test_main.h"

using namespace PrintingFixture;
using Backend = PrivateCups::TestBackend;

Q_DECLARE_METATYPE(PrivateCups::TestBackend)

namespace {

const QString kPull = QStringLiteral("/api/app/b/print/task/pull");
const QString kCollect = QStringLiteral("/api/app/b/print/task/collect/status");

// A queue on the tests' backend for each driver, and the brand the booth
// routes it by.
struct Route {
    const char* queue;
    const char* brand;
};
const Route kDnp{"DNP_Follow", "DNP"};
const Route kCitizen{"Citizen_Follow", "Citizen"};
const Route kCanon{"Canon_Follow", "Canon"};

// The job states a followed job may be left in; nothing active.
bool ended(int state) { return state >= IPP_JSTATE_CANCELED; }

// Processes events until predicate holds, the clock moving only to the
// follower's next look at a job (CUPS prints in real time).
bool waitForJob(FakeClock& clock, const std::function<bool()>& predicate) {
    return waitForCups(clock, predicate);
}

// The booth's spooler, whose cancels CUPS refuses (as a server that went away).
class RefusingSpooler : public PrintSpooler {
public:
    using PrintSpooler::PrintSpooler;
    QCoro::Task<QString> cancelJob(int) override { co_return QStringLiteral("refused"); }
};

// The booth's spooler, telling a job CUPS took back from the printer (one
// waiting again after it was tried) as stopped, on its way to the stop
// point: as CUPS tells it while the job's backend is still ending.
class StoppingSpooler : public PrintSpooler {
public:
    using PrintSpooler::PrintSpooler;
    QCoro::Task<SpoolerJobState> jobState(int jobId) override {
        SpoolerJobState state = co_await PrintSpooler::jobState(jobId);
        if (state.state == SpoolerJobState::pending && state.processed) {
            state.state = SpoolerJobState::stopped;
            state.reasons = QStringList{QStringLiteral("processing-to-stop-point")};
        }
        co_return state;
    }
};

}  // namespace

// A job is printed when CUPS completed it, not when CUPS took it: the job
// follower and the three drivers against the private CUPS server with a
// backend of the tests' own (one that fails, stops the queue, fails late
// or never ends), and what the state holder, the cloud queue and a local
// print make of a printer that failed.
class TestPrintJobFollow : public QObject {
    Q_OBJECT

    // The follower of one job the test submitted itself.
    FollowedJob follow(FakeClock& clock, const QString& queue, int jobId,
                       WindowsHardwarePlatform& platform) {
        std::optional<FollowedJob> outcome =
            runWithCups(clock, JobFollower::follow(platform.spooler(), queue, jobId, 1,
                                                   QStringLiteral("[JobFollowTest] ")));
        return outcome.value_or(FollowedJob{false, QStringLiteral("(did not end)")});
    }

    static bool addFollowQueues(PrivateCups& cups) {
        for (const Route& route : {kDnp, kCitizen, kCanon}) {
            if (!cups.addTestQueue(route.queue, Backend::print)) return false;
        }
        return true;
    }

private slots:
    void theClockPacesTheFollower() {
        // The fixture paces the follower's timer by this name.
        QCOMPARE(QString(JobFollower::kTimerName), QString(FakeClock::kJobFollowTimer));
    }

    // The follower's verdict for each way a backend can end a job, under
    // each error policy CUPS applies: printed only when CUPS completed it;
    // otherwise failed with the backend's own words, the printer fault
    // raised once, and the job left ended (the booth cancels one CUPS would
    // try again, or keep in a stopped queue), nothing written by it.
    void aJobEndsAsItsBackendEndsIt_data() {
        QTest::addColumn<Backend>("backend");
        QTest::addColumn<QString>("policy");
        QTest::addColumn<bool>("printed");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("queueStops");
        const QString error = PrivateCups::testBackendError();
        QTest::newRow("printed") << Backend::print << "stop-printer" << true << "" << false;
        QTest::newRow("fails, the queue stops")
            << Backend::fail << "stop-printer" << false << error << true;
        QTest::newRow("fails, the job aborts")
            << Backend::fail << "abort-job" << false << error << false;
        QTest::newRow("fails, CUPS would retry")
            << Backend::fail << "retry-job" << false << error << false;
        QTest::newRow("stops the queue") << Backend::stop << "abort-job" << false << error << true;
        QTest::newRow("fails late") << Backend::slowFail << "abort-job" << false << error << false;
    }
    void aJobEndsAsItsBackendEndsIt() {
        PRIVATE_CUPS_OR_SKIP();
        QFETCH(Backend, backend);
        QFETCH(QString, policy);
        QFETCH(bool, printed);
        QFETCH(QString, message);
        QFETCH(bool, queueStops);
        TempHome home;
        LogService::instance().init();
        ScopedFakeClock clock;
        PrivateCups cups;
        QVERIFY2(cups.start(), qPrintable(cups.errorText()));
        QVERIFY2(cups.addTestQueue("Follow_Queue", backend), qPrintable(cups.errorText()));
        QVERIFY(cups.setErrorPolicy("Follow_Queue", policy));
        WindowsHardwarePlatform platform;
        QSignalSpy faults(&PrinterFaultSignal::instance(), &PrinterFaultSignal::printerFault);

        const int job = cups.submitJob("Follow_Queue", "followed");
        QVERIFY(job > 0);
        const FollowedJob outcome = follow(clock.clock, "Follow_Queue", job, platform);
        QCOMPARE(outcome.printed, printed);
        QCOMPARE(outcome.message, message);
        // Tried by the printer: a fault, never an outage.
        QVERIFY(!outcome.outage);
        QCOMPARE(faults.size(), printed ? 0 : 1);
        if (!printed) QCOMPARE(faults.first().value(0).toString(), message);

        QVERIFY(cups.waitUntilIdle("Follow_Queue"));
        const QList<PrivateCups::Job> jobs = cups.jobs("Follow_Queue");
        QCOMPARE(jobs.size(), 1);
        QCOMPARE(jobs.first().state,
                 int(printed                                ? IPP_JSTATE_COMPLETED
                     : policy == "abort-job" && !queueStops ? IPP_JSTATE_ABORTED
                                                            : IPP_JSTATE_CANCELED));
        QCOMPARE(QFileInfo::exists(cups.testOutput("Follow_Queue", job)), printed);
        // The booth leaves a stopped queue stopped.
        QCOMPARE(cups.printerAttribute("Follow_Queue", "printer-state"),
                 QString(queueStops ? "stopped" : "idle"));
    }

    // A job cancelled after CUPS took it (an operator's cancel) failed; a
    // job that never ends within the bound is cancelled by the booth and
    // reported timed out, and nothing of it prints afterwards. Through each
    // driver, as a print of two copies: the second is never sent.
    void aJobThatDoesNotEndIsNoPrint_data() {
        QTest::addColumn<QString>("queue");
        QTest::addColumn<QString>("brand");
        QTest::addColumn<bool>("cancelledByOperator");
        QTest::addColumn<QString>("message");
        for (const Route& route : {kDnp, kCitizen, kCanon}) {
            const QByteArray name(route.brand);
            QTest::newRow(name + ", cancelled by the operator")
                << route.queue << route.brand << true << "打印任务已被取消";
            QTest::newRow(name + ", past the bound")
                << route.queue << route.brand << false << "打印任务执行超时";
        }
    }
    void aJobThatDoesNotEndIsNoPrint() {
        PRIVATE_CUPS_OR_SKIP();
        QFETCH(QString, queue);
        QFETCH(QString, brand);
        QFETCH(bool, cancelledByOperator);
        QFETCH(QString, message);
        TempHome home;
        LogService::instance().init();
        ScopedFakeClock clock;
        CupsPrinting printing;
        QVERIFY2(printing.started, qPrintable(printing.cups.errorText()));
        QVERIFY(addFollowQueues(printing.cups));
        QVERIFY(printing.cups.setTestBackend(queue, Backend::hang));
        const int boundSeconds = 5;
        PreferenceStore::instance().setInt(HardwareProvider::kPrintJobTimeoutKey, boundSeconds);
        QTemporaryDir files;
        const QString photo = writePhoto(files.path(), "hang.jpg", 1200, 1800);
        QVERIFY(runWithCups(clock.clock, printing.hardware->selectPrinter({{"name", queue}})));

        const qint64 started = clock->monotonicMillis();
        std::optional<PrintAnswer> answer;
        auto job = [](DispatchingPrinterService& entry, QString path, QString b,
                      std::optional<PrintAnswer>& out) -> QCoro::Task<> {
            out = co_await entry.printImageAuto(path, b, 2, std::nullopt);
        }(*printing.entry, photo, brand, answer);
        if (cancelledByOperator) {
            QVERIFY(waitForJob(clock.clock, [&] {
                const QList<PrivateCups::Job> jobs = printing.cups.jobs(queue);
                return !jobs.isEmpty() && jobs.first().state == IPP_JSTATE_PROCESSING;
            }));
            QVERIFY(printing.cups.cancelJob(printing.cups.jobs(queue).first().id));
        }
        QVERIFY(waitForJob(clock.clock, [&] { return answer.has_value(); }));
        QVERIFY(!answer->succeeded());
        QCOMPARE(answer->message(), message);
        QCOMPARE(answer->result.value(PrinterKeys::printerFault), QVariant(true));
        QCOMPARE(answer->result.value(PrinterKeys::printedCopies, 0).toInt(), 0);
        if (!cancelledByOperator) {
            // A copy's bound for each job: the system printer's one job holds both.
            const int jobCopies = brand == "Canon" ? 2 : 1;
            QVERIFY(clock->monotonicMillis() - started >= qint64(boundSeconds) * jobCopies * 1000);
            QVERIFY(logContains("🗑️ 已取消打印任务: " + queue));
        }
        QVERIFY(!printing.entry->isBusy());

        // One job only, ended, nothing of it out; the second copy never went.
        QVERIFY(printing.cups.waitUntilIdle(queue));
        const QList<PrivateCups::Job> jobs = printing.cups.jobs(queue);
        QCOMPARE(jobs.size(), 1);
        QCOMPARE(jobs.first().state, int(IPP_JSTATE_CANCELED));
        QVERIFY(!QFileInfo::exists(printing.cups.testOutput(queue, jobs.first().id)));
    }

    // DNP and Citizen prints of three copies whose queue an administrator
    // stops once the first is on paper: one document out, the failure says
    // one of three printed, no copy waits in the stopped queue, and the
    // booth does not undo the stop: the next print is refused the same way.
    void aQueueStoppedAfterTheFirstCopy_data() {
        QTest::addColumn<QString>("queue");
        QTest::addColumn<QString>("brand");
        QTest::newRow("DNP") << "DNP_DS-RX1HS"
                             << "DNP";
        QTest::newRow("Citizen") << "Citizen_CZ-01"
                                 << "Citizen";
    }
    void aQueueStoppedAfterTheFirstCopy() {
        PRIVATE_CUPS_OR_SKIP();
        QFETCH(QString, queue);
        QFETCH(QString, brand);
        TempHome home;
        LogService::instance().init();
        ScopedFakeClock clock;
        CupsPrinting printing;
        QVERIFY2(printing.started, qPrintable(printing.cups.errorText()));
        PrivateCups& cups = printing.cups;
        printing.hardware->platform().setSpooler(std::make_unique<HookedSpooler>(
            printing.hardware->platform().printIo(), [&cups, queue](int pages, const SpooledJob&) {
                if (pages != 1) return;
                // Once the copy is on paper, as an administrator would.
                if (!cups.waitUntilIdle(queue) || !cups.disable(queue, "Stopped by the operator"))
                    qWarning("cannot stop %s: %s", qPrintable(queue), qPrintable(cups.errorText()));
            }));
        QTemporaryDir files;
        const QString photo = writePhoto(files.path(), "three.jpg", 1200, 1800);
        QVERIFY(runWithCups(clock.clock, printing.hardware->selectPrinter({{"name", queue}})));

        const std::optional<PrintAnswer> answer =
            runWithCups(clock.clock, printing.entry->printImageAuto(photo, brand, 3, std::nullopt));
        QVERIFY(answer);
        QVERIFY(!answer->succeeded());
        const QString stopped = QStringLiteral("打印队列已停止: Stopped by the operator");
        QCOMPARE(answer->message(), stopped);
        QCOMPARE(answer->message() + copiesPrintedNote(answer->result, false),
                 stopped + QStringLiteral("（已打印 1/3 份）"));
        QList<PrivateCups::Job> jobs = cups.jobs(queue);
        QCOMPARE(jobs.size(), 1);
        QCOMPARE(jobs.first().state, int(IPP_JSTATE_COMPLETED));
        QVERIFY(QFileInfo::exists(cups.receivedDocument(jobs.first().id)));

        const std::optional<PrintAnswer> next =
            runWithCups(clock.clock, printing.entry->printImageAuto(photo, brand, 1, std::nullopt));
        QVERIFY(next);
        QCOMPARE(next->message(), stopped);
        QCOMPARE(cups.jobs(queue).size(), 1);
        QCOMPARE(cups.printerAttribute(queue, "printer-state"), QString("stopped"));
    }

    // A backend that fails every job, on each driver's route: three cloud
    // tasks and two local prints, none reported printed, each failed with
    // the backend's words; the printer is not ready from the first failure
    // on and the listener stops. Once the backend works again and the
    // operator connects the printer again, the next task prints.
    void aPrinterThatFailsEveryJob_data() {
        QTest::addColumn<QString>("queue");
        QTest::addColumn<QString>("brand");
        QTest::addColumn<Backend>("backend");
        QTest::addColumn<QString>("policy");
        QTest::addColumn<QString>("failure");  // of the jobs after the first
        const QString error = PrivateCups::testBackendError();
        const QString stopped = QStringLiteral("打印队列已停止: ") + error;
        QTest::newRow("DNP, the job aborts")
            << kDnp.queue << kDnp.brand << Backend::fail << "abort-job" << error;
        QTest::newRow("Citizen, the queue stops")
            << kCitizen.queue << kCitizen.brand << Backend::stop << "abort-job" << stopped;
        QTest::newRow("Canon, fails late and stops the queue")
            << kCanon.queue << kCanon.brand << Backend::slowFail << "stop-printer" << stopped;
        QTest::newRow("Canon, CUPS would retry")
            << kCanon.queue << kCanon.brand << Backend::fail << "retry-job" << error;
    }
    void aPrinterThatFailsEveryJob() {
        PRIVATE_CUPS_OR_SKIP();
        QFETCH(QString, queue);
        QFETCH(QString, brand);
        QFETCH(Backend, backend);
        QFETCH(QString, policy);
        QFETCH(QString, failure);
        ApiFixture api;
        QVERIFY2(api.started, qPrintable(api.backend.errorText()));
        CupsPrinting printing;
        QVERIFY2(printing.started, qPrintable(printing.cups.errorText()));
        QVERIFY(addFollowQueues(printing.cups));
        QVERIFY(printing.cups.setTestBackend(queue, backend));
        QVERIFY(printing.cups.setErrorPolicy(queue, policy));
        FakeClock& clock = api.clock.clock;
        QSignalSpy posts(&AppEventBus::instance(), &AppEventBus::message);

        QTemporaryDir files;
        QFile photo(writePhoto(files.path(), "task.jpg", 1200, 1800));
        QVERIFY(photo.open(QIODevice::ReadOnly));
        api.backend.serveFile("/files/task.jpg", photo.readAll(), "image/jpeg");
        QList<LoopbackReply> tasks;
        for (int id = 1; id <= 4; ++id) {
            tasks << LoopbackReply::envelope(
                0, "ok",
                Json::object(
                    {{"printId", id},
                     {"resultId", QStringLiteral("r-%1").arg(id).toStdString()},
                     {"imageUrl", (api.backend.origin() + "/files/task.jpg").toStdString()}}));
        }
        tasks << LoopbackReply::envelope(0, "暂无打印任务");
        api.backend.script(kPull, tasks);
        api.backend.script(kCollect, {LoopbackReply::envelope(0, "ok")});
        PrintingFixture::storeChosenPrinter(queue);

        HardwareProvider& provider = printing.startProvider(clock);
        QVERIFY(provider.isConnected() && provider.isReady());
        QCOMPARE(provider.brand(), std::optional<QString>(brand));
        QVERIFY(printing.queue->isRunning());

        // The first task: the backend's words, to the backend and the operator.
        const auto reportOf = [&](int n) { return api.backend.requestsTo(kCollect).value(n).json; };
        QVERIFY(runWithCups(clock, printing.queue->pullAndPrint()));
        QCoreApplication::processEvents();  // posts on the bus are queued
        const QString first = PrivateCups::testBackendError();
        LUMORA_COMPARE_JSON(reportOf(0), Json::object({{"printId", "1"},
                                                       {"success", false},
                                                       {"printError", first.toStdString()}}));
        QCOMPARE(posts.size(), 1);
        QCOMPARE(posts.first().value(0).toString(), "打印失败: " + first);
        QVERIFY(!provider.isReady());
        QCOMPARE(provider.printerFault(), std::optional<QString>(first));
        QVERIFY(!printing.queue->isRunning());

        // Two more cycles (a listener that ran on elsewhere): the other
        // tasks wait at the backend. Two local prints: none printed, the
        // printer stays not ready.
        for (int n = 0; n < 2; ++n) {
            QVERIFY(runWithCups(clock, printing.queue->pullAndPrint()));
            QCoreApplication::processEvents();
        }
        QCOMPARE(api.backend.requestCount(kPull), 1);
        QCOMPARE(api.backend.requestCount(kCollect), 1);
        QCOMPARE(posts.size(), 1);
        for (int n = 0; n < 2; ++n) {
            const PrintAnswer local = printing.print(clock, photo.fileName(), brand);
            QVERIFY(!local.succeeded());
            QCOMPARE(local.message(), failure);
        }
        // A refresh while idle does not undo the fault.
        clock.advance(HardwareProvider::kIdleRefreshMs);
        QVERIFY(waitForCups(clock, [&] { return !provider.hardwareBusy(); }));
        QVERIFY(!provider.isReady());
        QVERIFY(!printing.queue->isRunning());
        for (const PrivateCups::Job& job : printing.cups.jobs(queue)) {
            QVERIFY(ended(job.state));
            QVERIFY(job.state != IPP_JSTATE_COMPLETED);
        }

        // Mended, and connected again by the operator.
        QVERIFY(printing.cups.setTestBackend(queue, Backend::print));
        QVERIFY(runWithCups(clock, provider.scanAndConnectPrinters()));
        QVariantMap chosen;
        for (const QVariantMap& found : provider.foundPrinters()) {
            if (found.value("name").toString() == queue) chosen = found;
        }
        QVERIFY2(!chosen.isEmpty(), qPrintable(queue + " not found"));
        QVERIFY(runWithCups(clock, provider.connectDiscoveredPrinter(chosen)));
        QVERIFY(provider.isReady());
        QCOMPARE(provider.printerFault(), std::nullopt);
        QVERIFY(printing.queue->isRunning());
        if (failure.startsWith("打印队列已停止"))
            QVERIFY(logContains("✅ 操作员重新连接打印机，已恢复打印队列: " + queue));

        // The tasks that waited print now, once each.
        for (int id = 2; id <= 4; ++id) {
            QVERIFY(runWithCups(clock, printing.queue->pullAndPrint()));
            LUMORA_COMPARE_JSON(reportOf(id - 1),
                                Json::object({{"printId", QString::number(id).toStdString()},
                                              {"success", true}}));
            const PrivateCups::Job last = printing.cups.jobs(queue).last();
            QCOMPARE(last.state, int(IPP_JSTATE_COMPLETED));
            QVERIFY(QFileInfo::exists(printing.cups.testOutput(queue, last.id)));
        }
        QCOMPARE(posts.size(), 1);
        printing.queue->stop();
    }

    // A queue stopped or refusing jobs while the booth is idle is seen at
    // the next 30 s refresh: not ready with CUPS's words, the listener off,
    // no job sent into it. It is ready again without a tap once CUPS takes
    // jobs again, and after the operator's reconnect in the printer dialog,
    // which lets the queue take jobs again.
    void aQueueThatStopsWhileIdle_data() {
        QTest::addColumn<QString>("queue");
        QTest::addColumn<QString>("brand");
        QTest::addColumn<bool>("rejects");  // cupsreject, else cupsdisable
        QTest::addColumn<QString>("message");
        for (const auto& [queue, brand] :
             {std::pair{"DNP_DS-RX1HS", "DNP"}, std::pair{"Canon_SELPHY_CP1500", "Canon"}}) {
            const QByteArray b(brand);
            QTest::newRow(b + ", stopped")
                << queue << brand << false << "打印队列已停止: Paper jammed";
            QTest::newRow(b + ", refusing jobs")
                << queue << brand << true << "打印队列已停止: Rejecting Jobs";
        }
    }
    void aQueueThatStopsWhileIdle() {
        PRIVATE_CUPS_OR_SKIP();
        QFETCH(QString, queue);
        QFETCH(QString, brand);
        QFETCH(bool, rejects);
        QFETCH(QString, message);
        TempHome home;
        LogService::instance().init();
        ScopedFakeClock clock;
        CupsPrinting printing;
        QVERIFY2(printing.started, qPrintable(printing.cups.errorText()));
        PrivateCups& cups = printing.cups;
        PrintingFixture::storeChosenPrinter(queue);
        HardwareProvider& provider = printing.startProvider(clock.clock);
        QVERIFY(provider.isReady());
        QVERIFY(printing.queue->isRunning());
        const auto refreshAfter = [&](qint64 ms) {
            clock->advance(ms);
            return waitForCups(clock.clock, [&] { return !provider.hardwareBusy(); });
        };
        const auto stop = [&] {
            return rejects ? cups.reject(queue) : cups.disable(queue, "Paper jammed");
        };

        QVERIFY(stop());
        QVERIFY(refreshAfter(HardwareProvider::kIdleRefreshMs - 1));
        QVERIFY(provider.isReady());  // not asked yet
        QVERIFY(refreshAfter(1));
        QVERIFY(!provider.isReady());
        QCOMPARE(provider.statusMessage(), std::optional<QString>(message));
        QVERIFY(!printing.queue->isRunning());
        QVERIFY(cups.jobs(queue).isEmpty());

        // Taking jobs again by other means: ready at the next refresh.
        QVERIFY(rejects ? cups.accept(queue) : cups.enable(queue));
        QVERIFY(refreshAfter(HardwareProvider::kIdleRefreshMs));
        QVERIFY(provider.isReady());
        QVERIFY(printing.queue->isRunning());

        // Stopped again; the operator connects it again in the dialog:
        // the chooser's "no printer", then the printer from the search.
        QVERIFY(stop());
        QVERIFY(refreshAfter(HardwareProvider::kIdleRefreshMs));
        QVERIFY(!provider.isReady());
        bool closed = false;
        auto* dialog = new PrinterConnectionDialog(&provider, [&closed] { closed = true; });
        dialog->resize(600, 900);
        dialog->show();
        QCoreApplication::processEvents();
        auto* none = dialog->findChild<NetworkPrinterTile*>("printer_tile_none");
        QVERIFY(none);
        QTest::mouseClick(none, Qt::LeftButton);
        QVERIFY(closed);
        delete dialog;
        QVERIFY(waitForCups(clock.clock, [&] { return !provider.isConnected(); }));

        closed = false;
        dialog = new PrinterConnectionDialog(&provider, [&closed] { closed = true; });
        dialog->resize(600, 900);
        dialog->show();
        QVERIFY(runWithCups(clock.clock, provider.scanAndConnectPrinters()));
        QCoreApplication::processEvents();
        const QList<QVariantMap> listed = PrinterConnectionDialog::filteredPrinters(provider);
        qsizetype index = -1;
        for (qsizetype i = 0; i < listed.size(); ++i) {
            if (listed[i].value("name").toString() == queue) index = i;
        }
        QVERIFY2(index >= 0, qPrintable(queue + " is not listed"));
        auto* tile = dialog->findChild<NetworkPrinterTile*>(
            QStringLiteral("printer_tile_found_%1").arg(index));
        QVERIFY(tile);
        QSignalSpy changed(&provider, &HardwareProvider::changed);
        clock->advance(HardwareProvider::kDnpPollIntervalMs);
        QTest::mouseClick(tile, Qt::LeftButton);
        QVERIFY(closed);
        delete dialog;
        QVERIFY(waitForCups(clock.clock,
                            [&] { return changed.size() >= 2 && !provider.hardwareBusy(); }));
        QVERIFY(provider.isReady());
        QVERIFY(printing.queue->isRunning());
        QVERIFY(PrintSpooler::queueStateNow(queue)->takesJobs());
        QVERIFY(logContains(rejects ? "✅ 操作员重新连接打印机，打印队列已重新接受任务: " + queue
                                    : "✅ 操作员重新连接打印机，已恢复打印队列: " + queue));
    }

    // A job that waits its turn, never tried, in a queue an operator then
    // stops, and one at the printer as an operator pauses its queue
    // (cupsdisable: CUPS takes the job back as it does when a backend fails
    // and stops the queue), did not fail at the printer: an outage, no
    // printer fault; it is cancelled all the same, so that it never prints
    // later. Through the follower, and through each driver, whose answer is
    // refusedPrint's (the first refusal of the outage carries the
    // printer-fault flag and raises the outage).
    void aJobInAQueueThatStops_data() {
        QTest::addColumn<QString>("queue");
        QTest::addColumn<QString>("brand");  // empty: the follower alone
        QTest::addColumn<bool>("atPrinter");
        QTest::addColumn<bool>("toldStopped");  // the job told stopped, not pending
        for (const bool atPrinter : {false, true}) {
            const QByteArray where(atPrinter ? ", at the printer" : ", waiting");
            QTest::newRow("the follower" + where) << kDnp.queue << "" << atPrinter << false;
            for (const Route& route : {kDnp, kCitizen, kCanon})
                QTest::newRow(route.brand + where)
                    << route.queue << route.brand << atPrinter << false;
        }
        QTest::newRow("the follower, at the printer, told stopped")
            << kDnp.queue << "" << true << true;
    }
    void aJobInAQueueThatStops() {
        PRIVATE_CUPS_OR_SKIP();
        QFETCH(QString, queue);
        QFETCH(QString, brand);
        QFETCH(bool, atPrinter);
        QFETCH(bool, toldStopped);
        TempHome home;
        LogService::instance().init();
        ScopedFakeClock clock;
        CupsPrinting printing;
        QVERIFY2(printing.started, qPrintable(printing.cups.errorText()));
        PrivateCups& cups = printing.cups;
        QVERIFY(addFollowQueues(cups));
        if (toldStopped) {
            printing.hardware->platform().setSpooler(
                std::make_unique<StoppingSpooler>(printing.hardware->platform().printIo()));
        }
        // As a holder that starts finds it: no outage open.
        PrinterFaultSignal::instance().setOutageOpen(false);
        QSignalSpy faults(&PrinterFaultSignal::instance(), &PrinterFaultSignal::printerFault);
        QSignalSpy outages(&PrinterFaultSignal::instance(), &PrinterFaultSignal::printerOutage);
        if (atPrinter) {
            // The booth's job stays at the printer until the queue is paused.
            QVERIFY(cups.setTestBackend(queue, Backend::gated));
            QVERIFY2(cups.closeGate(queue), qPrintable(cups.errorText()));
        } else {
            // Someone else's job at the printer, for good: the booth's waits.
            QVERIFY(cups.setTestBackend(queue, Backend::hang));
            const int before = cups.submitJob(queue, "someone_elses");
            QVERIFY(before > 0);
            QVERIFY(
                waitReal([&] { return cups.jobAttribute(before, "job-state") == "processing"; }));
        }
        const auto stopOnceItIs = [&](int jobId) {
            const QString state = atPrinter ? "processing" : "pending";
            return waitForJob(clock.clock,
                              [&] { return cups.jobAttribute(jobId, "job-state") == state; }) &&
                   cups.disable(queue, "Stopped by the operator");
        };
        // The stopped queue's text; its message after it is the queue's at
        // the moment the booth asked (CUPS clears it as it stops the job at
        // the printer).
        const QString stopped = stoppedQueueText(QString());

        int job = 0;
        if (brand.isEmpty()) {
            job = cups.submitJob(queue, "followed");
            QVERIFY(job > 0);
            QVERIFY(stopOnceItIs(job));
            const FollowedJob outcome =
                follow(clock.clock, queue, job, printing.hardware->platform());
            QVERIFY(!outcome.printed);
            QVERIFY(outcome.outage);
            QVERIFY2(outcome.message.startsWith(stopped), qPrintable(outcome.message));
            // The follower leaves the outage to the driver's answer.
            QCOMPARE(outages.size(), 0);
        } else {
            QTemporaryDir files;
            const QString photo = writePhoto(files.path(), "stops.jpg", 1200, 1800);
            QVERIFY(runWithCups(clock.clock, printing.hardware->selectPrinter({{"name", queue}})));
            std::optional<PrintAnswer> answer;
            auto printed = [](DispatchingPrinterService& entry, QString path, QString b,
                              std::optional<PrintAnswer>& out) -> QCoro::Task<> {
                out = co_await entry.printImageAuto(path, b, 1, std::nullopt);
            }(*printing.entry, photo, brand, answer);
            const int jobs = atPrinter ? 1 : 2;
            QVERIFY(waitForJob(clock.clock, [&] { return cups.jobs(queue).size() == jobs; }));
            job = cups.jobs(queue).last().id;
            QVERIFY(stopOnceItIs(job));
            QVERIFY(waitForJob(clock.clock, [&] { return answer.has_value(); }));
            QVERIFY(!answer->succeeded());
            QVERIFY2(answer->message().startsWith(stopped), qPrintable(answer->message()));
            QCOMPARE(answer->result.value(PrinterKeys::printerFault), QVariant(true));
            QCOMPARE(outages.size(), 1);
            QCOMPARE(outages.first().value(0).toString(), answer->message());
        }
        QCOMPARE(faults.size(), 0);
        QCOMPARE(cups.jobAttribute(job, "job-state"), QString("canceled"));
        QVERIFY(
            logContains("🗑️ 已取消打印任务: " + queue + " #" + QString::number(job)));
        // Resumed, with the printer free: the job never prints.
        QVERIFY(cups.cancelAllJobs());
        if (atPrinter) QVERIFY(cups.openGate(queue));
        QVERIFY(cups.enable(queue));
        QVERIFY(cups.waitUntilIdle(queue));
        QVERIFY(!QFileInfo::exists(cups.testOutput(queue, job)));
    }

    // After a restart, a job of the print in hand that CUPS holds without
    // its document (the booth stopped between making it and sending all of
    // it) never prints: it is cancelled and told as interrupted, not as a
    // printer fault. A cancel CUPS refuses is kept under the task's print id,
    // to be tried again.
    void aJobLeftWithoutItsDocument_data() {
        QTest::addColumn<bool>("cancelRefused");
        QTest::newRow("cancelled") << false;
        QTest::newRow("the cancel refused") << true;
    }
    void aJobLeftWithoutItsDocument() {
        PRIVATE_CUPS_OR_SKIP();
        QFETCH(bool, cancelRefused);
        TempHome home;
        LogService::instance().init();
        ScopedFakeClock clock;
        PrivateCups cups;
        QVERIFY2(cups.start(), qPrintable(cups.errorText()));
        QVERIFY(cups.addTestQueue("DNP_Left", Backend::print));
        const int job = cups.createJobWithoutDocument("DNP_Left", "DNP_Print_1_2");
        QVERIFY2(job > 0, qPrintable(cups.errorText()));
        QSignalSpy faults(&PrinterFaultSignal::instance(), &PrinterFaultSignal::printerFault);

        WindowsHardwarePlatform platform;
        if (cancelRefused)
            platform.setSpooler(std::make_unique<RefusingSpooler>(platform.printIo()));
        const std::optional<FollowedJob> outcome = runWithCups(
            clock.clock, JobFollower::followAfterRestart(platform.spooler(), "DNP_Left", job, 77,
                                                         QStringLiteral("[JobFollowTest] ")));
        QVERIFY(outcome);
        QVERIFY(!outcome->printed);
        QVERIFY(!outcome->unknown);
        QVERIFY(!outcome->outage);
        QCOMPARE(outcome->message, interruptedPrintText());
        QCOMPARE(faults.size(), 0);
        const QList<PrintedHereStore::GivenUpJob> given =
            PrintedHereStore::instance().givenUpJobs();
        if (cancelRefused) {
            QCOMPARE(given.size(), 1);
            QCOMPARE(given.first().job.jobId, job);
            QCOMPARE(given.first().printId, std::optional<qint64>(77));
            QCOMPARE(cups.jobAttribute(job, "job-state"), QString("pending-held"));
        } else {
            QVERIFY(given.isEmpty());
            QCOMPARE(cups.jobAttribute(job, "job-state"), QString("canceled"));
        }
        QVERIFY(cups.cancelAllJobs());
        QVERIFY(!QFileInfo::exists(cups.testOutput("DNP_Left", job)));
    }
};

LUMORA_TEST_MAIN(TestPrintJobFollow)
#include "tst_print_job_follow.moc"
