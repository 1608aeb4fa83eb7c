/*
 * Holds one process-wide gate pointer, not owned, null until set.
 */
#include "app/print_poller_gate.h"

namespace {
PrintPollerGate* g_gate = nullptr;
}

PrintPollerGate* PrintPollerGate::instance() { return g_gate; }

void PrintPollerGate::setInstance(PrintPollerGate* gate) { g_gate = gate; }
