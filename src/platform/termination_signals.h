#pragma once

#include <functional>

// SIGTERM, SIGINT and SIGHUP (a service stop, Ctrl+C, a closed terminal)
// as a call on the event loop, so the process can end the way it ends
// normally instead of dying where it stands. The first of them calls the
// handler; a later one, while that quit is still running, ends the process
// at once as the signal's own action would, after the abrupt-end action.
// A console whose reader is gone (SIGPIPE) no longer ends the process: the
// write fails instead.
namespace TerminationSignals {

// Installs the handlers once; onSignal runs on the thread that called this
// (whose event loop must run), with the signal's number. False when they
// could not be installed.
bool install(std::function<void(int signal)> onSignal);

// Runs inside the signal handler just before a second signal ends the
// process, on whatever thread took the signal: it may only make calls that
// are safe there (no allocation, no locks, no Qt). Null for none.
using AbruptEndAction = void (*)();
void setAbruptEndAction(AbruptEndAction action);

}  // namespace TerminationSignals
