#include "api/event_archive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "api/api_error.h"
#include "api/json_values.h"
#include "app/app_paths.h"
#include "app/json.h"
#include "app/log_service.h"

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

void requireArchive(const QString& path) {
    // An envelope is a few hundred bytes; anything larger that is not an
    // archive is not read further.
    constexpr qint64 kMaxEnvelopeBytes = 64 * 1024;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw ApiError(QStringLiteral("文件读取失败: ") + QFileInfo(path).fileName());
    }
    const QByteArray head = file.read(4);
    if (head == QByteArrayLiteral("PK\x03\x04") || head == QByteArrayLiteral("PK\x05\x06")) return;

    const qint64 size = file.size();
    logWarning(
        QStringLiteral("[ApiService] ⚠️ 下载的文件不是压缩包 (%1 bytes)").arg(size));
    if (size > kMaxEnvelopeBytes) throw ApiError(kNotAnArchiveText);
    file.seek(0);
    const Json answer = parseJsonBytes(file.readAll());
    const Json* code = answer.is_object() ? JsonValues::member(answer, "code") : nullptr;
    if (!code || (code->is_number() && *code == 0)) throw ApiError(kNotAnArchiveText);
    // The refusal's own words, as the backend's messages are shown elsewhere;
    // a message that is not a short text says nothing a person could read.
    constexpr qsizetype kMaxMessageChars = 300;
    const Json* message = JsonValues::member(answer, "message");
    const QString text = message && message->is_string()
                             ? QString::fromStdString(message->get<std::string>()).trimmed()
                             : QString();
    const std::optional<qint64> number = JsonValues::integerCode(answer);
    if (!text.isEmpty() && text.size() <= kMaxMessageChars) throw AdminRefusalError(text, number);
    QString refused = kRefusedText;
    if (number) refused += QStringLiteral(" (code %1)").arg(*number);
    throw AdminRefusalError(refused, number);
}

}  // namespace EventArchive
