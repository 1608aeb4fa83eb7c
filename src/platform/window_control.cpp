#include "platform/window_control.h"

#include <QGuiApplication>
#include <QTimer>
#include <QWidget>
#include <QWindow>

QWindowControl::QWindowControl(QWidget* window, QObject* parent)
    : WindowControl(parent), m_window(window) {}

QCoro::Task<> QWindowControl::initialize() { co_return; }

QCoro::Task<> QWindowControl::waitUntilReadyToShow() {
    if (m_window) {
        m_window->winId();  // creates the native window without showing it
        watchNativeWindow();
    }
    co_return;
}

void QWindowControl::watchNativeWindow() {
    if (m_watching || !m_window || !m_window->windowHandle()) return;
    m_watching = true;
    m_minimizedByManager = isMinimized();
    m_wasActive = m_window->windowHandle()->isActive();
    connect(m_window->windowHandle(), &QWindow::windowStateChanged, this,
            &QWindowControl::onNativeStateChanged);
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this,
            &QWindowControl::onFocusWindowChanged);
}

void QWindowControl::onNativeStateChanged() {
    // A request of ours is echoed at once; only the window manager's own
    // reports tell what happened to the window.
    if (m_requesting) return;
    if (isMinimized()) {
        m_minimizedByManager = true;
        return;
    }
    // While a minimise goes through, openbox reports the window once more
    // before it marks it hidden: only a window the manager had minimised
    // counts as restored.
    if (!m_minimizedByManager) return;
    m_minimizedByManager = false;
    m_minimizeWanted = false;
    // After the widget has taken the new state over: a request made from
    // this signal would still find it minimised, and minimise it again.
    QMetaObject::invokeMethod(this, &WindowControl::restored, Qt::QueuedConnection);
}

void QWindowControl::onFocusWindowChanged() {
    if (!m_window || !m_window->windowHandle()) return;
    // Active also while one of its own dialogs has the focus.
    const bool active = m_window->windowHandle()->isActive();
    const bool wasActive = m_wasActive;
    m_wasActive = active;
    if (!active || wasActive) return;
    // A window brought to the front is no longer minimised, whatever became
    // of a minimise asked for earlier.
    m_minimizeWanted = false;
    emit activated();
}

bool QWindowControl::isFullScreen() const {
    return m_window && m_window->windowState().testFlag(Qt::WindowFullScreen);
}

bool QWindowControl::isMaximized() const {
    return m_window && m_window->windowState().testFlag(Qt::WindowMaximized);
}

bool QWindowControl::isMinimized() const {
    if (!m_window) return false;
    if (const QWindow* native = m_window->windowHandle()) {
        return native->windowStates().testFlag(Qt::WindowMinimized);
    }
    return m_window->windowState().testFlag(Qt::WindowMinimized);
}

bool QWindowControl::isAlwaysOnTop() const {
    return m_window && m_window->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
}

void QWindowControl::setState(Qt::WindowState state, bool on) {
    if (!m_window) return;
    Qt::WindowStates states = m_window->windowState();
    // The native window knows the window manager's minimise or restore
    // before the widget does; a minimise asked for holds until it is undone.
    if (m_window->windowHandle()) {
        states.setFlag(Qt::WindowMinimized,
                       m_minimizeWanted ||
                           m_window->windowHandle()->windowStates().testFlag(Qt::WindowMinimized));
    }
    states.setFlag(state, on);
    m_requesting = true;
    m_window->setWindowState(states);
    m_requesting = false;
}

QCoro::Task<> QWindowControl::setFullScreen(bool on) {
    m_fullScreenWanted = on;
    setState(Qt::WindowFullScreen, on);
    co_return;
}

QCoro::Task<> QWindowControl::unmaximize() {
    setState(Qt::WindowMaximized, false);
    co_return;
}

QCoro::Task<> QWindowControl::restore() {
    m_minimizeWanted = false;
    // Brought back on request: no restore of the window manager's to wait for.
    m_minimizedByManager = false;
    setState(Qt::WindowMinimized, false);
    co_return;
}

QCoro::Task<> QWindowControl::minimize() {
    m_minimizeWanted = true;
    noteSteppedAside();
    setState(Qt::WindowMinimized, true);
    co_return;
}

QCoro::Task<> QWindowControl::lower() {
    noteSteppedAside();
    if (m_window) m_window->lower();
    co_return;
}

QCoro::Task<> QWindowControl::setAlwaysOnTop(bool on) {
    noteAlwaysOnTop(on);
    if (!m_window) co_return;
    Qt::WindowFlags flags = m_window->windowFlags();
    flags.setFlag(Qt::WindowStaysOnTopHint, on);
    if (QWindow* native = m_window->windowHandle()) {
        // QWidget::setWindowFlags would hide and re-create a shown window; tell
        // the native window directly and keep the widget's copy in step.
        const bool fullScreen = isFullScreen();
        m_window->overrideWindowFlags(flags);
        native->setFlags(flags);
        // New flags on a mapped window make a window manager such as openbox
        // drop its full-screen state (the kiosk would show a title bar): put
        // it back once the change has gone through, unless full screen was
        // switched off or a minimise asked for meanwhile.
        if (fullScreen) {
            const auto reassert = [this] {
                if (m_window && m_fullScreenWanted && !m_minimizeWanted && !isFullScreen() &&
                    !isMinimized())
                    setState(Qt::WindowFullScreen, true);
            };
            QTimer::singleShot(0, this, reassert);
            QTimer::singleShot(300, this, reassert);
        }
    } else {
        m_window->setWindowFlags(flags);
    }
    co_return;
}

QCoro::Task<> QWindowControl::show() {
    if (!m_window) co_return;
    m_window->show();
    watchNativeWindow();
    m_window->raise();
    m_window->activateWindow();
    co_return;
}

QCoro::Task<> QWindowControl::focus() {
    if (!m_window) co_return;
    m_window->activateWindow();
    if (QWindow* native = m_window->windowHandle()) native->requestActivate();
    co_return;
}
