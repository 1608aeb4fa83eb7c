#pragma once

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

#include <QString>

#include "app/json.h"

// An error of a backend operation whose message is ready to show to a person
// (or an "HTTP Error ..." text of the request core).
class ApiError : public std::runtime_error {
public:
    // timedOut: the request core gave up waiting for an answer (a write may
    // then have been carried out all the same).
    explicit ApiError(const QString& message, bool timedOut = false);
    QString message() const { return m_message; }
    bool timedOut() const { return m_timedOut; }

private:
    QString m_message;
    bool m_timedOut = false;
};

// A failure reported by the HTTP client.
class HttpFailure : public std::exception {
public:
    enum class Kind {
        ConnectionTimeout,
        SendTimeout,
        ReceiveTimeout,
        BadCertificate,
        BadResponse,
        Cancelled,
        ConnectionError,
        Unknown,
    };
    // What lies underneath the failure, when anything does.
    enum class Cause { None, Socket, Other };

    HttpFailure(Kind kind, QString detail, Cause cause = Cause::None);
    // A status outside 200-299: carries the status and the decoded body.
    static HttpFailure badResponse(int status, Json body);

    Kind kind() const { return m_kind; }
    Cause cause() const { return m_cause; }
    // The technical text (never shown to guests; may reach the log).
    QString detail() const { return m_detail; }
    bool hasResponse() const { return m_status.has_value(); }
    std::optional<int> status() const { return m_status; }
    // The decoded answer body: JSON, or a string when the body was not JSON.
    const Json& responseBody() const { return m_body; }

    bool isTimeout() const {
        return m_kind == Kind::ConnectionTimeout || m_kind == Kind::SendTimeout ||
               m_kind == Kind::ReceiveTimeout;
    }

    const char* what() const noexcept override { return m_what.c_str(); }

    static QString kindName(Kind kind);

private:
    Kind m_kind;
    QString m_detail;
    Cause m_cause;
    std::optional<int> m_status;
    Json m_body;
    std::string m_what;
};
