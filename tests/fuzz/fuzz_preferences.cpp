// The preference store's reading of a preferences.json and its typed
// getters, as start-up reads the file it finds on disk, in memory: the
// store reads the bytes as it reads its file and writes nothing.
#include <cmath>

#include "app/beauty_preferences.h"
#include "app/preference_store.h"
#include "fuzz_support.h"

namespace {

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
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes = fuzzBytes(data, size);
    PreferenceStore store(PreferenceStore::InMemory{}, bytes);
    const QStringList keys = store.keys();
    const nlohmann::json reference =
        nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    // A file that is no map is not used at all.
    if (!reference.is_object()) FUZZ_CHECK(keys.isEmpty());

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

    // A change rewrites the file; read again, it holds every other key with
    // its value.
    FUZZ_CHECK(store.setString(QStringLiteral("fuzz.written"), QStringLiteral("value")));
    PreferenceStore again(PreferenceStore::InMemory{}, store.fileText());
    FUZZ_CHECK(again.getString(QStringLiteral("fuzz.written")) == QStringLiteral("value"));
    for (const QString& key : keys) {
        FUZZ_CHECK(again.contains(key));
        if (key != QLatin1String("fuzz.written")) readEveryType(again, key);
    }
    FUZZ_CHECK(again.fileText() == store.fileText());
    return 0;
}
