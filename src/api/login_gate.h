#pragma once

#include <memory>

#include <QObject>
#include <qcoro/qcorotask.h>

// Whether a device login is running, and a way to wait until none is. A
// request that meets a lost session while a login runs waits for that login
// instead of starting its own, and background requests do not go out while
// one runs: the login is about to replace the session they would carry.
//
// Shared through a shared_ptr, so a waiter and a running login may outlive
// the service that made the gate.
class LoginGate : public QObject {
    Q_OBJECT
public:
    // Marks one login as running for its lifetime.
    class Hold {
    public:
        explicit Hold(std::shared_ptr<LoginGate> gate);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        std::shared_ptr<LoginGate> m_gate;
    };

    bool isRunning() const { return m_running > 0; }

    // Resumes once no login runs, at once when none does. Logins that start
    // while it waits are waited for too.
    static QCoro::Task<> untilIdle(std::shared_ptr<LoginGate> gate);

signals:
    // The last running login ended (emitted from the event loop, never from
    // inside the login's own frame).
    void idle();

private:
    int m_running = 0;
};
