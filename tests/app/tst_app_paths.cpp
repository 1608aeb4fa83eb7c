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
    // the private one cannot be made, the answer is nothing, never /tmp.
    void temporaryFolderNeverFallsBackToTheSharedOne() {
        TempHome home;
        LogService::instance().init();
        QTemporaryDir base;
        // A plain file where the temporary folder should be: nothing can be
        // made inside it, even by root.
        const QString blocked = base.filePath("not-a-folder");
        QFile blocker(blocked);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const QByteArray oldTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", blocked.toUtf8());
        const QString refused = AppPaths::privateTempDir();
        QCOMPARE(refused, QString());
        QFile log(LogService::instance().logFilePath());
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(log.readAll().contains("[AppPaths] cannot create a private temporary folder in " + blocked.toUtf8()));

        // Once the place is usable again, the folder is made there, owner only.
        const QString usable = base.filePath("tmp");
        QVERIFY(QDir().mkpath(usable));
        qputenv("TMPDIR", usable.toUtf8());
        const QString made = AppPaths::privateTempDir();
        if (oldTmp.isNull()) {
            qunsetenv("TMPDIR");
        } else {
            qputenv("TMPDIR", oldTmp);
        }
        QVERIFY(made.startsWith(usable + "/lumora-"));
        QVERIFY(QFileInfo(made).isDir());
        const auto userBits = QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser;
        QCOMPARE(QFileInfo(made).permissions() & ~userBits,
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // The same folder for the rest of the process.
        QCOMPARE(AppPaths::privateTempDir(), made);
    }
};

LUMORA_TEST_MAIN(TestAppPaths)
#include "tst_app_paths.moc"
