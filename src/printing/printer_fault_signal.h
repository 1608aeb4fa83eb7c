#pragma once

#include <QObject>
#include <QString>

// The printing subsystem's word that the printer itself failed a print: a
// job CUPS took then failed, was cancelled, did not end in time or met a
// stopped queue. The job follower raises it with the failure's text; the
// printer state holder keeps the printer not ready from then on (the cloud
// listener off) until the operator connects the printer again. The flows
// that printed tell people themselves: this carries no dialog. Delivered
// within the call; UI thread.
class PrinterFaultSignal : public QObject {
    Q_OBJECT
public:
    static PrinterFaultSignal& instance();

    void raise(const QString& message) { emit printerFault(message); }

signals:
    void printerFault(const QString& message);
};
