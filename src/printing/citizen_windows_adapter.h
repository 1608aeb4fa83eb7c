#pragma once

#include <optional>

#include "printing/citizen_status_library.h"
#include "printing/printer_adapter.h"

class HardwareService;

// The driver of Citizen photo printers: like the DNP driver, except that a
// printer is selected only when its port opens, a status query first checks
// that the printer is still in the system's list, and copies go out without
// a pause.
class CitizenWindowsAdapter : public PrinterAdapter {
public:
    explicit CitizenWindowsAdapter(HardwareService& hardware);

    QCoro::Task<std::optional<QVariantMap>> getStatus() override;
    QCoro::Task<bool> selectPrinter(QVariantMap printer) override;
    void clearSelection() override;
    QCoro::Task<QList<QVariantMap>> listPrinters(
        std::optional<QString> brand = std::nullopt) override;
    QCoro::Task<QVariantMap> printImage(QString imagePath, std::optional<QString> brand, int copies,
                                        std::optional<QString> cutMode) override;
    QCoro::Task<QString> resumeQueue() override;
    QString adapterName() const override { return QStringLiteral("CitizenWindowsAdapter"); }

    // Loads the library and opens the printer's port; the printer becomes
    // the selected one only when that succeeds.
    QCoro::Task<bool> ensureLibrary(QString printerName);

    std::optional<QString> selectedPrinter() const { return m_selectedPrinter; }
    qint32 portNumber() const { return m_portNumber; }

    static constexpr quint32 kCutterModeCut = 120;
    static constexpr quint32 kCutterModeStandard = 0;

private:
    bool portOpenFor(const QString& printerName) const;
    void closePort();

    HardwareService& m_hardware;
    CitizenStatusLibrary m_library;
    std::optional<QString> m_selectedPrinter;
    qint32 m_portNumber = -1;
    QString m_portPrinter;
};
