#include "api/http_client.h"

#include <algorithm>
#include <memory>

#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QScopeGuard>
#include <QSslError>
#include <qcoro/qcorosignal.h>

#include "api/api_error.h"
#include "api/app_http_overrides.h"
#include "api/upload_body.h"
#include "app/clock.h"
#include "app/log_service.h"
#include "app/write_failure.h"

namespace {

const QByteArray kJsonContentType = "application/json; charset=utf-8";
const QString kUnusableAnswer = QStringLiteral("服务器返回了无法识别的数据");

HttpFailure transportFailure(QNetworkReply::NetworkError error, bool hadAnswer, const QString& text) {
    using E = QNetworkReply::NetworkError;
    using K = HttpFailure::Kind;
    switch (error) {
        case E::OperationCanceledError: return HttpFailure(K::Cancelled, text);
        case E::SslHandshakeFailedError: return HttpFailure(K::BadCertificate, text);
        case E::TimeoutError: return HttpFailure(K::ConnectionTimeout, text);
        case E::ConnectionRefusedError:
        case E::HostNotFoundError:
            return HttpFailure::notSent(text);
        case E::RemoteHostClosedError:
            // Closed in the middle of an answer: the stream broke.
            return hadAnswer ? HttpFailure(K::Unknown, text, HttpFailure::Cause::Socket)
                             : HttpFailure(K::ConnectionError, text, HttpFailure::Cause::Socket);
        case E::ContentReSendError:
            // Qt wanted to send the request again after the connection
            // closed without an answer; nothing is repeated behind our back.
            return HttpFailure(K::ConnectionError, text, HttpFailure::Cause::Socket);
        case E::ProtocolFailure: return HttpFailure(K::Unknown, text, HttpFailure::Cause::Other);
        default: break;
    }
    return HttpFailure(K::ConnectionError, text, HttpFailure::Cause::Socket);
}

bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool sameOrigin(const QUrl& a, const QUrl& b) {
    return a.scheme() == b.scheme() && a.host() == b.host() && a.port(-1) == b.port(-1);
}

bool isTransportError(QNetworkReply::NetworkError error) {
    const int code = int(error);
    return (code >= 1 && code <= 199) || error == QNetworkReply::ProtocolFailure ||
           error == QNetworkReply::ContentReSendError;
}

Json decodeBody(const QByteArray& raw) {
    Json parsed = parseJsonBytes(raw);
    if (parsed.is_discarded()) return Json(raw.toStdString());
    return parsed;
}

}  // namespace

MultipartForm& MultipartForm::addField(const QString& name, const QString& value) {
    fields.append({name, value});
    return *this;
}

MultipartForm& MultipartForm::addField(const QString& name, qint64 value) {
    return addField(name, QString::number(value));
}

MultipartForm& MultipartForm::addFile(const QString& name, const QString& filePath,
                                      const QString& fileName) {
    files.append({name, filePath, fileName});
    return *this;
}

QString MultipartForm::describeForLog() const {
    QStringList fieldTexts;
    for (const auto& field : fields) {
        fieldTexts << field.name + QLatin1Char('=') +
                          (LogMasking::isSecretKey(field.name) ? LogMasking::kMask : field.value);
    }
    QStringList fileTexts;
    for (const auto& file : files) fileTexts << file.name + QLatin1Char('=') + file.fileName;
    return QStringLiteral("FormData(fields: [") + fieldTexts.join(QStringLiteral(", ")) +
           QStringLiteral("], files: [") + fileTexts.join(QStringLiteral(", ")) + QStringLiteral("])");
}

QString MultipartForm::contentTypeFor(const QString& fileName) {
    static const QMimeDatabase database;
    const QString suffix = QFileInfo(fileName).suffix();
    if (suffix.isEmpty()) return QStringLiteral("application/octet-stream");
    const QMimeType type = database.mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
    return type.isDefault() ? QStringLiteral("application/octet-stream") : type.name();
}

QList<QByteArray> HttpResponse::headerValues(const QByteArray& name) const {
    QList<QByteArray> values;
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) != 0) continue;
        // Qt joins repeated headers of one name with "\n".
        for (const QByteArray& piece : value.split('\n')) values.append(piece);
    }
    return values;
}

struct HttpClient::Lane {
    QNetworkAccessManager* network = nullptr;
    // Null for a borrowed manager.
    std::unique_ptr<QNetworkAccessManager> owned;
    int inFlight = 0;
    bool retired = false;

    void requestEnded() {
        if (--inFlight > 0 || !retired || !owned) return;
        // Not at once: this may run inside a signal of one of its replies.
        owned.release()->deleteLater();
    }
};

HttpClient::HttpClient(QNetworkAccessManager* network, Clock* clock)
    : m_lane(std::make_shared<Lane>()), m_clock(clock) {
    m_lane->network = network;
}

HttpClient::HttpClient(NetworkFactory makeNetwork, Clock* clock)
    : m_lane(std::make_shared<Lane>()), m_makeNetwork(std::move(makeNetwork)), m_clock(clock) {
    m_lane->owned.reset(m_makeNetwork());
    m_lane->network = m_lane->owned.get();
}

HttpClient::~HttpClient() {
    // The managers go with the client, as a borrowed one goes with its owner.
    m_lane->owned.reset();
    for (const auto& lane : m_retired) lane->owned.reset();
}

QNetworkAccessManager* HttpClient::network() const { return m_lane->network; }

Clock& HttpClient::clock() const { return m_clock ? *m_clock : Clock::instance(); }

void HttpClient::dropStuckConnection(const std::shared_ptr<Lane>& lane) {
    std::erase_if(m_retired, [](const std::shared_ptr<Lane>& retired) { return !retired->owned; });
    if (lane != m_lane) return;  // already left behind
    // The request that timed out still counts itself.
    if (lane->inFlight <= 1) {
        lane->network->clearConnectionCache();
        return;
    }
    if (!m_makeNetwork) {
        logWarning(QStringLiteral("[HttpClient] a connection did not come up beside running requests; "
                                  "the next request may wait for it"));
        return;
    }
    logInfo(QStringLiteral("[HttpClient] a connection did not come up beside %1 running requests: "
                           "later requests use fresh connections")
                .arg(lane->inFlight - 1));
    lane->retired = true;
    m_retired.push_back(lane);
    m_lane = std::make_shared<Lane>();
    m_lane->owned.reset(m_makeNetwork());
    m_lane->network = m_lane->owned.get();
}

QCoro::Task<HttpResponse> HttpClient::send(HttpRequest request) {
    co_return co_await sendFollowing(std::move(request), kMaxRedirects);
}

QCoro::Task<HttpResponse> HttpClient::sendFollowing(HttpRequest request, int redirectsLeft) {
    // The trusted roots are read in the background at start-up.
    AppHttpOverrides::waitUntilInstalled();
    const qint64 startedMs = clock().monotonicMillis();
    const std::shared_ptr<Lane> lane = m_lane;
    ++lane->inFlight;
    const auto ended = qScopeGuard([lane] { lane->requestEnded(); });

    QNetworkRequest netRequest(request.url);
    netRequest.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    netRequest.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    // Our own timers tell a time-out from a cancel; Qt's would look like one.
    netRequest.setTransferTimeout(0);
    // Redirects of a GET are followed here, not by Qt: Qt sends the next hop
    // of a 301/302/303 without a body, and such a request it would replay.
    const bool isGet = request.method == "GET";
    netRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                            QNetworkRequest::ManualRedirectPolicy);
    for (const auto& [name, value] : request.headers) netRequest.setRawHeader(name, value);

    // A download's file that could not be written, a full disk named as such.
    auto writeFailure = [&request](bool noSpace) {
        return ApiError((noSpace ? QString::fromUtf8(WriteFailure::kNoSpaceZh)
                                 : QStringLiteral("文件写入失败")) +
                        QStringLiteral(": ") + QFileInfo(request.downloadPath).fileName());
    };
    std::shared_ptr<QFile> sink;
    if (!request.downloadPath.isEmpty()) {
        sink = std::make_shared<QFile>(request.downloadPath);
        // Owner-only, also when the file was there before with a wider mode.
        const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
        if (!sink->open(QIODevice::WriteOnly | QIODevice::Truncate, ownerOnly) ||
            !sink->setPermissions(ownerOnly)) {
            throw writeFailure(WriteFailure::isNoSpace(*sink));
        }
    }
    auto dropSink = [&sink] {
        if (!sink) return;
        sink->close();
        sink->remove();
    };

    // Qt replays a request whose connection closed before the answer, and
    // it needs to rewind the body for that: every body, an empty one too,
    // goes out from a device that cannot rewind, so the replay fails instead
    // (ContentReSendError). HTTP/1.1 only: its behaviour when a connection
    // closes is the one relied on here.
    auto sendOnce = [&](std::unique_ptr<UploadBody> body) {
        netRequest.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
        netRequest.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
        netRequest.setHeader(QNetworkRequest::ContentLengthHeader, body->totalSize());
        QNetworkReply* sent = lane->network->sendCustomRequest(netRequest, request.method, body.get());
        body.release()->setParent(sent);
        return sent;
    };

    QNetworkReply* reply = nullptr;
    const bool multipart = std::holds_alternative<MultipartForm>(request.body);
    if (const auto* json = std::get_if<Json>(&request.body)) {
        if (!netRequest.hasRawHeader("Content-Type")) {
            netRequest.setRawHeader("Content-Type", kJsonContentType);
        }
        reply = sendOnce(UploadBody::fromBytes(dumpJson(*json)));
    } else if (const auto* form = std::get_if<MultipartForm>(&request.body)) {
        std::unique_ptr<UploadBody> body;
        try {
            body = UploadBody::multipart(*form);
        } catch (...) {
            dropSink();
            throw;
        }
        netRequest.setRawHeader("Content-Type", body->contentType());
        reply = sendOnce(std::move(body));
    } else {
        reply = sendOnce(UploadBody::fromBytes(QByteArray()));
    }
    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> replyGuard(
        reply, [](QNetworkReply* r) { r->deleteLater(); });
    // Qt stops reading the socket while this much is unread, so a fast
    // server cannot pile a large file up in memory.
    if (sink) reply->setReadBufferSize(kDownloadBufferBytes);
    const qint64 fileLimit = sink && request.maxDownloadBytes > 0 ? request.maxDownloadBytes : 0;

    struct Progress {
        bool connected = false;
        std::optional<HttpFailure::Kind> timedOut;
        bool pastDeadline = false;
        bool tooLarge = false;
        qint64 written = 0;
        QByteArray errorBody;  // an error answer of a download stays in memory
        bool writeFailed = false;
        bool noSpace = false;
        QStringList tlsErrors;
    };
    auto progress = std::make_shared<Progress>();
    ClockTimer* connectTimer = clock().createTimer(reply);
    ClockTimer* receiveTimer = clock().createTimer(reply);
    QObject::connect(connectTimer, &ClockTimer::timeout, reply, [progress, reply] {
        progress->timedOut = HttpFailure::Kind::ConnectionTimeout;
        reply->abort();
    });
    QObject::connect(receiveTimer, &ClockTimer::timeout, reply, [progress, reply] {
        progress->timedOut = HttpFailure::Kind::ReceiveTimeout;
        reply->abort();
    });
    // Streamed transfers may take long while bytes flow; everything else
    // must be done within the deadline, however slowly bytes trickle in.
    const int deadlineMs = request.deadlineMs > 0 ? request.deadlineMs : (!sink && !multipart ? kDeadlineMs : 0);
    if (deadlineMs > 0) {
        ClockTimer* deadlineTimer = clock().createTimer(reply);
        QObject::connect(deadlineTimer, &ClockTimer::timeout, reply, [progress, reply] {
            progress->timedOut = HttpFailure::Kind::ReceiveTimeout;
            progress->pastDeadline = true;
            reply->abort();
        });
        deadlineTimer->start(deadlineMs);
    }
    // Anything the connection does proves it is up; the receive time-out is
    // the longest silence allowed from then on.
    auto activity = [progress, connectTimer, receiveTimer] {
        if (!progress->connected) {
            progress->connected = true;
            connectTimer->stop();
        }
        receiveTimer->start(kReceiveTimeoutMs);
    };
    auto statusOf = [reply] { return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); };
    // Only a 2xx answer of a download goes to the file; every other body is
    // held in memory and so has a size limit.
    auto inMemory = [sink, statusOf] {
        const int status = statusOf();
        return !sink || status < 200 || status >= 300;
    };
    auto refuseTooLarge = [progress, reply] {
        progress->tooLarge = true;
        reply->abort();
    };
    QObject::connect(reply, &QNetworkReply::encrypted, reply, activity);
    QObject::connect(reply, &QNetworkReply::requestSent, reply, activity);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [activity, reply, inMemory, refuseTooLarge, fileLimit] {
        activity();
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (!length.isValid()) return;
        const qint64 limit = inMemory() ? kMaxAnswerBytes : fileLimit;
        if (limit > 0 && length.toLongLong() > limit) refuseTooLarge();
    });
    QObject::connect(reply, &QNetworkReply::sslErrors, reply, [progress](const QList<QSslError>& errors) {
        for (const QSslError& error : errors) progress->tlsErrors << error.errorString();
    });
    QObject::connect(reply, &QNetworkReply::uploadProgress, reply, [activity](qint64 sent, qint64) {
        if (sent > 0) activity();
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [activity, onProgress = request.onProgress, sink, refuseTooLarge, isGet,
                      statusOf](qint64 received, qint64 total) {
                         if (received > 0) activity();
                         if (!sink && received > kMaxAnswerBytes) {
                             refuseTooLarge();
                             return;
                         }
                         // The body of a redirect that is followed is not the answer.
                         if (isGet && isRedirect(statusOf())) return;
                         if (onProgress) onProgress(received, total);
                     });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [activity, reply, sink, progress, statusOf, refuseTooLarge, fileLimit] {
        activity();
        if (!sink) {
            if (reply->bytesAvailable() > kMaxAnswerBytes) refuseTooLarge();
            return;
        }
        const int status = statusOf();
        if (status >= 200 && status < 300) {
            const QByteArray chunk = reply->readAll();
            progress->written += chunk.size();
            if (fileLimit > 0 && progress->written > fileLimit) {
                refuseTooLarge();
                return;
            }
            if (sink->write(chunk) != chunk.size()) {
                // A file cut short must not pass for the whole answer.
                progress->writeFailed = true;
                progress->noSpace = WriteFailure::isNoSpace(*sink);
                reply->abort();
            }
        } else {
            progress->errorBody += reply->readAll();
            if (progress->errorBody.size() > kMaxAnswerBytes) refuseTooLarge();
        }
    });
    connectTimer->start(kConnectTimeoutMs);

    if (!reply->isFinished()) co_await qCoro(reply, &QNetworkReply::finished);
    connectTimer->stop();
    receiveTimer->stop();

    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    // The transport's own words, with the TLS errors of a refused certificate.
    auto detail = [&] {
        QString text = reply->errorString();
        if (!progress->tlsErrors.isEmpty()) {
            text += QStringLiteral(" (TLS: ") + progress->tlsErrors.join(QStringLiteral("; ")) + QLatin1Char(')');
        }
        return text;
    };
    if (progress->writeFailed) {
        dropSink();
        throw writeFailure(progress->noSpace);
    }
    if (progress->tooLarge) {
        dropSink();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const bool intoFile = fileLimit > 0 && status >= 200 && status < 300;
        logWarning(QStringLiteral("[HttpClient] answer of ") + request.url.path() +
                   QStringLiteral(" refused: larger than %1 MB")
                       .arg((intoFile ? fileLimit : kMaxAnswerBytes) / (1024 * 1024)));
        throw ApiError(kUnusableAnswer);
    }
    if (progress->timedOut) {
        dropSink();
        // The abort closed this request's connection when it had one; one
        // that never came up would hold the next attempt.
        if (*progress->timedOut == HttpFailure::Kind::ConnectionTimeout) dropStuckConnection(lane);
        throw HttpFailure(*progress->timedOut,
                          progress->pastDeadline
                              ? QStringLiteral("no complete answer within %1 s").arg(kDeadlineMs / 1000)
                              : reply->errorString());
    }
    // On a 307 or 308 Qt rewinds the body for the next hop even when it does
    // not follow redirects itself, and fails on ours; the answer came whole,
    // so the redirect is followed below.
    const bool redirectAnswer = isGet && error == QNetworkReply::ContentReSendError &&
                                statusAttribute.isValid() && isRedirect(statusAttribute.toInt());
    if (isTransportError(error) && !redirectAnswer) {
        dropSink();
        throw transportFailure(error, statusAttribute.isValid(), detail());
    }
    if (!statusAttribute.isValid()) {
        dropSink();
        throw HttpFailure(HttpFailure::Kind::Unknown, detail(), HttpFailure::Cause::Other);
    }

    HttpResponse response;
    response.status = statusAttribute.toInt();
    response.headers = reply->rawHeaderPairs();
    const bool ok = response.status >= 200 && response.status < 300;

    // A redirect without a usable Location is an answer like any other.
    const QUrl location = QUrl::fromEncoded(reply->rawHeader("Location"));
    const QUrl target = location.isValid() ? request.url.resolved(location) : QUrl();
    if (isGet && isRedirect(response.status) && target.isValid() && !target.host().isEmpty()) {
        const QString scheme = target.scheme();
        // Never from https to anything less.
        const bool allowed =
            scheme == QLatin1String("https") ||
            (scheme == QLatin1String("http") && request.url.scheme() == QLatin1String("http"));
        if (!allowed) {
            dropSink();
            throw transportFailure(
                QNetworkReply::InsecureRedirectError, true,
                QStringLiteral("redirect to %1 refused").arg(target.toDisplayString()));
        }
        if (redirectsLeft <= 0) {
            dropSink();
            throw transportFailure(QNetworkReply::TooManyRedirectsError, true,
                                   QStringLiteral("more than %1 redirects").arg(kMaxRedirects));
        }
        // The session cookie belongs to the origin it was set for.
        if (!sameOrigin(request.url, target)) {
            request.headers.removeIf([](const auto& header) {
                return header.first.compare("Cookie", Qt::CaseInsensitive) == 0;
            });
        }
        // The deadline covers every hop.
        if (deadlineMs > 0) {
            request.deadlineMs =
                int(std::max<qint64>(1, deadlineMs - (clock().monotonicMillis() - startedMs)));
        }
        // The next hop opens the same file again.
        if (sink) sink->close();
        request.url = target;
        co_return co_await sendFollowing(std::move(request), redirectsLeft - 1);
    }
    if (sink) {
        if (ok) {
            const QByteArray rest = reply->readAll();
            if (fileLimit > 0 && progress->written + rest.size() > fileLimit) {
                dropSink();
                logWarning(QStringLiteral("[HttpClient] answer of ") + request.url.path() +
                           QStringLiteral(" refused: larger than %1 MB").arg(fileLimit / (1024 * 1024)));
                throw ApiError(kUnusableAnswer);
            }
            if (sink->write(rest) != rest.size() || !sink->flush()) {
                // Asked before the file is closed, which forgets why.
                const bool noSpace = WriteFailure::isNoSpace(*sink);
                dropSink();
                throw writeFailure(noSpace);
            }
            sink->close();
        } else {
            response.raw = progress->errorBody + reply->readAll();
        }
    } else {
        response.raw = reply->readAll();
    }
    response.body = decodeBody(response.raw);
    if (!ok) {
        dropSink();
        throw HttpFailure::badResponse(response.status, response.body);
    }
    co_return response;
}
