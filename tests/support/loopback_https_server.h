#pragma once

#include <functional>
#include <memory>

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QTcpServer>
#include <QUrlQuery>

#include "app/json.h"

using HeaderPairs = QList<QPair<QByteArray, QByteArray>>;

// One part of a multipart/form-data body.
struct MultipartPart {
    QString name;
    QString fileName;  // empty for a text field
    QByteArray contentType;
    QByteArray data;
    bool isFile() const { return !fileName.isEmpty(); }
};

// A request as the server received it.
struct LoopbackRequest {
    // The origin of the server that received it ("https://127.0.0.1:port").
    QString origin;
    QByteArray method;
    QString path;
    QUrlQuery query;
    HeaderPairs headers;
    QByteArray body;
    // The body as JSON (discarded when it is not JSON).
    Json json;
    // The parts of a multipart body, in order.
    QList<MultipartPart> parts;

    QByteArray header(const QByteArray& name) const;
    bool hasHeader(const QByteArray& name) const;
    const MultipartPart* part(const QString& name) const;
};

// Holds back the replies given to it until the test opens it, so a test can
// order answers of requests that run side by side. Opening is for good.
class ReplyGate : public QObject {
    Q_OBJECT
public:
    void open() {
        if (m_open) return;
        m_open = true;
        emit opened();
    }
    bool isOpen() const { return m_open; }
    // Requests answered behind it so far.
    int waiting() const { return m_waiting; }

signals:
    void opened();

private:
    friend class LoopbackConnection;
    bool m_open = false;
    int m_waiting = 0;
};

// What the server sends back, or the fault it shows instead.
struct LoopbackReply {
    enum class Fault {
        None,
        // Reads the request and never answers.
        NeverAnswer,
        // Closes the connection without a byte of answer.
        CloseWithoutAnswer,
        // Sends the headers and half the body, then closes.
        BrokenStream,
        // Sends the headers and half the body, then nothing more while the
        // connection stays open (counted as a stall).
        StalledBody,
    };

    int status = 200;
    HeaderPairs headers;
    QByteArray body;
    Fault fault = Fault::None;
    // When set, the body goes out in pieces of this size, chunkIntervalMs
    // apart, so the client sees it arrive bit by bit (Qt reports download
    // progress at most every 100 ms).
    qsizetype chunkSize = 0;
    int chunkIntervalMs = 0;
    // Sends no Content-Length: the body ends when the server closes the
    // connection, so only the bytes themselves tell the client its size.
    bool closeDelimited = false;
    // When set and not yet open, the reply goes out once it opens; later
    // requests on the same connection wait behind it.
    std::shared_ptr<ReplyGate> gate;

    static LoopbackReply json(const Json& body, int status = 200);
    // {"code": code, "message": message, "data": data}; data omitted when null.
    static LoopbackReply envelope(int code, const QString& message, const Json& data = nullptr);
    static LoopbackReply text(const QByteArray& body, int status = 200,
                              const QByteArray& contentType = "text/plain; charset=utf-8");
    static LoopbackReply file(const QByteArray& bytes, const QByteArray& contentType);
    // A file sent in pieces of chunkSize bytes, intervalMs apart.
    static LoopbackReply streamed(const QByteArray& bytes, const QByteArray& contentType, qsizetype chunkSize,
                                  int intervalMs);
    static LoopbackReply withFault(Fault fault);
    // reply, sent once gate opens.
    static LoopbackReply heldBy(std::shared_ptr<ReplyGate> gate, LoopbackReply reply);

    LoopbackReply& withHeader(const QByteArray& name, const QByteArray& value);
    LoopbackReply& withCookie(const QByteArray& setCookieValue);
};

// A small HTTPS/1.1 server on 127.0.0.1 with full control over faults. It
// runs on the thread that made it.
class LoopbackHttpsServer : public QTcpServer {
    Q_OBJECT
public:
    using Handler = std::function<LoopbackReply(const LoopbackRequest&)>;

    LoopbackHttpsServer(QSslCertificate certificate, QSslKey key, QObject* parent = nullptr);
    ~LoopbackHttpsServer() override;

    // Listens on 127.0.0.1 (port 0: any free port).
    bool start(quint16 port = 0);
    QString origin() const;

    void setHandler(Handler handler) { m_handler = std::move(handler); }
    // Accepts connections but never starts the TLS handshake.
    void setStallHandshakes(bool stall) { m_stallHandshakes = stall; }

    // Handshakes held back and answers withheld so far.
    int stallCount() const { return m_stallCount; }

signals:
    void requestReceived(const LoopbackRequest& request);
    void stalled();

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    friend class LoopbackConnection;
    void noteStall();

    QSslCertificate m_certificate;
    QSslKey m_key;
    Handler m_handler;
    bool m_stallHandshakes = false;
    int m_stallCount = 0;
};

// A free port on 127.0.0.1 with nothing listening on it (a refused connection).
quint16 unusedLoopbackPort();
