#include "printing/stopped_queue.h"

#include "app/log_service.h"
#include "platform/print_spooler.h"
#include "printing/printer_messages.h"

QCoro::Task<std::optional<QString>> resumeStoppedQueue(PrintSpooler& spooler, QString queue,
                                                       QString tag) {
    std::optional<SpoolerQueueState> state = co_await spooler.queueState(queue);
    if (!state || state->takesJobs()) co_return std::nullopt;
    QString message = state->message;
    if (state->stopped) {
        logWarning(
            tag + QStringLiteral("⚠️ 打印队列已停止，正在恢复: ") + queue +
            (message.isEmpty() ? QString() : QStringLiteral(" (") + message + QLatin1Char(')')));
        const QString refused = co_await spooler.resumeQueue(queue);
        if (!refused.isEmpty()) {
            logError(tag + QStringLiteral("❌ 无法恢复打印队列 ") + queue + QStringLiteral(": ") +
                     refused);
            co_return stoppedQueueText(message);
        }
        state = co_await spooler.queueState(queue);
        if (!state || state->takesJobs()) {
            logInfo(tag + QStringLiteral("✅ 打印队列已恢复: ") + queue);
            co_return std::nullopt;
        }
        if (!state->message.isEmpty()) message = state->message;
    }
    if (!state->accepting)
        logWarning(tag + QStringLiteral("⚠️ 打印队列不接受新任务: ") + queue);
    co_return stoppedQueueText(message);
}
