#pragma once

#include <qcoro/qcorotask.h>

class WindowControl;

// The operator console sometimes hands over to a desktop application (the
// browser, the file manager). The full-screen, always-on-top kiosk window
// would hide it, so it steps aside first: below the application's window,
// not minimised, since a kiosk desktop has no task bar to bring a minimised
// window back from. Once that window closes the kiosk is the active window
// again and the shell puts it back into kiosk form; when the hand-over
// fails it comes back at once.
namespace KioskWindowSteps {

// Always-on-top off, then lowered below every other window, each awaited.
// Null: nothing.
QCoro::Task<> stepAside(WindowControl* window);
// Un-minimised, shown, full screen, on top and focused again.
QCoro::Task<> comeBack(WindowControl* window);

}  // namespace KioskWindowSteps
