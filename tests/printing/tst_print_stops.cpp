#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <cups/cups.h>

#include "printing/printed_here_store.h"
#include "printing_fixture.h"
#include "support/fake_backend.h"
#include "support/json_helpers.h"
#include "support/temp_home.h"
#include "support/test_main.h"

using namespace PrintingFixture;

namespace {

const QString kPull = QStringLiteral("/api/app/b/print/task/pull");
const QString kCollect = QStringLiteral("/api/app/b/print/task/collect/status");
const QString kDnpQueue = QStringLiteral("DNP_DS-RX1HS");
// A run of the probe starts, settles, asks the printer and pulls within
// seconds; these are bounds for a loaded machine, never waited out.
constexpr int kWaitMs = 90000;

// The home of the booth processes of one test: they share its data folder,
// as one booth restarted does.
class Booth {
public:
    explicit Booth(const FakeBackend& backend) : m_backend(backend) {}
    ~Booth() { stop(); }

    void start(const QString& killAt = QString()) {
        stop();
        m_output.clear();
        QProcessEnvironment environment = m_home.environment();
        environment.insert("LUMORA_PROBE_ORIGIN", m_backend.origin());
        environment.insert("LUMORA_PROBE_CA", ThrowawayCa::forTests().caPath());
        environment.insert("LUMORA_PROBE_QUEUE", kDnpQueue);
        environment.insert("LUMORA_PROBE_VENDORSTAT", vendorLibraryDir("full"));
        environment.insert("LUMORA_PROBE_KILL_AT", killAt);
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&m_process, &QProcess::readyRead, &m_process,
                         [this] { m_output += m_process.readAll(); });
        m_process.start(QStringLiteral(LUMORA_PRINT_STOP_PROBE), {});
        if (!m_process.waitForStarted(kWaitMs)) qWarning("the probe did not start");
    }
    // SIGKILL: nothing of the booth runs after it.
    void kill() {
        if (m_process.state() == QProcess::NotRunning) return;
        m_process.kill();
        m_process.waitForFinished(kWaitMs);
    }
    // A quit, as an operator's.
    void stop() {
        if (m_process.state() == QProcess::NotRunning) return;
        m_process.terminate();
        if (!m_process.waitForFinished(kWaitMs)) kill();
    }
    bool waitForDeath() {
        return QTest::qWaitFor([&] { return m_process.state() == QProcess::NotRunning; }, kWaitMs);
    }
    bool killedItself() const {
        return m_process.state() == QProcess::NotRunning &&
               m_process.exitStatus() == QProcess::CrashExit;
    }
    QString output() const { return QString::fromUtf8(m_output); }

    QString storePath() const {
        return m_home.filePath(".local/share/Lumora/LumoraBooth/printed_here.json");
    }
    // The prints in hand the store on disk holds, as the next start reads them.
    QList<PrintedHereStore::PrintInHand> printsInHand() const {
        return PrintedHereStore(storePath()).printsInHand();
    }

private:
    const FakeBackend& m_backend;
    BoothProcessHome m_home;
    QProcess m_process;
    QByteArray m_output;
};

Json taskJson(const FakeBackend& backend, int printId, int copies, const QString& file) {
    return Json::object({{"printId", printId},
                         {"resultId", QStringLiteral("r-%1").arg(printId).toStdString()},
                         {"printPages", copies},
                         {"imageUrl", (backend.origin() + file).toStdString()}});
}

bool waitForReports(const FakeBackend& backend, int count) {
    return QTest::qWaitFor([&] { return backend.requestCount(kCollect) >= count; }, kWaitMs);
}

}  // namespace

// A booth killed (SIGKILL) at each step of a cloud task, and started again
// on what it left: every task is reported once, and true, and nothing is
// printed twice.
class TestPrintStops : public QObject {
    Q_OBJECT

    struct World {
        World() : backend() {
            started = backend.start() && cups.start() && cups.addStandardQueues();
            if (!started) qWarning("%s %s", qPrintable(backend.errorText()), qPrintable(cups.errorText()));
            QFile photo(writePhoto(files.path(), "task.jpg", 1200, 1800));
            if (photo.open(QIODevice::ReadOnly)) {
                const QByteArray jpeg = photo.readAll();
                backend.serveFile("/files/task.jpg", jpeg, "image/jpeg");
                backend.handle("/files/stalled.jpg", [jpeg](const LoopbackRequest&) {
                    LoopbackReply reply = LoopbackReply::file(jpeg, "image/jpeg");
                    reply.fault = LoopbackReply::Fault::StalledBody;
                    return reply;
                });
            }
        }
        // The next pull answers the task, every one after it an empty queue.
        void serve(const Json& task) {
            backend.script(kPull, {LoopbackReply::envelope(0, "ok", task),
                                   LoopbackReply::envelope(0, "暂无打印任务")});
        }
        QList<Json> reports() const {
            QList<Json> bodies;
            for (const LoopbackRequest& request : backend.requestsTo(kCollect)) bodies << request.json;
            return bodies;
        }

        TempHome home;
        FakeBackend backend;
        PrivateCups cups;
        VendorStat vendor;
        QTemporaryDir files;
        bool started = false;
    };

private slots:
    // Killed while the task's picture downloads: nothing reached CUPS. The
    // next start reports the task failed, never leaves it printing at the
    // backend, and prints nothing of it.
    void killedWhileThePictureDownloads() {
        PRIVATE_CUPS_OR_SKIP();
        World w;
        QVERIFY(w.started);
        w.serve(taskJson(w.backend, 61, 1, "/files/stalled.jpg"));
        w.backend.script(kCollect, {LoopbackReply::envelope(0, "ok")});
        Booth booth(w.backend);
        booth.start();
        QVERIFY2(QTest::qWaitFor([&] { return w.backend.requestCount("/files/stalled.jpg") > 0; },
                                 kWaitMs),
                 qPrintable(booth.output()));
        booth.kill();
        const QList<PrintedHereStore::PrintInHand> left = booth.printsInHand();
        QCOMPARE(left.size(), 1);
        QCOMPARE(left.first().printId, std::optional<qint64>(61));
        QVERIFY(left.first().jobs.isEmpty());
        QCOMPARE(w.reports().size(), 0);

        booth.start();
        QVERIFY2(waitForReports(w.backend, 1), qPrintable(booth.output()));
        LUMORA_COMPARE_JSON(w.reports().first(),
                            Json::object({{"printId", "61"},
                                          {"success", false},
                                          {"printError", "打印在自助机停止时中断"}}));
        QVERIFY(QTest::qWaitFor([&] { return booth.printsInHand().isEmpty(); }, kWaitMs));
        booth.stop();
        QCOMPARE(w.reports().size(), 1);
        QVERIFY(w.cups.jobs().isEmpty());
        QCOMPARE(w.backend.requestCount("/files/stalled.jpg"), 1);
    }

    // Printed, and its report answered with an error: the outcome was kept
    // before it was sent, so a booth killed before its resend reports it at
    // its next start, once, and prints nothing again.
    void killedAfterItsReportWasRefused() {
        PRIVATE_CUPS_OR_SKIP();
        World w;
        QVERIFY(w.started);
        w.serve(taskJson(w.backend, 62, 1, "/files/task.jpg"));
        w.backend.script(
            kCollect,
            {LoopbackReply::json(Json::object({{"code", 500}, {"message", "服务器内部错误"}}), 500),
             LoopbackReply::envelope(0, "ok")});
        Booth booth(w.backend);
        booth.start();
        QVERIFY2(waitForReports(w.backend, 1), qPrintable(booth.output()));
        booth.kill();
        const QList<PrintedHereStore::PrintInHand> left = booth.printsInHand();
        QCOMPARE(left.size(), 1);
        QVERIFY(left.first().outcome && left.first().outcome->success);
        QVERIFY(w.cups.waitUntilIdle(kDnpQueue));
        QCOMPARE(w.cups.jobs(kDnpQueue).size(), 1);

        booth.start();
        QVERIFY2(waitForReports(w.backend, 2), qPrintable(booth.output()));
        QVERIFY(QTest::qWaitFor([&] { return booth.printsInHand().isEmpty(); }, kWaitMs));
        booth.stop();
        const Json printed = Json::object({{"printId", "62"}, {"success", true}});
        QCOMPARE(w.reports().size(), 2);
        for (const Json& report : w.reports()) LUMORA_COMPARE_JSON(report, printed);
        const QList<PrivateCups::Job> jobs = w.cups.jobs(kDnpQueue);
        QCOMPARE(jobs.size(), 1);
        QCOMPARE(jobs.first().state, int(IPP_JSTATE_COMPLETED));
    }

    // Killed the moment CUPS made the job of copy 2 of 3, before its
    // document was sent: the job was kept at once, so the next start counts
    // the copies CUPS printed (1), cancels the job that waits for a document
    // that never comes, and reports the task failed with that count.
    void killedAsCupsMadeTheJobOfCopyTwo() {
        PRIVATE_CUPS_OR_SKIP();
        World w;
        QVERIFY(w.started);
        w.serve(taskJson(w.backend, 63, 3, "/files/task.jpg"));
        w.backend.script(kCollect, {LoopbackReply::envelope(0, "ok")});
        Booth booth(w.backend);
        booth.start(QStringLiteral("copy-created:2"));
        QVERIFY2(booth.waitForDeath(), qPrintable(booth.output()));
        QVERIFY2(booth.killedItself(), qPrintable(booth.output()));
        const QList<PrintedHereStore::PrintInHand> left = booth.printsInHand();
        QCOMPARE(left.size(), 1);
        QCOMPARE(left.first().jobs.size(), 2);
        const int second = left.first().jobs.last().jobId;
        QCOMPARE(w.cups.jobs(kDnpQueue).size(), 2);
        QCOMPARE(w.reports().size(), 0);

        booth.start();
        QVERIFY2(waitForReports(w.backend, 1), qPrintable(booth.output()));
        QVERIFY(QTest::qWaitFor([&] { return booth.printsInHand().isEmpty(); }, kWaitMs));
        booth.stop();
        QCOMPARE(w.reports().size(), 1);
        LUMORA_COMPARE_JSON(w.reports().first(),
                            Json::object({{"printId", "63"},
                                          {"success", false},
                                          {"printError", "打印在自助机停止时中断（已打印 1/3 份）"}}));
        QVERIFY(w.cups.waitUntilIdle(kDnpQueue));
        int completed = 0;
        for (const PrivateCups::Job& job : w.cups.jobs(kDnpQueue)) {
            if (job.state == IPP_JSTATE_COMPLETED) ++completed;
            if (job.id == second) QCOMPARE(job.state, int(IPP_JSTATE_CANCELED));
        }
        QCOMPARE(completed, 1);
        QCOMPARE(w.cups.jobs(kDnpQueue).size(), 2);
    }
};

LUMORA_TEST_MAIN(TestPrintStops)
#include "tst_print_stops.moc"
