#pragma once

#include <cstdio>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTest>

#include <unistd.h>

// Collects what the code prints on the console (stdout) while it lives and
// echoes it to the real console afterwards, so nothing is lost from a log.
class ConsoleCapture {
public:
    ConsoleCapture() {
        std::fflush(stdout);
        m_saved = ::dup(STDOUT_FILENO);
        m_file = std::tmpfile();
        if (m_saved < 0 || !m_file) qFatal("cannot capture the console");
        ::dup2(::fileno(m_file), STDOUT_FILENO);
    }
    ~ConsoleCapture() {
        const QByteArray captured = bytes();
        ::dup2(m_saved, STDOUT_FILENO);
        ::close(m_saved);
        std::fclose(m_file);
        std::fwrite(captured.constData(), 1, size_t(captured.size()), stdout);
        std::fflush(stdout);
    }
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    QString text() const { return QString::fromUtf8(bytes()); }
    QStringList lines() const { return text().split(QLatin1Char('\n'), Qt::SkipEmptyParts); }
    // The captured lines that start with prefix.
    QStringList linesStartingWith(const QString& prefix) const {
        QStringList found;
        for (const QString& line : lines()) {
            if (line.startsWith(prefix)) found << line;
        }
        return found;
    }

private:
    QByteArray bytes() const {
        std::fflush(stdout);
        QByteArray all;
        char chunk[4096];
        off_t offset = 0;
        for (;;) {
            const ssize_t n = ::pread(::fileno(m_file), chunk, sizeof chunk, offset);
            if (n <= 0) break;
            all.append(chunk, n);
            offset += n;
        }
        return all;
    }

    int m_saved = -1;
    std::FILE* m_file = nullptr;
};
