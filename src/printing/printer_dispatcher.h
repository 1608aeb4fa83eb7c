#pragma once

#include <map>
#include <memory>

#include "printing/printer_adapter.h"

class HardwareService;

// The process-wide router over the three printer drivers ("dnp", "citizen",
// "system"): status queries, selection, listing and print jobs go to the
// driver the brand table names. The selected driver is replaced by every
// selectPrinter and cleared only by clearSelection.
class PrinterDispatcher : public PrinterAdapter {
public:
    using DriverTable = std::map<QString, std::unique_ptr<PrinterAdapter>>;

    // The status pre-check of a job waits this long for the driver, as the
    // state holder's refresh does; a frozen spooler then fails the job
    // instead of holding it (and the cloud queue) for minutes.
    static constexpr int kPreCheckLimitMs = 10000;

    // The DNP, Citizen and system drivers over that hardware service.
    explicit PrinterDispatcher(HardwareService& hardware);
    // Other drivers (tests); the table must hold the three keys.
    explicit PrinterDispatcher(DriverTable drivers);
    ~PrinterDispatcher() override;

    // The booth's dispatcher, over HardwareService::instance().
    static PrinterDispatcher& instance();

    // The first status any driver has (the selected one first, then DNP,
    // then Citizen); nothing when none has a printer.
    QCoro::Task<std::optional<QVariantMap>> getStatus() override;
    QCoro::Task<bool> selectPrinter(QVariantMap printer) override;
    // No driver is selected any more, and every driver forgets its printer
    // and port: a status query then finds no printer until one is chosen.
    void clearSelection() override;
    QCoro::Task<QList<QVariantMap>> listPrinters(
        std::optional<QString> brand = std::nullopt) override;
    QCoro::Task<QVariantMap> printImage(QString imagePath, std::optional<QString> brand, int copies,
                                        std::optional<QString> cutMode) override;
    // The selected driver's queue; nothing to do without one.
    QCoro::Task<QString> resumeQueue() override;
    QString adapterName() const override { return QStringLiteral("PrinterDispatcher"); }

    PrinterAdapter* driver(const QString& key) const;
    PrinterAdapter* selectedDriver() const { return m_selected; }

private:
    DriverTable m_drivers;
    PrinterAdapter* m_selected = nullptr;
};
