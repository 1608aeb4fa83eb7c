#pragma once

#include <functional>
#include <map>
#include <memory>

#include <QPointer>
#include <QVariant>

#include "camera/async_latch.h"
#include "camera/canon_worker_config.h"
#include "camera/dslr_controller.h"

class CanonWorkerTransport;

// Time limits on the UI side, through the booth's Clock.
struct CanonWatchdog {
    int handshakeMs = 5000;  // the worker's ready signal (500 × 10 ms)
    int initializeMs = 15000;
    int isPhysicalConnectedMs = 15000;
    int captureMs = 25000;
    int otherMs = 5000;
    // How long a retired worker may take to end before it is left behind.
    int workerEndMs = 5000;
};

// The UI side of the Canon worker: starts it and waits for its handshake,
// sends it commands and matches every reply to its request by id,
// republishes its Live View frames, and ends it. At most one worker runs at
// a time. A command that outlives its watchdog answers none (false) and
// retires the worker (sessionLost() when a session was open, as when the
// worker ends by itself); a worker that then does not end is left behind and
// the DSLR is not used again in this run, so one blocked SDK call never
// blocks the camera manager.
class CanonCameraController : public DslrController {
    Q_OBJECT
public:
    using TransportFactory =
        std::function<std::unique_ptr<CanonWorkerTransport>(const CanonWorkerConfig&)>;

    static CanonCameraController& instance();

    explicit CanonCameraController(CanonWorkerConfig config = CanonWorkerConfig::standard(),
                                   TransportFactory factory = {}, QObject* parent = nullptr);
    ~CanonCameraController() override;

    // Used by the next worker started.
    void setWorkerConfig(CanonWorkerConfig config) { m_config = std::move(config); }
    CanonWorkerConfig workerConfig() const { return m_config; }
    void setWatchdog(CanonWatchdog watchdog) { m_watchdog = watchdog; }

    // Starts the worker unless one runs; waits for a start or a release in
    // flight first. Throws when the worker cannot be started.
    QCoro::Task<> ensureIsolate();
    // The reply's value, or none at once when no worker is ready (or it is
    // being released).
    QCoro::Task<QVariant> sendCommand(QString command);

    QCoro::Task<bool> isPhysicalConnected() override;
    QCoro::Task<bool> initialize() override;
    QCoro::Task<bool> startLiveView() override;
    QCoro::Task<std::optional<QString>> capture() override;
    QCoro::Task<> dispose() override;
    QByteArray liveViewFrame() const override { return m_frame; }

    bool isInitialized() const { return m_initialized; }
    bool hasWorker() const { return bool(m_transport); }
    // A worker did not end after its watchdog; the DSLR stays off until restart.
    bool isUnusable() const { return m_unusable; }
    int nextRequestId() const { return m_nextRequestId; }
    int pendingRequestCount() const { return int(m_pending.size()); }

private:
    struct Pending {
        AsyncLatch<QVariant> latch;
        QPointer<ClockTimer> watchdog;
    };

    QCoro::Task<QVariant> send(QString command, bool partOfRelease);
    int limitFor(const QString& command) const;
    void complete(int id, const QVariant& value);
    void failAllPending();
    void onMessage(CanonWorkerTransport* from, const QVariantMap& message);
    void onEnded(CanonWorkerTransport* from);
    void onWatchdog(int id, const QString& command);
    std::unique_ptr<CanonWorkerTransport> detachWorker();
    QCoro::Task<> finishTeardown(std::unique_ptr<CanonWorkerTransport> transport);
    void beginTeardown();
    void endTeardown();
    void setFrame(const QByteArray& frame);

    CanonWorkerConfig m_config;
    TransportFactory m_factory;
    CanonWatchdog m_watchdog;
    std::unique_ptr<CanonWorkerTransport> m_transport;
    bool m_ready = false;
    quint64 m_generation = 0;
    std::optional<AsyncLatch<std::exception_ptr>> m_startup;
    int m_teardowns = 0;
    AsyncEvent m_idle;
    std::map<int, Pending> m_pending;
    int m_nextRequestId = 0;
    bool m_initialized = false;
    bool m_unusable = false;
    QByteArray m_frame;
};
