#pragma once

#include <QString>

// Reads one log file for the log viewer, off the UI thread. The text is
// decoded as UTF-8; bytes that are not UTF-8 give the error. A file above
// kMaxBytes is read only from its last kMaxBytes (from the first line that
// starts inside them), so a huge log never fills the booth's memory.
namespace LogFileReader {

constexpr qint64 kMaxBytes = 8LL * 1024 * 1024;

struct Result {
    enum class Kind { text, missing, error };
    Kind kind = Kind::text;
    QString text;      // the content, or the error's text
    bool cut = false;  // only the last part was read
};

Result read(const QString& path, qint64 maxBytes = kMaxBytes);

}  // namespace LogFileReader
