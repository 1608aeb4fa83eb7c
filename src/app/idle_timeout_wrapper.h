#pragma once

#include <functional>

#include "app/screen_base.h"

class ClockTimer;

// Wraps a capture screen and runs onTimeout once after timeoutMs without a
// pointer press (touch, mouse button, pen) anywhere inside, or a key press
// while it is shown (to its content, or to the screen's key wrapper around
// it). Moves, releases and scrolls do not count. Nothing fires once the
// screen is closed.
class IdleTimeoutWrapper : public ScreenBase {
    Q_OBJECT
public:
    IdleTimeoutWrapper(QWidget* child, int timeoutMs, std::function<void()> onTimeout,
                       QWidget* parent = nullptr);

    QWidget* child() const { return m_child; }
    int timeoutMs() const { return m_timeoutMs; }
    void restartTimer();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void onRelease() override;

private:
    QWidget* m_child;
    int m_timeoutMs;
    std::function<void()> m_onTimeout;
    ClockTimer* m_timer = nullptr;
};
