#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include "app/clock.h"
#include "app/print_poller_gate.h"
#include "printing/print_task_report.h"

class ImageDownloader;

// The booth's network print listener: while it runs it asks the backend
// every 5 s for the next cloud print task, downloads the task's image into
// the private temporary folder, checks that it is a JPEG or PNG, prints it
// through PrinterService with the task's copies and cut mode, and reports
// every outcome to the backend. A task is in hand in the printed-here store
// from its pull; its outcome is kept there before its report is sent, and
// the record ends only once the backend took the report (or its answer
// never came, or it was refused for a day of the booth's running time): a
// report refused is sent again every 30 s (resendOutcomes, from
// PrintsInHand) and after a restart. A task this booth printed itself (its print
// id in the printed-here store, or its result printed here while the task
// was not known yet) is reported done without printing; one it handed to
// the cloud queue on purpose is printed.
//
// It never starts a cycle while the print entry is busy or a local print
// waits for it, and no cycle runs
// while anyone holds its pause. The pause is counted: every holder (a
// holdPause() guard, or the one pausePolling()/resumePolling() pair) keeps
// it, so the DSLR capture's own hold cannot end the capture screen's pause
// early.
//
// The loop is one chain of single-shot timers of the booth's clock carrying
// a generation: the first cycle runs at once, the next 5 s after a cycle
// ends; stop() ends the chain, so a start() soon after never leaves two
// loops. stop() does not cut a running cycle short: isProcessing stays set
// until that cycle ends.
//
// Its collaborators are the process-wide ones, looked up at each use:
// ApiService::instance(), PrinterService::instance(), Clock::instance().
class PrintTaskService : public QObject, public PrintPollerGate {
    Q_OBJECT
public:
    static constexpr int kPollIntervalMs = 5000;
    // The queue's own limit around a print, a backstop beyond the drivers'
    // bound (which cancels a job after its per-copy time): copies times
    // that time plus kPrintTimeMarginMs, never less than kPrintTimeLimitMs.
    static constexpr int kPrintTimeLimitMs = 10 * 60 * 1000;
    static constexpr int kPrintTimeMarginMs = 60 * 1000;
    static constexpr int kDefaultPrintJobTimeoutSeconds = 300;
    // While the print entry is busy with another job, a task waits for it
    // to be free, looking again this often (within the same time limit).
    static constexpr int kBusyRecheckMs = 1000;
    // More copies than this are refused (as are none or fewer): the screens
    // offer 1 to 5, and a task must not hold the printer (and every guest's
    // print) for hours.
    static constexpr int kMaxCopies = 20;
    // While the reports of this many tasks wait for the backend to take
    // them, no task is pulled: each would add one more.
    static constexpr int kMaxReportsAwaited = 20;

    // A service of its own (tests); the booth uses instance().
    PrintTaskService();
    ~PrintTaskService() override;
    static PrintTaskService& instance();

    // Not running: keeps the brand, runs and starts the loop. Running: a
    // brand that differs replaces the stored one; otherwise nothing.
    void start(std::optional<QString> brand);
    // Ends the loop and forgets the brand; a running cycle goes on to its
    // end. Logged once: a stop while stopped changes nothing.
    void stop();

    // Asked before each pull whether the printer can take a job now; while
    // it says no, no task is pulled (the tasks wait at the backend). The
    // printer state holder sets it; without one every cycle pulls.
    using PullGate = std::function<QCoro::Task<bool>()>;
    void setPullGate(PullGate gate) { m_pullGate = std::move(gate); }

    bool isProcessing() const override { return m_processing; }
    bool isRunning() const { return m_running; }
    bool isPaused() const { return m_holders > 0; }
    int pauseHolderCount() const { return m_holders; }
    std::optional<QString> brand() const { return m_brand; }

    PollerPauseHold holdPause() override;
    // One more holder, kept until resumePolling(); repeated calls hold once.
    void pausePolling();
    void resumePolling();

    // A result printed on this booth whose task is not known yet: a task of
    // it pulled within the printed-here store's window is reported done
    // without printing.
    void markResultPrinted(const QString& resultId);
    // A result printed on this booth, by its mark or by its task's print id.
    bool isResultPrinted(const QString& resultId) const;

    // The queue's limit around a print of copies (hardware.printJobTimeoutSeconds
    // a copy, the drivers' bound).
    static qint64 printTimeLimitMs(int copies);

    // One poll cycle: pull, download, check, print, report. Never fails.
    QCoro::Task<> pullAndPrint();
    // The task image in a new private file, checked to be a JPEG or PNG;
    // nothing (and no file left) when it could not be had.
    QCoro::Task<std::optional<QString>> downloadTaskImage(QString imageUrl, qint64 printId);
    // Tells the backend how a task ended: the outcome is kept in the task's
    // record in hand first (one is made when it has none; every record of
    // the task when a damaged file holds several), and the records end when
    // the backend took the report or its answer never came. A report
    // answered with an error, or that never left the booth, stays for
    // resendOutcomes(). Never fails.
    QCoro::Task<> reportStatus(qint64 printId, bool success,
                               std::optional<QString> printError = std::nullopt);
    // Sends again, oldest first, the outcome of each task (its newest
    // record's) that the backend has not taken, unless a record of the task
    // has none yet (its jobs are still followed); one kept past the store's
    // report window, in booth time, is given up (logged) and the task's
    // records with an outcome end. Never fails.
    QCoro::Task<> resendOutcomes();

signals:
    // A cycle that got past its busy and processing checks has ended.
    void cycleEnded();
    // A round of resendOutcomes() ended.
    void outcomesResent();

private:
    void addHolder();
    void removeHolder();
    void scheduleNext(quint64 generation, int delayMs);
    QCoro::Task<> loopStep(quint64 generation);
    QCoro::Task<> runCycle();
    // The record of a task pulled now.
    qint64 beginTask(qint64 printId, int copies);
    QCoro::Task<ReportOutcome> sendReport(qint64 printId, bool success,
                                          std::optional<QString> printError);
    // Sends the outcome the record of serial keeps, and ends the record by
    // the answer.
    QCoro::Task<> sendOutcome(qint64 serial);
    QCoro::Task<> printTask(qint64 serial, qint64 printId, QString path, int copies,
                            std::optional<QString> cutMode);
    ImageDownloader& downloader();

    bool m_processing = false;
    bool m_running = false;
    bool m_manualPause = false;
    int m_holders = 0;
    std::optional<QString> m_brand;
    // The records whose report is on its way.
    QSet<qint64> m_sending;
    bool m_resending = false;
    bool m_heldForReports = false;
    quint64 m_generation = 0;
    QPointer<ClockTimer> m_nextCycle;
    std::unique_ptr<ImageDownloader> m_downloader;
    PullGate m_pullGate;
};
