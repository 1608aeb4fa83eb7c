/*
 * Checks that a platform object is set, then hands each printer operation to a single dispatcher,
 * so no printing logic lives here. Listing and connecting by brand narrow down to the general
 * listPrinters and selectPrinter, which make the check and the dispatcher call. In the coroutines
 * a missing platform surfaces as an exception when the task is awaited, while printerEvents and
 * clearSelection throw straight to their caller.
 */
#include "printing/hardware_service.h"

#include <stdexcept>

#include "printing/printer_dispatcher.h"

// Constructor and destructor are defined here because the header only forward-declares
// PrinterAdapter, and the unique_ptr to it needs the complete type.
HardwareService::HardwareService() = default;

HardwareService::~HardwareService() = default;

HardwareService& HardwareService::instance() {
    static HardwareService service;
    return service;
}

void HardwareService::initPlatform() { initPlatform(std::make_unique<WindowsHardwarePlatform>()); }

// Both checks run before the move, so a refused call leaves the platform already set in place.
void HardwareService::initPlatform(std::unique_ptr<WindowsHardwarePlatform> platform) {
    if (m_platform) throw std::logic_error("HardwareService platform is already set");
    if (!platform) throw std::logic_error("HardwareService platform is null");
    m_platform = std::move(platform);
    // Only the process-wide service publishes its slot; another instance must not replace the one
    // the camera side finds.
    if (this == &instance()) WindowsHardwareSlot::setCurrent(&m_platform->windowsHardwareSlot());
}

WindowsHardwarePlatform& HardwareService::platform() const {
    if (!m_platform) throw std::logic_error("HardwareService platform is not set");
    return *m_platform;
}

// An injected dispatcher wins even on the process-wide service. A service's own dispatcher is
// built at first use and kept, so a selection made through it is still there for the next status
// query.
PrinterAdapter& HardwareService::dispatcher() {
    if (m_injected) return *m_injected;
    if (this == &instance()) return PrinterDispatcher::instance();
    if (!m_ownDispatcher) m_ownDispatcher = std::make_unique<PrinterDispatcher>(*this);
    return *m_ownDispatcher;
}

WindowsHardwarePlatform& HardwareService::printerEvents() {
    WindowsHardwarePlatform& events = platform();
    dispatcher();
    return events;
}

QCoro::Task<std::optional<QVariantMap>> HardwareService::getPrinterStatus() {
    platform();
    // The call result is held in a named task that lives in this coroutine's frame until the await
    // ends.
    auto query = dispatcher().getStatus();
    co_return co_await std::move(query);
}

QCoro::Task<std::optional<QVariantMap>> HardwareService::checkCurrentPrinter() {
    auto query = getPrinterStatus();
    co_return co_await std::move(query);
}

QCoro::Task<bool> HardwareService::selectPrinter(QVariantMap printer) {
    platform();
    auto selection = dispatcher().selectPrinter(printer);
    co_return co_await std::move(selection);
}

namespace {

// Empty names are left out rather than stored as empty text: brand "Epson" with no product name
// and name "Q1" gives brand, ip and name only. The ip is stored even when empty.
QVariantMap networkPrinter(const QString& brand, const QString& ip, const QString& productName,
                           const QString& name) {
    QVariantMap printer{{QStringLiteral("brand"), brand}, {QStringLiteral("ip"), ip}};
    if (!productName.isEmpty()) printer.insert(QStringLiteral("productName"), productName);
    if (!name.isEmpty()) printer.insert(QStringLiteral("name"), name);
    return printer;
}

}  // namespace

QCoro::Task<bool> HardwareService::connectCanonPrinter(QString ip, QString productName,
                                                       QString name) {
    auto selection = selectPrinter(networkPrinter(QStringLiteral("Canon"), ip, productName, name));
    co_return co_await std::move(selection);
}

QCoro::Task<bool> HardwareService::connectEpsonPrinter(QString ip, QString productName,
                                                       QString name) {
    auto selection = selectPrinter(networkPrinter(QStringLiteral("Epson"), ip, productName, name));
    co_return co_await std::move(selection);
}

QCoro::Task<QList<QVariantMap>> HardwareService::listPrinters(QString brand) {
    platform();
    auto listing = dispatcher().listPrinters(brand);
    co_return co_await std::move(listing);
}

QCoro::Task<QList<QVariantMap>> HardwareService::listCanonPrinters() {
    auto listing = listPrinters(QStringLiteral("Canon"));
    co_return co_await std::move(listing);
}

QCoro::Task<QList<QVariantMap>> HardwareService::listEpsonPrinters() {
    auto listing = listPrinters(QStringLiteral("Epson"));
    co_return co_await std::move(listing);
}

QCoro::Task<QString> HardwareService::resumeQueue() {
    platform();
    auto resume = dispatcher().resumeQueue();
    co_return co_await std::move(resume);
}

void HardwareService::clearSelection() {
    platform();
    dispatcher().clearSelection();
}
