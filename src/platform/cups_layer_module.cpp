// The print layer module (liblumora_cups.so): CupsLayer over libcups. Only
// its entry function is exported.
#include <QLoggingCategory>

#include <cups/cups.h>

#include "platform/cups_job.h"
#include "platform/cups_layer.h"
#include "platform/cups_queue.h"

namespace {

// Console-only diagnostics, as the platform layer's own.
Q_LOGGING_CATEGORY(lcCups, "lumora.platform.cups", QtInfoMsg)

QString option(const cups_dest_t& dest, const char* name) {
    // An option the destination lacks becomes an empty string, so callers need no null check.
    const char* value = cupsGetOption(name, dest.num_options, dest.options);
    return value ? QString::fromUtf8(value) : QString();
}

// Turns the queue's default media and resolution into a page in pixels. Without queue information,
// or with a media name that yields no size, the page is returned as constructed and fromQueue is
// not set.
SpoolerPageSize pageFor(const std::optional<CupsQueue::QueueInfo>& info,
                        const QString& printerName) {
    SpoolerPageSize page;
    if (!info) return page;
    const QSize media = CupsQueue::mediaSizeHundredthsMm(info->mediaDefault);
    if (!media.isValid()) return page;
    // resolutionDpi is 0 when the server gave no usable resolution, hence the default.
    const int dpi = info->resolutionDpi > 0 ? info->resolutionDpi : PrintSpooler::kDefaultDpi;
    // An inch has 2540 hundredths of a millimetre: a width of 10160 at 300 dpi gives 10160 /
    // 2540.0 * 300 = 1200 pixels. qMax keeps a tiny medium from rounding to zero.
    const int width = qMax(1, qRound(media.width() / 2540.0 * dpi));
    const int height = qMax(1, qRound(media.height() / 2540.0 * dpi));
    page.dpi = dpi;
    page.fromQueue = true;
    // requested keeps the full size even when width and height are reduced below.
    page.requested = QSize(width, height);
    page.width = width;
    page.height = height;
    const int longSide = qMax(width, height);
    // Sides and dpi shrink by the same factor, so the page keeps its physical size, apart from
    // rounding. With a long side twice the limit, scale is 0.5 and all three are halved.
    // Truncating instead of rounding keeps the result from exceeding the limit.
    if (longSide > PrintSpooler::kLongSideLimit) {
        const double scale = double(PrintSpooler::kLongSideLimit) / longSide;
        page.width = qMax(1, int(width * scale));
        page.height = qMax(1, int(height * scale));
        page.dpi = qMax(1, int(dpi * scale));
        page.bounded = true;
        qCWarning(lcCups).noquote()
            << "[PrintSpooler] page of" << printerName << "is" << width << "x" << height
            << "px; bounded to" << page.width << "x" << page.height;
    }
    return page;
}

// Holds no state: each call that asks the server opens its own Connection and closes it on return,
// so a broken connection does not outlast its call. The requests themselves are made by CupsQueue
// and CupsJob, or by libcups directly for job counts and the printer list; the methods here map
// the answers to the spooler's and the bridge's types.
class LibCupsLayer final : public CupsLayer {
public:
    QString portName(const QString& printerName) override {
        CupsQueue::Connection connection;
        const auto info = CupsQueue::queueInfo(connection, printerName);
        // An unreadable queue and one without a device address both fall back to the printer's own
        // name.
        if (!info || info->deviceUri.isEmpty()) return printerName;
        return info->deviceUri;
    }

    int jobCount(const QString& printerName) override {
        CupsQueue::Connection connection;
        // 0 is also the answer for an unreachable server or a malformed name, so it does not prove
        // that the queue is idle.
        if (!connection.isOpen() || !CupsQueue::isQueueName(printerName)) return 0;
        cups_job_t* jobs = nullptr;
        const QByteArray name = printerName.toUtf8();
        // The 0 after the name asks for the jobs of every user, not just the booth's.
        const int count =
            cupsGetJobs2(connection.http(), &jobs, name.constData(), 0, CUPS_WHICHJOBS_ACTIVE);
        // Held and stopped jobs are active to CUPS, yet none of them reaches
        // the printer now: only pending and processing ones keep it busy.
        int live = 0;
        // On failure cupsGetJobs2 returns -1: the loop does not run, and cupsFreeJobs has nothing
        // to free.
        for (int i = 0; i < count; ++i) {
            if (jobs[i].state == IPP_JSTATE_PENDING || jobs[i].state == IPP_JSTATE_PROCESSING)
                ++live;
        }
        cupsFreeJobs(count, jobs);
        return live;
    }

    SpoolerPageSize pageSize(const QString& printerName) override {
        // Uses the same pageFor as printPage, so a page asked for beforehand matches the one
        // printed while the queue's defaults stay unchanged.
        CupsQueue::Connection connection;
        return pageFor(CupsQueue::queueInfo(connection, printerName), printerName);
    }

    SpooledJob printPage(const QString& printerName, const QString& documentName,
                         const std::function<QByteArray(const SpoolerPageSize& page)>& makePdf,
                         const JobCreatedGate& onCreated) override {
        CupsQueue::Connection connection;
        QString error;
        // The same connection serves this query and the submission below.
        const auto info = CupsQueue::queueInfo(connection, printerName, &error);
        if (!info) {
            qCWarning(lcCups).noquote() << "[PrintSpooler] no queue" << printerName << error;
            return {false, 0, QStringLiteral("no queue ") + printerName + QLatin1Char(' ') + error};
        }
        // The document is made before the job exists, so a failed rendering leaves nothing in the
        // queue to cancel.
        const QByteArray pdf = makePdf(pageFor(info, printerName));
        if (pdf.isEmpty()) return {false, 0, QStringLiteral("no page made")};
        const CupsJob::Result result =
            CupsJob::submit(connection, printerName, documentName, pdf, {}, onCreated);
        if (!result.ok)
            qCWarning(lcCups).noquote() << "[PrintSpooler]" << documentName << result.error;
        // The id is passed on even without ok: a nonzero one then names a job that was created and
        // given up.
        return {result.ok, result.jobId, result.error};
    }

    std::optional<SpoolerQueueState> queueState(const QString& printerName) override {
        CupsQueue::Connection connection;
        QString error;
        const auto info = CupsQueue::queueInfo(connection, printerName, &error);
        SpoolerQueueState state;
        // queueInfo leaves error empty when the name is malformed or the server does not know the
        // queue, which gives nullopt here. A filled error means that no usable answer came, which
        // gives a state with reachable false.
        if (!info) {
            // A server that cannot be asked is no queue that takes jobs.
            if (error.isEmpty()) return std::nullopt;
            state.reachable = false;
            state.error = error;
            return state;
        }
        state.stopped = info->state == IPP_PSTATE_STOPPED;
        state.accepting = info->accepting;
        state.message = info->stateMessage;
        state.blockingReasons = CupsQueue::blockingReasons(info->reasons);
        return state;
    }

    std::optional<bool> keepsJobHistory() override {
        CupsQueue::Connection connection;
        QString error;
        // An empty optional means that the configuration could not be read or judged, which is
        // different from false.
        const std::optional<bool> kept = CupsQueue::keepsJobHistory(connection, &error);
        if (!kept) qCInfo(lcCups).noquote() << "[PrintSpooler] server configuration:" << error;
        return kept;
    }

    bool resumeQueue(const QString& printerName, QString* error) override {
        CupsQueue::Connection connection;
        return CupsQueue::resume(connection, printerName, error);
    }

    bool acceptJobs(const QString& printerName, QString* error) override {
        CupsQueue::Connection connection;
        return CupsQueue::acceptJobs(connection, printerName, error);
    }

    SpoolerJobState jobState(int jobId) override {
        CupsQueue::Connection connection;
        SpoolerJobState state;
        QString error;
        const std::optional<CupsQueue::JobInfo> info =
            CupsQueue::jobInfo(connection, jobId, &error);
        // As in queueState, an empty error means that there is no such job, which includes ids of
        // 0 or less; a filled one means that the question failed. Mixing the two up would report a
        // job as gone whenever the server is down.
        if (!info) {
            state.answer = error.isEmpty() ? SpoolerJobState::Answer::unknownJob
                                           : SpoolerJobState::Answer::noAnswer;
            state.error = error;
            return state;
        }
        state.answer = SpoolerJobState::Answer::known;
        state.state = info->state;
        state.message = info->printerStateMessage;
        state.processed = info->processed;
        state.reasons = info->reasons;
        // Only a held job can qualify: either the server counts no documents in it, or it says
        // that data is still coming in. A job held with its document complete gives false.
        state.withoutDocument =
            info->state == IPP_JSTATE_HELD &&
            (info->documents == 0 || info->reasons.contains(QLatin1String("job-incoming")));
        return state;
    }

    bool cancelJob(int jobId, QString* error) override {
        CupsQueue::Connection connection;
        return CupsQueue::cancelJob(connection, jobId, error);
    }

    PrintBridge::Listing listPrinters() override {
        PrintBridge::Listing listing;
        CupsQueue::Connection connection;
        if (!connection.isOpen()) {
            listing.error = connection.error();
            return listing;
        }
        cups_dest_t* dests = nullptr;
        const int count = cupsGetDests2(connection.http(), &dests);
        // Read right after the call, before another CUPS request of this thread replaces it.
        const ipp_status_t status = cupsLastError();
        // A count of zero alone is no failure: CUPS answers not-found when it has no printers, and
        // that gives an empty listing without an error.
        if (count == 0 && status > IPP_STATUS_OK_EVENTS_COMPLETE &&
            status != IPP_STATUS_ERROR_NOT_FOUND) {
            listing.error = QStringLiteral("无法读取打印机列表: ") + CupsQueue::lastErrorText();
            cupsFreeDests(count, dests);
            return listing;
        }
        for (int i = 0; i < count; ++i) {
            const cups_dest_t& dest = dests[i];
            // Instances are option sets of a queue, not printers of their own.
            if (dest.instance) continue;
            BridgePrinter printer;
            printer.name = QString::fromUtf8(dest.name);
            printer.address = option(dest, "device-uri");
            // The same fallback as portName's, so both name a printer without a device address
            // alike.
            if (printer.address.isEmpty()) printer.address = printer.name;
            printer.model = option(dest, "printer-make-and-model");
            printer.location = option(dest, "printer-location");
            printer.comment = option(dest, "printer-info");
            printer.isDefault = dest.is_default != 0;
            // CUPS gives these attributes as text, and in IPP a printer-state of 5 means stopped.
            // A missing option is an empty string and matches neither test, so such a printer
            // counts as available.
            const QString state = option(dest, "printer-state");
            const QString accepting = option(dest, "printer-is-accepting-jobs");
            printer.isAvailable =
                state != QLatin1String("5") && accepting != QLatin1String("false");
            listing.printers.append(printer);
        }
        // The names and options were copied into QStrings above, so the list can go now.
        cupsFreeDests(count, dests);
        return listing;
    }

    // Does not query the queue first as printPage does, since the document is already made; submit
    // itself refuses an unknown queue or an empty PDF.
    SpooledJob printPdf(const QString& printerName, const QString& jobName, const QByteArray& pdf,
                        const QString& media, const JobCreatedGate& onCreated) override {
        CupsQueue::Connection connection;
        CupsJob::Options options;
        // Without a media option the queue's own default applies.
        if (!media.isEmpty()) options.append({QByteArrayLiteral("media"), media.toUtf8()});
        const CupsJob::Result result =
            CupsJob::submit(connection, printerName, jobName, pdf, options, onCreated);
        return {result.ok, result.jobId, result.error};
    }

    // Needs no connection: the name comes from libcups's own tables and formatting.
    QString mediaName(int widthHundredthsMm, int lengthHundredthsMm) override {
        return CupsQueue::mediaNameForSize(widthHundredthsMm, lengthHundredthsMm);
    }
};

}  // namespace

// C linkage keeps the name unmangled, so that it can be looked up as a plain string, and the
// visibility attribute exports it even when the module hides its symbols by default.
extern "C" __attribute__((visibility("default"))) void* lumora_module_entry() {
    // One object for the whole process, built on the first call; callers get a borrowed pointer
    // and must not delete it.
    static LibCupsLayer layer;
    // The cast to the base comes first because CupsLayer::get turns the void* straight back into a
    // CupsLayer*; the pointer type must be the same on both sides.
    return static_cast<CupsLayer*>(&layer);
}
