#include "printing/print_task_service.h"

#include <QPointer>

#include "app/log_service.h"

PrintTaskService& PrintTaskService::instance() {
    static PrintTaskService service;
    return service;
}

void PrintTaskService::addHolder() {
    if (m_holders++ == 0) logInfo(QStringLiteral("[PrintTaskService] ⏸ 轮询已暂停"));
}

void PrintTaskService::removeHolder() {
    if (m_holders == 0) return;
    if (--m_holders == 0) logInfo(QStringLiteral("[PrintTaskService] ▶ 轮询已恢复"));
}

PollerPauseHold PrintTaskService::holdPause() {
    addHolder();
    QPointer<PrintTaskService> self(this);
    return PollerPauseHold([self] {
        if (self) self->removeHolder();
    });
}

void PrintTaskService::pausePolling() {
    if (m_manualPause) return;
    m_manualPause = true;
    addHolder();
}

void PrintTaskService::resumePolling() {
    if (!m_manualPause) return;
    m_manualPause = false;
    removeHolder();
}

void PrintTaskService::markResultPrinted(const QString& resultId) {
    if (!resultId.isEmpty()) m_printedLocally.insert(resultId);
}
