#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include <QString>

#include <qcoro/qcorotask.h>

#include "support/fake_clock.h"

// Drives coroutines that talk to a loopback server while a FakeClock runs
// the booth's timers. Fake time moves only when the event loop has been idle
// for a while, and a network time-out (a timer of networkTimeoutMs) fires
// only after the server reported a new stall, so a slow real handshake is
// never mistaken for a time-out. The print job follower's timer is the
// exception: it moves with the clock's pace whether the loop is idle or not
// (a printer prints in real time).
class NetworkTestLoop {
public:
    NetworkTestLoop(FakeClock& clock, std::function<int()> stallCount, int networkTimeoutMs = 15000);

    // Processes events until predicate holds; false after realTimeoutMs.
    bool runUntil(const std::function<bool()>& predicate, int realTimeoutMs = 20000);

    template <typename T>
    struct Outcome {
        std::optional<T> value;
        std::exception_ptr error;
        bool done = false;
        // The error's text (empty when there was none).
        QString errorText() const;
    };

    // Runs a task to its end.
    template <typename T>
    Outcome<T> run(QCoro::Task<T> task, int realTimeoutMs = 20000);
    Outcome<bool> run(QCoro::Task<> task, int realTimeoutMs = 20000);

    // Starts a task and returns its outcome, filled in when the task ends:
    // for tasks that run side by side, driven on with runUntil.
    template <typename T>
    std::shared_ptr<Outcome<T>> start(QCoro::Task<T> task);

    // Fake milliseconds that passed during the last run.
    qint64 elapsedFakeMs() const { return m_elapsedFakeMs; }

private:
    template <typename T>
    static QCoro::Task<> drive(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> outcome);
    static QCoro::Task<> driveVoid(QCoro::Task<> task, std::shared_ptr<Outcome<bool>> outcome);
    static QString describe(std::exception_ptr error);

    FakeClock& m_clock;
    std::function<int()> m_stallCount;
    int m_networkTimeoutMs;
    int m_stallsUsed = 0;
    qint64 m_elapsedFakeMs = 0;
};

template <typename T>
QString NetworkTestLoop::Outcome<T>::errorText() const {
    return error ? NetworkTestLoop::describe(error) : QString();
}

template <typename T>
QCoro::Task<> NetworkTestLoop::drive(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> outcome) {
    try {
        outcome->value = co_await task;
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
}

template <typename T>
std::shared_ptr<NetworkTestLoop::Outcome<T>> NetworkTestLoop::start(QCoro::Task<T> task) {
    auto outcome = std::make_shared<Outcome<T>>();
    drive<T>(std::move(task), outcome);
    return outcome;
}

template <typename T>
NetworkTestLoop::Outcome<T> NetworkTestLoop::run(QCoro::Task<T> task, int realTimeoutMs) {
    auto outcome = std::make_shared<Outcome<T>>();
    const qint64 start = m_clock.nowMillis();
    drive<T>(std::move(task), outcome);
    runUntil([&] { return outcome->done; }, realTimeoutMs);
    m_elapsedFakeMs = m_clock.nowMillis() - start;
    return *outcome;
}
