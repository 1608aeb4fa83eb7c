#pragma once

#include <utility>

#include <QByteArray>
#include <QList>
#include <QString>

// A ZIP archive of stored entries (no compression), which every unzip reads;
// no entries give the empty archive (its end record alone).
QByteArray zipArchive(const QList<std::pair<QString, QByteArray>>& entries);
