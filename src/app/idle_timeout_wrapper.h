#pragma once

#include <functional>

#include "app/screen_base.h"

class ClockTimer;

// Wraps a screen's content and runs onTimeout once after timeoutMs without a
// pointer press (touch, mouse button, pen) anywhere inside, or a key press
// while it is shown (to its content, or to the screen's key wrapper around
// it). Input in a dialog open over the shown screen counts as well. Moves,
// releases and scrolls do not count. Nothing fires once the screen is
// closed, nor while a screen pushed above it covers it: the count stops
// then and starts afresh when the screen shows again.
class IdleTimeoutWrapper : public ScreenBase {
    Q_OBJECT
public:
    // The booth's idle time: the capture screens, and the screens that hold
    // a guest's photo, go home after it.
    static constexpr int kGuestIdleMs = 180 * 1000;

    IdleTimeoutWrapper(QWidget* child, int timeoutMs, std::function<void()> onTimeout,
                       QWidget* parent = nullptr);

    QWidget* child() const { return m_child; }
    int timeoutMs() const { return m_timeoutMs; }
    void restartTimer();
    // While held (the operator is away in the file manager, a print counts
    // down on its own) no period runs; letting go starts a new one.
    void setHeld(bool held);
    bool isHeld() const { return m_held; }
    // A period is running now.
    bool isCounting() const { return m_timer != nullptr; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void onRelease() override;

private:
    bool isInputOfThisScreen(const QWidget* widget) const;

    QWidget* m_child;
    int m_timeoutMs;
    std::function<void()> m_onTimeout;
    ClockTimer* m_timer = nullptr;
    bool m_held = false;
    // Covered by a screen pushed above it (or otherwise hidden after it showed).
    bool m_covered = false;
};
