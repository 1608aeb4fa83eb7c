#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

// The printing subsystem's word that the printer itself failed a print: a
// job CUPS took then failed, was cancelled, did not end in time or met a
// stopped queue, or the printer refused a job before CUPS took it (its
// queue stopped or refusing, CUPS not reachable, its port not opening). The
// job follower and the drivers raise it with the failure's text; the
// printer state holder keeps the printer not ready from then on (the cloud
// listener off) until the operator connects the printer again. The flows
// that printed tell people themselves: this carries no dialog. Delivered
// within the call; UI thread.
class PrinterFaultSignal : public QObject {
    Q_OBJECT
public:
    static PrinterFaultSignal& instance();

    void raise(const QString& message) { emit printerFault(message); }
    // A job refused before CUPS took it: raised like a failed job, unless
    // the printer is already held for a fault (one outage is raised once,
    // whatever else meets it). True when it was raised.
    bool raiseRefusal(const QString& message);
    // Set by the printer state holder while it holds a fault.
    void setHeld(bool held) { m_held = held; }
    bool isHeld() const { return m_held; }

signals:
    void printerFault(const QString& message);

private:
    bool m_held = false;
};

// The print result of a job refused before CUPS took it, after printed of
// its copies went out: a printer fault (the flows show it) when it opened
// the outage, a plain failure when the printer was held already.
QVariantMap refusedPrint(const QString& message, int printed = 0, int copies = 1);
