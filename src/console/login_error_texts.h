#pragma once

#include <optional>

#include <QString>

class AppLocalizations;
class QObject;

// The text shown under a login form for a failed login, from the backend's
// message: without a message a generic text; in English a message holding a
// known Chinese keyword becomes a fixed English sentence; anything else is
// shown as the backend sent it.
QString localizeLoginError(const AppLocalizations* l10n, const std::optional<QString>& message);
// The same for the localisation of the view context belongs to.
QString localizeLoginError(const QObject* context, const std::optional<QString>& message);
