/*
 * Builds the two error types that backend calls end in. HttpFailure describes what went wrong in
 * transport, and its two factories add the status and body of an answer, or the mark that nothing
 * was sent. ApiError carries a message together with how far the request got, and
 * AdminRefusalError adds the backend's code.
 */
#include "api/api_error.h"

#include "api/log_masking.h"

ApiError::ApiError(const QString& message, bool timedOut, Reach reach, std::optional<int> status)
    : std::runtime_error(message.toStdString()),
      m_message(message),
      m_timedOut(timedOut),
      m_reach(reach),
      m_status(status) {}

AdminRefusalError::AdminRefusalError(const QString& message, std::optional<qint64> code)
    : ApiError(message), m_code(code) {}

HttpFailure::HttpFailure(Kind kind, QString detail, Cause cause)
    : m_kind(kind), m_detail(std::move(detail)), m_cause(cause) {
    // Composed once and kept as a std::string because what() hands out a pointer into it, for
    // example "HttpFailure [cancel]: detail".
    m_what = ("HttpFailure [" + kindName(kind) + "]: " + m_detail).toStdString();
}

HttpFailure HttpFailure::badResponse(int status, Json body) {
    HttpFailure failure(Kind::BadResponse,
                        QStringLiteral("status %1: %2").arg(status).arg(LogMasking::maskedText(body)));
    // Setting the status is what makes hasResponse() true. The body is kept unmasked here; only
    // the copy in the detail text is masked.
    failure.m_status = status;
    failure.m_body = std::move(body);
    return failure;
}

HttpFailure HttpFailure::notSent(QString detail) {
    HttpFailure failure(Kind::ConnectionError, std::move(detail), Cause::Socket);
    failure.m_notSent = true;
    return failure;
}

QString HttpFailure::kindName(Kind kind) {
    switch (kind) {
        case Kind::ConnectionTimeout: return QStringLiteral("connectionTimeout");
        case Kind::SendTimeout: return QStringLiteral("sendTimeout");
        case Kind::ReceiveTimeout: return QStringLiteral("receiveTimeout");
        case Kind::BadCertificate: return QStringLiteral("badCertificate");
        case Kind::BadResponse: return QStringLiteral("badResponse");
        case Kind::Cancelled: return QStringLiteral("cancel");
        case Kind::ConnectionError: return QStringLiteral("connectionError");
        case Kind::Unknown: return QStringLiteral("unknown");
    }
    return QStringLiteral("unknown");
}
