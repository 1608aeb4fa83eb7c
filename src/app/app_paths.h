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

// One private temporary folder per process (mode 0700), created on first use,
// for files the booth writes only for a moment. Empty, with a log line, when
// it cannot be created: the operation that needs it then fails (it never
// falls back to the shared temporary folder).
QString privateTempDir();
// Whether that folder exists or could be made now.
bool hasPrivateTempDir();
// Removes that folder with everything in it, as the end of the process does;
// for an end that skips it (ProcessExit). The next use makes a new one.
void removePrivateTempDir();

// A file name safe to join to a folder: only letters, digits, '-', '_' and
// '.', never "." or ".." and never empty.
QString sanitizeFileName(const QString& name, const QString& fallback = QStringLiteral("file"));

}  // namespace AppPaths
