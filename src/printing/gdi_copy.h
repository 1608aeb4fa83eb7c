#pragma once

#include <optional>

#include <QString>
#include <QVariantMap>
#include <qcoro/qcorotask.h>

#include "printing/print_image_preparation.h"

class PrintSpooler;

// The copies of a DNP or Citizen print go one by one, each a GDI page of its
// own CUPS job, each only into a queue that takes it and only once the one
// before is on paper, so a queue stopped part-way gets no more of them.
namespace GdiCopy {

// Where copy n of a print stands: which printer, and how many are on paper.
struct Copy {
    QString printer;
    int n = 1;
    int copies = 1;
    int printed = 0;
};

// Before copy n > 1: the driver's answer for the whole print (the copies on
// paper counted) when the queue no longer takes jobs, with its log line
// under tag; nothing when the copy may go.
QCoro::Task<std::optional<QVariantMap>> stoppedBefore(PrintSpooler& spooler, Copy copy,
                                                      QString tag);

// Sends the copy as document and follows it to its end, its job kept with
// the current print in hand as CUPS makes it: nothing when it is on paper;
// else the driver's answer for the whole print, renderFailure when CUPS took
// no job, the job's fault when it did not come out (refusedPrint's answer
// when it waited, never tried, in a queue that stopped).
QCoro::Task<std::optional<QVariantMap>> print(PrintSpooler& spooler, const PageImage& page,
                                              Copy copy, QString document, QString tag,
                                              QString renderFailure);

}  // namespace GdiCopy
