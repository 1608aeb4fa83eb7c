/*
 * Appends time-stamped lines to a log file that is opened and closed again for each line. init()
 * has to succeed before write() does anything, since it sets the path, the next clean-up time and
 * the logger flag. These fields are shared between threads and guarded by m_mutex, which is not
 * recursive, so code that holds it must not call the locking getters, cleanOldLogs() or write().
 * For the same reason the logger reports its own trouble through debugPrint().
 */
#include "app/log_service.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <stdexcept>

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include "app/clock.h"
#include "app/write_failure.h"

namespace {

constexpr qint64 kMicrosPerDay = 86'400'000'000LL;

// The files hold the device id, account names and masked request bodies.
constexpr auto kFolderMode = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
constexpr auto kFileMode = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Decides what cleanOldLogs() may delete, so other files in the folder stay. Only the shape
// counts, not whether the date exists: "app_2024-01-05.log" passes with 4 + 10 + 4 = 18
// characters, and so does "app_2024-99-99.log".
bool isOwnLogFileName(const QString& name) {
    // "app_" + yyyy-MM-dd + ".log"
    if (name.size() != 18 || !name.startsWith(QLatin1String("app_")) ||
        !name.endsWith(QLatin1String(".log"))) {
        return false;
    }
    const QString date = name.mid(4, 10);
    for (int i = 0; i < date.size(); ++i) {
        const bool dash = (i == 4 || i == 7);
        if (dash ? date[i] != QLatin1Char('-') : !date[i].isDigit()) return false;
    }
    return true;
}

}  // namespace

LogService& LogService::instance() {
    static LogService service;
    return service;
}

void LogService::init() {
    try {
        const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        if (documents.isEmpty()) throw std::runtime_error("documents folder unavailable");
        const QString directory = documents + QStringLiteral("/logs");
        {
            // Set before the folder is created, so logDirectory() names it even if a later step
            // throws.
            std::lock_guard lock(m_mutex);
            m_logDirectory = directory;
        }
        QDir dir(directory);
        if (!dir.exists() && !QDir().mkpath(directory)) {
            throw std::runtime_error(("cannot create " + directory).toStdString());
        }
        // Also a folder an earlier version made with the default mode.
        if (!QFile::setPermissions(directory, kFolderMode)) {
            throw std::runtime_error(("cannot restrict the mode of " + directory).toStdString());
        }
        const Clock& clock = Clock::instance();
        const QString date = clock.now().toString(QStringLiteral("yyyy-MM-dd"));
        const QString path = directory + QStringLiteral("/app_") + date + QStringLiteral(".log");
        // The file of an earlier start on the same day is reused; a new one gets its mode in
        // write().
        if (QFile::exists(path)) QFile::setPermissions(path, kFileMode);
        {
            // Path and flag change under one lock, so a write() on another thread never sees the
            // flag without the path.
            std::lock_guard lock(m_mutex);
            m_logFilePath = path;
            m_nextCleanMicros = clock.nowMicros() + kMicrosPerDay;
            m_hasLogger = true;
        }
    } catch (const std::exception& e) {
        debugPrint(QStringLiteral("LogService init failed: ") + QString::fromUtf8(e.what()));
        std::lock_guard lock(m_mutex);
        m_hasLogger = false;
        return;
    }
    // Called after the lock above has been released, because both functions lock m_mutex
    // themselves.
    cleanOldLogs();
    write(Level::Info, QStringLiteral("LogService initialized. Log file: ") + logFilePath());
}

void LogService::cleanOldLogs() {
    const QString directory = logDirectory();
    if (directory.isEmpty() || !QDir(directory).exists()) return;
    const qint64 nowMicros = Clock::instance().nowMicros();
    const QFileInfoList entries =
        QDir(directory).entryInfoList(QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo& entry : entries) {
        if (!isOwnLogFileName(entry.fileName())) continue;
        const QDateTime modified = entry.lastModified();
        // The first failure ends this pass; the files left over get their turn at the next
        // clean-up.
        if (!modified.isValid()) {
            debugPrint(QStringLiteral("Failed to clean old logs: cannot read ") + entry.filePath());
            return;
        }
        // Age goes by the last modification, not by the date in the name, so a long run's file
        // stays while lines are still added. The division below drops part days: 6 days 23 hours
        // gives 6 and is kept, 7 days gives 7 and is deleted.
        const qint64 elapsedMicros = (nowMicros - modified.toMSecsSinceEpoch() * 1000);
        if (elapsedMicros / kMicrosPerDay >= 7) {
            if (!QFile::remove(entry.filePath())) {
                debugPrint(QStringLiteral("Failed to clean old logs: cannot delete ") +
                           entry.filePath());
                return;
            }
            debugPrint(QStringLiteral("Deleted old log file: ") + entry.filePath());
        }
    }
}

QList<QFileInfo> LogService::getLogFiles() const {
    const QString directory = logDirectory();
    if (directory.isEmpty() || !QDir(directory).exists()) return {};
    QList<QFileInfo> files;
    const QFileInfoList entries =
        QDir(directory).entryInfoList(QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo& entry : entries) {
        if (entry.filePath().endsWith(QLatin1String(".log"))) files.append(entry);
    }
    // The names carry yyyy-MM-dd, so descending text order is also newest first.
    std::sort(files.begin(), files.end(), [](const QFileInfo& a, const QFileInfo& b) {
        return a.filePath() > b.filePath();
    });
    return files;
}

void LogService::write(Level level, const QString& message) {
    bool cleanNow = false;
    {
        // Held from the time stamp to the closing of the file, so lines from several threads
        // neither mix nor swap order.
        std::lock_guard lock(m_mutex);
        if (!m_hasLogger) return;
        const qint64 now = Clock::instance().nowMicros();
        const QString line = formatLine(level, now, message);
        // Comes before any file access, so the console still gets a line that the disk refuses.
        debugPrint(line);
        QFile file(m_logFilePath);
        // Has to be asked before open(), which creates a missing file.
        const bool isNew = !file.exists();
        // Unbuffered, so a full disk shows in the write itself.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
            noteWriteFailedLocked(WriteFailure::reason(file));
            return;
        }
        if (isNew) file.setPermissions(kFileMode);
        // The length to cut back to: if 30 bytes of an 80-byte line reach a file of 500, it is
        // shortened from 530 to 500 again.
        const qint64 before = file.size();
        const QByteArray bytes = line.toUtf8() + '\n';
        const qint64 written = WriteFailure::writeAll(file, bytes.constData(), bytes.size());
        if (written != bytes.size()) {
            // A short write need not set an error on the file; the byte counts then serve as the
            // reason.
            const QString error = file.error() != QFileDevice::NoError
                                      ? WriteFailure::reason(file)
                                      : QStringLiteral("%1 of %2 bytes written")
                                            .arg(written)
                                            .arg(bytes.size());
            // No piece of the line stays for the next one to be glued to.
            file.resize(before);
            file.close();
            noteWriteFailedLocked(error);
            return;
        }
        file.close();
        if (m_writeFailing) {
            m_writeFailing = false;
            debugPrint(QStringLiteral("LogService: writing to ") + m_logFilePath +
                       QStringLiteral(" again; the lines in between are lost"));
        }
        // A booth that runs for weeks cleans up once a day as well, on the
        // first line of each new day of running.
        if (now >= m_nextCleanMicros) {
            // Moved on under the lock, so only one thread starts the clean-up. Counting from now
            // rather than from the missed time gives a single pass after a long silence.
            m_nextCleanMicros = now + kMicrosPerDay;
            cleanNow = true;
        }
    }
    // Waits until the lock is released, since cleanOldLogs() takes it again through
    // logDirectory().
    if (cleanNow) cleanOldLogs();
}

// The caller must hold m_mutex. Only the first failure of a series is printed; write() clears the
// flag at the next success, so a later series is announced again.
void LogService::noteWriteFailedLocked(const QString& error) {
    if (m_writeFailing) return;
    m_writeFailing = true;
    debugPrint(QStringLiteral("LogService: cannot write ") + m_logFilePath + QStringLiteral(" (") +
               error + QStringLiteral("); lines are lost until it can be written again"));
}

bool LogService::hasLogger() const {
    std::lock_guard lock(m_mutex);
    return m_hasLogger;
}

QString LogService::logDirectory() const {
    std::lock_guard lock(m_mutex);
    return m_logDirectory;
}

QString LogService::logFilePath() const {
    std::lock_guard lock(m_mutex);
    return m_logFilePath;
}

void LogService::reset() {
    std::lock_guard lock(m_mutex);
    m_hasLogger = false;
    m_logDirectory.clear();
    m_logFilePath.clear();
    m_nextCleanMicros = 0;
    m_writeFailing = false;
}

QString LogService::levelTag(Level level) {
    switch (level) {
        case Level::Trace: return QStringLiteral("[T]");
        case Level::Debug: return QStringLiteral("[D]");
        case Level::Info: return QStringLiteral("[I]");
        case Level::Warning: return QStringLiteral("[W]");
        case Level::Error: return QStringLiteral("[E]");
        case Level::Fatal: return QStringLiteral("[FATAL]");
    }
    // Reached only by a value outside the enum, as each case above returns.
    return QStringLiteral("[I]");
}

QString LogService::formatTime(qint64 micros) {
    qint64 seconds = micros / 1'000'000;
    qint64 fraction = micros % 1'000'000;
    // Division rounds towards zero, so a time before 1970 leaves a negative rest: -1 becomes
    // second -1 with fraction 999,999.
    if (fraction < 0) {
        fraction += 1'000'000;
        seconds -= 1;
    }
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    // Fills the caller's own struct, whereas localtime() shares one buffer between threads.
    localtime_r(&t, &local);
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(fraction / 1000));
    QString text = QString::fromLatin1(buffer);
    // A fraction of 5,007 prints as ".005" and then "007"; the zero padding keeps the digits in
    // place. With 5,000 it stays ".005".
    if (fraction % 1000 != 0) {
        text += QStringLiteral("%1").arg(fraction % 1000, 3, 10, QLatin1Char('0'));
    }
    return text;
}

QString LogService::formatLine(Level level, qint64 micros, const QString& message) {
    return levelTag(level) + QStringLiteral(" TIME: ") + formatTime(micros) + QLatin1Char(' ') +
           message;
}

void logDebug(const QString& message) { LogService::instance().write(LogService::Level::Debug, message); }
void logInfo(const QString& message) { LogService::instance().write(LogService::Level::Info, message); }
void logWarning(const QString& message) {
    LogService::instance().write(LogService::Level::Warning, message);
}
void logError(const QString& message) { LogService::instance().write(LogService::Level::Error, message); }
