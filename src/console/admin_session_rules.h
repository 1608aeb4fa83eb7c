#pragma once

#include <optional>

#include <QString>

#include "app/json.h"

class AppLocalizations;

// What the admin console dialog keeps of an operator's verification, and the
// rules for reading it back.
namespace AdminSessionRules {

// Ordinary preferences (the session cookie itself stays among the secrets).
inline constexpr const char* kSavedLoginAccountKey = "saved_login_account";
inline constexpr const char* kLastAuthTimestampKey = "last_auth_timestamp";
inline constexpr const char* kSavedEditionKey = "saved_edition_authorized";
inline constexpr const char* kSavedCityKey = "saved_city_authorized";

// A verification is remembered this long after the last successful login.
inline constexpr qint64 kRememberMs = 30LL * 60 * 1000;

// Whether a login at lastAuthMillis still counts at nowMillis: at least 0
// and under 30 minutes old (a clock set back does not count).
bool isRecent(qint64 lastAuthMillis, qint64 nowMillis);

// The edition level of a login answer's data: "editionAuthorized" read as a
// whole number, 1 when it is missing or not one.
int editionLevel(const Json& data);
// The region of a login answer's data: "cityAuthorized" as it stands when it
// is not blank, else empty.
QString region(const Json& data);

// Whether the admin backend refused a request because the operator is not
// logged in (a restarted backend forgets a remembered verification): code
// 401, or a message about a missing or expired login.
bool isSessionLost(std::optional<qint64> code, const QString& message);
// The same for an answer as it came.
bool isSessionLost(const Json& answer);
// What the console says when that happened.
QString sessionLostText(const AppLocalizations* l10n);

// The text of the region chip; nothing when the region is blank.
std::optional<QString> regionLabel(const QString& region, const AppLocalizations* l10n);

enum class Edition { free, standard, flagship };
// Levels 1 to 3; no chip for any other.
std::optional<Edition> editionOf(int level);
QString editionLabel(Edition edition, const AppLocalizations* l10n);

}  // namespace AdminSessionRules
