#pragma once

#include <optional>
#include <stdexcept>

#include <QString>

#include "app/json.h"
#include "app/json_text.h"

// Small readers for backend JSON envelopes and records. The text form of a
// value is jsonTextForm (app/json_text.h).
namespace JsonValues {

// The member of an object, or null when value is not an object or lacks the key.
const Json* member(const Json& value, const char* key);

// The text form of a member; nothing when it is absent or null.
std::optional<QString> optionalText(const Json& object, const char* key);

// An id of a backend record that is neither a text nor a number (a map, a
// list, a flag): the answer holding it is malformed.
class MalformedIdError : public std::runtime_error {
public:
    explicit MalformedIdError(const char* key);
};

// The id under key: a text as it stands, a number as written in JSON;
// nothing when it is absent or null. Throws MalformedIdError for any other
// value, which must never travel on (to a print task, say) as its JSON text.
std::optional<QString> optionalId(const Json& object, const char* key);

// The member when it is an object (else null).
const Json* objectMember(const Json& value, const char* key);

// Json from an optional text: the text, or null.
Json textOrNull(const std::optional<QString>& text);

// Whether an envelope's "code" is the number 0.
bool isCodeZero(const Json& answer);
// An envelope's "code" when it is a whole number.
std::optional<qint64> integerCode(const Json& answer);
// Whether an envelope carries a "data" that is not null.
bool hasData(const Json& answer);
// The failure map the booth makes itself: {"code": -1, "message": message}.
Json failureEnvelope(const QString& message);

}  // namespace JsonValues
