#pragma once

#include <functional>
#include <vector>

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>

#include "app/clock.h"

// A clock whose time only moves when the test says so. Timers fire in due
// order during advance(); posted events (queued signals, coroutine
// continuations) are processed after each firing. Timers run on the
// monotonic reading, as Qt's do: a wall clock set forward or back fires
// none and delays none.
class FakeClock : public Clock {
public:
    // Starts at 2025-03-01T12:00:00 local time unless told otherwise.
    FakeClock();
    explicit FakeClock(qint64 startMicros);
    ~FakeClock() override;

    qint64 nowMicros() const override { return m_now; }
    // Moved by advance() and by the timers it fires, never by setNowMicros().
    qint64 monotonicMicros() const override { return m_monotonic; }
    ClockTimer* createTimer(QObject* parent) override;

    // Sets the wall clock only (as an operator setting the time would).
    void setNowMicros(qint64 micros) { m_now = micros; }
    // Moves time forward by ms, firing every timer that falls due on the way.
    void advance(qint64 ms);
    // Moves time forward by ms as an event loop held busy for that long sees
    // it: every timer due on the way fires once at the end, in due order,
    // and a repeating one runs on from there (missed intervals are not made
    // up, as with Qt's own timers). Long waits under a fast repeating timer
    // (a 15 Hz redraw across a three-minute time-out) take a handful of
    // firings instead of thousands of repaints.
    void stall(qint64 ms);
    // Moves to the next pending timer and fires it; false when none is pending.
    bool advanceToNextTimer();
    int pendingTimerCount() const;
    // Milliseconds until the next pending timer, or -1.
    qint64 msUntilNextTimer() const;
    // The interval the next pending timer was started with, or -1.
    int nextTimerInterval() const;
    // Every start(ms) seen since the last clear, in order.
    QList<int> requestedDelays() const { return m_requested; }
    void clearRequestedDelays() { m_requested.clear(); }

    // Installs this clock as Clock::instance() for its lifetime.
    void install();

    // The print job follower's timer (JobFollower::kTimerName): it asks
    // CUPS, which prints in real time, once a fake second. Paced from the
    // start, so that no wait of a test lets fake time outrun a job by more
    // than the pace (a 5-minute bound passes after 30 s of real time at
    // least, far beyond any job of the tests).
    static constexpr const char* kJobFollowTimer = "printJobFollow";
    static constexpr int kJobFollowPaceMs = 100;
    // advanceToNextTimer() fires a timer of that object name no sooner than
    // realMs of real time after the last one of that name fired (it moves
    // nothing and answers false until then). advance() is not paced: it
    // moves as far as it is told.
    void pace(const QString& timerName, int realMs);
    // The object name of the next pending timer (empty without one).
    QString nextTimerName() const;
    // Whether a timer of that object name is pending.
    bool hasActiveTimer(const QString& timerName) const;

    // Processes events until predicate holds, moving the fake time to the
    // next timer whenever nothing else happens for idleMs of real time.
    // Returns whether the predicate held before realTimeoutMs passed.
    bool runUntil(const std::function<bool()>& predicate, int realTimeoutMs = 10000, int idleMs = 30);

    class Timer;

private:
    friend class Timer;
    void fire(Timer* timer);
    Timer* nextTimer() const;
    struct Pace {
        int realMs = 0;
        QElapsedTimer sinceLast;
    };
    QHash<QString, Pace> m_paces;
    // Moves the monotonic reading forward to monotonic and the wall clock with it.
    void moveTo(qint64 monotonic);

    qint64 m_now;
    qint64 m_monotonic = 1'000'000'000'000;
    qint64 m_sequence = 0;
    std::vector<QPointer<Timer>> m_timers;
    QList<int> m_requested;
    bool m_installed = false;
};

class FakeClock::Timer : public ClockTimer {
public:
    Timer(FakeClock* clock, QObject* parent);
    ~Timer() override;
    void start(int ms) override;
    void stop() override { m_active = false; }
    bool isActive() const override { return m_active; }

    qint64 due() const { return m_due; }
    qint64 sequence() const { return m_seq; }

private:
    friend class FakeClock;
    FakeClock* m_clock;
    bool m_active = false;
    qint64 m_due = 0;
    qint64 m_seq = 0;
};

// Installs a FakeClock for one scope.
class ScopedFakeClock {
public:
    ScopedFakeClock() { clock.install(); }
    FakeClock clock;
    FakeClock* operator->() { return &clock; }
};
