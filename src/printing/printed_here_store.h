#pragma once

#include <optional>

#include <QList>
#include <QObject>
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
// - in hand: a print from the moment it is asked for (a cloud task from
//   its pull, by its print id and copies; a local print by its result),
//   with the CUPS job of each copy as CUPS makes it, and a cloud task's
//   outcome once it is known, until the backend took its report (or its
//   report was given up); a restart sends an outcome kept, and follows the
//   jobs of a print without one to their end, before the first pull;
// - given up: a CUPS job the booth failed (an error, the bound, an
//   operator's cancel) whose cancel CUPS has not confirmed; it is cancelled
//   again until CUPS does, or says the job ended.
//
// One JSON file in the booth's data folder, rewritten atomically (AtomicFile)
// at every change, mode 0600; a change that could not be written is written
// again every kRetrySaveMs and at quit until it is on disk. Each kind has
// its own bound, and what may still be needed goes last: a print here whose
// task may still be pulled (its report not taken, or taken less than
// kNeededAfterTakenMs ago) is never pushed out by hand-overs, and a print
// in hand is never dropped (it ends with its outcome). The file written
// stays within kMaxFileBytes (the oldest entries no longer needed go
// first, prints in hand never).
//
// The file is read an entry at a time, so a file of any size keeps its
// prints in hand and the newest entries of each kind within its bound
// (what it dropped logged); an entry larger than kMaxEntryBytes, nested
// deeper than kMaxDepth or that cannot be read is dropped alone. A file
// cut short keeps the entries before the cut, with a copy of it left as
// "<file>.corrupt"; a file not of the store's shape is moved aside as
// "<file>.corrupt" (logged) and the store starts empty. Prints in hand whose
// serials repeat are each kept, the later ones given new serials (logged).
//
// Windows are measured in booth time: the milliseconds the booth has run,
// counted on the clock's monotonic reading and kept in the file, so a
// wall clock set forward or back neither ends nor stretches one. An entry
// of a file without booth time counts from its wall time, one stamped in
// the future from now. Entries keep their wall time beside it for the log.
class PrintedHereStore {
public:
    // Bounds by kind.
    static constexpr int kMaxPrintedHere = 1000;
    static constexpr int kMaxHandedOver = 500;
    static constexpr int kMaxAwaitingTask = 200;
    static constexpr int kMaxGivenUp = 200;
    // The largest serial of a print in hand read from the file: a damaged
    // one beyond it is refused like any damaged entry.
    static constexpr qint64 kMaxSerial = qint64(1) << 40;
    // The longest error text of an outcome read from the file.
    static constexpr int kMaxPrintErrorChars = 2048;
    // The jobs one print in hand may hold (one a copy, the most a task may ask).
    static constexpr int kMaxJobsInHand = 50;
    // The most the store writes. What it keeps at its largest (every bound
    // full, 50 prints waiting, 20 outcomes awaiting their report and the
    // task in hand, each of 50 jobs with the longest texts) is under half.
    static constexpr qint64 kMaxFileBytes = 8 * 1024 * 1024;
    // The largest entry read (the largest the booth makes, ids aside, is
    // under 100 KB).
    static constexpr qint64 kMaxEntryBytes = 1024 * 1024;
    // The deepest nesting of the file (an entry sits at level 3).
    static constexpr int kMaxDepth = 8;
    // The prints in hand read from one file at most (the newest kept).
    static constexpr int kMaxInHandRead = 1000;
    static constexpr qint64 kAwaitingTaskMs = 10 * 60 * 1000;
    // A print here whose success report the backend took may still be
    // pulled for this long (a backend that hands a task out again).
    static constexpr qint64 kNeededAfterTakenMs = 24 * 60 * 60 * 1000;
    // A report the backend did not take (a print here's success, a cloud
    // task's outcome) is sent again for this long after it became known,
    // then given up.
    static constexpr qint64 kReportWindowMs = 24 * 60 * 60 * 1000;
    // A change that could not be written is tried again this often.
    static constexpr int kRetrySaveMs = 30 * 1000;
    // keepBoothTime() writes the booth time once it moved on this much: a
    // booth stopped without its quit counts at most this less of a window.
    static constexpr qint64 kBoothTimeSaveMs = 5 * 60 * 1000;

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

    // How a cloud task ended, as its report tells the backend.
    struct Outcome {
        bool success = false;
        QString printError;
        qint64 atMs = 0;  // when it became known, wall time
        qint64 boothAtMs = 0;  // the same in booth time

        bool sameReport(const Outcome& other) const {
            return success == other.success && printError == other.printError;
        }
    };

    // A print asked for and not ended: a cloud task (printId) or a local
    // print of a result (resultId, with what its flow records once it is
    // printed: drawId, flow and record, as PrintChain names them).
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
        // A cloud task's outcome, once known.
        std::optional<Outcome> outcome;
    };

    // A job given up, with the cloud task it belongs to (none for a local print).
    struct GivenUpJob {
        QueuedJob job;
        std::optional<qint64> printId;
    };

    // The store of the file at filePath (read now; a missing file is an
    // empty store).
    explicit PrintedHereStore(QString filePath);
    PrintedHereStore(const PrintedHereStore&) = delete;
    PrintedHereStore& operator=(const PrintedHereStore&) = delete;

    // The store of the booth's data folder, read on first use (start-up reads
    // it before the cloud queue's first pull). A data folder that changed
    // since (tests switch folders between cases) gives that folder's store.
    static PrintedHereStore& instance();
    // Forgets the instance: the next use reads the file again, as after a restart.
    static void resetInstance();
    static QString defaultFilePath();

    QString filePath() const { return m_filePath; }
    // Whether the last change stayed in memory only (the file could not be
    // written); it is written again every kRetrySaveMs, at the next change
    // and at quit.
    bool unsaved() const { return m_unsaved; }
    // Writes the entries again when the last change stayed in memory.
    void saveIfUnsaved();

    // A print here under this print id.
    bool isPrintedHere(qint64 printId) const;
    // A print id this booth handed to the cloud queue on purpose.
    bool isHandedOver(qint64 printId) const;
    // A result printed here whose task is not known yet, within its window.
    bool isAwaitingTask(const QString& resultId) const;
    // A result this booth printed: awaiting its task, or known by a print id.
    bool isResultPrinted(const QString& resultId) const;
    std::optional<Report> reportOf(qint64 printId) const;
    // The booth time now (see above).
    qint64 boothMillis() const;
    // Writes the booth time when it moved on kBoothTimeSaveMs since the
    // file last had it and entries wait on it (the report rounds call it).
    void keepBoothTime();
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

    // A print asked for; kept until endPrint(). Its serial, made here, is
    // one no other print in hand has, within kMaxSerial.
    qint64 beginPrint(PrintInHand print);
    // The print whose jobs are being made now (the print entry holds one at
    // a time); 0 for none.
    void setCurrentPrint(qint64 serial) { m_currentPrint = serial; }
    qint64 currentPrint() const { return m_currentPrint; }
    // The cloud task of the current print; none for a local print or none at all.
    std::optional<qint64> currentPrintId() const;
    // A CUPS job made for a copy of the print in hand under serial (a job
    // kept already is not kept twice).
    void addJobToPrint(qint64 serial, int jobId, const QString& queue, int copies = 1);
    // The print's outcome is kept elsewhere now (reported, recorded).
    void endPrint(qint64 serial);
    // The report of the print's task was taken, its answer never came, or it
    // was given up: the print ends, and every other print in hand of the task
    // that keeps an outcome with it (told by that report).
    void endTaskReport(qint64 serial);
    QList<PrintInHand> printsInHand() const;
    std::optional<PrintInHand> printInHand(qint64 serial) const;
    // The print in hand of a cloud task, the newest when there are several:
    // the one whose outcome is the task's report.
    std::optional<qint64> serialOfTask(qint64 printId) const;
    // The cloud task's outcome, kept before its report is sent.
    void setOutcome(qint64 serial, bool success, const QString& printError);
    // The cloud tasks whose outcome (their newest print's) waits for the
    // backend to take it.
    int outcomesAwaitingReport() const;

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
        qint64 boothAtMs = 0;  // when it was made, booth time
        std::optional<qint64> takenBoothAtMs;  // when its report was taken, booth time
        // inHand
        qint64 serial = 0;
        QString drawId;
        int flow = 0;
        int record = 0;
        int copies = 1;
        QList<QueuedJob> jobs;  // givenUp: its one job
        std::optional<Outcome> outcome;
    };

    struct ReadEntry;
    void load();
    // The entries read, in the store's bounds, with their booth times.
    void keepRead(QList<ReadEntry> read);
    void moveAside(const QString& why);
    static std::optional<ReadEntry> entryOf(const Json& item);
    static Json jsonOf(const Entry& entry);
    // The booth time of a wall time read from a file without booth time.
    qint64 boothTimeOfWall(qint64 wallMs) const;
    // A serial no print in hand has.
    qint64 nextSerial();
    bool withinWindow(const Entry& entry, qint64 windowMs) const;
    // Whether dropping the entry could let a task print twice or a job print unreported.
    bool stillNeeded(const Entry& entry) const;
    // Keeps each kind within its bound, the least needed and oldest going first.
    void bound();
    // Which of the entries go to keep each kind within times its bound
    // (prints in hand within inHandLimit, all of them when negative).
    QList<bool> overBounds(const QList<const Entry*>& entries, int times, int inHandLimit) const;
    void setBoothTimes(QList<ReadEntry>& read) const;
    static PrintInHand printOf(const Entry& entry);
    Entry* inHand(qint64 serial);
    const Entry* inHand(qint64 serial) const;
    // Whether a print in hand of the task keeps its outcome.
    bool outcomeKept(qint64 printId) const;
    const Entry* find(Kind kind, qint64 printId) const;
    Entry* find(Kind kind, qint64 printId);
    void append(Entry entry);
    // Drops what has run out, keeps each kind within its bound, writes the file.
    void save();

    void retrySaveLater();
    void saveAtQuit();

    QString m_filePath;
    QList<Entry> m_entries;  // oldest first
    qint64 m_currentPrint = 0;
    qint64 m_lastSerial = 0;
    // Booth time: m_boothMs at the monotonic reading m_monotonicSeen of
    // m_clockSeen (another clock starts counting afresh).
    mutable qint64 m_boothMs = 0;
    mutable qint64 m_monotonicSeen = 0;
    mutable const void* m_clockSeen = nullptr;
    qint64 m_boothWritten = 0;
    bool m_unsaved = false;
    // The context of the save retry's timer and of the save at quit: both
    // end with the store.
    QObject m_saveRetry;
    bool m_retryArmed = false;
};
