#include "app/idle_timeout_wrapper.h"

#include <QApplication>
#include <QEvent>
#include <QVBoxLayout>

#include "app/clock.h"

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
    m_timer = startTimer(m_timeoutMs, false, [this] {
        m_timer = nullptr;
        if (m_onTimeout) m_onTimeout();
    });
}

bool IdleTimeoutWrapper::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::TouchBegin:
        case QEvent::TabletPress:
            if (watched->isWidgetType()) {
                auto* widget = static_cast<QWidget*>(watched);
                if (isMounted() && (widget == this || isAncestorOf(widget))) restartTimer();
            }
            break;
        case QEvent::KeyPress:
            // A keypad guest is present too. The key goes to the focused
            // control: one inside, or one around the content (the screen's
            // key wrapper holds the focus when no control does), or none.
            if (watched->isWidgetType() && isMounted() && isVisible()) {
                const QWidget* focus = QApplication::focusWidget();
                if (!focus || focus == this || isAncestorOf(focus) || focus->isAncestorOf(this))
                    restartTimer();
            }
            break;
        default: break;
    }
    return ScreenBase::eventFilter(watched, event);
}

void IdleTimeoutWrapper::onRelease() {
    if (qApp) qApp->removeEventFilter(this);
}
