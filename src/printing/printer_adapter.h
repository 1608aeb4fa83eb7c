#pragma once

#include <optional>

#include <QList>
#include <QString>
#include <QVariantMap>
#include <qcoro/qcorotask.h>

// What every printer driver implements. The maps are those of printer_maps.h.
class PrinterAdapter {
public:
    virtual ~PrinterAdapter() = default;

    // The selected printer's status, or nothing when the driver has none.
    virtual QCoro::Task<std::optional<QVariantMap>> getStatus() = 0;
    // True when the driver accepted the printer description.
    virtual QCoro::Task<bool> selectPrinter(QVariantMap printer) = 0;
    // Forgets the selected printer and its port, as if none had been chosen.
    virtual void clearSelection() = 0;
    virtual QCoro::Task<QList<QVariantMap>> listPrinters(
        std::optional<QString> brand = std::nullopt) = 0;
    // A print result.
    virtual QCoro::Task<QVariantMap> printImage(QString imagePath, std::optional<QString> brand,
                                                int copies, std::optional<QString> cutMode) = 0;
    // The operator connected the selected printer again: its queue, when
    // stopped or refusing jobs, takes jobs again. An empty text when it does
    // now (or there is no queue to resume), else why not.
    virtual QCoro::Task<QString> resumeQueue() = 0;

    // The driver's class name, for log lines.
    virtual QString adapterName() const = 0;
};

// The "name" of a printer description, or its "productName" when it has no
// name; empty with neither.
QString printerDescriptionName(const QVariantMap& printer);
