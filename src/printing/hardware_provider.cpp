/*
 * Tracks one selected printer (connected, ready, status text, supply counters) and starts or stops
 * the cloud print queue to match. State comes from three sides: status answers asked of the
 * hardware service, connection events, and fault, outage or print error signals. Status answers
 * pass through doRefreshPrinterStatus, whether the idle timer, a scan, a new choice or the queue's
 * pull gate asked. m_hardwareBusy and m_scanning keep those questions from overlapping. A held
 * fault overrides a ready answer until the operator connects or disconnects a printer. Coroutines
 * here outlive their callers, so they recheck a QPointer after waiting before they touch members.
 */
#include "printing/hardware_provider.h"

#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>

#include "app/clock.h"
#include "app/event_buses.h"
#include "app/log_service.h"
#include "app/preference_store.h"
#include "app/time_limit.h"
#include "printing/hardware_service.h"
#include "printing/print_task_service.h"
#include "printing/printer_fault_signal.h"
#include "printing/printer_maps.h"
#include "printing/printer_messages.h"
#include "printing/printer_service.h"
#include "printing/stopped_queue.h"

namespace {

const QString kTag = QStringLiteral("[HardwareProvider] ");

// The settings are stored under these exact strings: a changed key makes the booth start as if
// that setting had never been saved.
const QString kSelectedPrinterKey = QStringLiteral("hardware.selectedPrinter");
const QString kSerialNumberKey = QStringLiteral("hardware.currentPrinterSerialNumber");
const QString kListenerKey = QStringLiteral("hardware.isNetworkPrintListenerEnabled");
const QString kEpsonPrintTypeKey = QStringLiteral("hardware.epsonPrintType");
const QString kDefaultEpsonPrintType = QStringLiteral("EPS_MTID_PGPHOTO");

const QString kUsb = QStringLiteral("usb");
const QString kWifi = QStringLiteral("wifi");
const QString kDnp = QStringLiteral("DNP");

// These keys are read from status answers and connection events, so the side that fills those maps
// must spell them the same way.
const QString kSerialNumber = QStringLiteral("serialNumber");
const QString kPaperEnd = QStringLiteral("paperEnd");
const QString kMsg = QStringLiteral("msg");
const QString kTotalCount = QStringLiteral("totalCount");
const QString kUsedCount = QStringLiteral("usedCount");
const QString kConsumableLevel = QStringLiteral("consumableLevel");
const QString kMediaInfo = QStringLiteral("mediaInfo");

namespace Word {
const QString attached = QStringLiteral("attached");
const QString connected = QStringLiteral("connected");
const QString success = QStringLiteral("success");
const QString busy = QStringLiteral("busy");
const QString ok = QStringLiteral("ok");
const QString initializing = QStringLiteral("initializing");
const QString error = QStringLiteral("error");
const QString disconnected = QStringLiteral("disconnected");
const QString detached = QStringLiteral("detached");
}  // namespace Word

namespace Text {
const QString timedOut = QStringLiteral("打印机通信超时");
const QString abnormal = QStringLiteral("打印机状态异常");
const QString disconnected = QStringLiteral("已断开连接");
const QString silentUsb = QStringLiteral("打印机通信中(暂未就绪)");
const QString initializing = QStringLiteral("正在初始化...");
const QString paperEnd = QStringLiteral("纸张耗尽");
const QString printing = QStringLiteral("正在打印...");
const QString connecting = QStringLiteral("正在连接打印机...");
}  // namespace Text

// A key that is present but holds an invalid or null value counts as absent. Without this,
// toString would turn a null into an empty text and the fallbacks behind value_or would not apply.
bool hasValue(const QVariantMap& map, const QString& key) {
    const auto it = map.constFind(key);
    return it != map.constEnd() && it->isValid() && !it->isNull();
}

std::optional<QString> textValue(const QVariantMap& map, const QString& key) {
    if (!hasValue(map, key)) return std::nullopt;
    return map.value(key).toString();
}

// A value that does not convert gives nothing rather than 0: "12" gives 12, "abc" gives no value,
// so a counter never shows a made-up zero.
std::optional<qint64> intValue(const QVariantMap& map, const QString& key) {
    if (!hasValue(map, key)) return std::nullopt;
    bool ok = false;
    const qint64 value = map.value(key).toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

// The status words of a printer that answers.
bool isConnectedWord(const QString& word) {
    // The word "connected" is not in this list: onPrinterEvent takes it as an event word, while a
    // status answer has to use one of these four.
    return word == Word::attached || word == Word::success || word == Word::busy ||
           word == Word::ok;
}

// Accepts a real boolean and nothing else. The text "true" or the number 1 counts as false here,
// although QVariant::toBool alone would convert both.
bool isTrue(const QVariant& value) { return value.typeId() == QMetaType::Bool && value.toBool(); }

QString mapText(const std::optional<QVariantMap>& map) {
    if (!map) return QStringLiteral("null");
    return QString::fromUtf8(
        QJsonDocument(QJsonObject::fromVariantMap(*map)).toJson(QJsonDocument::Compact));
}

// The timeout text is fixed and does not read the limit that was used, so it suits outcomes
// limited by kStatusLimitMs, as in loadSettings and doRefreshPrinterStatus.
template <typename T>
QString whyFailed(const TimeLimited<T>& outcome) {
    return outcome.timedOut ? QStringLiteral("TimeoutException after 10s") : outcome.errorText();
}

// A stored setting the booth cannot use starts as if absent (no printer, the
// listener off): the operator's log says so, and in which file.
void warnIgnoredSetting(const PreferenceStore& prefs, const QString& key, const std::exception& e) {
    logWarning(kTag + QStringLiteral("⚠️ 读取设置失败 ") + key + QStringLiteral(" (") +
               QFileInfo(prefs.filePath()).fileName() + QStringLiteral("): ") +
               QString::fromUtf8(e.what()));
}

// A missing setting and an unreadable one both come back as no value; the difference is that the
// unreadable one leaves a warning in the log.
std::optional<QString> readText(PreferenceStore& prefs, const QString& key) {
    try {
        return prefs.getString(key);
    } catch (const std::exception& e) {
        warnIgnoredSetting(prefs, key, e);
        return std::nullopt;
    }
}

}  // namespace

const QString HardwareProvider::kPrintJobTimeoutKey =
    QStringLiteral("hardware.printJobTimeoutSeconds");

int HardwareProvider::printJobTimeoutSeconds() {
    try {
        const std::optional<qint64> stored =
            PreferenceStore::instance().getInt(kPrintJobTimeoutKey);
        // The range is checked on the 64-bit value before it is narrowed. A stored 4294967301
        // would turn into 5 if it were cast to int first and would then pass as valid. Zero,
        // negative and too large values fall through to the default.
        if (stored && *stored >= 1 && *stored <= kMaxPrintJobTimeoutSeconds) return int(*stored);
        if (stored)
            debugPrint(kTag + QStringLiteral("打印任务超时设置无效，使用默认值: ") +
                       QString::number(*stored));
    } catch (const std::exception& e) {
        debugPrint(kTag + QStringLiteral("读取设置失败 ") + kPrintJobTimeoutKey +
                   QStringLiteral(": ") + QString::fromUtf8(e.what()));
    }
    return kDefaultPrintJobTimeoutSeconds;
}

HardwareProvider::HardwareProvider(QObject* parent) : HardwareProvider(Dependencies{}, parent) {}

HardwareProvider::HardwareProvider(Dependencies dependencies, QObject* parent)
    : QObject(parent), m_deps(dependencies) {
    // The signal object is shared by the whole process and may still carry flags from an earlier
    // provider, so both start lowered here.
    PrinterFaultSignal::instance().setHeld(false);
    PrinterFaultSignal::instance().setOutageOpen(false);
    // The gate captures a bare pointer to this object, which is why the destructor has to replace
    // it with an empty one. The settings load below is queued, so the constructor returns before
    // any setting is read or any signal is subscribed.
    printQueue().setPullGate([this] { return checkBeforePull(); });
    // Started, not awaited.
    QMetaObject::invokeMethod(
        this, [this] { loadSettings(); }, Qt::QueuedConnection);
}

// Cuts the ways back into this object before its members go: signal connections, timers and the
// pull gate. The print queue is still called here, so an injected queue has to outlive this
// provider. Coroutines that are still waiting find their QPointer null and leave.
HardwareProvider::~HardwareProvider() {
    disconnect(m_printerEventSubscription);
    disconnect(m_appEventSubscription);
    disconnect(m_faultSubscription);
    disconnect(m_outageSubscription);
    if (m_detachTimer) m_detachTimer->stop();
    if (m_idleRefresh) m_idleRefresh->stop();
    printQueue().setPullGate({});
    PrinterFaultSignal::instance().setHeld(false);
    PrinterFaultSignal::instance().setOutageOpen(false);
}

// An injected service wins; the singleton is not touched when one was given, which lets a test run
// without the real hardware.
HardwareService& HardwareProvider::hardware() const {
    return m_deps.hardware ? *m_deps.hardware : HardwareService::instance();
}

PrintTaskService& HardwareProvider::printQueue() const {
    return m_deps.printQueue ? *m_deps.printQueue : PrintTaskService::instance();
}

bool HardwareProvider::printRunning() const {
    return (m_deps.printer ? *m_deps.printer : PrinterService::instance()).isBusy();
}

// ---- start-up --------------------------------------------------------------------------------

void HardwareProvider::subscribe() {
    // The connection handles are kept so that the destructor can drop them one by one. This runs
    // once, from loadSettings; a second call would connect the slots again and overwrite the
    // handles.
    m_appEventSubscription = connect(&AppEventBus::instance(), &AppEventBus::message, this,
                                     &HardwareProvider::onGlobalPrintError);
    m_faultSubscription =
        connect(&PrinterFaultSignal::instance(), &PrinterFaultSignal::printerFault, this,
                &HardwareProvider::onPrinterFault);
    m_outageSubscription =
        connect(&PrinterFaultSignal::instance(), &PrinterFaultSignal::printerOutage, this,
                &HardwareProvider::onPrinterOutage);
    // The hardware connection comes last and inside a try: if the service cannot be reached, the
    // print error, fault and outage signals above are already connected.
    try {
        m_printerEventSubscription =
            connect(&hardware().printerEvents(), &WindowsHardwarePlatform::printerConnectionEvent,
                    this, &HardwareProvider::onPrinterEvent);
    } catch (const std::exception& e) {
        debugPrint(kTag + QStringLiteral("无法订阅打印机连接事件: ") + QString::fromUtf8(e.what()));
    }
}

// Runs once, from the event loop after construction. It reads the settings without waiting,
// subscribes to events, selects the stored printer again, asks for its status and then starts the
// idle timer, so a slow printer delays the last steps but not the settings.
QCoro::Task<> HardwareProvider::loadSettings() {
    QPointer<HardwareProvider> self(this);
    PreferenceStore& prefs = PreferenceStore::instance();
    m_selectedPrinter = readText(prefs, kSelectedPrinterKey);
    m_serialNumber = readText(prefs, kSerialNumberKey);
    try {
        m_isNetworkPrintListenerEnabled = prefs.getBool(kListenerKey).value_or(false);
    } catch (const std::exception& e) {
        warnIgnoredSetting(prefs, kListenerKey, e);
    }
    m_epsonPrintType = readText(prefs, kEpsonPrintTypeKey).value_or(kDefaultEpsonPrintType);
    // m_loaded goes up before the first wait, while m_startupDone goes up after the printer has
    // answered, failed or run past its limit.
    m_loaded = true;

    // Before anything that may wait: a print failure is heard even when the
    // printer never answers.
    subscribe();

    try {
        // One string was stored for the printer, the product name that connectDiscoveredPrinter
        // saved, so it has to fill both the name and the product name.
        if (m_selectedPrinter) {
            QVariantMap printer;
            printer.insert(PrinterKeys::name, *m_selectedPrinter);
            printer.insert(PrinterKeys::productName, *m_selectedPrinter);
            auto selection = hardware().selectPrinter(printer);
            co_await std::move(selection);
        }
    } catch (const std::exception& e) {
        debugPrint(kTag + QStringLiteral("重新选择已保存的打印机失败: ") +
                   QString::fromUtf8(e.what()));
    }
    // The provider may have been destroyed during the wait. The QPointer lives in the coroutine's
    // own frame, so it can be tested even then; touching a member before this test would use freed
    // memory.
    if (!self) co_return;

    auto check = withTimeLimit(hardware().checkCurrentPrinter(), kStatusLimitMs);
    const TimeLimited<std::optional<QVariantMap>> outcome = co_await std::move(check);
    if (!self) co_return;
    // A failed or late answer is logged. An empty answer, or one whose word is not a connected
    // one, passes without a branch and leaves the state as it is for the idle refresh to settle.
    if (!outcome.ok()) {
        debugPrint(kTag + QStringLiteral("启动时检查打印机失败: ") + whyFailed(outcome));
    } else if (const std::optional<QVariantMap>& status = *outcome.value;
               status && isConnectedWord(status->value(PrinterKeys::status).toString())) {
        // The stored printer answers from its queue, whichever driver
        // serves it (a system queue says "ok"): it is back as it was chosen.
        m_isConnected = true;
        m_brand = textValue(*status, PrinterKeys::brand);
        m_productName = textValue(*status, PrinterKeys::productName);
        m_serialNumber = textValue(*status, kSerialNumber);
        if (hasValue(*status, PrinterKeys::ip)) m_ip = textValue(*status, PrinterKeys::ip);
        if (textValue(*status, PrinterKeys::port) == kUsb) {
            m_port = kUsb;
            m_usbConnected = true;
        }
        takeCounters(*status);
        applyPrinterStatus(*status);
        if (m_isNetworkPrintListenerEnabled && m_isReady) printQueue().start(m_brand);
    }
    // From now on the printer is asked while no print runs: a stored
    // printer that is not back ready (a stopped queue, no paper, CUPS not up
    // yet) is seen ready, and the listener starts, without anyone tapping.
    startIdleRefresh();
    noteListenerHeld();
    m_startupDone = true;
    notify();
}

// ---- refresh ---------------------------------------------------------------------------------

QCoro::Task<> HardwareProvider::refreshPrinterStatus() {
    // A refused refresh is dropped, not queued: the caller's await ends at once, the state stays
    // as it was and no notice goes out. The same holds for the two limits below.
    if (m_hardwareBusy || m_scanning) {
        debugPrint(kTag + QStringLiteral("硬件操作正在进行中，跳过 refreshPrinterStatus"));
        co_return;
    }
    const qint64 now = Clock::instance().monotonicMillis();
    // onPrinterEvent sets this time so that a printer just plugged in is left alone while it
    // starts. Both sides use the monotonic clock, so a change of the wall clock cannot stretch or
    // cut the pause.
    if (m_initCooldownUntil && now < *m_initCooldownUntil) {
        debugPrint(kTag + QStringLiteral("初始化冷却期内，跳过 refreshPrinterStatus 请求"));
        co_return;
    }
    // With the 10 s interval, a poll at 100000 ms blocks one at 105000 ms, and one at 110000 ms
    // goes through because the comparison is strict. The time is noted before the question, so a
    // poll that fails also counts.
    if (m_brand == kDnp) {
        if (m_lastDnpPoll && now - *m_lastDnpPoll < kDnpPollIntervalMs) {
            debugPrint(kTag +
                       QStringLiteral("DNP 打印机限制频繁状态轮询 (10s 冷却)，直接返回缓存状态"));
            co_return;
        }
        m_lastDnpPoll = now;
    }
    debugPrint(kTag + QStringLiteral("正在刷新打印机状态..."));
    QPointer<HardwareProvider> self(this);
    // The flag stays up across the wait. The catch below matters for it: an exception that escaped
    // would leave m_hardwareBusy up, and later refreshes and scans would be refused.
    m_hardwareBusy = true;
    try {
        auto refresh = doRefreshPrinterStatus();
        co_await std::move(refresh);
    } catch (const std::exception& e) {
        debugPrint(kTag + QStringLiteral("refreshPrinterStatus 失败: ") +
                   QString::fromUtf8(e.what()));
    }
    if (!self) co_return;
    m_hardwareBusy = false;
    noteListenerHeld();
    notify();
}

void HardwareProvider::noteListenerHeld() {
    // Nothing else tells the operator why no cloud task prints: the log
    // file says so once, with what to set.
    const bool held = m_isNetworkPrintListenerEnabled && m_statusMessage &&
                      m_statusMessage->startsWith(noJobHistoryText());
    // The warning is written when the state changes from not held to held. m_listenerHeldNoted
    // follows the state both ways, so the warning can come again after the condition has cleared
    // and returned.
    if (held && !m_listenerHeldNoted)
        logWarning(kTag + QStringLiteral("⚠️ 云端打印监听未运行: ") + *m_statusMessage);
    m_listenerHeldNoted = held;
}

// Asks the printer and turns the answer into state, in up to two questions: getPrinterStatus for a
// connected printer, then checkCurrentPrinter if that gave nothing, an error or a disconnect. It
// neither raises m_hardwareBusy nor notifies; its callers do both. An answer from the second
// question, even an empty one, replaces the first.
QCoro::Task<> HardwareProvider::doRefreshPrinterStatus() {
    QPointer<HardwareProvider> self(this);
    std::optional<QVariantMap> answer;
    if (m_isConnected && m_brand) {
        auto first = withTimeLimit(hardware().getPrinterStatus(), kStatusLimitMs);
        const TimeLimited<std::optional<QVariantMap>> outcome = co_await std::move(first);
        if (!self) co_return;
        if (outcome.ok()) {
            answer = *outcome.value;
        } else {
            debugPrint(kTag + QStringLiteral("getPrinterStatus 检查超时 (10s): ") +
                       whyFailed(outcome));
            // A failure is written as an error answer so that the second question is asked. If
            // that one fails too, this answer stands: the screen shows the timeout text, a USB
            // printer is kept as connected but not ready, and one on another port is marked
            // disconnected.
            answer = QVariantMap{{PrinterKeys::status, Word::error}, {kMsg, Text::timedOut}};
        }
    }
    const QString firstWord = answer ? answer->value(PrinterKeys::status).toString() : QString();
    if (!answer || firstWord == Word::error || firstWord == Word::disconnected) {
        auto second = withTimeLimit(hardware().checkCurrentPrinter(), kStatusLimitMs);
        const TimeLimited<std::optional<QVariantMap>> outcome = co_await std::move(second);
        if (!self) co_return;
        if (outcome.ok()) {
            answer = *outcome.value;
        } else {
            debugPrint(kTag + QStringLiteral("checkCurrentPrinter 检查超时 (10s): ") +
                       whyFailed(outcome));
        }
    }

    const QString word = answer ? answer->value(PrinterKeys::status).toString() : QString();
    // A printer that is still starting counts as connected, but its readiness, brand and counters
    // stay untouched and the queue is not started; a later refresh settles them.
    if (word == Word::initializing) {
        m_isConnected = true;
        m_statusMessage = Text::initializing;
        co_return;
    }
    if (isConnectedWord(word)) {
        m_isConnected = true;
        // A key missing from the answer leaves the known value alone, while a key that is present
        // with a null value clears it.
        if (answer->contains(PrinterKeys::brand)) m_brand = textValue(*answer, PrinterKeys::brand);
        if (answer->contains(PrinterKeys::productName))
            m_productName = textValue(*answer, PrinterKeys::productName);
        if (answer->contains(PrinterKeys::ip)) m_ip = textValue(*answer, PrinterKeys::ip);
        // Some answers give a device path in the address field, so "/dev/usb/lp0" or a text
        // containing "USB" in any letter case counts as USB even without a port. If the answer has
        // no address, m_ip is still the one known before.
        const bool usb = textValue(*answer, PrinterKeys::port) == kUsb ||
                         (m_ip && (m_ip->startsWith(QLatin1String("/dev/")) ||
                                   m_ip->toUpper().contains(QLatin1String("USB"))));
        if (usb) {
            m_port = kUsb;
            m_usbConnected = true;
        } else {
            m_port = kWifi;
        }
        takeCounters(*answer);
        applyPrinterStatus(*answer);
        // Must follow applyPrinterStatus, which may just have set m_isReady to true, and precede
        // startQueueIfStopped, which would start the queue on that value.
        holdFault();
        // A queue that takes no jobs serves no cloud task (each would fail);
        // it serves again once it takes them.
        if (isTrue(answer->value(PrinterKeys::queueStopped)))
            stopQueueForPrinter(m_statusMessage.value_or(QString()));
        startQueueIfStopped(false);
        co_return;
    }

    debugPrint(kTag + QStringLiteral("刷新检测到未连接或异常状态: ") + mapText(answer));
    // Reached by an error word and by any word not handled above, including an empty one. The
    // latter takes its readiness and text from the fields of the answer and leaves the connection
    // flag alone.
    if (answer && word != Word::disconnected) {
        if (word == Word::error) {
            m_isReady = false;
            std::optional<QString> why = textValue(*answer, kMsg);
            if (!why) why = textValue(*answer, PrinterKeys::message);
            m_statusMessage = why.value_or(Text::abnormal);
            // A USB printer that reports an error is still plugged in, so it stays connected and
            // not ready. On another port the error ends the connection and stops the queue; the
            // text set above survives, since markDisconnected does not touch it.
            if (m_port != kUsb) markDisconnected();
        } else {
            applyPrinterStatus(*answer);
        }
        co_return;
    }
    if (!answer && m_usbConnected) {
        // A USB printer that does not answer is busy on the bus more often
        // than unplugged; the queue keeps running.
        debugPrint(kTag + QStringLiteral("🛡️ USB 打印机检测返回 null "
                                         "(可能为瞬时通讯超时/冲突)，忽略物理断开判定，"
                                         "仅置为未就绪以维持轮询服务。"));
        m_isReady = false;
        m_statusMessage = Text::silentUsb;
        holdFault();
        startQueueIfStopped(true);
        co_return;
    }
    // Left for here are an explicit "disconnected" and an empty answer when no USB printer was
    // connected. The text comes from "msg", then the general message, then the fixed one.
    markDisconnected();
    std::optional<QString> why;
    if (answer) {
        why = textValue(*answer, kMsg);
        if (!why) why = textValue(*answer, PrinterKeys::message);
    }
    m_statusMessage = why.value_or(Text::disconnected);
}

// Installed as the queue's pull gate by the constructor. It answers true for a printer that can
// take a job now, and it stops the queue itself when the printer cannot serve, so a refusal may
// also end the polling until a refresh starts it again.
QCoro::Task<bool> HardwareProvider::checkBeforePull() {
    if (m_printerFault) {
        stopQueueForPrinter(*m_printerFault);
        co_return false;
    }
    // A refresh or a scan asks the printer right now: the next cycle asks.
    if (m_hardwareBusy || m_scanning) co_return false;
    const qint64 now = Clock::instance().monotonicMillis();
    QPointer<HardwareProvider> self(this);
    // A DNP printer is asked at most every 10 s (its status opens its
    // port): a ready answer that recent stands, and only its queue is
    // asked (CUPS reachable, the queue taking jobs).
    const std::optional<QString> queue = m_productName ? m_productName : m_selectedPrinter;
    // With a check every 5 s, a full answer at 0 s serves the check at 5 s through the queue
    // question alone, and the check at 10 s asks the printer again. A printer that is not ready,
    // or has no known queue name, always takes the full way below.
    if (m_brand == kDnp && m_lastDnpPoll && now - *m_lastDnpPoll < kDnpPollIntervalMs &&
        m_isConnected && m_isReady && queue) {
        std::optional<QString> refused;
        try {
            auto check = queueRefusalMessage(hardware().platform().spooler(), *queue, QString(),
                                             HoldingReasons::leaveToTheDriver);
            refused = co_await std::move(check);
        } catch (const std::exception& e) {
            debugPrint(kTag + QStringLiteral("拉取前检查打印队列失败: ") +
                       QString::fromUtf8(e.what()));
        }
        if (!self) co_return false;
        if (!refused) co_return true;
        // Lowering m_isReady also closes the short way above, so a refusal cannot be followed by a
        // ready answer until a full refresh has seen the printer ready.
        m_isReady = false;
        m_statusMessage = refused;
        debugPrint(kTag + QStringLiteral("⏸ 打印机未就绪，不拉取云端打印任务: ") + *refused);
        stopQueueForPrinter(*refused);
        notify();
        co_return false;
    }
    // Screens hear of it only when the answer changed what they show: the
    // question comes every 5 s, and a dialog is rebuilt at each notice.
    const QVariantList before = shownState();
    // doRefreshPrinterStatus is called directly because refreshPrinterStatus could return early,
    // in the cooldown or the DNP interval, and would notify after each question. The busy flag
    // therefore has to be raised and lowered here.
    m_hardwareBusy = true;
    try {
        auto refresh = doRefreshPrinterStatus();
        co_await std::move(refresh);
    } catch (const std::exception& e) {
        debugPrint(kTag + QStringLiteral("拉取前检查打印机失败: ") + QString::fromUtf8(e.what()));
    }
    if (!self) co_return false;
    m_hardwareBusy = false;
    // The brand is tested after the refresh, which may have just learned it. The time is the one
    // taken before the question, so the interval runs from the start of a poll, as in
    // refreshPrinterStatus.
    if (m_brand == kDnp) m_lastDnpPoll = now;
    const bool ready = m_isConnected && m_isReady && !m_printerFault;
    if (!ready) {
        const QString why = m_statusMessage.value_or(QString());
        debugPrint(kTag + QStringLiteral("⏸ 打印机未就绪，不拉取云端打印任务: ") + why);
        // The silent USB case is left running because doRefreshPrinterStatus keeps the queue alive
        // for it on purpose. This pull is still refused, and the next check asks again.
        if (!(m_isConnected && m_usbConnected && m_statusMessage == Text::silentUsb))
            stopQueueForPrinter(why);
    }
    noteListenerHeld();
    if (shownState() != before) notify();
    co_return ready;
}

// checkBeforePull compares two of these lists to decide whether to notify. A field that screens
// show has to be listed here, or its change during a pull check goes unannounced. An absent value
// becomes an invalid QVariant, so it differs from 0 and from an empty text.
QVariantList HardwareProvider::shownState() const {
    const auto text = [](const std::optional<QString>& value) {
        return value ? QVariant(*value) : QVariant();
    };
    const auto number = [](const std::optional<qint64>& value) {
        return value ? QVariant(*value) : QVariant();
    };
    return {m_isConnected,        m_isReady,          text(m_statusMessage), text(m_brand),
            text(m_productName),  text(m_ip),         text(m_port),          m_usbConnected,
            number(m_totalCount), number(m_usedCount), number(m_consumableLevel),
            text(m_mediaInfo)};
}

// Reads connection, brand, readiness and fault as they stand, so callers have to settle those
// first. A queue that is already running is left alone, which makes repeated calls harmless.
void HardwareProvider::startQueueIfStopped(bool afterSilentUsb) {
    if (!m_isNetworkPrintListenerEnabled || !m_isConnected || !m_brand || printQueue().isRunning())
        return;
    // A printer that failed a job serves nothing until the operator acts.
    if (m_printerFault) return;
    // A printer that cannot print takes no cloud task: each would be
    // reported failed. A silent USB printer is the exception: it is more
    // often busy on the bus than unable.
    if (!afterSilentUsb && !m_isReady) return;
    debugPrint(
        kTag +
        (afterSilentUsb
             ? QStringLiteral(
                   "🛡️ [守护] 检测到轮询异常停止，正在自动恢复...")
             : QStringLiteral("🛡️ 检测到轮询异常停止，正在自动恢复...")));
    printQueue().start(m_brand);
}

// Does nothing for a queue that is not running, so repeated refusals do not repeat the log line.
void HardwareProvider::stopQueueForPrinter(const QString& why) {
    if (!printQueue().isRunning()) return;
    debugPrint(kTag + QStringLiteral("⛔ 打印机无法接单，停止云端打印监听: ") + why);
    printQueue().stop();
}

// Puts a held fault back over a fresh answer. With the fault "X", the text "打印失败: X" stays because
// it contains it, while any other text is replaced by "X".
void HardwareProvider::holdFault() {
    if (!m_printerFault) return;
    m_isReady = false;
    // The failure as a flow posted it ("打印失败: " and the fault) says the same.
    if (!m_statusMessage || !m_statusMessage->contains(*m_printerFault))
        m_statusMessage = m_printerFault;
}

// Called at start-up and after each new choice of printer. The timer is created once, and a
// running one is not restarted, so repeated choices cannot keep pushing the next refresh away.
void HardwareProvider::startIdleRefresh() {
    if (!m_idleRefresh) {
        m_idleRefresh = Clock::instance().createTimer(this);
        m_idleRefresh->setSingleShot(false);
        connect(m_idleRefresh, &ClockTimer::timeout, this, [this] {
            // The timer keeps running without a selected printer and just skips its turn, so a
            // printer saved later is picked up without a new start.
            if (!m_selectedPrinter) return;
            // A print asks its own printer; the refresh would only come
            // between it and CUPS.
            if (printRunning()) {
                debugPrint(kTag + QStringLiteral("打印进行中，跳过定时刷新"));
                return;
            }
            refreshPrinterStatus();
        });
    }
    if (!m_idleRefresh->isActive()) m_idleRefresh->start(kIdleRefreshMs);
}

// For brand "Canon" and product "SELPHY" with 3 of 18 used, the line is "Canon SELPHY (已用: 3/18)".
// The counts appear when both are known; without them and without a brand, the saved printer name
// is shown.
QString HardwareProvider::printerLine() const {
    const QString brand = m_brand.value_or(QString());
    const QString product = m_productName.value_or(QString());
    // A queue is often named after its printer, brand first
    // ("Canon_SELPHY_CP1500"): the brand is written once.
    const QString name = !brand.isEmpty() && product.startsWith(brand, Qt::CaseInsensitive)
                             ? product
                             : (brand + QLatin1Char(' ') + product).trimmed();
    if (m_usedCount && m_totalCount) {
        return name + QStringLiteral(" (已用: ") + QString::number(*m_usedCount) +
               QLatin1Char('/') + QString::number(*m_totalCount) + QLatin1Char(')');
    }
    if (!brand.isEmpty()) return name;
    return m_selectedPrinter.value_or(QString());
}

bool HardwareProvider::isRefreshingWhileIdle() const {
    return m_idleRefresh && m_idleRefresh->isActive();
}

// A key that is missing keeps the last known figure; a key that is present but null, or not a
// number for the three counters, clears it.
void HardwareProvider::takeCounters(const QVariantMap& status) {
    if (status.contains(kTotalCount)) m_totalCount = intValue(status, kTotalCount);
    if (status.contains(kUsedCount)) m_usedCount = intValue(status, kUsedCount);
    if (status.contains(kConsumableLevel)) m_consumableLevel = intValue(status, kConsumableLevel);
    if (status.contains(kMediaInfo)) m_mediaInfo = textValue(status, kMediaInfo);
}

// Derives readiness from one answer, starting from ready and letting later rules lower it. An
// explicit isReady is taken first, and paperEnd is looked at when that key is missing. Without a
// message the earlier status text stays, unless paperEnd or busy sets one.
void HardwareProvider::applyPrinterStatus(const QVariantMap& status) {
    bool ready = true;
    if (status.contains(PrinterKeys::isReady)) {
        ready = isTrue(status.value(PrinterKeys::isReady));
    } else if (isTrue(status.value(kPaperEnd))) {
        m_statusMessage = Text::paperEnd;
        ready = false;
    }
    // The text can overrule the flag: isReady true with the message "脱机" still ends as not ready.
    // The signs are matched with their letter case, so "Error" counts and "error" does not.
    std::optional<QString> message = textValue(status, kMsg);
    if (!message) message = textValue(status, PrinterKeys::message);
    if (message) {
        m_statusMessage = message;
        for (const char* sign : {"Error", "错误", "没有就绪", "Fail", "脱机"}) {
            if (message->contains(QString::fromUtf8(sign))) ready = false;
        }
    }
    // Checked last so that a printing printer shows the printing text and is not ready, whatever
    // its flag and message said.
    if (status.value(PrinterKeys::status).toString() == Word::busy) {
        m_statusMessage = Text::printing;
        ready = false;
    }
    m_isReady = ready;
    // Seen ready: an outage a refused job opened is over.
    if (ready) PrinterFaultSignal::instance().setOutageOpen(false);
}

// Brand, name, address, status text and the saved choice are kept, unlike in clearConnection. The
// idle refresh therefore goes on asking, and with m_isConnected down it goes straight to
// checkCurrentPrinter, which can bring the printer back.
void HardwareProvider::markDisconnected() {
    m_isConnected = false;
    m_isReady = false;
    m_usbConnected = false;
    m_port.reset();
    printQueue().stop();
}

// ---- scan and search -------------------------------------------------------------------------

QCoro::Task<> HardwareProvider::scanAndConnectPrinters() {
    // Both flags are raised for the whole scan. A USB attach event lowers m_hardwareBusy in the
    // middle of it, and m_scanning then still keeps refreshes, pull checks and a second scan out.
    if (m_hardwareBusy || m_scanning) {
        debugPrint(kTag + QStringLiteral("硬件操作正在进行中，跳过 scanAndConnectPrinters"));
        co_return;
    }
    QPointer<HardwareProvider> self(this);
    m_hardwareBusy = true;
    m_scanning = true;
    notify();
    try {
        auto refresh = doRefreshPrinterStatus();
        co_await std::move(refresh);
        if (!self) co_return;
        // A USB printer makes the network search needless and empties its list. A printer that is
        // still initializing gets no search either, but keeps the list. One connected over the
        // network does not stop the search.
        if (m_isConnected && (m_usbConnected || m_port == kUsb)) {
            debugPrint(kTag + QStringLiteral("✅ 检测到已连接外接(USB)打印机: ") +
                       m_brand.value_or(QStringLiteral("null")) + QStringLiteral(", 跳过网络搜索"));
            m_foundPrinters.clear();
        } else if (m_statusMessage != Text::initializing) {
            debugPrint(
                kTag +
                QStringLiteral(
                    "⚠️ 未检测到外接(USB)打印机，开始搜索网络打印机..."));
            auto search = searchWifiPrinters();
            co_await std::move(search);
        }
    } catch (const std::exception& e) {
        debugPrint(kTag + QStringLiteral("scanAndConnectPrinters 失败: ") +
                   QString::fromUtf8(e.what()));
    }
    if (!self) co_return;
    m_scanning = false;
    m_hardwareBusy = false;
    debugPrint(kTag + QStringLiteral("🚀 扫描/搜索流程结束"));
    notify();
}

// Runs under the flags raised by scanAndConnectPrinters. The list is emptied first and filled in
// one step at the end, so a search that breaks off leaves it empty rather than half filled.
QCoro::Task<> HardwareProvider::searchWifiPrinters() {
    QPointer<HardwareProvider> self(this);
    m_foundPrinters.clear();
    // All four at once, each with its own limit.
    auto epson = withTimeLimit(hardware().listEpsonPrinters(), kNetworkListingLimitMs);
    auto canon = withTimeLimit(hardware().listCanonPrinters(), kNetworkListingLimitMs);
    auto dnp =
        withTimeLimit(hardware().listPrinters(QStringLiteral("DNP")), kPrinterListingLimitMs);
    auto citizen =
        withTimeLimit(hardware().listPrinters(QStringLiteral("Citizen")), kPrinterListingLimitMs);
    // Waiting in turn takes as long as the slowest listing, not the sum, since the four are
    // already running. The results are locals, so one test of self after the last wait is enough.
    const TimeLimited<QList<QVariantMap>> epsonFound = co_await std::move(epson);
    const TimeLimited<QList<QVariantMap>> canonFound = co_await std::move(canon);
    const TimeLimited<QList<QVariantMap>> dnpFound = co_await std::move(dnp);
    const TimeLimited<QList<QVariantMap>> citizenFound = co_await std::move(citizen);
    if (!self) co_return;
    const QList<TimeLimited<QList<QVariantMap>>> listings{epsonFound, canonFound, dnpFound,
                                                          citizenFound};

    QList<QVariantMap> joined;
    QHash<QString, qsizetype> placeOf;
    for (const TimeLimited<QList<QVariantMap>>& listing : listings) {
        // An error in one listing ends the search with nothing found, while a listing past its
        // limit loses only its own printers.
        if (listing.error) {
            debugPrint(kTag + QStringLiteral("Failed during wifi printer search: ") +
                       listing.errorText());
            co_return;
        }
        if (!listing.value) continue;  // past its limit: nothing found there
        for (const QVariantMap& printer : *listing.value) {
            const QString ip = textValue(printer, PrinterKeys::ip).value_or(QString());
            if (ip.isEmpty()) continue;
            // One entry per address: the first one's place, the last one's data.
            if (const auto it = placeOf.constFind(ip); it != placeOf.constEnd()) {
                // For entries with addresses a, b and a again, the result is the second a followed
                // by b. The stored positions stay valid because entries are appended or
                // overwritten, never removed.
                joined[*it] = printer;
            } else {
                placeOf.insert(ip, joined.size());
                joined.append(printer);
            }
        }
    }
    m_foundPrinters = joined;
    debugPrint(kTag + QStringLiteral("发现 WiFi 打印机数量: ") + QString::number(joined.size()));
}

// ---- choices of the connection dialog and the print monitor ----------------------------------

QCoro::Task<> HardwareProvider::connectDiscoveredPrinter(QVariantMap printer) {
    // The map is taken by value because the coroutine goes on after the caller has returned. The
    // order matters: describe and save the choice, select it in the driver, resume its queue, drop
    // an old fault, refresh, and then decide about the listener.
    QPointer<HardwareProvider> self(this);
    m_isConnected = true;
    m_brand = textValue(printer, PrinterKeys::brand);
    m_productName = textValue(printer, PrinterKeys::productName);
    m_ip = textValue(printer, PrinterKeys::ip);
    m_serialNumber = textValue(printer, kSerialNumber);
    m_port = kWifi;
    m_statusMessage.reset();
    // Comes after m_serialNumber is set, since the save stores that member along with the name. It
    // has no wait inside, so it is finished when the call returns although it is not awaited.
    saveSelectedPrinter(m_productName);

    try {
        // The queue's name goes with the choice: the drivers select by it.
        const QString name = textValue(printer, PrinterKeys::name).value_or(QString());
        const QString product = m_productName.value_or(QString());
        // The two brand connectors need an address. A printer of either brand without one, and any
        // other brand, goes to selectPrinter with the whole map.
        const bool epson = m_brand == QLatin1String("Epson") && m_ip;
        const bool canon = m_brand == QLatin1String("Canon") && m_ip;
        auto selection = epson   ? hardware().connectEpsonPrinter(*m_ip, product, name)
                         : canon ? hardware().connectCanonPrinter(*m_ip, product, name)
                                 : hardware().selectPrinter(printer);
        co_await std::move(selection);
    } catch (const std::exception& e) {
        debugPrint(kTag + QStringLiteral("选择打印机失败: ") + QString::fromUtf8(e.what()));
    }
    if (!self) co_return;
    // The operator's choice is the act a stopped printer waits for: its
    // queue takes jobs again (the driver logs it) and a fault is forgotten.
    try {
        auto resume = hardware().resumeQueue();
        const QString refused = co_await std::move(resume);
        if (!self) co_return;
        if (!refused.isEmpty()) debugPrint(kTag + QStringLiteral("无法恢复打印队列: ") + refused);
    } catch (const std::exception& e) {
        if (!self) co_return;
        debugPrint(kTag + QStringLiteral("无法恢复打印队列: ") + QString::fromUtf8(e.what()));
    }
    // A printer connected again while it cannot print is asked at once:
    // the DNP gate would otherwise keep its stop on screen after its queue
    // took jobs again.
    if (m_printerFault || !m_isReady) m_lastDnpPoll.reset();
    // The fault has to go before the refresh: holdFault would otherwise force the printer back to
    // not ready, and the listener below would not start.
    if (m_printerFault) {
        debugPrint(kTag + QStringLiteral("操作员重新连接打印机，清除打印机故障: ") +
                   *m_printerFault);
        setFault(std::nullopt);
    }
    // Awaited, unlike the idle timer's call, because the choice between starting and stopping the
    // queue below reads the m_isReady it leaves behind.
    auto refresh = refreshPrinterStatus();
    co_await std::move(refresh);
    if (!self) co_return;
    // The listener serves the chosen printer once it can print; until then
    // it serves none (not the one chosen before either), and the refresh
    // every 30 s starts it.
    if (m_isReady) {
        if (m_isNetworkPrintListenerEnabled) printQueue().start(m_brand);
    } else {
        printQueue().stop();
    }
    startIdleRefresh();
}

// There is no wait inside, so the whole change is done when the call returns, and screens never
// see a half-cleared printer between two steps.
QCoro::Task<> HardwareProvider::disconnectPrinter() {
    m_isConnected = false;
    m_isReady = false;
    m_brand.reset();
    m_productName.reset();
    m_ip.reset();
    m_port.reset();
    // Without this the next dialog would open in USB mode.
    m_usbConnected = false;
    // The drivers forget the printer too, so that a refresh does not
    // connect it again; a scan still finds it to be chosen again.
    try {
        hardware().clearSelection();
    } catch (const std::exception& e) {
        debugPrint(kTag + QStringLiteral("清除打印机选择失败: ") + QString::fromUtf8(e.what()));
    }
    setFault(std::nullopt);
    // Saving no name deletes the stored printer and serial number, so the next start does not
    // select it again; the idle refresh also skips its turns from here on.
    saveSelectedPrinter(std::nullopt);
    printQueue().stop();
    notify();
    co_return;
}

// Name and serial number go together: callers set m_serialNumber before saving a name, and saving
// no name clears the member too. Nothing here waits, so callers may leave the task unawaited.
QCoro::Task<> HardwareProvider::saveSelectedPrinter(std::optional<QString> name) {
    m_selectedPrinter = name;
    PreferenceStore& prefs = PreferenceStore::instance();
    if (!name) {
        prefs.remove(kSelectedPrinterKey);
        prefs.remove(kSerialNumberKey);
        m_serialNumber.reset();
    } else {
        prefs.setString(kSelectedPrinterKey, *name);
        if (m_serialNumber) prefs.setString(kSerialNumberKey, *m_serialNumber);
    }
    notify();
    co_return;
}

// The member changes and screens hear of it before the store is written, so the switch works for
// this run even if saving fails. A refused write and an exception both end in the failure log
// line.
QCoro::Task<> HardwareProvider::setNetworkPrintListenerEnabled(bool enabled) {
    m_isNetworkPrintListenerEnabled = enabled;
    notify();
    bool stored = false;
    try {
        stored = PreferenceStore::instance().setBool(kListenerKey, enabled);
    } catch (const std::exception& e) {
        debugPrint(kTag + QStringLiteral("保存网络打印任务监听开关失败: ") +
                   QString::fromUtf8(e.what()));
    }
    if (stored) {
        debugPrint(kTag + QStringLiteral("持久化保存网络打印任务监听开关: ") +
                   (enabled ? QStringLiteral("true") : QStringLiteral("false")));
    } else {
        debugPrint(kTag + QStringLiteral("保存网络打印任务监听开关失败"));
    }
    // On for a printer that is not ready (or failed a job): the refresh
    // every 30 s starts the queue once it is.
    if (!enabled) {
        printQueue().stop();
    } else if (m_isConnected && m_brand && m_isReady && !m_printerFault) {
        printQueue().start(m_brand);
    }
    co_return;
}

// ---- events ----------------------------------------------------------------------------------

void HardwareProvider::setFault(std::optional<QString> fault) {
    // Changes to m_printerFault go through here so that the shared held flag stays in step with
    // it; a direct assignment would leave the two apart.
    m_printerFault = std::move(fault);
    PrinterFaultSignal::instance().setHeld(m_printerFault.has_value());
    // A reconnect or a forgotten printer starts afresh.
    if (!m_printerFault) PrinterFaultSignal::instance().setOutageOpen(false);
}

// An outage is not stored as a fault, so the next answer that finds the printer ready lifts it in
// applyPrinterStatus. A held fault is stronger and keeps its own text.
void HardwareProvider::onPrinterOutage(const QString& text) {
    if (m_printerFault) return;
    debugPrint(kTag + QStringLiteral("打印机暂时无法接单，恢复前保持未就绪: ") + text);
    m_isReady = false;
    m_statusMessage = text;
    stopQueueForPrinter(text);
    notify();
}

// The first fault stays until the operator connects or disconnects a printer; later ones are
// logged and dropped, so the screen keeps the original cause.
void HardwareProvider::onPrinterFault(const QString& text) {
    if (m_printerFault) {
        debugPrint(kTag + QStringLiteral("打印机已处于故障状态，忽略新的故障: ") + text);
        return;
    }
    debugPrint(kTag + QStringLiteral("打印机故障，在重新连接前保持未就绪: ") + text);
    setFault(text);
    m_isReady = false;
    m_statusMessage = text;
    stopQueueForPrinter(text);
    notify();
}

// Changes what is shown but neither holds a fault nor stops the queue, so the next status answer
// may replace both the text and the readiness.
void HardwareProvider::onGlobalPrintError(const QString& text) {
    debugPrint(kTag + QStringLiteral("接收到全局打印错误，设置打印机为未就绪: ") + text);
    m_isReady = false;
    m_statusMessage = text;
    notify();
}

// Forgets the printer completely, including the stored choice and, through saveSelectedPrinter,
// the serial number. A held fault is not dropped: unplugging the printer does not count as the
// operator's act that connectDiscoveredPrinter waits for.
void HardwareProvider::clearConnection() {
    m_isConnected = false;
    m_isReady = false;
    m_usbConnected = false;
    m_brand.reset();
    m_productName.reset();
    m_ip.reset();
    m_port.reset();
    m_totalCount.reset();
    m_usedCount.reset();
    m_consumableLevel.reset();
    m_mediaInfo.reset();
    m_statusMessage.reset();
    saveSelectedPrinter(std::nullopt);
    printQueue().stop();
    notify();
}

// Handles two groups of words, dropped and attached, and ignores others. A USB printer takes
// precedence over a network one, and a newly attached printer is shown at once and checked a
// little later.
void HardwareProvider::onPrinterEvent(const QVariantMap& event) {
    const QString status = event.value(PrinterKeys::status).toString();
    const bool usbEvent = textValue(event, PrinterKeys::port) == kUsb;

    if (status == Word::detached || status == Word::disconnected) {
        // The drop is acted on at once when neither the event nor the current printer is USB; if
        // either is, the delay below applies.
        if (!usbEvent && m_port != kUsb) {
            clearConnection();
            return;
        }
        // A USB printer often drops for a moment: only a drop that lasts clears it.
        if (!m_detachTimer) {
            m_detachTimer = Clock::instance().createTimer(this);
            m_detachTimer->setSingleShot(true);
            connect(m_detachTimer, &ClockTimer::timeout, this, [this] { clearConnection(); });
        }
        // Each new drop restarts the delay, so it is counted from the latest one. Until it runs
        // out the printer still counts as connected; an attach event in that time stops the timer
        // and nothing is cleared.
        m_detachTimer->stop();
        m_detachTimer->start(kDetachDebounceMs);
        return;
    }
    if (status != Word::attached && status != Word::connected) return;

    if (m_detachTimer) m_detachTimer->stop();
    // A USB printer displaces a network one. The old identity is wiped and the queue stopped
    // first, because the queue was started for the old brand.
    if (usbEvent && m_isConnected && m_port == kWifi) {
        m_isConnected = false;
        m_isReady = false;
        m_brand.reset();
        m_productName.reset();
        m_ip.reset();
        m_port.reset();
        m_serialNumber.reset();
        m_usbConnected = false;
        printQueue().stop();
    }
    // A network printer does not displace one connected by USB, so its event ends here and changes
    // no printer data.
    if (!usbEvent && m_isConnected && (m_usbConnected || m_port == kUsb)) return;

    const std::optional<QString> brand = textValue(event, PrinterKeys::brand);
    m_isConnected = true;
    // A DNP printer counts as ready from the event alone, and no delayed refresh is set for it
    // below. Other brands show as connecting until an answer says more.
    if (brand == kDnp) {
        m_isReady = true;
        m_statusMessage.reset();
    } else {
        m_isReady = false;
        m_statusMessage = Text::connecting;
    }
    // Lowered so that a question still waiting from before the plug-in does not make the coming
    // refresh skip its turn. A running scan still blocks through m_scanning.
    if (usbEvent) m_hardwareBusy = false;
    m_brand = brand;
    m_productName = textValue(event, PrinterKeys::productName);
    m_serialNumber = textValue(event, kSerialNumber);
    if (hasValue(event, PrinterKeys::ip)) m_ip = textValue(event, PrinterKeys::ip);
    takeCounters(event);
    // The test for an explicit true is needed because applyPrinterStatus takes a map without
    // isReady as ready, which would end the connecting state too early.
    if (isTrue(event.value(PrinterKeys::isReady))) applyPrinterStatus(event);
    if (usbEvent) {
        m_usbConnected = true;
        m_port = kUsb;
    }
    // The delayed refresh below goes through this cooldown as well, so kEventRefreshDelayMs must
    // not be shorter than kEventCooldownMs, or that refresh is skipped.
    m_initCooldownUntil = Clock::instance().monotonicMillis() + kEventCooldownMs;
    // Placed after the readiness was set above, so that plugging a faulted printer in again does
    // not make it look ready.
    holdFault();
    // Started even while the printer is still connecting; checkBeforePull answers false to the
    // queue until the printer is ready.
    if (m_isNetworkPrintListenerEnabled && !m_printerFault) printQueue().start(m_brand);
    if (brand != kDnp) {
        // The state is tested again when the delay ends: by then the printer may have gone, or a
        // pull check may have found it ready, and no refresh is needed.
        Clock::instance().singleShot(kEventRefreshDelayMs, this, [this] {
            if (m_isConnected && !m_isReady) refreshPrinterStatus();
        });
    }
    notify();
}
