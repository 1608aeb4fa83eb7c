#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QVariantMap>

#include "app/event_buses.h"

class ClockTimer;
class DialogRoute;
class MethodChannel;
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
    void onWindowRestore();
    void onWindowActivated();

    // Shows the USB disconnected dialog once per run; with no root overlay
    // yet it is shown as soon as one exists.
    void showUsbDisconnectedDialog();
    bool disconnectDialogShown() const { return m_disconnectDialogShown; }
    bool disconnectDialogPending() const { return m_disconnectPending; }
    DialogRoute* usbDialog() const;

    bool isCameraDebouncePending() const;
    bool isPrinterDebouncePending() const;
    bool isDeviceDebouncePending() const;

signals:
    void usbDialogShown();
    void printerErrorShown(const QString& text);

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

    bool m_mounted = false;
    bool m_disconnectDialogShown = false;
    bool m_disconnectPending = false;
    QPointer<WindowControl> m_window;
    QPointer<DialogRoute> m_usbDialog;
    QMetaObject::Connection m_windowSubscription;
    QMetaObject::Connection m_activationSubscription;
    QMetaObject::Connection m_appEventSubscription;
    QMetaObject::Connection m_cameraEventSubscription;
    QMetaObject::Connection m_printerEventSubscription;
    QMetaObject::Connection m_rootWaitSubscription;
    Debounce m_camera;
    Debounce m_printer;
    Debounce m_device;
};
