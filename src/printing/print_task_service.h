#pragma once

#include <QObject>
#include <QSet>
#include <QString>

// The cloud print poller. Stand-in until the printing piece, which adds the
// poll loop, task execution and failure reporting; here it keeps the pause
// switch, the processing flag and the locally printed result ids that the
// capture screens and the print flows already use.
class PrintTaskService : public QObject {
    Q_OBJECT
public:
    static PrintTaskService& instance();

    bool isProcessing() const { return m_processing; }
    bool isRunning() const { return m_running; }
    bool isPaused() const { return m_paused; }

    void pausePolling();
    void resumePolling();

    // A result printed locally; the poller skips its cloud task.
    void markResultPrinted(const QString& resultId);
    bool wasPrintedLocally(const QString& resultId) const { return m_printedLocally.contains(resultId); }

private:
    bool m_processing = false;
    bool m_running = false;
    bool m_paused = false;
    QSet<QString> m_printedLocally;
};
