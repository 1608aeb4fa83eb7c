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
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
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
// exclusive flock.
int openToTest(const QByteArray& path) {
    const int fd = ::open(path.constData(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd >= 0 || errno == ENOENT || errno == ELOOP) return fd;
    return ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
}

}  // namespace

DataFolderLock::DataFolderLock(QString path) : m_path(std::move(path)) {}

DataFolderLock::~DataFolderLock() {
    if (m_fd < 0) return;
    // Removed before it is let go: let go first, it could be taken for a
    // left-over by a start in between. Only the file this holds: a file
    // someone put in its place stays.
    const QByteArray path = QFile::encodeName(m_path);
    struct stat held {};
    struct stat there {};
    if (::fstat(m_fd, &held) == 0 && ::lstat(path.constData(), &there) == 0 &&
        sameFile(held, there))
        ::unlink(path.constData());
    ::close(m_fd);
}

DataFolderLock::Outcome DataFolderLock::tryLock() {
    if (m_fd >= 0) return Outcome::taken;
    m_holderPid = 0;
    m_error.clear();
    const QByteArray path = QFile::encodeName(m_path);
    // One start at a time looks at the folder's lock: between finding a
    // left-over and removing it no other start makes its own there, and a
    // file one start made is locked and written before another looks.
    const Descriptor folder(::open(QFile::encodeName(QFileInfo(m_path).absolutePath()).constData(),
                                   O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0) {
        while (::flock(folder.get(), LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    for (int round = 0; round < kRounds; ++round) {
        Descriptor made(
            ::open(path.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        const int makeError = errno;
        if (made.get() >= 0) {
            m_error = ::flock(made.get(), LOCK_EX | LOCK_NB) == 0 ? writeLockContents(made.get())
                                                                  : errorText(errno);
            if (!m_error.isEmpty()) {
                ::unlink(path.constData());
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
        bool dangling = false;
        const Descriptor seen(openToTest(path));
        if (seen.get() < 0) {
            const int openError = errno;
            dangling = openError == ENOENT && S_ISLNK(entry.st_mode);
            if (openError == ENOENT && !dangling) continue;
            reason = dangling
                         ? QStringLiteral("链接指向不存在的 ") + QFileInfo(m_path).symLinkTarget()
                         : QStringLiteral("无法打开（%1）").arg(errorText(openError));
        } else {
            const Written written = readLockFile(seen.get());
            if (::flock(seen.get(), LOCK_EX | LOCK_NB) != 0) {
                // Held (or, where locks cannot be tested, taken for held).
                if (errno != EWOULDBLOCK) m_error = errorText(errno);
                m_holderPid = written.pid();
                return Outcome::held;
            }
            struct stat opened {};
            struct stat now {};
            if (::fstat(seen.get(), &opened) != 0 || ::stat(path.constData(), &now) != 0 ||
                !sameFile(opened, now))
                continue;  // replaced since
            reason = leftOverReason(written);
        }
        if (::unlink(path.constData()) != 0) {
            if (errno == ENOENT) continue;
            m_error = QStringLiteral("%1；无法删除: %2").arg(reason, errorText(errno));
            return Outcome::stuck;
        }
        logWarning(
            dangling ? QStringLiteral("[SingleBooth] 数据目录锁文件是悬空的链接（%1），已替换: %2")
                           .arg(reason, m_path)
                     : QStringLiteral(
                           "[SingleBooth] 数据目录锁文件无存活进程持有（%1），已删除并接管: %2")
                           .arg(reason, m_path));
    }
    return Outcome::held;
}
