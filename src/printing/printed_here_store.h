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
//   such a task is printed when pulled, never skipped.
//
// One JSON file in the booth's data folder, rewritten atomically (QSaveFile)
// at every change, mode 0600, holding the last kMaxEntries entries. It is
// read with limits: a file larger than kMaxFileBytes, nested deeper than
// kMaxDepth or not of the store's shape is moved aside as "<file>.corrupt"
// (logged) and the store starts empty; an entry that cannot be read is
// dropped. Times are the booth clock's wall time, so windows run on across
// a restart.
class PrintedHereStore {
public:
    static constexpr int kMaxEntries = 500;
    static constexpr qint64 kMaxFileBytes = 256 * 1024;
    static constexpr int kMaxDepth = 8;
    static constexpr qint64 kAwaitingTaskMs = 10 * 60 * 1000;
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

private:
    enum class Kind { printedHere, awaitingTask, handedOver };
    struct Entry {
        Kind kind = Kind::printedHere;
        qint64 printId = 0;  // none for awaitingTask
        QString resultId;
        Report report = Report::pending;
        qint64 atMs = 0;  // when it was made, wall time
    };

    void load();
    void moveAside(const QString& why);
    static std::optional<Entry> entryOf(const Json& item);
    static Json jsonOf(const Entry& entry);
    bool withinWindow(const Entry& entry, qint64 windowMs) const;
    const Entry* find(Kind kind, qint64 printId) const;
    Entry* find(Kind kind, qint64 printId);
    void append(Entry entry);
    // Drops what has run out, keeps the newest kMaxEntries, writes the file.
    void save();

    QString m_filePath;
    QList<Entry> m_entries;  // oldest first
};
