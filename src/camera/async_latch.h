#pragma once

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <QCoreApplication>
#include <QMetaObject>
#include <qcoro/qcorotask.h>

#include "app/clock.h"

// A value that is set once and can be awaited by any number of coroutines.
// Waiters resume on a later turn of the event loop, never inside set(), so
// the code that sets it (a reply handler, a dispose) is never re-entered.
// Copies share the same state. UI thread only.
template <typename T>
class AsyncLatch {
    struct State {
        std::optional<T> value;
        std::vector<std::coroutine_handle<>> waiters;
    };

public:
    AsyncLatch() : m_state(std::make_shared<State>()) {}

    bool isSet() const { return m_state->value.has_value(); }
    const std::optional<T>& value() const { return m_state->value; }

    // The first value wins; later ones are ignored.
    bool set(T value) {
        if (m_state->value) return false;
        m_state->value.emplace(std::move(value));
        auto waiters = std::exchange(m_state->waiters, {});
        for (std::coroutine_handle<> handle : waiters) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
        }
        return true;
    }

    struct Awaiter {
        std::shared_ptr<State> state;
        bool await_ready() const noexcept { return state->value.has_value(); }
        void await_suspend(std::coroutine_handle<> handle) { state->waiters.push_back(handle); }
        T await_resume() const { return *state->value; }
    };
    Awaiter operator co_await() const { return Awaiter{m_state}; }

private:
    std::shared_ptr<State> m_state;
};

struct LatchDone {};
using AsyncEvent = AsyncLatch<LatchDone>;

// How a task raced against a time limit ended.
template <typename T>
struct TimedOutcome {
    std::optional<T> value;    // the task's result
    std::exception_ptr error;  // the task failed
    bool timedOut = false;     // the limit passed first

    bool ok() const { return value.has_value(); }
};

namespace camera_detail {

template <typename T>
struct Race {
    AsyncLatch<TimedOutcome<T>> latch;
    // Called with the task's own outcome when it ends after the limit.
    std::function<void(const TimedOutcome<T>&)> onLate;
};

template <typename T>
QCoro::Task<> runRace(QCoro::Task<T> task, std::shared_ptr<Race<T>> race) {
    TimedOutcome<T> outcome;
    try {
        outcome.value = co_await std::move(task);
    } catch (...) {
        outcome.error = std::current_exception();
    }
    if (!race->latch.set(outcome) && race->onLate) race->onLate(outcome);
}

inline QCoro::Task<LatchDone> asDone(QCoro::Task<> task) {
    co_await std::move(task);
    co_return LatchDone{};
}

}  // namespace camera_detail

// Runs task and answers its outcome, or timedOut once ms of the booth's
// clock have passed. A task that outlives its limit runs on (a coroutine
// cannot be cancelled); onLate sees its outcome, for clean-up.
template <typename T>
QCoro::Task<TimedOutcome<T>> raceWithin(QCoro::Task<T> task, int ms,
                                        std::function<void(const TimedOutcome<T>&)> onLate = {}) {
    auto race = std::make_shared<camera_detail::Race<T>>();
    race->onLate = std::move(onLate);
    camera_detail::runRace<T>(std::move(task), race);
    if (!race->latch.isSet()) {
        auto* timer = Clock::instance().createTimer(nullptr);
        timer->setSingleShot(true);
        QObject::connect(timer, &ClockTimer::timeout, timer, [race] {
            TimedOutcome<T> outcome;
            outcome.timedOut = true;
            race->latch.set(outcome);
        });
        timer->start(ms);
        TimedOutcome<T> outcome = co_await race->latch;
        timer->stop();
        timer->deleteLater();
        co_return outcome;
    }
    co_return *race->latch.value();
}

inline QCoro::Task<TimedOutcome<LatchDone>> raceWithin(
    QCoro::Task<> task, int ms, std::function<void(const TimedOutcome<LatchDone>&)> onLate = {}) {
    return raceWithin<LatchDone>(camera_detail::asDone(std::move(task)), ms, std::move(onLate));
}
