#pragma once

#include <QByteArray>
#include <QString>
#include <QTcpServer>

// A plain-text HTTP/1.1 listener on 127.0.0.1 that answers every request
// with the same file: what a picture host without TLS would serve. It counts
// the requests it got; each answer closes its connection.
class PlainHttpServer : public QTcpServer {
    Q_OBJECT
public:
    PlainHttpServer(QByteArray body, QByteArray contentType, QObject* parent = nullptr);

    // Listens on 127.0.0.1 at any free port.
    bool start();
    // "http://127.0.0.1:port" + path.
    QString url(const QString& path) const;
    int requestCount() const { return m_requests; }

private:
    void serve(class QTcpSocket* socket);

    QByteArray m_body;
    QByteArray m_contentType;
    int m_requests = 0;
};
