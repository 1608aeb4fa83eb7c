#pragma once

#include <cstdlib>

#include <QFile>
#include <QString>

// Puts the fuzz input where a store reads it, with no leftovers of the last
// input beside it.
inline void placeStoreFile(const QString& path, const QByteArray& bytes) {
    QFile::remove(path);
    QFile::remove(path + QStringLiteral(".corrupt"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) std::abort();
}
