#include "support/network_test_loop.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QThreadPool>

namespace {
// Real time without a single event before fake time may move.
constexpr int kIdleMs = 40;
}  // namespace

NetworkTestLoop::NetworkTestLoop(FakeClock& clock, std::function<int()> stallCount, int networkTimeoutMs)
    : m_clock(clock), m_stallCount(std::move(stallCount)), m_networkTimeoutMs(networkTimeoutMs) {}

bool NetworkTestLoop::runUntil(const std::function<bool()>& predicate, int realTimeoutMs) {
    QElapsedTimer total;
    total.start();
    QElapsedTimer idle;
    idle.start();
    auto* dispatcher = QAbstractEventDispatcher::instance();
    while (!predicate()) {
        if (total.elapsed() > realTimeoutMs) return false;
        bool busy = dispatcher->processEvents(QEventLoop::AllEvents);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (predicate()) return true;
        // A printer works in real time, busy loop or not: while a job is
        // followed, fake time moves on to the follower's next look as soon as
        // the clock's pace lets it, firing on the way what falls due before
        // it (a screen's animation keeps the loop busy for good, and a timer
        // due before the follower's would otherwise hold it back). A request's
        // time-out still waits for its stall.
        if (m_clock.hasActiveTimer(QLatin1String(FakeClock::kJobFollowTimer)) &&
            m_clock.nextTimerInterval() != m_networkTimeoutMs && m_clock.advanceToNextTimer()) {
            idle.restart();
            continue;
        }
        if (busy) {
            idle.restart();
            continue;
        }
        // Decoding, blurring and stitching run on the pool in real time: a
        // loaded machine can take longer than the idle pause over them, and
        // fake time moving on meanwhile fired the idle time-outs of screens
        // still waiting for their pictures.
        if (QThreadPool::globalInstance()->activeThreadCount() > 0) {
            QThread::msleep(1);
            idle.restart();
            continue;
        }
        if (idle.elapsed() < kIdleMs) {
            QThread::msleep(1);
            continue;
        }
        const int interval = m_clock.nextTimerInterval();
        if (interval < 0) {
            QThread::msleep(1);
            continue;
        }
        if (interval == m_networkTimeoutMs) {
            const int stalls = m_stallCount ? m_stallCount() : 0;
            if (stalls <= m_stallsUsed) {
                QThread::msleep(1);
                continue;
            }
            m_stallsUsed = stalls;
        }
        m_clock.advanceToNextTimer();
        idle.restart();
    }
    return true;
}

QCoro::Task<> NetworkTestLoop::driveVoid(QCoro::Task<> task, std::shared_ptr<Outcome<bool>> outcome) {
    try {
        co_await task;
        outcome->value = true;
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
}

NetworkTestLoop::Outcome<bool> NetworkTestLoop::run(QCoro::Task<> task, int realTimeoutMs) {
    auto outcome = std::make_shared<Outcome<bool>>();
    const qint64 start = m_clock.nowMillis();
    driveVoid(std::move(task), outcome);
    runUntil([&] { return outcome->done; }, realTimeoutMs);
    m_elapsedFakeMs = m_clock.nowMillis() - start;
    return *outcome;
}

QString NetworkTestLoop::describe(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}
