#pragma once

#include <optional>

#include <QByteArray>
#include <QObject>
#include <QString>

class MethodChannel;
class QSocketNotifier;
struct udev;
struct udev_monitor;

// The native side of the device channel on Linux: watches udev for whole USB
// devices (subsystem "usb", devtype "usb_device") being added or removed and
// calls "onUsbDeviceAttached" / "onUsbDeviceDetached" on the channel.
class UdevUsbMonitor : public QObject {
    Q_OBJECT
public:
    explicit UdevUsbMonitor(MethodChannel& channel, QObject* parent = nullptr);
    ~UdevUsbMonitor() override;

    // False when udev cannot be watched here (then nothing is reported).
    bool start();
    bool isRunning() const { return m_notifier != nullptr; }

    // The channel method for a udev event, or nullopt for events that are
    // not a whole USB device being added or removed.
    static std::optional<QString> methodForEvent(const QByteArray& action,
                                                 const QByteArray& subsystem,
                                                 const QByteArray& devtype);

private:
    void readEvents();
    void stop();

    MethodChannel& m_channel;
    udev* m_udev = nullptr;
    udev_monitor* m_monitor = nullptr;
    QSocketNotifier* m_notifier = nullptr;
};
