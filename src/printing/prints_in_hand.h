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
// At start-up, before the cloud queue's first pull, each print in hand is
// followed to its end by its recorded jobs, and no further copy of it is
// sent: every copy completed -> a cloud task is reported printed, a local
// print is recorded as printed here (and its report sent, as after any local
// print); otherwise a cloud task is reported failed with CUPS's words and
// "（已打印 k/n 份）", and a local print's failure is told to the operator.
// A job CUPS no longer knows is told as unknown, never as printed.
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
    QCoro::Task<> settleOne(PrintedHereStore::PrintInHand print);
    bool keptForResend(qint64 printId) const;

    PrintSpooler& m_spooler;
    PrintTaskService& m_queue;
    QPointer<ClockTimer> m_timer;
    bool m_retrying = false;
    bool m_settling = false;
};
