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
    // How far a request that failed in transport got: whether the backend
    // may have acted on it. A caller that repeats a write goes by this.
    enum class Reach {
        unknown,     // not told (an error that is no transport failure)
        answered,    // the backend answered, with status()
        unanswered,  // sent, and no whole answer came: it may have been carried out
        notSent,     // the connection was refused or the host not found
    };

    // timedOut: the request core gave up waiting for an answer (a write may
    // then have been carried out all the same).
    explicit ApiError(const QString& message, bool timedOut = false, Reach reach = Reach::unknown,
                      std::optional<int> status = std::nullopt);
    QString message() const { return m_message; }
    bool timedOut() const { return m_timedOut; }
    Reach reach() const { return m_reach; }
    // The HTTP status of an answer the core refused (a 2xx other than 200,
    // or any status outside 2xx).
    std::optional<int> status() const { return m_status; }

private:
    QString m_message;
    bool m_timedOut = false;
    Reach m_reach = Reach::unknown;
    std::optional<int> m_status;
};

// The admin backend's refusal envelope, for the calls that fail with their
// error (the archive download, the AI frame submission): the message as
// shown, and the backend's "code" (401: not logged in).
class AdminRefusalError : public ApiError {
public:
    AdminRefusalError(const QString& message, std::optional<qint64> code);
    std::optional<qint64> refusalCode() const { return m_code; }

private:
    std::optional<qint64> m_code;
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
    // A connection that was refused, or a host that was not found: the
    // request never left the booth.
    static HttpFailure notSent(QString detail);

    Kind kind() const { return m_kind; }
    Cause cause() const { return m_cause; }
    // The technical text (never shown to guests; may reach the log).
    QString detail() const { return m_detail; }
    bool hasResponse() const { return m_status.has_value(); }
    bool neverSent() const { return m_notSent; }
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
    bool m_notSent = false;
    std::string m_what;
};
