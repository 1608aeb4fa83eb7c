#pragma once

#include <optional>

#include "printing/dnp_status_library.h"
#include "printing/printer_adapter.h"

class HardwareService;

// The driver of DNP photo printers: status and cutter through DNP's status
// library, pages through the spooler. It never asks the printer while the
// spooler still holds jobs for it.
class DnpWindowsAdapter : public PrinterAdapter {
public:
    explicit DnpWindowsAdapter(HardwareService& hardware);

    QCoro::Task<std::optional<QVariantMap>> getStatus() override;
    QCoro::Task<bool> selectPrinter(QVariantMap printer) override;
    void clearSelection() override;
    QCoro::Task<QList<QVariantMap>> listPrinters(
        std::optional<QString> brand = std::nullopt) override;
    QCoro::Task<QVariantMap> printImage(QString imagePath, std::optional<QString> brand, int copies,
                                        std::optional<QString> cutMode) override;
    QCoro::Task<QString> resumeQueue() override;
    QString adapterName() const override { return QStringLiteral("DnpWindowsAdapter"); }

    // Loads the library and opens the port of that printer.
    QCoro::Task<bool> ensureLibrary(QString printerName);
    QCoro::Task<bool> setCutterMode(quint32 mode);

    std::optional<QString> selectedPrinter() const { return m_selectedPrinter; }
    // The open port's number, -1 while none is open.
    qint32 portNumber() const { return m_portNumber; }
    bool preferCv() const { return m_preferCv; }

    static constexpr quint32 kCutterModeCut = 120;
    static constexpr quint32 kCutterModeStandard = 0;

private:
    bool portOpenFor(const QString& printerName) const;
    void closePort();

    HardwareService& m_hardware;
    DnpStatusLibrary m_library;
    std::optional<QString> m_selectedPrinter;
    qint32 m_portNumber = -1;
    // The printer the open port belongs to.
    QString m_portPrinter;
    bool m_preferCv = true;
};
