#include "app/process_exit.h"

#include <cstdio>
#include <cstdlib>

#include "app/app_paths.h"

namespace {
std::function<void(int)>& exitFunction() {
    static std::function<void(int)> function;
    return function;
}
std::function<void()>& beforeExit() {
    static std::function<void()> function;
    return function;
}
}  // namespace

namespace ProcessExit {

void exitNow(int code) {
    if (exitFunction()) {
        exitFunction()(code);
        return;
    }
    if (beforeExit()) beforeExit()();
    // Log lines are already on disk (each write closes the file); only the
    // console buffers remain, and the private temporary folder, which only
    // a normal end removes.
    AppPaths::removePrivateTempDir();
    std::fflush(nullptr);
    std::_Exit(code);
}

void setExitFunction(std::function<void(int)> exit) { exitFunction() = std::move(exit); }

void setBeforeExit(std::function<void()> before) { beforeExit() = std::move(before); }

}  // namespace ProcessExit
