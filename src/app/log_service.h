#pragma once

#include <memory>
#include <mutex>

#include <QFileInfo>
#include <QList>
#include <QString>

#include "app/console_print.h"

// The booth's daily log file. One file per run, named after the start-up
// date, in the "logs" folder of the documents folder (folder 0700, files
// 0600). Every line also goes to the console. Lines may come from worker
// threads; the sink is serialised. A line that cannot be written (a full
// disk) is lost whole, said once on the console; the next line that can be
// written is, and that is said too.
class LogService {
public:
    enum class Level { Trace, Debug, Info, Warning, Error, Fatal };

    LogService() = default;

    static LogService& instance();

    // Opens the day's log file and removes old ones. Never fails outward:
    // on an error the service stays without a logger and drops every line.
    void init();
    // Deletes this service's own log files ("app_yyyy-MM-dd.log") that are
    // 7 whole days old or older. Never fails outward. Runs at init and then
    // again with the first line written 24 hours or more after the last run.
    void cleanOldLogs();
    // The ".log" files of the folder, newest name first. Empty on failure.
    QList<QFileInfo> getLogFiles() const;

    void write(Level level, const QString& message);

    bool hasLogger() const;
    QString logDirectory() const;
    QString logFilePath() const;

    // The line as it is written to the file (without the trailing "\n").
    static QString formatLine(Level level, qint64 micros, const QString& message);
    static QString levelTag(Level level);
    // Local ISO-8601 without zone offset, milliseconds always, microseconds
    // only when not zero.
    static QString formatTime(qint64 micros);

    // Drops the logger and the paths (tests).
    void reset();

private:
    void noteWriteFailedLocked(const QString& error);

    mutable std::mutex m_mutex;
    bool m_hasLogger = false;
    bool m_writeFailing = false;
    QString m_logDirectory;
    QString m_logFilePath;
    qint64 m_nextCleanMicros = 0;
};

// The only way into the log file. Each takes one finished text that begins
// with the caller's tag in square brackets, e.g. "[ApiService] ...".
void logDebug(const QString& message);
void logInfo(const QString& message);
void logWarning(const QString& message);
void logError(const QString& message);
