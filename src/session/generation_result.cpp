/*
 * Converts a finished photo to a JSON map and back. Writing keeps missing texts and times as null,
 * while reading takes each field on its own, so one unusable value leaves just that field empty.
 */
#include "session/generation_result.h"

#include <vector>

#include "app/json_text.h"

namespace {

Json textOrNull(const std::optional<QString>& text) { return text ? Json(jsonKey(*text)) : Json(); }

std::optional<QString> readText(const Json& map, const char* key) {
    if (const Json* value = presentValue(map, key)) return jsonTextForm(*value);
    return std::nullopt;
}

// Accepts an integer or a text such as " 1700 ", which gives 1700. A fraction, or a text that is
// no number or exceeds 64 bits, gives none.
std::optional<qint64> readMillis(const Json& map) {
    const Json* value = presentValue(map, "timestamp");
    if (!value) return std::nullopt;
    if (value->is_number_integer()) return value->get<qint64>();
    if (value->is_string()) {
        bool ok = false;
        const qint64 parsed = jsonText(value->get<std::string>()).trimmed().toLongLong(&ok);
        if (ok) return parsed;
    }
    return std::nullopt;
}

}  // namespace

Json GenerationResult::toJson() const {
    Json map = Json::object();
    map["imageUrl"] = textOrNull(imageUrl);
    // Bytes that are held but empty are still written, so they stay distinct from none.
    if (stitchedBytes) {
        map["stitchedBytes"] =
            Json::binary(std::vector<std::uint8_t>(stitchedBytes->cbegin(), stitchedBytes->cend()));
    }
    map["qrcodeUrl"] = textOrNull(qrcodeUrl);
    map["resultId"] = textOrNull(resultId);
    map["drawId"] = textOrNull(drawId);
    map["timestamp"] = timestamp ? Json(*timestamp) : Json();
    if (isLocal) map["isLocal"] = true;
    return map;
}

GenerationResult GenerationResult::fromJson(const Json& map) {
    GenerationResult result;
    if (!map.is_object()) return result;
    result.imageUrl = readText(map, "imageUrl");
    // A value that is not binary, such as a text, is passed over.
    if (const Json* bytes = presentValue(map, "stitchedBytes"); bytes && bytes->is_binary()) {
        const auto& data = bytes->get_binary();
        // Copies the bytes, so the result does not depend on the map's lifetime.
        result.stitchedBytes = QByteArray(reinterpret_cast<const char*>(data.data()),
                                          static_cast<qsizetype>(data.size()));
    }
    result.qrcodeUrl = readText(map, "qrcodeUrl");
    result.resultId = readText(map, "resultId");
    result.drawId = readText(map, "drawId");
    result.timestamp = readMillis(map);
    if (const Json* local = presentValue(map, "isLocal"))
        result.isLocal = local->is_boolean() && local->get<bool>();
    return result;
}
