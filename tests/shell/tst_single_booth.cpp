#include <QDir>
#include <QFile>
#include <QProcess>

#include <signal.h>

#include "support/temp_home.h"
#include "support/test_main.h"

namespace {

constexpr int kWaitMs = 60000;

// A home of the test's own, the backend at a closed local port, so nothing
// leaves the machine. Two booths started in one home share its data
// folder; dataHome gives one of them a data folder of its own.
class BoothHome : public BoothProcessHome {
public:
    QProcessEnvironment environment(const QString& dataHome = {}) const {
        QProcessEnvironment environment = BoothProcessHome::environment();
        if (!dataHome.isEmpty()) environment.insert("XDG_DATA_HOME", filePath(dataHome));
        return environment;
    }

    QString lockFile(const QString& dataHome = ".local/share") const {
        return filePath(dataHome + "/Lumora/LumoraBooth/booth.lock");
    }

    // The booths' private folders marked in use: one per booth past its
    // data folder's lock.
    QStringList folders() const {
        QStringList found;
        const QDir tmp(filePath("tmp"));
        for (const QString& name : tmp.entryList({"lumora-*"}, QDir::Dirs | QDir::NoDotAndDotDot))
            if (QFile::exists(tmp.filePath(name + "/.in-use"))) found << name;
        return found;
    }
    int runningFolders() const { return int(folders().size()); }

    bool waitForRunning(int count) const {
        return QTest::qWaitFor([&] { return runningFolders() == count; }, kWaitMs);
    }

    QString logText() const {
        QString text;
        const QDir logs(filePath("Documents/logs"));
        for (const QString& name : logs.entryList({"*.log"}, QDir::Files)) {
            QFile file(logs.filePath(name));
            if (file.open(QIODevice::ReadOnly)) text += QString::fromUtf8(file.readAll());
        }
        return text;
    }
};

void start(QProcess& booth, const QProcessEnvironment& environment) {
    booth.setProcessEnvironment(environment);
    booth.setProcessChannelMode(QProcess::MergedChannels);
    booth.start(QStringLiteral(LUMORA_BOOTH), {});
}

void stop(QProcess& booth) {
    if (booth.state() == QProcess::NotRunning) return;
    ::kill(pid_t(booth.processId()), SIGTERM);
    booth.waitForFinished(kWaitMs);
}

const QString kRefused = QStringLiteral("another booth is running on this data folder (pid %1)");

}  // namespace

// One booth per data folder: a second start on it (an operator's second
// double-click) brings the running booth forward and ends, saying why; the
// first runs on. A lock left by a killed booth does not stop the next.
class TestSingleBooth : public QObject {
    Q_OBJECT
private slots:
    void aSecondBoothOnTheSameDataFolderQuits_data() {
        QTest::addColumn<QString>("secondData");  // the second booth's XDG_DATA_HOME
        QTest::addColumn<bool>("runs");
        QTest::newRow("the same data folder") << "" << false;
        QTest::newRow("another data folder") << "other-data" << true;
    }
    void aSecondBoothOnTheSameDataFolderQuits() {
        QFETCH(QString, secondData);
        QFETCH(bool, runs);
        BoothHome home;
        QProcess first;
        start(first, home.environment());
        QVERIFY2(home.waitForRunning(1), qPrintable(QString::fromUtf8(first.readAll())));
        QVERIFY(QFile::exists(home.lockFile()));

        QProcess second;
        start(second, home.environment(secondData));
        if (runs) {
            QVERIFY2(home.waitForRunning(2), qPrintable(QString::fromUtf8(second.readAll())));
            QVERIFY(QFile::exists(home.lockFile(secondData)));
            stop(second);
            QCOMPARE(second.exitCode(), 0);
        } else {
            QVERIFY(second.waitForFinished(kWaitMs));
            const QString console = QString::fromUtf8(second.readAll());
            QCOMPARE(second.exitStatus(), QProcess::NormalExit);
            QCOMPARE(second.exitCode(), 1);
            const QString refused = kRefused.arg(first.processId());
            QVERIFY2(console.contains(refused), qPrintable(console));
            QVERIFY2(console.contains("its window was brought to the front"), qPrintable(console));
            QVERIFY2(home.logText().contains(refused), qPrintable(home.logText()));
            // The first heard it and brought its window forward.
            QVERIFY(QTest::qWaitFor(
                [&] { return home.logText().contains("[SingleBooth] 同一数据目录上的另一次启动已退出"); },
                kWaitMs));
            QCOMPARE(home.runningFolders(), 1);
        }
        const QString firstConsole = QString::fromUtf8(first.readAll());
        QVERIFY2(!firstConsole.contains("another booth is running"), qPrintable(firstConsole));
        QCOMPARE(first.state(), QProcess::Running);
        stop(first);
        QCOMPARE(first.exitStatus(), QProcess::NormalExit);
        QCOMPARE(first.exitCode(), 0);
        QVERIFY(!QFile::exists(home.lockFile()));
    }

    // SIGKILL leaves the lock file; the next start takes it over and runs.
    void aKilledBoothsLockDoesNotStopTheNext() {
        BoothHome home;
        QProcess killed;
        start(killed, home.environment());
        QVERIFY2(home.waitForRunning(1), qPrintable(QString::fromUtf8(killed.readAll())));
        killed.kill();
        QVERIFY(killed.waitForFinished(kWaitMs));
        QVERIFY(QFile::exists(home.lockFile()));

        const QStringList left = home.folders();
        QProcess next;
        start(next, home.environment());
        // Past the lock it makes its own private folder.
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         for (const QString& folder : home.folders())
                             if (!left.contains(folder)) return true;
                         return false;
                     },
                     kWaitMs),
                 qPrintable(QString::fromUtf8(next.readAll())));
        QCOMPARE(next.state(), QProcess::Running);
        stop(next);
        const QString console = QString::fromUtf8(next.readAll());
        QCOMPARE(next.exitCode(), 0);
        QVERIFY2(!console.contains("another booth is running"), qPrintable(console));
    }
};

LUMORA_TEST_MAIN(TestSingleBooth)
#include "tst_single_booth.moc"
