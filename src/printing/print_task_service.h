#pragma once

#include <QObject>
#include <QSet>
#include <QString>

#include "app/print_poller_gate.h"

// The cloud print poller. Stand-in until the printing piece, which adds the
// poll loop, task execution and failure reporting; here it keeps the pause,
// the processing flag and the locally printed result ids that the capture
// screens and the print flows already use.
//
// The pause is counted: every holder (a holdPause() guard, or the one
// pausePolling()/resumePolling() pair) keeps it, and polling runs only when
// nobody holds it, so the DSLR capture's own hold cannot end the capture
// screen's pause early.
class PrintTaskService : public QObject, public PrintPollerGate {
    Q_OBJECT
public:
    static PrintTaskService& instance();

    bool isProcessing() const override { return m_processing; }
    bool isRunning() const { return m_running; }
    bool isPaused() const { return m_holders > 0; }
    int pauseHolderCount() const { return m_holders; }

    PollerPauseHold holdPause() override;
    // One more holder, kept until resumePolling(); repeated calls hold once.
    void pausePolling();
    void resumePolling();

    // A result printed locally; the poller skips its cloud task.
    void markResultPrinted(const QString& resultId);
    bool wasPrintedLocally(const QString& resultId) const {
        return m_printedLocally.contains(resultId);
    }

private:
    void addHolder();
    void removeHolder();

    bool m_processing = false;
    bool m_running = false;
    bool m_manualPause = false;
    int m_holders = 0;
    QSet<QString> m_printedLocally;
};
