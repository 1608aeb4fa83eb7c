/*
 * Shows a file in the desktop's file manager, or at least opens its folder. Callers reach the
 * shared revealer through instance(), which prefers the one set by setInstance(). The desktop
 * revealer's reveal() first sends the D-Bus call built by showItemsCall(), then falls back to the
 * folder opener when the bus is not connected or the reply is an error.
 */
#include "platform/file_revealer.h"

#include <QCoreApplication>
#include <QDBusPendingCall>
#include <QDesktopServices>
#include <QFileInfo>
#include <QPointer>

#include <qcoro/qcorodbuspendingcall.h>

#include "platform/platform_log.h"

namespace {
QPointer<FileRevealer> g_override;
}  // namespace

// Both pointers are QPointers, so a destroyed override reads as null and the desktop revealer
// takes over; that one dies with qApp and is made anew at the next call.
FileRevealer& FileRevealer::instance() {
    if (g_override) return *g_override;
    static QPointer<DesktopFileRevealer> desktop;
    if (!desktop) desktop = new DesktopFileRevealer(qApp);
    return *desktop;
}

void FileRevealer::setInstance(FileRevealer* revealer) { g_override = revealer; }

DesktopFileRevealer::DesktopFileRevealer(QObject* parent)
    : FileRevealer(parent), m_openFolder([](const QUrl& url) { return QDesktopServices::openUrl(url); }) {}

DesktopFileRevealer::DesktopFileRevealer(QDBusConnection connection, FolderOpener openFolder, QObject* parent)
    : FileRevealer(parent), m_connection(std::move(connection)), m_openFolder(std::move(openFolder)) {}

QDBusMessage DesktopFileRevealer::showItemsCall(const QString& path) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QString();
    return call;
}

QCoro::Task<bool> DesktopFileRevealer::reveal(QString path) {
    const QFileInfo file(path);
    if (!file.exists()) {
        qCInfo(lcPlatform) << "[FileRevealer] no such file:" << path;
        co_return false;
    }
    const QDBusConnection connection = m_connection ? *m_connection : QDBusConnection::sessionBus();
    if (connection.isConnected()) {
        const QDBusPendingCall pending = connection.asyncCall(showItemsCall(file.absoluteFilePath()), kCallTimeoutMs);
        const QDBusMessage reply = co_await pending;
        // A timeout also arrives as an error message, so it leads to the folder as well.
        if (reply.type() == QDBusMessage::ReplyMessage) co_return true;
        qCInfo(lcPlatform) << "[FileRevealer] no file manager on the session bus:" << reply.errorName();
    }
    const bool opened = m_openFolder && m_openFolder(QUrl::fromLocalFile(file.absolutePath()));
    if (!opened) qCInfo(lcPlatform) << "[FileRevealer] the folder could not be opened:" << file.absolutePath();
    co_return opened;
}
