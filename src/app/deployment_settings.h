#pragma once

#include <QString>

#include <nlohmann/json.hpp>

// The few deployment settings the booth needs that the preference store does
// not hold: read-only, from "settings.json" in the application's
// configuration folder, with the build's defaults for anything missing.
// Neither the command line nor the environment is read.
class DeploymentSettings {
public:
    static DeploymentSettings& instance();
    // Reads the file again (tests, or after the file was rewritten).
    void reload();

    QString text(const char* key, const QString& fallback) const;

    QString filePath() const;

private:
    DeploymentSettings();
    nlohmann::json m_values = nlohmann::json::object();
};
