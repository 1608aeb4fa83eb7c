#include "platform/wake_lock.h"

#include <QDBusMessage>
#include <QDBusPendingCall>

#include <qcoro/qcorodbuspendingcall.h>

#include "platform/platform_log.h"

namespace {
const QString kService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString kInterface = QStringLiteral("org.freedesktop.ScreenSaver");
}  // namespace

WakeLock::WakeLock(QObject* parent) : QObject(parent) {}

WakeLock::WakeLock(QDBusConnection connection, QObject* parent)
    : QObject(parent), m_connection(std::move(connection)) {}

WakeLock& WakeLock::instance() {
    static WakeLock lock;
    return lock;
}

QCoro::Task<bool> WakeLock::enable() {
    if (m_cookie) co_return true;
    const QDBusConnection connection = m_connection ? *m_connection : QDBusConnection::sessionBus();
    if (!connection.isConnected()) {
        qCInfo(lcPlatform) << "[WakeLock] no session bus; the display may sleep";
        co_return false;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                       QStringLiteral("Inhibit"));
    call << QStringLiteral("Lumora Booth") << QStringLiteral("kiosk is running");
    const QDBusPendingCall pending = connection.asyncCall(call);
    const QDBusMessage reply = co_await pending;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        qCInfo(lcPlatform) << "[WakeLock] no screen saver service; the display may sleep:"
                           << reply.errorName();
        co_return false;
    }
    m_cookie = reply.arguments().constFirst().toUInt();
    qCInfo(lcPlatform) << "[WakeLock] display kept awake";
    co_return true;
}
