#include "platform/wake_lock.h"

#include <mutex>

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QGuiApplication>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorodbuspendingcall.h>
#include <qcoro/qcorofuture.h>

#include "platform/platform_log.h"

#include <poll.h>
#include <sys/socket.h>

// Last: Xlib's macros (Bool, Status, True, None...) would clash with Qt's names.
#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>
#include <X11/extensions/scrnsaver.h>

// The X server's screen saver and DPMS as the lock left them. The worker
// that takes the hold and the way out that gives it back can meet (a quit
// while the server is still being asked), hence the mutex.
struct XScreenHold {
    std::mutex mutex;
    Display* display = nullptr;
    bool dpmsTurnedOff = false;
    bool released = false;
};

namespace {
const QString kService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString kInterface = QStringLiteral("org.freedesktop.ScreenSaver");

struct XHoldResult {
    bool held = false;
    bool dpmsTurnedOff = false;
    QString failure;
};

// Runs on a worker thread: opening the display and the extension queries
// wait for the server.
XHoldResult holdXScreen(XScreenHold& hold) {
    const std::lock_guard guard(hold.mutex);
    if (hold.released) return {false, false, QStringLiteral("the booth is ending")};
    if (hold.display) return {true, hold.dpmsTurnedOff, {}};
    Display* display = XOpenDisplay(nullptr);
    if (!display) return {false, false, QStringLiteral("the X display cannot be opened")};
    int event = 0;
    int error = 0;
    int major = 0;
    int minor = 0;
    // Suspending needs version 1.1 of the extension; an older server would
    // answer the request with an error, which Xlib's default handler ends
    // the process on.
    if (!XScreenSaverQueryExtension(display, &event, &error) ||
        !XScreenSaverQueryVersion(display, &major, &minor) || major < 1 || (major == 1 && minor < 1)) {
        XCloseDisplay(display);
        return {false, false, QStringLiteral("the X server cannot suspend its screen saver")};
    }
    XScreenSaverSuspend(display, True);
    // Suspending keeps the saver from coming on but leaves one that is on
    // already (a booth started on a blank screen) as it is: the display
    // lights up with the booth, not at the first touch.
    XForceScreenSaver(display, ScreenSaverReset);
    // DPMS is switched off server-wide, past this connection: only when it
    // was on, so that the way out knows to switch it on again.
    CARD16 level = 0;
    BOOL dpmsOn = False;
    if (DPMSQueryExtension(display, &event, &error) && DPMSCapable(display) &&
        DPMSInfo(display, &level, &dpmsOn) && dpmsOn) {
        DPMSDisable(display);
        hold.dpmsTurnedOff = true;
    }
    XSync(display, False);
    hold.display = display;
    return {true, hold.dpmsTurnedOff, {}};
}

// Whether the server is still at the other end: a call on a broken
// connection makes Xlib end the process, which must not happen on the way
// out (in a destructor at exit least of all).
bool connectionAlive(Display* display) {
    pollfd descriptor{ConnectionNumber(display), POLLIN, 0};
    if (::poll(&descriptor, 1, 0) < 0) return false;
    if (descriptor.revents & (POLLERR | POLLHUP | POLLNVAL)) return false;
    if (descriptor.revents & POLLIN) {
        char byte = 0;
        return ::recv(descriptor.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
    }
    return true;
}

void releaseXScreen(XScreenHold& hold) {
    const std::lock_guard guard(hold.mutex);
    hold.released = true;
    if (!hold.display) return;
    if (connectionAlive(hold.display)) {
        if (hold.dpmsTurnedOff) DPMSEnable(hold.display);
        // Closing ends the suspension; it waits until the server has taken
        // the requests before it.
        XCloseDisplay(hold.display);
    }
    hold.display = nullptr;
    hold.dpmsTurnedOff = false;
}
}  // namespace

WakeLock::WakeLock(QObject* parent) : QObject(parent), m_x(std::make_shared<XScreenHold>()) {}

WakeLock::WakeLock(QDBusConnection connection, QObject* parent)
    : QObject(parent), m_connection(std::move(connection)), m_x(std::make_shared<XScreenHold>()) {}

WakeLock::~WakeLock() { release(); }

WakeLock& WakeLock::instance() {
    static WakeLock lock;
    return lock;
}

void WakeLock::release() {
    releaseXScreen(*m_x);
    m_xHeld = false;
    m_released = true;
}

QCoro::Task<bool> WakeLock::enable() {
    if (isEnabled()) co_return true;
    QPointer<WakeLock> self(this);
    QString noService;
    const QDBusConnection connection = m_connection ? *m_connection : QDBusConnection::sessionBus();
    if (!connection.isConnected()) {
        noService = QStringLiteral("no session bus");
    } else {
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                           QStringLiteral("Inhibit"));
        call << QStringLiteral("Lumora Booth") << QStringLiteral("kiosk is running");
        const QDBusPendingCall pending = connection.asyncCall(call);
        const QDBusMessage reply = co_await pending;
        if (!self) co_return false;
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            m_cookie = reply.arguments().constFirst().toUInt();
            qCInfo(lcPlatform) << "[WakeLock] display kept awake";
            co_return true;
        }
        noService = QStringLiteral("no screen saver service (%1)").arg(reply.errorName());
    }

    // The X server itself, when the booth shows on one: Qt's own
    // connection is left alone.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        qCInfo(lcPlatform).noquote()
            << QStringLiteral("[WakeLock] %1 and no X display; the display may sleep").arg(noService);
        co_return false;
    }
    if (!m_releasesOnQuit && QCoreApplication::instance()) {
        m_releasesOnQuit = true;
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
                &WakeLock::release);
    }
    // Made outside the co_await expression: GCC 12 destroys lambda
    // temporaries inside one twice.
    QFuture<XHoldResult> work = QtConcurrent::run([hold = m_x] { return holdXScreen(*hold); });
    const XHoldResult result = co_await work;
    if (!self) co_return false;
    if (!result.held || m_released) {
        qCInfo(lcPlatform).noquote()
            << QStringLiteral("[WakeLock] %1 and %2; the display may sleep")
                   .arg(noService, result.held ? QStringLiteral("the booth is ending") : result.failure);
        co_return false;
    }
    m_xHeld = true;
    qCInfo(lcPlatform).noquote()
        << QStringLiteral("[WakeLock] %1: display kept awake through X (screen saver suspended%2)")
               .arg(noService, result.dpmsTurnedOff ? QStringLiteral(", DPMS off until the booth ends")
                                                    : QString());
    co_return true;
}
