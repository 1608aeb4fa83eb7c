/*
 * Sits in front of the DNP, Citizen and system drivers and passes calls on to them, matching brand
 * keywords in a name to a key of m_drivers. selectPrinter leaves its choice in m_selected, a
 * pointer borrowed from that table, which getStatus, resumeQueue and a print without a brand then
 * read. A print first asks its driver for a status under a time limit; a bad one ends the job in
 * refusedPrint, otherwise the driver's printImage runs. The methods that wait are coroutines, so
 * other calls may change m_selected between their steps.
 */
#include "printing/printer_dispatcher.h"

#include <stdexcept>

#include "app/log_service.h"
#include "app/time_limit.h"
#include "printing/citizen_windows_adapter.h"
#include "printing/dnp_windows_adapter.h"
#include "printing/hardware_service.h"
#include "printing/printer_fault_signal.h"
#include "printing/printer_maps.h"
#include "printing/printer_messages.h"
#include "printing/system_printer.h"

namespace {

const QString kTag = QStringLiteral("[PrinterDispatcher] ");

PrinterDispatcher::DriverTable realDrivers(HardwareService& hardware) {
    PrinterDispatcher::DriverTable drivers;
    drivers[PrinterDriverKey::dnp] = std::make_unique<DnpWindowsAdapter>(hardware);
    drivers[PrinterDriverKey::citizen] = std::make_unique<CitizenWindowsAdapter>(hardware);
    drivers[PrinterDriverKey::system] = std::make_unique<SystemPrinter>(hardware);
    return drivers;
}

}  // namespace

PrinterDispatcher::PrinterDispatcher(HardwareService& hardware)
    : PrinterDispatcher(realDrivers(hardware)) {}

PrinterDispatcher::PrinterDispatcher(DriverTable drivers) : m_drivers(std::move(drivers)) {
    for (const QString& key :
         {PrinterDriverKey::dnp, PrinterDriverKey::citizen, PrinterDriverKey::system}) {
        // listPrinters uses the drivers it looks up without a null test, so a table with a missing
        // or null entry must fail here.
        if (!driver(key))
            throw std::logic_error("PrinterDispatcher needs a driver for " + key.toStdString());
    }
}

PrinterDispatcher::~PrinterDispatcher() = default;

PrinterDispatcher& PrinterDispatcher::instance() {
    // Built on the first call; a constructor that throws leaves it unbuilt, and the next call
    // tries again.
    static PrinterDispatcher dispatcher(HardwareService::instance());
    return dispatcher;
}

PrinterAdapter* PrinterDispatcher::driver(const QString& key) const {
    // find, unlike operator[], adds no empty entry for an unknown key. The table keeps ownership
    // of the driver returned.
    const auto it = m_drivers.find(key);
    return it == m_drivers.end() ? nullptr : it->second.get();
}

QCoro::Task<std::optional<QVariantMap>> PrinterDispatcher::getStatus() {
    QList<PrinterAdapter*> order;
    // With Citizen selected the order is Citizen, DNP; with nothing selected it is DNP, Citizen.
    // The system driver is asked only while it is the selected one.
    for (PrinterAdapter* candidate :
         {m_selected, driver(PrinterDriverKey::dnp), driver(PrinterDriverKey::citizen)}) {
        if (candidate && !order.contains(candidate)) order.append(candidate);
    }
    for (PrinterAdapter* candidate : order) {
        std::optional<QVariantMap> status = co_await candidate->getStatus();
        if (status) co_return status;
    }
    // No driver has a printer: say nothing, rather than report a booth
    // without one as connected.
    co_return std::nullopt;
}

QCoro::Task<bool> PrinterDispatcher::selectPrinter(QVariantMap printer) {
    const QString name = printerDescriptionName(printer);
    // A description without a name leaves the earlier selection in place.
    if (name.isEmpty()) co_return false;
    const QString key = detectPrinterBrand(name).adapterType;
    PrinterAdapter* chosen = driver(key);
    // Set before the driver answers: a driver that returns false stays the selected one.
    m_selected = chosen ? chosen : driver(PrinterDriverKey::system);
    logInfo(kTag + QStringLiteral("选中打印机: ") + name + QStringLiteral(", 路由至策略: ") + key);
    co_return co_await m_selected->selectPrinter(printer);
}

void PrinterDispatcher::clearSelection() {
    m_selected = nullptr;
    // Every driver, not just the selected one: getStatus also asks DNP and Citizen when they are
    // unselected, and would go on reporting a printer they still held.
    for (auto& [key, driver] : m_drivers) driver->clearSelection();
    logInfo(kTag + QStringLiteral("已清除打印机选择"));
}

QCoro::Task<QString> PrinterDispatcher::resumeQueue() {
    if (!m_selected) co_return QString();
    co_return co_await m_selected->resumeQueue();
}

QCoro::Task<QList<QVariantMap>> PrinterDispatcher::listPrinters(std::optional<QString> brand) {
    if (brand && !brand->isEmpty()) {
        // Never null: the brand table yields only the three keys the constructor checked, and an
        // unknown brand yields "system".
        PrinterAdapter* target = driver(detectPrinterBrand(*brand).adapterType);
        co_return co_await target->listPrinters(brand);
    }
    const QList<QVariantMap> printers =
        co_await driver(PrinterDriverKey::system)->listPrinters(std::nullopt);
    for (const QVariantMap& printer : printers) {
        const QString key = detectPrinterBrand(printerDescriptionName(printer)).adapterType;
        if (key == PrinterDriverKey::dnp || key == PrinterDriverKey::citizen) {
            // Gives the driver its printer so that getStatus can ask it, but leaves m_selected
            // alone: listing does not choose where prints go. Of two DNP printers, the driver is
            // handed the later one last.
            co_await driver(key)->selectPrinter(printer);
        }
    }
    co_return printers;
}

QCoro::Task<QVariantMap> PrinterDispatcher::printImage(QString imagePath,
                                                       std::optional<QString> brand, int copies,
                                                       std::optional<QString> cutMode) {
    PrinterAdapter* target = nullptr;
    if (brand && !brand->isEmpty()) {
        target = driver(detectPrinterBrand(*brand).adapterType);
    } else {
        // Copied before the first wait, so a selection changed during the pre-check does not move
        // this job to another driver.
        target = m_selected;
    }
    if (!target) {
        logError(kTag + QStringLiteral("❌ 打印拦截：尚未选择任何打印机，且未指定品牌。"));
        // A plain error and not refusedPrint: having no printer chosen opens no outage.
        co_return printError(QStringLiteral("尚未选择任何打印机，请先在设置中连接设备。"));
    }

    try {
        auto check = withTimeLimit(target->getStatus(), kPreCheckLimitMs);
        const TimeLimited<std::optional<QVariantMap>> outcome = co_await std::move(check);
        // Takes a driver's exception to the catch below, where the job goes on without a
        // pre-check.
        if (outcome.error) std::rethrow_exception(outcome.error);
        // A driver that does not answer in time is a printer that cannot
        // take the job now; the query itself goes on to its end.
        std::optional<QVariantMap> status;
        if (outcome.timedOut) {
            logWarning(
                kTag +
                QStringLiteral("⚠️ 状态预检超时 (%1s)").arg(kPreCheckLimitMs / 1000));
            // Carries no rawStatus, so the communication lock exception below cannot let a
            // timed-out printer through.
            status = QVariantMap{{PrinterKeys::status, PrinterStatusWord::error},
                                 {PrinterKeys::message, QStringLiteral("打印机通信超时")}};
        } else {
            status = *outcome.value;
        }
        const QString word = status ? status->value(PrinterKeys::status).toString() : QString();
        if (!status || word == PrinterStatusWord::error || word == PrinterStatusWord::detached) {
            const QVariant raw = status ? status->value(PrinterKeys::rawStatus) : QVariant();
            // The cast drops the sign: a code held as -2147483648 becomes 0x80000000 and matches.
            // Without a status or a rawStatus the job is refused.
            if (raw.isValid() &&
                quint32(raw.toLongLong()) == PrinterStatusCode::communicationLock) {
                logWarning(kTag +
                           QStringLiteral("⚠️ 状态预检返回 0x80000000 "
                                          "(通讯受阻或驱动独占)，但符合 "
                                          "high-availability 放行标准，跳过拦截进入打印流程..."));
            } else {
                QString message =
                    status ? status->value(PrinterKeys::message).toString() : QString();
                if (message.isEmpty()) message = QStringLiteral("设备处于离线状态");
                logWarning(kTag + QStringLiteral("⚠️ 状态预检未通过：") + message);
                // A printer that cannot take the job fails it as one that
                // failed it would.
                QVariantMap refused = refusedPrint(QStringLiteral("打印机未就绪：") + message);
                refused.insert(PrinterKeys::rawStatus, status ? QVariant(*status) : QVariant());
                co_return refused;
            }
        }
    } catch (const std::exception& e) {
        logWarning(kTag + QStringLiteral("状态预检异常（跳过校验）: ") +
                   QString::fromUtf8(e.what()));
    }

    // Reached by a status that passed, by the communication lock and by a pre-check that threw.
    // The time limit covered the status query only, not the print.
    logInfo(kTag + QStringLiteral("✅ 状态预检通过，正在通过 [") + target->adapterName() +
            QStringLiteral("] 执行打印任务..."));
    co_return co_await target->printImage(imagePath, brand, copies, cutMode);
}
