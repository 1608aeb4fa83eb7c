#include "platform/window_control.h"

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
    m_wasMinimized = isMinimized();
    connect(m_window->windowHandle(), &QWindow::windowStateChanged, this, [this] {
        const bool minimized = isMinimized();
        const bool wasMinimized = m_wasMinimized;
        m_wasMinimized = minimized;
        if (wasMinimized && !minimized) emit restored();
    });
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
    // The native window may know a minimised state the widget has not seen yet.
    if (state == Qt::WindowMinimized && m_window->windowHandle()) {
        states.setFlag(Qt::WindowMinimized,
                       m_window->windowHandle()->windowStates().testFlag(Qt::WindowMinimized));
    }
    states.setFlag(state, on);
    m_window->setWindowState(states);
}

QCoro::Task<> QWindowControl::setFullScreen(bool on) {
    setState(Qt::WindowFullScreen, on);
    co_return;
}

QCoro::Task<> QWindowControl::unmaximize() {
    setState(Qt::WindowMaximized, false);
    co_return;
}

QCoro::Task<> QWindowControl::restore() {
    setState(Qt::WindowMinimized, false);
    co_return;
}

QCoro::Task<> QWindowControl::minimize() {
    setState(Qt::WindowMinimized, true);
    co_return;
}

QCoro::Task<> QWindowControl::setAlwaysOnTop(bool on) {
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
        // it back once the change has gone through.
        if (fullScreen) {
            const auto reassert = [window = m_window] {
                if (window && !window->isFullScreen() && !window->isMinimized())
                    window->setWindowState(window->windowState() | Qt::WindowFullScreen);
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
