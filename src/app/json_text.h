#pragma once

#include <QString>

#include "app/json.h"

// The text form of a JSON value as records read it: a text as it stands, a
// number or a flag as written in JSON ("12", "2.5", "true"), null as "null",
// and a map or list as its JSON text.
inline QString jsonTextForm(const Json& value) {
    if (value.is_string()) return jsonText(value.get<std::string>());
    return QString::fromStdString(
        value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

// The value under key when map is an object holding it and it is not null;
// records treat an absent key and a null value alike.
inline const Json* presentValue(const Json& map, const char* key) {
    if (!map.is_object()) return nullptr;
    const auto it = map.find(key);
    if (it == map.end() || it->is_null()) return nullptr;
    return &*it;
}
