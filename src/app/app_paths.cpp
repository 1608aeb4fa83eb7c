#include "app/app_paths.h"

#include <memory>
#include <mutex>

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>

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
QTemporaryDir& privateTempDirObject() {
    static std::once_flag once;
    static std::unique_ptr<QTemporaryDir> dir;
    std::call_once(once, [] {
        dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/lumora-XXXXXX"));
        if (dir->isValid()) {
            QFile::setPermissions(dir->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                   QFileDevice::ExeOwner);
        }
    });
    return *dir;
}
}  // namespace

QString privateTempDir() {
    QTemporaryDir& dir = privateTempDirObject();
    return dir.isValid() ? dir.path() : QDir::tempPath();
}

bool hasPrivateTempDir() { return privateTempDirObject().isValid(); }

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
