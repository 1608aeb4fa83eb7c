#pragma once

#include <QString>

// The lock file that gives a data folder to one live process. Its holder
// keeps an exclusive flock(2) on the file for as long as it runs, and the
// kernel lets go of it with the process however it ends, so a file no live
// process holds that way is a left-over whatever it says (empty, unreadable,
// written on another machine or before a restart, naming a pid that is gone
// or now another program's), and is removed and taken. A file this process
// may not open (another account's) is a left-over only when the kernel's
// table of locks shows nobody holds it. A link is never followed: it is a
// left-over, and the file it points to is left as it is. QLockFile, which
// older booths use, holds the same lock; the file says who holds it in
// QLockFile's format, so an older booth reads a live holder too.
class DataFolderLock {
public:
    enum class Outcome {
        taken,        // ours until the process ends
        held,         // a live process holds it
        untested,     // whether a live process holds it cannot be told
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
    // After held: the pid that holds it, 0 when that is not known.
    qint64 holderPid() const { return m_holderPid; }
    // After held or untested: the user the file belongs to.
    QString ownerName() const { return m_owner; }
    // After untested, stuck or unavailable: why.
    QString errorString() const { return m_error; }

private:
    QString m_path;
    int m_fd = -1;
    qint64 m_holderPid = 0;
    QString m_owner;
    QString m_error;
};
