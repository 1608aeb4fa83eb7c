#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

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

private:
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
