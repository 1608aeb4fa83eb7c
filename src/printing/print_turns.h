#pragma once

#include <utility>

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include "printing/print_chain.h"

// A local print waiting for the printer, as the operator is told of it
// should it not print: the guest was told it would, and may be gone.
struct WaitingPrint {
    PrintFlow flow = PrintFlow::guestPrint;
    // The backend result; empty for a result of this booth alone.
    QString resultId;
    QDateTime askedAt;
    int copies = 1;
    // Its record in the printed-here store (0: none): a restart names such
    // a print itself.
    qint64 inHandSerial = 0;
};

// A print that waited its turn and then could not print; why, in the
// printer's or the chain's words.
struct UnprintedPrint {
    WaitingPrint print;
    QString reason;
};

// The local prints (a guest's print, a strip, a local reprint) waiting for
// the printer while another job holds it, in the order they came. The first
// in line prints as soon as the print entry is free; while any waits, the
// cloud print queue starts no new task, so a guest's photo is never put
// behind tasks pulled after it. The print monitor shows that one waits.
// A waiting print has no bound of its own (the job before it has one); one
// that then cannot print, or is still waiting when the booth quits, is told
// to the operator and to the log. At most kMaxWaiting wait at once.
class PrintTurns : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxWaiting = 50;

    static PrintTurns& instance();

    // A place in line, given up when it is destroyed.
    class Ticket {
    public:
        Ticket() = default;
        explicit Ticket(quint64 id) : m_id(id) {}
        Ticket(Ticket&& other) noexcept : m_id(std::exchange(other.m_id, 0)) {}
        Ticket& operator=(Ticket&& other) noexcept {
            if (this != &other) {
                leave();
                m_id = std::exchange(other.m_id, 0);
            }
            return *this;
        }
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;
        ~Ticket() { leave(); }

        bool isFirst() const;
        void leave();

    private:
        quint64 m_id = 0;
    };

    Ticket join(WaitingPrint print = {});
    int waiting() const { return int(m_line.size()); }
    // The prints in line, first first.
    QList<WaitingPrint> waitingPrints() const;

    // A print that waited could not print: the operator hears of it.
    void tellUnprinted(const UnprintedPrint& unprinted);
    // A print as the log names it.
    static QString describe(const WaitingPrint& print);
    // At the application's quit, which never resumes a waiting print: the
    // log names each one still waiting, and those without a record in hand
    // (a restart names those) are kept in the data folder for the operator
    // to hear of at the next start (bounded).
    void keepWaitingAtQuit() const;
    // The prints a quit left unprinted, once: the record is removed.
    QList<UnprintedPrint> takeLeftAtLastQuit();
    static QString leftAtQuitPath();

    // A job on the print entry ended: the first in line may print now.
    void notifyPrinterFreed() { emit printerFreed(); }
    // Ends at the next change of the line, the next freed printer, or after
    // ms on the booth's clock, whichever comes first.
    QCoro::Task<> nextChange(int ms);

signals:
    // A print joined or left the line.
    void changed();
    void printerFreed();
    void unprinted(const UnprintedPrint& unprinted);

private:
    friend class Ticket;
    PrintTurns();
    void remove(quint64 id);
    static QList<WaitingPrint> readLeftAtQuit();

    struct Place {
        quint64 id = 0;
        WaitingPrint print;
    };
    QList<Place> m_line;
    quint64 m_next = 0;
};
