#pragma once

#include <qcoro/qcorotask.h>

// Start-up steps that call into the backend client and the imaging engines,
// kept apart so the start-up sequence itself depends on neither.
namespace StartupSteps {

// Step 1: the process-wide HTTP settings (the extra trusted root), read on a
// worker thread so the first screen is not kept waiting; the first request
// waits for them.
void installHttpOverrides();
// Step 14: the built-in curve table, the LUT assets and the external folder.
QCoro::Task<> loadLuts();

}  // namespace StartupSteps
