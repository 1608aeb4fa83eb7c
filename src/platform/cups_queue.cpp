/*
 * Asks the CUPS server about queues and jobs and changes them, over a Connection that the caller
 * opens and must check with isOpen. A request names its queue or job by URI, goes out through
 * cupsDoRequest, and the wanted attributes are copied into plain structs before the response is
 * freed. In queueInfo and jobInfo an empty result with an empty error means "no such thing", while
 * an error text means that no usable answer came. libcups keeps the last error per thread, so it
 * must be read before the next request. The media functions need no connection.
 */
#include "platform/cups_queue.h"

#include <cstring>

#include <QByteArray>

#include <cups/cups.h>

namespace CupsQueue {

namespace {

// An answer of the server's, freed on every path.
struct IppResponse {
    ipp_t* ipp = nullptr;
    // ippDelete accepts null, which is what cupsDoRequest returns when no answer came.
    ~IppResponse() { ippDelete(ipp); }
};

constexpr int kConnectTimeoutMs = 5000;
// A CUPS server that accepted the connection but stopped answering.
constexpr double kReplyTimeoutSeconds = 10.0;

QString text(const char* value) { return value ? QString::fromUtf8(value) : QString(); }

// A kiosk has nobody to type a password: libcups would otherwise ask on the
// terminal.
const char* noPassword(const char*, http_t*, const char*, const char*, void*) { return nullptr; }

// Beyond any printer's: a page size made from it overflows.
constexpr int kMaxResolutionDpi = 10000;

// The resolution in dots per inch; 0 (none) for a unit IPP does not define
// or a value no printer has. The unit is the server's byte as it came, so it
// is read as an integer, never as the enumeration it should hold.
int resolutionDpi(ipp_attribute_t* attribute) {
    // Only the horizontal value counts: 600 by 300 per inch gives 600.
    int yres = 0;
    ipp_res_t units = IPP_RES_PER_INCH;
    const int xres = ippGetResolution(attribute, 0, &yres, &units);
    static_assert(sizeof units == sizeof(int));
    int unit = 0;
    std::memcpy(&unit, &units, sizeof unit);
    double dpi = 0;
    if (unit == IPP_RES_PER_INCH) dpi = xres;
    // 118 dots per centimetre give 299.72, which rounds to 300 below.
    if (unit == IPP_RES_PER_CM) dpi = xres * 2.54;
    // The range is tested before the cast to int. An unknown unit leaves dpi at 0, and so ends as
    // "none" as well.
    return dpi >= 1 && dpi <= kMaxResolutionDpi ? int(dpi + 0.5) : 0;
}

// A request on a job of the server's, as the booth's user.
ipp_t* jobRequest(ipp_op_t operation, int jobId) {
    // Builds the part that jobInfo and cancelJob share. The caller hands the request to
    // cupsDoRequest, which frees it, so it must not be used or deleted after that.
    char uri[HTTP_MAX_URI];
    // The URI only names the job, ending in /jobs/7 for job 7; which server gets the request is
    // decided by the connection.
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0,
                     "/jobs/%d", jobId);
    ipp_t* request = ippNewRequest(operation);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    return request;
}

// The keywords of an attribute, "none" left out; a value of another type
// is none, and no more are kept than a queue or a job can have.
QStringList keywords(ipp_t* response, const char* name) {
    constexpr int kMaxKeywords = 32;
    QStringList found;
    // Asking for the keyword tag makes the lookup return null for an attribute of another type, so
    // the list stays empty.
    if (ipp_attribute_t* a = ippFindAttribute(response, name, IPP_TAG_KEYWORD)) {
        // The limit counts the keywords kept, so empty ones and "none" do not use it up.
        for (int i = 0; i < ippGetCount(a) && found.size() < kMaxKeywords; ++i) {
            const QString keyword = serverText(ippGetString(a, i, nullptr));
            if (!keyword.isEmpty() && keyword != QLatin1String("none")) found.append(keyword);
        }
    }
    return found;
}

// An operation on a queue that the administrator's tools do: resuming it,
// letting it take jobs again.
bool administer(Connection& connection, const QString& name, ipp_op_t operation, QString* error) {
    // Cleared first, so that text from an earlier call is not taken for this one's.
    if (error) error->clear();
    if (!connection.isOpen()) {
        if (error) *error = connection.error();
        return false;
    }
    // The name becomes part of the URI's path below, so it has to pass before the request is
    // built.
    if (!isQueueName(name)) {
        if (error) *error = QStringLiteral("no such queue: ") + name;
        return false;
    }
    char uri[HTTP_MAX_URI];
    const QByteArray queue = name.toUtf8();
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0,
                     "/printers/%s", queue.constData());
    ipp_t* request = ippNewRequest(operation);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    // Administration is posted to /admin/, where the server applies its stricter access rules. If
    // it wants a password, noPassword supplies none and the operation fails.
    IppResponse response{cupsDoRequest(connection.http(), request, "/admin/")};
    // The status alone decides; the response is held only so that it gets freed.
    if (cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE) {
        if (error) *error = lastErrorText();
        return false;
    }
    return true;
}

}  // namespace

Connection::Connection() {
    // Forget the server this thread used before: the environment may name
    // another one now.
    cupsSetServer(nullptr);
    // libcups keeps the callback per thread, so it is set with each connection, whichever thread
    // makes it.
    cupsSetPasswordCB2(noPassword, nullptr);
    m_server = text(cupsServer());
    // AF_UNSPEC allows IPv4 and IPv6, and the 1 asks for a blocking connection.
    m_http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                          kConnectTimeoutMs, nullptr);
    // Nothing is thrown: the object stays usable with m_http null and the reason kept in m_error.
    if (!m_http) {
        m_error =
            QStringLiteral("无法连接打印服务 ") + m_server + QStringLiteral(": ") + lastErrorText();
        return;
    }
    // With no callback to ask for more time, a read that exceeds the limit fails instead of
    // waiting on.
    httpSetTimeout(m_http, kReplyTimeoutSeconds, nullptr, nullptr);
}

Connection::~Connection() {
    if (m_http) httpClose(m_http);
}

// Accepts what can stand as one segment of the URI path: 1 to 127 UTF-16 units without space,
// control characters or separators. "photo_1" passes; "photo 1" fails, because a space is 0x20.
// Letters beyond ASCII pass.
bool isQueueName(const QString& name) {
    if (name.isEmpty() || name.size() > 127) return false;
    for (const QChar c : name) {
        if (c.unicode() < 0x21 || c.unicode() == 0x7f || c == QLatin1Char('/') ||
            c == QLatin1Char('#') || c == QLatin1Char('?') || c == QLatin1Char('\\')) {
            return false;
        }
    }
    return true;
}

// Reads one queue's attributes. The error pointer may be null, but then a missing queue and a
// failed request look the same to the caller.
std::optional<QueueInfo> queueInfo(Connection& connection, const QString& name, QString* error) {
    if (error) error->clear();
    if (!connection.isOpen()) {
        if (error) *error = connection.error();
        return std::nullopt;
    }
    // Leaves error empty on purpose: a malformed name is reported like a queue that the server
    // does not have.
    if (!isQueueName(name)) return std::nullopt;

    // The server is asked for these attributes only, so a new field in QueueInfo needs its name
    // here as well as its lookup below.
    static const char* const kRequested[] = {"printer-name",
                                             "device-uri",
                                             "printer-make-and-model",
                                             "printer-state",
                                             "printer-state-reasons",
                                             "printer-is-accepting-jobs",
                                             "printer-state-message",
                                             "media-default",
                                             "printer-resolution-default"};
    char uri[HTTP_MAX_URI];
    const QByteArray queue = name.toUtf8();
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0,
                     "/printers/%s", queue.constData());
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  int(std::size(kRequested)), nullptr, kRequested);
    IppResponse response{cupsDoRequest(connection.http(), request, "/")};
    const ipp_status_t status = cupsLastError();
    if (!response.ipp || status > IPP_STATUS_OK_EVENTS_COMPLETE) {
        // Not-found is a proper answer, so it leaves error empty; any other failure is described.
        if (status != IPP_STATUS_ERROR_NOT_FOUND && error) *error = lastErrorText();
        return std::nullopt;
    }

    // An attribute that is missing or has another type leaves its field at the default, so a
    // partial answer still gives a result.
    QueueInfo info;
    info.name = name;
    if (ipp_attribute_t* a = ippFindAttribute(response.ipp, "device-uri", IPP_TAG_URI)) {
        info.deviceUri = text(ippGetString(a, 0, nullptr));
    }
    if (ipp_attribute_t* a =
            ippFindAttribute(response.ipp, "printer-make-and-model", IPP_TAG_TEXT)) {
        info.makeAndModel = text(ippGetString(a, 0, nullptr));
    }
    if (ipp_attribute_t* a = ippFindAttribute(response.ipp, "printer-state", IPP_TAG_ENUM)) {
        info.state = ippGetInteger(a, 0);
    }
    if (ipp_attribute_t* a =
            ippFindAttribute(response.ipp, "printer-is-accepting-jobs", IPP_TAG_BOOLEAN)) {
        info.accepting = ippGetBoolean(a, 0);
    }
    if (ipp_attribute_t* a =
            ippFindAttribute(response.ipp, "printer-state-message", IPP_TAG_TEXT)) {
        // This text can be of any length and content, so it goes through serverText, which bounds
        // it and drops control characters.
        info.stateMessage = serverText(ippGetString(a, 0, nullptr));
    }
    info.reasons = keywords(response.ipp, "printer-state-reasons");
    // IPP_TAG_ZERO matches any type, because media-default may come as a keyword or as a name.
    if (ipp_attribute_t* a = ippFindAttribute(response.ipp, "media-default", IPP_TAG_ZERO)) {
        info.mediaDefault = text(ippGetString(a, 0, nullptr));
    }
    if (ipp_attribute_t* a =
            ippFindAttribute(response.ipp, "printer-resolution-default", IPP_TAG_RESOLUTION)) {
        info.resolutionDpi = resolutionDpi(a);
    }
    return info;
}

// Resuming and accepting are separate switches in CUPS: a stopped queue may still take jobs, and a
// running one may refuse them, so putting a queue back to work can need both calls.
bool resume(Connection& connection, const QString& name, QString* error) {
    return administer(connection, name, IPP_OP_RESUME_PRINTER, error);
}

bool acceptJobs(Connection& connection, const QString& name, QString* error) {
    return administer(connection, name, IPP_OP_CUPS_ACCEPT_JOBS, error);
}

// Follows queueInfo's convention: nullopt with an empty error for a job the server does not know,
// with a text when the question failed.
std::optional<JobInfo> jobInfo(Connection& connection, int jobId, QString* error) {
    if (error) error->clear();
    if (!connection.isOpen()) {
        if (error) *error = connection.error();
        return std::nullopt;
    }
    // CUPS numbers jobs from 1, so this counts as an unknown job and costs no request.
    if (jobId <= 0) return std::nullopt;
    static const char* const kRequested[] = {"job-state", "job-state-reasons",
                                             "job-printer-state-message", "time-at-processing",
                                             "number-of-documents"};
    ipp_t* request = jobRequest(IPP_OP_GET_JOB_ATTRIBUTES, jobId);
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  int(std::size(kRequested)), nullptr, kRequested);
    IppResponse response{cupsDoRequest(connection.http(), request, "/")};
    const ipp_status_t status = cupsLastError();
    if (!response.ipp || status > IPP_STATUS_OK_EVENTS_COMPLETE) {
        if (status != IPP_STATUS_ERROR_NOT_FOUND && error) *error = lastErrorText();
        return std::nullopt;
    }
    JobInfo info;
    if (ipp_attribute_t* a = ippFindAttribute(response.ipp, "job-state", IPP_TAG_ENUM)) {
        const int state = ippGetInteger(a, 0);
        // A number outside IPP's job states is dropped and the default stays, so callers can
        // compare state with the IPP constants.
        if (state >= IPP_JSTATE_PENDING && state <= IPP_JSTATE_COMPLETED) info.state = state;
    }
    if (ipp_attribute_t* a =
            ippFindAttribute(response.ipp, "job-printer-state-message", IPP_TAG_TEXT)) {
        info.printerStateMessage = serverText(ippGetString(a, 0, nullptr));
    }
    info.reasons = keywords(response.ipp, "job-state-reasons");
    // Before a job starts, this attribute has no integer value and the lookup finds nothing; a
    // positive time shows that processing began.
    if (ipp_attribute_t* a = ippFindAttribute(response.ipp, "time-at-processing", IPP_TAG_INTEGER))
        info.processed = ippGetInteger(a, 0) > 0;
    if (ipp_attribute_t* a =
            ippFindAttribute(response.ipp, "number-of-documents", IPP_TAG_INTEGER)) {
        const int documents = ippGetInteger(a, 0);
        // A negative count is ignored rather than stored, since jobState draws conclusions from a
        // count of zero.
        if (documents >= 0) info.documents = documents;
    }
    return info;
}

bool cancelJob(Connection& connection, int jobId, QString* error) {
    if (error) error->clear();
    if (!connection.isOpen()) {
        if (error) *error = connection.error();
        return false;
    }
    // Unlike jobInfo, this fills the error: a bool alone could not tell the caller why nothing was
    // cancelled.
    if (jobId <= 0) {
        if (error) *error = QStringLiteral("no such job: ") + QString::number(jobId);
        return false;
    }
    ipp_t* request = jobRequest(IPP_OP_CANCEL_JOB, jobId);
    IppResponse response{cupsDoRequest(connection.http(), request, "/jobs/")};
    if (cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE) {
        if (error) *error = lastErrorText();
        return false;
    }
    return true;
}

// Picks the reasons that keep a printer from printing, by their form: "offline-report" matches by
// its start and "media-jam-error" by its end, while "toner-low-warning" and a bare "media-empty"
// are left out. The order is kept.
QStringList blockingReasons(const QStringList& reasons) {
    QStringList blocking;
    for (const QString& reason : reasons) {
        if (reason.startsWith(QLatin1String("offline")) || reason.endsWith(QLatin1String("-error")))
            blocking.append(reason);
    }
    return blocking;
}

// Reads the server's configuration over HTTP and lets jobHistoryKeptIn judge it. The answer has
// three values; nullopt means that it could not be learned.
std::optional<bool> keepsJobHistory(Connection& connection, QString* error) {
    if (error) error->clear();
    if (!connection.isOpen()) {
        if (error) *error = connection.error();
        return std::nullopt;
    }
    static const char* const kResource = "/admin/conf/cupsd.conf";
    http_t* http = connection.http();
    // Starts as an error, so leaving the loop before any answer arrived is reported as a failure
    // below.
    http_status_t status = HTTP_STATUS_ERROR;
    // Once more after the server asked who asks (a local root user is
    // known by its socket's credentials; nobody is asked for a password).
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Fields of an earlier request would be sent again, so they are cleared. The authorization
        // is then set anew; on the second round it is what cupsDoAuthentication prepared.
        httpClearFields(http);
        httpSetField(http, HTTP_FIELD_AUTHORIZATION, httpGetAuthString(http));
        // If sending fails, the connection is opened again and the request sent once more, as the
        // server may have closed it in the meantime.
        if (httpGet(http, kResource) != 0 && (httpReconnect2(http, kConnectTimeoutMs, nullptr) != 0 ||
                                              httpGet(http, kResource) != 0)) {
            break;
        }
        // httpUpdate returns CONTINUE while the headers are still incomplete, so this runs until
        // the final status.
        do {
            status = httpUpdate(http);
        } while (status == HTTP_STATUS_CONTINUE);
        if (status != HTTP_STATUS_UNAUTHORIZED || attempt > 0) break;
        // The rest of the refusal must be read off the connection before the next request can use
        // it.
        httpFlush(http);
        // Nonzero means that there are no credentials to offer; status is still UNAUTHORIZED and
        // is reported below.
        if (cupsDoAuthentication(http, "GET", kResource) != 0) break;
    }
    if (status != HTTP_STATUS_OK) {
        httpFlush(http);
        if (error)
            *error = QStringLiteral("HTTP %1 (%2)").arg(int(status)).arg(text(httpStatus(status)));
        return std::nullopt;
    }
    QByteArray contents;
    char buffer[16384];
    for (;;) {
        const ssize_t got = httpRead2(http, buffer, sizeof buffer);
        if (got <= 0) break;
        // The size is tested after appending, so contents can pass the limit by at most one
        // buffer, 16384 bytes.
        contents.append(buffer, qsizetype(got));
        // Past the limit the answer is refused; the connection goes with it.
        if (contents.size() > kMaxServerConfigBytes) break;
    }
    const std::optional<bool> kept = jobHistoryKeptIn(contents);
    if (!kept && error) *error = QStringLiteral("the server configuration is too long");
    return kept;
}

// Makes text from the server fit to show or log: null becomes empty, control characters go, and
// the length is bounded.
QString serverText(const char* value) {
    if (!value) return {};
    // Read no further than the limit needs (a UTF-8 character is at most
    // four bytes), whatever length the answer claims.
    const QString whole =
        QString::fromUtf8(value, qsizetype(strnlen(value, size_t(kMaxServerTextChars) * 4)));
    QString kept;
    kept.reserve(qMin(whole.size(), qsizetype(kMaxServerTextChars)));
    for (const QChar c : whole) {
        if (kept.size() >= kMaxServerTextChars) break;
        // Skipped characters are not appended, so they do not count towards the limit.
        if (c.category() == QChar::Other_Control) continue;
        kept.append(c);
    }
    // Trimmed last, because dropping controls or cutting at the limit can leave blanks at the
    // ends.
    return kept.trimmed();
}

// Tries the name as a PWG name, then as a legacy one, then as a PPD one, since queues report any
// of them. "na_index-4x6_4x6in" gives 10160 by 15240. An unknown name gives an invalid QSize,
// which pageFor tests for.
QSize mediaSizeHundredthsMm(const QString& pwgName) {
    if (pwgName.isEmpty()) return {};
    const QByteArray name = pwgName.toUtf8();
    // The entry belongs to libcups and must not be freed; its numbers are copied out before
    // another lookup can reuse it.
    pwg_media_t* media = pwgMediaForPWG(name.constData());
    if (!media) media = pwgMediaForLegacy(name.constData());
    if (!media) media = pwgMediaForPPD(name.constData());
    if (!media || media->width <= 0 || media->length <= 0) return {};
    return QSize(media->width, media->length);
}

// Prefers the name libcups has for the size and otherwise formats a custom one; the result is
// empty when neither works.
QString mediaNameForSize(int widthHundredthsMm, int lengthHundredthsMm) {
    if (pwg_media_t* media = pwgMediaForSize(widthHundredthsMm, lengthHundredthsMm)) {
        if (media->pwg) return text(media->pwg);
    }
    char keyword[256];
    // The null before the width leaves the choice between inches and millimetres to libcups.
    if (pwgFormatSizeName(keyword, sizeof keyword, "custom", nullptr, widthHundredthsMm,
                          lengthHundredthsMm, nullptr)) {
        return text(keyword);
    }
    return {};
}

// Joins the status name, such as client-error-not-found, with the detailed message. It describes
// this thread's latest request, so call it before making another, cleanup requests included.
QString lastErrorText() {
    return text(ippErrorString(cupsLastError())) + QStringLiteral(" (") +
           text(cupsLastErrorString()) + QLatin1Char(')');
}

}  // namespace CupsQueue
