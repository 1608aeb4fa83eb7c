#pragma once

#include <optional>

#include <QByteArray>
#include <QSize>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include "platform/job_created.h"

class SerialExecutor;

// The printable area of a queue in device pixels.
struct SpoolerPageSize {
    int width = 1844;
    int height = 1240;
    int dpi = 300;
    // The size came from the queue's default media (not the fallback).
    bool fromQueue = false;
    // The queue asked for more than the booth draws: the size is the
    // queue's, scaled so that the long side is kLongSideLimit.
    bool bounded = false;
    QSize requested;
};

// What the booth needs to know of a queue before it sends it a job.
struct SpoolerQueueState {
    // CUPS answered. When it could not be asked (the server is down or not
    // up yet) the other fields say nothing, and error says why.
    bool reachable = true;
    QString error;
    // printer-state 5: CUPS stops a queue after a backend error, or an
    // operator stops it; jobs then wait in it and nothing prints.
    bool stopped = false;
    bool accepting = true;
    // The queue's printer-state-message (empty when it has none).
    QString message;
    // The printer-state-reasons that say the printer cannot print now: an
    // offline one ("offline-report") and those of error severity
    // ("media-empty-error"). A job sent meanwhile waits out its bound.
    QStringList blockingReasons;

    bool takesJobs() const { return !stopped && accepting; }
    // Whether a job sent now can print: CUPS answers, the queue takes jobs
    // and no reason holds the printer.
    bool canPrintNow() const { return reachable && takesJobs() && blockingReasons.isEmpty(); }
};

// What CUPS says of a job it took, as the booth follows it to its end.
struct SpoolerJobState {
    // How CUPS answered: with the job, with no such job (it forgot it, or
    // never had it), or not at all (the server cannot be reached).
    enum class Answer { known, unknownJob, noAnswer };
    // IPP job-state.
    enum State {
        pending = 3,
        held = 4,
        processing = 5,
        stopped = 6,
        canceled = 7,
        aborted = 8,
        completed = 9,
    };

    Answer answer = Answer::noAnswer;
    // One of State; 0 when the answer held none of them.
    int state = 0;
    // job-printer-state-message: what the backend or a filter last said of
    // the job (the backend's error when it failed); empty when none.
    QString message;
    // The job was sent to the printer at least once.
    bool processed = false;
    // job-state-reasons. CUPS gives "printer-stopped" to a job whose failure
    // stopped its queue (and to one waiting untried in a stopped queue); a
    // job it takes back from the printer as its queue is paused keeps the
    // reasons it had.
    QStringList reasons;
    // CUPS holds the job without its document: it was made (Create-Job)
    // and its document never came, or came only in part. CUPS says so with
    // no document and "job-incoming" (forgotten at its own restart; the
    // count stays 0), and aborts such a job only after its
    // MultipleOperationTimeout (15 minutes by default).
    bool withoutDocument = false;
    // Why CUPS could not be asked (with noAnswer).
    QString error;

    bool ended() const { return state >= canceled; }
};

// How one page job went: whether CUPS took the whole document, the job's id
// (0 when no job was made; a job that failed after it was made keeps its id,
// and is cancelled) and CUPS's reason when it failed.
struct SpooledJob {
    bool ok = false;
    int jobId = 0;
    QString error;

    explicit operator bool() const { return ok; }
};

// The spooler operations the DNP and Citizen drivers use, over CUPS. Every
// CUPS call runs on the print I/O thread the spooler is given, never on the
// caller's: CUPS can block for seconds.
//
// A queue's "port" is its device URI; a page goes to the queue as a one-page
// PDF job of exactly the queue's page size, the bitmap stretched over it.
class PrintSpooler {
public:
    // Long side of the largest page bitmap the booth prepares (an A3 queue
    // at 1200 dpi would otherwise ask for an 830 MB canvas).
    static constexpr int kLongSideLimit = 4000;
    static constexpr int kDefaultWidth = 1844;
    static constexpr int kDefaultHeight = 1240;
    static constexpr int kDefaultDpi = 300;

    explicit PrintSpooler(SerialExecutor& io);
    virtual ~PrintSpooler() = default;

    // The queue's device URI; the printer name itself when CUPS does not tell.
    virtual QCoro::Task<QString> printerPortName(QString printerName);
    // The queue's jobs on their way to the printer (pending or processing;
    // not held or stopped ones); 0 when CUPS does not tell.
    virtual QCoro::Task<int> dnpJobCount(QString printerName);
    // The default media at the queue's resolution (300 dpi when it has
    // none); 1844 x 1240 without a queue or a default media.
    virtual QCoro::Task<SpoolerPageSize> gdiPageSize(QString printerName);
    // Prints one page holding the bitmap (width x height x 3 bytes, rows top
    // to bottom, blue-green-red, unpadded) as a job titled documentName. ok
    // only when CUPS took the whole document; a job that failed after it was
    // made is cancelled. onCreated runs on the caller's thread with the
    // job's id once CUPS made it, and the document goes only after it ran
    // (a job whose id it did not take within JobCreatedRelay::kWaitMs is
    // cancelled unsent).
    virtual QCoro::Task<SpooledJob> gdiPrintImage(QString printerName, QByteArray pixels, int width,
                                                  int height, QString documentName,
                                                  JobCreated onCreated = {});
    // The queue's state; nothing when CUPS does not know the queue or cannot
    // be asked.
    virtual QCoro::Task<std::optional<SpoolerQueueState>> queueState(QString printerName);
    // Resumes a stopped queue: an empty text when CUPS did, else why not.
    virtual QCoro::Task<QString> resumeQueue(QString printerName);
    // Lets a queue that refuses jobs take them again: an empty text when
    // CUPS did, else why not.
    virtual QCoro::Task<QString> acceptJobs(QString printerName);
    // The state of a job CUPS took (its id from gdiPrintImage or the print
    // bridge).
    virtual QCoro::Task<SpoolerJobState> jobState(int jobId);
    // Cancels the job: an empty text when CUPS did, else why not.
    virtual QCoro::Task<QString> cancelJob(int jobId);
    // Whether the server keeps the history of the jobs it ended
    // (PreserveJobHistory in its cupsd.conf): without it a completed job is
    // gone at once and cannot be told from one that vanished. Nothing when
    // the server's configuration cannot be read (not reachable, or not to
    // the booth's user).
    virtual QCoro::Task<std::optional<bool>> keepsJobHistory();

    // The blocking forms, for the print I/O thread (and tests).
    static QString portNameNow(const QString& printerName);
    static int jobCountNow(const QString& printerName);
    static SpoolerPageSize pageSizeNow(const QString& printerName);
    static SpooledJob printImageNow(const QString& printerName, const QByteArray& pixels, int width,
                                    int height, const QString& documentName,
                                    const JobCreatedGate& onCreated = {});
    static std::optional<SpoolerQueueState> queueStateNow(const QString& printerName);
    static QString resumeQueueNow(const QString& printerName);
    static QString acceptJobsNow(const QString& printerName);
    static SpoolerJobState jobStateNow(int jobId);
    static QString cancelJobNow(int jobId);
    static std::optional<bool> keepsJobHistoryNow();
    // The one-page PDF of a bitmap at dpi. The page is pageSize device
    // pixels (the bitmap's own size when empty), the bitmap placed on it by
    // PageFit: a bitmap made for another page size is stretched or fitted
    // as any print is.
    static QByteArray bitmapPdf(const QByteArray& pixels, int width, int height, int dpi,
                                const QString& title, QSize pageSize = {});

protected:
    SerialExecutor& m_io;
};
