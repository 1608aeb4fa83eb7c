#include "api/backend_settings.h"

#include <QUrl>

#include "app/deployment_settings.h"
#include "app/log_service.h"

namespace BackendSettings {

namespace {

// The session cookie and, through the automatic re-login, the access code
// travel with every call: an origin without TLS is refused.
QString httpsOriginOr(const char* key, const QString& fallback) {
    const QString configured = normalizedOrigin(DeploymentSettings::instance().text(key, fallback));
    if (isHttpsOrigin(configured)) return configured;
    // Never a password someone wrote into the address.
    const QString shown = QUrl(configured).toString(QUrl::RemoveUserInfo);
    logWarning(QStringLiteral("[BackendSettings] ⚠️ settings.json \"") + QString::fromLatin1(key) +
               QStringLiteral("\" = \"") + shown +
               QStringLiteral("\" refused: only https origins are accepted; using ") + fallback);
    return fallback;
}

}  // namespace

QString normalizedOrigin(const QString& origin) {
    QString out = origin.trimmed();
    while (out.endsWith(QLatin1Char('/'))) out.chop(1);
    return out;
}

bool isHttpsOrigin(const QString& origin) {
    const QUrl url(origin, QUrl::StrictMode);
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty() &&
           url.userInfo().isEmpty();
}

QString defaultAppOrigin() { return normalizedOrigin(QStringLiteral(LUMORA_APP_BASE_URL)); }
QString defaultAdminOrigin() { return normalizedOrigin(QStringLiteral(LUMORA_ADMIN_BASE_URL)); }

QString appOrigin() { return httpsOriginOr("appBaseUrl", defaultAppOrigin()); }

QString adminOrigin() { return httpsOriginOr("adminBaseUrl", defaultAdminOrigin()); }

QString appVersion() { return QStringLiteral(LUMORA_APP_VERSION); }
QString buildNumber() { return QStringLiteral(LUMORA_BUILD_NUMBER); }

}  // namespace BackendSettings
