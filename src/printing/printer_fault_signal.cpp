#include "printing/printer_fault_signal.h"

PrinterFaultSignal& PrinterFaultSignal::instance() {
    static PrinterFaultSignal signal;
    return signal;
}
