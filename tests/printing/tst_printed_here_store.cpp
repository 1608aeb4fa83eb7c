#include <memory>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTest>

#include <sys/stat.h>

#include "app/json.h"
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
    // is due for a day. Both count the time the booth ran, on across a
    // restart, whatever its wall clock does: set forward past the window,
    // set back a year, or set right after the entry was made a year ahead.
    void windowsCountTheTimeTheBoothRan_data() {
        QTest::addColumn<QString>("window");
        QTest::addColumn<qint64>("shiftBeforeMs");  // the wall clock before the entry is made
        QTest::addColumn<qint64>("shiftAfterMs");   // and after
        QTest::addColumn<QString>("restart");       // halfway: none, quit, kill
        constexpr qint64 hour = 60 * 60 * 1000;
        constexpr qint64 year = 365 * 24 * hour;
        for (const QString window : {"awaitingTask", "report"}) {
            const QByteArray name = window.toUtf8();
            QTest::newRow(name + ": as it runs") << window << qint64(0) << qint64(0) << "none";
            QTest::newRow(name + ": the wall clock set forward a day")
                << window << qint64(0) << 25 * hour << "none";
            QTest::newRow(name + ": the wall clock set back a year")
                << window << qint64(0) << -year << "none";
            QTest::newRow(name + ": made a year ahead, the clock set right")
                << window << year << -year << "none";
            QTest::newRow(name + ": a quit halfway") << window << qint64(0) << qint64(0) << "quit";
            QTest::newRow(name + ": made a year ahead, a kill halfway")
                << window << year << -year << "kill";
        }
    }
    void windowsCountTheTimeTheBoothRan() {
        QFETCH(QString, window);
        QFETCH(qint64, shiftBeforeMs);
        QFETCH(qint64, shiftAfterMs);
        QFETCH(QString, restart);
        Home h;
        const auto shiftWall = [&h](qint64 ms) {
            h.clock->setNowMicros(h.clock->nowMicros() + ms * 1000);
        };
        const qint64 windowMs = window == "awaitingTask" ? PrintedHereStore::kAwaitingTaskMs
                                                         : PrintedHereStore::kReportWindowMs;
        auto store = std::make_unique<PrintedHereStore>(h.path());
        const auto open = [&store, &window] {
            return window == "awaitingTask" ? store->isAwaitingTask("r-1")
                                            : store->reportsDue().size() == 1;
        };
        shiftWall(shiftBeforeMs);
        if (window == "awaitingTask") {
            store->markAwaitingTask("r-1");
        } else {
            store->addPrintedHere(7, "r-7");
        }
        shiftWall(shiftAfterMs);
        QVERIFY(open());
        h.clock->advance(windowMs / 2);
        if (restart != "none") {
            if (restart == "quit") {
                QVERIFY(QMetaObject::invokeMethod(qApp, "aboutToQuit", Qt::DirectConnection));
            } else {
                // A kill keeps what the last report round wrote.
                store->keepBoothTime();
            }
            store.reset();
            store = std::make_unique<PrintedHereStore>(h.path());
        }
        h.clock->advance(windowMs / 2 - 1000);
        QVERIFY(open());
        h.clock->advance(1000);
        QVERIFY(!open());
        // Read again after a quit, it stays ended.
        QVERIFY(QMetaObject::invokeMethod(qApp, "aboutToQuit", Qt::DirectConnection));
        store.reset();
        store = std::make_unique<PrintedHereStore>(h.path());
        QVERIFY(!open());
    }

    // A file written before booth time was kept counts each window from its
    // wall time; a time in the future counts from now.
    void aFileWithoutBoothTimeCountsFromItsWallTime_data() {
        QTest::addColumn<qint64>("ageMs");   // of the mark and the report
        QTest::addColumn<qint64>("leftMs");  // of the mark's window
        QTest::newRow("made 9 minutes ago") << qint64(9 * 60 * 1000) << qint64(60 * 1000);
        QTest::newRow("made a year ahead")
            << -qint64(365) * 24 * 60 * 60 * 1000 << PrintedHereStore::kAwaitingTaskMs;
    }
    void aFileWithoutBoothTimeCountsFromItsWallTime() {
        QFETCH(qint64, ageMs);
        QFETCH(qint64, leftMs);
        Home h;
        const QByteArray at = QByteArray::number(h.clock->nowMillis() - ageMs);
        h.write(
            R"({"entries": [{"kind": "awaitingTask", "resultId": "r-1", "at": )" + at +
            R"(}, {"kind": "printedHere", "printId": 7, "resultId": "r-7", "report": "pending", "at": )" +
            at + "}]}");
        const PrintedHereStore store(h.path());
        h.clock->advance(leftMs - 1000);
        QVERIFY(store.isAwaitingTask("r-1"));
        h.clock->advance(1000);
        QVERIFY(!store.isAwaitingTask("r-1"));
        h.clock->advance(PrintedHereStore::kReportWindowMs - std::max<qint64>(ageMs, 0) - leftMs -
                         1000);
        QCOMPARE(store.reportsDue().size(), 1);
        h.clock->advance(1000);
        QVERIFY(store.reportsDue().isEmpty());
    }

    // A file not of the store's shape is moved aside with a log line, the
    // store starts empty and keeps working; a file cut short keeps the
    // entries before the cut, a copy of it aside; an entry it cannot read,
    // nested too deep or too large is dropped alone.
    void filesItRefuses_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("aside");  // none, moved, copied
        QTest::addColumn<int>("entries");
        QTest::addColumn<QString>("logged");
        const QByteArray good = R"({"kind": "printedHere", "printId": 3, "resultId": "r-3", )"
                                R"("report": "taken", "at": 1})";
        const QString refused = "[PrintedHereStore] ⚠️ 本机打印记录无法读取";
        const QString cut =
            "[PrintedHereStore] ⚠️ 本机打印记录不完整，已保留此前可读取的 1 "
            "条";
        QTest::newRow("empty") << QByteArray() << "moved" << 0 << refused;
        QTest::newRow("not JSON") << QByteArray("printed") << "moved" << 0 << refused;
        QTest::newRow("a list") << QByteArray("[]") << "moved" << 0 << refused;
        QTest::newRow("entries not a list")
            << QByteArray(R"({"entries": {}})") << "moved" << 0 << refused;
        QTest::newRow("no entries") << QByteArray(R"({"boothMs": 5})") << "moved" << 0 << refused;
        QTest::newRow("cut short")
            << QByteArray(R"({"entries": [)" + good + ", {\"kind\": \"pri") << "copied" << 1 << cut;
        QTest::newRow("a brace for the list's end")
            << QByteArray(R"({"entries": [)" + good + "}") << "copied" << 1 << cut;
        QTest::newRow("an entry nested too deep")
            << QByteArray(R"({"entries": [)" + good + ", " + QByteArray(20, '[') +
                          QByteArray(20, ']') + "]}")
            << "none" << 1 << "1 条无法读取";
        QTest::newRow("an entry larger than its limit")
            << QByteArray(
                   R"({"entries": [)" + good +
                   R"(, {"kind": "printedHere", "printId": 4, "report": "taken", "at": 1, "resultId": ")" +
                   QByteArray(PrintedHereStore::kMaxEntryBytes, 'r') + R"("}]})")
            << "none" << 1 << "1 条无法读取";
        QTest::newRow("a member of its own past the file's limit")
            << QByteArray("{\"pad\": [\"" + QByteArray(PrintedHereStore::kMaxFileBytes, 'x') +
                          "\"], \"entries\": [" + good + "]}")
            << "none" << 1 << "超出上限";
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
                   R"( "jobs": [{"id": 1, "queue": ")" +
                   QByteArray(300, 'q') +
                   R"("}]})"
                   R"(, {"kind": "inHand", "printId": 7, "serial": 6, "copies": 51, "jobs": [], "at": 1})"
                   R"(, {"kind": "inHand", "printId": 7, "serial": 9223372036854775807, "copies": 1,)"
                   R"( "jobs": [], "at": 1})"
                   R"(, {"kind": "inHand", "resultId": "r-local", "serial": 7, "copies": 1, "jobs": [],)"
                   R"( "at": 1, "outcome": {"success": true, "at": 1}})"
                   R"(, {"kind": "inHand", "printId": 7, "serial": 8, "copies": 1, "jobs": [], "at": 1,)"
                   R"( "outcome": {"success": "yes", "at": 1}})"
                   R"(, {"kind": "givenUp", "job": {"id": 0, "queue": "DNP"}, "at": 1})"
                   R"(, {"kind": "givenUp", "at": 1}]})")
            << "none" << 1 << "17 条无法读取";
    }
    void filesItRefuses() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, aside);
        QFETCH(int, entries);
        QFETCH(QString, logged);
        Home h;
        h.write(bytes);
        PrintedHereStore store(h.path());
        QCOMPARE(store.entryCount(), entries);
        const QString corrupt = h.path() + ".corrupt";
        QCOMPARE(QFile::exists(corrupt), aside != "none");
        QCOMPARE(QFile::exists(h.path()), aside != "moved");
        if (aside != "none") QCOMPARE(QFile(corrupt).size(), qint64(bytes.size()));
        if (entries > 0) QVERIFY(store.isPrintedHere(3));
        QVERIFY2(h.logText().contains(logged), qPrintable(h.logText()));
        // The booth goes on: what it prints now is kept and read back.
        store.addPrintedHere(9, "r-9");
        const PrintedHereStore again(h.path());
        QVERIFY(again.isPrintedHere(9));
        QCOMPARE(again.entryCount(), entries + 1);
    }

    // A print in hand ends with its outcome, never by a bound: a hundred of
    // them (a line of guests' prints, tasks whose reports wait) and a full
    // bound of every other kind are all read back.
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
    }

    // The most the booth keeps, each entry at its largest (every bound full,
    // 50 prints waiting and 20 outcomes awaiting their report, 50 jobs each
    // of the longest queue name, the longest error), and 239 prints in hand
    // (past the size an earlier reader took): with five more outcomes the
    // file is written within its limit and read back whole.
    void whatTheStoreWritesItReadsBackWhole_data() {
        QTest::addColumn<int>("inHand");
        QTest::addColumn<int>("jobs");
        QTest::addColumn<QString>("queue");
        QTest::addColumn<bool>("everyBoundFull");
        QTest::newRow("the most the booth keeps")
            << 71 << PrintedHereStore::kMaxJobsInHand << QString(256, QChar(u'队')) << true;
        QTest::newRow("239 prints in hand") << 239 << 20 << QString("DNP_DS-RX1HS") << false;
    }
    void whatTheStoreWritesItReadsBackWhole() {
        QFETCH(int, inHand);
        QFETCH(int, jobs);
        QFETCH(QString, queue);
        QFETCH(bool, everyBoundFull);
        Home h;
        const QString error(PrintedHereStore::kMaxPrintErrorChars, QChar(u'错'));
        Json entries = Json::array();
        const auto add = [&entries](Json entry) {
            entry["at"] = 1;
            entries.push_back(std::move(entry));
        };
        const auto id = [](const char* kind, int n) {
            return QStringLiteral("%1-%2-").arg(kind).arg(n).toStdString() + std::string(40, 'r');
        };
        if (everyBoundFull) {
            for (int n = 1; n <= PrintedHereStore::kMaxPrintedHere; ++n)
                add({{"kind", "printedHere"},
                     {"printId", n},
                     {"resultId", id("p", n)},
                     {"report", "pending"}});
            for (int n = 1; n <= PrintedHereStore::kMaxHandedOver; ++n)
                add({{"kind", "handedOver"}, {"printId", 10000 + n}, {"resultId", id("h", n)}});
            for (int n = 1; n <= PrintedHereStore::kMaxGivenUp; ++n)
                add({{"kind", "givenUp"},
                     {"printId", n},
                     {"job", {{"id", n}, {"queue", queue.toStdString()}}}});
            for (int n = 1; n <= PrintedHereStore::kMaxAwaitingTask; ++n) {
                add({{"kind", "awaitingTask"}, {"resultId", id("a", n)}});
                entries.back()["at"] = h.clock->nowMillis();
            }
        }
        for (int n = 0; n < inHand; ++n) {
            Json made = Json::array();
            for (int job = 1; job <= jobs; ++job)
                made.push_back({{"id", n * 100 + job}, {"queue", queue.toStdString()}});
            Json entry = {{"kind", "inHand"}, {"printId", 50000 + n}, {"serial", n + 1},
                          {"copies", jobs},   {"jobs", made},         {"resultId", id("t", n)}};
            if (n >= 5)
                entry["outcome"] = {
                    {"success", false}, {"printError", error.toStdString()}, {"at", 1}};
            add(std::move(entry));
        }
        h.write(QByteArray::fromStdString(Json::object({{"entries", entries}}).dump()));
        const int total = int(entries.size());
        {
            PrintedHereStore store(h.path());
            QCOMPARE(store.entryCount(), total);
            for (int n = 0; n < 5; ++n) store.setOutcome(n + 1, true, QString());
            QVERIFY(!store.unsaved());
            QCOMPARE(store.entryCount(), total);
        }
        const qint64 bytes = h.bytes().size();
        QVERIFY2(bytes > 512 * 1024 && bytes <= PrintedHereStore::kMaxFileBytes / 2,
                 qPrintable(QString::number(bytes)));
        const PrintedHereStore store(h.path());
        QVERIFY(!QFile::exists(h.path() + ".corrupt"));
        QCOMPARE(store.entryCount(), total);
        QCOMPARE(store.printsInHand().size(), inHand);
        for (int n = 0; n < inHand; ++n) {
            const std::optional<PrintedHereStore::PrintInHand> print = store.printInHand(n + 1);
            QVERIFY(print && print->outcome);
            QCOMPARE(print->printId, std::optional<qint64>(50000 + n));
            QCOMPARE(print->jobs.size(), jobs);
            QCOMPARE(print->jobs.last().queue, queue);
            QCOMPARE(print->outcome->success, n < 5);
            QCOMPARE(print->outcome->printError, n < 5 ? QString() : error);
        }
        QVERIFY(!h.logText().contains("舍弃"));
        QVERIFY(!h.logText().contains("无法读取"));
    }

    // A file beyond the bounds (10 000 entries, 1 MB), or beyond the size
    // the store writes, keeps its prints in hand, the prints here whose task
    // may still be pulled, and the newest of every kind; the log says what
    // it dropped.
    void aFileBeyondItsBoundsKeepsWhatMatters_data() {
        QTest::addColumn<int>("entries");
        QTest::newRow("10 000 entries") << 10000;
        QTest::newRow("beyond the size the store writes") << 100000;
    }
    void aFileBeyondItsBoundsKeepsWhatMatters() {
        QFETCH(int, entries);
        Home h;
        const qint64 now = h.clock->nowMillis();
        QByteArray file = "{\"entries\": [\n";
        const auto add = [&file](const Json& entry) { file += dumpJson(entry) + ",\n"; };
        // The oldest: three prints here whose report is not taken yet.
        for (int id = 1; id <= 3; ++id)
            add({{"kind", "printedHere"},
                 {"printId", id},
                 {"resultId", "r-pending"},
                 {"report", "pending"},
                 {"at", now}});
        const int older = entries - 6;
        for (int i = 0; i < older; ++i) {
            add({{"kind", i % 3 == 0 ? "handedOver" : "printedHere"},
                 {"printId", 1000 + i},
                 {"resultId", QStringLiteral("result-%1-5f0c2e9b7a").arg(1000 + i).toStdString()},
                 {"report", "taken"},
                 {"at", 1}});
        }
        for (int i = 1; i <= 3; ++i) {
            add({{"kind", "inHand"},
                 {"printId", 900 + i},
                 {"serial", i},
                 {"copies", 1},
                 {"jobs", Json::array({{{"id", i}, {"queue", "DNP_DS-RX1HS"}}})},
                 {"at", now}});
        }
        file.chop(2);
        file += "]}";
        h.write(file);
        QVERIFY(file.size() > 512 * 1024);
        PrintedHereStore store(h.path());
        QVERIFY(!QFile::exists(h.path() + ".corrupt"));
        QCOMPARE(store.printsInHand().size(), 3);
        for (int i = 1; i <= 3; ++i) QVERIFY(store.serialOfTask(900 + i));
        for (int id = 1; id <= 3; ++id)
            QCOMPARE(store.reportOf(id), std::optional<Report>(Report::pending));
        // The newest of each kind.
        for (int id = 1000 + older - 3; id < 1000 + older; ++id)
            QVERIFY(store.isPrintedHere(id) || store.isHandedOver(id));
        QVERIFY(!store.isPrintedHere(1001));
        QCOMPARE(store.entryCount(),
                 3 + PrintedHereStore::kMaxPrintedHere + PrintedHereStore::kMaxHandedOver);
        QVERIFY2(
            h.logText().contains(
                QStringLiteral("条及各类最新的记录，舍弃 %1 条").arg(entries - store.entryCount())),
            qPrintable(h.logText()));
        // Written again within the limit, and read back as it is.
        store.addHandedOver(5, "r-5");
        QVERIFY(h.bytes().size() <= PrintedHereStore::kMaxFileBytes);
        QCOMPARE(PrintedHereStore(h.path()).entryCount(), store.entryCount());
    }

    // A new serial is one the reader takes, also beside a print at the bound,
    // and never that of a print ended before it, across a restart too.
    void aNewSerialIsAlwaysOneTheReaderTakes() {
        Home h;
        h.write(R"({"entries": [{"kind": "inHand", "printId": 7, "copies": 1, "jobs": [],)"
                R"( "at": 1, "serial": 1099511627776}]})");
        qint64 serial = 0;
        {
            PrintedHereStore store(h.path());
            PrintedHereStore::PrintInHand next;
            next.printId = 8;
            serial = store.beginPrint(next);
            QVERIFY(serial >= 1 && serial < PrintedHereStore::kMaxSerial);
        }
        PrintedHereStore store(h.path());
        QCOMPARE(store.printsInHand().size(), 2);
        QCOMPARE(store.serialOfTask(7), std::optional<qint64>(PrintedHereStore::kMaxSerial));
        QCOMPARE(store.serialOfTask(8), std::optional<qint64>(serial));
        QVERIFY(!h.logText().contains("无法读取"));

        store.endPrint(serial);
        PrintedHereStore::PrintInHand again;
        again.printId = 9;
        const qint64 after = PrintedHereStore(h.path()).beginPrint(again);
        QVERIFY(after != serial);
        QVERIFY(after >= 1 && after < PrintedHereStore::kMaxSerial);
    }

    // Prints in hand read under one serial are each kept, the later ones
    // under serials of their own (logged): ending one ends no other.
    void printsSharingASerialAreEachKept() {
        Home h;
        h.write(
            R"({"entries": [)"
            R"({"kind": "inHand", "printId": 7, "serial": 5, "copies": 1, "jobs": [], "at": 1},)"
            R"({"kind": "inHand", "printId": 8, "serial": 5, "copies": 1, "jobs": [], "at": 1},)"
            R"({"kind": "inHand", "resultId": "r-1", "serial": 5, "copies": 1, "jobs": [], "at": 1},)"
            R"({"kind": "inHand", "printId": 9, "serial": 6, "copies": 1, "jobs": [], "at": 1}]})");
        PrintedHereStore store(h.path());
        const QList<PrintedHereStore::PrintInHand> prints = store.printsInHand();
        QCOMPARE(prints.size(), 4);
        QSet<qint64> serials;
        for (const PrintedHereStore::PrintInHand& print : prints) serials.insert(print.serial);
        QCOMPARE(serials.size(), 4);
        QCOMPARE(prints[0].serial, 5);
        QCOMPARE(prints[3].serial, 6);
        QVERIFY(h.logText().contains("进行中的打印序号重复: serial=5, printId=8"));
        QVERIFY(h.logText().contains("进行中的打印序号重复: serial=5, resultId=r-1"));
        store.endPrint(5);
        QCOMPARE(store.printsInHand().size(), 3);
        QVERIFY(!store.serialOfTask(7));
        QVERIFY(store.serialOfTask(8));
        const PrintedHereStore again(h.path());
        QCOMPARE(again.printsInHand().size(), 3);
        QVERIFY(again.serialOfTask(8));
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
