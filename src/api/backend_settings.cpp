/*
 * Works out which backend addresses the program uses. A configured address is trimmed of outer
 * spaces and trailing slashes, then has to pass the https check; if it fails, the build's default
 * goes through the same two steps. When both fail the result is an empty string, so callers must
 * be ready for one.
 */
#include "api/backend_settings.h"

#include <QRegularExpression>
#include <QUrl>

#include "app/deployment_settings.h"
#include "app/log_service.h"

namespace BackendSettings {

namespace {

// Never a password someone wrote into the address.
QString shownOrigin(const QString& origin) { return QUrl(origin).toString(QUrl::RemoveUserInfo); }

}  // namespace

QString configuredOrigin(const char* key, const QString& fallback) {
    const QString configured = normalizedOrigin(DeploymentSettings::instance().text(key, fallback));
    if (isHttpsOrigin(configured)) return configured;
    const QString byDefault = normalizedOrigin(fallback);
    if (!isHttpsOrigin(byDefault)) {
        logError(QStringLiteral("[BackendSettings] ❌ \"") + QString::fromLatin1(key) +
                 QStringLiteral("\": neither \"") + shownOrigin(configured) +
                 QStringLiteral("\" nor the default \"") + shownOrigin(byDefault) +
                 QStringLiteral("\" is an https origin; no backend is reached"));
        return QString();
    }
    // The default is logged unmasked because the rule it has just passed has no place for user
    // info.
    logWarning(QStringLiteral("[BackendSettings] ⚠️ settings.json \"") + QString::fromLatin1(key) +
               QStringLiteral("\" = \"") + shownOrigin(configured) +
               QStringLiteral("\" refused: only https origins are accepted; using ") + byDefault);
    return byDefault;
}

QString normalizedOrigin(const QString& origin) {
    QString out = origin.trimmed();
    while (out.endsWith(QLatin1Char('/'))) out.chop(1);
    return out;
}

bool isHttpsOrigin(const QString& origin) {
    // The build's configure-time check (cmake/LumoraOrigin.cmake) is this rule too.
    static const QRegularExpression rule(
        QStringLiteral("^https://([A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?|\\[[0-9A-Fa-f:.]+\\])"
                       "(:([0-9]+))?/?$"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = rule.match(origin);
    if (!match.hasMatch()) return false;
    if (match.hasCaptured(4)) {
        // toInt() gives 0 for digits too long for an int, so these fail the range test just as 0
        // and 70000 do.
        const int port = match.captured(4).toInt();
        if (port < 1 || port > 65535) return false;
    }
    // The pattern checks only the characters inside brackets; strict parsing also rejects a
    // malformed IPv6 address such as "[:::]".
    const QUrl url(origin, QUrl::StrictMode);
    return url.isValid() && !url.host().isEmpty();
}

QString defaultAppOrigin() { return normalizedOrigin(QStringLiteral(LUMORA_APP_BASE_URL)); }
QString defaultAdminOrigin() { return normalizedOrigin(QStringLiteral(LUMORA_ADMIN_BASE_URL)); }

// Nothing is kept between calls: a refused setting is checked and logged again each time.
QString appOrigin() { return configuredOrigin("appBaseUrl", defaultAppOrigin()); }

QString adminOrigin() { return configuredOrigin("adminBaseUrl", defaultAdminOrigin()); }

QString appVersion() { return QStringLiteral(LUMORA_APP_VERSION); }
QString buildNumber() { return QStringLiteral(LUMORA_BUILD_NUMBER); }

}  // namespace BackendSettings
