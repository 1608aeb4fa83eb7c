#include "api/http_client.h"

#include <memory>

#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QMimeDatabase>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <qcoro/qcorosignal.h>

#include "api/api_error.h"
#include "app/clock.h"

namespace {

const QByteArray kJsonContentType = "application/json; charset=utf-8";

QString quotedHeaderValue(const QString& value) {
    QString escaped = value;
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    escaped.replace(QLatin1Char('"'), QLatin1String("\\\""));
    escaped.remove(QLatin1Char('\r'));
    escaped.remove(QLatin1Char('\n'));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

// Builds the multipart body; files are streamed from disk.
QHttpMultiPart* buildMultipart(const MultipartForm& form) {
    auto multipart = std::make_unique<QHttpMultiPart>(QHttpMultiPart::FormDataType);
    for (const auto& field : form.fields) {
        QHttpPart part;
        part.setHeader(QNetworkRequest::ContentDispositionHeader,
                       QStringLiteral("form-data; name=%1").arg(quotedHeaderValue(field.name)));
        part.setBody(field.value.toUtf8());
        multipart->append(part);
    }
    for (const auto& file : form.files) {
        auto* device = new QFile(file.filePath, multipart.get());
        if (!device->open(QIODevice::ReadOnly)) {
            throw ApiError(QStringLiteral("文件读取失败: ") + QFileInfo(file.filePath).fileName());
        }
        QHttpPart part;
        part.setHeader(QNetworkRequest::ContentDispositionHeader,
                       QStringLiteral("form-data; name=%1; filename=%2")
                           .arg(quotedHeaderValue(file.name), quotedHeaderValue(file.fileName)));
        part.setHeader(QNetworkRequest::ContentTypeHeader, MultipartForm::contentTypeFor(file.fileName));
        part.setBodyDevice(device);
        multipart->append(part);
    }
    return multipart.release();
}

HttpFailure transportFailure(QNetworkReply::NetworkError error, bool hadAnswer, const QString& text) {
    using E = QNetworkReply::NetworkError;
    using K = HttpFailure::Kind;
    switch (error) {
        case E::OperationCanceledError: return HttpFailure(K::Cancelled, text);
        case E::SslHandshakeFailedError: return HttpFailure(K::BadCertificate, text);
        case E::TimeoutError: return HttpFailure(K::ConnectionTimeout, text);
        case E::RemoteHostClosedError:
            // Closed in the middle of an answer: the stream broke.
            return hadAnswer ? HttpFailure(K::Unknown, text, HttpFailure::Cause::Socket)
                             : HttpFailure(K::ConnectionError, text, HttpFailure::Cause::Socket);
        case E::ProtocolFailure: return HttpFailure(K::Unknown, text, HttpFailure::Cause::Other);
        default: break;
    }
    return HttpFailure(K::ConnectionError, text, HttpFailure::Cause::Socket);
}

bool isTransportError(QNetworkReply::NetworkError error) {
    const int code = int(error);
    return (code >= 1 && code <= 199) || error == QNetworkReply::ProtocolFailure;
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

HttpClient::HttpClient(QNetworkAccessManager* network, Clock* clock)
    : m_network(network), m_clock(clock) {}

Clock& HttpClient::clock() const { return m_clock ? *m_clock : Clock::instance(); }

QCoro::Task<HttpResponse> HttpClient::send(HttpRequest request) {
    QNetworkRequest netRequest(request.url);
    netRequest.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    netRequest.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    // Our own timers tell a time-out from a cancel; Qt's would look like one.
    netRequest.setTransferTimeout(0);
    const bool isGet = request.method == "GET";
    netRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                            isGet ? QNetworkRequest::NoLessSafeRedirectPolicy
                                  : QNetworkRequest::ManualRedirectPolicy);
    for (const auto& [name, value] : request.headers) netRequest.setRawHeader(name, value);

    std::shared_ptr<QFile> sink;
    if (!request.downloadPath.isEmpty()) {
        sink = std::make_shared<QFile>(request.downloadPath);
        if (!sink->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            throw ApiError(QStringLiteral("文件写入失败: ") + QFileInfo(request.downloadPath).fileName());
        }
    }
    auto dropSink = [&sink] {
        if (!sink) return;
        sink->close();
        sink->remove();
    };

    QNetworkReply* reply = nullptr;
    if (const auto* json = std::get_if<Json>(&request.body)) {
        if (!netRequest.hasRawHeader("Content-Type")) {
            netRequest.setRawHeader("Content-Type", kJsonContentType);
        }
        reply = m_network->sendCustomRequest(netRequest, request.method, dumpJson(*json));
    } else if (const auto* form = std::get_if<MultipartForm>(&request.body)) {
        QHttpMultiPart* multipart = nullptr;
        try {
            multipart = buildMultipart(*form);
        } catch (...) {
            dropSink();
            throw;
        }
        reply = m_network->sendCustomRequest(netRequest, request.method, multipart);
        multipart->setParent(reply);
    } else {
        reply = m_network->sendCustomRequest(netRequest, request.method);
    }
    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> replyGuard(
        reply, [](QNetworkReply* r) { r->deleteLater(); });

    struct Progress {
        bool connected = false;
        std::optional<HttpFailure::Kind> timedOut;
        QByteArray errorBody;  // an error answer of a download stays in memory
        bool writeFailed = false;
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
    // Anything the connection does proves it is up; the receive time-out is
    // the longest silence allowed from then on.
    auto activity = [progress, connectTimer, receiveTimer] {
        if (!progress->connected) {
            progress->connected = true;
            connectTimer->stop();
        }
        receiveTimer->start(kReceiveTimeoutMs);
    };
    QObject::connect(reply, &QNetworkReply::encrypted, reply, activity);
    QObject::connect(reply, &QNetworkReply::requestSent, reply, activity);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, activity);
    QObject::connect(reply, &QNetworkReply::uploadProgress, reply, [activity](qint64 sent, qint64) {
        if (sent > 0) activity();
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [activity, onProgress = request.onProgress](qint64 received, qint64 total) {
                         if (received > 0) activity();
                         if (onProgress) onProgress(received, total);
                     });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [activity, reply, sink, progress] {
        activity();
        if (!sink) return;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status >= 200 && status < 300) {
            const QByteArray chunk = reply->readAll();
            if (sink->write(chunk) != chunk.size()) {
                // A file cut short must not pass for the whole answer.
                progress->writeFailed = true;
                reply->abort();
            }
        } else {
            progress->errorBody += reply->readAll();
        }
    });
    connectTimer->start(kConnectTimeoutMs);

    if (!reply->isFinished()) co_await qCoro(reply, &QNetworkReply::finished);
    connectTimer->stop();
    receiveTimer->stop();

    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    auto writeFailure = [&request] {
        return ApiError(QStringLiteral("文件写入失败: ") + QFileInfo(request.downloadPath).fileName());
    };
    if (progress->writeFailed) {
        dropSink();
        throw writeFailure();
    }
    if (progress->timedOut) {
        dropSink();
        // The stuck connection must not carry the next attempt.
        m_network->clearConnectionCache();
        throw HttpFailure(*progress->timedOut, reply->errorString());
    }
    if (isTransportError(error)) {
        dropSink();
        throw transportFailure(error, statusAttribute.isValid(), reply->errorString());
    }
    if (!statusAttribute.isValid()) {
        dropSink();
        throw HttpFailure(HttpFailure::Kind::Unknown, reply->errorString(), HttpFailure::Cause::Other);
    }

    HttpResponse response;
    response.status = statusAttribute.toInt();
    response.headers = reply->rawHeaderPairs();
    const bool ok = response.status >= 200 && response.status < 300;
    if (sink) {
        if (ok) {
            const QByteArray rest = reply->readAll();
            if (sink->write(rest) != rest.size() || !sink->flush()) {
                dropSink();
                throw writeFailure();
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
