#pragma once

#include <deque>
#include <map>
#include <memory>

#include <QList>
#include <QObject>
#include <QString>

#include "support/loopback_https_server.h"
#include "support/throwaway_ca.h"

// The backend as tests script it: HTTPS on 127.0.0.1 with the test run's
// throw-away CA, answers per path in sequence, faults, image files, and a
// record of every request.
//
// It has two origins, like the real backend: the app origin answers every
// path but those under "/gm/", the admin origin answers only those. A
// request to the wrong origin gets a 404, so a call sent to the wrong
// backend fails the way it would in the field.
class FakeBackend : public QObject {
    Q_OBJECT
public:
    // Which certificate the server presents: one for 127.0.0.1, or one for
    // another host name (a host-name check must refuse it).
    explicit FakeBackend(ThrowawayCa::Server certificate = ThrowawayCa::Server::Loopback);
    ~FakeBackend() override;

    // Starts listening; false (with a test failure message in errorText())
    // when the CA or the socket could not be set up.
    bool start();
    QString errorText() const { return m_error; }
    QString origin() const { return m_server ? m_server->origin() : QString(); }
    quint16 port() const { return m_server ? m_server->serverPort() : 0; }
    QString adminOrigin() const { return m_adminServer ? m_adminServer->origin() : QString(); }
    quint16 adminPort() const { return m_adminServer ? m_adminServer->serverPort() : 0; }

    // Whether path belongs to the admin origin.
    static bool isAdminPath(const QString& path);

    // The root the booth must trust to talk to this backend.
    static QByteArray caPem();

    // Answers the next requests to path with replies, in order; the last one
    // then answers every further request. A path without a script answers
    // 404 with an error envelope.
    void script(const QString& path, QList<LoopbackReply> replies);
    // Answers path by a function of the request.
    void handle(const QString& path, LoopbackHttpsServer::Handler handler);
    // Serves a file (GET or POST) at path.
    void serveFile(const QString& path, const QByteArray& bytes, const QByteArray& contentType);
    void setStallHandshakes(bool stall);

    QList<LoopbackRequest> requests() const { return m_requests; }
    // Every Set-Cookie value the backend sent.
    QList<QByteArray> sentCookies() const { return m_sentCookies; }
    QList<LoopbackRequest> requestsTo(const QString& path) const;
    int requestCount(const QString& path) const { return int(requestsTo(path).size()); }
    int stallCount() const {
        return (m_server ? m_server->stallCount() : 0) + (m_adminServer ? m_adminServer->stallCount() : 0);
    }
    void clearRecord() { m_requests.clear(); }

    LoopbackHttpsServer* server() const { return m_server.get(); }
    LoopbackHttpsServer* adminServer() const { return m_adminServer.get(); }

private:
    LoopbackReply answer(const LoopbackRequest& request, bool toAdmin);
    std::unique_ptr<LoopbackHttpsServer> makeServer(bool admin);

    ThrowawayCa::Server m_certificate;
    std::unique_ptr<LoopbackHttpsServer> m_server;
    std::unique_ptr<LoopbackHttpsServer> m_adminServer;
    std::map<QString, std::deque<LoopbackReply>> m_scripts;
    std::map<QString, LoopbackHttpsServer::Handler> m_handlers;
    QList<LoopbackRequest> m_requests;
    QList<QByteArray> m_sentCookies;
    QString m_error;
};
