/*
 * Builds throw-away homes out of environment variables, in two ways. TempHome changes this
 * process's own variables, has the shared services start afresh, and puts the variables back when
 * it ends; as that state belongs to the whole process, overlapping instances must end in reverse
 * order. BoothProcessHome leaves this process alone: it prepares a folder and hands out an
 * environment for a child process.
 */
#include "support/temp_home.h"

#include <QDir>
#include <QFile>
#include <QThread>

#include "app/app_paths.h"
#include "app/deployment_settings.h"
#include "app/log_service.h"
#include "app/preference_store.h"

namespace {
// qgetenv gives a null array for a variable that was not set and an empty one for a variable set
// to nothing. Keeping them apart matters, because an unset variable must not come back as an empty
// one.
void setOrUnset(const char* name, const QByteArray& value) {
    if (value.isNull()) {
        qunsetenv(name);
    } else {
        qputenv(name, value);
    }
}
}  // namespace

// The old values are read in the initialisers, before the body overwrites the variables.
TempHome::TempHome()
    : m_oldHome(qgetenv("HOME")),
      m_oldConfig(qgetenv("XDG_CONFIG_HOME")),
      m_oldData(qgetenv("XDG_DATA_HOME")),
      m_oldCache(qgetenv("XDG_CACHE_HOME")) {
    const QString root = m_dir.path();
    qputenv("HOME", root.toUtf8());
    qputenv("XDG_CONFIG_HOME", (root + "/.config").toUtf8());
    qputenv("XDG_DATA_HOME", (root + "/.local/share").toUtf8());
    qputenv("XDG_CACHE_HOME", (root + "/.cache").toUtf8());
    QDir().mkpath(root + "/Documents");
    QDir().mkpath(root + "/Downloads");
    // The services are reset only now, when the variables already name the new folder.
    PreferenceStore::resetInstances();
    DeploymentSettings::instance().reload();
    LogService::instance().reset();
}

// Removing the folder is tried up to 40 times with 50 ms between, so a busy folder can hold the
// destructor for about 2 seconds.
TempHome::~TempHome() {
    LogService::instance().reset();
    PreferenceStore::resetInstances();
    setOrUnset("HOME", m_oldHome);
    setOrUnset("XDG_CONFIG_HOME", m_oldConfig);
    setOrUnset("XDG_DATA_HOME", m_oldData);
    setOrUnset("XDG_CACHE_HOME", m_oldCache);
    // Must follow the restored variables, so that the reload no longer runs against the temporary
    // folder.
    DeploymentSettings::instance().reload();
    // A web view's cache may still be written from its own threads while the
    // folder is removed; try again for a while rather than leave it behind.
    for (int attempt = 0; attempt < 40 && !m_dir.remove(); ++attempt) QThread::msleep(50);
}

QString TempHome::documents() const { return AppPaths::documentsDir(); }
QString TempHome::data() const { return AppPaths::dataDir(); }
QString TempHome::config() const { return AppPaths::configDir(); }
QString TempHome::cache() const { return AppPaths::cacheDir(); }

void TempHome::writeSettings(const QByteArray& json) const {
    // The constructor does not make the configuration folder, so it is made here.
    QDir().mkpath(config());
    QFile file(config() + "/settings.json");
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(json);
    // Closing writes out what is buffered, so the reload finds the whole text.
    file.close();
    DeploymentSettings::instance().reload();
}

QProcessEnvironment privateHomeEnvironment(const QString& folder) {
    // Starts from the current variables, so whatever is not replaced below passes to the child,
    // including changes a TempHome has made.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", folder);
    environment.insert("XDG_CONFIG_HOME", folder + "/.config");
    environment.insert("XDG_DATA_HOME", folder + "/.local/share");
    environment.insert("XDG_CACHE_HOME", folder + "/.cache");
    environment.insert("TMPDIR", folder + "/tmp");
    return environment;
}

BoothProcessHome::BoothProcessHome() {
    QDir().mkpath(tmp());
    QDir().mkpath(m_dir.filePath("run"));
    // The XDG rules want a runtime folder that only its owner can enter.
    QFile::setPermissions(m_dir.filePath("run"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Spelled out rather than asked of AppPaths, which answers for this process. It must stay
    // under the .config that privateHomeEnvironment names.
    const QString config = m_dir.filePath(".config/Lumora/LumoraBooth");
    QDir().mkpath(config);
    QFile settings(config + "/settings.json");
    if (settings.open(QIODevice::WriteOnly)) {
        settings.write(
            R"({"appBaseUrl": "https://127.0.0.1:9", "adminBaseUrl": "https://127.0.0.1:9"})");
    }
}

QProcessEnvironment BoothProcessHome::environment() const {
    QProcessEnvironment environment = privateHomeEnvironment(m_dir.path());
    environment.insert("XDG_DOCUMENTS_DIR", m_dir.filePath("Documents"));
    environment.insert("XDG_RUNTIME_DIR", m_dir.filePath("run"));
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    return environment;
}
