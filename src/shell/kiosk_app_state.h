#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QVariantMap>

#include "app/event_buses.h"
#include "printing/print_turns.h"

class ClockTimer;
class DialogRoute;
class MethodChannel;
class PrinterErrorDialog;
class WindowControl;
class WindowsHardwarePlatform;

// The root view's state: the USB disconnect watch over its three sources
// (USB printer events, the camera bus, the device channel), each with its
// own 2 s debounce; the printer error dialogs; and putting the window back
// into kiosk form when the window manager restores or activates it, unless
// the booth has handed the screen to a window it shows over the kiosk.
class KioskAppState : public QObject {
    Q_OBJECT
public:
    static constexpr int kDebounceMs = 2000;

    struct Sources {
        WindowControl* window = nullptr;
        MethodChannel* deviceChannel = nullptr;
        // The hardware service's platform object; null when it was never set.
        WindowsHardwarePlatform* hardware = nullptr;
    };

    explicit KioskAppState(QObject* parent = nullptr);
    ~KioskAppState() override;

    void start(const Sources& sources);
    void dispose();
    bool isMounted() const { return m_mounted; }

    void onPrinterConnectionEvent(const QVariantMap& event);
    void onCameraHotplug(const CameraHotplugEvent& event);
    QVariant onDeviceChannelCall(const QString& method, const QVariant& arguments);
    void onAppEvent(const QString& text);
    // A print that waited did not come out: named in the printer error
    // dialog that is open, else in a new one.
    void onUnprintedPrint(const UnprintedPrint& unprinted);
    // The prints the last run left waiting when it quit, in the printer
    // error dialog once the root overlay is up.
    void tellPrintsLeftAtLastQuit();
    void onWindowRestore();
    void onWindowActivated();

    // Shows the USB disconnected dialog once per run; with no root overlay
    // yet it is shown as soon as one exists.
    void showUsbDisconnectedDialog();
    bool disconnectDialogShown() const { return m_disconnectDialogShown; }
    bool disconnectDialogPending() const { return m_disconnectPending; }
    DialogRoute* usbDialog() const;
    // The printer error dialog shown last, while it is open.
    PrinterErrorDialog* printerErrorDialog() const;

    bool isCameraDebouncePending() const;
    bool isPrinterDebouncePending() const;
    bool isDeviceDebouncePending() const;

signals:
    void usbDialogShown();
    void printerErrorShown(const QString& text);
    void unprintedShown(const UnprintedPrint& unprinted);

private:
    struct Debounce {
        QPointer<ClockTimer> timer;
        QString observation;
        QString confirmation;
        QString cancel;
    };
    void disconnectSignal(Debounce& source);
    void reconnectSignal(Debounce& source);
    static bool isPending(const Debounce& source);
    void watchPrinterError(PrinterErrorDialog* dialog, DialogRoute* route);

    bool m_mounted = false;
    bool m_disconnectDialogShown = false;
    bool m_disconnectPending = false;
    QPointer<WindowControl> m_window;
    QPointer<DialogRoute> m_usbDialog;
    QPointer<PrinterErrorDialog> m_printerError;
    QMetaObject::Connection m_windowSubscription;
    QMetaObject::Connection m_activationSubscription;
    QMetaObject::Connection m_appEventSubscription;
    QMetaObject::Connection m_unprintedSubscription;
    QMetaObject::Connection m_cameraEventSubscription;
    QMetaObject::Connection m_printerEventSubscription;
    QMetaObject::Connection m_rootWaitSubscription;
    Debounce m_camera;
    Debounce m_printer;
    Debounce m_device;
};
