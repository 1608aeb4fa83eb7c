/*
 * Keeps a manual time in microseconds and fires timers from test code instead of from real time. A
 * started timer computes its due time from the monotonic reading and takes a sequence number;
 * advance(), stall() and advanceToNextTimer() pick due timers, move time with moveTo() and emit
 * through fire(), which then drains posted events. runUntil() mixes real waiting with single steps
 * of fake time. Timers belong to their QObject parents, so the clock holds QPointers and has to
 * allow for null entries.
 */
#include "support/fake_clock.h"

#include <algorithm>

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QThread>

namespace {
qint64 defaultStart() {
    return QDateTime(QDate(2025, 3, 1), QTime(12, 0, 0)).toMSecsSinceEpoch() * 1000;
}

void processPending() {
    // Handlers can post further events, so several rounds run; the fixed bound ends the loop even
    // when events keep posting new ones.
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}
}  // namespace

FakeClock::FakeClock() : FakeClock(defaultStart()) {}

FakeClock::FakeClock(qint64 startMicros) : m_now(startMicros) {
    pace(QLatin1String(kJobFollowTimer), kJobFollowPaceMs);
}

void FakeClock::pace(const QString& timerName, int realMs) {
    Pace& pace = m_paces[timerName];
    pace.realMs = realMs;
    pace.sinceLast.invalidate();
}

FakeClock::Timer* FakeClock::nextTimer() const {
    Timer* next = nullptr;
    for (const auto& t : m_timers) {
        if (!t || !t->isActive()) continue;
        if (!next || t->due() < next->due() ||
            (t->due() == next->due() && t->sequence() < next->sequence())) {
            next = t;
        }
    }
    return next;
}

bool FakeClock::hasActiveTimer(const QString& timerName) const {
    return std::any_of(m_timers.begin(), m_timers.end(), [&](const QPointer<Timer>& t) {
        return t && t->isActive() && t->objectName() == timerName;
    });
}

QString FakeClock::nextTimerName() const {
    const Timer* next = nextTimer();
    return next ? next->objectName() : QString();
}

FakeClock::~FakeClock() {
    for (auto& timer : m_timers) {
        // A timer may outlive the clock; its start() then returns without effect.
        if (timer) timer->m_clock = nullptr;
    }
    if (m_installed) Clock::setInstance(nullptr);
}

void FakeClock::install() {
    Clock::setInstance(this);
    m_installed = true;
}

ClockTimer* FakeClock::createTimer(QObject* parent) {
    auto* timer = new Timer(this, parent);
    m_timers.emplace_back(timer);
    return timer;
}

FakeClock::Timer::Timer(FakeClock* clock, QObject* parent) : ClockTimer(parent), m_clock(clock) {}

FakeClock::Timer::~Timer() = default;

void FakeClock::Timer::start(int ms) {
    if (!m_clock) return;
    m_interval = ms;
    m_active = true;
    // A restart takes a new sequence too, which puts the timer behind others due at the same
    // moment. At the initial monotonic reading, start(250) gives 1,000,000,250,000.
    m_due = m_clock->m_monotonic + qint64(ms) * 1000;
    m_seq = ++m_clock->m_sequence;
    m_clock->m_requested.append(ms);
}

int FakeClock::pendingTimerCount() const {
    return int(std::count_if(m_timers.begin(), m_timers.end(),
                             [](const QPointer<Timer>& t) { return t && t->isActive(); }));
}

qint64 FakeClock::msUntilNextTimer() const {
    qint64 best = -1;
    for (const auto& t : m_timers) {
        if (t && t->isActive() && (best < 0 || t->due() < best)) best = t->due();
    }
    return best < 0 ? -1 : std::max<qint64>(0, (best - m_monotonic) / 1000);
}

int FakeClock::nextTimerInterval() const {
    const Timer* next = nullptr;
    for (const auto& t : m_timers) {
        if (!t || !t->isActive()) continue;
        if (!next || t->due() < next->due() || (t->due() == next->due() && t->sequence() < next->sequence())) {
            next = t;
        }
    }
    return next ? next->interval() : -1;
}

void FakeClock::moveTo(qint64 monotonic) {
    if (monotonic <= m_monotonic) return;
    // The wall clock shifts by the same amount, which keeps any offset made by setNowMicros().
    m_now += monotonic - m_monotonic;
    m_monotonic = monotonic;
}

void FakeClock::fire(Timer* timer) {
    QPointer<Timer> guard(timer);
    if (timer->isSingleShot()) {
        // Cleared before the signal so that a handler's own start() stays in effect.
        timer->m_active = false;
    } else {
        // Counted from the old due time, so no drift builds up; the 1 ms minimum keeps a zero
        // interval from looping advance() forever.
        timer->m_due += qint64(std::max(1, timer->interval())) * 1000;
    }
    emit timer->timeout();
    processPending();
    Q_UNUSED(guard);
}

bool FakeClock::advanceToNextTimer() {
    std::erase_if(m_timers, [](const QPointer<Timer>& t) { return !t; });
    Timer* next = nextTimer();
    if (!next) return false;
    if (!m_paces.isEmpty()) {
        const auto pace = m_paces.find(next->objectName());
        if (pace != m_paces.end()) {
            // Only the earliest timer is considered, so one still inside its pace holds back the
            // later ones as well.
            if (pace->sinceLast.isValid() && pace->sinceLast.elapsed() < pace->realMs) return false;
            pace->sinceLast.start();
        }
    }
    moveTo(next->due());
    fire(next);
    return true;
}

void FakeClock::advance(qint64 ms) {
    const qint64 target = m_monotonic + ms * 1000;
    processPending();
    for (;;) {
        // Searched afresh after each firing, since handlers can start, stop or delete timers. A
        // 100 ms repeating timer started just before advance(250) fires at 100 and 200, then
        // stands due at 300.
        std::erase_if(m_timers, [](const QPointer<Timer>& t) { return !t; });
        Timer* next = nullptr;
        for (const auto& t : m_timers) {
            if (!t || !t->isActive() || t->due() > target) continue;
            if (!next || t->due() < next->due() ||
                (t->due() == next->due() && t->sequence() < next->sequence())) {
                next = t;
            }
        }
        if (!next) break;
        moveTo(next->due());
        fire(next);
    }
    moveTo(target);
    processPending();
}

void FakeClock::stall(qint64 ms) {
    const qint64 target = m_monotonic + ms * 1000;
    processPending();
    std::erase_if(m_timers, [](const QPointer<Timer>& t) { return !t; });
    // Collected before time moves: timers that handlers start afresh below wait for a later call.
    std::vector<QPointer<Timer>> due;
    for (const auto& t : m_timers) {
        if (t && t->isActive() && t->due() <= target) due.push_back(t);
    }
    std::sort(due.begin(), due.end(), [](const QPointer<Timer>& a, const QPointer<Timer>& b) {
        return a->due() != b->due() ? a->due() < b->due() : a->sequence() < b->sequence();
    });
    moveTo(target);
    for (const auto& t : due) {
        // A timer stopped or restarted by one fired before it is not due now.
        if (!t || !t->isActive() || t->due() > target) continue;
        // fire() adds one interval to this: a 100 ms timer stalled for 1,000 ms fires once and is
        // next due at 1,100.
        if (!t->isSingleShot()) t->m_due = target;
        fire(t);
    }
    processPending();
}

bool FakeClock::runUntil(const std::function<bool()>& predicate, int realTimeoutMs, int idleMs) {
    QElapsedTimer total;
    total.start();
    QElapsedTimer idle;
    idle.start();
    while (!predicate()) {
        if (total.elapsed() > realTimeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents();
        if (predicate()) return true;
        // Counts from the last attempt, not the last event. With 30 ms here and a 100 ms pace, a
        // paced timer is refused at about 30, 60 and 90 ms and fires at about 120.
        if (idle.elapsed() >= idleMs) {
            advanceToNextTimer();
            idle.restart();
        } else {
            QThread::msleep(1);
        }
    }
    return true;
}
