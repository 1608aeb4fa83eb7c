/*
 * Runs the window calls one after another, each awaited, through a QPointer that turns null when
 * the window is destroyed, so the remaining calls are skipped if it goes away during an await.
 */
#include "console/kiosk_window_steps.h"

#include <QPointer>

#include "platform/window_control.h"

namespace KioskWindowSteps {

QCoro::Task<> stepAside(WindowControl* window) {
    QPointer<WindowControl> guard(window);
    // This comes before lower because a window kept on top stays above ordinary windows.
    if (guard) co_await guard->setAlwaysOnTop(false);
    if (guard) co_await guard->lower();
}

QCoro::Task<> comeBack(WindowControl* window) {
    QPointer<WindowControl> guard(window);
    // Whatever the hand-over left of it: un-minimised, shown and whole.
    if (guard) co_await guard->restore();
    if (guard) co_await guard->show();
    if (guard) co_await guard->setFullScreen(true);
    if (guard) co_await guard->setAlwaysOnTop(true);
    if (guard) co_await guard->focus();
}

}  // namespace KioskWindowSteps
