/*
 * Decides what the event list and its cards show, from the backend's records and the passwords
 * fetched so far. Status rules pick the listed and the effective events; the password rules rank
 * several sources by how fresh they are, and showing and copying share that ranking so they agree
 * on a known password. The remaining functions build the photo wall address and the texts of an
 * archive download. Nothing is stored between calls, so the caller owns the fetched passwords and
 * their current flags.
 */
#include "console/activity_rules.h"

#include <QUrlQuery>

#include "api/event_archive.h"
#include "api/json_values.h"
#include "app/app_localizations.h"
#include "app/write_failure.h"

namespace ActivityRules {

namespace {
// The match is case-sensitive, and the rules depend on it: "Ineffective" does not contain
// "Effective" with a capital E, and "未生效" does not contain "已生效".
bool holdsEither(const QString& text, const char* zh, const char* en) {
    return text.contains(QString::fromUtf8(zh)) || text.contains(QString::fromUtf8(en));
}

std::optional<QString> summaryPassword(const ProductSummary& event) {
    // JSON null means the summary brought no password, so the search moves on to an older fetched
    // one.
    if (event.password.is_null()) return std::nullopt;
    return jsonTextForm(event.password);
}

std::optional<QString> fetchedPassword(const ProductSummary& event, const FetchedPasswords& fetched, bool current) {
    // The 0 for an event without an id must match the key the map is filled with.
    const auto it = fetched.find(event.productId.value_or(0));
    // The flag has to match exactly, which lets knownPassword ask twice and place the summary's
    // password between a current and an earlier fetch.
    if (it == fetched.end() || it->second.current != current) return std::nullopt;
    return it->second.text;
}

// Everything but the secretCode and the loading text, newest first.
std::optional<QString> knownPassword(const ProductSummary& event, const FetchedPasswords& fetched) {
    if (auto password = fetchedPassword(event, fetched, true)) return password;
    if (auto password = summaryPassword(event)) return password;
    return fetchedPassword(event, fetched, false);
}
}  // namespace

bool isEffective(std::optional<qint64> status, const std::optional<QString>& statusDesc) {
    // An unset status does not equal 1, so the words then decide alone.
    if (status == 1) return true;
    return statusDesc && holdsEither(*statusDesc, kEffectiveZh, kEffectiveEn);
}

bool isListedActivity(const ProductSummary& event) {
    const QString desc = event.statusDesc.value_or(QString());
    if (holdsEither(desc, kIneffectiveZh, kIneffectiveEn) || holdsEither(desc, kEffectiveZh, kEffectiveEn)) {
        return true;
    }
    // -1 stands in for a missing status, so it is not mistaken for 0, which would list the event.
    // The words count first: status 5 with "已生效" is still listed.
    const qint64 status = event.status.value_or(-1);
    return status == 0 || status == 1;
}

QString qrSource(const ProductSummary& event) {
    // The first field that is set wins, even when its text is empty.
    if (event.qrcode) return *event.qrcode;
    if (event.adQrcode) return *event.adQrcode;
    if (event.wxPopupUrl) return *event.wxPopupUrl;
    return {};
}

QString passwordText(const ProductSummary& event, const FetchedPasswords& fetched, const QString& loadingText) {
    // Only this function falls back to the secretCode and the loading text; copyablePassword stops
    // at the known password, so neither can reach the clipboard as one.
    if (auto password = knownPassword(event, fetched)) return *password;
    if (event.secretCode) return *event.secretCode;
    return loadingText;
}

std::optional<QString> copyablePassword(const ProductSummary& event, const FetchedPasswords& fetched) {
    return knownPassword(event, fetched);
}

QString detailPasswordText(const ProductDetail& detail, const QString& noPasswordWord) {
    return detail.password ? QString::number(*detail.password) : noPasswordWord;
}

QUrl photoWallUrl(const QString& adminOrigin, const ProductSummary& event) {
    QString key;
    if (event.secretCode) {
        key = *event.secretCode;
    } else if (event.productId) {
        key = QString::number(*event.productId);
    }
    QUrl url(adminOrigin);
    // Appended to the path the origin already has, so an admin site served below a sub-path keeps
    // that prefix.
    url.setPath(url.path() + QStringLiteral("/photo_wall_carousel.html"));
    QUrlQuery query;
    // Fully encoded, so a key holding "&", "=" or "#" stays one value.
    query.addQueryItem(QStringLiteral("productId"), QString::fromLatin1(QUrl::toPercentEncoding(key)));
    url.setQuery(query);
    return url;
}

std::optional<ArchiveProgress> archiveProgress(qint64 received, qint64 total, const AppLocalizations* l10n) {
    // Guards both divisions by total below.
    if (total <= 0) return std::nullopt;
    ArchiveProgress progress;
    progress.fraction = double(received) / double(total);
    // Megabytes are 1024 × 1024 bytes: 1572864 of 10485760 received reads "1.5 MB / 10.0 MB
    // (15%)", with a fraction of 0.15.
    const QString r = QString::number(double(received) / 1024 / 1024, 'f', 1);
    const QString t = QString::number(double(total) / 1024 / 1024, 'f', 1);
    // Cut, not rounded, and in whole numbers so 15 % is never 14.
    const qint64 percent = received * 100 / total;
    progress.text = AppLocalizations::pick(l10n, "已下载 ", "Downloaded ") + r + QStringLiteral(" MB / ") + t +
                    QStringLiteral(" MB (") + QString::number(percent) + QStringLiteral("%)");
    return progress;
}

QString archiveErrorText(const QString& errorText, const AppLocalizations* l10n) {
    QString text = errorText;
    text.remove(QStringLiteral("Exception: "));
    // Checked before the language, so a full disk gets its own text in Chinese too. The prefix is
    // already gone by then.
    if (WriteFailure::saysNoSpace(text)) return WriteFailure::noSpaceText(l10n);
    // Without localizations the text stays as it came.
    if (!l10n || !l10n->isEnglish()) return text;
    // The failures the booth finds itself, each a Chinese start that a name
    // or a code may follow; the backend's own messages stay as they came.
    static const std::pair<QString, QString> kEnglish[] = {
        {EventArchive::kNotAnArchiveText, QStringLiteral("The server did not send a ZIP archive; nothing was saved")},
        {EventArchive::kRefusedText, QStringLiteral("The server refused the download")},
        {QStringLiteral("下载不完整: "), QStringLiteral("Incomplete download: ")},
        {QStringLiteral("文件写入失败: "), QStringLiteral("Could not write the file: ")},
        {QStringLiteral("无法创建下载文件夹: "), QStringLiteral("Could not create the download folder: ")},
    };
    for (const auto& [zh, en] : kEnglish) {
        // Only the known start is swapped and the rest is kept: "下载不完整: a.zip" becomes "Incomplete
        // download: a.zip". The first matching entry ends the search.
        if (text.startsWith(zh)) return en + text.mid(zh.size());
    }
    return text;
}

}  // namespace ActivityRules
