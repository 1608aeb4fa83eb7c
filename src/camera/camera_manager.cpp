/*
 * Keeps one current camera status and changes it through setStatus(), which also moves the watch
 * on the ready adapter's lost() signal. Starts and stops queue on a chain of latches in
 * m_lastOperation, so a probe never overlaps another queued operation. Hotplug events end in an
 * ordinary start() that reuses the last options. Coroutines hold the adapter by shared pointer,
 * because the status may drop it while they are suspended.
 */
#include "camera/camera_manager.h"

#include "app/exception_text.h"
#include "app/log_service.h"
#include "camera/camera_adapter.h"

namespace {
// Only a real bool counts: the string "true" or the number 1 is refused, though toBool() would
// accept both. A missing key gives an invalid variant, so false.
bool isExactlyTrue(const std::optional<QVariantMap>& options, const char* key) {
    if (!options) return false;
    const QVariant value = options->value(QLatin1String(key));
    return value.typeId() == QMetaType::Bool && value.toBool();
}

}  // namespace

CameraManager& CameraManager::instance() {
    // Never deleted, so no destructor runs during static destruction, when the application object
    // may be gone.
    static CameraManager* manager = new CameraManager;
    return *manager;
}

CameraManager::CameraManager(CameraStrategies strategies, QObject* parent)
    : QObject(parent), m_strategies(std::move(strategies)) {
    sortByPriority(m_strategies);
    // Opened at once, as no operation comes before the first; otherwise the first start would wait
    // forever.
    m_lastOperation.set({});
    subscribe();
}

CameraManager::~CameraManager() { unsubscribe(); }

void CameraManager::setStatus(CameraStatus status) {
    // The old watch goes first, so an adapter that has left the ready state cannot change the
    // status that replaces it.
    disconnect(m_lostWatch);
    m_lostWatch = {};
    m_status = std::move(status);
    if (m_status.state == CameraState::ready && m_status.adapter) {
        CameraAdapter* adapter = m_status.adapter.get();
        // Captures the plain pointer, so the connection does not keep the adapter alive.
        m_lostWatch = connect(adapter, &CameraAdapter::lost, this,
                              [this, adapter] { onAdapterLost(adapter); });
    }
    emit statusChanged(m_status);
}

void CameraManager::onAdapterLost(CameraAdapter* adapter) {
    if (m_status.state != CameraState::ready || m_status.adapter.get() != adapter) return;
    // Taken before setStatus() replaces the status, which may hold the last other reference while
    // the adapter is still emitting lost().
    const std::shared_ptr<CameraAdapter> lost = m_status.adapter;
    logError(QStringLiteral("[CameraManager] ❌ 相机已无响应，连接断开: ") +
             toText(lost->cameraType()));
    setStatus(CameraStatus::lost());
    // Released as a stop would; the next start probes afresh.
    [](std::shared_ptr<CameraAdapter> adapter) -> QCoro::Task<> {
        // The adapter is a parameter, not a capture: parameters live in the coroutine's frame,
        // while captures would go with the temporary lambda at the first suspension. Nobody awaits
        // this task, so a failure is logged here.
        try {
            co_await adapter->dispose();
        } catch (const std::exception& e) {
            logError(QStringLiteral("[CameraManager] 释放物理句柄失败: ") +
                     QString::fromUtf8(e.what()));
        }
    }(lost);
}

void CameraManager::subscribe() {
    // Each start calls this; without the test, a second connection would handle every event twice.
    if (m_hotplug) return;
    m_hotplug = connect(&HardwareEventBus::instance(), &HardwareEventBus::cameraHotplug, this,
                        &CameraManager::onHardwareEvent);
}

void CameraManager::unsubscribe() {
    disconnect(m_hotplug);
    m_hotplug = {};
}

// Each call waits for the latch left by the one before and leaves its own. With start A, stop B
// and start C, B waits for A and C for B, in call order. An operation must not await start() or
// stop() itself: it would wait for its own latch.
QCoro::Task<bool> CameraManager::runSerialized(std::function<QCoro::Task<bool>()> operation) {
    const AsyncEvent previous = m_lastOperation;
    AsyncEvent mine;
    m_lastOperation = mine;
    co_await previous;
    try {
        const bool result = co_await operation();
        mine.set({});
        co_return result;
    } catch (...) {
        // Opened on failure too, or every later operation would hang. The exception goes to this
        // caller, not to the next in line.
        mine.set({});
        throw;
    }
}

QCoro::Task<bool> CameraManager::start(std::optional<QVariantMap> options) {
    if (options) m_lastOptions = options;
    // Settled at the call, not when its turn comes, so a later start cannot change what a waiting
    // one uses. New options replace the kept ones whole; they are not merged.
    const std::optional<QVariantMap> used = options ? options : m_lastOptions;
    // Subscribing belongs inside the queued operation: done earlier, a stop still waiting ahead
    // would undo it.
    std::function<QCoro::Task<bool>()> operation = [this, used]() -> QCoro::Task<bool> {
        // Every start follows attach and detach events again, until the next stop.
        subscribe();
        QCoro::Task<bool> probing = probe(used);
        const bool found = co_await probing;
        co_return found;
    };
    QCoro::Task<bool> serialized = runSerialized(std::move(operation));
    const bool ready = co_await serialized;
    co_return ready;
}

QCoro::Task<> CameraManager::stop() {
    std::function<QCoro::Task<bool>()> operation = [this]() -> QCoro::Task<bool> {
        co_await releaseActive();
        unsubscribe();
        // The value only fits runSerialized(); stop() drops it.
        co_return true;
    };
    QCoro::Task<bool> serialized = runSerialized(std::move(operation));
    co_await serialized;
}

QCoro::Task<std::optional<QByteArray>> CameraManager::capture() {
    if (m_status.state != CameraState::ready || !m_status.adapter) co_return std::nullopt;
    // Held for the whole picture: a stop meanwhile cannot delete the adapter.
    const std::shared_ptr<CameraAdapter> adapter = m_status.adapter;
    std::optional<QByteArray> picture = co_await adapter->takePicture();
    co_return picture;
}

// Runs only as start()'s queued operation. If the first strategy is unavailable, the second fails
// to initialise and the third succeeds, the status goes off, initializing, initializing, ready.
QCoro::Task<bool> CameraManager::probe(std::optional<QVariantMap> options) {
    logInfo(QStringLiteral("[CameraManager] 🚀 开始全自动探测硬件流程..."));
    // The previous camera is let go first, since the probe may open the same device again.
    co_await releaseActive();
    for (const auto& strategy : m_strategies) {
        if (isExactlyTrue(options, "skipInternal") &&
            dynamic_cast<InternalCameraStrategy*>(strategy.get())) {
            logInfo(QStringLiteral("[CameraManager] ⏭️ 参数指定跳过内置相机策略"));
            continue;
        }
        const QString name = strategy->typeName();
        logInfo(QStringLiteral("[CameraManager] 🔎 正在尝试探测策略: ") + name +
                QStringLiteral("..."));
        const bool available = co_await strategy->isAvailable();
        if (!available) {
            logDebug(QStringLiteral("[CameraManager] ⏭️ 策略 ") + name +
                     QStringLiteral(" 不可用，跳过"));
            continue;
        }
        const std::shared_ptr<CameraAdapter> adapter = strategy->createAdapter();
        const CameraType type = adapter->cameraType();
        const QString typeText = toText(type);
        logInfo(QStringLiteral("[CameraManager] 🎯 策略匹配成功: ") + name +
                QStringLiteral(", 尝试激活 ") + typeText);
        setStatus(CameraStatus::initializing(type));
        std::exception_ptr failure;
        bool ready = false;
        try {
            QCoro::Task<bool> starting = adapter->initialize(options);
            ready = co_await starting;
        } catch (...) {
            // An exception counts as a failed camera, not a failed probe: it is logged below and
            // the next strategy gets its turn.
            failure = std::current_exception();
        }
        if (failure) {
            logWarning(QStringLiteral("[CameraManager] ⚠️ ") + typeText +
                       QStringLiteral(" 初始化异常 (跳过并尝试后继策略): ") +
                       exceptionText(failure));
            continue;
        }
        if (ready) {
            // The adapter enters the status only here, so capture() answers none while it is still
            // initialising.
            setStatus(CameraStatus::ready(adapter));
            logInfo(QStringLiteral("[CameraManager] ✅ 相机已就绪: ") + typeText);
            co_return true;
        }
        logWarning(QStringLiteral("[CameraManager] ⚠️ ") + typeText +
                   QStringLiteral(" 初始化返回失败，继续探测后续策略"));
    }
    logError(QStringLiteral("[CameraManager] ❌ 遍历完所有硬件策略，未发现可用相机"));
    setStatus(CameraStatus::noCamera());
    co_return false;
}

QCoro::Task<> CameraManager::releaseActive() {
    if (const std::shared_ptr<CameraAdapter> adapter = m_status.adapter) {
        try {
            // The local pointer keeps the adapter alive across this wait. A failed dispose is
            // logged and the status still becomes off, so a probe can go on.
            co_await adapter->dispose();
        } catch (const std::exception& e) {
            logError(QStringLiteral("[CameraManager] 释放物理句柄失败: ") +
                     QString::fromUtf8(e.what()));
        }
    }
    setStatus(CameraStatus::off());
}

// The task is not awaited; it runs on alone, with its own copy of the event because the signal's
// reference may not outlast the first suspension.
void CameraManager::onHardwareEvent(const CameraHotplugEvent& event) { handleHardwareEvent(event); }

QCoro::Task<> CameraManager::handleHardwareEvent(CameraHotplugEvent event) {
    logInfo(QStringLiteral("[CameraManager] 收到物理硬件波动信号: ") + event.toString());
    const std::optional<CameraType> current = activeCameraType();
    if (event.type == HotplugEventType::connected) {
        // A DSLR replaces any other type, or none; a UVC camera replaces only the internal one. So
        // UVC attached while a DSLR is active changes nothing.
        if (event.cameraType == CameraType::dslr && current != CameraType::dslr) {
            logInfo(QStringLiteral("[CameraManager] 检测到高优先级单反接入，准备切换..."));
        } else if (event.cameraType == CameraType::uvc && current == CameraType::internal) {
            logInfo(QStringLiteral("[CameraManager] 检测到外置 UVC 相机接入，自动尝试升级设备..."));
        } else {
            co_return;
        }
    } else {
        // Types are compared, not single devices: a detach matters only when its type is the one
        // in the status.
        if (!current || event.cameraType != *current) co_return;
        logWarning(QStringLiteral("[CameraManager] 核心设备断开连接，执行自愈探测流程..."));
        co_await releaseActive();
    }
    try {
        // Without options, so the last given ones, such as skipInternal, hold for this probe too.
        // It queues behind any operation already running.
        QCoro::Task<bool> restarting = start();
        co_await restarting;
    } catch (const std::exception& e) {
        logError(QStringLiteral("[CameraManager] 热插拔后重新探测失败: ") +
                 QString::fromUtf8(e.what()));
    }
}
