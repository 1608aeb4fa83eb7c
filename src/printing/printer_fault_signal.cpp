#include "printing/printer_fault_signal.h"

#include "printing/printer_maps.h"

PrinterFaultSignal& PrinterFaultSignal::instance() {
    static PrinterFaultSignal signal;
    return signal;
}

bool PrinterFaultSignal::raiseRefusal(const QString& message) {
    if (m_held) return false;
    raise(message);
    return true;
}

QVariantMap refusedPrint(const QString& message, int printed, int copies) {
    return PrinterFaultSignal::instance().raiseRefusal(message)
               ? printFaultAfterCopies(message, printed, copies)
               : printErrorAfterCopies(message, printed, copies);
}
