#include "app/app_paths.h"

#include <memory>
#include <mutex>

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "app/log_service.h"

namespace AppPaths {

void applyIdentity() {
    QCoreApplication::setOrganizationName(QStringLiteral("Lumora"));
    QCoreApplication::setApplicationName(QStringLiteral("LumoraBooth"));
}

QString documentsDir() { return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation); }

QString downloadsDir() { return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation); }

QString dataDir() { return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation); }

QString cacheDir() { return QStandardPaths::writableLocation(QStandardPaths::CacheLocation); }

QString configDir() { return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation); }

namespace {

struct PrivateTemp {
    std::mutex mutex;
    std::unique_ptr<QTemporaryDir> dir;
};

PrivateTemp& privateTemp() {
    static PrivateTemp temp;
    return temp;
}

}  // namespace

void removePrivateTempDir() {
    PrivateTemp& temp = privateTemp();
    std::lock_guard lock(temp.mutex);
    temp.dir.reset();
}

QString privateTempDir() {
    PrivateTemp& temp = privateTemp();
    std::lock_guard lock(temp.mutex);
    std::unique_ptr<QTemporaryDir>& dir = temp.dir;
    if (dir) return dir->path();
    // Never the shared temporary folder itself: other users could read or
    // replace the captures and print files. A failure is tried again on the
    // next call.
    // Qt answers "" for a TMPDIR that does not exist; the folder would then be
    // made in the root folder.
    const QString base = QDir::tempPath();
    if (base.isEmpty()) {
        logError(QStringLiteral("[AppPaths] cannot create a private temporary folder in ") +
                 qEnvironmentVariable("TMPDIR") + QStringLiteral(": no such folder"));
        return QString();
    }
    auto made = std::make_unique<QTemporaryDir>(base + QStringLiteral("/lumora-XXXXXX"));
    constexpr auto kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    if (!made->isValid() || !QFile::setPermissions(made->path(), kOwnerOnly)) {
        logError(
            QStringLiteral("[AppPaths] cannot create a private temporary folder in ") + base +
            QStringLiteral(": ") +
            (made->isValid() ? QStringLiteral("cannot restrict its mode") : made->errorString()));
        return QString();
    }
    dir = std::move(made);
    return dir->path();
}

bool hasPrivateTempDir() { return !privateTempDir().isEmpty(); }

QString sanitizeFileName(const QString& name, const QString& fallback) {
    QString out;
    out.reserve(name.size());
    for (const QChar c : name) {
        const bool safe = (c.unicode() < 128 && c.isLetterOrNumber()) || c == QLatin1Char('-') ||
                          c == QLatin1Char('_') || c == QLatin1Char('.');
        out.append(safe ? c : QLatin1Char('_'));
    }
    while (out.startsWith(QLatin1Char('.'))) out.remove(0, 1);
    if (out.isEmpty()) return fallback;
    return out;
}

}  // namespace AppPaths
