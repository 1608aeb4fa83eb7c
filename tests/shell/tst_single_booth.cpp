#include <memory>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSysInfo>

#include <signal.h>
#include <unistd.h>

#include "support/small_tmpfs.h"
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

    QString dataFolder(const QString& dataHome = ".local/share") const {
        return filePath(dataHome + "/Lumora/LumoraBooth");
    }
    QString lockFile(const QString& dataHome = ".local/share") const {
        return dataFolder(dataHome) + "/booth.lock";
    }
    bool writeLockFile(const QByteArray& bytes) const {
        QDir().mkpath(dataFolder());
        QFile file(lockFile());
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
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

// Above any pid Linux hands out (PID_MAX_LIMIT): no process has it.
constexpr qint64 kNoSuchPid = 4194304;

// A lock file as QLockFile writes it: pid, program, host, machine id, boot id.
QByteArray lockNaming(qint64 pid, const QByteArray& program, bool thisMachine = true) {
    const QByteArray host = thisMachine ? QSysInfo::machineHostName().toUtf8() : "cloned-booth";
    const QByteArray machine = thisMachine ? QSysInfo::machineUniqueId() : QByteArray(32, 'e');
    const QByteArray boot =
        thisMachine ? QSysInfo::bootUniqueId() : "0e3c1d4a-5b6f-4a7e-9c8d-1f2e3d4c5b6a";
    return QByteArray::number(pid) + '\n' + program + '\n' + host + '\n' + machine + '\n' + boot +
           '\n';
}

// Runs command; its output when it failed, else empty.
QString failureOf(const QString& command, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(command, arguments);
    if (!process.waitForFinished(kWaitMs)) return command + ": did not end";
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0) return {};
    const QString output = QString::fromUtf8(process.readAll()).trimmed();
    return command + ": " + (output.isEmpty() ? process.errorString() : output);
}

// The immutable attribute set on a file for as long as it lives; set()
// says why not where the file system or the user's rights refuse it.
class Immutable {
public:
    explicit Immutable(QString path) : m_path(std::move(path)) {}
    ~Immutable() {
        if (m_set) failureOf("chattr", {"-i", m_path});
    }
    QString set() {
        const QString failure = failureOf("chattr", {"+i", m_path});
        m_set = failure.isEmpty();
        return failure;
    }

private:
    QString m_path;
    bool m_set = false;
};

}  // namespace

// One booth per data folder: a second start on it (an operator's second
// double-click) brings the running booth forward and ends, saying why; the
// first runs on. A lock file no live process holds does not stop the next.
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
                [&] {
                    return home.logText().contains(
                        "[SingleBooth] 同一数据目录上的另一次启动已退出");
                },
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

    // A lock file no live process holds does not keep the kiosk down,
    // whatever it says; the booth takes it and says so with the file's name
    // and why. QLockFile's own staleness check called all but the dead pid
    // held, and every start exited.
    void aLockFileNoLiveProcessHoldsIsTakenOver_data() {
        QTest::addColumn<QString>("leftOver");
        QTest::addColumn<QString>("why");  // in the log line
        QTest::newRow("empty") << "empty"
                               << "文件为空";
        QTest::newRow("another machine's (a cloned disk), its pid alive here")
            << "another machine"
            << "由另一台机器（cloned-booth）上的进程";
        QTest::newRow("unreadable content, past the size limit") << "unreadable"
                                                                 << "内容无法识别";
        QTest::newRow("a dangling link") << "dangling link"
                                         << "悬空的链接";
        QTest::newRow("a dead pid") << "dead pid" << QString("进程 %1 已不存在").arg(kNoSuchPid);
        // The file names the program that runs under the pid now.
        QTest::newRow("a pid alive in another program") << "pid of sleep"
                                                        << "仍在运行，但并未持有此锁";
    }
    void aLockFileNoLiveProcessHoldsIsTakenOver() {
        QFETCH(QString, leftOver);
        QFETCH(QString, why);
        BoothHome home;
        QProcess sleeper;
        if (leftOver == "empty") {
            QVERIFY(home.writeLockFile({}));
        } else if (leftOver == "another machine") {
            QVERIFY(home.writeLockFile(
                lockNaming(QCoreApplication::applicationPid(), "lumora-booth", false)));
        } else if (leftOver == "unreadable") {
            QByteArray junk(64 * 1024, '\0');
            for (int i = 0; i < junk.size(); ++i) junk[i] = char((i * 131) % 256 | 0x80);
            QVERIFY(home.writeLockFile(junk));
        } else if (leftOver == "dangling link") {
            QVERIFY(QDir().mkpath(home.dataFolder()));
            QVERIFY(QFile::link(home.filePath("gone/booth.lock"), home.lockFile()));
        } else if (leftOver == "dead pid") {
            QVERIFY(home.writeLockFile(lockNaming(kNoSuchPid, "lumora-booth")));
        } else {
            sleeper.start("sleep", {"600"});
            QVERIFY(sleeper.waitForStarted(kWaitMs));
            QVERIFY(home.writeLockFile(lockNaming(sleeper.processId(), "sleep")));
        }

        QProcess booth;
        start(booth, home.environment());
        QVERIFY2(home.waitForRunning(1), qPrintable(QString::fromUtf8(booth.readAll())));
        const QString log = home.logText();
        const QString line = log.mid(log.indexOf("[SingleBooth] 数据目录锁文件"));
        QVERIFY2(line.section('\n', 0, 0).contains(why), qPrintable(log));
        QVERIFY2(line.section('\n', 0, 0).contains(home.lockFile()), qPrintable(log));
        // Now the booth's own, held.
        QFileInfo lock(home.lockFile());
        QVERIFY(lock.isFile() && !lock.isSymLink());
        QLockFile other(home.lockFile());
        QVERIFY(!other.tryLock(0));
        QCOMPARE(other.error(), QLockFile::LockFailedError);
        stop(booth);
        const QString console = QString::fromUtf8(booth.readAll());
        QCOMPARE(booth.exitCode(), 0);
        QVERIFY2(!console.contains("another booth is running"), qPrintable(console));
        QVERIFY(!QFileInfo::exists(home.lockFile()));
        if (sleeper.state() != QProcess::NotRunning) {
            sleeper.kill();
            sleeper.waitForFinished(kWaitMs);
        }
    }

    // A lock QLockFile holds (a booth of an older build on the folder) is
    // held all the same: the start exits and names that process.
    void aLockAnOlderBoothHoldsIsLeftAlone() {
        BoothHome home;
        QVERIFY(QDir().mkpath(home.dataFolder()));
        QLockFile older(home.lockFile());
        QVERIFY(older.tryLock(0));
        QProcess booth;
        start(booth, home.environment());
        QVERIFY(booth.waitForFinished(kWaitMs));
        const QString console = QString::fromUtf8(booth.readAll());
        QCOMPARE(booth.exitStatus(), QProcess::NormalExit);
        QCOMPARE(booth.exitCode(), 1);
        QVERIFY2(console.contains(kRefused.arg(QCoreApplication::applicationPid())),
                 qPrintable(console));
        QCOMPARE(home.runningFolders(), 0);
        older.unlock();
    }

    // Starts at the same moment on a left-over lock: one takes it over and
    // runs, the others find it held and exit.
    void startsTogetherOnALeftOverLockLeaveOneBooth() {
        BoothHome home;
        QVERIFY(home.writeLockFile({}));
        QProcess booths[3];
        for (QProcess& booth : booths) start(booth, home.environment());
        QVERIFY(QTest::qWaitFor(
            [&] {
                int ended = 0;
                for (QProcess& booth : booths) ended += booth.state() == QProcess::NotRunning;
                return ended == 2;
            },
            kWaitMs));
        QVERIFY(home.waitForRunning(1));
        int running = 0;
        for (QProcess& booth : booths) {
            if (booth.state() != QProcess::NotRunning) {
                ++running;
                stop(booth);
                QCOMPARE(booth.exitCode(), 0);
                continue;
            }
            const QString console = QString::fromUtf8(booth.readAll());
            QCOMPARE(booth.exitCode(), 1);
            QVERIFY2(console.contains("another booth is running"), qPrintable(console));
        }
        QCOMPARE(running, 1);
    }

    // A left-over lock file that cannot be removed: the booth says so,
    // naming the file, on the console and in the log, and exits. Root may
    // remove any file from a folder it cannot write, so as root the file is
    // made immutable, or its folder a read-only mount.
    void aLockFileThatCannotBeRemovedStopsTheBooth_data() {
        QTest::addColumn<QString>("way");
        QTest::newRow("an immutable file") << "immutable";
        QTest::newRow("a read-only folder") << "read-only folder";
    }
    void aLockFileThatCannotBeRemovedStopsTheBooth() {
        QFETCH(QString, way);
        BoothHome home;
        const QByteArray left = lockNaming(kNoSuchPid, "lumora-booth");
        Immutable immutable(home.lockFile());
        std::unique_ptr<SmallTmpfs> mount;
        const auto writable = qScopeGuard([&] {
            QFile::setPermissions(home.dataFolder(), QFileDevice::ReadOwner |
                                                         QFileDevice::WriteOwner |
                                                         QFileDevice::ExeOwner);
        });
        if (way == "immutable") {
            QVERIFY(home.writeLockFile(left));
            const QString failure = immutable.set();
            if (!failure.isEmpty()) QSKIP(qPrintable("no immutable file here: " + failure));
        } else if (::geteuid() != 0) {
            QVERIFY(home.writeLockFile(left));
            QVERIFY(QFile::setPermissions(home.dataFolder(),
                                          QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        } else {
            mount = std::make_unique<SmallTmpfs>(home.dataFolder());
            SKIP_WITHOUT_TMPFS(*mount);
            QVERIFY(home.writeLockFile(left));
            QVERIFY(mount->makeReadOnly());
        }

        QProcess booth;
        start(booth, home.environment());
        QVERIFY(booth.waitForFinished(kWaitMs));
        const QString console = QString::fromUtf8(booth.readAll());
        QCOMPARE(booth.exitStatus(), QProcess::NormalExit);
        QCOMPARE(booth.exitCode(), 1);
        const QString said = QString("the data folder's left-over lock file %1 cannot be removed")
                                 .arg(home.lockFile());
        QVERIFY2(console.contains(said), qPrintable(console));
        QVERIFY2(home.logText().contains("无法删除数据目录中遗留的锁文件"),
                 qPrintable(home.logText()));
        QVERIFY2(home.logText().contains(said), qPrintable(home.logText()));
        QCOMPARE(home.runningFolders(), 0);
        QVERIFY(QFile::exists(home.lockFile()));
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
