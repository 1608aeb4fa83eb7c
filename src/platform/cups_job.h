#pragma once

#include <functional>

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

// Creates the job (titled jobTitle(title)), sends the whole PDF and closes
// it. A failure after the job was created cancels it, so no half-sent job
// stays in the queue; ok only when CUPS took the whole document.
//
// onCreated is called with the job's id once CUPS made it and before the
// document goes; when it answers false the job is cancelled unsent.
//
// A cups-pdf queue is asked to name its file after that title: by default
// it takes the title from the PostScript its filters make of the document,
// and reading that one it runs past the title's end into the folder name it
// read before, so a file came out as "PhotoBooth_<ms>__rints-job_7.pdf".
Result submit(CupsQueue::Connection& connection, const QString& queue, const QString& title,
              const QByteArray& pdf, const Options& options,
              const std::function<bool(int jobId)>& onCreated = {});

// A job title that reads the same wherever it goes (CUPS, a printer's
// software, a file name): letters, digits, '-' and '_' only, any other
// character becoming '_', at most kMaxTitleChars; "PhotoBooth" for a title
// that keeps none of them.
constexpr int kMaxTitleChars = 64;
QString jobTitle(const QString& title);

}  // namespace CupsJob
