#include "multigrid/multi_grid_provider.h"

#include <algorithm>

#include <QMetaObject>

#include "app/log_service.h"
#include "app/preference_store.h"

MultiGridProvider::MultiGridProvider(QObject* parent) : QObject(parent) {
    QMetaObject::invokeMethod(this, [this] { loadBeautyPrefs(); }, Qt::QueuedConnection);
}

void MultiGridProvider::loadBeautyPrefs() {
    PreferenceStore& prefs = PreferenceStore::instance();
    try {
        m_isBeautyEnabled = prefs.getBool(QStringLiteral("isBeautyEnabled")).value_or(false);
        m_smoothingIntensity = std::clamp(
            prefs.getDouble(QStringLiteral("smoothingIntensity")).value_or(1.0), 1.0, 10.0);
        m_whiteningIntensity = std::clamp(
            prefs.getDouble(QStringLiteral("whiteningIntensity")).value_or(1.0), 1.0, 1.16);
        m_faceSlimIntensity = std::clamp(
            prefs.getDouble(QStringLiteral("faceSlimIntensity")).value_or(0.0), 0.0, 0.33);
        m_eyeEnlargeIntensity = std::clamp(
            prefs.getDouble(QStringLiteral("eyeEnlargeIntensity")).value_or(0.0), 0.0, 0.33);
    } catch (const std::exception& e) {
        debugPrint(QStringLiteral("[MultiGridProvider] Failed to load beauty prefs: ") +
                   QString::fromUtf8(e.what()));
        return;
    }
    emit changed();
}
