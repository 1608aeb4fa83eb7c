/*
 * Turns JSON values and HTTP headers into log text with their secrets masked. Both paths decide by
 * key name through isSecretKey, so a secret stored under a harmless name is not recognised. Only
 * maskedText also shortens its result, and it masks first, while the structure is still there.
 */
#include "api/log_masking.h"

#include "app/json_text.h"

namespace LogMasking {

// Matches parts of names, so "accessToken" and "Set-Cookie" both count.
bool isSecretKey(const QString& key) {
    static const char* const kWords[] = {"password", "passwd", "token", "secret", "cookie",
                                         "authorization"};
    for (const char* word : kWords) {
        if (key.contains(QLatin1String(word), Qt::CaseInsensitive)) return true;
    }
    return false;
}

Json masked(const Json& value) {
    if (value.is_object()) {
        Json out = Json::object();
        for (auto it = value.begin(); it != value.end(); ++it) {
            // A secret key loses its whole value, even an object or list, without descending into
            // it.
            out[it.key()] = isSecretKey(jsonText(it.key())) ? Json(jsonKey(kMask)) : masked(it.value());
        }
        return out;
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (const Json& item : value) out.push_back(masked(item));
        return out;
    }
    return value;
}

QString maskedText(const Json& value) { return cutForLog(jsonTextForm(masked(value))); }

QString cutForLog(const QString& text) {
    if (text.size() <= kMaxLoggedChars) return text;
    qsizetype cut = kMaxLoggedChars;
    // Never half a surrogate pair.
    if (text.at(cut - 1).isHighSurrogate()) --cut;
    return text.left(cut) + QStringLiteral("… (%1 bytes in all)").arg(text.toUtf8().size());
}

QString headersText(const HeaderList& headers) {
    Json out = Json::object();
    for (const auto& [name, value] : headers) {
        const QString key = QString::fromLatin1(name);
        // Headers with the same name share one key, so the last one is shown.
        out[jsonKey(key)] = isSecretKey(key) ? jsonKey(kMask) : value.toStdString();
    }
    return jsonTextForm(out);
}

}  // namespace LogMasking
