/*
 * Makes the first refused print of an outage a signal and a printer fault result, and the next
 * ones plain errors until the outage is closed.
 */
#include "printing/printer_fault_signal.h"

#include "printing/printer_maps.h"

PrinterFaultSignal& PrinterFaultSignal::instance() {
    static PrinterFaultSignal signal;
    return signal;
}

bool PrinterFaultSignal::raiseOutage(const QString& message) {
    if (m_held || m_outageOpen) return false;
    // Set before the emit, so that a slot refusing another print within the call does not signal
    // again.
    m_outageOpen = true;
    emit printerOutage(message);
    return true;
}

QVariantMap refusedPrint(const QString& message, int printed, int copies) {
    return PrinterFaultSignal::instance().raiseOutage(message)
               ? printFaultAfterCopies(message, printed, copies)
               : printErrorAfterCopies(message, printed, copies);
}
