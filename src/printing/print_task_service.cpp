#include "printing/print_task_service.h"

#include "app/log_service.h"

PrintTaskService& PrintTaskService::instance() {
    static PrintTaskService service;
    return service;
}

void PrintTaskService::pausePolling() {
    if (m_paused) return;
    logInfo(QStringLiteral("[PrintTaskService] ⏸ 轮询已暂停"));
    m_paused = true;
}

void PrintTaskService::resumePolling() {
    if (!m_paused) return;
    logInfo(QStringLiteral("[PrintTaskService] ▶ 轮询已恢复"));
    m_paused = false;
}

void PrintTaskService::markResultPrinted(const QString& resultId) {
    if (!resultId.isEmpty()) m_printedLocally.insert(resultId);
}
