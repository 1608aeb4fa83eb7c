#include "printing/prints_in_hand.h"

#include "app/clock.h"
#include "app/event_buses.h"
#include "app/log_service.h"
#include "platform/print_spooler.h"
#include "printing/hardware_service.h"
#include "printing/job_follower.h"
#include "printing/print_chain.h"
#include "printing/print_task_service.h"
#include "printing/print_turns.h"
#include "printing/printer_maps.h"
#include "printing/printer_messages.h"

namespace {

const QString kTag = QStringLiteral("[PrintsInHand] ");

// Prints of an earlier run being followed, by every instance.
int g_settling = 0;

QString printName(const PrintedHereStore::PrintInHand& print) {
    return print.printId ? QStringLiteral("printId=") + QString::number(*print.printId)
                         : QStringLiteral("resultId=") + print.resultId;
}

}  // namespace

PrintsInHand::PrintsInHand(PrintSpooler& spooler, PrintTaskService& queue)
    : m_spooler(spooler), m_queue(queue) {}

PrintsInHand::~PrintsInHand() {
    stop();
    if (m_settling) --g_settling;
}

PrintsInHand& PrintsInHand::instance() {
    // Never destroyed: its timer and cycles may reach it until the process ends.
    static auto* prints =
        new PrintsInHand(HardwareService::instance().platform().spooler(), PrintTaskService::instance());
    return *prints;
}

bool PrintsInHand::settling() { return g_settling > 0; }

void PrintsInHand::start() {
    if (m_timer) return;
    m_timer = Clock::instance().createTimer(this);
    m_timer->setSingleShot(false);
    connect(m_timer, &ClockTimer::timeout, this, [this] {
        retryCancels();
        m_queue.resendOutcomes();
    });
    m_timer->start(kRetryMs);
    settle();
}

void PrintsInHand::stop() {
    if (!m_timer) return;
    m_timer->stop();
    m_timer->deleteLater();
    m_timer = nullptr;
}

QCoro::Task<> PrintsInHand::settle() {
    if (m_settling) co_return;
    const QList<PrintedHereStore::PrintInHand> prints = PrintedHereStore::instance().printsInHand();
    // Set before the first wait: the cloud queue's first cycle finds it.
    m_settling = true;
    ++g_settling;
    QPointer<PrintsInHand> self(this);
    // Outcomes known before the stop are sent as they were kept; their jobs
    // are not followed again.
    co_await m_queue.resendOutcomes();
    if (!self) co_return;
    for (const PrintedHereStore::PrintInHand& print : prints) {
        if (print.outcome) continue;
        try {
            co_await settleOne(print);
        } catch (const std::exception& e) {
            logError(kTag + QStringLiteral("❌ 确认未完成的打印失败: ") + printName(print) +
                     QStringLiteral(": ") + QString::fromUtf8(e.what()));
        }
        if (!self) co_return;
    }
    m_settling = false;
    --g_settling;
    co_await retryCancels();
    if (!self) co_return;
    emit settled();
}

QCoro::Task<> PrintsInHand::settleOne(PrintedHereStore::PrintInHand print) {
    PrintedHereStore& store = PrintedHereStore::instance();
    const QString name = printName(print);
    logWarning(kTag + QStringLiteral("⚠️ 重启前未完成的打印: ") + name +
               QStringLiteral(", 份数=%1, 已投递打印任务 %2 个").arg(print.copies).arg(print.jobs.size()));
    QPointer<PrintsInHand> self(this);
    int printed = 0;
    QString failure;
    bool unknown = false;
    for (const PrintedHereStore::QueuedJob& job : print.jobs) {
        const FollowedJob followed = co_await JobFollower::followAfterRestart(
            m_spooler, job.queue, job.jobId, print.printId, kTag);
        if (!self) co_return;
        if (followed.printed) {
            printed += job.copies;
        } else if (followed.unknown) {
            unknown = true;
        } else if (failure.isEmpty()) {
            failure = followed.message;
        }
    }
    printed = std::min(printed, print.copies);

    if (printed == print.copies && !unknown) {
        logInfo(kTag + QStringLiteral("✅ 重启前的打印已全部完成: ") + name);
        if (print.printId) {
            // The record ends once the backend took the report.
            co_await m_queue.reportStatus(*print.printId, true);
            co_return;
        }
        if (print.record == int(PrintChainRequest::Record::none)) {
            PrintTaskService::instance().markResultPrinted(print.resultId);
            store.endPrint(print.serial);
            co_return;
        }
        // Recorded as the flow records a print here, the submit and report
        // included; the result is marked printed before the first wait, so
        // the record in hand ends then.
        auto record = PrintChain::recordPrinted(PrintFlow(print.flow), kTag, print.resultId,
                                                print.drawId, print.copies);
        store.endPrint(print.serial);
        co_await std::move(record);
        co_return;
    }

    // Not every copy came out, or CUPS cannot tell: no copy is sent again.
    const QString words = unknown  ? JobFollower::unknownJobText()
                          : !failure.isEmpty() ? failure
                                               : interruptedPrintText();
    const QString message =
        words + copiesPrintedNote(printErrorAfterCopies(words, printed, print.copies), false);
    logError(kTag + QStringLiteral("❌ 重启前的打印未完成: ") + name + QStringLiteral(": ") + message);
    if (print.printId) {
        co_await m_queue.reportStatus(*print.printId, false, message);
        co_return;
    }
    // The guest was told it would print: the operator hears of it, beside
    // any other such print, in the one printer dialog.
    WaitingPrint asked;
    asked.flow = PrintFlow(print.flow);
    asked.resultId = print.resultId;
    asked.askedAt = QDateTime::fromMSecsSinceEpoch(print.atMs);
    asked.copies = print.copies;
    store.endPrint(print.serial);
    PrintTurns::instance().tellUnprinted({asked, message});
}

QCoro::Task<> PrintsInHand::retryCancels() {
    if (m_retrying) co_return;
    PrintedHereStore& store = PrintedHereStore::instance();
    const QList<PrintedHereStore::GivenUpJob> jobs = store.givenUpJobs();
    if (jobs.isEmpty()) {
        emit cancelsRetried();
        co_return;
    }
    m_retrying = true;
    QPointer<PrintsInHand> self(this);
    for (const PrintedHereStore::GivenUpJob& given : jobs) {
        const int id = given.job.jobId;
        const QString job = given.job.queue + QStringLiteral(" #") + QString::number(id);
        const SpoolerJobState state = co_await m_spooler.jobState(id);
        if (!self) co_return;
        if (state.answer == SpoolerJobState::Answer::noAnswer) continue;
        if (state.answer == SpoolerJobState::Answer::unknownJob) {
            logInfo(kTag + QStringLiteral("打印服务已不记得已放弃的打印任务: ") + job);
            store.removeGivenUp(id);
            continue;
        }
        if (state.state == SpoolerJobState::completed) {
            // Reported failed, and on paper all the same: everyone hears of it again.
            const QString message = QStringLiteral("已放弃的打印任务仍被打印: ") + job;
            logError(kTag + QStringLiteral("❌ ") + message);
            AppEventBus::instance().post(message);
            store.removeGivenUp(id);
            if (given.printId) {
                co_await m_queue.reportStatus(*given.printId, false, message);
                if (!self) co_return;
            }
            continue;
        }
        if (state.ended()) {
            logInfo(kTag + QStringLiteral("已放弃的打印任务已结束: ") + job);
            store.removeGivenUp(id);
            continue;
        }
        const QString refused = co_await m_spooler.cancelJob(id);
        if (!self) co_return;
        if (refused.isEmpty()) {
            logWarning(kTag + QStringLiteral("🗑️ 已取消打印任务: ") + job);
            store.removeGivenUp(id);
        } else {
            logError(kTag + QStringLiteral("❌ 无法取消打印任务 ") + job + QStringLiteral(": ") +
                     refused + QStringLiteral("，稍后重试取消"));
        }
    }
    m_retrying = false;
    emit cancelsRetried();
}
