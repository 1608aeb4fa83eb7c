#pragma once

#include <optional>

#include <QByteArray>
#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>

typedef struct _http_s http_t;

// The CUPS side of the print spooler and the print bridge. Every function
// here blocks while CUPS answers and runs on the print I/O thread only.
namespace CupsQueue {

// A connection to the CUPS server the environment names (CUPS_SERVER, else
// the system's), made for one operation, so a server that moved or went away
// since the last call is found again or reported at once.
class Connection {
public:
    Connection();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool isOpen() const { return m_http != nullptr; }
    http_t* http() const { return m_http; }
    // Why the connection could not be made.
    QString error() const { return m_error; }
    QString server() const { return m_server; }

private:
    http_t* m_http = nullptr;
    QString m_server;
    QString m_error;
};

// What the spooler and the bridge read of one queue.
struct QueueInfo {
    QString name;
    QString deviceUri;
    QString makeAndModel;
    // IPP printer-state: 3 idle, 4 processing, 5 stopped.
    int state = 3;
    bool accepting = true;
    // Why the queue is in that state (CUPS sets it when a backend fails, an
    // operator when stopping it); empty when it has none.
    QString stateMessage;
    QStringList reasons;
    // The PWG name of the default media; empty when the queue has none.
    QString mediaDefault;
    // printer-resolution-default in dots per inch; 0 when the queue has none
    // (or one in a unit IPP does not define, or beyond any printer's).
    int resolutionDpi = 0;
};

// Whether a name can be a CUPS queue name: one that cannot change the
// request path it is put into.
bool isQueueName(const QString& name);

// The queue's attributes; nothing when the server does not know it (or the
// name cannot be a queue). error is set when the server could not be asked.
std::optional<QueueInfo> queueInfo(Connection& connection, const QString& name,
                                   QString* error = nullptr);

// Resumes a stopped queue (IPP Resume-Printer, what cupsenable does). False
// with error when the server refuses (the booth's user may not administer
// its printers) or cannot be asked; it never asks anyone for a password.
bool resume(Connection& connection, const QString& name, QString* error = nullptr);
// Lets a queue that refuses jobs take them again (CUPS-Accept-Jobs, what
// cupsaccept does); false with error as resume().
bool acceptJobs(Connection& connection, const QString& name, QString* error = nullptr);

// What the booth reads of one job the server took.
struct JobInfo {
    // IPP job-state: 3 pending, 4 held, 5 processing, 6 stopped, 7 canceled,
    // 8 aborted, 9 completed; 0 when the answer held none of these.
    int state = 0;
    // job-printer-state-message: what the backend or a filter last said
    // (the backend's error when it failed); empty when none.
    QString printerStateMessage;
    QStringList reasons;
    // time-at-processing is set: the job was sent to the printer at least
    // once (a pending job that was is one whose attempt failed).
    bool processed = false;
    // number-of-documents; -1 when the answer held none.
    int documents = -1;
};

// The job's attributes; nothing when the server does not know the job, or
// could not be asked (then error is set).
std::optional<JobInfo> jobInfo(Connection& connection, int jobId, QString* error = nullptr);
// Cancels the job (IPP Cancel-Job, what cancel does); false with error when
// the server refuses (a job that already ended) or cannot be asked.
bool cancelJob(Connection& connection, int jobId, QString* error = nullptr);

// The reasons among a queue's printer-state-reasons that keep its printer
// from printing now: an offline one and those of error severity.
QStringList blockingReasons(const QStringList& reasons);

// Whether the server keeps the history of ended jobs, read from its
// cupsd.conf (the booth's own server, GET /admin/conf/cupsd.conf); nothing
// with error set when the file cannot be had, or is past the limits of
// jobHistoryKeptIn.
std::optional<bool> keepsJobHistory(Connection& connection, QString* error = nullptr);
constexpr qint64 kMaxServerConfigBytes = 1024 * 1024;
// cupsd reads its file in lines of at most this many bytes: a longer line
// goes on as the next one.
constexpr qsizetype kServerConfigLineBytes = 2047;

// The directive and value of each line of a CUPS configuration file, as
// cupsd reads them (cupsFileGets, then cupsFileGetConf): lines end at LF,
// CR or CR LF, or after kServerConfigLineBytes; a NUL ends the line's text;
// the first '#' starts a comment, unless a backslash escapes it (then the
// backslash goes and the rest of the line is kept); blanks around the
// directive and the value do not count. Lines with nothing left are not
// given.
template <typename Visit>
void forEachServerConfigLine(const QByteArray& contents, Visit&& visit) {
    const auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    };
    qsizetype at = 0;
    while (at < contents.size()) {
        qsizetype end = at;
        while (end < contents.size() && end - at < kServerConfigLineBytes &&
               contents[end] != '\n' && contents[end] != '\r')
            ++end;
        QByteArray line = contents.mid(at, end - at);
        if (end < contents.size() && contents[end] == '\r') {
            ++end;
            if (end < contents.size() && contents[end] == '\n') ++end;
        } else if (end < contents.size() && contents[end] == '\n') {
            ++end;
        }
        at = end;
        if (const qsizetype nul = line.indexOf('\0'); nul >= 0) line.truncate(nul);
        if (const qsizetype hash = line.indexOf('#'); hash >= 0) {
            if (hash > 0 && line[hash - 1] == '\\') {
                line.remove(hash - 1, 1);
            } else {
                line.truncate(hash);
            }
        }
        qsizetype first = 0;
        while (first < line.size() && blank(line[first])) ++first;
        qsizetype last = line.size();
        while (last > first && blank(line[last - 1])) --last;
        if (first == last) continue;
        qsizetype split = first;
        while (split < last && !blank(line[split])) ++split;
        qsizetype value = split;
        while (value < last && blank(line[value])) ++value;
        visit(line.mid(first, split - first), line.mid(value, last - value));
    }
}

// keepsJobHistory() of the file's contents: PreserveJobHistory's last value (No,
// Off, False, Disabled or a time of 0 keep none; Yes or a time keep it; none
// means Yes). A file longer than kMaxServerConfigBytes is refused. Inline:
// the tests read it without loading the print layer module.
inline std::optional<bool> jobHistoryKeptIn(const QByteArray& cupsdConf) {
    if (cupsdConf.size() > kMaxServerConfigBytes) return std::nullopt;
    bool kept = true;
    forEachServerConfigLine(cupsdConf, [&kept](const QByteArray& directive,
                                               const QByteArray& value) {
        if (qstricmp(directive.constData(), "PreserveJobHistory") != 0) return;
        const QByteArray word = value.toLower();
        qsizetype digits = 0;
        while (digits < word.size() && word[digits] >= '0' && word[digits] <= '9') ++digits;
        const bool zeroTime = digits > 0 && word.left(digits).count('0') == digits;
        kept =
            !(word == "no" || word == "off" || word == "false" || word == "disabled" || zeroTime);
    });
    return kept;
}

// The longest text of the server's the booth keeps (a state message, a
// reason): an answer is outside input and shows on screens and in logs.
constexpr int kMaxServerTextChars = 512;
// A text of the server's as the booth keeps it: control characters left
// out, cut to kMaxServerTextChars.
QString serverText(const char* value);

// The size of a PWG media name in hundredths of millimetres, or an invalid
// size when CUPS does not know the name.
QSize mediaSizeHundredthsMm(const QString& pwgName);

// The PWG media name of a page of that size (hundredths of millimetres, in
// the page's own orientation): a standard name when one fits, a custom name
// with the exact size otherwise.
QString mediaNameForSize(int widthHundredthsMm, int lengthHundredthsMm);

// The last CUPS error of this thread as text.
QString lastErrorText();

}  // namespace CupsQueue
