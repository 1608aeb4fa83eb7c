#pragma once

#include <optional>

#include <QString>

#include "app/json.h"

class PreferenceStore;

// The admin model pages kept in the preferences, one entry per operator and
// request, so a picker opens at once and still shows something when the
// backend cannot be reached. An entry serves alone only while it is younger
// than a day; logging the operator out drops them all.
class ModelListCache {
public:
    static constexpr qint64 kFreshForMs = 24LL * 60 * 60 * 1000;

    struct Entry {
        // The answer's "data" part.
        Json data;
        qint64 savedAtMs = 0;

        bool isFreshAt(qint64 nowMs) const {
            return nowMs >= savedAtMs && nowMs - savedAtMs < kFreshForMs;
        }
    };

    explicit ModelListCache(PreferenceStore& store) : m_store(store) {}

    // "cache_app_model_list_" + account + "_" + model name + "_" + category
    // (or "null") + "_null_" + page + "_20". "%" and "_" inside the account
    // and the name are escaped, so two requests never share a key.
    static QString key(const QString& account, const QString& modelName,
                       std::optional<int> category, int page);
    static QString prefix();

    // Nothing when the entry is absent or unreadable.
    std::optional<Entry> read(const QString& key) const;
    bool write(const QString& key, const Json& data, qint64 nowMs);
    bool remove(const QString& key);
    // Drops every entry, of every operator.
    bool clear();

private:
    PreferenceStore& m_store;
};
