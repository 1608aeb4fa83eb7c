#pragma once

#include <qcoro/qcorotask.h>

// Start-up steps whose services other issues build. The lead wires the real
// calls here; the sequence that calls them stays as it is.
namespace StartupSteps {

// Step 1: the process-wide HTTP settings (the extra trusted root).
void installHttpOverrides();
// Step 14: the built-in curve table, the LUT assets and the external folder.
QCoro::Task<> loadLuts();

}  // namespace StartupSteps
