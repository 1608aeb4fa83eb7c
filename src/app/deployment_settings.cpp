/*
 * Keeps the parsed settings object in memory and answers text lookups from it, so a change to the
 * file is seen only after reload(). A failed read ends in an empty object, and so in the
 * fallbacks.
 */
#include "app/deployment_settings.h"

#include <QFile>

#include "app/app_paths.h"
#include "app/json.h"
#include "app/log_service.h"

DeploymentSettings& DeploymentSettings::instance() {
    static DeploymentSettings settings;
    return settings;
}

DeploymentSettings::DeploymentSettings() { reload(); }

QString DeploymentSettings::filePath() const {
    return AppPaths::configDir() + QStringLiteral("/settings.json");
}

void DeploymentSettings::reload() {
    // Emptied first: the early returns below then leave no values from an earlier read.
    m_values = nlohmann::json::object();
    QFile file(filePath());
    if (!file.exists()) return;
    if (!file.open(QIODevice::ReadOnly)) {
        debugPrint(QStringLiteral("[DeploymentSettings] cannot read ") + file.fileName());
        return;
    }
    const QByteArray bytes = file.readAll();
    // Nested too deeply counts as malformed, like a text that does not parse.
    auto parsed = parseJsonBytesAs<nlohmann::json>(bytes);
    if (!parsed.is_object()) {
        debugPrint(QStringLiteral("[DeploymentSettings] ignoring malformed ") + file.fileName());
        return;
    }
    m_values = std::move(parsed);
}

QString DeploymentSettings::text(const char* key, const QString& fallback) const {
    const auto it = m_values.find(key);
    // A number such as 8080 counts as missing, and so does a string of blanks, which trims to
    // nothing.
    if (it == m_values.end() || !it->is_string()) return fallback;
    const QString value = QString::fromStdString(it->get<std::string>()).trimmed();
    return value.isEmpty() ? fallback : value;
}
