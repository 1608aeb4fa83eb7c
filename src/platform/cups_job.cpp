/*
 * Submits one PDF as one CUPS job in stages: find the destination, create the job, let the
 * caller's callback accept its id, stream the document, then finish it. The connection, queue name
 * and document are checked before anything is created, so those failures leave jobId at 0 and
 * nothing to cancel. From creation on the result carries the job's id, and a failure cancels the
 * job before returning.
 */
#include "platform/cups_job.h"

#include <cstring>

#include <cups/cups.h>

#include "platform/cups_queue.h"

namespace CupsJob {

namespace {

// The destination and its information, freed on every path.
struct Destination {
    cups_dest_t* dest = nullptr;
    cups_dinfo_t* info = nullptr;
    ~Destination() {
        cupsFreeDestInfo(info);
        // cupsGetNamedDest gives a single destination, so the list to free has length one, or zero
        // when the lookup failed.
        cupsFreeDests(dest ? 1 : 0, dest);
    }
};

// IPP numbers its successes lowest, so one comparison also accepts those where the server ignored
// or substituted an attribute.
bool succeeded(ipp_status_t status) { return status <= IPP_STATUS_OK_EVENTS_COMPLETE; }

// Compares the nine characters of the scheme and its colon; a destination without a device-uri is
// not cups-pdf.
bool isCupsPdf(const cups_dest_t& dest) {
    const char* uri = cupsGetOption("device-uri", dest.num_options, dest.options);
    return uri && std::strncmp(uri, "cups-pdf:", 9) == 0;
}

}  // namespace

// Works on UTF-16 units, one out for each one in: "Hall 3 (A)" becomes "Hall_3__A_", and an
// accented letter becomes '_' too.
QString jobTitle(const QString& title) {
    QString kept;
    for (const QChar c : title) {
        if (kept.size() >= kMaxTitleChars) break;
        const bool plain = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                           (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                           (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                           c == QLatin1Char('-') || c == QLatin1Char('_');
        kept.append(plain ? c : QLatin1Char('_'));
    }
    // An empty title lands here as well, since zero equals zero; a title of dashes alone is kept.
    if (kept.count(QLatin1Char('_')) == kept.size()) return QStringLiteral("PhotoBooth");
    return kept;
}

Result submit(CupsQueue::Connection& connection, const QString& queue, const QString& title,
              const QByteArray& pdf, const Options& options,
              const std::function<bool(int jobId)>& onCreated) {
    Result result;
    if (!connection.isOpen()) {
        result.error = connection.error();
        return result;
    }
    // Checked before the lookup, so a malformed name never reaches CUPS.
    if (!CupsQueue::isQueueName(queue)) {
        result.error = QStringLiteral("no such queue: ") + queue;
        return result;
    }
    if (pdf.isEmpty()) {
        result.error = QStringLiteral("empty document");
        return result;
    }
    http_t* http = connection.http();
    const QByteArray name = queue.toUtf8();
    Destination destination;
    destination.dest = cupsGetNamedDest(http, name.constData(), nullptr);
    if (!destination.dest) {
        result.error = QStringLiteral("no such queue: ") + queue + QStringLiteral(" ") +
                       CupsQueue::lastErrorText();
        return result;
    }
    destination.info = cupsCopyDestInfo(http, destination.dest);
    if (!destination.info) {
        result.error =
            QStringLiteral("queue information unavailable: ") + CupsQueue::lastErrorText();
        return result;
    }

    // cupsAddOption allocates this array and may move it, so the pointer and the count must be
    // carried together from call to call.
    cups_option_t* cupsOptions = nullptr;
    int optionCount = 0;
    for (const auto& [key, value] : options) {
        optionCount = cupsAddOption(key.constData(), value.constData(), optionCount, &cupsOptions);
    }
    // The job's own title, not the one its PostScript carries (see above).
    if (isCupsPdf(*destination.dest))
        optionCount = cupsAddOption("TitlePref", "1", optionCount, &cupsOptions);
    // jobTitle leaves ASCII only, so this is one byte a character and at most kMaxTitleChars
    // bytes. The QByteArray must outlive both calls that take its constData.
    const QByteArray titleBytes = CupsJob::jobTitle(title).toUtf8();
    int jobId = 0;
    const ipp_status_t created =
        cupsCreateDestJob(http, destination.dest, destination.info, &jobId, titleBytes.constData(),
                          optionCount, cupsOptions);
    // A success status without a positive id counts as a failure too, as there would be no job to
    // send to or cancel.
    if (!succeeded(created) || jobId <= 0) {
        cupsFreeOptions(optionCount, cupsOptions);
        result.error = QStringLiteral("job not created: ") + CupsQueue::lastErrorText();
        return result;
    }
    // Set before the callback and the transfer, so the caller learns the id even when the job is
    // cancelled afterwards.
    result.jobId = jobId;
    // An empty callback, the default, counts as consent.
    if (onCreated && !onCreated(jobId)) {
        cupsFreeOptions(optionCount, cupsOptions);
        result.error = QStringLiteral("job not recorded before its document");
        cupsCancelDestJob(http, destination.dest, jobId);
        return result;
    }

    // The document gets no options of its own (0, nullptr); the final 1 marks it as the job's
    // last, so CUPS does not wait for another.
    const http_status_t started =
        cupsStartDestDocument(http, destination.dest, destination.info, jobId,
                              titleBytes.constData(), CUPS_FORMAT_PDF, 0, nullptr, 1);
    cupsFreeOptions(optionCount, cupsOptions);
    // CONTINUE means that the server is ready for the data; any other status skips to the cancel
    // below.
    if (started == HTTP_STATUS_CONTINUE) {
        const bool written =
            cupsWriteRequestData(http, pdf.constData(), size_t(pdf.size())) == HTTP_STATUS_CONTINUE;
        // Read the answer even after a failed write, so the connection is
        // clean for the cancel below.
        const ipp_status_t finished =
            cupsFinishDestDocument(http, destination.dest, destination.info);
        // Both are needed: the server may answer well to a document that was cut short by a failed
        // write.
        if (written && succeeded(finished)) {
            result.ok = true;
            return result;
        }
    }
    // The error text is built before the cancel, because the cancel is a request of its own and
    // replaces CUPS's last error.
    result.error = QStringLiteral("document not taken: ") + CupsQueue::lastErrorText();
    cupsCancelDestJob(http, destination.dest, jobId);
    return result;
}

}  // namespace CupsJob
