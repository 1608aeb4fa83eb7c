#pragma once

#include <functional>
#include <memory>
#include <variant>
#include <vector>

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
    // Above 0: the most bytes a download into downloadPath may bring; a
    // larger answer is refused like one kept in memory past kMaxAnswerBytes.
    qint64 maxDownloadBytes = 0;
    // Above 0: the whole request must be done within this many milliseconds
    // (reported as a receive time-out), also a download into a file.
    int deadlineMs = 0;
    // Bytes received so far and the total (-1 when unknown).
    std::function<void(qint64, qint64)> onProgress;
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
// uploads have only the idle (receive) time-out unless the request names a
// deadline. A download into a file reads its answer through a small buffer,
// so a large file is never held in memory.
//
// Each send() reaches the server at most once: Qt's HTTP layer re-sends a
// request by itself when a connection closes before the answer (a GET, a
// POST of a read alike), so every request, one without a body included,
// goes out over HTTP/1.1 from a body Qt cannot rewind and such a close fails
// the send. Whether to try again is the caller's decision. A GET follows
// redirects (never from https to http) hop by hop the same way; the Cookie
// header does not go to another origin.
//
// A time-out drops only the connection of its own request: the abort closes
// a connection that carried the request, and the next request gets a fresh
// one. A connection that never came up (a connect time-out) is one Qt keeps
// waiting on for the next request, and Qt can only drop it with all the
// others: so it is dropped at once when no other request runs; otherwise a
// client that makes its own managers sends later requests through a fresh
// one, and the old one goes when the requests still running on it ended.
class HttpClient {
public:
    static constexpr int kConnectTimeoutMs = 15000;
    static constexpr int kReceiveTimeoutMs = 15000;
    static constexpr int kDeadlineMs = 120000;
    static constexpr qint64 kMaxAnswerBytes = 32LL * 1024 * 1024;
    // The read buffer of a download into a file.
    static constexpr qint64 kDownloadBufferBytes = 256LL * 1024;
    // Redirects a GET follows; every hop is a request of its own, sent once.
    static constexpr int kMaxRedirects = 20;

    // Makes a network access manager (the client owns what it returns).
    using NetworkFactory = std::function<QNetworkAccessManager*()>;

    // network must outlive the client; clock null means Clock::instance() at
    // the time of each request.
    explicit HttpClient(QNetworkAccessManager* network, Clock* clock = nullptr);
    // A client on managers of its own, made by makeNetwork: the first one
    // now, a fresh one after a connection got stuck beside other requests.
    explicit HttpClient(NetworkFactory makeNetwork, Clock* clock = nullptr);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Sends one request. Fails with HttpFailure for everything the transport
    // reports (a status outside 200-299 included; the failure's detail names
    // the TLS errors of a refused certificate) and with ApiError when a file
    // of a multipart form or the download file cannot be opened, or the
    // answer is larger than kMaxAnswerBytes or the request's
    // maxDownloadBytes ("服务器返回了无法识别的数据").
    QCoro::Task<HttpResponse> send(HttpRequest request);

    // The manager new requests go out on.
    QNetworkAccessManager* network() const;

private:
    // One manager and the requests running on it.
    struct Lane;

    QCoro::Task<HttpResponse> sendFollowing(HttpRequest request, int redirectsLeft);
    Clock& clock() const;
    // After a connect time-out of a request sent on lane.
    void dropStuckConnection(const std::shared_ptr<Lane>& lane);

    std::shared_ptr<Lane> m_lane;
    // Retired lanes whose requests still run.
    std::vector<std::shared_ptr<Lane>> m_retired;
    NetworkFactory m_makeNetwork;
    Clock* m_clock;
};
