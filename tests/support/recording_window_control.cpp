/*
 * Acts as a window whose state is a set of plain flags. Each requested operation adds a line to
 * calls and updates the flags it affects, then finishes without suspending, so a test can check
 * both the order of requests and the resulting state. The simulate methods change flags and emit
 * signals but add nothing to calls, because they play the user's part.
 */
#include "support/recording_window_control.h"

namespace {
QString onOff(bool on) { return on ? QStringLiteral("on") : QStringLiteral("off"); }
}  // namespace

QCoro::Task<> RecordingWindowControl::initialize() {
    calls << QStringLiteral("initialize");
    co_return;
}

QCoro::Task<> RecordingWindowControl::waitUntilReadyToShow() {
    calls << QStringLiteral("waitUntilReadyToShow");
    co_return;
}

QCoro::Task<> RecordingWindowControl::setFullScreen(bool on) {
    calls << QStringLiteral("setFullScreen ") + onOff(on);
    fullScreen = on;
    co_return;
}

QCoro::Task<> RecordingWindowControl::unmaximize() {
    calls << QStringLiteral("unmaximize");
    maximized = false;
    co_return;
}

QCoro::Task<> RecordingWindowControl::restore() {
    calls << QStringLiteral("restore");
    minimized = false;
    co_return;
}

QCoro::Task<> RecordingWindowControl::minimize() {
    calls << QStringLiteral("minimize");
    noteSteppedAside();
    minimized = true;
    focused = false;  // a minimised window has no keyboard focus
    co_return;
}

QCoro::Task<> RecordingWindowControl::setAlwaysOnTop(bool on) {
    calls << QStringLiteral("setAlwaysOnTop ") + onOff(on);
    // The base class is told before the flag changes, so isAlwaysOnTop() still gives the old value
    // during this call.
    noteAlwaysOnTop(on);
    alwaysOnTop = on;
    // Going on top ends a lowering; switching it off leaves lowered as it was.
    if (on) lowered = false;
    co_return;
}

QCoro::Task<> RecordingWindowControl::lower() {
    calls << QStringLiteral("lower");
    noteSteppedAside();
    lowered = true;
    co_return;
}

QCoro::Task<> RecordingWindowControl::show() {
    calls << QStringLiteral("show");
    visible = true;
    co_return;
}

QCoro::Task<> RecordingWindowControl::focus() {
    calls << QStringLiteral("focus");
    focused = true;
    co_return;
}

void RecordingWindowControl::simulateRestoreFromTaskBar() {
    // The flag is cleared before the signal, so a handler that asks isMinimized() gets false.
    // Focus is left alone, unlike in simulateActivation().
    minimized = false;
    emit restored();
}

void RecordingWindowControl::simulateActivation() {
    minimized = false;
    focused = true;
    emit activated();
}
