#pragma once

#include <QString>

// Deployment settings of the operator console.
namespace ConsoleSettings {

// The object storage origin under which the admin backend's relative image
// keys load: "objectStorageBaseUrl" of settings.json, else the build's
// default; an https origin without a trailing "/", or empty when the setting
// is not one (keys then stay relative and do not load).
QString objectStorageBaseUrl();

// An https origin as given, without trailing "/"; empty for anything else.
QString httpsOrigin(const QString& text);

}  // namespace ConsoleSettings
