#include "app/idle_timeout_wrapper.h"

#include <QApplication>
#include <QEvent>
#include <QHideEvent>
#include <QShowEvent>
#include <QVBoxLayout>

#include "app/clock.h"
#include "app/overlay_host.h"

IdleTimeoutWrapper::IdleTimeoutWrapper(QWidget* child, int timeoutMs,
                                       std::function<void()> onTimeout, QWidget* parent)
    : ScreenBase(parent), m_child(child), m_timeoutMs(timeoutMs), m_onTimeout(std::move(onTimeout)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
    // Presses go to the deepest widget under the finger; watching the
    // application sees them all without consuming any.
    qApp->installEventFilter(this);
    restartTimer();
}

void IdleTimeoutWrapper::restartTimer() {
    cancelTimer(m_timer);
    if (m_held || m_covered) return;
    m_timer = startTimer(m_timeoutMs, false, [this] {
        m_timer = nullptr;
        if (m_onTimeout) m_onTimeout();
    });
}

void IdleTimeoutWrapper::setHeld(bool held) {
    if (m_held == held) return;
    m_held = held;
    restartTimer();
}

bool IdleTimeoutWrapper::isInputOfThisScreen(const QWidget* widget) const {
    if (widget == this || isAncestorOf(widget)) return true;
    // A dialog over the shown screen is the same person's: the dialogs of
    // the window's overlay lie outside every screen.
    if (!isVisible() || widget->window() != window()) return false;
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        if (OverlayHost::routeOf(w)) return true;
    }
    return false;
}

bool IdleTimeoutWrapper::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::TouchBegin:
        case QEvent::TabletPress:
            if (watched->isWidgetType() && isMounted() &&
                isInputOfThisScreen(static_cast<QWidget*>(watched)))
                restartTimer();
            break;
        case QEvent::KeyPress:
            // A keypad guest is present too. The key goes to the focused
            // control: one inside, or one around the content (the screen's
            // key wrapper holds the focus when no control does), one in a
            // dialog over it, or none.
            if (watched->isWidgetType() && isMounted() && isVisible()) {
                const QWidget* focus = QApplication::focusWidget();
                if (!focus || focus->isAncestorOf(this) || isInputOfThisScreen(focus)) restartTimer();
            }
            break;
        default: break;
    }
    return ScreenBase::eventFilter(watched, event);
}

void IdleTimeoutWrapper::showEvent(QShowEvent* event) {
    ScreenBase::showEvent(event);
    // The window system's own show (a window mapped again) is no return.
    if (event->spontaneous() || !m_covered) return;
    m_covered = false;
    restartTimer();
}

void IdleTimeoutWrapper::hideEvent(QHideEvent* event) {
    ScreenBase::hideEvent(event);
    if (event->spontaneous()) return;
    // A screen pushed above this one: its guest is there now.
    m_covered = true;
    cancelTimer(m_timer);
}

void IdleTimeoutWrapper::onRelease() {
    if (qApp) qApp->removeEventFilter(this);
}
