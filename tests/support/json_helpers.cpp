/*
 * Parses JSON with nlohmann's exceptions switched off, so malformed test input cannot throw.
 */
#include "support/json_helpers.h"

nlohmann::json parseJson(const QByteArray& text) {
    return nlohmann::json::parse(text.constData(), text.constData() + text.size(), nullptr, false);
}

nlohmann::json parseJson(const char* text) { return nlohmann::json::parse(text, nullptr, false); }
