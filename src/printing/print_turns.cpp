#include "printing/print_turns.h"

#include <utility>

#include <qcoro/qcorosignal.h>

#include "app/clock.h"

namespace {

// Wakes one waiting print, once: the signal's awaiter resumes by a queued
// call, and a second one would find the awaiter gone.
class TurnWaker : public QObject {
    Q_OBJECT
public:
    void wake() {
        if (std::exchange(m_woken, true)) return;
        emit woke();
    }
signals:
    void woke();

private:
    bool m_woken = false;
};

}  // namespace

PrintTurns& PrintTurns::instance() {
    // Never destroyed: tickets of prints still running may reach it.
    static auto* turns = new PrintTurns;
    return *turns;
}

PrintTurns::Ticket PrintTurns::join() {
    const quint64 id = ++m_next;
    m_line.append(id);
    emit changed();
    return Ticket(id);
}

void PrintTurns::remove(quint64 id) {
    if (m_line.removeAll(id) > 0) emit changed();
}

bool PrintTurns::Ticket::isFirst() const {
    const QList<quint64>& line = PrintTurns::instance().m_line;
    return m_id != 0 && !line.isEmpty() && line.first() == m_id;
}

void PrintTurns::Ticket::leave() {
    if (m_id == 0) return;
    PrintTurns::instance().remove(std::exchange(m_id, 0));
}

QCoro::Task<> PrintTurns::nextChange(int ms) {
    auto* waker = new TurnWaker;
    connect(this, &PrintTurns::changed, waker, &TurnWaker::wake);
    connect(this, &PrintTurns::printerFreed, waker, &TurnWaker::wake);
    Clock::instance().singleShot(ms, waker, [waker] { waker->wake(); });
    co_await qCoro(waker, &TurnWaker::woke);
    waker->deleteLater();
}

#include "print_turns.moc"
