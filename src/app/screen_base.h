#pragma once

#include <functional>
#include <vector>

#include <QMetaObject>
#include <QPointer>
#include <QWidget>

class ClockTimer;
class QAbstractAnimation;
class ScreenBase;

// Tells an asynchronous completion whether the screen it belongs to is still
// open. Take one before the wait, test it after.
class ScreenGuard {
public:
    explicit ScreenGuard(const ScreenBase* screen);
    explicit operator bool() const;

private:
    QPointer<const ScreenBase> m_screen;
};

// The base of every screen, dialog and stateful control with its own timers,
// subscriptions, watchers or animations. It owns them and releases them when
// the view is closed, so nothing of a closed view fires afterwards.
class ScreenBase : public QWidget {
    Q_OBJECT
public:
    explicit ScreenBase(QWidget* parent = nullptr);
    ~ScreenBase() override;

    // True from creation until release().
    bool isMounted() const { return m_mounted; }
    ScreenGuard guard() const { return ScreenGuard(this); }

    // Releases, in this order: the subclass's own resources (onRelease),
    // timers, subscriptions, watchers, animations, then every ScreenBase
    // nested inside it. Idempotent.
    void release();

    // A timer through the injectable clock, owned by this view.
    ClockTimer* startTimer(int ms, bool repeating, std::function<void()> onTimeout);
    void cancelTimer(ClockTimer*& timer);

    // Subscriptions (signal connections) cut at release.
    void own(QMetaObject::Connection connection);
    // Something to stop at release (a watcher, a camera).
    void ownWatcher(std::function<void()> stop);
    // An animation stopped and deleted at release.
    void ownAnimation(QAbstractAnimation* animation);

    // The change-and-redraw step: sets a shown field and schedules one rebuild.
    template <typename T, typename U>
    void setState(T& field, U&& value) {
        if (!m_mounted) return;
        field = std::forward<U>(value);
        requestRebuild();
    }
    void requestRebuild();

    int activeTimerCount() const;

signals:
    void released();

protected:
    // Redraws the view from its state; runs at most once per event-loop turn.
    virtual void rebuild() {}
    // Called on a language change.
    virtual void retranslate() { rebuild(); }
    // The subclass's own release (stop a camera, detach a listener).
    virtual void onRelease() {}

    void changeEvent(QEvent* event) override;

private:
    bool m_mounted = true;
    bool m_rebuildQueued = false;
    std::vector<QPointer<ClockTimer>> m_timers;
    std::vector<QMetaObject::Connection> m_connections;
    std::vector<std::function<void()>> m_watchers;
    std::vector<QPointer<QAbstractAnimation>> m_animations;
};
