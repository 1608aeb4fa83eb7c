/*
 * Reads the storage address from the deployment settings, with the build's value as fallback, and
 * passes it on only if httpsOrigin accepts it. A refused value is logged and becomes an empty
 * string, and the check runs again on each call.
 */
#include "console/console_settings.h"

#include <QUrl>

#include "app/deployment_settings.h"
#include "app/log_service.h"

namespace ConsoleSettings {

QString httpsOrigin(const QString& text) {
    QString origin = text.trimmed();
    while (origin.endsWith(QLatin1Char('/'))) origin.chop(1);
    // Strict mode makes malformed text invalid instead of repairing it. QUrl lowercases the
    // scheme, so "HTTPS" passes the test below, while the returned text keeps its own spelling.
    const QUrl url(origin, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty() || url.hasQuery() ||
        url.hasFragment() || !url.userInfo().isEmpty()) {
        return {};
    }
    return origin;
}

QString objectStorageBaseUrl() {
    const QString configured = DeploymentSettings::instance().text(
        "objectStorageBaseUrl", QStringLiteral(LUMORA_OBJECT_STORAGE_BASE_URL));
    const QString origin = httpsOrigin(configured);
    if (origin.isEmpty()) {
        debugPrint(QStringLiteral("[ConsoleSettings] objectStorageBaseUrl is not an https origin; "
                                  "relative image keys will not load"));
    }
    return origin;
}

}  // namespace ConsoleSettings
