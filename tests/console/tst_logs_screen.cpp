/*
 * Puts log files into the log service's own directory, opens the log screen on them and checks
 * what it lists, shows and deletes. LogsFixture writes the files, pushes the route and waits for
 * the loading to end; a file must be written before open(), or the screen refreshed, to be seen.
 * Deleting is checked on the disk as well as on the screen. The size limit is tested on
 * LogFileReader directly, without a screen.
 */
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>

#include "app/log_service.h"
#include "console/log_file_reader.h"
#include "console/ui/console_alert.h"
#include "console/ui/console_controls.h"
#include "console/ui/console_widgets.h"
#include "console/ui/logs_screen.h"
#include "console_fixture.h"
#include "support/test_main.h"

namespace {

struct LogsFixture : ConsoleFixture {
    explicit LogsFixture(const QString& language = QStringLiteral("zh"))
        : ConsoleFixture(language) {
        // Read in the body, when the ConsoleFixture base is already built, so that both values
        // reflect whatever it set up. The name is kept because clearAll() compares it after the
        // file itself has been deleted.
        dir = LogService::instance().logDirectory();
        today = QFileInfo(LogService::instance().logFilePath()).fileName();
    }
    // Truncates, so a name written twice holds only the last bytes. The file is closed when the
    // local QFile goes out of scope, which puts all bytes on disk before a screen reads them.
    QString write(const QString& name, const QByteArray& bytes) {
        const QString path = dir + "/" + name;
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(bytes);
        return path;
    }
    LogsScreen* open() {
        router().push("/logs");
        screen = qobject_cast<LogsScreen*>(router().currentScreen());
        waitIdle();
        return screen;
    }
    // The first round of events lets a load that is still queued begin; without it isLoading()
    // could be false because nothing had started yet. The second lets what was loaded reach the
    // widgets.
    void waitIdle() {
        QApplication::processEvents();
        waitFor([&] { return !screen->isLoading(); });
        QApplication::processEvents();
    }
    QStringList listed() const {
        QStringList names;
        for (const QFileInfo& file : screen->files()) names << file.fileName();
        return names;
    }
    // Opens the clear dialog and answers it: action 0 declines, action 1 confirms. It then waits
    // until the dialog has closed and the list has loaded again. Callers test the result against
    // null only, as the dialog is already closed when they get it.
    ConsoleAlert* answerClear(bool ok) {
        tap(screen->clearButton());
        settle();
        auto* alert = qobject_cast<ConsoleAlert*>(overlay().topDialog()->content());
        if (!alert) return nullptr;
        tap(alert->actions()[ok ? 1 : 0]);
        settle();
        waitIdle();
        return alert;
    }

    QString dir;
    QString today;
    // Becomes null by itself when the screen is destroyed, as the fixture does not own it.
    QPointer<LogsScreen> screen;
};

}  // namespace

class TestLogsScreen : public QObject {
    Q_OBJECT
private slots:
    // The later day comes first and is shown; a ".LOG" file is no log file.
    void newestFirst() {
        LogsFixture f;
        // Days after the booth's own file, so they come first whatever it logs.
        f.write("app_2025-03-05.log", "earlier day\n");
        f.write("app_2025-03-06.log", "later day\n");
        f.write("app_2025-03-07.LOG", "capitals\n");
        f.open();
        // Only the first two names are compared, because the booth's own log file may follow them.
        QCOMPARE(f.listed().mid(0, 2), (QStringList{"app_2025-03-06.log", "app_2025-03-05.log"}));
        // This file has the latest day of all, so if its suffix were accepted it would also take
        // the first place and be the one shown.
        QVERIFY(!f.listed().contains("app_2025-03-07.LOG"));
        QCOMPARE(f.screen->selectedFile()->fileName(), QString("app_2025-03-06.log"));
        QCOMPARE(f.screen->content(), QString("later day\n"));
        QCOMPARE(f.screen->contentView()->toPlainText(), QString("later day\n"));
        f.tap(f.screen->fileRows()[1]);
        f.waitIdle();
        QCOMPARE(f.screen->content(), QString("earlier day\n"));
    }

    // OK deletes every listed file, today's too; a line logged afterwards
    // starts a new file for today, readable by the booth's user only.
    void clearAll() {
        LogsFixture f;
        f.write("app_2025-02-28.log", "yesterday\n");
        // Logging a line makes today's file exist, which with the written one gives the two files
        // expected below.
        logInfo("[Test] before clearing");
        f.open();
        QCOMPARE(f.listed().size(), 2);
        QVERIFY(f.answerClear(false));
        QCOMPARE(QDir(f.dir).entryList({"*.log"}).size(), 2);
        ConsoleAlert* alert = f.answerClear(true);
        QVERIFY(alert);
        // Asks the directory and not the screen, so a list that was emptied without deleting
        // anything would fail here.
        QVERIFY(QDir(f.dir).entryList({"*.log"}).isEmpty());
        QVERIFY(f.listed().isEmpty());
        QVERIFY(f.screen->emptyLabel()->isVisible());
        QCOMPARE(f.screen->emptyLabel()->text(), QString("暂无日志文件"));
        logInfo("[Test] after clearing");
        const QFileInfo fresh(LogService::instance().logFilePath());
        QVERIFY(fresh.exists());
        QCOMPARE(fresh.fileName(), f.today);
        // The mask keeps the four bits for group and others, and the result must be empty. Mode
        // 0600 passes, while 0640 would leave ReadGroup standing.
        QCOMPARE(fresh.permissions() &
                     (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
                 QFile::Permissions());
        QFile file(fresh.filePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        QVERIFY(text.contains("after clearing"));
        QVERIFY(!text.contains("before clearing"));
    }

    void unreadable_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("deleteIt");
        QTest::addColumn<QString>("shown");
        QTest::newRow("missing") << QByteArray("x\n") << true << "File not found.";
        // 0xff can never occur in UTF-8, and 0xc3 opens a two-byte character that the line break
        // cuts short. The readable first line does not rescue the file: the error text takes the
        // place of its content.
        QTest::newRow("not UTF-8")
            << QByteArray("ok line\n\xff\xfe broken \xc3\n") << false << "Error reading file: ";
    }
    void unreadable() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, deleteIt);
        QFETCH(QString, shown);
        LogsFixture f;
        const QString path = f.write("app_2025-03-09.log", deleteIt ? QByteArray("x\n") : bytes);
        f.open();
        if (deleteIt) {
            // Removed only after the screen has listed and selected the file, so the refresh meets
            // a path that no longer exists.
            QFile::remove(path);
            f.tap(f.screen->refreshButton());
            f.waitIdle();
        }
        QVERIFY2(f.screen->content().startsWith(shown), qPrintable(f.screen->content()));
        // The expected text is only a prefix here; something must follow it to say what went
        // wrong.
        if (!deleteIt) QVERIFY(f.screen->content().size() > shown.size());
    }

    // A file above the limit is read from its last part only, from a whole line.
    void largeFileShowsItsEnd() {
        const QTemporaryDir dir;
        const QString path = dir.filePath("big.log");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Each line takes 18 bytes in UTF-8, as the two Chinese characters need three each, so the
        // file has 36000. Of the last 1000 bytes, 55 whole lines make 990; the other 10 belong to
        // a line whose start is cut off and must be dropped.
        for (int i = 0; i < 2000; ++i)
            file.write(QStringLiteral("第 %1 行 line\n").arg(i, 4, 10, QChar('0')).toUtf8());
        file.close();
        const LogFileReader::Result cut = LogFileReader::read(path, 1000);
        QCOMPARE(cut.kind, LogFileReader::Result::Kind::text);
        QVERIFY(cut.cut);
        QVERIFY(cut.text.toUtf8().size() <= 1000);
        QVERIFY(cut.text.startsWith("第 "));
        QVERIFY(cut.text.endsWith("第 1999 行 line\n"));
        // Without a second argument the default limit applies, which is large enough for these
        // 36000 bytes.
        const LogFileReader::Result whole = LogFileReader::read(path);
        QVERIFY(!whole.cut);
        QVERIFY(whole.text.startsWith("第 0000 行"));
    }

    void screenshots_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("zh") << "zh";
        QTest::newRow("en") << "en";
    }
    void screenshots() {
        QFETCH(QString, language);
        LogsFixture f(language);
        f.write("app_2025-02-27.log", "2025-02-27T09:00:00.000 [INFO] [App] started\n");
        f.write("app_2025-02-28.log", "2025-02-28T09:00:00.000 [INFO] [App] started\n");
        // Thirty lines give today's file some length, and each is long enough to show how the
        // content view treats wide lines.
        for (int i = 0; i < 30; ++i)
            logInfo(
                QStringLiteral("[PrintTaskService] poll %1: no task waiting, printer DS620A ready, "
                               "media remaining 312 prints")
                    .arg(i));
        f.open();
        QVERIFY(!f.shot("console_logs_" + language).isEmpty());
        f.tap(f.screen->clearButton());
        f.settle();
        QVERIFY(!f.shot("console_dialog_clear_logs_" + language).isEmpty());
    }
};

LUMORA_TEST_MAIN(TestLogsScreen)
#include "tst_logs_screen.moc"
