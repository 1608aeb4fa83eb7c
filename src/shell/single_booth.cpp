/*
 * Lets one process at a time claim a data folder, and gives a later start a way to call the first
 * one forward. Lock file and socket name both come from the folder's canonical path, so two
 * spellings of one folder meet at the same lock and socket. The order matters: claim() first, then
 * listen() in the process that got the folder, or askToRaise() in one that found it held. The lock
 * and the listening server are kept in function statics, which makes repeated calls harmless.
 */
#include "shell/single_booth.h"

#include <memory>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

#include "app/app_paths.h"
#include "app/log_service.h"
#include "shell/data_folder_lock.h"

namespace {

// Longest wait, in milliseconds, for the holding booth to accept a connection; askToRaise() blocks
// its thread for up to that long.
constexpr int kAskMs = 2000;

// Kept to the end of the process: its destructor removes the lock file on a
// normal end, after the stores' last writes.
std::unique_ptr<DataFolderLock>& heldLock() {
    static std::unique_ptr<DataFolderLock> lock;
    return lock;
}

// Null until listen() has succeeded. It is returned by reference so that listen() can set it, and
// a set pointer turns later calls into no-ops.
QLocalServer*& server() {
    static QLocalServer* listening = nullptr;
    return listening;
}

// The folder is made first because canonicalPath() is empty for a path that does not exist.
// Without that, a first start could use the cleaned path and a later one the resolved path, and
// they would miss each other. The cleaned path serves only when resolving fails.
QString canonicalDataDir() {
    const QString folder = AppPaths::dataDir();
    QDir().mkpath(folder);
    const QString canonical = QDir(folder).canonicalPath();
    return canonical.isEmpty() ? QDir::cleanPath(folder) : canonical;
}

}  // namespace

namespace SingleBooth {

QString lockPath() { return canonicalDataDir() + QStringLiteral("/booth.lock"); }

QString serverName() {
    // Sixteen hex digits of the hash keep the name at 29 characters however long the folder path
    // is, and free of slashes; Unix limits a socket path to about a hundred bytes.
    const QByteArray hash =
        QCryptographicHash::hash(canonicalDataDir().toUtf8(), QCryptographicHash::Sha256).toHex();
    const QString name = QStringLiteral("lumora-booth-") + QString::fromLatin1(hash.left(16));
    // The user's runtime folder is the user's alone; without one Qt puts the
    // socket in the temporary folder, still readable by the user only.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return runtime.isEmpty() ? name : runtime + QLatin1Char('/') + name + QStringLiteral(".socket");
}

Claim claim() {
    Claim claim;
    const QString path = lockPath();
    std::unique_ptr<DataFolderLock>& held = heldLock();
    // A repeated claim is answered from the lock already held, without trying the file again. If
    // the data folder has changed, the path differs and a new lock is tried; the old one is let go
    // only when the new one is taken.
    if (held && held->fileName() == path) {
        claim.ours = true;
        return claim;
    }
    auto lock = std::make_unique<DataFolderLock>(path);
    switch (lock->tryLock()) {
        case DataFolderLock::Outcome::taken:
            held = std::move(lock);
            claim.ours = true;
            return claim;
        case DataFolderLock::Outcome::held:
            claim.held = true;
            claim.holderPid = lock->holderPid();
            claim.lockOwner = lock->ownerName();
            // The folder goes in last, so a "%1" or "%2" in its name stays plain text.
            claim.reason = QStringLiteral("数据目录已由另一台展台程序使用（pid %1）: %2")
                               .arg(claim.holderPid > 0 ? QString::number(claim.holderPid)
                                                        : QStringLiteral("未知"))
                               .arg(canonicalDataDir());
            if (!claim.lockOwner.isEmpty())
                claim.reason +=
                    QStringLiteral("（锁文件 %1 属于用户 %2）").arg(path, claim.lockOwner);
            return claim;
        case DataFolderLock::Outcome::untested:
            claim.untested = true;
            claim.lockOwner = lock->ownerName();
            claim.reason = QStringLiteral("无法确认数据目录锁文件是否被存活进程持有（%1）: %2")
                               .arg(lock->errorString(), path);
            if (!claim.lockOwner.isEmpty())
                claim.reason += QStringLiteral("（属于用户 %1）").arg(claim.lockOwner);
            return claim;
        // ours, held and untested all stay false: that combination is how a caller recognises a
        // left-over file that could not be removed.
        case DataFolderLock::Outcome::stuck:
            claim.reason = QStringLiteral("无法删除数据目录中遗留的锁文件（%1）: %2")
                               .arg(lock->errorString(), path);
            return claim;
        case DataFolderLock::Outcome::unavailable:
            break;
    }
    // Reached only when the lock file could not be made. No lock is stored, so a later claim()
    // tries again; ours together with a reason tells the caller to go on but log it.
    claim.ours = true;
    claim.reason = QStringLiteral("无法创建数据目录锁文件（%1），未能确认只有一台展台程序在运行: %2")
                       .arg(lock->errorString(), path);
    return claim;
}

void listen(std::function<void()> raise) {
    if (server()) return;
    const QString name = serverName();
    // The folder is ours: a socket still there is a dead booth's.
    QLocalServer::removeServer(name);
    auto* listening = new QLocalServer;
    listening->setSocketOptions(QLocalServer::UserAccessOption);
    // Failure is not fatal: server() stays null, the booth runs on, and another call to listen()
    // may try again.
    if (!listening->listen(name)) {
        logWarning(QStringLiteral("[SingleBooth] 无法监听本机启动请求，再次启动时窗口不会置前: ") +
                   listening->errorString());
        delete listening;
        return;
    }
    server() = listening;
    // The socket file goes with the booth on a normal end.
    if (QCoreApplication* app = QCoreApplication::instance())
        QObject::connect(app, &QCoreApplication::aboutToQuit, listening, [listening] {
            listening->close();
        });
    QObject::connect(listening, &QLocalServer::newConnection, listening,
                     [listening, raise = std::move(raise)] {
                         // A connection is the whole request: nothing is read from it.
                         while (QLocalSocket* socket = listening->nextPendingConnection()) {
                             socket->disconnectFromServer();
                             socket->deleteLater();
                         }
                         logInfo(QStringLiteral(
                             "[SingleBooth] 同一数据目录上的另一次启动已退出，本窗口置前 / a "
                             "second start on this data folder quit: this window comes to "
                             "the front"));
                         if (raise) raise();
                     });
}

// Connecting is itself the request, so nothing is written. True means the socket was reached, not
// that the window has already come forward; a refused connection or a timeout gives false.
bool askToRaise() {
    QLocalSocket socket;
    socket.connectToServer(serverName());
    if (!socket.waitForConnected(kAskMs)) return false;
    socket.disconnectFromServer();
    return true;
}

}  // namespace SingleBooth
