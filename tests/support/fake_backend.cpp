#include "support/fake_backend.h"

FakeBackend::FakeBackend(ThrowawayCa::Server certificate) : m_certificate(certificate) {}

FakeBackend::~FakeBackend() = default;

QByteArray FakeBackend::caPem() { return ThrowawayCa::forTests().caPem(); }

bool FakeBackend::start() {
    ThrowawayCa& ca = ThrowawayCa::forTests();
    if (!ca.isValid()) {
        m_error = ca.errorText();
        return false;
    }
    m_server = std::make_unique<LoopbackHttpsServer>(ca.certificate(m_certificate), ca.key(m_certificate));
    m_server->setHandler([this](const LoopbackRequest& request) {
        m_requests.append(request);
        LoopbackReply reply = answer(request);
        for (const auto& [name, value] : reply.headers) {
            if (name.compare("Set-Cookie", Qt::CaseInsensitive) == 0) m_sentCookies.append(value);
        }
        return reply;
    });
    if (!m_server->start()) {
        m_error = QStringLiteral("cannot listen on 127.0.0.1: ") + m_server->errorString();
        return false;
    }
    return true;
}

void FakeBackend::script(const QString& path, QList<LoopbackReply> replies) {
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
    if (m_server) m_server->setStallHandshakes(stall);
}

QList<LoopbackRequest> FakeBackend::requestsTo(const QString& path) const {
    QList<LoopbackRequest> matching;
    for (const auto& request : m_requests) {
        if (request.path == path) matching.append(request);
    }
    return matching;
}

LoopbackReply FakeBackend::answer(const LoopbackRequest& request) {
    if (const auto handler = m_handlers.find(request.path); handler != m_handlers.end()) {
        return handler->second(request);
    }
    const auto script = m_scripts.find(request.path);
    if (script == m_scripts.end() || script->second.empty()) {
        return LoopbackReply::json(Json::object({{"code", 404}, {"message", "no script for " + request.path.toStdString()}}),
                                   404);
    }
    auto& queue = script->second;
    LoopbackReply reply = queue.front();
    if (queue.size() > 1) queue.pop_front();
    return reply;
}
