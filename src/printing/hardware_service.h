#pragma once

#include <memory>
#include <utility>

#include <QObject>
#include <QVariantMap>

#include "platform/print_bridge.h"
#include "platform/print_spooler.h"
#include "platform/serial_executor.h"
#include "platform/vendor_library_loader.h"

// The hardware service's platform object: the printer connection event
// stream, the printing platform below and the DSLR session slot.
class WindowsHardwarePlatform : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // For the printer drivers (and tests) to report a printer connection
    // change: {"status": "attached" | "connected" | "detached" |
    // "disconnected", "port": "usb" | ...}.
    void reportPrinterConnection(const QVariantMap& event) { emit printerConnectionEvent(event); }

    // What the printer drivers talk to: the spooler and the print bridge
    // (over CUPS, sharing one print I/O thread) and the loader of the
    // vendors' status libraries.
    PrintSpooler& spooler() const { return *m_spooler; }
    PrintBridge& bridge() const { return *m_bridge; }
    VendorLibraryLoader& vendorLibraries() const { return *m_vendorLibraries; }
    // Tests load the status libraries from another folder.
    void setVendorLibraryLoader(std::unique_ptr<VendorLibraryLoader> loader) {
        m_vendorLibraries = std::move(loader);
    }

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
    std::unique_ptr<SerialExecutor> m_printIo =
        std::make_unique<SerialExecutor>(QStringLiteral("print-io"));
    std::unique_ptr<PrintSpooler> m_spooler = std::make_unique<PrintSpooler>(*m_printIo);
    std::unique_ptr<PrintBridge> m_bridge = std::make_unique<PrintBridge>(*m_printIo);
    std::unique_ptr<VendorLibraryLoader> m_vendorLibraries =
        std::make_unique<VendorLibraryLoader>();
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
    // Takes a prepared platform object (tests); the same once-only rule.
    void initPlatform(std::unique_ptr<WindowsHardwarePlatform> platform);
    bool hasPlatform() const { return bool(m_platform); }
    WindowsHardwarePlatform& platform() const;

private:
    std::unique_ptr<WindowsHardwarePlatform> m_platform;
};
