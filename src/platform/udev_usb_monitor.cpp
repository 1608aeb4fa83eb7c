#include "platform/udev_usb_monitor.h"

#include <libudev.h>

#include <QSocketNotifier>

#include "platform/method_channel.h"
#include "platform/platform_log.h"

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
    m_udev = udev_new();
    if (m_udev) m_monitor = udev_monitor_new_from_netlink(m_udev, "udev");
    if (!m_monitor ||
        udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "usb", "usb_device") < 0 ||
        udev_monitor_enable_receiving(m_monitor) < 0) {
        qCInfo(lcPlatform) << "[UdevUsbMonitor] udev is not available; USB changes are not watched";
        stop();
        return false;
    }
    const int fd = udev_monitor_get_fd(m_monitor);
    m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &UdevUsbMonitor::readEvents);
    return true;
}

void UdevUsbMonitor::readEvents() {
    // The monitor socket is non-blocking: drain what is queued.
    while (udev_device* device = udev_monitor_receive_device(m_monitor)) {
        const auto method = methodForEvent(udev_device_get_action(device),
                                           udev_device_get_subsystem(device),
                                           udev_device_get_devtype(device));
        udev_device_unref(device);
        if (method) m_channel.invokeFromNative(*method);
    }
}

void UdevUsbMonitor::stop() {
    delete m_notifier;
    m_notifier = nullptr;
    if (m_monitor) udev_monitor_unref(m_monitor);
    m_monitor = nullptr;
    if (m_udev) udev_unref(m_udev);
    m_udev = nullptr;
}
