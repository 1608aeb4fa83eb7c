#include "printing/stopped_queue.h"

#include "app/log_service.h"
#include "platform/print_spooler.h"
#include "printing/printer_messages.h"

QCoro::Task<std::optional<QString>> stoppedQueueMessage(PrintSpooler& spooler, QString queue,
                                                        QString tag) {
    const std::optional<SpoolerQueueState> state = co_await spooler.queueState(queue);
    if (!state || state->takesJobs()) co_return std::nullopt;
    if (!tag.isEmpty()) {
        logWarning(
            tag +
            (state->stopped
                 ? QStringLiteral("⚠️ 打印队列已停止，不发送任务: ")
                 : QStringLiteral("⚠️ 打印队列不接受新任务，不发送任务: ")) +
            queue +
            (state->message.isEmpty() ? QString()
                                      : QStringLiteral(" (") + state->message + QLatin1Char(')')));
    }
    co_return stoppedQueueText(state->message);
}

QCoro::Task<QString> resumeQueueForOperator(PrintSpooler& spooler, QString queue, QString tag) {
    const std::optional<SpoolerQueueState> state = co_await spooler.queueState(queue);
    if (!state || state->takesJobs()) co_return QString();
    if (state->stopped) {
        const QString refused = co_await spooler.resumeQueue(queue);
        if (!refused.isEmpty()) {
            logError(tag + QStringLiteral("❌ 无法恢复打印队列 ") + queue + QStringLiteral(": ") +
                     refused);
            co_return refused;
        }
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
