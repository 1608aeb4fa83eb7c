#pragma once

#include <functional>
#include <variant>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include "api/log_masking.h"
#include "app/json.h"

class Clock;
class QNetworkAccessManager;

// A multipart form: ordered text fields, then ordered files.
struct MultipartForm {
    struct Field {
        QString name;
        QString value;
    };
    struct File {
        QString name;
        QString filePath;
        QString fileName;
    };

    QList<Field> fields;
    QList<File> files;

    MultipartForm& addField(const QString& name, const QString& value);
    MultipartForm& addField(const QString& name, qint64 value);
    MultipartForm& addFile(const QString& name, const QString& filePath, const QString& fileName);

    // "FormData(fields: [a=1, b=2], files: [image=capture.jpg])", secret
    // fields masked.
    QString describeForLog() const;

    // The content type of a file part, chosen by the file name's extension.
    static QString contentTypeFor(const QString& fileName);
};

// No body, a JSON object sent as UTF-8, or a multipart form.
using RequestBody = std::variant<std::monostate, Json, MultipartForm>;

struct HttpRequest {
    QByteArray method = "POST";
    // Absolute address.
    QUrl url;
    LogMasking::HeaderList headers;
    RequestBody body;
    // When set, the answer body is streamed into this file instead of being
    // kept in memory; the file is removed again when the transfer fails.
    QString downloadPath;
    // Bytes received so far and the total (-1 when unknown).
    std::function<void(qint64, qint64)> onProgress;
    // Whether Qt's HTTP layer may send the body again by itself, as it does
    // when a connection closes before any answer. Only for requests the
    // backend may see twice (reads); otherwise the body goes out at most once
    // per send(). Multipart bodies are never sent twice.
    bool replayable = false;
};

struct HttpResponse {
    int status = 0;
    LogMasking::HeaderList headers;
    QByteArray raw;
    // The decoded body: JSON, or the body as a string when it is not JSON.
    Json body;

    // Every value of a header, names compared without regard to case.
    // Several headers of one name are returned one by one.
    QList<QByteArray> headerValues(const QByteArray& name) const;
};

// The booth's one HTTP client over Qt Network. Cookies are never stored or
// added by Qt: callers set the Cookie header themselves. Connect and receive
// time-outs run on the injectable clock, so a time-out is told apart from a
// cancel and tests can run it instantly. TLS verification always applies.
//
// An answer kept in memory is refused past kMaxAnswerBytes. A request with a
// JSON body or none whose answer is kept in memory also has an overall
// deadline (kDeadlineMs, reported as a receive time-out), so a server that
// trickles bytes cannot hold it open; downloads into a file and multipart
// uploads have only the idle (receive) time-out.
class HttpClient {
public:
    static constexpr int kConnectTimeoutMs = 15000;
    static constexpr int kReceiveTimeoutMs = 15000;
    static constexpr int kDeadlineMs = 120000;
    static constexpr qint64 kMaxAnswerBytes = 32LL * 1024 * 1024;

    // network must outlive the client; clock null means Clock::instance() at
    // the time of each request.
    explicit HttpClient(QNetworkAccessManager* network, Clock* clock = nullptr);

    // Sends one request. Fails with HttpFailure for everything the transport
    // reports (a status outside 200-299 included; the failure's detail names
    // the TLS errors of a refused certificate) and with ApiError when a file
    // of a multipart form or the download file cannot be opened, or the
    // answer is larger than kMaxAnswerBytes ("服务器返回了无法识别的数据").
    QCoro::Task<HttpResponse> send(HttpRequest request);

    QNetworkAccessManager* network() const { return m_network; }

private:
    Clock& clock() const;

    QNetworkAccessManager* m_network;
    Clock* m_clock;
};
