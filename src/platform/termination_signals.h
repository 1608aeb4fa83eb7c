#pragma once

#include <functional>

// SIGTERM, SIGINT and SIGHUP (a service stop, Ctrl+C, a closed terminal)
// as a call on the event loop, so the process can end the way it ends
// normally instead of dying where it stands. The first of them calls the
// handler; from then on they have their default action, so a second one
// ends a process whose quit does not finish.
namespace TerminationSignals {

// Installs the handlers once; onSignal runs on the thread that called this
// (whose event loop must run), with the signal's number. False when they
// could not be installed.
bool install(std::function<void(int signal)> onSignal);

}  // namespace TerminationSignals
