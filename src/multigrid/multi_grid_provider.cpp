#include "multigrid/multi_grid_provider.h"

#include <QMetaObject>

#include "app/log_service.h"
#include "app/preference_store.h"

MultiGridProvider::MultiGridProvider(QObject* parent) : QObject(parent) {
    QMetaObject::invokeMethod(this, [this] { loadBeautyPrefs(); }, Qt::QueuedConnection);
}

void MultiGridProvider::loadBeautyPrefs() {
    try {
        m_beauty.load(PreferenceStore::instance(), 1.0);
    } catch (const std::exception& e) {
        debugPrint(QStringLiteral("[MultiGridProvider] Failed to load beauty prefs: ") +
                   QString::fromUtf8(e.what()));
        return;
    }
    emit changed();
}
