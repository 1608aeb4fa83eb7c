#pragma once

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

// The one JSON type for backend envelopes, records and request bodies: it
// keeps integers and reals apart and keeps key order as received or built.
using Json = nlohmann::ordered_json;

inline QString jsonText(const std::string& s) { return QString::fromStdString(s); }
inline std::string jsonKey(const QString& s) { return s.toStdString(); }

// Parses bytes; a malformed text gives a discarded value (is_discarded()).
inline Json parseJsonBytes(const QByteArray& bytes) {
    return Json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
}

inline QByteArray dumpJson(const Json& value) {
    return QByteArray::fromStdString(
        value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}
