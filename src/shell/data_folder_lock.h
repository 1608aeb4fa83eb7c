#pragma once

#include <QString>

// The lock file that gives a data folder to one live process. Its holder
// keeps an exclusive flock(2) on the file for as long as it runs, and the
// kernel lets go of it with the process however it ends, so a file no live
// process holds that way is a left-over whatever it says (empty, unreadable,
// written on another machine or before a restart, naming a pid that is gone
// or now another program's), and is removed and taken. QLockFile, which
// older booths use, holds the same lock; the file says who holds it in
// QLockFile's format, so an older booth reads a live holder too.
class DataFolderLock {
public:
    enum class Outcome {
        taken,        // ours until the process ends
        held,         // a live process holds it
        stuck,        // a left-over that cannot be removed
        unavailable,  // no lock file can be made here, and none is there
    };

    explicit DataFolderLock(QString path);
    // Removes the file while it still holds it.
    ~DataFolderLock();
    DataFolderLock(const DataFolderLock&) = delete;
    DataFolderLock& operator=(const DataFolderLock&) = delete;

    Outcome tryLock();

    QString fileName() const { return m_path; }
    // After held: the pid the file names, 0 when it names none.
    qint64 holderPid() const { return m_holderPid; }
    // After stuck or unavailable: why.
    QString errorString() const { return m_error; }

private:
    QString m_path;
    int m_fd = -1;
    qint64 m_holderPid = 0;
    QString m_error;
};
