#pragma once

#include <memory>
#include <optional>
#include <utility>

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <qcoro/qcorotask.h>

#include "platform/print_bridge.h"
#include "platform/print_spooler.h"
#include "platform/serial_executor.h"
#include "platform/vendor_library_loader.h"
#include "platform/windows_hardware_slot.h"

class PrinterAdapter;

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
    // Tests put a spooler or a bridge of their own in place (over the same
    // print I/O thread); no job may be running.
    SerialExecutor& printIo() const { return *m_printIo; }
    void setSpooler(std::unique_ptr<PrintSpooler> spooler) { m_spooler = std::move(spooler); }
    void setBridge(std::unique_ptr<PrintBridge> bridge) { m_bridge = std::move(bridge); }

    // The DSLR session object of the camera side (see WindowsHardwareSlot);
    // the booth's platform is the one the camera side finds.
    WindowsHardwareSlot& windowsHardwareSlot() { return m_windowsHardware; }

signals:
    void printerConnectionEvent(const QVariantMap& event);

private:
    std::unique_ptr<SerialExecutor> m_printIo =
        std::make_unique<SerialExecutor>(QStringLiteral("print-io"));
    std::unique_ptr<PrintSpooler> m_spooler = std::make_unique<PrintSpooler>(*m_printIo);
    std::unique_ptr<PrintBridge> m_bridge = std::make_unique<PrintBridge>(*m_printIo);
    std::unique_ptr<VendorLibraryLoader> m_vendorLibraries =
        std::make_unique<VendorLibraryLoader>();
    WindowsHardwareSlot m_windowsHardware;
};

// The process-wide hardware facade between the printer state holder and the
// printer dispatcher; it also holds the platform object, which is set once
// at start-up (the process-wide service's platform then holds the booth's
// WindowsHardwareSlot). Every operation first needs that platform: before
// initPlatform each fails with std::logic_error ("platform is not set"),
// and a second initPlatform throws too.
class HardwareService {
public:
    HardwareService();
    ~HardwareService();
    HardwareService(const HardwareService&) = delete;
    HardwareService& operator=(const HardwareService&) = delete;

    static HardwareService& instance();

    void initPlatform();
    // Takes a prepared platform object (tests); the same once-only rule.
    void initPlatform(std::unique_ptr<WindowsHardwarePlatform> platform);
    bool hasPlatform() const { return bool(m_platform); }
    WindowsHardwarePlatform& platform() const;

    // What the operations below go through: the booth's PrinterDispatcher
    // for the process-wide service, a dispatcher of its own (over this
    // service's platform) for any other, unless one was handed in (tests;
    // not owned, it must outlive the service's use).
    PrinterAdapter& dispatcher();
    void setDispatcher(PrinterAdapter* dispatcher) { m_injected = dispatcher; }

    // The printer connection events: the platform's printerConnectionEvent
    // signal ({"status", "port", "brand", "productName", "serialNumber",
    // "ip", "isReady", counters}). Nothing on this machine emits them but
    // reportPrinterConnection. Also makes sure the dispatcher exists.
    WindowsHardwarePlatform& printerEvents();

    // The selected printer's status, or nothing; both are the one
    // dispatcher query.
    QCoro::Task<std::optional<QVariantMap>> getPrinterStatus();
    QCoro::Task<std::optional<QVariantMap>> checkCurrentPrinter();
    // Whether the dispatcher selected a printer for the description (it
    // needs a "name" or a "productName").
    QCoro::Task<bool> selectPrinter(QVariantMap printer);
    // selectPrinter with {"brand": "Canon", "ip": ip, "productName":
    // productName, "name": name}: the queue name is what the dispatcher
    // selects by (the product name when it is empty).
    QCoro::Task<bool> connectCanonPrinter(QString ip, QString productName, QString name);
    // The same with the brand "Epson".
    QCoro::Task<bool> connectEpsonPrinter(QString ip, QString productName, QString name);
    // The dispatcher's printers of a brand.
    QCoro::Task<QList<QVariantMap>> listPrinters(QString brand);
    QCoro::Task<QList<QVariantMap>> listCanonPrinters();
    QCoro::Task<QList<QVariantMap>> listEpsonPrinters();
    // No printer is selected any more, in the dispatcher or in any driver.
    void clearSelection();
    // The selected printer's queue takes jobs again (the operator's
    // reconnect): an empty text when it does, else why not.
    QCoro::Task<QString> resumeQueue();

private:
    std::unique_ptr<WindowsHardwarePlatform> m_platform;
    PrinterAdapter* m_injected = nullptr;
    std::unique_ptr<PrinterAdapter> m_ownDispatcher;
};
