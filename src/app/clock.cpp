/*
 * Supplies the real time sources and their timers, together with the waits that work on any Clock.
 * singleShot() and sleep() go through createTimer() alone, so a clock set with setInstance()
 * drives them too.
 */
#include "app/clock.h"

#include <chrono>

#include <QTimer>

#include <qcoro/qcorosignal.h>

namespace {

class SystemClockTimer : public ClockTimer {
public:
    explicit SystemClockTimer(QObject* parent) : ClockTimer(parent) {
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            // m_timer itself repeats, so a single shot is stopped here, before the signal: a slot
            // that calls start() again is not undone.
            if (m_singleShot) m_timer.stop();
            emit timeout();
        });
    }
    void start(int ms) override {
        m_interval = ms;
        m_timer.start(ms);
    }
    void stop() override { m_timer.stop(); }
    bool isActive() const override { return m_timer.isActive(); }

private:
    QTimer m_timer;
};

Clock* g_clock = nullptr;

}  // namespace

QDateTime Clock::now() const { return QDateTime::fromMSecsSinceEpoch(nowMillis()); }

ClockTimer* Clock::singleShot(int ms, QObject* context, std::function<void()> fn) {
    ClockTimer* timer = createTimer(context);
    timer->setSingleShot(true);
    QObject::connect(timer, &ClockTimer::timeout, timer, [timer, fn = std::move(fn)] {
        // Deferred to the event loop: the timer is still emitting its signal here and must not be
        // deleted in the middle of it.
        timer->deleteLater();
        fn();
    });
    timer->start(ms);
    return timer;
}

QCoro::Task<> Clock::sleep(int ms) {
    // With no parent, the timer is this coroutine's to delete; the QPointer turns null if
    // something else deletes it during the wait.
    QPointer<ClockTimer> timer = createTimer(nullptr);
    timer->setSingleShot(true);
    timer->start(ms);
    co_await qCoro(timer.data(), &ClockTimer::timeout);
    if (timer) timer->deleteLater();
}

Clock& Clock::instance() {
    static SystemClock systemClock;
    return g_clock ? *g_clock : systemClock;
}

// The pointer is not owned: the clock must stay alive until another one, or null, is set.
void Clock::setInstance(Clock* clock) { g_clock = clock; }

qint64 SystemClock::nowMicros() const {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

qint64 SystemClock::monotonicMicros() const {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

ClockTimer* SystemClock::createTimer(QObject* parent) { return new SystemClockTimer(parent); }
