/*
 * Turns the device events that udev sends out into method calls on a channel. A private source
 * wraps the libudev socket; start() opens it and hands it to the monitor, whose socket notifier
 * then wakes readRecords() on the event loop to read records, map them to method names and invoke
 * those. The notifier's presence doubles as the running flag.
 */
#include "platform/udev_usb_monitor.h"

#include <libudev.h>

#include <QSocketNotifier>

#include "platform/method_channel.h"
#include "platform/platform_log.h"

namespace {

// udev's monitor socket, filtered to whole USB devices.
class UdevSocketSource : public UdevRecordSource {
public:
    ~UdevSocketSource() override {
        if (m_monitor) udev_monitor_unref(m_monitor);
        if (m_udev) udev_unref(m_udev);
    }

    // A failure part way leaves what was already made in the members, and the destructor releases
    // it, so a false return needs no clean-up here.
    bool open() {
        m_udev = udev_new();
        if (m_udev) m_monitor = udev_monitor_new_from_netlink(m_udev, "udev");
        if (!m_monitor) return false;
        // The filter has to be in place before receiving is enabled.
        const int filtered =
            udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "usb", "usb_device");
        return filtered >= 0 && udev_monitor_enable_receiving(m_monitor) >= 0;
    }

    int descriptor() const override { return udev_monitor_get_fd(m_monitor); }

    std::optional<UdevRecord> next() override {
        // The socket is non-blocking: null once the queue is empty.
        udev_device* device = udev_monitor_receive_device(m_monitor);
        if (!device) return std::nullopt;
        // The strings belong to the device, so they are copied into the record before the unref
        // frees them.
        UdevRecord record{udev_device_get_action(device), udev_device_get_subsystem(device),
                          udev_device_get_devtype(device)};
        udev_device_unref(device);
        return record;
    }

private:
    udev* m_udev = nullptr;
    udev_monitor* m_monitor = nullptr;
};

}  // namespace

UdevUsbMonitor::UdevUsbMonitor(MethodChannel& channel, QObject* parent)
    : QObject(parent), m_channel(channel) {}

UdevUsbMonitor::~UdevUsbMonitor() { stop(); }

std::optional<QString> UdevUsbMonitor::methodForEvent(const QByteArray& action,
                                                      const QByteArray& subsystem,
                                                      const QByteArray& devtype) {
    // Interfaces of a device come and go with it; only the device itself counts.
    if (subsystem != "usb" || devtype != "usb_device") return std::nullopt;
    if (action == "add") return QStringLiteral("onUsbDeviceAttached");
    if (action == "remove") return QStringLiteral("onUsbDeviceDetached");
    return std::nullopt;
}

bool UdevUsbMonitor::start() {
    if (m_notifier) return true;
    auto source = std::make_unique<UdevSocketSource>();
    if (!source->open()) {
        qCInfo(lcPlatform) << "[UdevUsbMonitor] udev is not available; USB changes are not watched";
        return false;
    }
    return start(std::move(source));
}

bool UdevUsbMonitor::start(std::unique_ptr<UdevRecordSource> source) {
    if (m_notifier || !source || source->descriptor() < 0) return false;
    m_source = std::move(source);
    m_notifier = new QSocketNotifier(m_source->descriptor(), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &UdevUsbMonitor::readRecords);
    return true;
}

void UdevUsbMonitor::readRecords() {
    // With 70 records waiting, 64 are read now; the six left keep the descriptor readable, which
    // wakes the notifier again.
    for (int i = 0; i < kMaxRecordsPerWake && m_source; ++i) {
        const std::optional<UdevRecord> record = m_source->next();
        if (!record) return;
        const auto method = methodForEvent(record->action, record->subsystem, record->devtype);
        if (method) m_channel.invokeFromNative(*method);
    }
}

void UdevUsbMonitor::stop() {
    // The notifier goes first, because it watches a descriptor that the source may close as it is
    // destroyed.
    delete m_notifier;
    m_notifier = nullptr;
    m_source.reset();
}
