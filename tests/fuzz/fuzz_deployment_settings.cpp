// The deployment settings file (settings.json) as the booth reads it at
// start-up: the backend origins, the object storage origin and the
// game-pad key names, whatever the file holds.
#include <QCoreApplication>
#include <QFileInfo>
#include <QUrl>

#include "api/backend_settings.h"
#include "app/app_paths.h"
#include "app/deployment_settings.h"
#include "app/json.h"
#include "console/console_settings.h"
#include "fuzz_files.h"
#include "fuzz_support.h"
#include "platform/gamepad_key_map.h"

namespace {

// Set once by LLVMFuzzerInitialize; each input then overwrites the file at this path.
QString g_settingsPath;

// Scheme https, a host, an optional port; nothing else.
bool isOrigin(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty() &&
           url.path().isEmpty() && !url.hasQuery() && !url.hasFragment() &&
           url.userInfo().isEmpty();
}

void checkKeys(const QString& names) {
    for (const int key : GamepadKeyMap::parseKeys(names)) {
        FUZZ_CHECK(key != 0 && key != Qt::Key_unknown);
        // A key must come without modifier bits: Qt::Key_A (0x41) passes, the same key combined
        // with Qt::ControlModifier (0x04000041) fails.
        FUZZ_CHECK((key & Qt::KeyboardModifierMask) == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    silenceQtMessages();
    // Has to come before the settings path is first asked for, so that it resolves inside the
    // scratch folder.
    qputenv("XDG_CONFIG_HOME", fuzzScratchFolder().path().toUtf8());
    static QCoreApplication app(*argc, *argv);
    AppPaths::applyIdentity();
    g_settingsPath = DeploymentSettings::instance().filePath();
    // Each input truncates this file, so a path outside the scratch folder would destroy a real
    // settings file.
    FUZZ_CHECK(g_settingsPath.startsWith(fuzzScratchFolder().path()));
    // placeFile creates no folders and aborts when it can't open its file.
    FUZZ_CHECK(QDir().mkpath(QFileInfo(g_settingsPath).absolutePath()));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes = fuzzBytes(data, size);
    placeFile(g_settingsPath, bytes);
    DeploymentSettings& settings = DeploymentSettings::instance();
    // The settings object outlives each input, so it must read the file just placed.
    settings.reload();

    for (const char* key : {"appBaseUrl", "adminBaseUrl"}) {
        const QString origin =
            BackendSettings::configuredOrigin(key, QStringLiteral("https://api.fuzz.example"));
        FUZZ_CHECK(isOrigin(origin));
    }
    const QString storage = ConsoleSettings::objectStorageBaseUrl();
    if (!storage.isEmpty()) {
        const QUrl url(storage);
        FUZZ_CHECK(url.scheme() == QLatin1String("https") && !url.host().isEmpty());
        // Looser than isOrigin: an empty text is accepted above, and a path may follow the host.
        FUZZ_CHECK(!url.hasQuery() && !url.hasFragment() && url.userInfo().isEmpty());
    }
    (void)settings.text("externalLutDirectory", QStringLiteral("/fallback"));
    (void)settings.text("liveCameraHotFolder", QStringLiteral("/fallback"));
    FUZZ_CHECK(!settings.text("gamepad_button_a", QStringLiteral("F13")).isEmpty());
    checkKeys(settings.text("gamepad_button_a", {}));

    // Every text of the file as a list of key names as well.
    const Json values = parseJsonBytes(bytes);
    // Malformed JSON is no object and ends here; only top-level strings are tried, not nested
    // ones.
    if (values.is_object()) {
        for (const Json& value : values) {
            if (value.is_string()) checkKeys(jsonText(value.get<std::string>()));
        }
    }
    return 0;
}
