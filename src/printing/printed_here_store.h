#pragma once

#include <optional>

#include <QList>
#include <QString>

#include "app/json.h"

// What this booth printed itself and what it handed to the cloud queue, kept
// across restarts so that no cloud task is printed twice and none is dropped:
//
// - printed here: a print id the backend gave for a result this booth put on
//   paper, with the state of its success report (pending until the backend
//   took it);
// - printed here, task unknown: a result this booth put on paper whose task
//   has no print id yet (its submit was not answered), kept for
//   kAwaitingTaskMs;
// - handed over: a print id this booth queued in the cloud on purpose (a
//   reprint or a strip handed over, a print of a booth without a printer);
//   such a task is printed when pulled, never skipped;
// - in hand: a print on its way to the printer (a cloud task by its print
//   id and copies, a local print by its result), written before its first
//   copy goes to CUPS, with the CUPS job of each copy as it is made; a
//   restart follows those jobs to their end before the first pull;
// - given up: a CUPS job the booth failed (an error, the bound, an
//   operator's cancel) whose cancel CUPS has not confirmed; it is cancelled
//   again until CUPS does, or says the job ended.
//
// One JSON file in the booth's data folder, rewritten atomically (AtomicFile)
// at every change, mode 0600. Each kind has its own bound, and what may
// still be needed goes last: a print here whose task may still be pulled
// (its report not taken, or taken less than kNeededAfterTakenMs ago) is
// never pushed out by hand-overs. The file is read with limits: a file
// larger than kMaxFileBytes, nested deeper than kMaxDepth or not of the
// store's shape is moved aside as "<file>.corrupt" (logged) and the store
// starts empty; an entry that cannot be read is dropped. Times are the
// booth clock's wall time, so windows run on across a restart.
class PrintedHereStore {
public:
    // Bounds by kind.
    static constexpr int kMaxPrintedHere = 1000;
    static constexpr int kMaxHandedOver = 500;
    static constexpr int kMaxAwaitingTask = 200;
    static constexpr int kMaxInHand = 20;
    static constexpr int kMaxGivenUp = 200;
    static constexpr int kMaxEntries =
        kMaxPrintedHere + kMaxHandedOver + kMaxAwaitingTask + kMaxInHand + kMaxGivenUp;
    // The jobs one print in hand may hold (one a copy, the most a task may ask).
    static constexpr int kMaxJobsInHand = 50;
    static constexpr qint64 kMaxFileBytes = 512 * 1024;
    static constexpr int kMaxDepth = 8;
    static constexpr qint64 kAwaitingTaskMs = 10 * 60 * 1000;
    // A print here whose success report the backend took may still be
    // pulled for this long (a backend that hands a task out again).
    static constexpr qint64 kNeededAfterTakenMs = 24 * 60 * 60 * 1000;
    // A success report the backend did not take is sent again for this long
    // after the print id became known.
    static constexpr qint64 kReportWindowMs = 30 * 60 * 1000;

    // The state of the success report of a print here.
    enum class Report {
        pending,     // not sent yet, refused with an error code, or not sent
                     // because nothing reached the backend: to be sent
        sending,     // on its way now; kept as pending in the file, so that a
                     // booth that stops meanwhile sends it after its restart
        taken,       // the backend took it
        unanswered,  // sent, and its answer never came: it may have been taken, so it is not sent
                     // again
    };

    struct PendingReport {
        qint64 printId = 0;
        QString resultId;
    };

    // A CUPS job of a print, by its queue, and the copies it holds.
    struct QueuedJob {
        int jobId = 0;
        QString queue;
        int copies = 1;
    };

    // A print on its way to the printer when the booth stopped: a cloud task
    // (printId) or a local print of a result (resultId, with what its flow
    // records once it is printed: drawId, flow and record, as PrintChain
    // names them).
    struct PrintInHand {
        qint64 serial = 0;
        std::optional<qint64> printId;
        QString resultId;
        QString drawId;
        int flow = 0;
        int record = 0;
        int copies = 1;
        QList<QueuedJob> jobs;
        qint64 atMs = 0;
    };

    // A job given up, with the cloud task it belongs to (none for a local print).
    struct GivenUpJob {
        QueuedJob job;
        std::optional<qint64> printId;
    };

    // The store of the file at filePath (read now; a missing file is an
    // empty store).
    explicit PrintedHereStore(QString filePath);

    // The store of the booth's data folder, read on first use (start-up reads
    // it before the cloud queue's first pull). A data folder that changed
    // since (tests switch folders between cases) gives that folder's store.
    static PrintedHereStore& instance();
    // Forgets the instance: the next use reads the file again, as after a restart.
    static void resetInstance();
    static QString defaultFilePath();

    QString filePath() const { return m_filePath; }
    // Whether the last change stayed in memory only (the file could not be
    // written); the next change writes every entry again.
    bool unsaved() const { return m_unsaved; }

    // A print here under this print id.
    bool isPrintedHere(qint64 printId) const;
    // A print id this booth handed to the cloud queue on purpose.
    bool isHandedOver(qint64 printId) const;
    // A result printed here whose task is not known yet, within its window.
    bool isAwaitingTask(const QString& resultId) const;
    // A result this booth printed: awaiting its task, or known by a print id.
    bool isResultPrinted(const QString& resultId) const;
    std::optional<Report> reportOf(qint64 printId) const;
    // The reports to send, oldest first: pending, within their window.
    QList<PendingReport> reportsDue() const;
    int entryCount() const { return int(m_entries.size()); }

    // The result is on paper here; its task is not known yet.
    void markAwaitingTask(const QString& resultId);
    // The submit of a result printed here answered without a task: the mark goes.
    void forgetAwaitingTask(const QString& resultId);
    // The task of a result printed here: the mark becomes a print here with
    // its report pending (unless one is kept already).
    void addPrintedHere(qint64 printId, const QString& resultId);
    void setReport(qint64 printId, Report report);
    // A task queued in the cloud on purpose.
    void addHandedOver(qint64 printId, const QString& resultId);

    // The job parameter of PrinterService::printImageAuto that names the
    // print in hand (its serial) whose jobs the call makes.
    static constexpr const char* kInHandParam = "printInHand";

    // A print about to go to the printer (its serial is made here); kept
    // until endPrint().
    qint64 beginPrint(PrintInHand print);
    // The print whose jobs are being made now (the print entry holds one at
    // a time); 0 for none.
    void setCurrentPrint(qint64 serial) { m_currentPrint = serial; }
    qint64 currentPrint() const { return m_currentPrint; }
    // The cloud task of the current print; none for a local print or none at all.
    std::optional<qint64> currentPrintId() const;
    // A CUPS job made for a copy of the current print.
    void addJobToCurrentPrint(int jobId, const QString& queue, int copies = 1);
    // A CUPS job made for a copy of the print in hand under serial (a job
    // kept already is not kept twice).
    void addJobToPrint(qint64 serial, int jobId, const QString& queue, int copies = 1);
    // The print's outcome is kept elsewhere now (reported, recorded).
    void endPrint(qint64 serial);
    QList<PrintInHand> printsInHand() const;

    // A job the booth failed whose cancel CUPS did not confirm.
    void addGivenUp(int jobId, const QString& queue, std::optional<qint64> printId);
    void removeGivenUp(int jobId);
    QList<GivenUpJob> givenUpJobs() const;

private:
    enum class Kind { printedHere, awaitingTask, handedOver, inHand, givenUp };
    static constexpr int kKinds = 5;
    struct Entry {
        Kind kind = Kind::printedHere;
        qint64 printId = 0;  // none for awaitingTask; 0: none for inHand and givenUp
        QString resultId;
        Report report = Report::pending;
        qint64 atMs = 0;  // when it was made, wall time
        qint64 takenAtMs = 0;  // when its report was taken (0: not known)
        // inHand
        qint64 serial = 0;
        QString drawId;
        int flow = 0;
        int record = 0;
        int copies = 1;
        QList<QueuedJob> jobs;  // givenUp: its one job
    };

    void load();
    void moveAside(const QString& why);
    static std::optional<Entry> entryOf(const Json& item);
    static Json jsonOf(const Entry& entry);
    bool withinWindow(const Entry& entry, qint64 windowMs) const;
    // Whether dropping the entry could let a task print twice or a job print unreported.
    bool stillNeeded(const Entry& entry) const;
    // Keeps each kind within its bound, the least needed and oldest going first.
    void bound();
    const Entry* find(Kind kind, qint64 printId) const;
    Entry* find(Kind kind, qint64 printId);
    void append(Entry entry);
    // Drops what has run out, keeps each kind within its bound, writes the file.
    void save();

    QString m_filePath;
    QList<Entry> m_entries;  // oldest first
    qint64 m_currentPrint = 0;
    bool m_unsaved = false;
};
