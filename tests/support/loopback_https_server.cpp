#include "support/loopback_https_server.h"

#include <QHostAddress>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>
#include <QUrl>

namespace {

QByteArray reasonPhrase(int status) {
    switch (status) {
        case 200: return "OK";
        case 201: return "Created";
        case 204: return "No Content";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        default: return "Status";
    }
}

// Parameter names match case-sensitively, and surrounding quotes are removed: asking for name in
// form-data; name="photo" gives photo.
QByteArray headerParameter(const QByteArray& header, const QByteArray& name) {
    for (QByteArray piece : header.split(';')) {
        piece = piece.trimmed();
        if (!piece.startsWith(name + '=')) continue;
        QByteArray value = piece.mid(name.size() + 1);
        if (value.startsWith('"') && value.endsWith('"') && value.size() >= 2) value = value.mid(1, value.size() - 2);
        return value;
    }
    return {};
}

QList<MultipartPart> parseMultipart(const QByteArray& body, const QByteArray& contentType) {
    QList<MultipartPart> parts;
    const QByteArray boundary = headerParameter(contentType, "boundary");
    if (boundary.isEmpty()) return parts;
    const QByteArray delimiter = "--" + boundary;
    qsizetype position = body.indexOf(delimiter);
    // Each round starts with position on a delimiter. Two dashes right after it mark the closing
    // one and end the walk.
    while (position >= 0) {
        position += delimiter.size();
        if (body.mid(position, 2) == "--") break;
        position += 2;  // CRLF
        const qsizetype headerEnd = body.indexOf("\r\n\r\n", position);
        if (headerEnd < 0) break;
        MultipartPart part;
        for (const QByteArray& line : body.mid(position, headerEnd - position).split('\n')) {
            const QByteArray trimmed = line.trimmed();
            const qsizetype colon = trimmed.indexOf(':');
            if (colon < 0) continue;
            const QByteArray name = trimmed.left(colon).trimmed().toLower();
            const QByteArray value = trimmed.mid(colon + 1).trimmed();
            if (name == "content-disposition") {
                part.name = QString::fromUtf8(headerParameter(value, "name"));
                part.fileName = QString::fromUtf8(headerParameter(value, "filename"));
            } else if (name == "content-type") {
                part.contentType = value;
            }
        }
        const qsizetype dataStart = headerEnd + 4;
        // The CRLF before a delimiter belongs to the delimiter, so it is left out of the data
        // while the data's own line breaks survive. A part without a following delimiter is
        // dropped.
        const qsizetype next = body.indexOf("\r\n" + delimiter, dataStart);
        if (next < 0) break;
        part.data = body.mid(dataStart, next - dataStart);
        parts.append(part);
        position = next + 2;
    }
    return parts;
}

}  // namespace

// The first match wins, and an absent header reads the same as an empty one; hasHeader() tells
// them apart.
QByteArray LoopbackRequest::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    }
    return {};
}

bool LoopbackRequest::hasHeader(const QByteArray& name) const {
    for (const auto& pair : headers) {
        if (pair.first.compare(name, Qt::CaseInsensitive) == 0) return true;
    }
    return false;
}

// The pointer goes into this request's parts and lasts only as long as they are neither changed
// nor destroyed.
const MultipartPart* LoopbackRequest::part(const QString& name) const {
    for (const auto& p : parts) {
        if (p.name == name) return &p;
    }
    return nullptr;
}

LoopbackReply LoopbackReply::json(const Json& body, int status) {
    LoopbackReply reply;
    reply.status = status;
    reply.body = dumpJson(body);
    reply.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json; charset=utf-8")));
    return reply;
}

LoopbackReply LoopbackReply::envelope(int code, const QString& message, const Json& data) {
    Json body = Json::object();
    body["code"] = code;
    body["message"] = message.toStdString();
    if (!data.is_null()) body["data"] = data;
    return json(body);
}

LoopbackReply LoopbackReply::text(const QByteArray& body, int status, const QByteArray& contentType) {
    LoopbackReply reply;
    reply.status = status;
    reply.body = body;
    reply.headers.append(qMakePair(QByteArray("Content-Type"), contentType));
    return reply;
}

LoopbackReply LoopbackReply::file(const QByteArray& bytes, const QByteArray& contentType) {
    return text(bytes, 200, contentType);
}

LoopbackReply LoopbackReply::streamed(const QByteArray& bytes, const QByteArray& contentType, qsizetype chunkSize,
                                      int intervalMs) {
    LoopbackReply reply = file(bytes, contentType);
    // A chunk size above 0 is what makes answer() take the writeChunks() path.
    reply.chunkSize = chunkSize;
    reply.chunkIntervalMs = intervalMs;
    return reply;
}

LoopbackReply LoopbackReply::withFault(Fault fault) {
    LoopbackReply reply = json(Json::object({{"code", 0}, {"message", "partial answer that never completes"}}));
    reply.fault = fault;
    return reply;
}

LoopbackReply LoopbackReply::heldBy(std::shared_ptr<ReplyGate> gate, LoopbackReply reply) {
    reply.gate = std::move(gate);
    return reply;
}

LoopbackReply& LoopbackReply::withHeader(const QByteArray& name, const QByteArray& value) {
    // Appended without replacing, so repeated withCookie() calls send one Set-Cookie line each.
    headers.append(qMakePair(name, value));
    return *this;
}

LoopbackReply& LoopbackReply::withCookie(const QByteArray& setCookieValue) {
    return withHeader("Set-Cookie", setCookieValue);
}

// One accepted connection: reads requests one after another (keep-alive) and
// answers each through the server's handler.
class LoopbackConnection : public QObject {
public:
    LoopbackConnection(LoopbackHttpsServer* server, QSslSocket* socket)
        : QObject(server), m_server(server), m_socket(socket) {
        // The socket becomes a child of the connection, itself a child of the server, so deleting
        // either takes what is below it along.
        socket->setParent(this);
        connect(socket, &QSslSocket::readyRead, this, [this] { onReadyRead(); });
        connect(socket, &QSslSocket::disconnected, this, [this] { deleteLater(); });
        connect(socket, &QSslSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
            // Covers errors that leave the socket unconnected; Qt deletes the object once even if
            // the disconnected handler asks too.
            if (m_socket->state() == QAbstractSocket::UnconnectedState) deleteLater();
        });
    }

    // Keeps the connection open without ever reading a request.
    void hold() { m_stalled = true; }

private:
    void onReadyRead() {
        if (m_stalled) {
            m_socket->readAll();
            return;
        }
        m_buffer += m_socket->readAll();
        answerBuffered();
    }

    void answerBuffered() {
        // Loops because one read can bring several requests. A held or streaming reply ends the
        // loop, and its continuation calls this method again.
        while (!m_stalled && !m_streaming && m_socket->state() == QAbstractSocket::ConnectedState) {
            LoopbackRequest request;
            bool keepAlive = true;
            if (!takeRequest(request, keepAlive)) return;
            emit m_server->requestReceived(request);
            const LoopbackReply reply = m_server->m_handler ? m_server->m_handler(request)
                                                           : LoopbackReply::text("no handler", 500);
            answer(reply, keepAlive);
        }
    }

    // Cuts one complete request off the buffer.
    bool takeRequest(LoopbackRequest& request, bool& keepAlive) {
        // Returning false leaves m_buffer whole, so parsing starts over from its first byte when
        // more arrives.
        const qsizetype headerEnd = m_buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0) return false;
        const QList<QByteArray> lines = m_buffer.left(headerEnd).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        request.origin = m_server->origin();
        request.method = requestLine.value(0);
        // The target is normally just a path, so a scheme and host are put in front for QUrl to
        // split it: /a?x=1 gives path /a and query x=1.
        const QUrl target(QString::fromUtf8(QByteArray("http://127.0.0.1") + requestLine.value(1)));
        request.path = target.path();
        request.query = QUrlQuery(target);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0) continue;
            request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        }
        const qsizetype bodyStart = headerEnd + 4;
        if (request.header("Transfer-Encoding").toLower().contains("chunked")) {
            QByteArray body;
            qsizetype position = bodyStart;
            for (;;) {
                const qsizetype lineEnd = m_buffer.indexOf("\r\n", position);
                if (lineEnd < 0) return false;
                bool ok = false;
                // Sizes are hexadecimal and anything after a semicolon is ignored: 1A means 26
                // bytes.
                const qsizetype size = m_buffer.mid(position, lineEnd - position).split(';').value(0).toLongLong(&ok, 16);
                if (!ok) return false;
                if (m_buffer.size() < lineEnd + 2 + size + 2) return false;
                if (size == 0) {
                    position = lineEnd + 4;
                    break;
                }
                body += m_buffer.mid(lineEnd + 2, size);
                position = lineEnd + 2 + size + 2;
            }
            request.body = body;
            m_buffer.remove(0, position);
        } else {
            // A missing header converts to 0, so a plain GET gets an empty body.
            const qsizetype length = request.header("Content-Length").toLongLong();
            if (m_buffer.size() < bodyStart + length) return false;
            request.body = m_buffer.mid(bodyStart, length);
            m_buffer.remove(0, bodyStart + length);
        }
        const QByteArray contentType = request.header("Content-Type");
        request.json = parseJsonBytes(request.body);
        if (contentType.startsWith("multipart/form-data")) request.parts = parseMultipart(request.body, contentType);
        // HTTP/1.1 keeps connections open unless told otherwise, so a missing header counts as
        // keep-alive.
        keepAlive = request.header("Connection").toLower() != "close";
        return true;
    }

    void answer(const LoopbackReply& reply, bool keepAlive) {
        using Fault = LoopbackReply::Fault;
        if (reply.gate && !reply.gate->isOpen()) {
            // Like a body still streaming: the next requests wait.
            m_streaming = true;
            ++reply.gate->m_waiting;
            // The copy drops its gate: the slot is stored with the gate's own connection, and a
            // reference in it would keep the gate alive. It also lets the second answer() call go
            // straight on to sending.
            LoopbackReply released = reply;
            released.gate.reset();
            // Queued, so the answer goes out from the event loop and not from inside the call that
            // opens the gate; with this as context, nothing runs once the connection is gone.
            connect(reply.gate.get(), &ReplyGate::opened, this, [this, released, keepAlive] {
                m_streaming = false;
                if (m_socket->state() != QAbstractSocket::ConnectedState) return;
                answer(released, keepAlive);
                answerBuffered();
            }, Qt::QueuedConnection);
            return;
        }
        if (reply.fault == Fault::NeverAnswer) {
            // Never reset, so later requests on this connection are discarded as well.
            m_stalled = true;
            m_server->noteStall();
            return;
        }
        if (reply.fault == Fault::CloseWithoutAnswer) {
            m_socket->disconnectFromHost();
            return;
        }
        const bool broken = reply.fault == Fault::BrokenStream;
        const bool stalled = reply.fault == Fault::StalledBody;
        QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
        for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
        // A broken stream promises more than it sends: for a 100-byte body this is 264, but 50
        // bytes go out before the connection closes.
        const qsizetype announced = broken ? reply.body.size() * 2 + 64 : reply.body.size();
        if (stalled) keepAlive = true;
        // Without a length the client finds the end of the body only by the connection closing.
        if (reply.closeDelimited) keepAlive = false;
        if (!reply.closeDelimited) head += "Content-Length: " + QByteArray::number(announced) + "\r\n";
        head += keepAlive && !broken ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
        head += "\r\n";
        m_socket->write(head);
        if (stalled) {
            // Half the body, then silence on an open connection; the client has to give up by
            // itself.
            m_socket->write(reply.body.left(reply.body.size() / 2));
            m_stalled = true;
            m_server->noteStall();
            return;
        }
        // These are timed pieces of the plain body, not HTTP chunked transfer encoding.
        if (reply.chunkSize > 0 && !broken) {
            writeChunks(reply.body, reply.chunkSize, reply.chunkIntervalMs, keepAlive);
            return;
        }
        m_socket->write(broken ? reply.body.left(reply.body.size() / 2) : reply.body);
        // disconnectFromHost() lets data already written go out before it closes.
        if (broken || !keepAlive) m_socket->disconnectFromHost();
    }

    // Requests that arrive meanwhile wait until the last piece is out.
    void writeChunks(QByteArray rest, qsizetype chunkSize, int intervalMs, bool keepAlive) {
        // Sends one piece now and schedules the rest: 10 bytes in pieces of 4 go out as 4, 4 and
        // 2.
        m_socket->write(rest.left(chunkSize));
        rest.remove(0, std::min(chunkSize, rest.size()));
        if (rest.isEmpty()) {
            if (!keepAlive) m_socket->disconnectFromHost();
            return;
        }
        m_streaming = true;
        QTimer::singleShot(intervalMs, this, [this, rest, chunkSize, intervalMs, keepAlive] {
            m_streaming = false;
            if (m_socket->state() != QAbstractSocket::ConnectedState) return;
            writeChunks(rest, chunkSize, intervalMs, keepAlive);
            // While pieces remain, the call above has set m_streaming again and this returns at
            // once; after the last one it answers what has queued up.
            answerBuffered();
        });
    }

    LoopbackHttpsServer* m_server;
    QSslSocket* m_socket;
    QByteArray m_buffer;
    bool m_stalled = false;
    bool m_streaming = false;
};

LoopbackHttpsServer::LoopbackHttpsServer(QSslCertificate certificate, QSslKey key, QObject* parent)
    : QTcpServer(parent), m_certificate(std::move(certificate)), m_key(std::move(key)) {}

LoopbackHttpsServer::~LoopbackHttpsServer() { close(); }

bool LoopbackHttpsServer::start(quint16 port) { return listen(QHostAddress::LocalHost, port); }

QString LoopbackHttpsServer::origin() const { return QStringLiteral("https://127.0.0.1:%1").arg(serverPort()); }

void LoopbackHttpsServer::noteStall() {
    ++m_stallCount;
    emit stalled();
}

void LoopbackHttpsServer::incomingConnection(qintptr descriptor) {
    auto* socket = new QSslSocket;
    // No parent owns the socket yet, so a failure has to delete it here.
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    auto* connection = new LoopbackConnection(this, socket);
    if (m_stallHandshakes) {
        // The TCP connection stands; the TLS handshake never starts.
        connection->hold();
        noteStall();
        return;
    }
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(m_certificate);
    configuration.setPrivateKey(m_key);
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    socket->setSslConfiguration(configuration);
    socket->startServerEncryption();
    Q_UNUSED(connection);
}

// Listening on port 0 makes the system pick a free port. It is closed again before returning and
// stays unreserved, so another process can take it later.
quint16 unusedLoopbackPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}
