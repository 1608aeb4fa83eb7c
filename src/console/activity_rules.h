#pragma once

#include <map>
#include <optional>

#include <QString>
#include <QUrl>

#include "api/admin_records.h"

class AppLocalizations;

// The event list's rules, as plain functions of the records.
namespace ActivityRules {

// The status words the backend writes into statusDesc, in both languages.
inline constexpr const char* kEffectiveZh = "已生效";
inline constexpr const char* kEffectiveEn = "Effective";
inline constexpr const char* kIneffectiveZh = "未生效";
inline constexpr const char* kIneffectiveEn = "Ineffective";

// An event is effective when its status is 1, or when its statusDesc holds
// the effective word of either language (the backend's words do not follow
// the booth's language).
bool isEffective(std::optional<qint64> status, const std::optional<QString>& statusDesc);

// Which events the list shows: those whose statusDesc holds the effective or
// the ineffective word of either language, else those of status 0 or 1.
bool isListedActivity(const ProductSummary& event);

// qrcode, else adQrcode, else wxPopupUrl, else empty (before repair).
QString qrSource(const ProductSummary& event);

// A password read from an event's details. current: it was asked for after
// the latest page load, so it is at least as new as the page; an earlier one
// may predate a change the page already shows.
struct FetchedPassword {
    QString text;
    bool current = true;
};
// By event id (0 for an event without one).
using FetchedPasswords = std::map<qint64, FetchedPassword>;

// The password a card shows: the one fetched for the current page, else the
// summary's, else one fetched earlier, else its secretCode, else the
// loading text.
QString passwordText(const ProductSummary& event, const FetchedPasswords& fetched, const QString& loadingText);

// What the copy action copies: the password shown, short of the secretCode
// and the loading text; nothing when no password is known.
std::optional<QString> copyablePassword(const ProductSummary& event, const FetchedPasswords& fetched);

// The password text of an event's details: its decimal digits, or the
// no-password word when the details have none.
QString detailPasswordText(const ProductDetail& detail, const QString& noPasswordWord);

// The photo wall page of the admin origin for an event, keyed by its
// secretCode, else its id, else an empty key.
QUrl photoWallUrl(const QString& adminOrigin, const ProductSummary& event);

// One line of the archive download's progress.
struct ArchiveProgress {
    double fraction = 0;
    QString text;
};
// Nothing while the total is not known (0 or less).
std::optional<ArchiveProgress> archiveProgress(qint64 received, qint64 total, const AppLocalizations* l10n);

// A download failure as the archive dialog shows it: without "Exception: ",
// and in English the failures the booth itself names (not an archive, a
// refusal without a message, a cut or unwritable file).
QString archiveErrorText(const QString& errorText, const AppLocalizations* l10n = nullptr);

}  // namespace ActivityRules
