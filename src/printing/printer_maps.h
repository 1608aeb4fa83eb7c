#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

// The keys of the three maps that travel between the printer drivers and
// their callers: a printer description, a printer status and a print result.
namespace PrinterKeys {
// Printer description.
inline const QString name = QStringLiteral("name");
inline const QString productName = QStringLiteral("productName");
inline const QString brand = QStringLiteral("brand");
inline const QString ip = QStringLiteral("ip");
inline const QString port = QStringLiteral("port");
inline const QString isDefault = QStringLiteral("isDefault");
inline const QString model = QStringLiteral("model");
inline const QString serialNumber = QStringLiteral("serialNumber");
// Printer status (also "brand" and "productName").
inline const QString status = QStringLiteral("status");
inline const QString message = QStringLiteral("message");
inline const QString isReady = QStringLiteral("isReady");
inline const QString rawStatus = QStringLiteral("rawStatus");
inline const QString remainingMedia = QStringLiteral("remainingMedia");
// Printer status: true when the printer's CUPS queue is stopped or refuses
// jobs (the status is then not ready, its message the stopped queue's text);
// a printer in that state gets no job and serves no cloud task.
inline const QString queueStopped = QStringLiteral("queueStopped");
// Print result of a job of several documents that stopped part-way: how
// many copies reached the printer before it stopped, and how many were asked.
inline const QString printedCopies = QStringLiteral("printedCopies");
inline const QString copies = QStringLiteral("copies");
// Print result: true (a bool) when the printer itself failed the print: a
// job CUPS took then failed, was cancelled, did not end in time (the booth
// cancelled it) or met a stopped queue. Absent for every other failure (no
// picture, a busy entry, a printer not ready before any job went out).
// The printer stays not ready until the operator connects it again.
inline const QString printerFault = QStringLiteral("printerFault");
}  // namespace PrinterKeys

// Values of "status" in a printer status and in a print result.
namespace PrinterStatusWord {
inline const QString attached = QStringLiteral("attached");
inline const QString error = QStringLiteral("error");
inline const QString disconnected = QStringLiteral("disconnected");
inline const QString detached = QStringLiteral("detached");
inline const QString ok = QStringLiteral("ok");
inline const QString success = QStringLiteral("success");
}  // namespace PrinterStatusWord

// The driver keys of the dispatcher ("adapterType").
namespace PrinterDriverKey {
inline const QString dnp = QStringLiteral("dnp");
inline const QString citizen = QStringLiteral("citizen");
inline const QString system = QStringLiteral("system");
}  // namespace PrinterDriverKey

// The cut modes a job may ask for.
namespace CutMode {
inline const QString twoInchCut = QStringLiteral("TWO_INCH_CUT");
inline const QString horizontalHalf = QStringLiteral("HORIZONTAL_HALF");
}  // namespace CutMode

// One row of the brand keyword table.
struct PrinterBrandRule {
    QString brand;
    QStringList keywords;
    QString adapterType;
};

// One row of the cut option table.
struct CutOptionRule {
    QString brand;
    QString modelKeyword;
    QStringList cutModes;
};

// The brand of a printer name and the driver that serves it.
struct PrinterBrandMatch {
    QString brand;
    QString adapterType;
    bool operator==(const PrinterBrandMatch&) const = default;
};

// Searched in order; the first row with a keyword the lower-cased name
// contains wins.
const QList<PrinterBrandRule>& printerBrandRules();
const QList<CutOptionRule>& cutOptionRules();

// The brand and driver key of a printer name; "Other" and "system" when no
// keyword matches.
PrinterBrandMatch detectPrinterBrand(const QString& printerName);
// The cut modes the printer can do; none when no row matches.
QStringList cutOptionsForPrinter(const QString& printerName);
// Whether the printer can do the cut mode (compared exactly; an empty mode
// is never supported).
bool supportsCutMode(const QString& printerName, const QString& cutMode);

// A print result: {"status": "success"} or {"status": "error", "message": …}.
QVariantMap printSuccess();
QVariantMap printError(const QString& message);
// A failure of a job of copies documents after printed of them went out:
// those stay printed, so the result says how many.
QVariantMap printErrorAfterCopies(const QString& message, int printed, int copies);
// The same failure of a job the printer failed (printerFault set).
QVariantMap printFaultAfterCopies(const QString& message, int printed, int copies);
