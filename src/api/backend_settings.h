#pragma once

#include <QString>

// The deployment settings of the backend client: the app and admin backend
// origins from settings.json ("appBaseUrl", "adminBaseUrl"), with the
// build's defaults, and the application's version.
namespace BackendSettings {

// Origins without a trailing "/", e.g. "https://api.example.com". A
// configured origin that is not one (see isHttpsOrigin) is refused with a
// log line, and the build's default is used instead.
QString appOrigin();
QString adminOrigin();
// The origin settings.json holds under key, else fallback; the one refused
// is logged. Empty (with a log line) when neither is an https origin: then
// no backend is reached at all.
QString configuredOrigin(const char* key, const QString& fallback);
QString defaultAppOrigin();
QString defaultAdminOrigin();

// "1.0.0" and the build number ("12" in 1.0.0+12), both as the build set them.
QString appVersion();
QString buildNumber();

// An origin as settings give it, without surrounding blanks and trailing "/".
QString normalizedOrigin(const QString& origin);
// Whether origin is an origin of TLS: "https://", a host and an optional
// port (1 to 65535), at most a trailing "/"; no path, query, fragment, user
// or password.
bool isHttpsOrigin(const QString& origin);

}  // namespace BackendSettings
