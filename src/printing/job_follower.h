#pragma once

#include <optional>

#include <QString>
#include <qcoro/qcorotask.h>

class PrintSpooler;

// How a job CUPS took ended, as a driver reports it.
struct FollowedJob {
    // On paper: CUPS completed the job.
    bool printed = false;
    // Why not: CUPS's own message (the job's, else the queue's) through
    // friendlyPrintErrorMessage, the stopped queue's text, or
    // printJobTimedOutText().
    QString message;
    // CUPS no longer knew the job (after a restart: it may have printed).
    bool unknown = false;
    // The printer failed nothing: the job waited, untried, in a queue that
    // stopped, or CUPS took it back from the printer as its queue was paused
    // (cupsdisable). The printer could not take it (an outage, as a queue
    // stopped before the job was sent), not a printer that failed it.
    bool outage = false;
};

// The one follower of the print jobs of all three drivers: a copy counts
// as printed only once CUPS completed its job, never when CUPS took it.
namespace JobFollower {

// A job's state is asked at most once this often, on the booth's clock.
inline constexpr int kPollMs = 1000;
// The object name of the follower's timer (tests pace it against real time:
// CUPS prints in real time).
inline constexpr const char* kTimerName = "printJobFollow";

// Follows the job to its end, asking CUPS once a second (the queue too,
// every other time, while the job waits in it):
// - completed: printed;
// - aborted or cancelled, returned to the queue after a failed attempt
//   (a queue whose error policy retries), or held by a queue its failure
//   stopped (CUPS marks the job "printer-stopped"): failed with CUPS's
//   message;
// - waiting, never tried, in a queue found stopped, or taken back from the
//   printer by a queue paused from outside: failed with the stopped queue's
//   text as an outage;
// - still not ended after the bound (HardwareProvider's
//   printJobTimeoutSeconds for each of its copies), or no longer known to
//   CUPS: failed.
// A failed job still in the queue is cancelled, so that nothing prints
// after the failure was reported; a cancel CUPS refused is kept in the
// printed-here store (under the current print's task) and tried again
// (GivenUpJobs). Every failure but an outage is raised on
// PrinterFaultSignal as a printer fault; an outage is raised by the
// driver's answer (refusedPrint). Log lines under the driver's tag.
QCoro::Task<FollowedJob> follow(PrintSpooler& spooler, QString queue, int jobId, int copies,
                                QString tag);

// The same for a job of a print the booth had in hand when it stopped, of
// the cloud task printId (none for a local print), under which a cancel CUPS
// refused is kept. A job CUPS no longer knows is told as unknown
// (unknownJobText()), neither cancelled nor raised as a printer fault. A job
// CUPS holds without its document (the booth stopped between making the
// job and sending it all) never prints: it is cancelled and told as
// interruptedPrintText(), not raised either.
QCoro::Task<FollowedJob> followAfterRestart(PrintSpooler& spooler, QString queue, int jobId,
                                            std::optional<qint64> printId, QString tag);

QString unknownJobText();

}  // namespace JobFollower
