#pragma once

#include <memory>

#include <QObject>
#include <QVariantMap>

#include "camera/canon_worker_config.h"

class QThread;
class CanonIsolate;

// How the controller reaches a Canon worker: start it, send it commands,
// receive its messages, ask it to end. The worker is a thread of this
// process today; a helper process could take its place behind the same
// interface. Lives on the UI thread; its signals arrive there.
class CanonWorkerTransport : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual void start() = 0;
    virtual void send(const QVariantMap& command) = 0;
    // Asks the worker to end after its current command; ended() follows.
    virtual void requestStop() = 0;
    virtual bool hasEnded() const = 0;
    // Leaves a worker that does not end behind: the transport lets go of it
    // and the worker cleans up after itself if it ever ends.
    virtual void abandon() = 0;

signals:
    void ready();
    void message(const QVariantMap& message);
    void ended();
};

// The worker on a QThread of its own, with CanonIsolate moved onto it.
class CanonThreadTransport : public CanonWorkerTransport {
    Q_OBJECT
public:
    explicit CanonThreadTransport(CanonWorkerConfig config, QObject* parent = nullptr);
    ~CanonThreadTransport() override;

    void start() override;
    void send(const QVariantMap& command) override;
    void requestStop() override;
    bool hasEnded() const override { return m_ended; }
    void abandon() override;

    // Threads of abandoned workers that have not ended, and worker threads
    // running at all (process-wide).
    static int abandonedThreadCount();
    static int runningThreadCount();

signals:
    void commandPosted(const QVariantMap& command);

private:
    void onThreadFinished();

    CanonWorkerConfig m_config;
    QThread* m_thread = nullptr;
    bool m_started = false;
    bool m_ended = false;
};
