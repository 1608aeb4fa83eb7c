#pragma once

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

// The one JSON type for backend envelopes, records and request bodies: it
// keeps integers and reals apart and keeps key order as received or built.
using Json = nlohmann::ordered_json;

inline QString jsonText(const std::string& s) { return QString::fromStdString(s); }
inline std::string jsonKey(const QString& s) { return s.toStdString(); }

// How deeply lists and maps may nest in JSON the booth reads. Copying,
// printing and walking a value recurse once per level, so a deeper text from
// outside (an answer, a stored file) is refused before it is parsed.
inline constexpr int kMaxJsonDepth = 64;

// Whether no list or map in the text nests deeper than limit levels (the
// outermost value is level 1). Brackets inside strings do not count; a
// malformed text that stays within the limit passes, for the parser to refuse.
inline bool jsonNestingWithin(const char* data, qsizetype size, int limit = kMaxJsonDepth) {
    int depth = 0;
    bool inString = false;
    for (qsizetype i = 0; i < size; ++i) {
        const char c = data[i];
        if (inString) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        switch (c) {
            case '"': inString = true; break;
            case '[':
            case '{':
                if (++depth > limit) return false;
                break;
            case ']':
            case '}':
                if (depth > 0) --depth;
                break;
            default: break;
        }
    }
    return true;
}

inline bool jsonNestingWithin(const QByteArray& bytes, int limit = kMaxJsonDepth) {
    return jsonNestingWithin(bytes.constData(), bytes.size(), limit);
}

// Parses bytes; a malformed text, or one nested deeper than kMaxJsonDepth,
// gives a discarded value (is_discarded()).
template <typename JsonType = Json>
JsonType parseJsonBytesAs(const QByteArray& bytes) {
    if (!jsonNestingWithin(bytes)) return JsonType(JsonType::value_t::discarded);
    return JsonType::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
}

inline Json parseJsonBytes(const QByteArray& bytes) { return parseJsonBytesAs<Json>(bytes); }

inline QByteArray dumpJson(const Json& value) {
    return QByteArray::fromStdString(
        value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}
