#include "api/event_archive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "api/api_error.h"
#include "app/app_paths.h"

namespace EventArchive {

namespace {
const QString kFolderName = QStringLiteral("LumoraDownloads");

// An event's photos: the booth's user's only, like the logs.
bool makeFolder(const QString& path) {
    return QDir().mkpath(path) && QFileInfo(path).isDir() &&
           QFile::setPermissions(
               path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}
}  // namespace

QString folder() {
    const QString downloads = AppPaths::downloadsDir();
    const QString documents = AppPaths::documentsDir();
    const QString preferred =
        (downloads.isEmpty() ? documents : downloads) + QLatin1Char('/') + kFolderName;
    if (makeFolder(preferred)) return preferred;
    const QString fallback = documents + QLatin1Char('/') + kFolderName;
    if (makeFolder(fallback)) return fallback;
    throw ApiError(QStringLiteral("无法创建下载文件夹: ") + fallback);
}

QString fileName(qint64 productId, int imageType, qint64 millis) {
    return QStringLiteral("活动打包_%1_规格%2_%3.zip").arg(productId).arg(imageType).arg(millis);
}

QString partialPath(const QString& path) { return path + QStringLiteral(".part"); }

}  // namespace EventArchive
