#include "printing/print_image_preparation.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "app/app_paths.h"
#include "app/clock.h"
#include "app/image_limits.h"
#include "app/log_service.h"

namespace PrintImageDecoder {

namespace {

// Alpha over white, 8-bit BGRA in, continuous BGR out.
cv::Mat overWhite(const cv::Mat& bgra) {
    cv::Mat out(bgra.rows, bgra.cols, CV_8UC3);
    for (int y = 0; y < bgra.rows; ++y) {
        const uchar* src = bgra.ptr<uchar>(y);
        uchar* dst = out.ptr<uchar>(y);
        for (int x = 0; x < bgra.cols; ++x, src += 4, dst += 3) {
            const int a = src[3];
            for (int c = 0; c < 3; ++c) dst[c] = uchar((src[c] * a + 255 * (255 - a) + 127) / 255);
        }
    }
    return out;
}

cv::Mat toEightBitBgr(cv::Mat decoded) {
    if (decoded.depth() != CV_8U) {
        const double scale = decoded.depth() == CV_16U ? 1.0 / 257.0 : 1.0;
        decoded.convertTo(decoded, CV_8U, scale);
    }
    switch (decoded.channels()) {
        case 1: {
            cv::Mat bgr;
            cv::cvtColor(decoded, bgr, cv::COLOR_GRAY2BGR);
            return bgr;
        }
        case 4:
            return overWhite(decoded);
        case 3:
            return decoded;
        default:
            return {};
    }
}

// For what OpenCV cannot read but Qt can (GIF, for one).
cv::Mat decodeWithQt(QImageReader& reader) {
    reader.setAllocationLimit(int(ImageLimits::kMaxDecodedBitmapBytes / (1024 * 1024)));
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    if (image.isNull()) return {};
    QImage flat(image.size(), QImage::Format_BGR888);
    flat.fill(Qt::white);
    {
        QPainter painter(&flat);
        painter.drawImage(0, 0, image);
    }
    cv::Mat out(flat.height(), flat.width(), CV_8UC3);
    for (int y = 0; y < flat.height(); ++y) {
        memcpy(out.ptr<uchar>(y), flat.constScanLine(y), size_t(flat.width()) * 3);
    }
    return out;
}

}  // namespace

std::optional<cv::Mat> decodeBgr(const QByteArray& bytes) {
    if (bytes.isEmpty()) return std::nullopt;
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The header tells the size before anything is allocated.
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty()) return std::nullopt;
    if (!ImageLimits::fitsDecodedArea(size)) {
        debugPrint(QStringLiteral("[PrintImage] 图片过大，拒绝解码: %1x%2")
                       .arg(size.width())
                       .arg(size.height()));
        return std::nullopt;
    }
    // A PNG may carry transparency in its palette, which the header's pixel
    // format does not show.
    const bool hasAlpha =
        reader.format() == "png" ||
        QImage::toPixelFormat(reader.imageFormat()).alphaUsage() == QPixelFormat::UsesAlpha;
    try {
        const cv::Mat raw(1, int(bytes.size()), CV_8U, const_cast<char*>(bytes.constData()));
        // IMREAD_COLOR turns the picture by its orientation tag; the alpha
        // channel needs IMREAD_UNCHANGED.
        cv::Mat decoded = cv::imdecode(raw, hasAlpha ? cv::IMREAD_UNCHANGED : cv::IMREAD_COLOR);
        if (decoded.empty()) {
            decoded = decodeWithQt(reader);
        } else {
            decoded = toEightBitBgr(std::move(decoded));
        }
        if (decoded.empty() || decoded.type() != CV_8UC3) return std::nullopt;
        if (!ImageLimits::fitsDecodedArea(QSize(decoded.cols, decoded.rows))) return std::nullopt;
        if (!decoded.isContinuous()) decoded = decoded.clone();
        return decoded;
    } catch (const cv::Exception&) {
        return std::nullopt;
    }
}

std::optional<QByteArray> readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    if (file.size() > ImageLimits::kMaxDecodedBitmapBytes) return std::nullopt;
    QByteArray bytes = file.readAll();
    if (bytes.isEmpty()) return std::nullopt;
    return bytes;
}

}  // namespace PrintImageDecoder

std::optional<PageImage> fitImageToPage(const QByteArray& bytes, int pageWidth, int pageHeight) {
    try {
        if (pageWidth <= 0 || pageHeight <= 0 ||
            !ImageLimits::fitsDecodedArea(QSize(pageWidth, pageHeight))) {
            return std::nullopt;
        }
        std::optional<cv::Mat> decoded = PrintImageDecoder::decodeBgr(bytes);
        if (!decoded) return std::nullopt;
        cv::Mat image = std::move(*decoded);

        const bool imageLandscape = image.rows < image.cols;
        const bool pageLandscape = pageHeight < pageWidth;
        if (imageLandscape != pageLandscape) cv::rotate(image, image, cv::ROTATE_90_CLOCKWISE);

        const double factor =
            std::min(double(pageWidth) / image.cols, double(pageHeight) / image.rows);
        const int newWidth = int(image.cols * factor);
        const int newHeight = int(image.rows * factor);
        if (newWidth <= 0 || newHeight <= 0) return std::nullopt;
        cv::Mat resized;
        cv::resize(image, resized, cv::Size(newWidth, newHeight), 0, 0, cv::INTER_LINEAR);
        image.release();

        PageImage page;
        page.width = pageWidth;
        page.height = pageHeight;
        page.pixels = QByteArray(qsizetype(pageWidth) * pageHeight * 3, char(255));
        cv::Mat canvas(pageHeight, pageWidth, CV_8UC3, page.pixels.data());
        const int x = (pageWidth - newWidth) / 2;
        const int y = (pageHeight - newHeight) / 2;
        resized.copyTo(canvas(cv::Rect(x, y, newWidth, newHeight)));
        return page;
    } catch (...) {
        return std::nullopt;
    }
}

QFuture<std::optional<PageImage>> fitImageFileToPageInWorker(QString path, int pageWidth,
                                                             int pageHeight) {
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
        std::optional<cv::Mat> decoded =
            PrintImageDecoder::decodeBgr(message.value(QStringLiteral("bytes")).toByteArray());
        if (!decoded) return std::nullopt;
        cv::Mat image = std::move(*decoded);
        if (image.rows < image.cols) {
            debugPrint(QStringLiteral(
                "[PrinterUtils] 🔄 检测到横向图片，执行 90 度顺时针旋转以适配竖向 A4 纸张"));
            cv::rotate(image, image, cv::ROTATE_90_CLOCKWISE);
        }
        debugPrint(QStringLiteral("[PrinterUtils] 执行等比缩放(Fit)并留白: %1x%2 -> %3x%4")
                       .arg(image.cols)
                       .arg(image.rows)
                       .arg(kCanvasWidth)
                       .arg(kCanvasHeight));
        const double factor =
            std::min(double(kCanvasWidth) / image.cols, double(kCanvasHeight) / image.rows);
        const int newWidth = int(image.cols * factor);
        const int newHeight = int(image.rows * factor);
        if (newWidth <= 0 || newHeight <= 0) return std::nullopt;
        cv::Mat resized;
        cv::resize(image, resized, cv::Size(newWidth, newHeight), 0, 0, cv::INTER_LINEAR);
        cv::Mat canvas(kCanvasHeight, kCanvasWidth, CV_8UC3, cv::Scalar(255, 255, 255));
        resized.copyTo(canvas(cv::Rect((kCanvasWidth - newWidth) / 2,
                                       (kCanvasHeight - newHeight) / 2, newWidth, newHeight)));
        debugPrint(QStringLiteral("[PrinterUtils] 缩放完成，最终像素: %1x%2")
                       .arg(kCanvasWidth)
                       .arg(kCanvasHeight));

        std::vector<uchar> jpeg;
        if (!cv::imencode(".jpg", canvas, jpeg, {cv::IMWRITE_JPEG_QUALITY, 95}))
            return std::nullopt;

        const QString tempPath = message.value(QStringLiteral("tempPath")).toString();
        const QString stamp = QString::number(message.value(QStringLiteral("millis")).toLongLong());
        // Created exclusively: an existing file of that name (another job in
        // the same millisecond, or one planted there) is never overwritten.
        for (int attempt = 0; attempt < 100; ++attempt) {
            const QString name =
                QStringLiteral("/l8050_upscaled_") + stamp +
                (attempt ? QStringLiteral("_") + QString::number(attempt) : QString()) +
                QStringLiteral(".jpg");
            QFile file(tempPath + name);
            if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
                if (file.exists()) continue;
                return std::nullopt;
            }
            const bool written = file.write(reinterpret_cast<const char*>(jpeg.data()),
                                            qint64(jpeg.size())) == qint64(jpeg.size());
            file.close();
            if (!written) {
                file.remove();
                return std::nullopt;
            }
            debugPrint(QStringLiteral("[PrinterUtils] 已保存临时文件: ") + file.fileName());
            return file.fileName();
        }
        return std::nullopt;
    } catch (const std::exception& e) {
        debugPrint(QStringLiteral("[PrinterUtils] _doUpscale internal error: ") +
                   QString::fromUtf8(e.what()));
        return std::nullopt;
    }
}
