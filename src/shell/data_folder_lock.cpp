#include "shell/data_folder_lock.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <utility>

#include <QByteArrayList>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>

#include <fcntl.h>
#include <linux/magic.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "app/log_service.h"
#include "app/write_failure.h"

namespace {

// A lock file is five short lines; anything longer is not one.
constexpr qsizetype kMaxLockBytes = 4096;
// A round removes one left-over; a file that keeps coming back after a few
// is being made by another start.
constexpr int kRounds = 4;

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

QString errorText(int number) { return qt_error_string(number); }

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the open file is still the one at path.
bool isAt(int fd, const QByteArray& path) {
    struct stat opened {};
    struct stat there {};
    return ::fstat(fd, &opened) == 0 && ::lstat(path.constData(), &there) == 0 &&
           sameFile(opened, there);
}

void removeIfAt(int fd, const QByteArray& path) {
    if (isAt(fd, path)) ::unlink(path.constData());
}

// QLockFile's lines: pid, program, host name, machine id, boot id.
QByteArray lockContents() {
    return QByteArray::number(QCoreApplication::applicationPid()) + '\n' +
           QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8() + '\n' +
           QSysInfo::machineHostName().toUtf8() + '\n' + QSysInfo::machineUniqueId() + '\n' +
           QSysInfo::bootUniqueId() + '\n';
}

// Empty when all of it was written, else why not.
QString writeLockContents(int fd) {
    QFile file;
    if (!file.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle))
        return WriteFailure::reason(file);
    const QByteArray bytes = lockContents();
    if (WriteFailure::writeAll(file, bytes.constData(), bytes.size()) == bytes.size()) return {};
    return WriteFailure::reason(file);
}

// What a lock file says, read with a limit.
struct Written {
    QByteArray bytes;
    bool tooLong = false;
    // Empty when it could be read.
    QString readError;

    qint64 pid() const {
        bool ok = false;
        const qint64 pid = bytes.left(bytes.indexOf('\n')).toLongLong(&ok);
        return ok && pid > 0 && pid <= INT_MAX ? pid : 0;
    }
    QByteArray line(int index) const { return bytes.split('\n').value(index); }
};

Written readLockFile(int fd) {
    Written written;
    QByteArray buffer(kMaxLockBytes + 1, Qt::Uninitialized);
    qsizetype got = 0;
    while (got < buffer.size()) {
        const ssize_t read =
            ::pread(fd, buffer.data() + got, size_t(buffer.size() - got), off_t(got));
        if (read < 0 && errno == EINTR) continue;
        if (read < 0) {
            written.readError = errorText(errno);
            return written;
        }
        if (read == 0) break;
        got += read;
    }
    written.tooLong = got > kMaxLockBytes;
    written.bytes = buffer.left(std::min(got, kMaxLockBytes));
    return written;
}

// A name from the file, fit for a log line.
QString shown(const QByteArray& text) {
    QString plain = QString::fromUtf8(text.left(64));
    for (QChar& c : plain) {
        if (!c.isPrint()) c = QLatin1Char('?');
    }
    return plain;
}

// Why a lock file no live process holds is a left-over, as far as what it
// says tells.
QString leftOverReason(const Written& written) {
    if (!written.readError.isEmpty())
        return QStringLiteral("内容无法读取（%1）").arg(written.readError);
    if (written.bytes.isEmpty()) return QStringLiteral("文件为空");
    const qint64 pid = written.pid();
    if (written.tooLong || pid == 0) return QStringLiteral("内容无法识别");
    const QByteArray host = written.line(2);
    const QByteArray machine = written.line(3);
    const QByteArray boot = written.line(4);
    const bool otherMachine = machine.isEmpty()
                                  ? !host.isEmpty() && host != QSysInfo::machineHostName().toUtf8()
                                  : machine != QSysInfo::machineUniqueId();
    if (otherMachine)
        return QStringLiteral("由另一台机器（%1）上的进程 %2 写入").arg(shown(host)).arg(pid);
    if (!boot.isEmpty() && boot != QSysInfo::bootUniqueId())
        return QStringLiteral("由本机上次开机时的进程 %1 写入").arg(pid);
    if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
        return QStringLiteral("进程 %1 已不存在").arg(pid);
    return QStringLiteral("进程 %1 仍在运行，但并未持有此锁").arg(pid);
}

// Opened to test its lock: for writing where it can be, as NFS wants for an
// exclusive flock. Never through a link: one put there since it was looked
// at fails with ELOOP.
int openToTest(const QByteArray& path) {
    constexpr int kFlags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW;
    const int fd = ::open(path.constData(), O_RDWR | kFlags);
    if (fd >= 0 || errno == ENOENT || errno == ELOOP) return fd;
    return ::open(path.constData(), O_RDONLY | kFlags);
}

QString userName(uid_t uid) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name)
        return QString::fromLocal8Bit(found->pw_name);
    return QStringLiteral("uid %1").arg(uid);
}

// A file as the kernel's table of locks names it: device and inode.
struct LockedFile {
    quint64 inode = 0;
    quint32 deviceMajor = 0;
    quint32 deviceMinor = 0;
    // The device the mount table gives its file system, which the table of
    // locks uses; stat tells another one on btrfs. Without a mount found,
    // the inode alone is compared.
    bool mountKnown = false;
    quint32 mountMajor = 0;
    quint32 mountMinor = 0;

    bool is(quint32 majorNumber, quint32 minorNumber, quint64 inodeNumber) const {
        if (inodeNumber != inode) return false;
        if (!mountKnown) return true;
        return (majorNumber == deviceMajor && minorNumber == deviceMinor) ||
               (majorNumber == mountMajor && minorNumber == mountMinor);
    }
};

bool sameFile(const struct stat& entry, const LockedFile& file) {
    return entry.st_ino == file.inode && major(entry.st_dev) == file.deviceMajor &&
           minor(entry.st_dev) == file.deviceMinor;
}

// The device of the mount with that id, as "major:minor".
QByteArray mountDevice(quint64 mountId) {
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (!table.open(QIODevice::ReadOnly)) return {};
    const QByteArray id = QByteArray::number(mountId);
    // "ID PARENT MAJOR:MINOR ROOT MOUNT-POINT ..."; read to its end, as a
    // file of /proc tells no size.
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() > 2 && fields.at(0) == id) return fields.at(2);
    }
    return {};
}

// How the table of locks names fd's file, or path's when fd is not open (a
// link itself, not followed). Empty when told, else why not.
QString describe(int fd, const QByteArray& path, LockedFile* file) {
    struct statx entry {};
    const int result = fd >= 0 ? ::statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_MNT_ID, &entry)
                               : ::statx(AT_FDCWD, path.constData(), AT_SYMLINK_NOFOLLOW,
                                         STATX_INO | STATX_MNT_ID, &entry);
    if (result != 0) return errorText(errno);
    file->inode = entry.stx_ino;
    file->deviceMajor = entry.stx_dev_major;
    file->deviceMinor = entry.stx_dev_minor;
    if (entry.stx_mask & STATX_MNT_ID) {
        const QList<QByteArray> device = mountDevice(entry.stx_mnt_id).split(':');
        bool majorRead = false;
        bool minorRead = false;
        if (device.size() == 2) {
            file->mountMajor = device.at(0).toUInt(&majorRead);
            file->mountMinor = device.at(1).toUInt(&minorRead);
        }
        file->mountKnown = majorRead && minorRead;
    }
    return {};
}

// Where locks may be taken on another machine; the table of locks lists
// this machine's only.
bool sharedFileSystem(const QByteArray& path) {
    struct statfs system {};
    if (::statfs(path.constData(), &system) != 0) return false;
    switch (static_cast<unsigned long>(system.f_type)) {
        case NFS_SUPER_MAGIC:
        case SMB_SUPER_MAGIC:
        case CIFS_SUPER_MAGIC:
        case SMB2_SUPER_MAGIC:
        case CEPH_SUPER_MAGIC:
        case AFS_SUPER_MAGIC:
        case AFS_FS_MAGIC:
        case CODA_SUPER_MAGIC:
        case V9FS_MAGIC:
        case NCP_SUPER_MAGIC:
        case OCFS2_SUPER_MAGIC:
        case 0x01161970:  // GFS2
        // A FUSE file system may keep its locks itself, out of the table.
        case FUSE_SUPER_MAGIC:
            return true;
        default:
            return false;
    }
}

struct Holding {
    // Empty when the table could be read.
    QString error;
    bool held = false;
    // 0 when the table names none (an open file description's lock, a
    // process of another pid namespace).
    qint64 pid = 0;
    // Whether the table lists the lock this process holds on own.
    bool listsOwn = false;
};

void readLockTable(const LockedFile& file, const LockedFile* own, Holding* holding) {
    QFile table(QStringLiteral("/proc/locks"));
    if (!table.open(QIODevice::ReadOnly)) {
        holding->error = QStringLiteral("/proc/locks: ") + table.errorString();
        return;
    }
    // Read to its end: a file of /proc tells no size.
    const QByteArray lines = table.readAll();
    if (table.error() != QFileDevice::NoError) {
        holding->error = QStringLiteral("/proc/locks: ") + table.errorString();
        return;
    }
    for (const QByteArray& line : lines.split('\n')) {
        // "1: FLOCK  ADVISORY  WRITE 1234 fe:01:5678 0 EOF"; the pid is -1
        // for an open file description's lock. A "->" after the number
        // marks a process waiting for the lock above it, not holding it.
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 3 || fields.at(1) == "->") continue;
        for (qsizetype i = 2; i < fields.size(); ++i) {
            const QList<QByteArray> id = fields.at(i).split(':');
            if (id.size() != 3) continue;
            bool majorRead = false;
            bool minorRead = false;
            bool inodeRead = false;
            const quint32 majorNumber = id.at(0).toUInt(&majorRead, 16);
            const quint32 minorNumber = id.at(1).toUInt(&minorRead, 16);
            const quint64 inodeNumber = id.at(2).toULongLong(&inodeRead, 10);
            if (!majorRead || !minorRead || !inodeRead) continue;
            if (own && own->is(majorNumber, minorNumber, inodeNumber)) holding->listsOwn = true;
            if (file.is(majorNumber, minorNumber, inodeNumber)) {
                holding->held = true;
                const qint64 pid = fields.at(i - 1).toLongLong();
                if (holding->pid == 0 && pid > 0 && pid <= INT_MAX) holding->pid = pid;
            }
            break;
        }
    }
}

// Whether any process holds a lock on the file, as the kernel's table of
// locks tells: it lists every lock taken on this machine, by every user.
// A table that does not list the lock this process holds on own (none
// where a container stands in for it) tells nothing.
Holding holdingOf(const LockedFile& file, const LockedFile* own) {
    Holding holding;
    // The table is read a page at a time, and a lock let go of meanwhile
    // moves the rest up: one reading may miss a line.
    for (int reading = 0; reading < 2 && holding.error.isEmpty() && !holding.held; ++reading)
        readLockTable(file, own, &holding);
    if (!holding.error.isEmpty() || holding.held) return holding;
    if (!own)
        holding.error = QStringLiteral("数据目录本身无法加锁，无从核对内核的锁表");
    else if (!holding.listsOwn)
        holding.error =
            QStringLiteral("/proc/locks 中没有本次启动对数据目录所持的锁，它不是完整的锁表");
    return holding;
}

}  // namespace

DataFolderLock::DataFolderLock(QString path) : m_path(std::move(path)) {}

DataFolderLock::~DataFolderLock() {
    if (m_fd < 0) return;
    // Removed before it is let go: let go first, it could be taken for a
    // left-over by a start in between. Only the file this holds: a file
    // someone put in its place stays.
    removeIfAt(m_fd, QFile::encodeName(m_path));
    ::close(m_fd);
}

DataFolderLock::Outcome DataFolderLock::tryLock() {
    if (m_fd >= 0) return Outcome::taken;
    m_holderPid = 0;
    m_owner.clear();
    m_error.clear();
    const QByteArray path = QFile::encodeName(m_path);
    // One start at a time looks at the folder's lock: between finding a
    // left-over and removing it no other start makes its own there, and a
    // file one start made is locked and written before another looks.
    const Descriptor folder(::open(QFile::encodeName(QFileInfo(m_path).absolutePath()).constData(),
                                   O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    bool folderLocked = false;
    if (folder.get() >= 0) {
        int locked = 0;
        while ((locked = ::flock(folder.get(), LOCK_EX)) != 0 && errno == EINTR) {
        }
        folderLocked = locked == 0;
    }
    // The holder of an open lock file: the process the kernel's table names,
    // else the one the file names.
    const auto heldBy = [this](int fd, qint64 named) {
        struct stat opened {};
        if (::fstat(fd, &opened) == 0) m_owner = userName(opened.st_uid);
        LockedFile file;
        const Holding holding =
            describe(fd, {}, &file).isEmpty() ? holdingOf(file, nullptr) : Holding{};
        m_holderPid = holding.pid > 0 ? holding.pid : named;
        return Outcome::held;
    };
    for (int round = 0; round < kRounds; ++round) {
        Descriptor made(
            ::open(path.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        const int makeError = errno;
        if (made.get() >= 0) {
            if (::flock(made.get(), LOCK_EX | LOCK_NB) != 0) {
                const int lockError = errno;
                // Another start, where the folder itself cannot be locked,
                // found it before it was locked and holds it now.
                if (lockError == EWOULDBLOCK) return heldBy(made.get(), 0);
                m_error = errorText(lockError);
                removeIfAt(made.get(), path);
                return Outcome::unavailable;
            }
            // Taken for a left-over and removed by such a start before it
            // was locked: that start's own file is there now.
            if (!isAt(made.get(), path)) continue;
            m_error = writeLockContents(made.get());
            if (!m_error.isEmpty()) {
                removeIfAt(made.get(), path);
                return Outcome::unavailable;
            }
            ::fdatasync(made.get());
            m_fd = made.release();
            return Outcome::taken;
        }
        struct stat entry {};
        if (::lstat(path.constData(), &entry) != 0) {
            // Gone since: try again.
            if (errno == ENOENT && makeError == EEXIST) continue;
            m_error = errorText(makeError);
            return Outcome::unavailable;
        }

        QString reason;
        const bool link = S_ISLNK(entry.st_mode);
        bool dangling = false;
        if (link) {
            // Not followed: what it points to is no lock of this folder, and
            // is left as it is.
            struct stat target {};
            dangling = ::stat(path.constData(), &target) != 0 && errno == ENOENT;
            reason = (dangling ? QStringLiteral("链接指向不存在的 ") : QStringLiteral("指向 ")) +
                     QFileInfo(m_path).symLinkTarget();
        } else {
            const Descriptor seen(openToTest(path));
            if (seen.get() < 0) {
                const int openError = errno;
                // Gone, or a link put in its place: look again.
                if (openError == ENOENT || openError == ELOOP) continue;
                // One this user may not open (another account's): only the
                // kernel's table of locks tells whether a process holds it.
                const QString unopened = QStringLiteral("无法打开（%1）").arg(errorText(openError));
                m_owner = userName(entry.st_uid);
                LockedFile file;
                QString untold = describe(-1, path, &file);
                if (untold.isEmpty() && !sameFile(entry, file)) continue;  // replaced since
                if (untold.isEmpty() && sharedFileSystem(path))
                    untold = QStringLiteral("它在网络文件系统上，别的机器上的锁不在本机的锁表中");
                Holding holding;
                if (untold.isEmpty()) {
                    LockedFile own;
                    const bool ownKnown =
                        folderLocked && describe(folder.get(), {}, &own).isEmpty();
                    holding = holdingOf(file, ownKnown ? &own : nullptr);
                    untold = holding.error;
                }
                if (!untold.isEmpty()) {
                    m_error = QStringLiteral("%1，也无法从内核的锁表得知是否有进程持有它: %2")
                                  .arg(unopened, untold);
                    return Outcome::untested;
                }
                if (holding.held) {
                    m_holderPid = holding.pid;
                    return Outcome::held;
                }
                reason = unopened + QStringLiteral("，内核的锁表中无进程持有它");
            } else {
                const Written written = readLockFile(seen.get());
                if (::flock(seen.get(), LOCK_EX | LOCK_NB) != 0) {
                    const int lockError = errno;
                    if (lockError == EWOULDBLOCK) return heldBy(seen.get(), written.pid());
                    struct stat opened {};
                    if (::fstat(seen.get(), &opened) == 0) m_owner = userName(opened.st_uid);
                    m_error = QStringLiteral("无法对它加锁（%1）").arg(errorText(lockError));
                    return Outcome::untested;
                }
                if (!isAt(seen.get(), path)) continue;  // replaced since
                reason = leftOverReason(written);
            }
        }
        // Only the entry looked at: one put in its place since is another
        // start's.
        struct stat now {};
        if (::lstat(path.constData(), &now) != 0 || !sameFile(entry, now)) continue;
        if (::unlink(path.constData()) != 0) {
            if (errno == ENOENT) continue;
            m_error = QStringLiteral("%1；无法删除: %2").arg(reason, errorText(errno));
            return Outcome::stuck;
        }
        if (dangling) {
            logWarning(QStringLiteral("[SingleBooth] 数据目录锁文件是悬空的链接（%1），已替换: %2")
                           .arg(reason, m_path));
        } else if (link) {
            logWarning(QStringLiteral(
                           "[SingleBooth] 数据目录锁文件是链接（%1），已替换，所指的文件未改动: %2")
                           .arg(reason, m_path));
        } else {
            logWarning(
                QStringLiteral("[SingleBooth] 数据目录锁文件无存活进程持有（%1），已删除并接管: %2")
                    .arg(reason, m_path));
        }
    }
    return Outcome::held;
}
