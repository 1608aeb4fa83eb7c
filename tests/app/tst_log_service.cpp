/*
 * Checks the log service against real files: line format, file names, permissions, the clean-up of
 * old files, and what happens when the disk is full or the folder cannot be made. LogService is
 * one instance for the whole process, so a test starts with a fresh TempHome, sets a fake clock
 * where dates matter, prepares the folder, and only then calls init(), which opens the day's file
 * and cleans up. Lines logged before init() are dropped. Console output is caught by ConsolePipe,
 * and FileSizeLimit or a small tmpfs stands in for a full disk.
 */
#include <csignal>
#include <cstdio>

#include <sys/resource.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QThread>
#include <QtConcurrent>

#include "app/clock.h"
#include "app/log_service.h"
#include "support/fake_clock.h"
#include "support/small_tmpfs.h"
#include "support/temp_home.h"
#include "support/test_main.h"

namespace {

// A file that cannot be opened reads as empty, so a test that expects some text to be missing also
// needs a check for text that is there.
QByteArray readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

// The newline at the end of the file would give an extra empty piece, which is dropped: "a\nb\n"
// gives two lines, and an empty file gives none.
QStringList fileLines(const QString& path) {
    QStringList lines = QString::fromUtf8(readAll(path)).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

void touch(const QString& path, const QDateTime& modified) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("x");
    file.close();
    // The file is closed and opened again before its time is set, because a buffered write flushed
    // later would move the time back to now. ReadWrite keeps the content.
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
    file.close();
}

// Takes local time, as the log's file names and time stamps do. micro is the part below one
// second, so 250000 means a quarter of a second.
qint64 localMicros(int y, int mo, int d, int h, int mi, int s, int micro) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s)).toMSecsSinceEpoch() * 1000 + micro;
}

// Everything printed to the console meanwhile, through a pipe (no file,
// so no file size limit applies to it).
class ConsolePipe {
public:
    ConsolePipe() {
        // Text already buffered belongs to the real console; without this flush it would end up in
        // the pipe.
        std::fflush(stdout);
        // If no pipe can be made, m_saved stays -1, stdout is left alone and text() returns
        // nothing.
        if (::pipe(m_pipe) != 0) return;
        m_saved = ::dup(fileno(stdout));
        ::dup2(m_pipe[1], fileno(stdout));
    }
    ~ConsolePipe() { restore(); }
    QString text() {
        // Must come before the reading: it closes the last write ends of the pipe, and without
        // that read() would wait for more instead of reporting the end. Nothing is read until
        // then, so what is printed meanwhile has to fit into the pipe's buffer.
        restore();
        QByteArray bytes;
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::read(m_pipe[0], buffer, sizeof buffer)) > 0) bytes.append(buffer, n);
        return QString::fromUtf8(bytes);
    }

private:
    void restore() {
        // Makes a second call harmless: text() restores stdout, and the destructor then calls this
        // again.
        if (m_saved < 0) return;
        // Pushes the buffered text into the pipe while stdout still points to it.
        std::fflush(stdout);
        ::dup2(m_saved, fileno(stdout));
        ::close(m_saved);
        ::close(m_pipe[1]);
        m_saved = -1;
    }
    int m_pipe[2] = {-1, -1};
    int m_saved = -1;
};

// Files of this process cannot grow past bytes while it lives: writes past
// it fail as on a full disk.
class FileSizeLimit {
public:
    // A write past the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write fails with an error instead, as the tests need.
    explicit FileSizeLimit(qint64 bytes) {
        ::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        // Only the soft limit is lowered. The hard limit keeps its old value, because an ordinary
        // process could not raise it again in the destructor.
        struct rlimit limit = m_saved;
        limit.rlim_cur = rlim_t(bytes);
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &m_saved); }

private:
    struct rlimit m_saved {};
};

}  // namespace

class TestLogService : public QObject {
    Q_OBJECT
private slots:
    void lineFormat_data() {
        QTest::addColumn<int>("level");
        QTest::addColumn<qint64>("micros");
        QTest::addColumn<QString>("expected");
        const qint64 base = localMicros(2025, 3, 1, 14, 5, 9, 0);
        // Three more digits appear only when the time is not a whole number of milliseconds:
        // 123456 prints .123456, while 123000 prints .123 and zero prints .000.
        QTest::newRow("info, micros") << int(LogService::Level::Info) << base + 123456
                                      << "[I] TIME: 2025-03-01T14:05:09.123456 hello";
        QTest::newRow("debug, whole ms") << int(LogService::Level::Debug) << base + 123000
                                         << "[D] TIME: 2025-03-01T14:05:09.123 hello";
        QTest::newRow("warning, zero") << int(LogService::Level::Warning) << base
                                       << "[W] TIME: 2025-03-01T14:05:09.000 hello";
        QTest::newRow("error, one micro") << int(LogService::Level::Error) << base + 1
                                          << "[E] TIME: 2025-03-01T14:05:09.000001 hello";
        QTest::newRow("trace") << int(LogService::Level::Trace) << base + 5000
                               << "[T] TIME: 2025-03-01T14:05:09.005 hello";
        // The highest fraction must not be rounded up into the next second. This level's tag is a
        // whole word, where the other levels use one letter.
        QTest::newRow("fatal") << int(LogService::Level::Fatal) << base + 999999
                               << "[FATAL] TIME: 2025-03-01T14:05:09.999999 hello";
    }
    void lineFormat() {
        QFETCH(int, level);
        QFETCH(qint64, micros);
        QFETCH(QString, expected);
        QCOMPARE(LogService::formatLine(LogService::Level(level), micros, "hello"), expected);
    }

    void initWritesFirstLineToNewFolder() {
        TempHome home;
        ScopedFakeClock clock;
        // A quarter past the last second of 1 March; the 2000 ms added below lead to 00:00:01.250
        // on 2 March.
        clock->setNowMicros(localMicros(2025, 3, 1, 23, 59, 59, 250000));
        // Removes the folder in case it is there already, so that init() has to create it.
        QDir(home.documents() + "/logs").removeRecursively();

        LogService::instance().init();
        const QString path = home.documents() + "/logs/app_2025-03-01.log";
        QCOMPARE(LogService::instance().logFilePath(), path);

        // A run that passes midnight keeps the start-up day's file.
        clock->advance(2000);
        logInfo("[Test] after midnight");
        logDebug("[Test] 中文 debug");
        logWarning("[Test] multi\nline");
        logError("[Test] error");

        const QStringList lines = fileLines(path);
        QCOMPARE(lines.size(), 6);  // the multi-line message stays one entry over two lines
        // The last group is optional, since the microseconds are left out when they are zero.
        const QRegularExpression form(
            R"(^\[(I|D|W|E)\] TIME: \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(\d{3})? .+$)");
        QVERIFY2(form.match(lines[0]).hasMatch(), qPrintable(lines[0]));
        QCOMPARE(lines[0], "[I] TIME: 2025-03-01T23:59:59.250 LogService initialized. Log file: " + path);
        QCOMPARE(lines[1], QString("[I] TIME: 2025-03-02T00:00:01.250 [Test] after midnight"));
        QCOMPARE(lines[2], QString("[D] TIME: 2025-03-02T00:00:01.250 [Test] 中文 debug"));
        QCOMPARE(lines[3], QString("[W] TIME: 2025-03-02T00:00:01.250 [Test] multi"));
        QCOMPARE(lines[4], QString("line"));
        QVERIFY(!QFile::exists(home.documents() + "/logs/app_2025-03-02.log"));
    }

    void consoleOnlyPrintNeverReachesFile() {
        TempHome home;
        LogService::instance().init();
        debugPrint("[UsbMonitor] console only");
        // The control line: it proves that the file is being written, so the missing text above
        // means something.
        logInfo("[Test] visible");
        const QByteArray content = readAll(LogService::instance().logFilePath());
        QVERIFY(!content.contains("console only"));
        QVERIFY(content.contains("[Test] visible"));
    }

    // A full disk (here the process's file size limit) loses the lines that
    // do not fit, whole; the console hears of it once, and writing goes on
    // as soon as there is room again.
    void aFailedWriteIsNoticedOnceAndWritingResumes() {
        TempHome home;
        LogService::instance().init();
        logInfo("[Test] before");
        const QString path = LogService::instance().logFilePath();
        const qint64 size = QFileInfo(path).size();

        ConsolePipe console;
        {
            // 20 bytes are fewer than the level and time stamp alone take, so not even the start
            // of a line fits whole. The limit ends with this block, before the next line is
            // logged.
            FileSizeLimit full(size + 20);
            for (int i = 0; i < 3; ++i) logInfo(QStringLiteral("[Test] lost line %1 of some length").arg(i));
        }
        logInfo("[Test] after");
        // Read before the checks, as it also gives stdout back; a failure reported by them then
        // reaches the real console.
        const QString printed = console.text();

        const QStringList lines = fileLines(path);
        // The line from init(), the one before and the one after. A piece of a lost line would add
        // to the count or spoil the start of the last line.
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines[1].endsWith("[Test] before"));
        QVERIFY2(lines[2].startsWith("[I] TIME: ") && lines[2].endsWith("[Test] after"), qPrintable(lines[2]));
        // Three lines failed, but the note is printed for the first of them only.
        QCOMPARE(printed.count("LogService: cannot write " + path), 1);
        QVERIFY(printed.contains("lines are lost until it can be written again"));
        QCOMPARE(printed.count("LogService: writing to " + path + " again"), 1);
        // The lines still went to the console.
        QCOMPARE(printed.count("[Test] lost line"), 3);
    }

    // On a log folder that fills up (a small tmpfs, as root) a line that
    // only partly fits is written by Qt part-way without an error; the note
    // still names the full disk, and no piece of the line stays.
    void aFullDiskIsNamedInTheNote() {
        TempHome home;
        // Mounted before init(), so that the log file is created on the small file system.
        // Declared after home, so it is also destroyed before it.
        SmallTmpfs fs(home.documents() + "/logs");
        SKIP_WITHOUT_TMPFS(fs);
        LogService::instance().init();
        const QString path = LogService::instance().logFilePath();
        QVERIFY(fs.fill());
        const QByteArray before = readAll(path);

        ConsolePipe console;
        // Longer than a 4096-byte page, so the room left in the file's last page may take a piece
        // of the line but not all of it.
        logInfo("[Test] " + QString(6000, QLatin1Char('x')));
        const QString printed = console.text();
        QVERIFY2(printed.contains("LogService: cannot write " + path + QStringLiteral(" (存储空间不足)")),
                 qPrintable(printed.right(300)));
        QVERIFY(!printed.contains(qt_error_string(-1)));
        QCOMPARE(readAll(path), before);
    }

    void callsBeforeInitAreDropped() {
        TempHome home;
        logInfo("[Test] too early");
        logError("[Test] too early");
        // Earlier tests in this process have called init(), so this also checks that a new
        // TempHome begins without a logger. The calls must not create the folder either.
        QVERIFY(!LogService::instance().hasLogger());
        QVERIFY(!QDir(home.documents() + "/logs").exists());
    }

    void uncreatableFolderLeavesProgramRunning() {
        TempHome home;
        // The documents folder is a plain file, so "logs" cannot be made in it.
        QDir(home.documents()).removeRecursively();
        // Takes the place of the folder just removed. A plain file blocks the creation of "logs"
        // for root as well, which missing permissions would not.
        QFile blocker(home.path() + "/Documents");
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        LogService::instance().init();
        QVERIFY(!LogService::instance().hasLogger());
        logInfo("[Test] dropped");  // must not crash
        // With no folder to list, the answer is an empty list and not an error.
        QVERIFY(LogService::instance().getLogFiles().isEmpty());
    }

    void cleanOldLogsBoundaries() {
        TempHome home;
        ScopedFakeClock clock;
        const QDateTime now = QDateTime(QDate(2025, 3, 20), QTime(10, 0, 0));
        clock->setNowMicros(now.toMSecsSinceEpoch() * 1000);
        const QString dir = home.documents() + "/logs";
        QDir().mkpath(dir);
        // 6 * 24 + 23 is 167 hours, one short of the 168 that make seven days. The next file is
        // exactly seven days old and already goes, so the limit itself counts as too old.
        touch(dir + "/app_2025-03-13.log", now.addSecs(-(6 * 24 + 23) * 3600));  // 6 d 23 h: kept
        touch(dir + "/app_2025-03-12.log", now.addDays(-7));                     // 7 d: deleted
        touch(dir + "/app_2025-01-01.log", now.addDays(-70));                    // deleted
        // This file and the two below are far past the limit, so only their names can save them:
        // the prefix, the date and the .log ending all have to match.
        touch(dir + "/other-program.log", now.addDays(-30));                     // not ours
        touch(dir + "/app_backup.log", now.addDays(-30));                        // not ours
        touch(dir + "/app_2025-01-02.txt", now.addDays(-30));                    // not a log

        LogService::instance().init();

        QVERIFY(QFile::exists(dir + "/app_2025-03-13.log"));
        QVERIFY(!QFile::exists(dir + "/app_2025-03-12.log"));
        QVERIFY(!QFile::exists(dir + "/app_2025-01-01.log"));
        QVERIFY(QFile::exists(dir + "/other-program.log"));
        QVERIFY(QFile::exists(dir + "/app_backup.log"));
        QVERIFY(QFile::exists(dir + "/app_2025-01-02.txt"));
    }

    // The files hold the device id, account names and masked bodies: owner
    // only, also when the folder was made earlier with the default mode.
    void folderAndFileAreOwnerOnly_data() {
        QTest::addColumn<bool>("folderExisted");
        QTest::newRow("new folder") << false;
        QTest::newRow("folder made before, 0755") << true;
    }
    void folderAndFileAreOwnerOnly() {
        QFETCH(bool, folderExisted);
        TempHome home;
        const QString dir = home.documents() + "/logs";
        if (folderExisted) {
            QVERIFY(QDir().mkpath(dir));
            // Set explicitly, because the mode that mkpath() gives depends on the umask of the
            // process.
            QVERIFY(QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                                   QFileDevice::ReadGroup | QFileDevice::ExeGroup |
                                                   QFileDevice::ReadOther | QFileDevice::ExeOther));
        }
        LogService::instance().init();
        logInfo("[Test] a line");
        // Qt reports the rights of the user running the test next to those of the owner. They are
        // masked out, so the comparison sees only the owner, group and other bits.
        const auto userBits = QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser;
        QCOMPARE(QFileInfo(dir).permissions() & ~userBits,
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // The file has no execute bit, unlike the folder, which needs it to be entered.
        QCOMPARE(QFileInfo(LogService::instance().logFilePath()).permissions() & ~userBits,
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }

    // A booth that runs for weeks also cleans up once a day, and keeps
    // writing to the start-up day's file.
    void cleanUpRunsOnceADayWhileRunning_data() {
        QTest::addColumn<int>("hoursLater");
        QTest::addColumn<bool>("deleted");
        // After 23 hours the file is 179 hours old, more than seven days, and still there: the
        // time since the last clean-up decides when the next one runs, not the age of the files.
        QTest::newRow("23 hours later") << 23 << false;
        QTest::newRow("24 hours later") << 24 << true;
        QTest::newRow("three days later") << 72 << true;
    }
    void cleanUpRunsOnceADayWhileRunning() {
        QFETCH(int, hoursLater);
        QFETCH(bool, deleted);
        TempHome home;
        ScopedFakeClock clock;
        const QDateTime start = QDateTime(QDate(2025, 3, 20), QTime(10, 0, 0));
        clock->setNowMicros(start.toMSecsSinceEpoch() * 1000);
        const QString dir = home.documents() + "/logs";
        QDir().mkpath(dir);
        // 6 days and 12 hours old at start-up: kept then, 7 days old a day later.
        const QString old = dir + "/app_2025-03-13.log";
        // 156 hours old when init() does its first clean-up, which therefore keeps it.
        touch(old, start.addSecs(-(6 * 24 + 12) * 3600));
        LogService::instance().init();
        QVERIFY(QFile::exists(old));
        const QString today = LogService::instance().logFilePath();

        // The clock counts in milliseconds. The cast comes first so that the product is computed
        // in 64 bits; as a 32-bit int it would overflow from 597 hours on.
        clock->advance(qint64(hoursLater) * 3600 * 1000);
        logInfo("[Test] still running");
        QCOMPARE(!QFile::exists(old), deleted);
        QCOMPARE(LogService::instance().logFilePath(), today);
        QVERIFY(fileLines(today).last().endsWith("[Test] still running"));

        // The next run is a day after this one, not at every line.
        touch(old, clock->now().addDays(-8));
        logInfo("[Test] again");
        QVERIFY(QFile::exists(old));
    }

    void getLogFilesNewestFirst() {
        TempHome home;
        const QString dir = home.documents() + "/logs";
        QDir().mkpath(dir);
        // Both files get practically the same time, so the expected order has to come from the
        // date in the name. The real time is also later than the fake clock set below, which keeps
        // the clean-up in init() from removing them.
        touch(dir + "/app_2025-01-09.log", QDateTime::currentDateTime());
        touch(dir + "/app_2025-01-10.log", QDateTime::currentDateTime());
        touch(dir + "/notes.txt", QDateTime::currentDateTime());
        QVERIFY(LogService::instance().getLogFiles().isEmpty());  // before init: no folder known
        ScopedFakeClock clock;
        // On this date init() continues the existing app_2025-01-10.log, so no third log file
        // joins the list.
        clock->setNowMicros(localMicros(2025, 1, 10, 9, 0, 0, 0));
        LogService::instance().init();
        QStringList names;
        for (const auto& f : LogService::instance().getLogFiles()) names << f.fileName();
        QCOMPARE(names, (QStringList{"app_2025-01-10.log", "app_2025-01-09.log"}));
    }

    void linesFromWorkerThreadsStayWhole() {
        TempHome home;
        LogService::instance().init();
        // Constant integers known at compile time, which is why the lambda can use perThread
        // without capturing it.
        const int threads = 4, perThread = 200;
        QList<QFuture<void>> futures;
        for (int t = 0; t < threads; ++t) {
            futures << QtConcurrent::run([t] {
                for (int i = 0; i < perThread; ++i) {
                    logInfo(QStringLiteral("[Worker] t%1 line %2 %3").arg(t).arg(i).arg(QString(40, 'x')));
                }
            });
        }
        // The file may be read only after every worker has finished; otherwise the count would
        // depend on timing.
        for (auto& f : futures) f.waitForFinished();
        const QStringList lines = fileLines(LogService::instance().logFilePath());
        // 4 * 200 lines from the workers and the one that init() writes.
        QCOMPARE(lines.size(), threads * perThread + 1);
        // Anchored at both ends, so two lines run together or a line cut in half cannot match.
        const QRegularExpression form(R"(^\[I\] TIME: \S+ \[Worker\] t\d line \d+ x{40}$)");
        // Starts at 1 to pass over the line from init(). The order of the workers' lines is left
        // open, as the threads run side by side.
        for (int i = 1; i < lines.size(); ++i) QVERIFY2(form.match(lines[i]).hasMatch(), qPrintable(lines[i]));
    }
};

LUMORA_TEST_MAIN(TestLogService)
#include "tst_log_service.moc"
