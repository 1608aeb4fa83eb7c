#include "session/wedding_provider.h"

#include <QMetaObject>

#include "app/clock.h"
#include "app/log_service.h"
#include "app/preference_store.h"

namespace {
constexpr int kUpdateCheckDelayMs = 2000;

// A value of another type is treated as absent, so a damaged store never
// stops the booth from starting.
template <typename T, typename Read>
std::optional<T> readOrAbsent(const QString& key, Read read) {
    try {
        return read(key);
    } catch (const PreferenceTypeError& e) {
        debugPrint(QStringLiteral("[WeddingProvider] ignoring stored ") + key + QStringLiteral(": ") +
                   QString::fromUtf8(e.what()));
        return std::nullopt;
    }
}
}  // namespace

WeddingProvider::WeddingProvider(QObject* parent) : QObject(parent) {
    // Started, not awaited: runs once the constructor has returned.
    QMetaObject::invokeMethod(this, [this] { loadBeautyPrefs(); }, Qt::QueuedConnection);
}

QCoro::Task<> WeddingProvider::loadLoginState() {
    // Stand-in until the backend client: ApiService.init (session cookies and
    // device identity) is awaited here first.
    PreferenceStore& secrets = PreferenceStore::secrets();
    PreferenceStore& prefs = PreferenceStore::instance();
    m_loginCode = readOrAbsent<QString>(QStringLiteral("loginCode"), [&](const QString& k) {
                      return secrets.getString(k);
                  }).value_or(QString());
    m_authInfo.reset();
    if (!m_loginCode.isEmpty()) {
        const auto stored = readOrAbsent<QString>(
            QStringLiteral("auth_info_") + m_loginCode,
            [&](const QString& k) { return secrets.getString(k); });
        if (stored && !stored->isEmpty()) {
            Json decoded = parseJsonBytes(stored->toUtf8());
            if (decoded.is_object()) {
                m_authInfo = std::move(decoded);
            } else {
                debugPrint(QStringLiteral("[WeddingProvider] Failed to decode authInfo: ") +
                           (decoded.is_discarded() ? QStringLiteral("not JSON")
                                                   : QStringLiteral("not a map")));
            }
        }
    }
    m_isDeviceBound = readOrAbsent<bool>(QStringLiteral("isDeviceBound"), [&](const QString& k) {
                          return prefs.getBool(k);
                      }).value_or(false);
    m_supportQrPath = readOrAbsent<QString>(QStringLiteral("supportQrPath"),
                                            [&](const QString& k) { return prefs.getString(k); });
    m_previewQualityLevel =
        int(readOrAbsent<qint64>(QStringLiteral("preview_quality_level"), [&](const QString& k) {
                return prefs.getInt(k);
            }).value_or(3));
    emit changed();
    Clock::instance().singleShot(kUpdateCheckDelayMs, this, [this] { checkForUpdate(); });
    co_return;
}

void WeddingProvider::checkForUpdate() {
    // Stand-in until the backend client: checkForUpdate asks the backend and
    // shows its update dialog on rootNavigatorKey.
    emit updateCheckStarted();
}

void WeddingProvider::loadBeautyPrefs() {
    try {
        m_beauty.load(PreferenceStore::instance(), 5.0);
    } catch (const std::exception& e) {
        debugPrint(QStringLiteral("[WeddingProvider] Failed to load beauty prefs: ") +
                   QString::fromUtf8(e.what()));
        return;
    }
    emit changed();
}
