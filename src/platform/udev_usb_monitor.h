#pragma once

#include <memory>
#include <optional>

#include <QByteArray>
#include <QObject>
#include <QString>

class MethodChannel;
class QSocketNotifier;

// One udev record as the monitor reads it.
struct UdevRecord {
    QByteArray action;
    QByteArray subsystem;
    QByteArray devtype;
};

// Where the monitor's records come from: udev's monitor socket, or a feed of
// a test's own.
class UdevRecordSource {
public:
    virtual ~UdevRecordSource() = default;
    // Becomes readable while records are waiting.
    virtual int descriptor() const = 0;
    // The next waiting record, or nullopt when none is left for now.
    virtual std::optional<UdevRecord> next() = 0;
};

// The native side of the device channel on Linux: watches udev for whole USB
// devices (subsystem "usb", devtype "usb_device") being added or removed and
// calls "onUsbDeviceAttached" / "onUsbDeviceDetached" on the channel.
class UdevUsbMonitor : public QObject {
    Q_OBJECT
public:
    // Records read per wake-up; the rest wait for the next turn of the event
    // loop, so a burst cannot hold up the UI.
    static constexpr int kMaxRecordsPerWake = 64;

    explicit UdevUsbMonitor(MethodChannel& channel, QObject* parent = nullptr);
    ~UdevUsbMonitor() override;

    // Watches udev; false when it cannot be watched here (then nothing is
    // reported, and the reason is logged).
    bool start();
    // Reads records from source instead of udev.
    bool start(std::unique_ptr<UdevRecordSource> source);
    bool isRunning() const { return m_notifier != nullptr; }

    // The channel method for a udev event, or nullopt for events that are
    // not a whole USB device being added or removed.
    static std::optional<QString> methodForEvent(const QByteArray& action,
                                                 const QByteArray& subsystem,
                                                 const QByteArray& devtype);

private:
    void readRecords();
    void stop();

    MethodChannel& m_channel;
    std::unique_ptr<UdevRecordSource> m_source;
    QSocketNotifier* m_notifier = nullptr;
};
