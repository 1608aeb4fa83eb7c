#pragma once

#include <functional>

#include <QString>

// One booth per data folder. The booth that starts first holds a lock file
// in its data folder for as long as it runs, and listens on a local socket
// named from the folder that only its own user can reach; a later start on
// the same folder asks it to bring its window to the front and ends before
// it writes any store, so no store file is written by two processes.
namespace SingleBooth {

struct Claim {
    bool ours = false;
    // Not ours: whether a live process holds the folder, or whether that
    // cannot be told; if neither, its lock file is a left-over that could
    // not be removed.
    bool held = false;
    bool untested = false;
    // The process that holds the folder; 0 when it is not known.
    qint64 holderPid = 0;
    // Held or untested: the user the lock file belongs to.
    QString lockOwner;
    // Why the folder was not had; empty when ours.
    QString reason;
};

// Takes the data folder for this process until it ends (again for the
// same folder: still ours). A lock file no live process holds (left by a
// booth that ended without removing it, copied from another machine,
// empty, unreadable, another account's that no process holds, a link) is
// taken over, with a log line. One whose holder cannot be told (another
// account's where the kernel's table of locks cannot be read) is not. A
// lock file that cannot be made at all (a read-only folder) where none is
// leaves the booth running: it could write no store either; ours is true
// then, with the reason.
Claim claim();

// Listens for later starts on the held folder; each one calls raise.
void listen(std::function<void()> raise);

// Asks the booth that holds the folder to bring its window to the front;
// whether it was reached.
bool askToRaise();

// The lock file and the socket of the current data folder.
QString lockPath();
QString serverName();

}  // namespace SingleBooth
