#include "console/frame_image_download.h"

#include <memory>

#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QTemporaryFile>

#include "api/api_error.h"
#include "api/http_client.h"
#include "app/app_localizations.h"
#include "app/app_paths.h"

namespace FrameImageDownload {

bool isAllowedAddress(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

Fetch defaultFetch() {
    return [](QUrl url) -> QCoro::Task<QString> {
        if (!AppPaths::hasPrivateTempDir())
            throw ApiError(QStringLiteral("no private temporary folder"));
        QTemporaryFile file(AppPaths::privateTempDir() + QStringLiteral("/ai_frame_XXXXXX.part"));
        file.setAutoRemove(false);
        if (!file.open()) throw ApiError(QStringLiteral("cannot create a temporary file"));
        const QString path = file.fileName();
        file.close();
        // Its own network access: no session cookie of the backend goes along.
        auto network = std::make_shared<QNetworkAccessManager>();
        HttpClient http(network.get());
        HttpRequest request;
        request.method = "GET";
        request.url = url;
        request.downloadPath = path;
        request.replayable = true;
        try {
            auto sending = http.send(std::move(request));
            co_await sending;
        } catch (...) {
            QFile::remove(path);
            throw;
        }
        co_return path;
    };
}

QString documentsTarget(qint64 nowMs) {
    const QString base =
        AppPaths::documentsDir() + QStringLiteral("/ai_frame_") + QString::number(nowMs);
    QString target = base + QStringLiteral(".png");
    for (int n = 2; QFile::exists(target); ++n) target = base + QStringLiteral("_%1.png").arg(n);
    return target;
}

QCoro::Task<QString> saveToDocuments(QUrl url, qint64 nowMs, Fetch fetch) {
    if (!isAllowedAddress(url))
        throw ApiError(QStringLiteral("unsupported address: ") + url.scheme());
    auto fetching = fetch(url);
    const QString temporary = co_await fetching;
    // The temporary file goes on every way out.
    struct Remove {
        QString path;
        ~Remove() { QFile::remove(path); }
    } remove{temporary};
    const QFileInfo info(temporary);
    if (!info.exists()) throw ApiError(QStringLiteral("the download left no file"));
    if (info.size() > kMaxBytes) throw ApiError(QStringLiteral("the picture is larger than 50 MB"));
    QImageReader reader(temporary);
    const QByteArray format = reader.format();
    if (format != "png" && format != "jpeg")
        throw ApiError(QStringLiteral("the download is not a PNG or JPEG picture"));
    QDir().mkpath(AppPaths::documentsDir());
    const QString target = documentsTarget(nowMs);
    if (!QFile::copy(temporary, target)) throw ApiError(QStringLiteral("cannot write ") + target);
    co_return target;
}

}  // namespace FrameImageDownload
