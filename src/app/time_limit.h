#pragma once

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include "app/clock.h"

// The object name of a time limit's timer, so that a test driving a fake
// clock beside real work (CUPS printing in real time) can hold the limits
// back while it moves the rest of the booth's timers on.
inline constexpr const char* kTimeLimitTimerName = "timeLimit";

// The value of work that has none (QCoro keeps std::monostate for itself).
struct TimeLimitDone {};

// How work raced against a time limit ended: its value, its failure, or the
// limit passing first.
template <typename T>
struct TimeLimited {
    std::optional<T> value;
    std::exception_ptr error;
    bool timedOut = false;

    bool ok() const { return value.has_value(); }
    // The failure's text; empty when there was none.
    QString errorText() const {
        if (!error) return {};
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            return QString::fromUtf8(e.what());
        } catch (...) {
            return QStringLiteral("unknown error");
        }
    }
};

namespace time_limit_detail {

template <typename T>
struct Race {
    std::optional<TimeLimited<T>> outcome;
    std::coroutine_handle<> waiter;
    QPointer<ClockTimer> timer;

    // The first outcome wins; the waiter resumes on a later turn of the
    // event loop, never inside the timer's signal or the task's last step.
    void settle(TimeLimited<T> result) {
        if (outcome) return;
        outcome.emplace(std::move(result));
        if (timer) {
            timer->stop();
            timer->deleteLater();
        }
        if (std::coroutine_handle<> handle = std::exchange(waiter, {})) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
        }
    }
};

template <typename T>
struct Awaiter {
    std::shared_ptr<Race<T>> race;
    bool await_ready() const noexcept { return race->outcome.has_value(); }
    void await_suspend(std::coroutine_handle<> handle) { race->waiter = handle; }
    TimeLimited<T> await_resume() { return std::move(*race->outcome); }
};

template <typename T>
QCoro::Task<> runTask(QCoro::Task<T> task, std::shared_ptr<Race<T>> race) {
    TimeLimited<T> result;
    try {
        result.value.emplace(co_await std::move(task));
    } catch (...) {
        result.error = std::current_exception();
    }
    race->settle(std::move(result));
}

inline QCoro::Task<TimeLimitDone> asValue(QCoro::Task<> task) {
    co_await std::move(task);
    co_return TimeLimitDone{};
}

}  // namespace time_limit_detail

// Waits for task at most ms of clock's time. It settles once: whichever of
// the task's end and the limit comes first decides, and a result that comes
// later is dropped. The work itself goes on to its end (a coroutine cannot
// be cancelled), so whatever it holds, such as the print entry's busy flag,
// stays held until then.
template <typename T>
QCoro::Task<TimeLimited<T>> withTimeLimit(QCoro::Task<T> task, int ms,
                                          Clock& clock = Clock::instance()) {
    auto race = std::make_shared<time_limit_detail::Race<T>>();
    time_limit_detail::runTask<T>(std::move(task), race);
    if (!race->outcome) {
        ClockTimer* timer = clock.createTimer(QCoreApplication::instance());
        timer->setObjectName(QLatin1String(kTimeLimitTimerName));
        timer->setSingleShot(true);
        race->timer = timer;
        std::weak_ptr<time_limit_detail::Race<T>> weak = race;
        QObject::connect(timer, &ClockTimer::timeout, timer, [weak] {
            if (auto pending = weak.lock()) {
                TimeLimited<T> expired;
                expired.timedOut = true;
                pending->settle(std::move(expired));
            }
        });
        timer->start(ms);
    }
    time_limit_detail::Awaiter<T> awaiter{race};
    TimeLimited<T> outcome = co_await awaiter;
    co_return outcome;
}

inline QCoro::Task<TimeLimited<TimeLimitDone>> withTimeLimit(QCoro::Task<> task, int ms,
                                                             Clock& clock = Clock::instance()) {
    return withTimeLimit<TimeLimitDone>(time_limit_detail::asValue(std::move(task)), ms, clock);
}
