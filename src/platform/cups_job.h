#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace CupsQueue {
class Connection;
}

// Hands one PDF document to a CUPS queue as one job. Blocking; for the print
// I/O thread only.
namespace CupsJob {

struct Result {
    bool ok = false;
    int jobId = 0;
    QString error;
};

using Options = QList<QPair<QByteArray, QByteArray>>;

// Creates the job (titled title), sends the whole PDF and closes it. A
// failure after the job was created cancels it, so no half-sent job stays
// in the queue; ok only when CUPS took the whole document.
Result submit(CupsQueue::Connection& connection, const QString& queue, const QString& title,
              const QByteArray& pdf, const Options& options);

}  // namespace CupsJob
