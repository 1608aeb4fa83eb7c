/*
 * Holds the brand and cut mode tables, the lookups over them, and the builders of print result
 * maps. A lookup lower-cases the printer name and takes the first row whose keyword appears
 * anywhere in it, so row order decides between overlapping keywords. The result builders stack: a
 * fault is an error with copy counts plus one flag, so callers can read all failures alike.
 */
#include "printing/printer_maps.h"

#include "printing/printer_adapter.h"

const QList<PrinterBrandRule>& printerBrandRules() {
    // Keywords must be lower case, since only the name is converted. A name holding both "dnp" and
    // "hp" counts as DNP, whose row comes first.
    static const QList<PrinterBrandRule> rules = {
        {QStringLiteral("DNP"),
         {QStringLiteral("dnp"), QStringLiteral("ds-rx1"), QStringLiteral("rx1"),
          QStringLiteral("ds620"), QStringLiteral("ds820")},
         PrinterDriverKey::dnp},
        {QStringLiteral("Epson"),
         {QStringLiteral("epson"), QStringLiteral("l8050"), QStringLiteral("l805"),
          QStringLiteral("l1800"), QStringLiteral("p50")},
         PrinterDriverKey::system},
        {QStringLiteral("Canon"),
         {QStringLiteral("canon"), QStringLiteral("selphy"), QStringLiteral("cp1500"),
          QStringLiteral("cp1300"), QStringLiteral("cp1200"), QStringLiteral("cp1000")},
         PrinterDriverKey::system},
        {QStringLiteral("Citizen"),
         {QStringLiteral("citizen"), QStringLiteral("cz-01"), QStringLiteral("cy-02"),
          QStringLiteral("cx-02")},
         PrinterDriverKey::citizen},
        {QStringLiteral("HP"),
         {QStringLiteral("hp"), QStringLiteral("laserjet"), QStringLiteral("inkjet")},
         PrinterDriverKey::system},
    };
    return rules;
}

const QList<CutOptionRule>& cutOptionRules() {
    static const QList<CutOptionRule> rules = {
        {QStringLiteral("Citizen"), QStringLiteral("cz-01"), {CutMode::horizontalHalf}},
        {QStringLiteral("Citizen"), QStringLiteral("cz01"), {CutMode::horizontalHalf}},
        {QStringLiteral("DNP"), QStringLiteral("rx1"), {CutMode::twoInchCut}},
        {QStringLiteral("DNP"), QStringLiteral("ds-rx1"), {CutMode::twoInchCut}},
        {QStringLiteral("DNP"), QStringLiteral("ds620"), {CutMode::twoInchCut}},
        {QStringLiteral("DNP"), QStringLiteral("ds-620"), {CutMode::twoInchCut}},
    };
    return rules;
}

PrinterBrandMatch detectPrinterBrand(const QString& printerName) {
    const QString lower = printerName.toLower();
    for (const PrinterBrandRule& rule : printerBrandRules()) {
        for (const QString& keyword : rule.keywords) {
            // "Canon SELPHY CP1500" matches "canon" and gives Canon with the system driver;
            // "DS-RX1" gives DNP without naming the brand.
            if (lower.contains(keyword)) return {rule.brand, rule.adapterType};
        }
    }
    return {QStringLiteral("Other"), PrinterDriverKey::system};
}

QStringList cutOptionsForPrinter(const QString& printerName) {
    const QString lower = printerName.toLower();
    for (const CutOptionRule& rule : cutOptionRules()) {
        // Rows are not merged: a cut mode added to a later row that also matches the name would
        // not be seen.
        if (lower.contains(rule.modelKeyword)) return rule.cutModes;
    }
    return {};
}

bool supportsCutMode(const QString& printerName, const QString& cutMode) {
    return !cutMode.isEmpty() && cutOptionsForPrinter(printerName).contains(cutMode);
}

QVariantMap printSuccess() { return {{PrinterKeys::status, PrinterStatusWord::success}}; }

QVariantMap printError(const QString& message) {
    return {{PrinterKeys::status, PrinterStatusWord::error}, {PrinterKeys::message, message}};
}

QVariantMap printErrorAfterCopies(const QString& message, int printed, int copies) {
    QVariantMap result = printError(message);
    result.insert(PrinterKeys::printedCopies, printed);
    result.insert(PrinterKeys::copies, copies);
    return result;
}

QVariantMap printFaultAfterCopies(const QString& message, int printed, int copies) {
    QVariantMap result = printErrorAfterCopies(message, printed, copies);
    // A bool, and present only when true: printErrorAfterCopies leaves the key out.
    result.insert(PrinterKeys::printerFault, true);
    return result;
}

QString printerDescriptionName(const QVariantMap& printer) {
    const QVariant name = printer.value(PrinterKeys::name);
    // An absent or null name falls back to productName; a name present as "" is returned as it is,
    // and the dispatcher's selectPrinter then refuses it.
    if (name.isValid() && !name.isNull()) return name.toString();
    return printer.value(PrinterKeys::productName).toString();
}
