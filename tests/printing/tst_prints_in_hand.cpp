#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

#include <cups/cups.h>

#include "../api/api_fixture.h"
#include "app/event_buses.h"
#include "platform/print_bridge.h"
#include "platform/print_spooler.h"
#include "printing/hardware_provider.h"
#include "printing/job_follower.h"
#include "printing/print_task_service.h"
#include "printing/printed_here_store.h"
#include "printing/print_turns.h"
#include "printing/prints_in_hand.h"
#include "printing/printer_messages.h"
#include "printing/printer_service.h"
#include "printing_fixture.h"
#include "support/json_helpers.h"
#include "support/test_main.h"

using namespace PrintingFixture;
using Backend = PrivateCups::TestBackend;

namespace {

const QString kPull = QStringLiteral("/api/app/b/print/task/pull");
const QString kCollect = QStringLiteral("/api/app/b/print/task/collect/status");
const QString kDnpQueue = QStringLiteral("DNP_DS-RX1HS");

QByteArray storeBytes() {
    QFile file(PrintedHereStore::defaultFilePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeStore(const QByteArray& bytes) {
    QFile file(PrintedHereStore::defaultFilePath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write the store");
}

// The booth's spooler that stops the booth the moment the job of copy
// `stopAt` is in CUPS and kept in the store: what the store holds then is
// what a SIGKILL leaves (the store writes each change at once), and that
// job is left as it is in CUPS, unfollowed and uncancelled.
class StoppingSpooler : public PrintSpooler {
public:
    StoppingSpooler(SerialExecutor& io, int stopAt) : PrintSpooler(io), m_stopAt(stopAt) {}

    QCoro::Task<SpooledJob> gdiPrintImage(QString printerName, QByteArray pixels, int width,
                                          int height, QString documentName,
                                          JobCreated onCreated) override {
        const SpooledJob job = co_await PrintSpooler::gdiPrintImage(
            std::move(printerName), std::move(pixels), width, height, std::move(documentName),
            std::move(onCreated));
        if (++m_pages == m_stopAt) m_stopJob = job.jobId;
        co_return job;
    }
    QCoro::Task<SpoolerJobState> jobState(int jobId) override {
        if (jobId == m_stopJob && left.isEmpty()) {
            left = storeBytes();
            throw std::runtime_error("the booth stopped here");
        }
        co_return co_await PrintSpooler::jobState(jobId);
    }

    QByteArray left;

private:
    const int m_stopAt;
    int m_pages = 0;
    int m_stopJob = -1;
};

// Looks at the store on disk and at CUPS the moment CUPS made a job, before
// its document goes: what a booth stopped then would leave.
struct CreationWatch {
    struct Seen {
        int jobId = 0;
        bool onDisk = false;
        QString documents;
    };
    const PrivateCups* cups = nullptr;
    QList<Seen> seen;

    JobCreated around(JobCreated keep) {
        return [this, keep = std::move(keep)](int jobId) {
            if (keep) keep(jobId);
            bool onDisk = false;
            const PrintedHereStore file(PrintedHereStore::defaultFilePath());
            for (const PrintedHereStore::PrintInHand& print : file.printsInHand()) {
                for (const PrintedHereStore::QueuedJob& job : print.jobs)
                    onDisk = onDisk || job.jobId == jobId;
            }
            seen.append({jobId, onDisk, cups->jobAttribute(jobId, "number-of-documents")});
        };
    }
};

class WatchedSpooler : public PrintSpooler {
public:
    WatchedSpooler(SerialExecutor& io, CreationWatch& watch) : PrintSpooler(io), m_watch(watch) {}
    QCoro::Task<SpooledJob> gdiPrintImage(QString printerName, QByteArray pixels, int width,
                                          int height, QString documentName,
                                          JobCreated onCreated) override {
        JobCreated watched = m_watch.around(std::move(onCreated));
        co_return co_await PrintSpooler::gdiPrintImage(std::move(printerName), std::move(pixels),
                                                       width, height, std::move(documentName),
                                                       std::move(watched));
    }

private:
    CreationWatch& m_watch;
};

class WatchedBridge : public PrintBridge {
public:
    WatchedBridge(SerialExecutor& io, CreationWatch& watch) : PrintBridge(io), m_watch(watch) {}
    QCoro::Task<SpooledJob> printPdf(QString printerName, QString jobName, QByteArray pdf,
                                     QSizeF pagePoints, JobCreated onCreated) override {
        JobCreated watched = m_watch.around(std::move(onCreated));
        co_return co_await PrintBridge::printPdf(std::move(printerName), std::move(jobName),
                                                 std::move(pdf), pagePoints, std::move(watched));
    }

private:
    CreationWatch& m_watch;
};

// The booth's spooler that stops the booth the moment CUPS made the job of
// copy `stopAt`, before or while its document went: the job is made
// (Create-Job), kept as the driver keeps it, and sent documentBytes of its
// document at most. What the store holds then is what a SIGKILL leaves, and
// CUPS holds that job waiting for a document that never comes.
class StoppedAtCreationSpooler : public PrintSpooler {
public:
    StoppedAtCreationSpooler(SerialExecutor& io, PrivateCups& cups, int stopAt, int documentBytes)
        : PrintSpooler(io), m_cups(cups), m_stopAt(stopAt), m_documentBytes(documentBytes) {}

    QCoro::Task<SpooledJob> gdiPrintImage(QString printerName, QByteArray pixels, int width,
                                          int height, QString documentName,
                                          JobCreated onCreated) override {
        if (++m_pages < m_stopAt) {
            co_return co_await PrintSpooler::gdiPrintImage(
                std::move(printerName), std::move(pixels), width, height, std::move(documentName),
                std::move(onCreated));
        }
        stoppedJob = m_cups.createJobWithoutDocument(printerName, documentName, m_documentBytes);
        if (stoppedJob > 0 && onCreated) onCreated(stoppedJob);
        left = storeBytes();
        throw std::runtime_error("the booth stopped here");
    }

    QByteArray left;
    int stoppedJob = 0;

private:
    PrivateCups& m_cups;
    const int m_stopAt;
    const int m_documentBytes;
    int m_pages = 0;
};

}  // namespace

// What a booth that stopped left open in CUPS: prints in hand followed to
// their end after the restart, before any pull, and jobs the booth gave up
// on that CUPS could not cancel then, cancelled once it can.
class TestPrintsInHand : public QObject {
    Q_OBJECT

    static void serveTask(ApiFixture& api, const QString& photo, int printId, int copies) {
        QFile file(photo);
        if (!file.open(QIODevice::ReadOnly)) qFatal("no photo");
        api.backend.serveFile("/files/task.jpg", file.readAll(), "image/jpeg");
        api.backend.script(
            kPull, {LoopbackReply::envelope(
                        0, "ok",
                        Json::object({{"printId", printId},
                                      {"resultId", "r-task"},
                                      {"printPages", copies},
                                      {"imageUrl",
                                       (api.backend.origin() + "/files/task.jpg").toStdString()}})),
                    LoopbackReply::envelope(0, "暂无打印任务")});
        api.backend.script(kCollect, {LoopbackReply::envelope(0, "ok")});
    }

private slots:
    // A booth stopped during a cloud task of three copies on DNP, the store
    // and CUPS as it left them: after the restart the jobs are followed to
    // their end before any pull, the task is reported once (printed when
    // every copy came out, else failed with how many did), and no copy is
    // sent again.
    void aBoothStoppedDuringATask_data() {
        QTest::addColumn<int>("stopAt");  // the copy whose job was in CUPS
        QTest::addColumn<bool>("success");
        QTest::addColumn<QString>("printError");
        QTest::newRow("after copy 1 of 3")
            << 1 << false << QStringLiteral("打印在自助机停止时中断（已打印 1/3 份）");
        QTest::newRow("after copy 2 of 3")
            << 2 << false << QStringLiteral("打印在自助机停止时中断（已打印 2/3 份）");
        QTest::newRow("after the last copy") << 3 << true << QString();
    }
    void aBoothStoppedDuringATask() {
        PRIVATE_CUPS_OR_SKIP();
        QFETCH(int, stopAt);
        QFETCH(bool, success);
        QFETCH(QString, printError);
        ApiFixture api;
        QVERIFY2(api.started, qPrintable(api.backend.errorText()));
        CupsPrinting printing;
        QVERIFY2(printing.started, qPrintable(printing.cups.errorText()));
        FakeClock& clock = api.clock.clock;
        QTemporaryDir files;
        serveTask(api, writePhoto(files.path(), "task.jpg", 1200, 1800), 51, 3);

        // The run that stops.
        auto* spooler = new StoppingSpooler(printing.hardware->platform().printIo(), stopAt);
        printing.hardware->platform().setSpooler(std::unique_ptr<PrintSpooler>(spooler));
        QVERIFY(runWithCups(clock, printing.hardware->selectPrinter({{"name", kDnpQueue}})));
        printing.queue->start(QStringLiteral("DNP"));
        QVERIFY(runWithCups(clock, printing.queue->pullAndPrint()));
        const QByteArray left = spooler->left;
        QVERIFY(!left.isEmpty());
        QVERIFY(printing.cups.waitUntilIdle(kDnpQueue));
        QCOMPARE(printing.cups.jobs(kDnpQueue).size(), stopAt);

        // The next run, on what the stopped one left.
        printing.restart();
        PrintedHereStore::resetInstance();
        writeStore(left);
        QCOMPARE(PrintedHereStore::instance().printsInHand().size(), 1);
        QCOMPARE(PrintedHereStore::instance().printsInHand().first().jobs.size(), stopAt);
        const qsizetype reportsBefore = api.backend.requestsTo(kCollect).size();
        const qsizetype pullsBefore = api.backend.requestsTo(kPull).size();
        PrintsInHand prints(printing.hardware->platform().spooler(), *printing.queue);
        QSignalSpy settled(&prints, &PrintsInHand::settled);
        printing.queue->start(QStringLiteral("DNP"));
        prints.start();
        QVERIFY(PrintsInHand::settling());
        // No pull while the jobs of before are followed.
        QVERIFY(runWithCups(clock, printing.queue->pullAndPrint()));
        QCOMPARE(api.backend.requestsTo(kPull).size(), pullsBefore);
        QVERIFY(waitForCups(clock, [&] { return !settled.isEmpty(); }));
        QVERIFY(!PrintsInHand::settling());

        const QList<LoopbackRequest> reports = api.backend.requestsTo(kCollect).mid(reportsBefore);
        QCOMPARE(reports.size(), 1);
        Json expected = Json::object({{"printId", "51"}, {"success", success}});
        if (!success) expected["printError"] = printError.toStdString();
        LUMORA_COMPARE_JSON(reports.first().json, expected);
        QVERIFY(PrintedHereStore::instance().printsInHand().isEmpty());

        // The pull comes now; nothing more of the task is sent.
        QVERIFY(runWithCups(clock, printing.queue->pullAndPrint()));
        QCOMPARE(api.backend.requestsTo(kPull).size(), pullsBefore + 1);
        QVERIFY(printing.cups.waitUntilIdle(kDnpQueue));
        const QList<PrivateCups::Job> jobs = printing.cups.jobs(kDnpQueue);
        QCOMPARE(jobs.size(), stopAt);
        for (const PrivateCups::Job& job : jobs) QCOMPARE(job.state, int(IPP_JSTATE_COMPLETED));
        printing.queue->stop();
    }

    // A job of the print in hand that CUPS no longer knows after the restart
    // (its history gone) is told as unknown, never as printed; a job that
    // failed meanwhile is told with CUPS's words.
    void aJobCupsCannotTellIsNotTakenForPrinted_data() {
        QTest::addColumn<QString>("second");  // what became of copy 2's job
        QTest::addColumn<QString>("printError");
        QTest::newRow("forgotten") << "forgotten"
                                   << QStringLiteral("无法确认是否已打印（已打印 1/2 份）");
        QTest::newRow("failed") << "failed"
                                << PrivateCups::testBackendError() + QStringLiteral("（已打印 1/2 份）");
    }
    void aJobCupsCannotTellIsNotTakenForPrinted() {
        PRIVATE_CUPS_OR_SKIP();
        QFETCH(QString, second);
        QFETCH(QString, printError);
        ApiFixture api;
        QVERIFY2(api.started, qPrintable(api.backend.errorText()));
        CupsPrinting printing;
        QVERIFY2(printing.started, qPrintable(printing.cups.errorText()));
        PrivateCups& cups = printing.cups;
        FakeClock& clock = api.clock.clock;
        api.backend.script(kCollect, {LoopbackReply::envelope(0, "ok")});
        QVERIFY(cups.addTestQueue("DNP_Left", Backend::print));
        const int first = cups.submitJob("DNP_Left", "DNP_Print_1_1");
        QVERIFY(cups.waitUntilIdle("DNP_Left"));
        int other = 999999;  // no job of the server
        if (second == "failed") {
            QVERIFY(cups.setTestBackend("DNP_Left", Backend::fail));
            QVERIFY(cups.setErrorPolicy("DNP_Left", "abort-job"));
            other = cups.submitJob("DNP_Left", "DNP_Print_1_2");
        }
        QVERIFY(first > 0 && other > 0);
        {
            PrintedHereStore& store = PrintedHereStore::instance();
            PrintedHereStore::PrintInHand task;
            task.printId = 52;
            task.copies = 2;
            store.setCurrentPrint(store.beginPrint(task));
            store.addJobToPrint(store.currentPrint(), first, "DNP_Left");
            store.addJobToPrint(store.currentPrint(), other, "DNP_Left");
            store.setCurrentPrint(0);
        }
        PrintedHereStore::resetInstance();

        PrintsInHand prints(printing.hardware->platform().spooler(), *printing.queue);
        QSignalSpy settled(&prints, &PrintsInHand::settled);
        prints.start();
        QVERIFY(waitForCups(clock, [&] { return !settled.isEmpty(); }));
        const QList<LoopbackRequest> reports = api.backend.requestsTo(kCollect);
        QCOMPARE(reports.size(), 1);
        LUMORA_COMPARE_JSON(reports.first().json,
                            Json::object({{"printId", "52"},
                                          {"success", false},
                                          {"printError", printError.toStdString()}}));
        QVERIFY(PrintedHereStore::instance().printsInHand().isEmpty());
    }

    // A damaged file holding a task in two records of two copies each, as
    // the restart reads it: the task is reported once, with every copy on
    // paper counted once (a job both records name is one copy; a copy a
    // failure kept counted is added to those CUPS completed since), and
    // both records end once the backend took that report. A report refused
    // first is sent again as it was at the next round.
    void aTaskTheFileHoldsTwiceIsReportedOnce_data() {
        QTest::addColumn<QStringList>("olderJobs");  // done, done2, failed, forgotten
        QTest::addColumn<QString>("olderKept");      // its outcome: "" none, "ok", or a failure
        QTest::addColumn<QStringList>("newerJobs");
        QTest::addColumn<QString>("newerKept");
        QTest::addColumn<bool>("refusedFirst");
        QTest::addColumn<bool>("success");
        QTest::addColumn<QString>("printError");
        const QString oneOfTwo = QStringLiteral("（已打印 1/2 份）");
        const QString paperOut = QStringLiteral("打印机缺纸") + oneOfTwo;
        const QStringList done{"done"};
        QTest::newRow("one record twice, a copy printed")
            << done << "" << done << "" << false << false << interruptedPrintText() + oneOfTwo;
        QTest::newRow("a copy each of their own")
            << done << "" << QStringList{"done2"} << "" << true << true << QString();
        QTest::newRow("both copies, and the other's failed")
            << QStringList{"done", "done2"} << "" << QStringList{"failed"} << "" << false << true
            << QString();
        QTest::newRow("a copy, and the other's failed")
            << done << "" << QStringList{"failed"} << "" << false << false
            << PrivateCups::testBackendError() + oneOfTwo;
        QTest::newRow("a copy, and the other's forgotten by CUPS")
            << done << "" << QStringList{"forgotten"} << "" << false << false
            << JobFollower::unknownJobText() + oneOfTwo;
        QTest::newRow("no job made") << QStringList{} << "" << QStringList{} << "" << false << false
                                     << interruptedPrintText();
        QTest::newRow("a success kept, the newer's job forgotten")
            << done << "ok" << QStringList{"forgotten"} << "" << false << true << QString();
        QTest::newRow("the newer kept a success, the older's job forgotten")
            << QStringList{"forgotten"} << "" << done << "ok" << false << true << QString();
        QTest::newRow("a failure kept, its job repeated")
            << done << paperOut << done << "" << true << false << paperOut;
        QTest::newRow("the newer kept a failure, a copy of the older's own")
            << QStringList{"done2"} << "" << done << paperOut << false << true << QString();
        QTest::newRow("a failure kept, the newer's job forgotten")
            << done << paperOut << QStringList{"forgotten"} << "" << false << false
            << JobFollower::unknownJobText() + oneOfTwo;
    }
    void aTaskTheFileHoldsTwiceIsReportedOnce() {
        PRIVATE_CUPS_OR_SKIP();
        QFETCH(QStringList, olderJobs);
        QFETCH(QString, olderKept);
        QFETCH(QStringList, newerJobs);
        QFETCH(QString, newerKept);
        QFETCH(bool, refusedFirst);
        QFETCH(bool, success);
        QFETCH(QString, printError);
        ApiFixture api;
        QVERIFY2(api.started, qPrintable(api.backend.errorText()));
        CupsPrinting printing;
        QVERIFY2(printing.started, qPrintable(printing.cups.errorText()));
        PrivateCups& cups = printing.cups;
        FakeClock& clock = api.clock.clock;
        const LoopbackReply taken = LoopbackReply::envelope(0, "ok");
        const LoopbackReply refused =
            LoopbackReply::json(Json::object({{"code", 500}, {"message", "服务器内部错误"}}), 500);
        api.backend.script(kCollect, refusedFirst ? QList<LoopbackReply>{refused, taken}
                                                  : QList<LoopbackReply>{taken});
        QVERIFY(cups.addTestQueue("DNP_Twice", Backend::print));
        QVERIFY(cups.addTestQueue("DNP_Fails", Backend::fail));
        QVERIFY(cups.setErrorPolicy("DNP_Fails", "abort-job"));
        const QMap<QString, PrintedHereStore::QueuedJob> jobs{
            {"done", {cups.submitJob("DNP_Twice", "DNP_Print_1_1"), "DNP_Twice"}},
            {"done2", {cups.submitJob("DNP_Twice", "DNP_Print_1_2"), "DNP_Twice"}},
            {"failed", {cups.submitJob("DNP_Fails", "DNP_Print_1_1"), "DNP_Fails"}},
            {"forgotten", {999999, "DNP_Twice"}}};  // no job of the server
        for (const PrintedHereStore::QueuedJob& job : jobs) QVERIFY(job.jobId > 0);
        QVERIFY(cups.waitUntilIdle("DNP_Twice"));
        QVERIFY(cups.waitUntilIdle("DNP_Fails"));
        {
            PrintedHereStore& store = PrintedHereStore::instance();
            for (const auto& [names, kept] :
                 {std::pair(olderJobs, olderKept), std::pair(newerJobs, newerKept)}) {
                PrintedHereStore::PrintInHand task;
                task.printId = 57;
                task.copies = 2;
                const qint64 serial = store.beginPrint(task);
                for (const QString& name : names)
                    store.addJobToPrint(serial, jobs[name].jobId, jobs[name].queue);
                if (!kept.isEmpty())
                    store.setOutcome(serial, kept == "ok", kept == "ok" ? "" : kept);
            }
        }
        PrintedHereStore::resetInstance();
        QCOMPARE(PrintedHereStore::instance().printsInHand().size(), 2);

        PrintsInHand prints(printing.hardware->platform().spooler(), *printing.queue);
        QSignalSpy settled(&prints, &PrintsInHand::settled);
        prints.start();
        QVERIFY(waitForCups(clock, [&] { return !settled.isEmpty(); }));
        Json expected = Json::object({{"printId", "57"}, {"success", success}});
        if (!success) expected["printError"] = printError.toStdString();
        const auto reports = [&] { return api.backend.requestsTo(kCollect); };
        QCOMPARE(reports().size(), 1);
        LUMORA_COMPARE_JSON(reports().first().json, expected);
        if (refusedFirst) {
            QCOMPARE(PrintedHereStore::instance().printsInHand().size(), 2);
            QSignalSpy resent(printing.queue.get(), &PrintTaskService::outcomesResent);
            clock.advance(PrintsInHand::kRetryMs);
            QVERIFY(waitForCups(clock, [&] { return !resent.isEmpty(); }));
            QCOMPARE(reports().size(), 2);
            LUMORA_COMPARE_JSON(reports().last().json, expected);
        }
        QVERIFY(PrintedHereStore::instance().printsInHand().isEmpty());
    }

    // The outcome of a task settled after a restart is kept with its record
    // until the backend takes its report: refused once, it is sent again (at
    // the next 30 s round of a booth that runs on, or at the next start),
    // taken then, and never sent at a later start, even once CUPS has
    // forgotten the job: the outcome kept is sent, the job not followed
    // again.
    void aSettledOutcomeIsReportedUntilTaken_data() {
        QTest::addColumn<QString>("then");  // what comes after the refused report
        QTest::newRow("the booth runs on") << "runs on";
        QTest::newRow("the booth restarted") << "restart";
        QTest::newRow("restarted, CUPS purged the job") << "purge";
    }
    void aSettledOutcomeIsReportedUntilTaken() {
        PRIVATE_CUPS_OR_SKIP();
        QFETCH(QString, then);
        ApiFixture api;
        QVERIFY2(api.started, qPrintable(api.backend.errorText()));
        CupsPrinting printing;
        QVERIFY2(printing.started, qPrintable(printing.cups.errorText()));
        FakeClock& clock = api.clock.clock;
        api.backend.script(
            kCollect,
            {LoopbackReply::json(Json::object({{"code", 500}, {"message", "服务器内部错误"}}), 500),
             LoopbackReply::envelope(0, "ok")});
        QVERIFY(printing.cups.addTestQueue("DNP_Left", Backend::print));
        const int job = printing.cups.submitJob("DNP_Left", "DNP_Print_1_1");
        QVERIFY(job > 0);
        {
            PrintedHereStore& store = PrintedHereStore::instance();
            PrintedHereStore::PrintInHand task;
            task.printId = 53;
            store.addJobToPrint(store.beginPrint(task), job, "DNP_Left");
        }
        const Json printed = Json::object({{"printId", "53"}, {"success", true}});
        const auto reports = [&] { return api.backend.requestsTo(kCollect); };
        PrintedHereStore::resetInstance();
        auto prints = std::make_unique<PrintsInHand>(printing.hardware->platform().spooler(),
                                                     *printing.queue);
        QSignalSpy settled(prints.get(), &PrintsInHand::settled);
        prints->start();
        QVERIFY(waitForCups(clock, [&] { return !settled.isEmpty(); }));
        QCOMPARE(reports().size(), 1);
        LUMORA_COMPARE_JSON(reports().last().json, printed);
        QCOMPARE(PrintedHereStore::instance().printsInHand().size(), 1);
        QVERIFY(PrintedHereStore::instance().printsInHand().first().outcome);

        if (then == "runs on") {
            QSignalSpy resent(printing.queue.get(), &PrintTaskService::outcomesResent);
            clock.advance(PrintsInHand::kRetryMs);
            QVERIFY(waitForCups(clock, [&] { return !resent.isEmpty(); }));
        } else {
            prints.reset();
            printing.restart();
            if (then == "purge") {
                QVERIFY(printing.cups.cancelAllJobs());
                QVERIFY(printing.cups.jobs().isEmpty());
            }
            PrintedHereStore::resetInstance();
            prints = std::make_unique<PrintsInHand>(printing.hardware->platform().spooler(),
                                                    *printing.queue);
            QSignalSpy again(prints.get(), &PrintsInHand::settled);
            prints->start();
            QVERIFY(waitForCups(clock, [&] { return !again.isEmpty(); }));
        }
        QCOMPARE(reports().size(), 2);
        LUMORA_COMPARE_JSON(reports().last().json, printed);
        QVERIFY(PrintedHereStore::instance().printsInHand().isEmpty());

        // A later start has nothing left to say of it.
        prints.reset();
        printing.restart();
        PrintedHereStore::resetInstance();
        PrintsInHand last(printing.hardware->platform().spooler(), *printing.queue);
        QSignalSpy done(&last, &PrintsInHand::settled);
        last.start();
        QVERIFY(waitForCups(clock, [&] { return !done.isEmpty(); }));
        QCOMPARE(reports().size(), 2);
    }

    // A local print in hand (a guest's print, a reprint) is settled the same
    // way: every copy out -> recorded as printed here, so no cloud queue
    // prints its result again; else the operator hears of it as a print that
    // did not come out, with CUPS's words, in the one printer dialog.
    void aLocalPrintInHandIsSettled_data() {
        QTest::addColumn<bool>("printed");
        QTest::newRow("its copy came out") << true;
        QTest::newRow("its copy failed") << false;
    }
    void aLocalPrintInHandIsSettled() {
        PRIVATE_CUPS_OR_SKIP();
        QFETCH(bool, printed);
        ApiFixture api;
        QVERIFY2(api.started, qPrintable(api.backend.errorText()));
        CupsPrinting printing;
        QVERIFY2(printing.started, qPrintable(printing.cups.errorText()));
        PrivateCups& cups = printing.cups;
        FakeClock& clock = api.clock.clock;
        QVERIFY(cups.addTestQueue("DNP_Local", printed ? Backend::print : Backend::fail));
        QVERIFY(cups.setErrorPolicy("DNP_Local", "abort-job"));
        const int job = cups.submitJob("DNP_Local", "DNP_Print_1_1");
        QVERIFY(job > 0);
        {
            PrintedHereStore& store = PrintedHereStore::instance();
            PrintedHereStore::PrintInHand local;
            local.resultId = "r-guest";
            local.copies = 1;
            store.setCurrentPrint(store.beginPrint(local));
            store.addJobToPrint(store.currentPrint(), job, "DNP_Local");
            store.setCurrentPrint(0);
        }
        PrintedHereStore::resetInstance();
        QSignalSpy posts(&AppEventBus::instance(), &AppEventBus::message);
        QSignalSpy unprinted(&PrintTurns::instance(), &PrintTurns::unprinted);

        PrintsInHand prints(printing.hardware->platform().spooler(), *printing.queue);
        QSignalSpy settled(&prints, &PrintsInHand::settled);
        prints.start();
        QVERIFY(waitForCups(clock, [&] { return !settled.isEmpty(); }));
        QCoreApplication::processEvents();  // posts on the bus are queued
        QCOMPARE(PrintedHereStore::instance().isResultPrinted("r-guest"), printed);
        QVERIFY(PrintedHereStore::instance().printsInHand().isEmpty());
        QVERIFY(api.backend.requestsTo(kCollect).isEmpty());
        QVERIFY(posts.isEmpty());
        if (printed) {
            QVERIFY(unprinted.isEmpty());
        } else {
            QCOMPARE(unprinted.size(), 1);
            const auto told = unprinted.first().value(0).value<UnprintedPrint>();
            QCOMPARE(told.print.resultId, QString("r-guest"));
            QCOMPARE(told.reason, PrivateCups::testBackendError());
        }
    }

    // A print that times out while CUPS is down: its cancel is refused, kept
    // and tried again, at each 30 s round on a booth that runs on or at the
    // start of the next run, until CUPS is back and cancels it. The job,
    // which CUPS brought back with it, never prints.
    void aCancelRefusedWhileCupsIsDownIsTriedAgain_data() {
        QTest::addColumn<bool>("restart");
        QTest::newRow("the booth runs on") << false;
        QTest::newRow("the booth restarted") << true;
    }
    void aCancelRefusedWhileCupsIsDownIsTriedAgain() {
        PRIVATE_CUPS_OR_SKIP();
        QFETCH(bool, restart);
        TempHome home;
        LogService::instance().init();
        ScopedFakeClock clock;
        // The server keeps its jobs on disk at once, so that a crash leaves
        // them for its next start.
        CupsPrinting printing("DirtyCleanInterval 0");
        QVERIFY2(printing.started, qPrintable(printing.cups.errorText()));
        PrivateCups& cups = printing.cups;
        const QString queue = QStringLiteral("DNP_Hang");
        QVERIFY(cups.addTestQueue(queue, Backend::hang));
        PreferenceStore::instance().setInt(HardwareProvider::kPrintJobTimeoutKey, 5);
        QTemporaryDir files;
        const QString photo = writePhoto(files.path(), "hang.jpg", 1200, 1800);
        QVERIFY(runWithCups(clock.clock, printing.hardware->selectPrinter({{"name", queue}})));
        auto prints = std::make_unique<PrintsInHand>(printing.hardware->platform().spooler(),
                                                     *printing.queue);
        prints->start();

        std::optional<PrintAnswer> answer;
        auto job = [](DispatchingPrinterService& entry, QString path,
                      std::optional<PrintAnswer>& out) -> QCoro::Task<> {
            out = co_await entry.printImageAuto(path, QStringLiteral("DNP"), 1, std::nullopt);
        }(*printing.entry, photo, answer);
        QVERIFY(waitForCups(clock.clock, [&] {
            const QList<PrivateCups::Job> jobs = cups.jobs(queue);
            return !jobs.isEmpty() && jobs.first().state == IPP_JSTATE_PROCESSING;
        }));
        const int id = cups.jobs(queue).first().id;
        cups.crash();
        QVERIFY(waitForCups(clock.clock, [&] { return answer.has_value(); }));
        QVERIFY(!answer->succeeded());
        QCOMPARE(answer->message(), printJobTimedOutText());
        QVERIFY(logContains("❌ 无法取消打印任务 " + queue + " #" + QString::number(id)));
        QCOMPARE(PrintedHereStore::instance().givenUpJobs().size(), 1);
        QCOMPARE(PrintedHereStore::instance().givenUpJobs().first().job.jobId, id);

        // Still down at the next round: kept.
        QSignalSpy rounds(prints.get(), &PrintsInHand::cancelsRetried);
        clock->advance(PrintsInHand::kRetryMs);
        QVERIFY(waitForCups(clock.clock, [&] { return !rounds.isEmpty(); }));
        QCOMPARE(PrintedHereStore::instance().givenUpJobs().size(), 1);

        // Back, with the job it had: active again, and cancelled by the booth.
        QVERIFY2(cups.start(), qPrintable(cups.errorText()));
        QVERIFY(waitReal([&] {
            const QList<PrivateCups::Job> jobs = cups.jobs(queue);
            return !jobs.isEmpty() && jobs.first().id == id &&
                   jobs.first().state <= IPP_JSTATE_PROCESSING;
        }));
        if (restart) {
            prints.reset();
            PrintedHereStore::resetInstance();
            prints = std::make_unique<PrintsInHand>(printing.hardware->platform().spooler(),
                                                    *printing.queue);
            QSignalSpy settled(prints.get(), &PrintsInHand::settled);
            prints->start();
            QVERIFY(waitForCups(clock.clock, [&] { return !settled.isEmpty(); }));
        } else {
            rounds.clear();
            clock->advance(PrintsInHand::kRetryMs);
            QVERIFY(waitForCups(clock.clock, [&] { return !rounds.isEmpty(); }));
        }
        QVERIFY(PrintedHereStore::instance().givenUpJobs().isEmpty());
        QVERIFY(logContains("[PrintsInHand] 🗑️ 已取消打印任务: " + queue + " #" +
                            QString::number(id)));
        QVERIFY(cups.waitUntilIdle(queue));
        QCOMPARE(cups.jobs(queue).first().state, int(IPP_JSTATE_CANCELED));
        // It stays cancelled once the printer would print it.
        QVERIFY(cups.setTestBackend(queue, Backend::print));
        QVERIFY(cups.waitUntilIdle(queue));
        const QList<PrivateCups::Job> jobs = cups.jobs(queue);
        QCOMPARE(jobs.size(), 1);
        QCOMPARE(jobs.first().state, int(IPP_JSTATE_CANCELED));
        QVERIFY2(!QFileInfo::exists(cups.testOutput(queue, id)), qPrintable(cups.errorLog()));
    }

    // The job of every copy is in the store, on disk, the moment CUPS made
    // it, while CUPS still waits for its document: on every driver's route,
    // the page jobs of DNP and Citizen and the one PDF job of the system
    // printers (Epson's too). The print in hand ends up holding exactly the
    // jobs CUPS printed.
    void aJobIsKeptBeforeItsDocumentGoes_data() {
        QTest::addColumn<QString>("queue");
        QTest::addColumn<QString>("brand");
        QTest::addColumn<int>("copies");
        QTest::addColumn<int>("jobs");
        QTest::newRow("DNP") << kDnpQueue << "DNP" << 2 << 2;
        QTest::newRow("Citizen") << "Citizen_CZ-01"
                                 << "Citizen" << 1 << 1;
        QTest::newRow("system printer") << "Canon_SELPHY_CP1500"
                                        << "Canon" << 2 << 1;
        QTest::newRow("Epson") << "EPSON_L8050_Series"
                               << "Epson" << 1 << 1;
    }
    void aJobIsKeptBeforeItsDocumentGoes() {
        PRIVATE_CUPS_OR_SKIP();
        QFETCH(QString, queue);
        QFETCH(QString, brand);
        QFETCH(int, copies);
        QFETCH(int, jobs);
        TempHome home;
        LogService::instance().init();
        ScopedFakeClock clock;
        CupsPrinting printing;
        QVERIFY2(printing.started, qPrintable(printing.cups.errorText()));
        CreationWatch watch;
        watch.cups = &printing.cups;
        WindowsHardwarePlatform& platform = printing.hardware->platform();
        platform.setSpooler(std::make_unique<WatchedSpooler>(platform.printIo(), watch));
        platform.setBridge(std::make_unique<WatchedBridge>(platform.printIo(), watch));
        QVERIFY(runWithCups(clock.clock, printing.hardware->selectPrinter({{"name", queue}})));
        QTemporaryDir files;
        const QString photo = writePhoto(files.path(), "kept.jpg", 1200, 1800);

        PrintedHereStore& store = PrintedHereStore::instance();
        PrintedHereStore::PrintInHand task;
        task.printId = 54;
        task.copies = copies;
        const qint64 serial = store.beginPrint(task);
        const std::optional<PrintAnswer> answer = runWithCups(
            clock.clock, printing.entry->printImageAuto(
                             photo, brand, copies, std::nullopt,
                             {{QLatin1String(PrintedHereStore::kInHandParam), serial}}));
        QVERIFY(answer);
        QVERIFY2(answer->succeeded(), qPrintable(answer->message()));

        QCOMPARE(watch.seen.size(), jobs);
        QList<int> made;
        for (const CreationWatch::Seen& seen : watch.seen) {
            QVERIFY2(seen.onDisk, qPrintable(QString::number(seen.jobId)));
            QCOMPARE(seen.documents, QString("0"));
            made << seen.jobId;
        }
        QList<int> kept;
        for (const PrintedHereStore::QueuedJob& job : store.printsInHand().first().jobs)
            kept << job.jobId;
        QCOMPARE(kept, made);
        QVERIFY(printing.cups.waitUntilIdle(queue));
        QList<int> printed;
        for (const PrivateCups::Job& job : printing.cups.jobs(queue)) {
            QCOMPARE(job.state, int(IPP_JSTATE_COMPLETED));
            printed << job.id;
        }
        QCOMPARE(printed, made);
    }

    // A booth stopped the moment CUPS made the job of one copy, before or
    // while its document went: after the restart that job, which CUPS holds
    // waiting for a document that never comes, is cancelled and counted not
    // printed; the task is reported once with the copies CUPS printed.
    void aBoothStoppedAsCupsMadeACopysJob_data() {
        QTest::addColumn<int>("stopAt");
        QTest::addColumn<int>("copies");
        QTest::addColumn<int>("documentBytes");  // sent of the stopped copy's document
        QTest::addColumn<QString>("printError");
        const QString oneOfThree = interruptedPrintText() + QStringLiteral("（已打印 1/3 份）");
        QTest::newRow("copy 2 of 3, before its document") << 2 << 3 << 0 << oneOfThree;
        QTest::newRow("copy 2 of 3, part of its document") << 2 << 3 << 150 << oneOfThree;
        QTest::newRow("the only copy") << 1 << 1 << 0 << interruptedPrintText();
    }
    void aBoothStoppedAsCupsMadeACopysJob() {
        PRIVATE_CUPS_OR_SKIP();
        QFETCH(int, stopAt);
        QFETCH(int, copies);
        QFETCH(int, documentBytes);
        QFETCH(QString, printError);
        ApiFixture api;
        QVERIFY2(api.started, qPrintable(api.backend.errorText()));
        CupsPrinting printing;
        QVERIFY2(printing.started, qPrintable(printing.cups.errorText()));
        PrivateCups& cups = printing.cups;
        FakeClock& clock = api.clock.clock;
        QTemporaryDir files;
        serveTask(api, writePhoto(files.path(), "task.jpg", 1200, 1800), 55, copies);

        // The run that stops.
        auto* spooler = new StoppedAtCreationSpooler(printing.hardware->platform().printIo(), cups,
                                                     stopAt, documentBytes);
        printing.hardware->platform().setSpooler(std::unique_ptr<PrintSpooler>(spooler));
        QVERIFY(runWithCups(clock, printing.hardware->selectPrinter({{"name", kDnpQueue}})));
        printing.queue->start(QStringLiteral("DNP"));
        QVERIFY(runWithCups(clock, printing.queue->pullAndPrint()));
        const QByteArray left = spooler->left;
        const int stopped = spooler->stoppedJob;
        QVERIFY2(!left.isEmpty() && stopped > 0, qPrintable(cups.errorText()));
        QCOMPARE(cups.jobAttribute(stopped, "job-state"), QString("pending-held"));

        // The next run, on what the stopped one left.
        printing.restart();
        PrintedHereStore::resetInstance();
        writeStore(left);
        QCOMPARE(PrintedHereStore::instance().printsInHand().size(), 1);
        QCOMPARE(PrintedHereStore::instance().printsInHand().first().jobs.size(), stopAt);
        QCOMPARE(PrintedHereStore::instance().printsInHand().first().jobs.last().jobId, stopped);
        const qsizetype reportsBefore = api.backend.requestsTo(kCollect).size();
        PrintsInHand prints(printing.hardware->platform().spooler(), *printing.queue);
        QSignalSpy settled(&prints, &PrintsInHand::settled);
        prints.start();
        QVERIFY(waitForCups(clock, [&] { return !settled.isEmpty(); }));

        const QList<LoopbackRequest> reports = api.backend.requestsTo(kCollect).mid(reportsBefore);
        QCOMPARE(reports.size(), 1);
        LUMORA_COMPARE_JSON(
            reports.first().json,
            Json::object(
                {{"printId", "55"}, {"success", false}, {"printError", printError.toStdString()}}));
        QVERIFY(PrintedHereStore::instance().printsInHand().isEmpty());
        QVERIFY(PrintedHereStore::instance().givenUpJobs().isEmpty());
        QVERIFY(cups.waitUntilIdle(kDnpQueue));
        int printed = 0;
        for (const PrivateCups::Job& job : cups.jobs(kDnpQueue)) {
            if (job.id == stopped) {
                QCOMPARE(job.state, int(IPP_JSTATE_CANCELED));
            } else {
                QCOMPARE(job.state, int(IPP_JSTATE_COMPLETED));
                ++printed;
            }
        }
        QCOMPARE(printed, stopAt - 1);
        QVERIFY(!QFileInfo::exists(cups.receivedDocument(stopped)));
        printing.queue->stop();
    }
};

LUMORA_TEST_MAIN(TestPrintsInHand)
#include "tst_prints_in_hand.moc"
