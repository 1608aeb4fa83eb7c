/*
 * Reads an operator's login answer, decides whether a remembered verification still counts, and
 * recognises answers that say the login is gone. Readers fall back to level 1 or an empty region
 * when a field is missing, and the label functions turn those values into chip texts. It does no
 * storing itself; the caller passes in the times and values.
 */
#include "console/admin_session_rules.h"

#include "api/json_values.h"
#include "app/app_localizations.h"

namespace AdminSessionRules {

bool isSessionLost(std::optional<qint64> code, const QString& message) {
    return code == 401 || message.contains(QStringLiteral("未登录")) || message.contains(QStringLiteral("登录失效"));
}

bool isSessionLost(const Json& answer) {
    // An answer with code 0 is a success whatever its message says, so the phrases are searched
    // only in failures.
    if (JsonValues::isCodeZero(answer)) return false;
    return isSessionLost(JsonValues::integerCode(answer),
                         JsonValues::optionalText(answer, "message").value_or(QString()));
}

QString sessionLostText(const AppLocalizations* l10n) {
    return AppLocalizations::pick(l10n, "后台登录已失效，请重新验证", "Session expired, please verify again");
}

bool isRecent(qint64 lastAuthMillis, qint64 nowMillis) {
    // 0 or less means no login time was saved.
    if (lastAuthMillis <= 0) return false;
    const qint64 age = nowMillis - lastAuthMillis;
    // The upper bound is exclusive: an age of 1799999 ms counts, 1800000 ms does not.
    return age >= 0 && age < kRememberMs;
}

int editionLevel(const Json& data) {
    const Json* value = JsonValues::member(data, "editionAuthorized");
    if (!value || value->is_null()) return 1;
    bool ok = false;
    const int level = jsonTextForm(*value).toInt(&ok, 10);
    // The number is not limited to known levels: 7 is returned as 7, and editionOf then gives no
    // edition.
    return ok ? level : 1;
}

QString region(const Json& data) {
    const auto text = JsonValues::optionalText(data, "cityAuthorized");
    // Blankness is tested on the trimmed text but the original is returned; regionLabel does the
    // trimming for display.
    return text && !text->trimmed().isEmpty() ? *text : QString();
}

std::optional<QString> regionLabel(const QString& region, const AppLocalizations* l10n) {
    const QString trimmed = region.trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    // The region may arrive in either language, so each spelling leads to one label in the booth's
    // language. Other regions are shown as they are, trimmed.
    if (trimmed == QString::fromUtf8("全国/通用") || trimmed == QString::fromUtf8("全国") ||
        trimmed == QLatin1String("Nationwide / General")) {
        return AppLocalizations::pick(l10n, "全国/通用", "Nationwide / General");
    }
    return trimmed;
}

std::optional<Edition> editionOf(int level) {
    switch (level) {
        case 1: return Edition::free;
        case 2: return Edition::standard;
        case 3: return Edition::flagship;
        default: return std::nullopt;
    }
}

QString editionLabel(Edition edition, const AppLocalizations* l10n) {
    switch (edition) {
        case Edition::free: return AppLocalizations::pick(l10n, "免费版", "Free");
        case Edition::standard: return AppLocalizations::pick(l10n, "标准版", "Standard");
        case Edition::flagship: return AppLocalizations::pick(l10n, "旗舰版", "Flagship");
    }
    return {};
}

}  // namespace AdminSessionRules
