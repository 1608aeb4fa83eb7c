/*
 * Copies the stored beauty settings into the struct, with the fallback filled in before the clamp,
 * so that each intensity ends inside its range.
 */
#include "app/beauty_preferences.h"

#include <algorithm>

#include "app/preference_store.h"

void BeautyPreferences::load(const PreferenceStore& store) {
    isBeautyEnabled = store.getBool(QStringLiteral("isBeautyEnabled")).value_or(false);
    // A stored 25.0 comes out as 10.0, a stored 0.0 as 1.0.
    smoothingIntensity = std::clamp(
        store.getDouble(QStringLiteral("smoothingIntensity")).value_or(5.0), 1.0, 10.0);
    whiteningIntensity = std::clamp(
        store.getDouble(QStringLiteral("whiteningIntensity")).value_or(1.0), 1.0, 1.16);
    faceSlimIntensity = std::clamp(
        store.getDouble(QStringLiteral("faceSlimIntensity")).value_or(0.0), 0.0, 0.33);
    eyeEnlargeIntensity = std::clamp(
        store.getDouble(QStringLiteral("eyeEnlargeIntensity")).value_or(0.0), 0.0, 0.33);
}
