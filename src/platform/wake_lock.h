#pragma once

#include <optional>

#include <QDBusConnection>
#include <QObject>

#include <qcoro/qcorotask.h>

// Keeps the display awake for the life of the process through the
// freedesktop ScreenSaver D-Bus interface. Where no such service answers it
// does nothing (one console line). The inhibition ends with the process.
class WakeLock : public QObject {
    Q_OBJECT
public:
    // The session bus by default; tests hand in a private bus.
    explicit WakeLock(QObject* parent = nullptr);
    WakeLock(QDBusConnection connection, QObject* parent = nullptr);

    // Completes with whether the inhibition is in force; never fails outward.
    QCoro::Task<bool> enable();
    bool isEnabled() const { return m_cookie.has_value(); }

    static WakeLock& instance();

private:
    std::optional<QDBusConnection> m_connection;
    std::optional<uint> m_cookie;
};
