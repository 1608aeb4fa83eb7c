#pragma once

#include <QString>

// The folders the booth reads and writes. All follow the user's XDG folders,
// so a test can point HOME and XDG_* at a temporary folder.
namespace AppPaths {

// Sets the organisation and application names the folders are derived from.
// Called by main and by the test support before anything touches a folder.
void applyIdentity();

QString documentsDir();
QString downloadsDir();
QString dataDir();
QString cacheDir();
QString configDir();

// One private temporary folder per process (mode 0700), created on first use
// (the booth's start-up makes it), for files the booth writes only for a
// moment. Empty, with a log line, when it cannot be created: the operation
// that needs it then fails (it never falls back to the shared temporary
// folder). Making it first removes the folders that earlier processes of
// this user left behind when they ended without removing theirs (a crash, a
// kill), without a log line unless one cannot be removed.
QString privateTempDir();
// Whether that folder exists or could be made now.
bool hasPrivateTempDir();
// Removes that folder with everything in it; the booth's end (runBooth), an
// end that skips it (ProcessExit) and, failing both, the end of the process
// call it; a second termination signal removes it too. A log line only when
// it cannot be removed. The next use makes a new one.
void removePrivateTempDir();

// A file name safe to join to a folder: only letters, digits, '-', '_' and
// '.', never "." or ".." and never empty.
QString sanitizeFileName(const QString& name, const QString& fallback = QStringLiteral("file"));

}  // namespace AppPaths
