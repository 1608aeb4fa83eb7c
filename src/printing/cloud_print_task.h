#pragma once

#include <functional>
#include <optional>

#include <QString>

#include "app/json.h"

// One cloud print task as the backend's pull answer carries it ("data"),
// read the forgiving way the backend's records need.
struct CloudPrintTask {
    // "printId": an integer, or a text of a decimal integer; nothing else
    // (12.5, "12a", an id beyond 64 bits) gives an id.
    std::optional<qint64> printId;
    // "resultId" as text, else "recordId" when "resultId" is absent or null;
    // integers keep all their digits.
    std::optional<QString> resultId;
    // "printPages" like "printId"; absent or not a number: 1. A decimal
    // integer beyond 64 bits counts as the largest (so it is refused, not
    // printed once).
    qint64 copies = 1;
    // "imageUrl" as text, made usable by the URL fixer; empty when none.
    QString imageUrl;
    // "TWO_INCH_CUT", "HORIZONTAL_HALF" or nothing.
    std::optional<QString> cutMode;

    using UrlFixer = std::function<std::optional<QString>(const std::optional<QString>&)>;
    // task need not be an object (it then reads as a task without keys).
    static CloudPrintTask read(const Json& task, const UrlFixer& fixUrl);

    // The first value that is not null among the task's "clipType",
    // "ClipType", "cutMode", then those of its "options" map, then those of
    // its "style" map (a map's "code" stands for it), as a cut mode.
    static std::optional<QString> cutModeOf(const Json& task);
    // An integer or a text of one; nothing otherwise.
    static std::optional<qint64> wholeNumber(const Json& value);

    // The keys the booth reads, for a log line: nothing else of the task
    // (which may carry anything), and every address without its query, which
    // can hold a signature.
    static QString describeForLog(const Json& task);
    // An address without its query, fragment and user part, for a log line.
    static QString addressForLog(const QString& url);
};
