#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "app/app_paths.h"
#include "app/log_service.h"
#include "support/temp_home.h"
#include "support/test_main.h"

// The private temporary folder: once per process, so the order of the
// cases below matters.
class TestAppPaths : public QObject {
    Q_OBJECT
private slots:
    // Other users could read or replace captures in the shared folder: when
    // the private one cannot be made, the answer is nothing, never /tmp, and
    // nothing is made in the root folder either.
    void temporaryFolderNeverFallsBackToTheSharedOne_data() {
        QTest::addColumn<QString>("place");
        QTest::newRow("a plain file") << "not-a-folder";
        QTest::newRow("a folder that does not exist") << "missing";
        QTest::newRow("below a plain file") << "not-a-folder/tmp";
    }
    void temporaryFolderNeverFallsBackToTheSharedOne() {
        QFETCH(QString, place);
        TempHome home;
        LogService::instance().init();
        // A plain file where the temporary folder should be: nothing can be
        // made inside it, even by root.
        QFile blocker(m_base.filePath("not-a-folder"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const QString blocked = m_base.filePath(place);
        const QStringList inRoot = QDir("/").entryList({"lumora-*"}, QDir::Dirs);
        const QByteArray oldTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", blocked.toUtf8());
        const QString refused = AppPaths::privateTempDir();
        restoreTmp(oldTmp);
        QCOMPARE(refused, QString());
        QCOMPARE(QDir("/").entryList({"lumora-*"}, QDir::Dirs), inRoot);
        QFile log(LogService::instance().logFilePath());
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(log.readAll().contains("[AppPaths] cannot create a private temporary folder in " + blocked.toUtf8()));
    }

    // Once the place is usable again, the folder is made there, owner only.
    void temporaryFolderIsMadeOnceThePlaceIsUsable() {
        const QString usable = m_base.filePath("tmp");
        QVERIFY(QDir().mkpath(usable));
        const QByteArray oldTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", usable.toUtf8());
        const QString made = AppPaths::privateTempDir();
        restoreTmp(oldTmp);
        QVERIFY(made.startsWith(usable + "/lumora-"));
        QVERIFY(QFileInfo(made).isDir());
        const auto userBits = QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser;
        QCOMPARE(QFileInfo(made).permissions() & ~userBits,
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // The same folder for the rest of the process.
        QCOMPARE(AppPaths::privateTempDir(), made);
    }

    // Removed with everything in it, nested folders and hidden or read-only
    // files too, but never what a link inside points at.
    void removalTakesEverythingAndFollowsNoLink() {
        TempHome home;
        LogService::instance().init();
        const QString outside = m_base.filePath("outside");
        QVERIFY(QDir().mkpath(outside + "/folder"));
        QVERIFY(writeFile(outside + "/folder/kept.jpg"));
        QVERIFY(writeFile(outside + "/kept.jpg"));
        const QString made = makeFolderIn(m_base.filePath("removal"));
        QVERIFY(!made.isEmpty());
        QVERIFY(QDir().mkpath(made + "/canon/100CANON/deeper"));
        QVERIFY(writeFile(made + "/canon/100CANON/deeper/IMG_0001.JPG"));
        QVERIFY(writeFile(made + "/.hidden"));
        QVERIFY(writeFile(made + "/print_task_7_1.jpg"));
        QVERIFY(QFile::setPermissions(made + "/print_task_7_1.jpg", QFileDevice::ReadOwner));
        QVERIFY(QFile::link(outside + "/folder", made + "/linked-folder"));
        QVERIFY(QFile::link(outside + "/kept.jpg", made + "/canon/linked.jpg"));

        AppPaths::removePrivateTempDir();
        QVERIFY(!QFileInfo::exists(made));
        QVERIFY(QFile::exists(outside + "/folder/kept.jpg"));
        QVERIFY(QFile::exists(outside + "/kept.jpg"));
        QVERIFY2(!logText().contains("[AppPaths]"), qPrintable(logText()));
    }

    // Making the folder removes the folders this user's ended processes left
    // (their in-use mark held by nobody), silently; what may still be in
    // use, another user's, a link and other names stay.
    void makingTheFolderSweepsWhatEndedProcessesLeft() {
        TempHome home;
        LogService::instance().init();
        const QString base = m_base.filePath("sweep");
        const QString outside = m_base.filePath("outside-sweep");
        QStringList kept{"lumora-Alive1", "lumora-NoMark", "lumora-Linked", "lumora-longer-name"};
        for (const char* name :
             {"lumora-Ended1", "lumora-Ended2", "lumora-Alive1", "lumora-longer-name"}) {
            QVERIFY(makeLeftFolder(base + "/" + QLatin1String(name), true));
        }
        // An older build's folder, perhaps of a booth still running.
        QVERIFY(makeLeftFolder(base + "/lumora-NoMark", false));
        QVERIFY(makeLeftFolder(outside, true));
        QVERIFY(QFile::link(outside, base + "/lumora-Linked"));
        if (::geteuid() == 0) {
            QVERIFY(makeLeftFolder(base + "/lumora-Others", true));
            QCOMPARE(::chown(QFile::encodeName(base + "/lumora-Others").constData(), 65534, 65534),
                     0);
            kept << "lumora-Others";
        }
        // A running process holds its mark.
        const int alive =
            ::open(QFile::encodeName(base + "/lumora-Alive1/.in-use").constData(), O_RDONLY);
        QVERIFY(alive >= 0);
        QCOMPARE(::flock(alive, LOCK_EX | LOCK_NB), 0);

        const QString made = makeFolderIn(base);
        ::close(alive);
        QVERIFY(!made.isEmpty());
        kept << QDir(made).dirName();
        kept.sort();
        QStringList left = QDir(base).entryList(
            {"lumora-*"}, QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
        left.sort();
        QCOMPARE(left, kept);
        QVERIFY(QFile::exists(outside + "/capture_1.jpg"));
        QVERIFY(QFile::exists(base + "/lumora-Alive1/capture_1.jpg"));
        QVERIFY2(!logText().contains("[AppPaths]"), qPrintable(logText()));
        AppPaths::removePrivateTempDir();
    }

private:
    static bool writeFile(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write("\xFF\xD8\xFF") == 3;
    }

    // A folder as a booth leaves it, with its in-use mark when marked.
    static bool makeLeftFolder(const QString& path, bool marked) {
        return QDir().mkpath(path) && writeFile(path + "/capture_1.jpg") &&
               (!marked || writeFile(path + "/.in-use"));
    }

    // The private folder made anew in place.
    static QString makeFolderIn(const QString& place) {
        QDir().mkpath(place);
        AppPaths::removePrivateTempDir();
        const QByteArray oldTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", place.toUtf8());
        const QString made = AppPaths::privateTempDir();
        restoreTmp(oldTmp);
        return made;
    }

    static QString logText() {
        QFile log(LogService::instance().logFilePath());
        return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
    }

    static void restoreTmp(const QByteArray& old) {
        if (old.isNull()) {
            qunsetenv("TMPDIR");
        } else {
            qputenv("TMPDIR", old);
        }
    }

    QTemporaryDir m_base;
};

LUMORA_TEST_MAIN(TestAppPaths)
#include "tst_app_paths.moc"
