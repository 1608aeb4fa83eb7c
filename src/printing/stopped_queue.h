#pragma once

#include <optional>

#include <QString>
#include <qcoro/qcorotask.h>

class PrintSpooler;

// Whether the queue's printer-state-reasons that hold its printer (offline,
// an error) count: not for the DNP and Citizen printers, whose own status
// libraries tell their state, paper and ribbon included.
enum class HoldingReasons { count, leaveToTheDriver };

// A CUPS queue that cannot take a job now (stopped, refusing jobs, its
// printer offline or failing, or CUPS not reachable at all) prints nothing:
// jobs sent to it wait there while the booth would report them done, or
// are refused. The booth sends such a queue no job and leaves it as it is:
// a stop (an administrator's, or CUPS's after a failed job) stays until
// someone acts. Each driver asks this before it tells the chosen printer's
// status and before each job (with a log line under tag; none without one).
// Answers the text people see (stoppedQueueText, unreachableServiceText,
// printerHeldText) when the queue cannot print; nothing when it can, or
// when CUPS does not know the queue (the driver's own checks then tell what
// is wrong).
QCoro::Task<std::optional<QString>> stoppedQueueMessage(
    PrintSpooler& spooler, QString queue, QString tag = QString(),
    HoldingReasons reasons = HoldingReasons::count);

// noJobHistoryText() when the server forgets the jobs it completed, so
// that no print of it could be confirmed; nothing when it keeps them, or
// when that cannot be read (the job follower then goes by what it sees).
QCoro::Task<std::optional<QString>> jobHistoryMessage(PrintSpooler& spooler);

// What keeps the chosen printer from a job the booth can follow to its
// end: stoppedQueueMessage, else jobHistoryMessage (logged under tag).
QCoro::Task<std::optional<QString>> queueRefusalMessage(
    PrintSpooler& spooler, QString queue, QString tag = QString(),
    HoldingReasons reasons = HoldingReasons::count);

// The operator connected the printer again: a stopped queue is resumed and
// one that refuses jobs takes them again, each with a log line under tag.
// An empty text when the queue takes jobs now (or CUPS does not know it),
// else why not.
QCoro::Task<QString> resumeQueueForOperator(PrintSpooler& spooler, QString queue, QString tag);
