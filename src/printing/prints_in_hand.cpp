#include "printing/prints_in_hand.h"

#include <algorithm>

#include <QSet>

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
    QSet<qint64> tasks;
    for (const PrintedHereStore::PrintInHand& print : prints) {
        if (print.outcome) continue;
        // A task is settled once, with every record of it.
        if (print.printId) {
            if (tasks.contains(*print.printId)) continue;
            tasks.insert(*print.printId);
        }
        try {
            auto settling = print.printId ? settleTask(*print.printId) : settleLocal(print);
            co_await std::move(settling);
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

QCoro::Task<PrintsInHand::Followed> PrintsInHand::follow(QList<PrintedHereStore::QueuedJob> jobs,
                                                         std::optional<qint64> printId) {
    QPointer<PrintsInHand> self(this);
    Followed followed;
    for (const PrintedHereStore::QueuedJob& job : jobs) {
        const FollowedJob state = co_await JobFollower::followAfterRestart(
            m_spooler, job.queue, job.jobId, printId, kTag);
        if (!self) co_return followed;
        if (state.printed) {
            followed.printed += job.copies;
        } else if (state.unknown) {
            followed.unknown = true;
        } else if (followed.failure.isEmpty()) {
            followed.failure = state.message;
        }
    }
    co_return followed;
}

QString PrintsInHand::Followed::message(int copies, int printedBefore, QString keptWords) const {
    // Not every copy came out, or CUPS cannot tell: no copy is sent again.
    const QString words = unknown                ? JobFollower::unknownJobText()
                          : !failure.isEmpty()   ? failure
                          : !keptWords.isEmpty() ? keptWords
                                                 : interruptedPrintText();
    const int onPaper = std::min(printedBefore + printed, copies);
    return words + copiesPrintedNote(printErrorAfterCopies(words, onPaper, copies), false);
}

QCoro::Task<> PrintsInHand::settleTask(qint64 printId) {
    // A damaged file may hold a task twice: its records are settled
    // together and told in one report, which ends them all.
    QList<PrintedHereStore::PrintInHand> open;
    QList<PrintedHereStore::PrintInHand> told;
    for (const PrintedHereStore::PrintInHand& print : PrintedHereStore::instance().printsInHand()) {
        if (print.printId == printId) (print.outcome ? told : open).append(print);
    }
    if (open.isEmpty()) co_return;
    const auto sameJob = [](const PrintedHereStore::QueuedJob& job) {
        return [&job](const PrintedHereStore::QueuedJob& other) {
            return other.jobId == job.jobId && other.queue == job.queue;
        };
    };
    int copies = 1;
    QList<PrintedHereStore::QueuedJob> counted;
    for (const PrintedHereStore::PrintInHand& print : told) {
        copies = std::max(copies, print.copies);
        counted += print.jobs;
    }
    // A job is one copy on paper however many records name it, and one a
    // record with an outcome holds was counted by that outcome.
    QList<PrintedHereStore::QueuedJob> jobs;
    for (const PrintedHereStore::PrintInHand& print : open) {
        copies = std::max(copies, print.copies);
        for (const PrintedHereStore::QueuedJob& job : print.jobs) {
            if (std::none_of(counted.cbegin(), counted.cend(), sameJob(job)) &&
                std::none_of(jobs.cbegin(), jobs.cend(), sameJob(job)))
                jobs.append(job);
        }
    }
    const QString name = printName(open.first());
    logWarning(kTag + QStringLiteral("⚠️ 重启前未完成的打印: ") + name +
               QStringLiteral(", 份数=%1, 已投递打印任务 %2 个").arg(copies).arg(jobs.size()));
    if (open.size() + told.size() > 1)
        logWarning(
            kTag +
            QStringLiteral("⚠️ 任务有 %1 条打印记录，一并确认、回传一次: ")
                .arg(open.size() + told.size()) +
            name);
    QPointer<PrintsInHand> self(this);
    auto following = follow(jobs, printId);
    const Followed followed = co_await std::move(following);
    if (!self) co_return;

    // The outcome kept (the newest) is the task's report, as it would be
    // without the others, when they add no job of their own; a failure kept
    // tells in its note the copies its print left on paper.
    const std::optional<PrintedHereStore::Outcome> kept =
        told.isEmpty() ? std::nullopt : told.last().outcome;
    if (kept && jobs.isEmpty()) {
        logInfo(kTag + QStringLiteral("任务的其他打印记录已有结果，按其回传: ") + name);
        std::optional<QString> printError;
        if (!kept->printError.isEmpty()) printError = kept->printError;
        auto report = m_queue.reportStatus(printId, kept->success, printError);
        co_await std::move(report);
        co_return;
    }
    std::pair<QString, int> keptFailure;
    if (kept && !kept->success) keptFailure = splitCopiesPrintedNote(kept->printError);
    if ((kept && kept->success) || keptFailure.second + followed.printed >= copies) {
        logInfo(kTag + QStringLiteral("✅ 重启前的打印已全部完成: ") + name);
        // The records end once the backend took the report.
        auto report = m_queue.reportStatus(printId, true);
        co_await std::move(report);
        co_return;
    }
    const QString message = followed.message(copies, keptFailure.second, keptFailure.first);
    logError(kTag + QStringLiteral("❌ 重启前的打印未完成: ") + name + QStringLiteral(": ") +
             message);
    auto report = m_queue.reportStatus(printId, false, message);
    co_await std::move(report);
}

QCoro::Task<> PrintsInHand::settleLocal(PrintedHereStore::PrintInHand print) {
    PrintedHereStore& store = PrintedHereStore::instance();
    const QString name = printName(print);
    logWarning(kTag + QStringLiteral("⚠️ 重启前未完成的打印: ") + name +
               QStringLiteral(", 份数=%1, 已投递打印任务 %2 个").arg(print.copies).arg(print.jobs.size()));
    QPointer<PrintsInHand> self(this);
    auto following = follow(print.jobs, std::nullopt);
    const Followed followed = co_await std::move(following);
    if (!self) co_return;

    if (followed.printed >= print.copies) {
        logInfo(kTag + QStringLiteral("✅ 重启前的打印已全部完成: ") + name);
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

    const QString message = followed.message(print.copies);
    logError(kTag + QStringLiteral("❌ 重启前的打印未完成: ") + name + QStringLiteral(": ") +
             message);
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
