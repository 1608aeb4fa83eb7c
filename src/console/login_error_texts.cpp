/*
 * Picks the text for a failed login: a generic one when there is no message, the message itself
 * outside English, and otherwise the sentence of the first table row whose keyword it contains.
 * The overload taking a context only looks up the localisation and passes the message on.
 */
#include "console/login_error_texts.h"

#include <QObject>

#include "app/app_localizations.h"

namespace {

struct KnownError {
    std::initializer_list<const char*> keywords;
    const char* english;
};

// In this order: the first row with a keyword in the message wins.
const KnownError kKnownErrors[] = {
    {{"无效的口令", "口令无效", "口令错误"}, "Invalid access code"},
    {{"口令已过期", "过期"}, "Access code has expired"},
    {{"未授权", "无权限"}, "Device is not authorized"},
    {{"密码错误"}, "Incorrect password"},
    {{"账户不存在", "用户不存在"}, "Account does not exist"},
    {{"未登录", "登录失效"}, "Session expired, please login again"},
    {{"网络"}, "Network connection error"},
    {{"超时"}, "Request timeout"},
};

}  // namespace

QString localizeLoginError(const AppLocalizations* l10n, const std::optional<QString>& message) {
    // A message of nothing but spaces counts as absent.
    if (!message || message->trimmed().isEmpty()) {
        if (!l10n) return QStringLiteral("Error occurred");
        return AppLocalizations::pick(l10n, "登录失败", "Login failed");
    }
    // Without a localisation the message is also returned unchanged, so the table serves English
    // alone.
    if (!l10n || l10n->localeName() != QLatin1String("en")) return *message;
    for (const KnownError& known : kKnownErrors) {
        for (const char* keyword : known.keywords) {
            // A keyword may stand anywhere in the message. "密码错误，网络超时" gives "Incorrect password",
            // because that row comes before the ones for network and timeout.
            if (message->contains(QString::fromUtf8(keyword)))
                return QString::fromUtf8(known.english);
        }
    }
    return *message;
}

QString localizeLoginError(const QObject* context, const std::optional<QString>& message) {
    return localizeLoginError(AppLocalizations::of(context), message);
}
