/*
 * Mounts a tmpfs of limited size for a test and can fill it up or make it read-only. The
 * constructor first clears mounts of dead test processes, then mounts its own with the process id
 * in the source name; the destructor detaches it. Without root or a successful mount, m_mounted
 * stays false and fill() and makeReadOnly() return false.
 */
#include "support/small_tmpfs.h"

#include <cerrno>
#include <csignal>

#include <QDir>
#include <QFile>

#include <sys/mount.h>
#include <unistd.h>

namespace {

const QString kTag = QStringLiteral("lumora_test_tmpfs_");

QString fillerPath(const QString& folder) { return folder + QStringLiteral("/.filler"); }

// Mounts left by a test that crashed before its fixture could unmount.
void unmountLeftOvers() {
    QFile mounts(QStringLiteral("/proc/self/mountinfo"));
    if (!mounts.open(QIODevice::ReadOnly)) return;
    const QList<QByteArray> lines = mounts.readAll().split('\n');
    for (const QByteArray& line : lines) {
        const int tag = line.indexOf(kTag.toUtf8());
        if (tag < 0 || !line.contains(" tmpfs ")) continue;
        // The process id follows the tag up to the next space: "lumora_test_tmpfs_4321 rw" gives
        // 4321.
        const qint64 pid = line.mid(tag + kTag.size()).split(' ').first().toLongLong();
        // Signal 0 only tests whether the process exists. Only ESRCH proves it gone; another
        // error, such as EPERM, means it still runs and its mount must stay.
        if (pid <= 0 || pid == ::getpid() || ::kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue;
        const QList<QByteArray> fields = line.split(' ');
        // The fifth field of a mountinfo line is the mount point. MNT_DETACH takes it away even
        // while files on it are open.
        if (fields.size() > 4) ::umount2(fields[4].constData(), MNT_DETACH);
    }
}

}  // namespace

SmallTmpfs::SmallTmpfs(const QString& folder) : m_folder(folder) {
    if (::geteuid() != 0) {
        m_whyNot = QStringLiteral("not root: the test mounts a small tmpfs, which needs root");
        return;
    }
    unmountLeftOvers();
    if (!QDir().mkpath(folder)) {
        m_whyNot = QStringLiteral("cannot make ") + folder;
        return;
    }
    // The source names the process, so a later fixture can tell a mount
    // whose test is gone.
    const QByteArray source = (kTag + QString::number(::getpid())).toUtf8();
    const QByteArray options = QStringLiteral("size=%1,mode=0700").arg(kBytes).toUtf8();
    if (::mount(source.constData(), QFile::encodeName(folder).constData(), "tmpfs",
                MS_NOSUID | MS_NODEV, options.constData()) != 0) {
        m_whyNot = QStringLiteral("the tmpfs mount was refused: ") + qt_error_string(errno);
        return;
    }
    m_mounted = true;
}

SmallTmpfs::~SmallTmpfs() {
    if (m_mounted) ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
}

bool SmallTmpfs::fill() {
    if (!m_mounted) return false;
    QFile filler(fillerPath(m_folder));
    // Unbuffered, so each write reaches the file system and its result shows at once whether room
    // was left.
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) return false;
    const QByteArray page(4096, 'f');
    while (filler.write(page) == page.size()) {
    }
    // Whole pages go first for speed; single bytes then take what a page no longer fits into.
    while (filler.write("f", 1) == 1) {
    }
    // Qt reports ENOSPC on a write as ResourceError, so a stop for another reason does not count
    // as full.
    return filler.error() == QFileDevice::ResourceError;
}

void SmallTmpfs::release() { QFile::remove(fillerPath(m_folder)); }

bool SmallTmpfs::makeReadOnly() {
    // A remount replaces the mount's flags, so the two from the first mount are given again.
    return m_mounted && ::mount(nullptr, QFile::encodeName(m_folder).constData(), nullptr,
                                MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) == 0;
}
