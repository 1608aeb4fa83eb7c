#include "app/app_paths.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/log_service.h"
#include "platform/folder_removal.h"
#include "platform/termination_signals.h"

namespace AppPaths {

void applyIdentity() {
    QCoreApplication::setOrganizationName(QStringLiteral("Lumora"));
    QCoreApplication::setApplicationName(QStringLiteral("LumoraBooth"));
}

QString documentsDir() { return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation); }

QString downloadsDir() { return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation); }

QString dataDir() { return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation); }

QString cacheDir() { return QStandardPaths::writableLocation(QStandardPaths::CacheLocation); }

QString configDir() { return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation); }

namespace {

// Inside each private folder, locked (flock) for as long as its process has
// the folder: the lock goes with the process however it ends, so a folder
// whose marker can be locked was left by a process that is gone. Hidden, so
// listings of the folder's files do not see it.
constexpr char kInUseMarker[] = ".in-use";
// A start-up never spends long on a temporary folder full of leftovers.
constexpr int kMaxSweptFolders = 64;

struct PrivateTemp {
    std::mutex mutex;
    QString path;
    int markerFd = -1;

    ~PrivateTemp() {
        // The end of the process, when nothing removed it before (a booth
        // that ends through runBooth has): no log line, the log may be gone.
        removeFolder();
    }

    bool removeFolder() {
        if (path.isEmpty()) return true;
        TerminationSignals::setAbruptEndAction(nullptr);
        const bool removed =
            FolderRemoval::removeTree(QFile::encodeName(path).constData(), kInUseMarker);
        if (markerFd >= 0) ::close(markerFd);
        markerFd = -1;
        path.clear();
        return removed;
    }
};

PrivateTemp& privateTemp() {
    static PrivateTemp temp;
    return temp;
}

// The folder a second termination signal removes: an immutable copy, so the
// handler never reads a string being changed; replaced ones are kept, the
// handler may still be reading them (one per folder made).
std::atomic<const char*> g_abruptEndFolder{nullptr};

void removeOnAbruptEnd() {
    if (const char* folder = g_abruptEndFolder.load())
        FolderRemoval::removeTree(folder, kInUseMarker);
}

void setAbruptEndFolder(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    char* copy = new char[size_t(native.size()) + 1];
    std::memcpy(copy, native.constData(), size_t(native.size()) + 1);
    g_abruptEndFolder.store(copy);
    TerminationSignals::setAbruptEndAction(removeOnAbruptEnd);
}

// Locks the marker for the life of the process: made under another name and
// renamed once locked, so no other process's sweep ever finds it unlocked.
// -1 with errno set when it cannot.
int lockMarker(const QString& folder) {
    const QByteArray marker = QFile::encodeName(folder) + '/' + kInUseMarker;
    const QByteArray pending = marker + ".new";
    const int fd =
        ::open(pending.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 ||
        ::rename(pending.constData(), marker.constData()) != 0) {
        const int failure = errno;
        ::close(fd);
        ::unlink(pending.constData());
        errno = failure;
        return -1;
    }
    return fd;
}

// Folders of this user's earlier booths that ended without removing theirs
// (a crash, SIGKILL, a power cut). Only folders with a marker nobody holds:
// one without a marker may belong to a running booth of an older build.
void sweepLeftFolders(const QString& base) {
    const QStringList names = QDir(base).entryList(
        {QStringLiteral("lumora-??????")}, QDir::Dirs | QDir::NoSymLinks | QDir::NoDotAndDotDot);
    int swept = 0;
    for (const QString& name : names) {
        if (swept >= kMaxSweptFolders) break;
        const QString folder = base + QLatin1Char('/') + name;
        const QByteArray native = QFile::encodeName(folder);
        struct stat info {};
        if (::lstat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode) ||
            info.st_uid != ::geteuid())
            continue;
        const QByteArray marker = native + '/' + kInUseMarker;
        const int fd = ::open(marker.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            ++swept;
            if (!FolderRemoval::removeTree(native.constData(), kInUseMarker)) {
                logWarning(QStringLiteral("[AppPaths] cannot remove ") + folder +
                           QStringLiteral(", left by an earlier run"));
            }
        }
        ::close(fd);
    }
}

}  // namespace

void removePrivateTempDir() {
    PrivateTemp& temp = privateTemp();
    std::lock_guard lock(temp.mutex);
    const QString path = temp.path;
    if (!temp.removeFolder()) {
        logWarning(QStringLiteral("[AppPaths] cannot remove the private temporary folder ") + path);
    }
}

QString privateTempDir() {
    PrivateTemp& temp = privateTemp();
    std::lock_guard lock(temp.mutex);
    if (!temp.path.isEmpty()) return temp.path;
    // Never the shared temporary folder itself: other users could read or
    // replace the captures and print files. A failure is tried again on the
    // next call.
    // Qt answers "" for a TMPDIR that does not exist; the folder would then be
    // made in the root folder.
    const QString base = QDir::tempPath();
    if (base.isEmpty()) {
        logError(QStringLiteral("[AppPaths] cannot create a private temporary folder in ") +
                 qEnvironmentVariable("TMPDIR") + QStringLiteral(": no such folder"));
        return QString();
    }
    sweepLeftFolders(base);
    // Removed by this file, with its marker last, not by QTemporaryDir.
    QTemporaryDir made(base + QStringLiteral("/lumora-XXXXXX"));
    made.setAutoRemove(false);
    if (!made.isValid()) {
        logError(QStringLiteral("[AppPaths] cannot create a private temporary folder in ") + base +
                 QStringLiteral(": ") + made.errorString());
        return QString();
    }
    temp.path = made.path();
    constexpr auto kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    if (!QFile::setPermissions(temp.path, kOwnerOnly)) {
        temp.removeFolder();
        logError(QStringLiteral("[AppPaths] cannot create a private temporary folder in ") + base +
                 QStringLiteral(": cannot restrict its mode"));
        return QString();
    }
    temp.markerFd = lockMarker(temp.path);
    if (temp.markerFd < 0) {
        // The folder serves; only a crash would leave it to no later sweep.
        logWarning(QStringLiteral("[AppPaths] cannot mark ") + temp.path +
                   QStringLiteral(" as in use: ") + QString::fromLocal8Bit(std::strerror(errno)));
    }
    setAbruptEndFolder(temp.path);
    return temp.path;
}

bool hasPrivateTempDir() { return !privateTempDir().isEmpty(); }

QString sanitizeFileName(const QString& name, const QString& fallback) {
    QString out;
    out.reserve(name.size());
    for (const QChar c : name) {
        const bool safe = (c.unicode() < 128 && c.isLetterOrNumber()) || c == QLatin1Char('-') ||
                          c == QLatin1Char('_') || c == QLatin1Char('.');
        out.append(safe ? c : QLatin1Char('_'));
    }
    while (out.startsWith(QLatin1Char('.'))) out.remove(0, 1);
    if (out.isEmpty()) return fallback;
    return out;
}

}  // namespace AppPaths
