/*
 * Turns hardware, print and window signals into dialogs and window changes. Each of the three USB
 * sources feeds its own debounce: a disconnect starts a timer, a reconnect in time cancels it, and
 * a timer that runs out leads to the one disconnect dialog they share. Print failures skip the
 * debounce and go straight to the printer error dialog. Both kinds of dialog need the root
 * overlay; what happens without one differs by path. start() makes the subscriptions and dispose()
 * ends them, with m_mounted telling the handlers which of the two came last.
 */
#include "shell/kiosk_app_state.h"

#include "app/clock.h"
#include "app/log_service.h"
#include "app/overlay_host.h"
#include "app/process_exit.h"
#include "shell/printer_error_dialog.h"
#include "shell/usb_disconnected_dialog.h"
#include "platform/method_channel.h"
#include "platform/window_control.h"
#include "printing/hardware_service.h"

namespace {
// An event as "{key: value, …}" text for the console lines.
QString mapText(const QVariantMap& map) {
    // QVariantMap iterates in key order, so port "usb" and status "detached" give {port: usb,
    // status: detached} however the event was filled. A value with no string form shows as empty
    // text.
    QStringList parts;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        parts << it.key() + QStringLiteral(": ") + it.value().toString();
    }
    return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
}
}  // namespace

KioskAppState::KioskAppState(QObject* parent) : QObject(parent) {
    // Filled by position: timer, then the texts logged when the watch starts, when it runs out and
    // when a reconnect cancels it.
    m_camera = {nullptr, QStringLiteral("[UsbMonitor] 检测到相机 USB 连接断开，进入 2 秒防抖观察期..."),
                QStringLiteral("[UsbMonitor] 观察期结束，正式确认相机断开"),
                QStringLiteral("[UsbMonitor] 🛡️ 检测到抖动重连，取消相机断开提示")};
    m_printer = {nullptr,
                 QStringLiteral("[UsbMonitor] 检测到 USB 打印机断开，进入 2 秒防抖观察期..."),
                 QStringLiteral("[UsbMonitor] 观察期结束，正式确认打印机断开"),
                 QStringLiteral("[UsbMonitor] 🛡️ 检测到抖动重连，取消打印机断开提示")};
    m_device = {nullptr,
                QStringLiteral("[UsbMonitor] 检测到任意 USB 设备物理断开，进入 2 秒防抖观察期..."),
                QStringLiteral("[UsbMonitor] 观察期结束，正式确认物理 USB 设备已断开"),
                QStringLiteral("[UsbMonitor] 🛡️ 检测到物理 USB 设备快速连回，取消断开提示")};
}

KioskAppState::~KioskAppState() { dispose(); }

void KioskAppState::start(const Sources& sources) {
    if (m_mounted) return;
    m_mounted = true;
    m_window = sources.window;
    if (m_window) {
        m_windowSubscription =
            connect(m_window, &WindowControl::restored, this, &KioskAppState::onWindowRestore);
        m_activationSubscription =
            connect(m_window, &WindowControl::activated, this, &KioskAppState::onWindowActivated);
    }
    m_appEventSubscription =
        connect(&AppEventBus::instance(), &AppEventBus::message, this, &KioskAppState::onAppEvent);
    m_unprintedSubscription = connect(&PrintTurns::instance(), &PrintTurns::unprinted, this,
                                      &KioskAppState::onUnprintedPrint);
    m_cameraEventSubscription = connect(&HardwareEventBus::instance(), &HardwareEventBus::cameraHotplug,
                                        this, &KioskAppState::onCameraHotplug);
    if (sources.hardware) {
        m_printerEventSubscription =
            connect(sources.hardware, &WindowsHardwarePlatform::printerConnectionEvent, this,
                    &KioskAppState::onPrinterConnectionEvent);
    } else {
        logError(QStringLiteral("[KioskAppState] hardware platform not set; printer events unwatched"));
    }
    if (sources.deviceChannel) {
        // Stays installed after dispose; a call then finds no state and is
        // answered like any other.
        QPointer<KioskAppState> self(this);
        sources.deviceChannel->setMethodCallHandler(
            [self](const QString& method, const QVariant& arguments) -> QVariant {
                return self ? self->onDeviceChannelCall(method, arguments) : QVariant();
            });
    }
}

void KioskAppState::dispose() {
    // Runs from the root view's destructor and again from this object's own; the flag turns the
    // second call into nothing. Handles that were never connected, such as the printer's without a
    // platform, are harmless to disconnect.
    if (!m_mounted) return;
    m_mounted = false;
    disconnect(m_windowSubscription);
    disconnect(m_activationSubscription);
    disconnect(m_appEventSubscription);
    disconnect(m_unprintedSubscription);
    disconnect(m_cameraEventSubscription);
    disconnect(m_printerEventSubscription);
    disconnect(m_rootWaitSubscription);
    for (Debounce* source : {&m_camera, &m_printer, &m_device}) {
        if (source->timer) {
            // deleteLater() only acts back in the event loop, so the timer is stopped first and
            // cannot fire in between.
            source->timer->stop();
            source->timer->deleteLater();
        }
        source->timer = nullptr;
    }
}

DialogRoute* KioskAppState::usbDialog() const { return m_usbDialog; }

PrinterErrorDialog* KioskAppState::printerErrorDialog() const { return m_printerError; }

bool KioskAppState::isPending(const Debounce& source) {
    return source.timer && source.timer->isActive();
}

bool KioskAppState::isCameraDebouncePending() const { return isPending(m_camera); }
bool KioskAppState::isPrinterDebouncePending() const { return isPending(m_printer); }
bool KioskAppState::isDeviceDebouncePending() const { return isPending(m_device); }

void KioskAppState::disconnectSignal(Debounce& source) {
    if (!m_mounted) return;
    debugPrint(source.observation);
    // A repeated disconnect starts the wait afresh: signals at 0 ms and 1500 ms are confirmed at
    // 3500 ms, not at 2000 ms.
    if (source.timer) {
        source.timer->stop();
        source.timer->deleteLater();
    }
    // Points at one of this object's own members, so it is valid for as long as the state itself.
    Debounce* s = &source;
    source.timer = Clock::instance().singleShot(kDebounceMs, this, [this, s] {
        // Cleared before the dialog is asked for, so the source no longer counts as pending and a
        // later reconnect finds nothing to cancel.
        s->timer = nullptr;
        debugPrint(s->confirmation);
        showUsbDisconnectedDialog();
    });
}

void KioskAppState::reconnectSignal(Debounce& source) {
    // Only a running watch can be cancelled. Unplugged at 0 ms and back at 1200 ms, no dialog
    // comes; back at 2500 ms, the disconnect is already confirmed and the reconnect is ignored.
    if (!isPending(source)) return;
    debugPrint(source.cancel);
    source.timer->stop();
    source.timer->deleteLater();
    source.timer = nullptr;
}

void KioskAppState::onPrinterConnectionEvent(const QVariantMap& event) {
    debugPrint(QStringLiteral("[UsbMonitor] 收到打印机连接状态信号: ") + mapText(event));
    // Printers on other ports are logged above but never start or cancel the USB watch.
    if (event.value(QStringLiteral("port")).toString() != QLatin1String("usb")) return;
    const QString status = event.value(QStringLiteral("status")).toString();
    if (status == QLatin1String("detached") || status == QLatin1String("disconnected")) {
        disconnectSignal(m_printer);
    } else if (status == QLatin1String("attached") || status == QLatin1String("connected")) {
        reconnectSignal(m_printer);
    }
}

void KioskAppState::onCameraHotplug(const CameraHotplugEvent& event) {
    debugPrint(QStringLiteral("[UsbMonitor] 收到相机物理热插拔信号: ") + event.toString());
    // Any event type other than disconnected counts as a reconnect.
    if (event.type == HotplugEventType::disconnected) {
        disconnectSignal(m_camera);
    } else {
        reconnectSignal(m_camera);
    }
}

QVariant KioskAppState::onDeviceChannelCall(const QString& method, const QVariant&) {
    if (method == QLatin1String("onUsbDeviceDetached")) {
        debugPrint(QStringLiteral("[UsbMonitor] 收到全局物理 USB 设备拔出信号"));
        disconnectSignal(m_device);
    } else if (method == QLatin1String("onUsbDeviceAttached")) {
        reconnectSignal(m_device);
    }
    // Every method gets the same empty answer, including names that are not handled here.
    return {};
}

void KioskAppState::showUsbDisconnectedDialog() {
    // The shown flag is never reset, so whichever source confirms first brings up the dialog and
    // later disconnects add nothing, even from another device.
    if (m_disconnectDialogShown || !m_mounted) return;
    OverlayHost* host = rootNavigatorKey().currentContext();
    if (!host) {
        // Marking it shown here would swallow the disconnect for the whole
        // run; it waits for the window instead.
        if (!m_disconnectPending) {
            // Keeps a second source that confirms during the wait from connecting again. The
            // handler ignores a null context and goes on waiting for a real one.
            m_disconnectPending = true;
            debugPrint(QStringLiteral("[UsbMonitor] 窗口尚未就绪，断开提示将在窗口就绪后显示"));
            m_rootWaitSubscription = connect(&rootNavigatorKey(), &RootNavigatorKey::contextChanged,
                                             this, [this](OverlayHost* ready) {
                                                 if (ready) showUsbDisconnectedDialog();
                                             });
        }
        return;
    }
    // Reached directly or from the waiting handler. Ending the wait here keeps later context
    // changes from calling in again; with no wait under way the handle is empty and this does
    // nothing.
    disconnect(m_rootWaitSubscription);
    m_disconnectPending = false;
    m_disconnectDialogShown = true;

    auto* dialog = new UsbDisconnectedDialog;
    connect(dialog, &UsbDisconnectedDialog::exitRequested, [] {
        debugPrint(QStringLiteral("[UsbMonitor] 用户点击退出程序"));
        ProcessExit::exitNow(0);
    });
    DialogOptions options;
    // A click beside the dialog does not close it: the exit button and the back key both end the
    // process with code 0.
    options.barrierDismissible = false;
    options.onBack = [] {
        debugPrint(QStringLiteral("[UsbMonitor] 遥控器返回键被触发，强制退出整个 app"));
        ProcessExit::exitNow(0);
        return false;
    };
    m_usbDialog = host->showDialog(dialog, std::move(options));
    emit usbDialogShown();
}

void KioskAppState::onAppEvent(const QString& text) {
    OverlayHost* host = rootNavigatorKey().currentContext();
    // Without a root overlay the message is dropped; unlike the USB disconnect, it is not kept for
    // later.
    if (!host || !m_mounted) return;
    auto* dialog = new PrinterErrorDialog(text);
    DialogRoute* route = host->showDialog(dialog, {});
    watchPrinterError(dialog, route);
    emit printerErrorShown(text);
}

void KioskAppState::watchPrinterError(PrinterErrorDialog* dialog, DialogRoute* route) {
    // The route is the connection's context, so the handler goes away with the route it would
    // close.
    connect(dialog, &PrinterErrorDialog::okClicked, route, [route] { route->close(); });
    m_printerError = dialog;
    connect(route, &DialogRoute::closed, this, [this, dialog] {
        // A newer dialog may have taken the place meanwhile. With A open and then B shown, closing
        // A must leave B as the current one.
        if (m_printerError == dialog) m_printerError = nullptr;
    });
}

void KioskAppState::onUnprintedPrint(const UnprintedPrint& unprinted) {
    if (!m_mounted) return;
    // An open dialog is reused, also one that onAppEvent() opened for a message. Three failures in
    // a row therefore give one dialog with three entries, not three dialogs on top of each other.
    if (!m_printerError) {
        OverlayHost* host = rootNavigatorKey().currentContext();
        if (!host) {
            debugPrint(QStringLiteral("[KioskAppState] 窗口尚未就绪，未能打印的照片只记入日志: ") +
                       PrintTurns::describe(unprinted.print));
            return;
        }
        // There is no general message here; the dialog hides its empty paragraph and shows just
        // the prints added below.
        auto* dialog = new PrinterErrorDialog(QString());
        watchPrinterError(dialog, host->showDialog(dialog, {}));
    }
    m_printerError->addUnprinted(unprinted);
    emit unprintedShown(unprinted);
}

void KioskAppState::tellPrintsLeftAtLastQuit() {
    // Checked before the prints are taken, so they are not fetched when no dialog could show them.
    // The first one opens a dialog if none is open and the rest join it.
    if (!m_mounted || !rootNavigatorKey().currentContext()) return;
    for (const UnprintedPrint& unprinted : PrintTurns::instance().takeLeftAtLastQuit())
        onUnprintedPrint(unprinted);
}

void KioskAppState::onWindowRestore() {
    if (!m_window) return;
    // The file dialog or the LUT folder stays in front until the booth
    // takes it away and switches always-on-top back on itself.
    if (m_window->isHandedOver()) {
        // Forcing full screen and always-on-top now would cover the window the user is working in.
        debugPrint(
            QStringLiteral("[WindowManager] 窗口正让位于本机打开的窗口，暂不恢复全屏与置顶"));
        return;
    }
    debugPrint(QStringLiteral("[WindowManager] 窗口从任务栏恢复，自动重开全屏与置顶"));
    // Requested one after the other, neither awaited.
    m_window->setFullScreen(true);
    m_window->setAlwaysOnTop(true);
}

void KioskAppState::onWindowActivated() {
    if (!m_window) return;
    // A kiosk that is whole only came back from one of its own dialogs.
    if (!m_window->isMinimized() && m_window->isFullScreen() && m_window->isAlwaysOnTop()) return;
    onWindowRestore();
}
