/*
 * Reads members of backend JSON without throwing on a wrong shape, except for malformed ids. The
 * other readers go through member, which turns a non-object or a missing key into a null pointer.
 * That pointer leads into the caller's value, so it must not outlive the value or a change to it.
 */
#include "api/json_values.h"

namespace JsonValues {

const Json* member(const Json& value, const char* key) {
    if (!value.is_object()) return nullptr;
    const auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

std::optional<QString> optionalText(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (!value || value->is_null()) return std::nullopt;
    return jsonTextForm(*value);
}

MalformedIdError::MalformedIdError(const char* key)
    : std::runtime_error(std::string("the id \"") + key + "\" is neither a text nor a number") {}

std::optional<QString> optionalId(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (!value || value->is_null()) return std::nullopt;
    // The number 12 passes and becomes text, while true, [] and {} throw.
    if (!value->is_string() && !value->is_number()) throw MalformedIdError(key);
    return jsonTextForm(*value);
}

const Json* objectMember(const Json& value, const char* key) {
    const Json* found = member(value, key);
    return found && found->is_object() ? found : nullptr;
}

Json textOrNull(const std::optional<QString>& text) {
    return text ? Json(jsonKey(*text)) : Json(nullptr);
}

// The text "0" does not count, but the number 0.0 does.
bool isCodeZero(const Json& answer) {
    const Json* code = member(answer, "code");
    return code && code->is_number() && *code == 0;
}

// Stricter than isCodeZero: 0.0 is not stored as an integer, so it gives nothing here.
std::optional<qint64> integerCode(const Json& answer) {
    const Json* code = member(answer, "code");
    if (!code || !code->is_number_integer()) return std::nullopt;
    return code->get<qint64>();
}

bool hasData(const Json& answer) {
    const Json* data = member(answer, "data");
    return data && !data->is_null();
}

Json failureEnvelope(const QString& message) {
    Json map = Json::object();
    map["code"] = -1;
    map["message"] = jsonKey(message);
    return map;
}

}  // namespace JsonValues
