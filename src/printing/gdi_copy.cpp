#include "printing/gdi_copy.h"

#include "app/log_service.h"
#include "platform/print_spooler.h"
#include "printing/job_follower.h"
#include "printing/printed_here_store.h"
#include "printing/printer_fault_signal.h"
#include "printing/printer_maps.h"
#include "printing/stopped_queue.h"

namespace GdiCopy {

namespace {

// " (第 n/copies 份, 已打印 k 份)" for the log line of a copy that failed.
QString copyText(const Copy& copy) {
    return QStringLiteral(" (第 %1/%2 份, 已打印 %3 份)")
        .arg(copy.n)
        .arg(copy.copies)
        .arg(copy.printed);
}

// ", 打印任务号: id" when CUPS made a job for the copy.
QString jobText(const SpooledJob& job) {
    return job.jobId > 0 ? QStringLiteral(", 打印任务号: %1").arg(job.jobId) : QString();
}

}  // namespace

QCoro::Task<std::optional<QVariantMap>> stoppedBefore(PrintSpooler& spooler, Copy copy,
                                                      QString tag) {
    if (copy.n <= 1) co_return std::nullopt;
    const std::optional<QString> stopped = co_await stoppedQueueMessage(
        spooler, copy.printer, tag, HoldingReasons::leaveToTheDriver);
    if (!stopped) co_return std::nullopt;
    logError(tag + QStringLiteral("❌ 打印中止") + copyText(copy) + QStringLiteral(": ") + *stopped);
    co_return refusedPrint(*stopped, copy.printed, copy.copies);
}

QCoro::Task<std::optional<QVariantMap>> print(PrintSpooler& spooler, const PageImage& page,
                                              Copy copy, QString document, QString tag,
                                              QString renderFailure) {
    // Kept as CUPS makes the job, before its document goes: a booth stopped
    // from then on learns at its restart how the copy ended.
    // Made outside the co_await expression: GCC 12 destroys lambda
    // temporaries inside one twice.
    const qint64 print = PrintedHereStore::instance().currentPrint();
    JobCreated keepJob = [print, queue = copy.printer](int jobId) {
        PrintedHereStore::instance().addJobToPrint(print, jobId, queue);
    };
    const SpooledJob job = co_await spooler.gdiPrintImage(
        copy.printer, page.pixels, page.width, page.height, document, std::move(keepJob));
    if (!job.ok) {
        logError(tag + QStringLiteral("❌ GDI 渲染失败") + copyText(copy) + jobText(job) +
                 QStringLiteral(": ") + job.error);
        co_return printErrorAfterCopies(renderFailure, copy.printed, copy.copies);
    }
    logInfo(tag + QStringLiteral("🧾 已投递第 %1/%2 份").arg(copy.n).arg(copy.copies) +
            jobText(job));
    const FollowedJob followed =
        co_await JobFollower::follow(spooler, copy.printer, job.jobId, 1, tag);
    if (!followed.printed) {
        logError(tag + QStringLiteral("❌ 打印失败") + copyText(copy) + jobText(job) +
                 QStringLiteral(": ") + followed.message);
        // A queue that stopped before the copy was tried is no printer fault.
        if (followed.outage) co_return refusedPrint(followed.message, copy.printed, copy.copies);
        co_return printFaultAfterCopies(followed.message, copy.printed, copy.copies);
    }
    co_return std::nullopt;
}

}  // namespace GdiCopy
