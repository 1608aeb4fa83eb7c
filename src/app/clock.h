#pragma once

#include <functional>

#include <QDateTime>
#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

class ClockTimer;

// Every delay, timer and time-out in the booth goes through this clock, so
// tests can replace it with a fake one and run a 180 s idle time-out or the
// 1-2-3 s retry waits instantly and exactly.
class Clock {
public:
    virtual ~Clock() = default;

    // Wall-clock time in microseconds since the epoch.
    virtual qint64 nowMicros() const = 0;
    // A reading that only moves forward, whatever happens to the wall clock
    // (an operator or NTP setting it back); for intervals and cool-downs.
    // Its zero point means nothing.
    virtual qint64 monotonicMicros() const = 0;
    // A stopped timer owned by parent (which may be null).
    virtual ClockTimer* createTimer(QObject* parent) = 0;

    qint64 nowMillis() const { return nowMicros() / 1000; }
    qint64 monotonicMillis() const { return monotonicMicros() / 1000; }
    QDateTime now() const;

    // Runs fn once after ms on the event loop, unless context is destroyed
    // first. The returned timer is owned by context; deleting it cancels the call.
    ClockTimer* singleShot(int ms, QObject* context, std::function<void()> fn);

    // A coroutine-friendly wait.
    QCoro::Task<> sleep(int ms);

    // The clock in use. Defaults to the system clock.
    static Clock& instance();
    // Replaces the clock (tests); null puts the system clock back.
    static void setInstance(Clock* clock);
};

// A timer driven by a Clock. Single-shot by default.
class ClockTimer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual void start(int ms) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;

    void setSingleShot(bool singleShot) { m_singleShot = singleShot; }
    bool isSingleShot() const { return m_singleShot; }
    int interval() const { return m_interval; }

signals:
    void timeout();

protected:
    bool m_singleShot = true;
    int m_interval = 0;
};

// The real clock: system time and QTimer.
class SystemClock : public Clock {
public:
    qint64 nowMicros() const override;
    qint64 monotonicMicros() const override;
    ClockTimer* createTimer(QObject* parent) override;
};
