#pragma once

#include <QString>

// The deployment settings of the backend client: the app and admin backend
// origins from settings.json ("appBaseUrl", "adminBaseUrl"), with the
// build's defaults, and the application's version.
namespace BackendSettings {

// Origins without a trailing "/", e.g. "https://api.example.com". A
// configured origin that is not https is refused with a log line, and the
// build's default is used instead.
QString appOrigin();
QString adminOrigin();
QString defaultAppOrigin();
QString defaultAdminOrigin();

// "1.0.0" and the build number ("12" in 1.0.0+12), both as the build set them.
QString appVersion();
QString buildNumber();

// An origin as settings give it, without surrounding blanks and trailing "/".
QString normalizedOrigin(const QString& origin);
// Whether origin is "https://" with a host (and no user or password in it).
bool isHttpsOrigin(const QString& origin);

}  // namespace BackendSettings
