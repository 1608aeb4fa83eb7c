#pragma once

#include <optional>

#include <QByteArray>
#include <QString>

#include "app/json.h"

// One finished photo, as it travels from generation or offline compositing
// to printing and the history. In map form the composite's bytes are a JSON
// binary value: the map lives in memory only and is never written as text.
struct GenerationResult {
    std::optional<QString> imageUrl;  // for a local result, the composite's file path
    std::optional<QByteArray> stitchedBytes;
    std::optional<QString> qrcodeUrl;
    std::optional<QString> resultId;
    std::optional<QString> drawId;
    std::optional<qint64> timestamp;  // milliseconds since the epoch
    bool isLocal = false;             // made offline, its image is a local file

    // "imageUrl", "stitchedBytes" (only when held), "qrcodeUrl", "resultId",
    // "drawId", "timestamp" and "isLocal" (only when true); a missing text or
    // time is written as null.
    Json toJson() const;
    // Reads a record of this booth or a history item of the backend: texts
    // and numbers give their text form, null or absent gives none; a
    // timestamp is an integer or a text holding one; only true makes a
    // record local. Never fails; anything that is not a map reads as empty.
    static GenerationResult fromJson(const Json& map);

    bool operator==(const GenerationResult&) const = default;
};
