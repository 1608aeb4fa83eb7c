#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

// The printing subsystem's word that a print could not be made, of two kinds:
//
// - a fault: the printer itself failed a job CUPS took (it failed, was
//   cancelled, did not end in time or stopped its queue with it). The
//   printer state holder keeps the printer not ready (the cloud listener
//   off) with the fault's text until the operator connects it again.
// - an outage: the printer could not take a job now (CUPS not reachable,
//   its queue stopped or refusing, its port not opening). The state holder
//   marks it not ready as for an outage seen while idle; its next refresh
//   that finds it ready ends the outage, and the listener serves again
//   without anyone acting: a package upgrade restarts cupsd.
//
// The flows that printed tell people themselves: this carries no dialog.
// Delivered within the call; UI thread.
class PrinterFaultSignal : public QObject {
    Q_OBJECT
public:
    static PrinterFaultSignal& instance();

    void raise(const QString& message) { emit printerFault(message); }
    // A job refused before CUPS took it. One outage is raised once, and
    // none while a fault is held: true when this call opened it.
    bool raiseOutage(const QString& message);
    // Set by the printer state holder while it holds a fault.
    void setHeld(bool held) { m_held = held; }
    bool isHeld() const { return m_held; }
    // Set by the printer state holder: open from an outage's raise until it
    // sees the printer ready again.
    void setOutageOpen(bool open) { m_outageOpen = open; }
    bool isOutageOpen() const { return m_outageOpen; }

signals:
    void printerFault(const QString& message);
    void printerOutage(const QString& message);

private:
    bool m_held = false;
    bool m_outageOpen = false;
};

// The print result of a job refused before CUPS took it, after printed of
// its copies went out: a printer fault (the flows show it) when it opened
// the outage, a plain failure when one was open already or a fault is held.
QVariantMap refusedPrint(const QString& message, int printed = 0, int copies = 1);
