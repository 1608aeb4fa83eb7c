/*
 * Two loopback HTTPS servers share one answering routine and differ only in the admin flag their
 * handler captured. A request is recorded, checked for its origin, then matched by path against
 * the handlers and last against the scripted replies. Cookies are noted from the finished reply,
 * whichever of these produced it.
 */
#include "support/fake_backend.h"

FakeBackend::FakeBackend(ThrowawayCa::Server certificate) : m_certificate(certificate) {}

FakeBackend::~FakeBackend() = default;

QByteArray FakeBackend::caPem() { return ThrowawayCa::forTests().caPem(); }

std::unique_ptr<LoopbackHttpsServer> FakeBackend::makeServer(bool admin) {
    ThrowawayCa& ca = ThrowawayCa::forTests();
    auto server = std::make_unique<LoopbackHttpsServer>(ca.certificate(m_certificate), ca.key(m_certificate));
    server->setHandler([this, admin](const LoopbackRequest& request) {
        // Recording comes before answering, so requests that end in a 404 are counted too.
        m_requests.append(request);
        LoopbackReply reply = answer(request, admin);
        for (const auto& [name, value] : reply.headers) {
            if (name.compare("Set-Cookie", Qt::CaseInsensitive) == 0) m_sentCookies.append(value);
        }
        return reply;
    });
    return server;
}

bool FakeBackend::start() {
    ThrowawayCa& ca = ThrowawayCa::forTests();
    // This must precede makeServer, which takes its certificate and key from the CA.
    if (!ca.isValid()) {
        m_error = ca.errorText();
        return false;
    }
    m_server = makeServer(false);
    m_adminServer = makeServer(true);
    for (LoopbackHttpsServer* server : {m_server.get(), m_adminServer.get()}) {
        if (!server->start()) {
            m_error = QStringLiteral("cannot listen on 127.0.0.1: ") + server->errorString();
            return false;
        }
    }
    return true;
}

bool FakeBackend::isAdminPath(const QString& path) {
    // The admin pages the kiosk shows in its web view come from the admin origin too.
    return path.startsWith(QLatin1String("/gm/")) || path == QLatin1String("/activities/manager") ||
           path == QLatin1String("/photo_wall_carousel.html");
}

void FakeBackend::script(const QString& path, QList<LoopbackReply> replies) {
    // New replies queue behind what is left, including a last reply already served: after A was
    // sent, scripting B gives A once more, then B.
    auto& queue = m_scripts[path];
    for (auto& reply : replies) queue.push_back(std::move(reply));
}

void FakeBackend::handle(const QString& path, LoopbackHttpsServer::Handler handler) {
    m_handlers[path] = std::move(handler);
}

void FakeBackend::serveFile(const QString& path, const QByteArray& bytes, const QByteArray& contentType) {
    handle(path, [bytes, contentType](const LoopbackRequest&) { return LoopbackReply::file(bytes, contentType); });
}

void FakeBackend::setStallHandshakes(bool stall) {
    // Before start() there are no servers, so the call has no effect.
    if (m_server) m_server->setStallHandshakes(stall);
    if (m_adminServer) m_adminServer->setStallHandshakes(stall);
}

QList<LoopbackRequest> FakeBackend::requestsTo(const QString& path) const {
    QList<LoopbackRequest> matching;
    for (const auto& request : m_requests) {
        if (request.path == path) matching.append(request);
    }
    return matching;
}

LoopbackReply FakeBackend::answer(const LoopbackRequest& request, bool toAdmin) {
    // Checked first, so a handler can't hide a misdirected call: "/gm/x" on the app server gives
    // false against true, hence 404.
    if (toAdmin != isAdminPath(request.path)) {
        return LoopbackReply::json(
            Json::object({{"code", 404}, {"message", "wrong origin for " + request.path.toStdString()}}), 404);
    }
    // A handler takes precedence over a script for the same path and leaves its queue untouched.
    if (const auto handler = m_handlers.find(request.path); handler != m_handlers.end()) {
        return handler->second(request);
    }
    const auto script = m_scripts.find(request.path);
    // Scripting an empty list leaves an empty queue, on which front() would be undefined.
    if (script == m_scripts.end() || script->second.empty()) {
        return LoopbackReply::json(Json::object({{"code", 404}, {"message", "no script for " + request.path.toStdString()}}),
                                   404);
    }
    auto& queue = script->second;
    LoopbackReply reply = queue.front();
    // The last reply stays queued: A, B answers A, B, B.
    if (queue.size() > 1) queue.pop_front();
    return reply;
}
