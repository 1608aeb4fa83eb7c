#pragma once

#include <cstdlib>

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

// A folder for the readers that take a path, in memory where the system
// has a tmpfs: an input written there costs no disk.
inline QTemporaryDir& fuzzScratchFolder() {
    static QTemporaryDir* folder = [] {
        const QString base = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm")
                                                                       : QDir::tempPath();
        auto* made = new QTemporaryDir(base + QStringLiteral("/lumora-fuzz-XXXXXX"));
        if (!made->isValid()) std::abort();
        return made;
    }();
    return *folder;
}

// Puts the input where a reader reads it.
inline void placeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        std::abort();
}
