#pragma once

#include <memory>

#include <QObject>
#include <QVariantMap>

// The hardware service's platform object. Stand-in until the printing
// issue, which adds printer discovery, status and the DSLR session slot;
// here it carries only the printer connection event stream.
class WindowsHardwarePlatform : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // For the printer drivers (and tests) to report a printer connection
    // change: {"status": "attached" | "connected" | "detached" |
    // "disconnected", "port": "usb" | ...}.
    void reportPrinterConnection(const QVariantMap& event) { emit printerConnectionEvent(event); }

signals:
    void printerConnectionEvent(const QVariantMap& event);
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
