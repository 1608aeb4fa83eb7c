/*
 * Asks the spooler whether a queue can take a job that can be followed, and puts a queue back to
 * work for the operator. The checks answer a text when the job should not be sent and nothing
 * otherwise; the resume answers an empty text unless the spooler refused a call. The checks only
 * read, while resumeQueueForOperator() changes the queue.
 */
#include "printing/stopped_queue.h"

#include "app/log_service.h"
#include "platform/print_spooler.h"
#include "printing/printer_messages.h"

QCoro::Task<std::optional<QString>> stoppedQueueMessage(PrintSpooler& spooler, QString queue,
                                                        QString tag, HoldingReasons reasons) {
    const std::optional<SpoolerQueueState> state = co_await spooler.queueState(queue);
    if (!state) co_return std::nullopt;
    // With one blocking reason on a queue that takes jobs, count makes it held and the text is
    // answered; leaveToTheDriver ignores the reason and answers nothing.
    const bool held = reasons == HoldingReasons::count && !state->blockingReasons.isEmpty();
    if (state->reachable && state->takesJobs() && !held) co_return std::nullopt;
    QString shown;
    QString logged;
    // The order picks the text when several causes apply: no connection first, then a queue that
    // takes no jobs, then the printer's own reasons.
    if (!state->reachable) {
        shown = unreachableServiceText();
        logged = QStringLiteral("⚠️ 无法连接打印服务，不发送任务: ") + queue + QStringLiteral(" (") +
                 state->error + QLatin1Char(')');
    } else if (!state->takesJobs()) {
        shown = stoppedQueueText(state->message);
        logged = (state->stopped ? QStringLiteral("⚠️ 打印队列已停止，不发送任务: ")
                                 : QStringLiteral("⚠️ 打印队列不接受新任务，不发送任务: ")) +
                 queue +
                 (state->message.isEmpty() ? QString()
                                           : QStringLiteral(" (") + state->message +
                                                 QLatin1Char(')'));
    } else {
        shown = printerHeldText(state->blockingReasons, state->message);
        logged = QStringLiteral("⚠️ 打印机无法打印，不发送任务: ") + queue + QStringLiteral(" (") +
                 state->blockingReasons.join(QStringLiteral(", ")) + QLatin1Char(')');
    }
    if (!tag.isEmpty()) logWarning(tag + logged);
    co_return shown;
}

QCoro::Task<std::optional<QString>> jobHistoryMessage(PrintSpooler& spooler) {
    const std::optional<bool> kept = co_await spooler.keepsJobHistory();
    // No answer and a yes both let the job through; only a definite no gives the text.
    if (!kept || *kept) co_return std::nullopt;
    co_return noJobHistoryText();
}

QCoro::Task<std::optional<QString>> queueRefusalMessage(PrintSpooler& spooler, QString queue,
                                                        QString tag, HoldingReasons reasons) {
    // A stopped queue ends the check here, so the history is not asked for and one reason is told.
    if (std::optional<QString> stopped =
            co_await stoppedQueueMessage(spooler, queue, tag, reasons))
        co_return stopped;
    std::optional<QString> history = co_await jobHistoryMessage(spooler);
    if (history && !tag.isEmpty())
        logWarning(tag + QStringLiteral("⚠️ 打印服务不保留任务记录 (PreserveJobHistory No)，不发送任务: ") +
                   queue);
    co_return history;
}

QCoro::Task<QString> resumeQueueForOperator(PrintSpooler& spooler, QString queue, QString tag) {
    const std::optional<SpoolerQueueState> state = co_await spooler.queueState(queue);
    if (!state || state->takesJobs()) co_return QString();
    // Both steps go by the one state read above. A queue that is stopped and also refuses jobs
    // gets both calls, and a refused resume returns before the second.
    if (state->stopped) {
        const QString refused = co_await spooler.resumeQueue(queue);
        if (!refused.isEmpty()) {
            logError(tag + QStringLiteral("❌ 无法恢复打印队列 ") + queue + QStringLiteral(": ") +
                     refused);
            co_return refused;
        }
        // The state was read before the resume, so its message still tells what the queue said
        // while stopped.
        logInfo(tag + QStringLiteral("✅ 操作员重新连接打印机，已恢复打印队列: ") + queue +
                (state->message.isEmpty()
                     ? QString()
                     : QStringLiteral(" (此前: ") + state->message + QLatin1Char(')')));
    }
    if (!state->accepting) {
        const QString refused = co_await spooler.acceptJobs(queue);
        if (!refused.isEmpty()) {
            logError(tag + QStringLiteral("❌ 无法让打印队列接受任务 ") + queue +
                     QStringLiteral(": ") + refused);
            co_return refused;
        }
        logInfo(tag + QStringLiteral("✅ 操作员重新连接打印机，打印队列已重新接受任务: ") + queue);
    }
    co_return QString();
}
