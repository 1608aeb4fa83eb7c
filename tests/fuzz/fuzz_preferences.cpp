// The preference store's loader and its typed getters, as start-up reads a
// preferences.json it finds on disk.
#include <cmath>

#include <QFile>
#include <QTemporaryDir>

#include "app/beauty_preferences.h"
#include "app/preference_store.h"
#include "fuzz_support.h"
#include "preference_file.h"

namespace {

QTemporaryDir* g_folder = nullptr;

void readEveryType(const PreferenceStore& store, const QString& key) {
    try {
        (void)store.getBool(key);
    } catch (const PreferenceTypeError&) {
    }
    try {
        (void)store.getInt(key);
    } catch (const PreferenceTypeError&) {
    }
    try {
        (void)store.getDouble(key);
    } catch (const PreferenceTypeError&) {
    }
    try {
        (void)store.getString(key);
    } catch (const PreferenceTypeError&) {
    }
    try {
        (void)store.getStringList(key);
    } catch (const PreferenceTypeError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    silenceQtMessages();
    g_folder = new QTemporaryDir();
    return g_folder->isValid() ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString path = g_folder->filePath(QStringLiteral("preferences.json"));
    const QString aside = path + QStringLiteral(".corrupt");
    const QByteArray bytes = fuzzBytes(data, size);
    placeStoreFile(path, bytes);

    PreferenceStore store(path);
    const QStringList keys = store.keys();
    const nlohmann::json reference =
        nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (!reference.is_object()) FUZZ_CHECK(keys.isEmpty() && !QFile::exists(path));
    // A file the store does not use is kept aside for support, never
    // overwritten by the next change.
    if (keys.isEmpty() && !QFile::exists(path)) {
        QFile kept(aside);
        FUZZ_CHECK(kept.open(QIODevice::ReadOnly) && kept.readAll() == bytes);
    } else {
        FUZZ_CHECK(QFile::exists(path) && !QFile::exists(aside));
    }

    for (const QString& key : keys) readEveryType(store, key);
    BeautyPreferences beauty;
    try {
        beauty.load(store);
    } catch (const PreferenceTypeError&) {
    }
    FUZZ_CHECK(beauty.smoothingIntensity >= 1.0 && beauty.smoothingIntensity <= 10.0);
    FUZZ_CHECK(beauty.whiteningIntensity >= 1.0 && beauty.whiteningIntensity <= 1.16);
    FUZZ_CHECK(beauty.faceSlimIntensity >= 0.0 && beauty.faceSlimIntensity <= 0.33);
    FUZZ_CHECK(beauty.eyeEnlargeIntensity >= 0.0 && beauty.eyeEnlargeIntensity <= 0.33);

    // A change rewrites the file; every other key must survive it.
    FUZZ_CHECK(store.setString(QStringLiteral("fuzz.written"), QStringLiteral("value")));
    PreferenceStore again(path);
    FUZZ_CHECK(again.getString(QStringLiteral("fuzz.written")) == QStringLiteral("value"));
    for (const QString& key : keys) FUZZ_CHECK(again.contains(key));
    return 0;
}
