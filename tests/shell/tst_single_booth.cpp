#include <memory>
#include <optional>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSysInfo>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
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

QString userName(uid_t uid) {
    const struct passwd* entry = ::getpwuid(uid);
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString("uid %1").arg(uid);
}

// What a refused start says: the holder's pid, the lock file and its owner.
QString refusal(const QString& pid, const QString& lockFile, const QString& owner) {
    return QString("another booth is running on this data folder (pid %1, lock file %2 of user %3)")
        .arg(pid, lockFile, owner);
}
QString refusal(qint64 pid, const QString& lockFile, const QString& owner = userName(::geteuid())) {
    return refusal(QString::number(pid), lockFile, owner);
}

// The account a start as another user runs as: nobody, with no rights of
// its own. Starting as it needs root.
struct Account {
    uid_t uid = 0;
    gid_t gid = 0;
    QString name;
};

std::optional<Account> otherAccount() {
    if (::geteuid() != 0) return {};
    const struct passwd* entry = ::getpwnam("nobody");
    if (!entry || entry->pw_uid == 0) return {};
    return Account{entry->pw_uid, entry->pw_gid, QString::fromLocal8Bit(entry->pw_name)};
}

#define SKIP_WITHOUT_OTHER_ACCOUNT(account) \
    if (!(account)) QSKIP("a start as another user needs root and the account nobody")

// Exit codes of a child that could not become what it was to be.
constexpr int kCouldNotMount = 121;
constexpr int kCouldNotChangeUser = 122;

// Starts the booth as account. locksStandIn, when given, is put over the
// kernel's table of locks for that booth alone (a mount namespace of its
// own), as a container's /proc may stand in for it.
void startAs(QProcess& booth, const QProcessEnvironment& environment, const Account& account,
             const QByteArray& locksStandIn = {}) {
    booth.setChildProcessModifier([account, locksStandIn] {
        if (!locksStandIn.isEmpty() &&
            (::unshare(CLONE_NEWNS) != 0 ||
             ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
             ::mount(locksStandIn.constData(), "/proc/locks", nullptr, MS_BIND, nullptr) != 0))
            ::_exit(kCouldNotMount);
        if (::setgroups(0, nullptr) != 0 ||
            ::setresgid(account.gid, account.gid, account.gid) != 0 ||
            ::setresuid(account.uid, account.uid, account.uid) != 0)
            ::_exit(kCouldNotChangeUser);
    });
    start(booth, environment);
}

// Everything in the home made so far becomes the account's, as its own
// home is.
bool giveTo(const QString& folder, const Account& account) {
    if (::lchown(QFile::encodeName(folder).constData(), account.uid, account.gid) != 0)
        return false;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        if (::lchown(QFile::encodeName(it.next()).constData(), account.uid, account.gid) != 0)
            return false;
    }
    return true;
}

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};
std::optional<FileIdentity> identityOf(const QString& path) {
    struct stat entry {};
    if (::lstat(QFile::encodeName(path).constData(), &entry) != 0) return {};
    return FileIdentity{entry.st_dev, entry.st_ino};
}
uid_t ownerOf(const QString& path) {
    struct stat entry {};
    return ::lstat(QFile::encodeName(path).constData(), &entry) == 0 ? entry.st_uid : uid_t(-1);
}

// A lock another program holds on a file: an exclusive flock, or an open
// file description's lock (listed with no pid).
class HeldLock {
public:
    enum Kind { flockLock, openFileDescriptionLock };
    ~HeldLock() {
        if (m_fd >= 0) ::close(m_fd);
    }
    bool take(const QString& path, Kind kind) {
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd < 0) return false;
        if (kind == flockLock) return ::flock(m_fd, LOCK_EX | LOCK_NB) == 0;
        struct flock range {};
        range.l_type = F_WRLCK;
        range.l_whence = SEEK_SET;
        return ::fcntl(m_fd, F_OFD_SETLK, &range) == 0;
    }

private:
    int m_fd = -1;
};

// Whether someone holds an exclusive flock on path.
bool flockHeld(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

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
            const QString refused = refusal(first.processId(), home.lockFile());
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
    // held, and every start exited. Another account's file the booth cannot
    // open is one only the kernel's table of locks shows nobody holds. A
    // link is replaced, never followed: a link to a file another program
    // locks kept the booth from starting, naming that program.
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
        QTest::newRow("a link to a file another program locks")
            << "link to a locked file"
            << "数据目录锁文件是链接（指向 %1），已替换，所指的文件未改动";
        QTest::newRow("a dead pid") << "dead pid" << QString("进程 %1 已不存在").arg(kNoSuchPid);
        // The file names the program that runs under the pid now.
        QTest::newRow("a pid alive in another program") << "pid of sleep"
                                                        << "仍在运行，但并未持有此锁";
        // Started as another user: root's file in that user's own folder.
        QTest::newRow("another account's, readable by the user")
            << "root's, readable" << QString("进程 %1 已不存在").arg(kNoSuchPid);
        QTest::newRow("another account's, that the user cannot open")
            << "root's"
            << "无法打开（Permission denied），内核的锁表中无进程持有它";
        // Another file of the folder locked: the table's lock on it is not this one's.
        QTest::newRow("another account's, that the user cannot open, beside a locked file")
            << "root's, beside a locked file"
            << "无法打开（Permission denied），内核的锁表中无进程持有它";
    }
    void aLockFileNoLiveProcessHoldsIsTakenOver() {
        QFETCH(QString, leftOver);
        QFETCH(QString, why);
        BoothHome home;
        QProcess sleeper;
        const auto ended = qScopeGuard([&] {
            if (sleeper.state() == QProcess::NotRunning) return;
            sleeper.kill();
            sleeper.waitForFinished(kWaitMs);
        });
        const QString target = home.filePath("elsewhere/other.lock");
        const QByteArray targetBytes = "a file another program locks\n";
        HeldLock targetLock;
        HeldLock besideLock;
        const bool asOtherUser = leftOver.startsWith("root's");
        const std::optional<Account> account = otherAccount();
        if (asOtherUser) {
            SKIP_WITHOUT_OTHER_ACCOUNT(account);
            QVERIFY(QDir().mkpath(home.dataFolder()));
            QVERIFY(giveTo(home.filePath("."), *account));
            QVERIFY(home.writeLockFile(lockNaming(kNoSuchPid, "lumora-booth")));
            QCOMPARE(ownerOf(home.lockFile()), uid_t(0));
            QFileDevice::Permissions mode = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
            if (leftOver == "root's, readable")
                mode |= QFileDevice::ReadGroup | QFileDevice::ReadOther;
            QVERIFY(QFile::setPermissions(home.lockFile(), mode));
            if (leftOver == "root's, beside a locked file")
                QVERIFY(besideLock.take(home.dataFolder() + "/beside.lock", HeldLock::flockLock));
        } else if (leftOver == "empty") {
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
        } else if (leftOver == "link to a locked file") {
            QVERIFY(QDir().mkpath(home.dataFolder()));
            QVERIFY(QDir().mkpath(QFileInfo(target).path()));
            QFile file(target);
            QVERIFY(file.open(QIODevice::WriteOnly) &&
                    file.write(targetBytes) == targetBytes.size());
            file.close();
            QVERIFY(targetLock.take(target, HeldLock::flockLock));
            QVERIFY(QFile::link(target, home.lockFile()));
            why = why.arg(target);
        } else if (leftOver == "dead pid") {
            QVERIFY(home.writeLockFile(lockNaming(kNoSuchPid, "lumora-booth")));
        } else {
            sleeper.start("sleep", {"600"});
            QVERIFY(sleeper.waitForStarted(kWaitMs));
            QVERIFY(home.writeLockFile(lockNaming(sleeper.processId(), "sleep")));
        }
        const std::optional<FileIdentity> targetBefore = identityOf(target);

        QProcess booth;
        if (asOtherUser) {
            startAs(booth, home.environment(), *account);
        } else {
            start(booth, home.environment());
        }
        QVERIFY2(home.waitForRunning(1), qPrintable(QString::fromUtf8(booth.readAll())));
        const QString log = home.logText();
        const QString line = log.mid(log.indexOf("[SingleBooth] 数据目录锁文件"));
        QVERIFY2(line.section('\n', 0, 0).contains(why), qPrintable(log));
        QVERIFY2(line.section('\n', 0, 0).contains(home.lockFile()), qPrintable(log));
        // Now the booth's own, held.
        QFileInfo lock(home.lockFile());
        QVERIFY(lock.isFile() && !lock.isSymLink());
        if (asOtherUser) QCOMPARE(ownerOf(home.lockFile()), account->uid);
        QLockFile other(home.lockFile());
        QVERIFY(!other.tryLock(0));
        QCOMPARE(other.error(), QLockFile::LockFailedError);
        // What the link pointed to is as it was, and still locked.
        if (targetBefore) {
            QCOMPARE(identityOf(target), targetBefore);
            QFile file(target);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), targetBytes);
            QVERIFY(flockHeld(target));
        }
        stop(booth);
        const QString console = QString::fromUtf8(booth.readAll());
        QCOMPARE(booth.exitCode(), 0);
        QVERIFY2(!console.contains("another booth is running"), qPrintable(console));
        QVERIFY(!QFileInfo::exists(home.lockFile()));
        if (targetBefore) QCOMPARE(identityOf(target), targetBefore);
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
        QVERIFY2(console.contains(refusal(QCoreApplication::applicationPid(), home.lockFile())),
                 qPrintable(console));
        QCOMPARE(home.runningFolders(), 0);
        older.unlock();
    }

    // A lock file of another account (a booth started as root on the same
    // home) is held while a process holds a lock on it, whether or not the
    // user may open it: the start exits naming the holder, the file and its
    // owner, and the booth there runs on alone, its file untouched. Where
    // the kernel's table of locks cannot tell (unreadable, or a stand-in
    // without this start's own lock in it), the start exits saying so. It
    // was taken for a left-over the user could not open, removed, and both
    // booths ran.
    void aLockOfAnotherAccountIsNotTakenUnlessNobodyHoldsIt_data() {
        QTest::addColumn<QString>("holder");
        QTest::addColumn<QString>("locks");  // what the start finds at /proc/locks
        QTest::newRow("a booth of root") << "booth"
                                         << "the kernel's";
        QTest::newRow("an older booth of root, its file readable by the user") << "QLockFile"
                                                                               << "the kernel's";
        QTest::newRow("an open file description's lock of root (no pid in the table)")
            << "open file description"
            << "the kernel's";
        QTest::newRow("a booth of root, the table of locks unreadable") << "booth"
                                                                        << "unreadable";
        QTest::newRow("nobody, the table of locks unreadable") << "nobody"
                                                               << "unreadable";
        QTest::newRow("nobody, the table of locks an empty stand-in") << "nobody"
                                                                      << "empty";
    }
    void aLockOfAnotherAccountIsNotTakenUnlessNobodyHoldsIt() {
        QFETCH(QString, holder);
        QFETCH(QString, locks);
        const std::optional<Account> account = otherAccount();
        SKIP_WITHOUT_OTHER_ACCOUNT(account);
        BoothHome home;
        QVERIFY(QDir().mkpath(home.dataFolder()));
        QVERIFY(giveTo(home.filePath("."), *account));

        QProcess first;
        const auto stopped = qScopeGuard([&] { stop(first); });
        std::unique_ptr<QLockFile> older;
        HeldLock held;
        QString pid = "unknown";
        if (holder == "booth") {
            start(first, home.environment());
            QVERIFY2(home.waitForRunning(1), qPrintable(QString::fromUtf8(first.readAll())));
            pid = QString::number(first.processId());
        } else if (holder == "QLockFile") {
            older = std::make_unique<QLockFile>(home.lockFile());
            QVERIFY(older->tryLock(0));
            QVERIFY(QFile::setPermissions(home.lockFile(), QFileDevice::ReadOwner |
                                                               QFileDevice::WriteOwner |
                                                               QFileDevice::ReadOther));
            pid = QString::number(QCoreApplication::applicationPid());
        } else if (holder == "open file description") {
            QVERIFY(held.take(home.lockFile(), HeldLock::openFileDescriptionLock));
        } else {
            QVERIFY(home.writeLockFile(lockNaming(kNoSuchPid, "lumora-booth")));
            QVERIFY(QFile::setPermissions(home.lockFile(),
                                          QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        }
        QCOMPARE(ownerOf(home.lockFile()), uid_t(0));
        const std::optional<FileIdentity> before = identityOf(home.lockFile());
        QVERIFY(before);

        QByteArray standIn;
        if (locks != "the kernel's") {
            standIn = QFile::encodeName(home.filePath("locks-stand-in"));
            QFile file(QFile::decodeName(standIn));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.close();
            if (locks == "unreadable")
                QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        }
        QProcess second;
        startAs(second, home.environment(), *account, standIn);
        QVERIFY(second.waitForFinished(kWaitMs));
        const QString console = QString::fromUtf8(second.readAll());
        if (second.exitCode() == kCouldNotMount) QSKIP("no mount namespace of its own here");
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 1);
        if (locks == "the kernel's") {
            QVERIFY2(console.contains(refusal(pid, home.lockFile(), "root")), qPrintable(console));
        } else {
            QVERIFY2(
                console.contains(QString("whether a live process holds the data folder's lock "
                                         "file %1 of user root cannot be told: this start quits")
                                     .arg(home.lockFile())),
                qPrintable(console));
            QVERIFY2(console.contains("无法确认数据目录锁文件是否被存活进程持有"),
                     qPrintable(console));
            QVERIFY2(console.contains(locks == "unreadable" ? "/proc/locks: Permission denied"
                                                            : "它不是完整的锁表"),
                     qPrintable(console));
        }
        QCOMPARE(identityOf(home.lockFile()), before);
        QCOMPARE(ownerOf(home.lockFile()), uid_t(0));
        if (holder == "booth") {
            QCOMPARE(first.state(), QProcess::Running);
            QCOMPARE(home.runningFolders(), 1);
            stop(first);
            QCOMPARE(first.exitCode(), 0);
            QVERIFY(!QFileInfo::exists(home.lockFile()));
        } else {
            QCOMPARE(home.runningFolders(), 0);
        }
    }

    // A lock file this start made that another start took before this one
    // locked it (one that found it a moment after it was made, where the
    // folder itself cannot be locked) is held: the start exits naming that
    // start and leaves the file to it. One it locked was removed, and the
    // booth ran beside the other; one it removed was locked all the same,
    // and the booth ran without a file.
    void aLockFileAnotherStartTookFirstIsHeld_data() {
        QTest::addColumn<bool>("makesItsOwn");
        QTest::newRow("it locked the file this start made") << false;
        QTest::newRow("it removed the file this start made and made its own") << true;
    }
    void aLockFileAnotherStartTookFirstIsHeld() {
        QFETCH(bool, makesItsOwn);
        BoothHome home;
        QProcessEnvironment environment = home.environment();
        environment.insert("LD_PRELOAD", LUMORA_FLOCK_RIVAL_SHIM);
        environment.insert("LUMORA_RIVAL_PID_FILE", home.filePath("rival.pid"));
        if (makesItsOwn) environment.insert("LUMORA_RIVAL_MAKES_ITS_OWN", "1");
        QProcess booth;
        start(booth, environment);
        QVERIFY(booth.waitForFinished(kWaitMs));
        const QString console = QString::fromUtf8(booth.readAll());
        QFile rival(home.filePath("rival.pid"));
        QVERIFY2(rival.open(QIODevice::ReadOnly), qPrintable(console));
        const qint64 rivalPid = rival.readAll().toLongLong();
        QVERIFY(rivalPid > 0);
        QCOMPARE(booth.exitStatus(), QProcess::NormalExit);
        QCOMPARE(booth.exitCode(), 1);
        QVERIFY2(console.contains(refusal(rivalPid, home.lockFile())), qPrintable(console));
        QVERIFY(QFileInfo(home.lockFile()).isFile());
        QCOMPARE(home.runningFolders(), 0);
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
