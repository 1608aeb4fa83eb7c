#pragma once

#include <optional>

#include <QString>
#include <qcoro/qcorotask.h>

class PrintSpooler;

// A CUPS queue that takes no jobs (stopped, or refusing them) prints
// nothing: jobs sent to it wait there while the booth would report them
// done. The booth sends such a queue no job and leaves it as it is: a stop
// (an administrator's, or CUPS's after a failed job) stays until someone
// acts. Each driver asks this before it tells the chosen printer's status
// and before each job (with a log line under tag; none without one).
// Answers the stopped queue's text (stoppedQueueText) when the queue takes
// no jobs; nothing when it does, or when CUPS does not know the queue (the
// driver's own checks then tell what is wrong).
QCoro::Task<std::optional<QString>> stoppedQueueMessage(PrintSpooler& spooler, QString queue,
                                                        QString tag = QString());

// The operator connected the printer again: a stopped queue is resumed and
// one that refuses jobs takes them again, each with a log line under tag.
// An empty text when the queue takes jobs now (or CUPS does not know it),
// else why not.
QCoro::Task<QString> resumeQueueForOperator(PrintSpooler& spooler, QString queue, QString tag);
