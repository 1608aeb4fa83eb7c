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

    void theLastFiveHundredAreKept() {
        Home h;
        {
            PrintedHereStore store(h.path());
            for (int id = 1; id <= PrintedHereStore::kMaxEntries + 1; ++id)
                store.addPrintedHere(id, QStringLiteral("r-%1").arg(id));
            QCOMPARE(store.entryCount(), PrintedHereStore::kMaxEntries);
            QVERIFY(!store.isPrintedHere(1));
            QVERIFY(store.isPrintedHere(2));
        }
        const PrintedHereStore store(h.path());
        QCOMPARE(store.entryCount(), PrintedHereStore::kMaxEntries);
        QVERIFY(!store.isPrintedHere(1));
        QVERIFY(store.isPrintedHere(PrintedHereStore::kMaxEntries + 1));
        QVERIFY(h.bytes().size() <= PrintedHereStore::kMaxFileBytes);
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
                   R"(, {"kind": "printedHere", "printId": 5, "report": "maybe", "at": 1}]})")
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
            QVERIFY(h.logText().contains("5 条无法读取"));
        }
        // The booth goes on: what it prints now is kept and read back.
        store.addPrintedHere(9, "r-9");
        const PrintedHereStore again(h.path());
        QVERIFY(again.isPrintedHere(9));
        QCOMPARE(again.entryCount(), entries + 1);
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

        store.addPrintedHere(13, "r-13");
        QCOMPARE(h.bytes(), before);
        QVERIFY(store.isPrintedHere(13));
        QVERIFY2(h.logText().contains(QStringLiteral("⚠️ 无法保存本机打印记录: 存储空间不足")),
                 qPrintable(h.logText()));
        // A restart now finds the record that was on disk, not an empty store.
        QVERIFY(PrintedHereStore(h.path()).isPrintedHere(12));
        QVERIFY(!QFile::exists(h.path() + ".corrupt"));

        fs.release();
        store.addHandedOver(14, "r-14");
        const PrintedHereStore again(h.path());
        QVERIFY(again.isPrintedHere(12));
        QVERIFY(again.isPrintedHere(13));
        QVERIFY(again.isHandedOver(14));
    }
};

LUMORA_TEST_MAIN(TestPrintedHereStore)
#include "tst_printed_here_store.moc"
