/*
 * Reduces http and https addresses to one normalised text, so that two origins can be compared as
 * plain strings.
 */
#include "platform/web_view_control.h"

QString webOriginOf(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty()) return {};
    int port = -1;
    if (scheme == QLatin1String("https")) {
        port = url.port(443);
    } else if (scheme == QLatin1String("http")) {
        port = url.port(80);
    } else {
        return {};
    }
    return scheme + QStringLiteral("://") + url.host().toLower() + QLatin1Char(':') +
           QString::number(port);
}

bool isSameWebOrigin(const QUrl& url, const QString& origin) {
    const QString own = webOriginOf(url);
    // Addresses without a web origin all give empty text; without the first check, two of them
    // would match.
    return !own.isEmpty() && own == webOriginOf(QUrl(origin));
}
