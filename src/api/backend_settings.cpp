#include "api/backend_settings.h"

#include "app/deployment_settings.h"

namespace BackendSettings {

QString normalizedOrigin(const QString& origin) {
    QString out = origin.trimmed();
    while (out.endsWith(QLatin1Char('/'))) out.chop(1);
    return out;
}

QString defaultAppOrigin() { return normalizedOrigin(QStringLiteral(LUMORA_APP_BASE_URL)); }
QString defaultAdminOrigin() { return normalizedOrigin(QStringLiteral(LUMORA_ADMIN_BASE_URL)); }

QString appOrigin() {
    return normalizedOrigin(DeploymentSettings::instance().text("appBaseUrl", defaultAppOrigin()));
}

QString adminOrigin() {
    return normalizedOrigin(DeploymentSettings::instance().text("adminBaseUrl", defaultAdminOrigin()));
}

QString appVersion() { return QStringLiteral(LUMORA_APP_VERSION); }
QString buildNumber() { return QStringLiteral(LUMORA_BUILD_NUMBER); }

}  // namespace BackendSettings
