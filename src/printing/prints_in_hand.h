#pragma once

#include <QObject>
#include <QPointer>
#include <qcoro/qcorotask.h>

#include "printing/printed_here_store.h"

class ClockTimer;
class PrintSpooler;
class PrintTaskService;

// What the booth left open in CUPS when it stopped, and the jobs it gave up
// on, from the printed-here store.
//
// At start-up, before the cloud queue's first pull, an outcome a cloud task's
// record kept is sent as it was, and each other print in hand is followed
// to its end by its recorded jobs, and no further copy of it is sent: every
// copy completed -> a cloud task is reported printed, a local print is
// recorded as printed here (and its report sent, as after any local print);
// otherwise a cloud task is reported failed with CUPS's words and
// "（已打印 k/n 份）" ("打印在自助机停止时中断" when no job was made), and a
// local print is told to the operator as a print that did not come out. A
// job CUPS no longer knows is told as unknown, never as printed. Every
// kRetryMs the outcomes the backend refused are sent again.
//
// A task a damaged file holds in several records sends one report, which
// ends them all. A job counts once however many records name it, and one
// that a record with an outcome holds counts as that outcome told it. With
// no job of their own beside it, the newest outcome kept is sent as it was;
// otherwise the task printed once its copies are on paper (those the kept
// failure's note counts with those CUPS completed) or the outcome kept is a
// success, and failed else, with CUPS's words, else the kept failure's,
// and every copy on paper counted.
//
// A job the booth gave up on whose cancel CUPS refused (it could not be
// reached) is cancelled again at the start and every kRetryMs until CUPS
// confirms the cancel or says the job ended; one that printed all the same
// is told to the operator, and its cloud task is reported again.
class PrintsInHand : public QObject {
    Q_OBJECT
public:
    static constexpr int kRetryMs = 30 * 1000;

    // Settles over that spooler, reporting cloud tasks through that queue.
    PrintsInHand(PrintSpooler& spooler, PrintTaskService& queue);
    ~PrintsInHand() override;
    // The booth's: over HardwareService's spooler and PrintTaskService::instance().
    static PrintsInHand& instance();

    // Settles what the store holds now, then retries the cancels every
    // kRetryMs. A second call changes nothing.
    void start();
    void stop();
    // Whether prints of an earlier run are still being followed (the cloud
    // queue pulls nothing meanwhile).
    static bool settling();

    QCoro::Task<> settle();
    QCoro::Task<> retryCancels();

signals:
    void settled();
    void cancelsRetried();

private:
    // What the jobs of a print came to after the restart.
    struct Followed {
        int printed = 0;  // copies CUPS completed
        bool unknown = false;
        QString failure;  // the first failed job's words
        // The failure reported for a print of copies that did not all come
        // out: CUPS's words, else keptWords (what a record of the print kept),
        // else the stop's; the copies on paper counted with printedBefore.
        QString message(int copies, int printedBefore = 0, QString keptWords = {}) const;
    };
    QCoro::Task<Followed> follow(QList<PrintedHereStore::QueuedJob> jobs,
                                 std::optional<qint64> printId);
    // Every record in hand of the cloud task, told in one report.
    QCoro::Task<> settleTask(qint64 printId);
    QCoro::Task<> settleLocal(PrintedHereStore::PrintInHand print);

    PrintSpooler& m_spooler;
    PrintTaskService& m_queue;
    QPointer<ClockTimer> m_timer;
    bool m_retrying = false;
    bool m_settling = false;
};
