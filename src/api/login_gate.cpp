#include "api/login_gate.h"

#include <qcoro/qcorosignal.h>

LoginGate::Hold::Hold(std::shared_ptr<LoginGate> gate) : m_gate(std::move(gate)) {
    ++m_gate->m_running;
}

LoginGate::Hold::~Hold() {
    if (--m_gate->m_running > 0) return;
    // Waiters go on from the event loop: the login's caller gets its answer
    // first, and nothing runs inside this destructor.
    QMetaObject::invokeMethod(
        m_gate.get(),
        [gate = m_gate] {
            if (!gate->isRunning()) emit gate->idle();
        },
        Qt::QueuedConnection);
}

QCoro::Task<> LoginGate::untilIdle(std::shared_ptr<LoginGate> gate) {
    while (gate->isRunning()) co_await qCoro(gate.get(), &LoginGate::idle);
}
