/*
 * Answers HTTP requests with one fixed body. start() opens the listener, the constructor's handler
 * ties each new socket to serve(), and serve() collects bytes until the request head is complete,
 * then counts, answers and closes.
 */
#include "support/plain_http_server.h"

#include <QTcpSocket>

PlainHttpServer::PlainHttpServer(QByteArray body, QByteArray contentType, QObject* parent)
    : QTcpServer(parent), m_body(std::move(body)), m_contentType(std::move(contentType)) {
    connect(this, &QTcpServer::newConnection, this, [this] {
        // Takes whatever is pending, as several connections may have arrived by now.
        while (QTcpSocket* socket = nextPendingConnection()) {
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
        }
    });
}

bool PlainHttpServer::start() { return listen(QHostAddress::LocalHost, 0); }

QString PlainHttpServer::url(const QString& path) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(serverPort()).arg(path);
}

void PlainHttpServer::serve(QTcpSocket* socket) {
    // A head can arrive in pieces, so the bytes so far are kept on the socket itself.
    QByteArray request = socket->property("request").toByteArray() + socket->readAll();
    socket->setProperty("request", request);
    if (!request.contains("\r\n\r\n")) return;
    socket->setProperty("request", QByteArray());
    ++m_requests;
    socket->write("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: " + m_contentType +
                  "\r\nContent-Length: " + QByteArray::number(m_body.size()) + "\r\n\r\n");
    socket->write(m_body);
    // Closes after the written bytes are sent.
    socket->disconnectFromHost();
}
