/*
 * Ties timers, connections, watchers and animations to the view's mounted flag. While it is set,
 * the start and own methods collect them in lists; release() clears the flag once and empties the
 * lists. After that, anything newly handed over is refused or disposed of at once. State changes
 * are merged into one queued rebuild.
 */
#include "app/screen_base.h"

#include <QAbstractAnimation>
#include <QEvent>

#include "app/clock.h"

ScreenGuard::ScreenGuard(const ScreenBase* screen) : m_screen(screen) {}

ScreenGuard::operator bool() const { return m_screen && m_screen->isMounted(); }

ScreenBase::ScreenBase(QWidget* parent) : QWidget(parent) {}

// The subclass part is already destroyed here, so this call reaches only the base onRelease(); a
// subclass's version runs only when release() was called earlier.
ScreenBase::~ScreenBase() { release(); }

void ScreenBase::release() {
    if (!m_mounted) return;
    // Cleared before any cleanup, so a nested call to release() returns at once and onRelease()
    // cannot start new timers.
    m_mounted = false;
    onRelease();
    for (auto& timer : m_timers) {
        if (timer) {
            timer->stop();
            delete timer.data();
        }
    }
    m_timers.clear();
    for (auto& connection : m_connections) QObject::disconnect(connection);
    m_connections.clear();
    auto watchers = std::move(m_watchers);
    m_watchers.clear();
    for (auto& stop : watchers) stop();
    for (auto& animation : m_animations) {
        if (animation) {
            animation->stop();
            delete animation.data();
        }
    }
    m_animations.clear();
    // Views nested inside (an idle wrapper, a stateful control) close with
    // this one; otherwise their timers would run until deletion.
    for (ScreenBase* nested : findChildren<ScreenBase*>()) nested->release();
    emit released();
}

ClockTimer* ScreenBase::startTimer(int ms, bool repeating, std::function<void()> onTimeout) {
    if (!m_mounted) return nullptr;
    ClockTimer* timer = Clock::instance().createTimer(this);
    timer->setSingleShot(!repeating);
    connect(timer, &ClockTimer::timeout, this, [this, onTimeout = std::move(onTimeout)] {
        if (m_mounted) onTimeout();
    });
    // Drop finished timers so a long-lived screen does not collect them.
    std::erase_if(m_timers, [](const QPointer<ClockTimer>& t) { return !t || !t->isActive(); });
    // Added after the pruning and before start(): the new timer is not active yet, so pruning
    // later would drop it from the list.
    m_timers.emplace_back(timer);
    timer->start(ms);
    return timer;
}

void ScreenBase::cancelTimer(ClockTimer*& timer) {
    // A released view has deleted its timers already; a hide that follows
    // (the window closing) must not touch them again.
    if (!timer || !m_mounted) {
        timer = nullptr;
        return;
    }
    std::erase_if(m_timers, [timer](const QPointer<ClockTimer>& t) { return t == timer; });
    timer->stop();
    // Deferred deletion lets a timer be cancelled from inside its own timeout callback. The
    // caller's pointer is nulled as well, so cancelling twice does nothing.
    timer->deleteLater();
    timer = nullptr;
}

void ScreenBase::own(QMetaObject::Connection connection) {
    if (!m_mounted) {
        QObject::disconnect(connection);
        return;
    }
    m_connections.push_back(std::move(connection));
}

void ScreenBase::ownWatcher(std::function<void()> stop) {
    if (!m_mounted) {
        stop();
        return;
    }
    m_watchers.push_back(std::move(stop));
}

void ScreenBase::ownAnimation(QAbstractAnimation* animation) {
    if (!m_mounted) {
        delete animation;
        return;
    }
    animation->setParent(this);
    m_animations.emplace_back(animation);
}

void ScreenBase::requestRebuild() {
    if (!m_mounted || m_rebuildQueued) return;
    // Three state changes in one turn queue a single rebuild, which sees all three values.
    m_rebuildQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before rebuild(), so a change made while rebuilding can queue another pass.
            m_rebuildQueued = false;
            if (m_mounted) rebuild();
        },
        Qt::QueuedConnection);
}

int ScreenBase::activeTimerCount() const {
    int count = 0;
    for (const auto& timer : m_timers) {
        if (timer && timer->isActive()) ++count;
    }
    return count;
}

void ScreenBase::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange && m_mounted) retranslate();
    QWidget::changeEvent(event);
}
