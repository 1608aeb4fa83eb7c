#pragma once

#include <utility>

#include <QList>
#include <QObject>
#include <qcoro/qcorotask.h>

// The local prints (a guest's print, a strip, a local reprint) waiting for
// the printer while another job holds it, in the order they came. The first
// in line prints as soon as the print entry is free; while any waits, the
// cloud print queue starts no new task, so a guest's photo is never put
// behind tasks pulled after it. The print monitor shows that one waits.
class PrintTurns : public QObject {
    Q_OBJECT
public:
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

    Ticket join();
    int waiting() const { return int(m_line.size()); }

    // A job on the print entry ended: the first in line may print now.
    void notifyPrinterFreed() { emit printerFreed(); }
    // Ends at the next change of the line, the next freed printer, or after
    // ms on the booth's clock, whichever comes first.
    QCoro::Task<> nextChange(int ms);

signals:
    // A print joined or left the line.
    void changed();
    void printerFreed();

private:
    friend class Ticket;
    void remove(quint64 id);

    QList<quint64> m_line;
    quint64 m_next = 0;
};
