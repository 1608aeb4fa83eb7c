/*
 * Runs a CanonIsolate on a thread of its own and relays between it and the transport with signals,
 * which cross the thread boundary as queued calls. Commands go out through commandPosted; ready
 * and message come back. After quit() ends the thread, onThreadFinished frees it and emits
 * ended(), unless abandon() has cut the ties first and left the thread to a cleanup of its own.
 * Two process-wide counters follow the running and the abandoned threads.
 */
#include "camera/canon_worker_transport.h"

#include <atomic>
#include <memory>
#include <utility>

#include <QThread>

#include "camera/canon_isolate.h"

namespace {
std::atomic<int> g_abandoned{0};
std::atomic<int> g_running{0};
}  // namespace

CanonThreadTransport::CanonThreadTransport(CanonWorkerConfig config, QObject* parent)
    : CanonWorkerTransport(parent), m_config(std::move(config)) {}

CanonThreadTransport::~CanonThreadTransport() {
    if (!m_thread) return;
    if (m_ended || m_thread->isFinished()) {
        m_thread->wait();
        delete m_thread;
        m_thread = nullptr;
        return;
    }
    // Never block the UI thread on a worker: it ends by itself, or not.
    requestStop();
    abandon();
}

void CanonThreadTransport::start() {
    if (m_started) return;
    m_started = true;
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("CanonIsolate"));
    // Created without a parent, since moveToThread refuses an object that has one; deleteLater on
    // finished frees it instead.
    auto* worker = new CanonIsolate(m_config);
    worker->moveToThread(m_thread);
    connect(m_thread, &QThread::started, worker, &CanonIsolate::start);
    connect(this, &CanonThreadTransport::commandPosted, worker, &CanonIsolate::handleCommand);
    connect(worker, &CanonIsolate::ready, this, &CanonWorkerTransport::ready);
    connect(worker, &CanonIsolate::message, this, &CanonWorkerTransport::message);
    // Emitted on the worker thread as it ends: the release runs there too.
    connect(m_thread, &QThread::finished, worker, &CanonIsolate::releaseOnExit,
            Qt::DirectConnection);
    connect(m_thread, &QThread::finished, worker, &QObject::deleteLater);
    connect(m_thread, &QThread::finished, this, &CanonThreadTransport::onThreadFinished);
    // Direct, so the count drops on the ending thread without waiting for the UI thread's event
    // loop.
    connect(
        m_thread, &QThread::finished, m_thread, [] { --g_running; }, Qt::DirectConnection);
    ++g_running;
    m_thread->start();
}

void CanonThreadTransport::send(const QVariantMap& command) {
    // A command sent before start() or after the end is dropped without notice.
    if (m_thread && !m_ended) emit commandPosted(command);
}

void CanonThreadTransport::requestStop() {
    if (m_thread && !m_ended) m_thread->quit();
}

void CanonThreadTransport::abandon() {
    if (!m_thread || m_ended) return;
    QThread* thread = m_thread;
    // From here on send(), requestStop() and a second abandon() do nothing.
    m_thread = nullptr;
    disconnect(thread, nullptr, this, nullptr);
    disconnect(this, &CanonThreadTransport::commandPosted, nullptr, nullptr);
    ++g_abandoned;
    // Both the finished signal and the check below may queue cleanUp. The copies share one flag,
    // so g_abandoned goes down once.
    auto cleanUp = [thread, done = std::make_shared<bool>(false)] {
        if (std::exchange(*done, true)) return;
        --g_abandoned;
        thread->wait();
        thread->deleteLater();
    };
    QObject::connect(thread, &QThread::finished, thread, cleanUp, Qt::QueuedConnection);
    // It may have ended while we were letting go.
    if (thread->isFinished()) QMetaObject::invokeMethod(thread, cleanUp, Qt::QueuedConnection);
}

int CanonThreadTransport::abandonedThreadCount() { return g_abandoned.load(); }

int CanonThreadTransport::runningThreadCount() { return g_running.load(); }

void CanonThreadTransport::onThreadFinished() {
    if (m_ended) return;
    // Set before ended() goes out, so its receivers already see hasEnded() true.
    m_ended = true;
    if (m_thread) {
        // finished is emitted while the thread is still winding down; wait() lets it end before
        // the object is deleted.
        m_thread->wait();
        m_thread->deleteLater();
        m_thread = nullptr;
    }
    emit ended();
}
