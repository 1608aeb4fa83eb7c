#pragma once

#include <memory>
#include <utility>

#include <QObject>
#include <QVariantMap>

// The hardware service's platform object. Stand-in until the printing
// issue, which adds printer discovery and status; here it carries the
// printer connection event stream and the DSLR session slot.
class WindowsHardwarePlatform : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // For the printer drivers (and tests) to report a printer connection
    // change: {"status": "attached" | "connected" | "detached" |
    // "disconnected", "port": "usb" | ...}.
    void reportPrinterConnection(const QVariantMap& event) { emit printerConnectionEvent(event); }

    // The DSLR session object of the camera side, kept type-erased so that
    // printing never depends on the camera code; the camera side's getter
    // makes it on first use and casts it back.
    std::shared_ptr<QObject> windowsHardwareSlot() const { return m_windowsHardware; }
    void setWindowsHardwareSlot(std::shared_ptr<QObject> hardware) {
        m_windowsHardware = std::move(hardware);
    }

signals:
    void printerConnectionEvent(const QVariantMap& event);

private:
    std::shared_ptr<QObject> m_windowsHardware;
};

// The process-wide hardware facade. Its platform object is set once at
// start-up; a second initPlatform, or reading it before the first, throws
// std::logic_error.
class HardwareService {
public:
    HardwareService() = default;
    static HardwareService& instance();

    void initPlatform();
    bool hasPlatform() const { return bool(m_platform); }
    WindowsHardwarePlatform& platform() const;

private:
    std::unique_ptr<WindowsHardwarePlatform> m_platform;
};
