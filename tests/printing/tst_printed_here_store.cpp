#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <sys/stat.h>

#include "app/log_service.h"
#include "printing/printed_here_store.h"
#include "support/fake_clock.h"
#include "support/small_tmpfs.h"
#include "support/temp_home.h"
#include "support/test_main.h"

namespace {

using Report = PrintedHereStore::Report;

// One test's world: a fresh data folder (with its log) and the booth's clock.
struct Home {
    Home() { LogService::instance().init(); }
    QString path() const { return PrintedHereStore::defaultFilePath(); }
    QByteArray bytes() const {
        QFile file(path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    void write(const QByteArray& bytes) const {
        QDir().mkpath(QFileInfo(path()).absolutePath());
        QFile file(path());
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            qFatal("cannot write the store");
        file.write(bytes);
    }
    QString logText() const {
        QFile file(LogService::instance().logFilePath());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    TempHome home;
    ScopedFakeClock clock;
};

ino_t inodeOf(const QString& path) {
    struct stat info {};
    return ::stat(path.toLocal8Bit().constData(), &info) == 0 ? info.st_ino : 0;
}

}  // namespace

// The printed-here store: what a restart finds, its windows and bound, how
// it is written, and the files it refuses.
class TestPrintedHereStore : public QObject {
    Q_OBJECT
private slots:
    void aRestartFindsWhatWasKept() {
        Home h;
        {
            PrintedHereStore store(h.path());
            store.markAwaitingTask("r-1");
            store.addPrintedHere(12, "r-2");
            store.markAwaitingTask("r-3");
            store.addPrintedHere(13, "r-3");  // the mark becomes the task
            store.setReport(13, Report::taken);
            store.addPrintedHere(14, "r-4");
            store.setReport(14, Report::unanswered);
            store.addHandedOver(5, "r-2");
        }
        const PrintedHereStore store(h.path());
        QVERIFY(store.isAwaitingTask("r-1"));
        QVERIFY(store.isResultPrinted("r-1"));
        QVERIFY(!store.isAwaitingTask("r-3"));
        QVERIFY(store.isResultPrinted("r-3"));
        QVERIFY(store.isPrintedHere(12));
        QVERIFY(!store.isPrintedHere(5));
        QVERIFY(store.isHandedOver(5));
        QVERIFY(!store.isHandedOver(12));
        QCOMPARE(store.reportOf(12), std::optional<Report>(Report::pending));
        QCOMPARE(store.reportOf(13), std::optional<Report>(Report::taken));
        QCOMPARE(store.reportOf(14), std::optional<Report>(Report::unanswered));
        QCOMPARE(store.reportsDue().size(), 1);
        QCOMPARE(store.reportsDue().first().printId, 12);
        QVERIFY(!store.isResultPrinted("r-5"));
    }

    // The file is replaced whole at every change, never rewritten in place,
    // and only its owner may read it, even when it was wider before.
    void theFileIsReplacedWholeAndOwnerOnly() {
        Home h;
        PrintedHereStore store(h.path());
        store.addPrintedHere(1, "r-1");
        QVERIFY(QFile::setPermissions(
            h.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther));
        const ino_t before = inodeOf(h.path());
        QVERIFY(before != 0);
        store.addPrintedHere(2, "r-2");
        QVERIFY(inodeOf(h.path()) != before);
        const QFileDevice::Permissions mode = QFileInfo(h.path()).permissions();
        QVERIFY(mode.testFlags(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                QFileDevice::WriteOther | QFileDevice::ExeOther;
        QCOMPARE(mode & others, QFileDevice::Permissions());
        // No temporary file stays beside it.
        QCOMPARE(QDir(QFileInfo(h.path()).absolutePath())
                     .entryList({"printed_here*"}, QDir::Files | QDir::Hidden),
                 QStringList{"printed_here.json"});
    }

    // Each kind is bounded on its own, the oldest going first; what may
    // still be needed goes last. A file at the bounds stays within its size.
    void eachKindKeepsItsBound_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("bound");
        QTest::newRow("printed here") << "printedHere" << PrintedHereStore::kMaxPrintedHere;
        QTest::newRow("handed over") << "handedOver" << PrintedHereStore::kMaxHandedOver;
    }
    void eachKindKeepsItsBound() {
        QFETCH(QString, kind);
        QFETCH(int, bound);
        Home h;
        const auto known = [&kind](const PrintedHereStore& store, qint64 id) {
            return kind == "printedHere" ? store.isPrintedHere(id) : store.isHandedOver(id);
        };
        {
            PrintedHereStore store(h.path());
            for (int id = 1; id <= bound + 1; ++id) {
                if (kind == "printedHere") {
                    store.addPrintedHere(id, QStringLiteral("r-%1").arg(id));
                } else {
                    store.addHandedOver(id, QStringLiteral("r-%1").arg(id));
                }
            }
            QCOMPARE(store.entryCount(), bound);
            QVERIFY(!known(store, 1));
            QVERIFY(known(store, 2));
        }
        const PrintedHereStore store(h.path());
        QCOMPARE(store.entryCount(), bound);
        QVERIFY(!known(store, 1));
        QVERIFY(known(store, bound + 1));
        QVERIFY(h.bytes().size() <= PrintedHereStore::kMaxFileBytes);
    }

    // A print here whose task may still be pulled stays: hand-overs never
    // push it out, and within its own kind those whose report was taken
    // more than a day ago go first.
    void aPrintHereStillNeededStays() {
        Home h;
        {
            PrintedHereStore store(h.path());
            store.addPrintedHere(7, "r-7");  // its report not taken
            for (int id = 1000; id < 1600; ++id)
                store.addHandedOver(id, QStringLiteral("h-%1").arg(id));
            QVERIFY(store.isPrintedHere(7));
        }
        {
            PrintedHereStore store(h.path());
            QVERIFY(store.isPrintedHere(7));
            QCOMPARE(store.reportOf(7), std::optional<Report>(Report::pending));
            QVERIFY(!store.isHandedOver(1000));
            QVERIFY(store.isHandedOver(1599));
        }
        QFile::remove(h.path());
        {
            PrintedHereStore store(h.path());
            store.addPrintedHere(8, "r-8");  // its report never taken
            store.addPrintedHere(9, "r-9");
            for (int id = 100; id < 100 + PrintedHereStore::kMaxPrintedHere - 2; ++id) {
                store.addPrintedHere(id, QStringLiteral("r-%1").arg(id));
                store.setReport(id, Report::taken);
            }
            h.clock->advance(PrintedHereStore::kNeededAfterTakenMs + 1000);
            store.setReport(9, Report::taken);  // taken now: still needed for a day
            store.addPrintedHere(10, "r-10");
            store.setReport(10, Report::taken);
            // One too many: the oldest whose report was taken over a day ago goes.
            QVERIFY(store.isPrintedHere(8));
            QVERIFY(store.isPrintedHere(9));
            QVERIFY(!store.isPrintedHere(100));
            QVERIFY(store.isPrintedHere(101));
            QVERIFY(store.isPrintedHere(10));
        }
        const PrintedHereStore store(h.path());
        QCOMPARE(store.entryCount(), PrintedHereStore::kMaxPrintedHere);
        QVERIFY(store.isPrintedHere(8));
        QVERIFY(!store.isPrintedHere(100));
    }

    // A print in hand and a job given up are read back after a restart, the
    // jobs of the print in the order they were made; a file written before
    // they existed is read as it was.
    void printsInHandAndJobsGivenUpRunOnAcrossARestart() {
        Home h;
        qint64 serial = 0;
        {
            PrintedHereStore store(h.path());
            PrintedHereStore::PrintInHand task;
            task.printId = 41;
            task.copies = 3;
            serial = store.beginPrint(task);
            store.setCurrentPrint(serial);
            store.addJobToPrint(store.currentPrint(), 5, "DNP_DS-RX1HS");
            store.addJobToPrint(store.currentPrint(), 6, "DNP_DS-RX1HS");
            store.addGivenUp(6, "DNP_DS-RX1HS", store.currentPrintId());
            store.setCurrentPrint(0);
            store.addJobToPrint(store.currentPrint(), 7, "DNP_DS-RX1HS");  // no print current: not kept
            PrintedHereStore::PrintInHand local;
            local.resultId = "r-local";
            local.drawId = "d-1";
            local.flow = 2;
            local.record = 1;
            store.setCurrentPrint(store.beginPrint(local));
            store.addJobToPrint(store.currentPrint(), 8, "Canon_SELPHY_CP1500", 2);
        }
        PrintedHereStore store(h.path());
        const QList<PrintedHereStore::PrintInHand> prints = store.printsInHand();
        QCOMPARE(prints.size(), 2);
        QCOMPARE(prints[0].serial, serial);
        QCOMPARE(prints[0].printId, std::optional<qint64>(41));
        QCOMPARE(prints[0].copies, 3);
        QCOMPARE(prints[0].jobs.size(), 2);
        QCOMPARE(prints[0].jobs[1].jobId, 6);
        QCOMPARE(prints[0].jobs[1].queue, QString("DNP_DS-RX1HS"));
        QCOMPARE(prints[1].printId, std::nullopt);
        QCOMPARE(prints[1].resultId, QString("r-local"));
        QCOMPARE(prints[1].drawId, QString("d-1"));
        QCOMPARE(prints[1].flow, 2);
        QCOMPARE(prints[1].record, 1);
        QCOMPARE(prints[1].jobs.size(), 1);
        QCOMPARE(prints[1].jobs[0].copies, 2);
        const QList<PrintedHereStore::GivenUpJob> given = store.givenUpJobs();
        QCOMPARE(given.size(), 1);
        QCOMPARE(given[0].job.jobId, 6);
        QCOMPARE(given[0].printId, std::optional<qint64>(41));
        // Not what a print here is: a task in hand is printed by no one else.
        QVERIFY(!store.isPrintedHere(41));

        store.endPrint(serial);
        store.removeGivenUp(6);
        const PrintedHereStore again(h.path());
        QCOMPARE(again.printsInHand().size(), 1);
        QVERIFY(again.givenUpJobs().isEmpty());
    }

    void aFileOfAnEarlierVersionIsRead() {
        Home h;
        // As the booth wrote it before prints in hand were kept.
        h.write(R"({
 "entries": [
  {
   "kind": "printedHere",
   "printId": 3,
   "resultId": "r-3",
   "report": "taken",
   "at": 1740830400000
  },
  {
   "kind": "handedOver",
   "printId": 4,
   "resultId": "r-4",
   "at": 1740830400000
  }
 ]
})");
        const PrintedHereStore store(h.path());
        QCOMPARE(store.entryCount(), 2);
        QCOMPARE(store.reportOf(3), std::optional<Report>(Report::taken));
        QVERIFY(store.isHandedOver(4));
        QVERIFY(!QFile::exists(h.path() + ".corrupt"));
    }

    // A result marked printed here is known for 10 minutes; a pending report
    // is due for 30. Both run on across a restart.
    void windowsRunOnAcrossARestart() {
        Home h;
        {
            PrintedHereStore store(h.path());
            store.markAwaitingTask("r-mark");
            store.addPrintedHere(7, "r-7");
        }
        h.clock->advance(PrintedHereStore::kAwaitingTaskMs - 1000);
        {
            const PrintedHereStore store(h.path());
            QVERIFY(store.isAwaitingTask("r-mark"));
        }
        h.clock->advance(1000);
        {
            const PrintedHereStore store(h.path());
            QVERIFY(!store.isAwaitingTask("r-mark"));
            QVERIFY(!store.isResultPrinted("r-mark"));
            QCOMPARE(store.reportsDue().size(), 1);
        }
        h.clock->advance(PrintedHereStore::kReportWindowMs - PrintedHereStore::kAwaitingTaskMs);
        const PrintedHereStore store(h.path());
        QVERIFY(store.reportsDue().isEmpty());
        // A print here stays known after its report window.
        QVERIFY(store.isPrintedHere(7));
    }

    // A file the store cannot read is moved aside with a log line, the
    // store starts empty and keeps working; an entry it cannot read is
    // dropped alone.
    void filesItRefuses_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("movedAside");
        QTest::addColumn<int>("entries");
        const QByteArray good = R"({"kind": "printedHere", "printId": 3, "resultId": "r-3", )"
                                R"("report": "taken", "at": 1})";
        QTest::newRow("not JSON") << QByteArray("{\"entries\": [") << true << 0;
        QTest::newRow("a list") << QByteArray("[]") << true << 0;
        QTest::newRow("entries not a list") << QByteArray(R"({"entries": {}})") << true << 0;
        QTest::newRow("nested too deep")
            << QByteArray(R"({"entries": [)") + QByteArray(20, '[') + QByteArray(20, ']') + "]}"
            << true << 0;
        QTest::newRow("larger than its limit")
            << QByteArray(R"({"entries": [], "pad": ")") +
                   QByteArray(PrintedHereStore::kMaxFileBytes, 'x') + "\"}"
            << true << 0;
        QTest::newRow("entries it cannot read")
            << QByteArray(
                   R"({"entries": [)" + good +
                   R"(, {"kind": "printedHere", "printId": "4", "report": "taken", "at": 1})"
                   R"(, {"kind": "awaitingTask", "at": 1}, 17, {"kind": "other", "at": 1})"
                   R"(, {"kind": "printedHere", "printId": 5, "report": "maybe", "at": 1})"
                   R"(, {"kind": "printedHere", "printId": 6, "report": "taken", "takenAt": "x", "at": 1})"
                   R"(, {"kind": "inHand", "serial": 1, "copies": 1, "jobs": [], "at": 1})"
                   R"(, {"kind": "inHand", "printId": 7, "serial": 2, "copies": 1, "at": 1})"
                   R"(, {"kind": "inHand", "printId": 7, "serial": 3, "copies": 0, "jobs": [], "at": 1})"
                   R"(, {"kind": "inHand", "printId": 7, "serial": 4, "copies": 1, "at": 1,)"
                   R"( "jobs": [{"id": -1, "queue": "DNP"}]})"
                   R"(, {"kind": "inHand", "printId": 7, "serial": 5, "copies": 1, "at": 1,)"
                   R"( "jobs": [{"id": 1, "queue": ")" + QByteArray(300, 'q') + R"("}]})"
                   R"(, {"kind": "inHand", "printId": 7, "serial": 6, "copies": 51, "jobs": [], "at": 1})"
                   R"(, {"kind": "inHand", "printId": 7, "serial": 9223372036854775807, "copies": 1,)"
                   R"( "jobs": [], "at": 1})"
                   R"(, {"kind": "inHand", "resultId": "r-local", "serial": 7, "copies": 1, "jobs": [],)"
                   R"( "at": 1, "outcome": {"success": true, "at": 1}})"
                   R"(, {"kind": "inHand", "printId": 7, "serial": 8, "copies": 1, "jobs": [], "at": 1,)"
                   R"( "outcome": {"success": "yes", "at": 1}})"
                   R"(, {"kind": "givenUp", "job": {"id": 0, "queue": "DNP"}, "at": 1})"
                   R"(, {"kind": "givenUp", "at": 1}]})")
            << false << 1;
    }
    void filesItRefuses() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, movedAside);
        QFETCH(int, entries);
        Home h;
        h.write(bytes);
        PrintedHereStore store(h.path());
        QCOMPARE(store.entryCount(), entries);
        QCOMPARE(QFile::exists(h.path() + ".corrupt"), movedAside);
        if (movedAside) {
            QCOMPARE(QFile(h.path() + ".corrupt").size(), qint64(bytes.size()));
            QVERIFY(
                h.logText().contains("[PrintedHereStore] ⚠️ 本机打印记录无法读取"));
        } else {
            QVERIFY(store.isPrintedHere(3));
            QVERIFY(h.logText().contains("17 条无法读取"));
        }
        // The booth goes on: what it prints now is kept and read back.
        store.addPrintedHere(9, "r-9");
        const PrintedHereStore again(h.path());
        QVERIFY(again.isPrintedHere(9));
        QCOMPARE(again.entryCount(), entries + 1);
    }

    // A print in hand ends with its outcome, never by a bound: a hundred of
    // them (a line of guests' prints, tasks whose reports wait) and a full
    // bound of every other kind are all read back, and the next serial of a
    // store whose serials are at their limit still counts on.
    void printsInHandAreNeverDropped() {
        Home h;
        {
            PrintedHereStore store(h.path());
            for (int i = 0; i < 100; ++i) {
                PrintedHereStore::PrintInHand print;
                print.resultId = QStringLiteral("r-%1").arg(i);
                store.beginPrint(print);
            }
            for (int id = 1; id <= PrintedHereStore::kMaxHandedOver + 10; ++id)
                store.addHandedOver(id, QStringLiteral("h-%1").arg(id));
            QCOMPARE(store.printsInHand().size(), 100);
        }
        PrintedHereStore store(h.path());
        const QList<PrintedHereStore::PrintInHand> prints = store.printsInHand();
        QCOMPARE(prints.size(), 100);
        QCOMPARE(prints.first().resultId, QString("r-0"));
        QCOMPARE(prints.last().serial, 100);
        QVERIFY(h.bytes().size() <= PrintedHereStore::kMaxFileBytes);

        h.write(R"({"entries": [{"kind": "inHand", "printId": 7, "copies": 1, "jobs": [],)"
                R"( "at": 1, "serial": 1099511627776}]})");
        PrintedHereStore atLimit(h.path());
        PrintedHereStore::PrintInHand next;
        next.printId = 8;
        QCOMPARE(atLimit.beginPrint(next), PrintedHereStore::kMaxSerial + 1);
        QCOMPARE(PrintedHereStore(h.path()).printsInHand().size(), 1);
    }

    // A cloud task's outcome is kept with its record and read back after a
    // restart; the success report of a print here that the record keeps is
    // not due beside it.
    void anOutcomeRunsOnAcrossARestart() {
        Home h;
        qint64 failed = 0;
        {
            PrintedHereStore store(h.path());
            PrintedHereStore::PrintInHand task;
            task.printId = 41;
            task.copies = 3;
            failed = store.beginPrint(task);
            store.setOutcome(failed, false, QStringLiteral("打印在自助机停止时中断（已打印 1/3 份）"));
            store.addPrintedHere(42, "r-42");
            task.printId = 42;
            store.setOutcome(store.beginPrint(task), true, QString());
            QCOMPARE(store.outcomesAwaitingReport(), 2);
        }
        PrintedHereStore store(h.path());
        QCOMPARE(store.serialOfTask(41), std::optional<qint64>(failed));
        const std::optional<PrintedHereStore::PrintInHand> kept = store.printInHand(failed);
        QVERIFY(kept && kept->outcome);
        QVERIFY(!kept->outcome->success);
        QCOMPARE(kept->outcome->printError, QString("打印在自助机停止时中断（已打印 1/3 份）"));
        QCOMPARE(kept->outcome->atMs, h.clock->nowMillis());
        QVERIFY(store.printInHand(*store.serialOfTask(42))->outcome->success);
        QVERIFY(store.reportsDue().isEmpty());
        store.endPrint(*store.serialOfTask(42));
        QCOMPARE(store.reportsDue().size(), 1);
    }

    // A change that could not be written (a full disk) reaches the disk by
    // itself once there is room: at the next retry, 30 s on, with no other
    // change; the log says so, and a restart finds it.
    void aChangeKeptInMemoryIsWrittenLater_data() {
        QTest::addColumn<bool>("atQuit");
        QTest::newRow("by the 30 s round") << false;
        QTest::newRow("at the quit") << true;
    }
    void aChangeKeptInMemoryIsWrittenLater() {
        QFETCH(bool, atQuit);
        Home h;
        SmallTmpfs fs(QFileInfo(h.path()).absolutePath());
        SKIP_WITHOUT_TMPFS(fs);
        PrintedHereStore store(h.path());
        store.addPrintedHere(12, "r-12");
        QVERIFY(fs.fill());
        PrintedHereStore::PrintInHand task;
        task.printId = 13;
        store.beginPrint(task);
        QVERIFY(store.unsaved());
        h.clock->advance(PrintedHereStore::kRetrySaveMs);
        QVERIFY(store.unsaved());
        QVERIFY(!PrintedHereStore(h.path()).serialOfTask(13));

        fs.release();
        if (atQuit) {
            QVERIFY(QMetaObject::invokeMethod(qApp, "aboutToQuit", Qt::DirectConnection));
        } else {
            h.clock->advance(PrintedHereStore::kRetrySaveMs - 1);
            QVERIFY(store.unsaved());
            h.clock->advance(1);
        }
        QVERIFY(!store.unsaved());
        QVERIFY(h.logText().contains(
            QStringLiteral("✅ 此前未能保存的本机打印记录已写入: ") + h.path()));
        const PrintedHereStore again(h.path());
        QVERIFY(again.isPrintedHere(12));
        QVERIFY(again.serialOfTask(13));
    }

    // On a data folder that fills up (a small tmpfs, as root) a change is
    // not written: the file keeps what it held, the log file names the full
    // disk, and this run still knows the print. With room again the next
    // change writes every entry.
    void aRewriteOnAFullDiskKeepsTheFile() {
        Home h;
        SmallTmpfs fs(QFileInfo(h.path()).absolutePath());
        SKIP_WITHOUT_TMPFS(fs);
        PrintedHereStore store(h.path());
        store.addPrintedHere(12, "r-12");
        const QByteArray before = h.bytes();
        QVERIFY(before.contains("r-12"));
        QVERIFY(fs.fill());

        QVERIFY(!store.unsaved());
        store.addPrintedHere(13, "r-13");
        QCOMPARE(h.bytes(), before);
        QVERIFY(store.isPrintedHere(13));
        QVERIFY(store.unsaved());
        QVERIFY2(h.logText().contains(QStringLiteral("⚠️ 无法保存本机打印记录: 存储空间不足")),
                 qPrintable(h.logText()));
        // A restart now finds the record that was on disk, not an empty store.
        QVERIFY(PrintedHereStore(h.path()).isPrintedHere(12));
        QVERIFY(!QFile::exists(h.path() + ".corrupt"));

        fs.release();
        store.addHandedOver(14, "r-14");
        QVERIFY(!store.unsaved());
        const PrintedHereStore again(h.path());
        QVERIFY(again.isPrintedHere(12));
        QVERIFY(again.isPrintedHere(13));
        QVERIFY(again.isHandedOver(14));
    }
};

LUMORA_TEST_MAIN(TestPrintedHereStore)
#include "tst_printed_here_store.moc"
