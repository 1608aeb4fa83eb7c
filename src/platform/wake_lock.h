#pragma once

#include <memory>
#include <optional>

#include <QDBusConnection>
#include <QObject>

#include <qcoro/qcorotask.h>

struct XScreenHold;

// Keeps the display awake for the life of the process through the
// freedesktop ScreenSaver D-Bus interface. Where no such service answers and
// the booth runs on X (a bare kiosk X server has no such service), it
// suspends the X server's screen saver and switches DPMS off through a
// connection of its own, and puts DPMS back on every way out. Elsewhere
// (offscreen, no X) it does nothing (one console line).
class WakeLock : public QObject {
    Q_OBJECT
public:
    // The session bus by default; tests hand in a private bus.
    explicit WakeLock(QObject* parent = nullptr);
    WakeLock(QDBusConnection connection, QObject* parent = nullptr);
    ~WakeLock() override;

    // Completes with whether the display is kept awake; never fails outward.
    QCoro::Task<bool> enable();
    bool isEnabled() const { return m_cookie.has_value() || m_xHeld; }

    // Gives the X server back what the lock changed: DPMS on again if it was
    // on, and the connection closed, which ends the saver's suspension. For
    // the ways out that skip destructors; safe to call more than once, and
    // the lock is not taken on X again afterwards. The D-Bus inhibition ends
    // with the process.
    void release();

    static WakeLock& instance();

private:
    std::optional<QDBusConnection> m_connection;
    std::optional<uint> m_cookie;
    // Shared with the worker thread that takes it.
    std::shared_ptr<XScreenHold> m_x;
    bool m_xHeld = false;
    bool m_released = false;
    bool m_releasesOnQuit = false;
};
