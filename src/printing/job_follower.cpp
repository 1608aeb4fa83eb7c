#include "printing/job_follower.h"

#include <optional>

#include <QPointer>
#include <qcoro/qcorosignal.h>

#include "app/clock.h"
#include "app/log_service.h"
#include "platform/print_spooler.h"
#include "printing/hardware_provider.h"
#include "printing/printed_here_store.h"
#include "printing/printer_fault_signal.h"
#include "printing/printer_messages.h"

namespace JobFollower {

namespace {

QCoro::Task<> pause() {
    QPointer<ClockTimer> timer = Clock::instance().createTimer(nullptr);
    timer->setObjectName(QLatin1String(kTimerName));
    timer->setSingleShot(true);
    timer->start(kPollMs);
    co_await qCoro(timer.data(), &ClockTimer::timeout);
    if (timer) timer->deleteLater();
}

bool waiting(int state) {
    return state == SpoolerJobState::pending || state == SpoolerJobState::held;
}

bool active(int state) {
    return state >= SpoolerJobState::pending && state <= SpoolerJobState::stopped;
}

QString stateText(int state) {
    switch (state) {
        case SpoolerJobState::canceled:
            return QStringLiteral("打印任务已被取消");
        case SpoolerJobState::aborted:
            return QStringLiteral("打印任务已中止");
        default:
            return QStringLiteral("打印任务未能完成");
    }
}

// One job followed to its end.
class Follow {
public:
    Follow(PrintSpooler& spooler, QString queue, int jobId, QString tag, bool afterRestart = false,
           std::optional<qint64> printId = std::nullopt)
        : m_spooler(spooler),
          m_queue(std::move(queue)),
          m_jobId(jobId),
          m_tag(std::move(tag)),
          m_job(m_queue + QStringLiteral(" #") + QString::number(jobId)),
          m_afterRestart(afterRestart),
          m_printId(printId) {}

    QCoro::Task<FollowedJob> run(qint64 boundMs);

private:
    QCoro::Task<> cancel();
    QCoro::Task<FollowedJob> fail(QString message, bool outage = false);
    QCoro::Task<FollowedJob> interrupted();
    QCoro::Task<FollowedJob> stoppedAtPrinter(std::optional<SpoolerQueueState> queue);
    QCoro::Task<QString> cupsMessage(std::optional<SpoolerQueueState> queue);

    PrintSpooler& m_spooler;
    const QString m_queue;
    const int m_jobId;
    const QString m_tag;
    const QString m_job;
    const bool m_afterRestart;
    // The cloud task of a print in hand of the run before (after a restart
    // no print is current).
    const std::optional<qint64> m_printId;
    SpoolerJobState m_last;
};

// Cancels the job unless CUPS said it ended.
QCoro::Task<> Follow::cancel() {
    if (m_last.answer == SpoolerJobState::Answer::known && !active(m_last.state)) co_return;
    const QString refused = co_await m_spooler.cancelJob(m_jobId);
    if (refused.isEmpty()) {
        logWarning(m_tag + QStringLiteral("🗑️ 已取消打印任务: ") + m_job);
        co_return;
    }
    logError(m_tag + QStringLiteral("❌ 无法取消打印任务 ") + m_job + QStringLiteral(": ") +
             refused + QStringLiteral("，稍后重试取消"));
    // Else it prints once CUPS can be reached again, after its failure was reported.
    PrintedHereStore& store = PrintedHereStore::instance();
    store.addGivenUp(m_jobId, m_queue, m_afterRestart ? m_printId : store.currentPrintId());
}

// Ends a job that failed: one still in the queue is cancelled first.
QCoro::Task<FollowedJob> Follow::fail(QString message, bool outage) {
    co_await cancel();
    logError(m_tag + QStringLiteral("❌ 打印任务未完成: ") + m_job + QStringLiteral(": ") + message);
    if (!outage) PrinterFaultSignal::instance().raise(message);
    FollowedJob followed{false, message};
    followed.outage = outage;
    co_return followed;
}

// A job whose document never came: it cannot print, and nothing failed at
// the printer.
QCoro::Task<FollowedJob> Follow::interrupted() {
    logWarning(
        m_tag +
        QStringLiteral("⚠️ 打印任务未收到完整的打印内容，不会被打印: ") +
        m_job);
    co_await cancel();
    co_return FollowedJob{false, interruptedPrintText()};
}

// A job CUPS took back from the printer (stopped, or waiting again after it
// was tried). A queue paused from outside (cupsdisable) takes its job back
// as a queue whose backend failed does; only the failed job carries
// "printer-stopped". The paused one failed nothing at the printer: an
// outage, over once the queue is resumed. A job back in a queue that goes on
// (one whose error policy retries) failed there.
QCoro::Task<FollowedJob> Follow::stoppedAtPrinter(std::optional<SpoolerQueueState> queue) {
    if (!queue) queue = co_await m_spooler.queueState(m_queue);
    if (queue && queue->reachable && queue->stopped &&
        !m_last.reasons.contains(QLatin1String("printer-stopped"))) {
        logWarning(m_tag + QStringLiteral("⏸ 打印队列在打印中被暂停: ") + m_job);
        co_return co_await fail(stoppedQueueText(queue->message), true);
    }
    const QString message = co_await cupsMessage(queue);
    co_return co_await fail(message);
}

// CUPS's own words for a failed job: the job's (the backend's error), else
// its queue's as a stopped queue's text, else the job state's. A cancelled
// job keeps whatever its backend said last before it was stopped, and its
// queue says nothing of the cancel: it is told as cancelled.
QCoro::Task<QString> Follow::cupsMessage(std::optional<SpoolerQueueState> queue) {
    if (m_last.state == SpoolerJobState::canceled) co_return stateText(m_last.state);
    if (!m_last.message.isEmpty()) co_return friendlyPrintErrorMessage(m_last.message);
    if (!queue) queue = co_await m_spooler.queueState(m_queue);
    if (queue && !queue->message.isEmpty()) {
        co_return queue->takesJobs() ? friendlyPrintErrorMessage(queue->message)
                                     : stoppedQueueText(queue->message);
    }
    if (queue && !queue->takesJobs()) co_return stoppedQueueText(QString());
    co_return stateText(m_last.state);
}

QCoro::Task<FollowedJob> Follow::run(qint64 boundMs) {
    const qint64 deadline = Clock::instance().monotonicMillis() + boundMs;
    logInfo(m_tag + QStringLiteral("⏳ 正在跟踪打印任务: ") + m_job);
    bool askQueue = false;
    bool unanswered = false;
    for (;;) {
        co_await pause();
        // A job that waits in its queue without having been tried: the
        // queue tells whether it waits its turn or a stopped queue. A
        // stopped one has the job asked again at once: one tried meanwhile
        // is told as CUPS took it back from the printer.
        std::optional<SpoolerQueueState> stopped;
        bool askJob = true;
        if (askQueue) {
            askQueue = false;
            std::optional<SpoolerQueueState> queue = co_await m_spooler.queueState(m_queue);
            if (queue && queue->stopped) {
                stopped = std::move(queue);
            } else {
                askJob = false;
            }
        }
        if (askJob) {
            m_last = co_await m_spooler.jobState(m_jobId);
            const int state = m_last.state;
            switch (m_last.answer) {
                case SpoolerJobState::Answer::unknownJob:
                    if (m_afterRestart) {
                        logWarning(m_tag + QStringLiteral("⚠️ 打印服务已不记得打印任务 ") +
                                   m_job + QStringLiteral(": ") + unknownJobText());
                        co_return FollowedJob{false, unknownJobText(), true};
                    }
                    co_return co_await fail(
                        QStringLiteral("打印任务已从打印队列中消失，无法确认是否已打印"));
                case SpoolerJobState::Answer::noAnswer:
                    if (!unanswered)
                        logWarning(m_tag + QStringLiteral("⚠️ 无法查询打印任务 ") +
                                   m_job + QStringLiteral(": ") + m_last.error);
                    unanswered = true;
                    break;
                case SpoolerJobState::Answer::known:
                    unanswered = false;
                    if (state == SpoolerJobState::completed) {
                        logInfo(m_tag + QStringLiteral("✅ 打印任务已完成: ") + m_job);
                        co_return FollowedJob{true, {}};
                    }
                    if (m_afterRestart && m_last.withoutDocument && !m_last.ended())
                        co_return co_await interrupted();
                    if (m_last.ended()) {
                        const QString message = co_await cupsMessage(std::nullopt);
                        co_return co_await fail(message);
                    }
                    if (state == SpoolerJobState::stopped || (waiting(state) && m_last.processed))
                        co_return co_await stoppedAtPrinter(std::move(stopped));
                    if (stopped && waiting(state))
                        co_return co_await fail(stoppedQueueText(stopped->message), true);
                    askQueue = waiting(state);
                    break;
            }
        }
        if (Clock::instance().monotonicMillis() >= deadline) {
            logError(
                m_tag +
                QStringLiteral("⏱️ 打印任务超过 %1 秒未完成: ").arg(boundMs / 1000) +
                m_job);
            co_return co_await fail(printJobTimedOutText());
        }
    }
}

}  // namespace

QString unknownJobText() { return QStringLiteral("无法确认是否已打印"); }

QCoro::Task<FollowedJob> followAfterRestart(PrintSpooler& spooler, QString queue, int jobId,
                                            std::optional<qint64> printId, QString tag) {
    const qint64 boundMs = qint64(HardwareProvider::printJobTimeoutSeconds()) * 1000;
    Follow job(spooler, std::move(queue), jobId, std::move(tag), true, printId);
    co_return co_await job.run(boundMs);
}

QCoro::Task<FollowedJob> follow(PrintSpooler& spooler, QString queue, int jobId, int copies,
                                QString tag) {
    const qint64 boundMs =
        qint64(HardwareProvider::printJobTimeoutSeconds()) * 1000 * qMax(1, copies);
    Follow job(spooler, std::move(queue), jobId, std::move(tag));
    co_return co_await job.run(boundMs);
}

}  // namespace JobFollower
