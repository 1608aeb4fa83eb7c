/*
 * Brings a remote picture into the documents folder: address check, fetch into a temporary file,
 * size and format check, then a copy under a free name. saveToDocuments drives these steps and
 * receives the fetch as a parameter, so its own checks apply whichever function is supplied.
 * Failures leave as exceptions, and once the fetch has returned a path, a scope guard removes the
 * temporary file.
 */
#include "console/frame_image_download.h"

#include <memory>

#include <QDir>
#include <QFile>
#include <QImageReader>

#include "api/api_error.h"
#include "api/image_download.h"
#include "app/app_localizations.h"
#include "app/app_paths.h"
#include "app/log_service.h"
#include "app/write_failure.h"

namespace FrameImageDownload {

bool isAllowedAddress(const QUrl& url) { return ImageDownloader::isHttpsAddress(url); }

Fetch defaultFetch() {
    return [](QUrl url) -> QCoro::Task<QString> {
        // The cloud print queue's downloader: no cookie, TLS verified,
        // streamed to a new file of the private temporary folder, refused
        // past the size cap.
        const QString path =
            ImageDownloader::createFile(QStringLiteral("ai_frame_"), QStringLiteral(".part"));
        // The shared pointer lives in the coroutine's frame, so the downloader stays alive while
        // the download is suspended.
        auto downloader = std::make_shared<ImageDownloader>();
        auto downloading = downloader->download(url, path, kMaxBytes);
        const DownloadedFile file = co_await downloading;
        const ImageSignature signature = file.signature();
        if (signature != ImageSignature::png && signature != ImageSignature::jpeg) {
            // The exception carries no path, so the caller could not remove the refused file; it
            // has to go here.
            QFile::remove(file.path);
            throw ApiError(QStringLiteral("the download is not a PNG or JPEG picture"));
        }
        co_return file.path;
    };
}

namespace {

// By hand, not QFile::copy, which does not say why a write failed: a full
// disk is told as such. A name taken meanwhile fails instead of being
// overwritten.
void copyInto(const QString& source, const QString& target) {
    QFile in(source);
    QFile out(target);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        throw ApiError(WriteFailure::message(out, QStringLiteral("cannot write ") + target));
    }
    char buffer[64 * 1024];
    bool written = true;
    // read gives 0 at the end and -1 on an error, and both stop the loop; in.error() below tells
    // them apart. A write of fewer bytes than were read counts as a failure.
    for (qint64 n = 0; written && (n = in.read(buffer, sizeof buffer)) > 0;)
        written = out.write(buffer, n) == n;
    // flush hands the buffered bytes to the system now, so a full disk is noticed here and not
    // when the file closes unobserved.
    if (!written || in.error() != QFileDevice::NoError || !out.flush()) {
        // The message is built before remove, which can replace the error it is built from.
        const QString failure = WriteFailure::message(out, QStringLiteral("cannot write ") + target);
        out.remove();
        throw ApiError(failure);
    }
}

}  // namespace

QString documentsTarget(qint64 nowMs) {
    const QString base =
        AppPaths::documentsDir() + QStringLiteral("/ai_frame_") + QString::number(nowMs);
    QString target = base + QStringLiteral(".png");
    // If the name for 1000 is taken, ai_frame_1000_2.png is tried, then _3, until one is free.
    for (int n = 2; QFile::exists(target); ++n) target = base + QStringLiteral("_%1.png").arg(n);
    return target;
}

QCoro::Task<QString> saveToDocuments(QUrl url, qint64 nowMs, Fetch fetch) {
    if (!isAllowedAddress(url)) {
        // User info, query and fragment are cut from the logged address, since they can carry
        // credentials.
        logWarning(QStringLiteral("[FrameImageDownload] ⚠️ not an https picture address, not "
                                  "downloaded: ") +
                   url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment));
        throw ApiError(QStringLiteral("unsupported address: ") + url.scheme());
    }
    auto fetching = fetch(url);
    // An exception from the fetch passes straight through. The guard does not exist yet at that
    // point, so the fetch itself must leave no file behind.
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
    // The format is empty when the reader recognises no picture, so such a file is refused as
    // well. The picture itself is not decoded here.
    const QByteArray format = reader.format();
    if (format != "png" && format != "jpeg")
        throw ApiError(QStringLiteral("the download is not a PNG or JPEG picture"));
    // Must come before the copy, because opening a file does not create its folder. An existing
    // folder is left as it is.
    QDir().mkpath(AppPaths::documentsDir());
    const QString target = documentsTarget(nowMs);
    copyInto(temporary, target);
    co_return target;
}

}  // namespace FrameImageDownload
