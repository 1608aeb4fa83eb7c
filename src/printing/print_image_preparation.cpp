/*
 * Prepares pictures for printing: files are read under a size limit, then handed to the shared
 * ImageEngine, which decodes them, fits them to a page or renders a sheet as JPEG. Both entries
 * that take a path do the reading and pixel work on a QtConcurrent thread, so the calling thread
 * stays free. Failure travels as an empty optional up to PrinterUtils::upscale, which turns it
 * into the path it was given, so its caller still has a file name to go on with.
 */
#include "printing/print_image_preparation.h"

#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include "app/app_paths.h"
#include "app/clock.h"
#include "app/image_limits.h"
#include "app/log_service.h"

namespace PrintImageDecoder {

std::optional<BgrImage> decodeBgr(const QByteArray& bytes) {
    ImageEngine* engine = ImageEngine::get();
    if (!engine) return std::nullopt;
    return engine->decodePrintImage(bytes);
}

std::optional<QByteArray> readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    // Checked before readAll, so a file over the limit is refused without being loaded into
    // memory; one of exactly the limit still passes.
    if (file.size() > ImageLimits::kMaxDecodedBitmapBytes) return std::nullopt;
    QByteArray bytes = file.readAll();
    // readAll also answers an empty array on a read error, so a failed read and an empty file end
    // alike.
    if (bytes.isEmpty()) return std::nullopt;
    return bytes;
}

}  // namespace PrintImageDecoder

std::optional<PageImage> fitImageToPage(const QByteArray& bytes, int pageWidth, int pageHeight) {
    ImageEngine* engine = ImageEngine::get();
    if (!engine) return std::nullopt;
    return engine->fitImageToPage(bytes, pageWidth, pageHeight);
}

QFuture<std::optional<PageImage>> fitImageFileToPageInWorker(QString path, int pageWidth,
                                                             int pageHeight) {
    // The arguments are captured by value because the work may start after this function has
    // returned.
    return QtConcurrent::run([path, pageWidth, pageHeight]() -> std::optional<PageImage> {
        const std::optional<QByteArray> bytes = PrintImageDecoder::readFile(path);
        if (!bytes) return std::nullopt;
        PageImageRequest request{*bytes, pageWidth, pageHeight};
        return fitImageToPage(request.bytes, request.pageWidth, request.pageHeight);
    });
}

QCoro::Task<QString> PrinterUtils::upscale(QString path) {
    try {
        if (!QFileInfo(path).isFile()) co_return path;
        if (!AppPaths::hasPrivateTempDir()) {
            debugPrint(QStringLiteral("[PrinterUtils] ❌ Upscale failed: 私有临时目录不可用"));
            co_return path;
        }
        // Folder and time are taken before the worker starts, which then needs neither AppPaths
        // nor Clock.
        const QString tempPath = AppPaths::privateTempDir();
        const qint64 millis = Clock::instance().nowMillis();
        QFuture<std::optional<QString>> work =
            QtConcurrent::run([path, tempPath, millis]() -> std::optional<QString> {
                const std::optional<QByteArray> bytes = PrintImageDecoder::readFile(path);
                if (!bytes) return std::nullopt;
                return _doUpscale({{QStringLiteral("bytes"), *bytes},
                                   {QStringLiteral("tempPath"), tempPath},
                                   {QStringLiteral("millis"), millis}});
            });
        const std::optional<QString> prepared = co_await work;
        // Empty stands for an unreadable file, a failed render or a failed write alike.
        if (!prepared) co_return path;
        debugPrint(QStringLiteral("[PrinterUtils] ✅ L8050 图片拉伸处理完成: ") + *prepared);
        co_return *prepared;
    } catch (const std::exception& e) {
        debugPrint(QStringLiteral("[PrinterUtils] ❌ Upscale failed: ") +
                   QString::fromUtf8(e.what()));
        co_return path;
    }
}

std::optional<QString> PrinterUtils::_doUpscale(const QVariantMap& message) {
    try {
        ImageEngine* engine = ImageEngine::get();
        if (!engine) return std::nullopt;
        const QByteArray jpeg = engine->sheetJpeg(
            message.value(QStringLiteral("bytes")).toByteArray(), kCanvasWidth, kCanvasHeight);
        if (jpeg.isEmpty()) return std::nullopt;

        const QString tempPath = message.value(QStringLiteral("tempPath")).toString();
        const QString stamp = QString::number(message.value(QStringLiteral("millis")).toLongLong());
        // Created exclusively: an existing file of that name (another job in
        // the same millisecond, or one planted there) is never overwritten.
        for (int attempt = 0; attempt < 100; ++attempt) {
            // With millis 1700000000000 the first name ends in 1700000000000.jpg and attempt 1
            // ends in 1700000000000_1.jpg.
            const QString name =
                QStringLiteral("/l8050_upscaled_") + stamp +
                (attempt ? QStringLiteral("_") + QString::number(attempt) : QString()) +
                QStringLiteral(".jpg");
            QFile file(tempPath + name);
            if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
                // Only a taken name is worth another attempt; an open that failed for another
                // reason, such as a folder without write access, would fail again under the next
                // name.
                if (file.exists()) continue;
                return std::nullopt;
            }
            // A buffered tail that cannot reach the disk fails the flush,
            // which close() would not report.
            const bool written = file.write(jpeg) == jpeg.size() && file.flush();
            file.close();
            if (!written) {
                // A cut-off JPEG must not stay in the folder, since no caller learns its name.
                file.remove();
                return std::nullopt;
            }
            debugPrint(QStringLiteral("[PrinterUtils] 已保存临时文件: ") + file.fileName());
            return file.fileName();
        }
        // All 100 names were taken; upscale then falls back to the original path.
        return std::nullopt;
    } catch (const std::exception& e) {
        debugPrint(QStringLiteral("[PrinterUtils] _doUpscale internal error: ") +
                   QString::fromUtf8(e.what()));
        return std::nullopt;
    }
}
