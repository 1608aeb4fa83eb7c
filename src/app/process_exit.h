#pragma once

#include <functional>

// Ends the process at once with an exit code, after flushing the console.
// Tests install their own function to observe the call without dying.
namespace ProcessExit {
void exitNow(int code);
// Null puts the real exit back.
void setExitFunction(std::function<void(int)> exit);
// Runs first in the real exit, for what must be given back even by an end
// that skips destructors (settings changed outside the process). One; null
// for none.
void setBeforeExit(std::function<void()> before);
}  // namespace ProcessExit
