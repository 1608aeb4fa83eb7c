/*
 * Stores model pages in the preferences as {"savedAt": ms, "data": ...} under keys that start with
 * one common prefix. read does not judge age, so a caller must ask the entry's isFreshAt. clear
 * relies on the prefix to find the entries of all accounts.
 */
#include "api/model_list_cache.h"

#include "app/preference_store.h"

namespace {

QString escaped(QString text) {
    // "%" must go first, or the "%" of a fresh "%5F" would be escaped again. "a_b" becomes
    // "a%5Fb", and a literal "a%5Fb" becomes "a%255Fb", so they stay apart.
    text.replace(QLatin1Char('%'), QLatin1String("%25"));
    text.replace(QLatin1Char('_'), QLatin1String("%5F"));
    return text;
}

}  // namespace

QString ModelListCache::prefix() { return QStringLiteral("cache_app_model_list_"); }

QString ModelListCache::key(const QString& account, const QString& modelName,
                            std::optional<int> category, int page) {
    return prefix() + escaped(account) + QLatin1Char('_') + escaped(modelName) + QLatin1Char('_') +
           (category ? QString::number(*category) : QStringLiteral("null")) +
           QStringLiteral("_null_") + QString::number(page) + QStringLiteral("_20");
}

std::optional<ModelListCache::Entry> ModelListCache::read(const QString& key) const {
    std::optional<QString> text;
    try {
        text = m_store.getString(key);
    } catch (const PreferenceTypeError&) {
        // A preference of another type under this key counts as no entry.
        return std::nullopt;
    }
    if (!text) return std::nullopt;
    const Json stored = parseJsonBytes(text->toUtf8());
    if (!stored.is_object()) return std::nullopt;
    const auto savedAt = stored.find("savedAt");
    const auto data = stored.find("data");
    if (savedAt == stored.end() || !savedAt->is_number_integer() || data == stored.end())
        return std::nullopt;
    return Entry{*data, savedAt->get<qint64>()};
}

bool ModelListCache::write(const QString& key, const Json& data, qint64 nowMs) {
    Json stored = Json::object();
    stored["savedAt"] = nowMs;
    stored["data"] = data;
    return m_store.setString(key, QString::fromUtf8(dumpJson(stored)));
}

bool ModelListCache::remove(const QString& key) { return m_store.remove(key); }

bool ModelListCache::clear() {
    return m_store.removeIf([](const QString& key) { return key.startsWith(prefix()); });
}
