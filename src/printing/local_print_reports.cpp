#include "printing/local_print_reports.h"

#include "api/api_service.h"
#include "app/clock.h"
#include "app/exception_text.h"
#include "app/json_text.h"
#include "app/log_service.h"
#include "printing/printed_here_store.h"

namespace {

const QString kTag = QStringLiteral("[LocalPrintReports] ");

}  // namespace

LocalPrintReports::~LocalPrintReports() = default;

LocalPrintReports& LocalPrintReports::instance() {
    // Never destroyed: its timer and reports may run until the process ends.
    static auto* reports = new LocalPrintReports;
    return *reports;
}

void LocalPrintReports::start() {
    if (m_timer) return;
    m_timer = Clock::instance().createTimer(this);
    m_timer->setSingleShot(false);
    connect(m_timer, &ClockTimer::timeout, this, [this] { sendDue(); });
    m_timer->start(kResendIntervalMs);
    // After a restart: what the booth could not send before it stopped.
    sendDue();
}

void LocalPrintReports::stop() {
    if (!m_timer) return;
    m_timer->stop();
    m_timer->deleteLater();
    m_timer = nullptr;
}

QCoro::Task<ReportOutcome> LocalPrintReports::report(qint64 printId) {
    const QString id = QString::number(printId);
    // One report of a print at a time: a round does not send one that is
    // on its way beside it.
    if (PrintedHereStore::instance().reportOf(printId) == PrintedHereStore::Report::sending)
        co_return ReportOutcome::unanswered;
    PrintedHereStore::instance().setReport(printId, PrintedHereStore::Report::sending);
    QPointer<LocalPrintReports> self(this);
    logInfo(kTag + QStringLiteral("正在上报本地打印成功: printId=") + id);
    ReportOutcome outcome = ReportOutcome::unanswered;
    QString detail;
    try {
        auto call = ApiService::instance().reportPrintTaskStatus(printId, true);
        const Json answer = co_await std::move(call);
        outcome = reportOutcomeOf(answer);
        detail = jsonTextForm(answer);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        outcome = reportOutcomeOf(error);
        detail = ApiService::describeError(error);
    }
    if (!self) co_return outcome;

    PrintedHereStore& store = PrintedHereStore::instance();
    switch (outcome) {
        case ReportOutcome::taken:
            store.setReport(printId, PrintedHereStore::Report::taken);
            logInfo(kTag + QStringLiteral("✅ 本地打印成功已上报: printId=") + id +
                    QStringLiteral(", 服务端响应=") + detail);
            break;
        case ReportOutcome::refused:
        case ReportOutcome::notSent:
            store.setReport(printId, PrintedHereStore::Report::pending);
            logWarning(kTag +
                       QStringLiteral("🔁 本地打印成功未被后台接收，将每 30 秒重新上报: printId=") +
                       id + QStringLiteral(", 原因=") + detail);
            break;
        case ReportOutcome::unanswered:
            // It may have been taken: the backend must not hear it twice.
            store.setReport(printId, PrintedHereStore::Report::unanswered);
            logWarning(kTag +
                       QStringLiteral("⚠️ 本地打印成功上报未收到应答，不再重复上报: "
                                      "printId=") +
                       id + QStringLiteral(", 原因=") + detail);
            break;
    }
    co_return outcome;
}

QCoro::Task<> LocalPrintReports::sendDue() {
    if (m_inRound) co_return;
    m_inRound = true;
    QPointer<LocalPrintReports> self(this);
    // The day a report is sent for counts the time this booth ran.
    PrintedHereStore::instance().keepBoothTime();
    const QList<PrintedHereStore::PendingReport> due = PrintedHereStore::instance().reportsDue();
    for (const PrintedHereStore::PendingReport& pending : due) {
        // Taken meanwhile (by the cloud queue's report of the same task).
        if (PrintedHereStore::instance().reportOf(pending.printId) !=
            PrintedHereStore::Report::pending)
            continue;
        logInfo(kTag + QStringLiteral("🔁 重新上报本地打印成功: printId=") +
                QString::number(pending.printId) + QStringLiteral(", resultId=") +
                pending.resultId);
        auto send = report(pending.printId);
        co_await std::move(send);
        if (!self) co_return;
    }
    m_inRound = false;
    emit roundEnded();
}
