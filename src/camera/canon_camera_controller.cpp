/*
 * Runs the DSLR worker from the UI side: coroutines send commands and wait on latches that a
 * reply, the worker's end or a watchdog sets. ensureIsolate() starts the worker, send() registers
 * a request under an id, onMessage() completes it, and detachWorker() with finishTeardown()
 * retires the worker. Slots compare the sending transport with m_transport, so a retired worker's
 * signals are ignored. m_teardowns counts releases in progress; while it is above zero, new starts
 * wait and ordinary commands answer none.
 */
#include "camera/canon_camera_controller.h"

#include <stdexcept>

#include <QPointer>

#include "app/clock.h"
#include "app/log_service.h"
#include "camera/canon_worker_transport.h"

namespace {
// Outcomes the handshake latch can carry in ensureIsolate().
constexpr int kHandshakeReady = 1;
constexpr int kHandshakeEnded = 2;
constexpr int kHandshakeTimedOut = 3;
}  // namespace

CanonCameraController& CanonCameraController::instance() {
    // Left allocated for the life of the process, so its destructor does not run during static
    // destruction, when the Qt application may already be gone.
    static CanonCameraController* controller = new CanonCameraController;
    return *controller;
}

CanonCameraController::CanonCameraController(CanonWorkerConfig config, TransportFactory factory,
                                             QObject* parent)
    : DslrController(parent), m_config(std::move(config)), m_factory(std::move(factory)) {
    if (!m_factory) {
        m_factory =
            [](const CanonWorkerConfig& workerConfig) -> std::unique_ptr<CanonWorkerTransport> {
            return std::make_unique<CanonThreadTransport>(workerConfig);
        };
    }
    // Idle starts out set because no release is in progress; beginTeardown() swaps in a fresh,
    // unset event.
    m_idle.set({});
}

CanonCameraController::~CanonCameraController() {
    failAllPending();
    // A worker still running ends by itself once told; nothing here waits.
    if (m_transport) m_transport->requestStop();
}

QCoro::Task<> CanonCameraController::ensureIsolate() {
    // Other callers can change the state while this one is suspended, so after a successful wait
    // all conditions are checked again from the top.
    for (;;) {
        if (m_unusable)
            throw std::runtime_error(
                "the DSLR worker did not end; the DSLR stays off until restart");
        if (m_teardowns > 0) {
            // A release in flight finishes before a new worker starts.
            const AsyncEvent idle = m_idle;
            // Waits on a local copy because beginTeardown() may replace m_idle in the meantime;
            // the code relies on copies of a latch sharing one state.
            co_await idle;
            continue;
        }
        if (m_transport && m_ready) co_return;
        // A second caller joins the start in progress instead of creating another worker, and
        // receives the same exception if it fails.
        if (m_startup) {
            const AsyncLatch<std::exception_ptr> startup = *m_startup;
            const std::exception_ptr failure = co_await startup;
            if (failure) std::rethrow_exception(failure);
            continue;
        }
        break;
    }

    AsyncLatch<std::exception_ptr> startup;
    // Published before the first suspension below, so callers arriving during the handshake find
    // it and wait.
    m_startup = startup;
    debugPrint(QStringLiteral("[CanonCameraController] 🚀 正在尝试启动后台 CanonIsolate 线程..."));
    std::unique_ptr<CanonWorkerTransport> transport = m_factory(m_config);
    CanonWorkerTransport* raw = transport.get();
    const quint64 generation = ++m_generation;
    AsyncLatch<int> handshake;
    connect(raw, &CanonWorkerTransport::ready, this, [this, raw, handshake]() mutable {
        if (raw == m_transport.get()) m_ready = true;
        handshake.set(kHandshakeReady);
    });
    connect(raw, &CanonWorkerTransport::message, this,
            [this, raw](const QVariantMap& message) { onMessage(raw, message); });
    connect(raw, &CanonWorkerTransport::ended, this, [this, raw, handshake]() mutable {
        handshake.set(kHandshakeEnded);
        onEnded(raw);
    });
    // Must be in place before start(): the slots connected above compare the sender with
    // m_transport, and an early ready signal would otherwise leave m_ready false.
    m_transport = std::move(transport);
    QPointer<ClockTimer> timer = Clock::instance().singleShot(
        m_watchdog.handshakeMs, this, [handshake]() mutable { handshake.set(kHandshakeTimedOut); });
    raw->start();
    const int outcome = co_await handshake;
    if (timer) timer->deleteLater();
    Q_UNUSED(generation);

    // The worker may have reported ready and then been detached before this coroutine resumed, so
    // the outcome alone is not enough.
    if (outcome == kHandshakeReady && m_transport.get() == raw) {
        debugPrint(QStringLiteral("[CanonCameraController] ✅ CanonIsolate 已就绪并建立握手"));
        m_startup.reset();
        startup.set(nullptr);
        co_return;
    }
    const std::runtime_error error(outcome == kHandshakeTimedOut ? "CanonIsolate 启动握手超时"
                                                                 : "CanonIsolate 启动后立即退出");
    debugPrint(QStringLiteral("[CanonCameraController] ❌ 启动 CanonIsolate 失败: ") +
               QString::fromUtf8(error.what()));
    if (m_transport.get() == raw) {
        std::unique_ptr<CanonWorkerTransport> failed = detachWorker();
        // Not awaited, so the caller learns of the failure without waiting for the worker to end.
        // A QCoro task runs at once up to its first suspension, so m_teardowns is already raised
        // and the next start waits.
        if (failed) finishTeardown(std::move(failed));
    }
    const std::exception_ptr failure = std::make_exception_ptr(error);
    // Cleared before the latch is set, so whoever resumes sees no start in progress.
    m_startup.reset();
    startup.set(failure);
    std::rethrow_exception(failure);
}

QCoro::Task<QVariant> CanonCameraController::sendCommand(QString command) {
    return send(std::move(command), false);
}

int CanonCameraController::limitFor(const QString& command) const {
    if (command == QLatin1String("initialize")) return m_watchdog.initializeMs;
    if (command == QLatin1String("isPhysicalConnected")) return m_watchdog.isPhysicalConnectedMs;
    if (command == QLatin1String("capture")) return m_watchdog.captureMs;
    return m_watchdog.otherMs;
}

QCoro::Task<QVariant> CanonCameraController::send(QString command, bool partOfRelease) {
    // dispose() raises m_teardowns before it sends its own command, and partOfRelease is what lets
    // that one through.
    if (!m_transport || !m_ready || (m_teardowns > 0 && !partOfRelease)) {
        debugPrint(QStringLiteral("[CanonCameraController] ⚠️ 发送指令 ") + command +
                   QStringLiteral(" 失败：通道未建立"));
        co_return QVariant();
    }
    const int id = m_nextRequestId++;
    Pending pending;
    pending.watchdog = Clock::instance().singleShot(
        limitFor(command), this, [this, id, command] { onWatchdog(id, command); });
    // Copied out because complete() erases the map entry before it sets the latch.
    const AsyncLatch<QVariant> latch = pending.latch;
    // Registered before sending, so that even a reply delivered at once finds its request.
    m_pending.emplace(id, pending);
    m_transport->send({{QStringLiteral("command"), command}, {QStringLiteral("id"), id}});
    QVariant reply = co_await latch;
    co_return reply;
}

void CanonCameraController::complete(int id, const QVariant& value) {
    const auto it = m_pending.find(id);
    // The first completion wins: a reply that comes after the watchdog, or after the worker was
    // detached, finds no entry and is dropped.
    if (it == m_pending.end()) return;
    Pending pending = it->second;
    m_pending.erase(it);
    if (pending.watchdog) {
        pending.watchdog->stop();
        pending.watchdog->deleteLater();
    }
    pending.latch.set(value);
}

void CanonCameraController::failAllPending() {
    // A worker that ends can no longer answer: its requests end with none.
    std::vector<int> ids;
    // The ids are collected first because complete() erases from the map, which would invalidate
    // the iterator of a direct loop.
    for (const auto& entry : m_pending) ids.push_back(entry.first);
    for (int id : ids) complete(id, QVariant());
}

void CanonCameraController::onMessage(CanonWorkerTransport* from, const QVariantMap& message) {
    if (from != m_transport.get()) return;
    const QString type = message.value(QStringLiteral("type")).toString();
    if (type == QLatin1String("liveViewFrame")) {
        // Frames that arrive during a release are dropped, or they would refill the frame
        // dispose() has just cleared.
        if (m_teardowns == 0) setFrame(message.value(QStringLiteral("bytes")).toByteArray());
        return;
    }
    const QVariant idValue = message.value(QStringLiteral("id"));
    bool ok = false;
    const int id = idValue.toInt(&ok);
    if (!idValue.isValid() || !ok) return;
    // A reply that lacks its value key completes with an invalid QVariant, which the callers read
    // as failure. A type not listed here leaves the request pending until its watchdog fires.
    if (type == QLatin1String("initializeResult") || type == QLatin1String("startLiveViewResult")) {
        complete(id, message.value(QStringLiteral("success")));
    } else if (type == QLatin1String("isPhysicalConnectedResult")) {
        complete(id, message.value(QStringLiteral("connected")));
    } else if (type == QLatin1String("captureResult")) {
        complete(id, message.value(QStringLiteral("path")));
    } else if (type == QLatin1String("stopLiveViewResult") ||
               type == QLatin1String("disposeResult")) {
        complete(id, QVariant());
    }
}

void CanonCameraController::onEnded(CanonWorkerTransport* from) {
    if (from != m_transport.get()) return;
    debugPrint(
        QStringLiteral("[CanonCameraController] ⚠️ 后台 CanonIsolate 线程已退出"));
    // Read first, since detachWorker() clears m_initialized. The signal goes out last, when the
    // controller already shows no worker and no session.
    const bool hadSession = m_initialized;
    std::unique_ptr<CanonWorkerTransport> ended = detachWorker();
    // Deleted on a later turn: we are inside its own signal.
    if (ended) ended.release()->deleteLater();
    if (hadSession) emit sessionLost();
}

void CanonCameraController::onWatchdog(int id, const QString& command) {
    if (!m_pending.count(id)) return;
    logWarning(QStringLiteral("[CanonCameraController] ⏱️ 单反指令 ") + command +
               QStringLiteral(" 超时未应答，放弃当前后台线程"));
    const bool hadSession = m_initialized;
    // Answers the timed-out request; the others waiting on the same worker are answered by
    // detachWorker().
    complete(id, QVariant());
    std::unique_ptr<CanonWorkerTransport> stuck = detachWorker();
    if (stuck) finishTeardown(std::move(stuck));
    // Every later command would answer none: whoever holds the camera must
    // know it is gone.
    if (hadSession) emit sessionLost();
}

// Takes the worker out of use and passes its ownership to the caller, who has to end it. Clears
// the session and the frame, and ends pending requests with none. All connections to this object
// are cut, so finishTeardown() has to connect to the ended signal anew. Returns null when there is
// no worker.
std::unique_ptr<CanonWorkerTransport> CanonCameraController::detachWorker() {
    std::unique_ptr<CanonWorkerTransport> transport = std::move(m_transport);
    m_ready = false;
    m_initialized = false;
    setFrame({});
    failAllPending();
    if (transport) disconnect(transport.get(), nullptr, this, nullptr);
    return transport;
}

QCoro::Task<> CanonCameraController::finishTeardown(
    std::unique_ptr<CanonWorkerTransport> transport) {
    beginTeardown();
    CanonWorkerTransport* raw = transport.get();
    raw->requestStop();
    // Asked before waiting because an end that came while nothing was connected would not be
    // signalled again, and the wait would run to its full limit.
    bool ended = raw->hasEnded();
    if (!ended) {
        AsyncLatch<bool> end;
        connect(raw, &CanonWorkerTransport::ended, this, [end]() mutable { end.set(true); });
        QPointer<ClockTimer> timer = Clock::instance().singleShot(
            m_watchdog.workerEndMs, this, [end]() mutable { end.set(false); });
        ended = co_await end;
        if (timer) timer->deleteLater();
        disconnect(raw, nullptr, this, nullptr);
    }
    if (!ended) {
        logError(
            QStringLiteral("[CanonCameraController] ❌ "
                           "后台单反线程无法结束，本次运行不再使用单反（网络摄像头仍可用）"));
        raw->abandon();
        // Set before endTeardown(), so callers waiting on m_idle in ensureIsolate() find it on
        // their next round and throw instead of starting another worker.
        m_unusable = true;
    }
    transport.reset();
    endTeardown();
}

// Releases nest: dispose() holds one count while finishTeardown() takes its own, so the count goes
// 1, 2, 1, 0, and idle is signalled just at the last step.
void CanonCameraController::beginTeardown() {
    if (m_teardowns++ == 0) m_idle = AsyncEvent();
}

void CanonCameraController::endTeardown() {
    if (--m_teardowns == 0) m_idle.set({});
}

void CanonCameraController::setFrame(const QByteArray& frame) {
    // Clearing an already empty frame sends no signal; a non-empty frame does so even when its
    // bytes equal the last one.
    if (frame.isEmpty() && m_frame.isEmpty()) return;
    m_frame = frame;
    emit liveViewFrameChanged();
}

QCoro::Task<bool> CanonCameraController::initialize() {
    if (m_initialized) co_return true;
    try {
        co_await ensureIsolate();
        // Taken once the worker is up: if another worker has been started by the time the reply
        // arrives, the numbers differ and the success is discarded.
        const quint64 generation = m_generation;
        QCoro::Task<QVariant> sending = sendCommand(QStringLiteral("initialize"));
        const QVariant reply = co_await sending;
        // A release that began meanwhile wins over a late success.
        const bool ok = reply.typeId() == QMetaType::Bool && reply.toBool() &&
                        generation == m_generation && m_transport && m_teardowns == 0;
        m_initialized = ok;
        co_return ok;
    } catch (const std::exception& e) {
        debugPrint(QStringLiteral("[CanonCameraController] 初始化失败: ") +
                   QString::fromUtf8(e.what()));
        co_return false;
    }
}

QCoro::Task<bool> CanonCameraController::isPhysicalConnected() {
    // An open session counts as connected without asking the worker.
    if (m_initialized) co_return true;
    try {
        co_await ensureIsolate();
        QCoro::Task<QVariant> sending = sendCommand(QStringLiteral("isPhysicalConnected"));
        const QVariant reply = co_await sending;
        const bool connected = reply.typeId() == QMetaType::Bool && reply.toBool();
        // m_initialized is checked again because an initialize() may have succeeded during the
        // wait, and its session must not be released. When a camera is found, the worker stays up
        // for the initialize() that may follow.
        if (!connected && !m_initialized) {
            debugPrint(QStringLiteral(
                "[CanonCameraController] 🔍 未发现物理连接，自动释放临时 Isolate 资源"));
            co_await dispose();
        }
        co_return connected;
    } catch (const std::exception& e) {
        debugPrint(QStringLiteral("[CanonCameraController] ❌ 检测物理单反连接失败: ") +
                   QString::fromUtf8(e.what()));
        co_return false;
    }
}

QCoro::Task<bool> CanonCameraController::startLiveView() {
    if (!m_initialized) co_return false;
    QCoro::Task<QVariant> sending = sendCommand(QStringLiteral("startLiveView"));
    const QVariant reply = co_await sending;
    co_return reply.typeId() == QMetaType::Bool&& reply.toBool();
}

QCoro::Task<std::optional<QString>> CanonCameraController::capture() {
    if (!m_initialized) co_return std::nullopt;
    QCoro::Task<QVariant> sending = sendCommand(QStringLiteral("capture"));
    const QVariant reply = co_await sending;
    // No reply, a reply of another type and an empty path all count as no picture.
    if (reply.typeId() != QMetaType::QString || reply.toString().isEmpty()) co_return std::nullopt;
    co_return reply.toString();
}

QCoro::Task<> CanonCameraController::dispose() {
    if (m_startup) {
        const AsyncLatch<std::exception_ptr> startup = *m_startup;
        // Waits for the start to settle but ignores its failure: a failed start has already
        // detached its worker, so the next check returns.
        co_await startup;
    }
    if (!m_transport) co_return;
    beginTeardown();
    // Cleared first: from here on the worker counts as gone for everyone.
    const bool hadSession = m_initialized && m_ready;
    m_initialized = false;
    setFrame({});
    // The worker is told to dispose just when a session was open. If that command times out,
    // onWatchdog() sends no sessionLost(), because m_initialized is already false.
    if (hadSession) {
        QCoro::Task<QVariant> sending = send(QStringLiteral("dispose"), true);
        co_await sending;
    }
    std::unique_ptr<CanonWorkerTransport> transport = detachWorker();
    // Null when the worker ended or was retired by the watchdog during the wait above; a teardown
    // still running then keeps its own count, so idle is not signalled early.
    if (transport) {
        QCoro::Task<> ending = finishTeardown(std::move(transport));
        co_await ending;
    }
    debugPrint(QStringLiteral(
        "[CanonCameraController] 主 UI Isolate 资源销毁释放完毕，子 Isolate 完全退出"));
    endTeardown();
}
