#pragma once

#include <functional>

// Ends the process at once with an exit code, after flushing the console.
// Tests install their own function to observe the call without dying.
namespace ProcessExit {
void exitNow(int code);
// Null puts the real exit back.
void setExitFunction(std::function<void(int)> exit);
}  // namespace ProcessExit
