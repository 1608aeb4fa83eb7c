#pragma once

#include <optional>

#include <QByteArray>
#include <QPageLayout>

#include "platform/print_bridge.h"
#include "printing/printer_adapter.h"

class HardwareService;

// The PDF a job sends and the page it was laid out on.
struct SystemPrintDocument {
    QByteArray bytes;
    QPageLayout format;
};

// The driver of every printer that is neither DNP nor Citizen: the image
// becomes a PDF (A4 for Epson printers, 4 x 6 inches for all others), one
// page per copy, handed to the named printer through the print bridge.
class SystemPrinter : public PrinterAdapter {
public:
    explicit SystemPrinter(HardwareService& hardware);

    QCoro::Task<std::optional<QVariantMap>> getStatus() override;
    QCoro::Task<bool> selectPrinter(QVariantMap printer) override;
    void clearSelection() override { m_selectedPrinter.reset(); }
    // Throws when the bridge cannot list the printers.
    QCoro::Task<QList<QVariantMap>> listPrinters(
        std::optional<QString> brand = std::nullopt) override;
    QCoro::Task<QVariantMap> printImage(QString imagePath, std::optional<QString> brand, int copies,
                                        std::optional<QString> cutMode) override;
    QCoro::Task<QString> resumeQueue() override;
    QString adapterName() const override { return QStringLiteral("SystemPrinter"); }

    std::optional<QString> selectedPrinter() const { return m_selectedPrinter; }

    static QVariantMap describePrinter(const BridgePrinter& printer);
    // The printer a job goes to: the selected one, else the first one the
    // brand names (by name, model or brand table), else the default one,
    // else the first one.
    static std::optional<BridgePrinter> choosePrinter(const QList<BridgePrinter>& printers,
                                                      const std::optional<QString>& selected,
                                                      const std::optional<QString>& brand);

    // Both with zero margins, portrait.
    static QPageLayout a4Format();
    static QPageLayout photoFormat();

    // Builds the PDF on a worker thread: the page turned to the image's
    // orientation, one page per copy (at least one), the image embedded once
    // and placed on every page by PageFit (over the whole page when the
    // shapes agree within 2 %, else fitted inside, centred). Throws "无法解码图片数据" when the bytes
    // do not decode.
    static QCoro::Task<SystemPrintDocument> buildPdf(QByteArray imageBytes, QPageLayout format,
                                                     int copies);
    // The blocking form, for workers and benchmarks.
    static SystemPrintDocument buildPdfNow(const QByteArray& imageBytes, QPageLayout format,
                                           int copies);

private:
    HardwareService& m_hardware;
    std::optional<QString> m_selectedPrinter;
};
