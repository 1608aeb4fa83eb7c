#pragma once

#include <qcoro/qcorotask.h>

class WindowControl;

// The operator console sometimes hands over to a desktop application (the
// browser, the file manager). The full-screen, always-on-top kiosk window
// would hide it, so it steps aside first; when the hand-over fails it must
// come back by itself, since a kiosk desktop has no task bar to bring it
// back from.
namespace KioskWindowSteps {

// Always-on-top off, then minimised, each awaited. Null: nothing.
QCoro::Task<> stepAside(WindowControl* window);
// Un-minimised, shown, full screen, on top and focused again.
QCoro::Task<> comeBack(WindowControl* window);

}  // namespace KioskWindowSteps
