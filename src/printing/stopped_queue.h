#pragma once

#include <optional>

#include <QString>
#include <qcoro/qcorotask.h>

class PrintSpooler;

// A CUPS queue that takes no jobs (stopped, or refusing them) prints
// nothing: jobs sent to it wait there while the booth would report them
// done. Each driver asks this before it tells the chosen printer's status
// and before each job. A stopped queue is resumed first, with a log line
// under the driver's tag. Answers the stopped queue's text
// (stoppedQueueText) when the queue still takes no jobs; nothing when it
// does, or when CUPS does not know the queue (the driver's own checks then
// tell what is wrong).
QCoro::Task<std::optional<QString>> resumeStoppedQueue(PrintSpooler& spooler, QString queue,
                                                       QString tag);
