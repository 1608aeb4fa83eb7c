/*
 * Converts between encoded image bytes and QImage, in memory. decode reports failure by throwing
 * StripImageError, while the encoders return nullopt, so callers must handle both; failureText
 * turns a caught exception into text for a log.
 */
#include "multigrid/strip_image_codec.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>

namespace StripImageCodec {

namespace {

// An empty buffer counts as failure even if the writer reports success, so a returned value holds
// at least one byte.
std::optional<QByteArray> encode(const QImage& image, const char* format, int quality) {
    if (image.isNull()) return std::nullopt;
    QByteArray out;
    QBuffer buffer(&out);
    if (!buffer.open(QIODevice::WriteOnly)) return std::nullopt;
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    if (!writer.write(image) || out.isEmpty()) return std::nullopt;
    return out;
}

}  // namespace

bool fitsBitmapLimit(const QSize& size) { return ImageLimits::fitsDecodedArea(size); }

QImage decode(const QByteArray& bytes, int targetWidth) {
    if (bytes.isEmpty()) throw StripImageError("no image bytes");
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    reader.setAllocationLimit(int(kMaxBitmapBytes / (1024 * 1024)));
    if (targetWidth > 0) {
        const QSize stored = reader.size();
        // When the reader cannot tell the size before decoding, no scaling is set and the picture
        // comes back at its full size.
        if (stored.isValid() && stored.width() > 0 && stored.height() > 0) {
            // The target width is the upright picture's; a quarter-turn tag
            // swaps the stored sides.
            const bool swapped = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
            // The scaled size applies before the tag's turn, so the sides are swapped back for the
            // reader. Stored 4000 x 3000 with a quarter-turn tag and a target of 400: upright is
            // 3000 x 4000, height is 533, the reader scales to 533 x 400, and the turn makes it
            // 400 x 533.
            const QSize upright = swapped ? stored.transposed() : stored;
            const int height = qMax(1, qRound(double(targetWidth) * upright.height() / upright.width()));
            reader.setScaledSize(swapped ? QSize(height, targetWidth) : QSize(targetWidth, height));
        }
    }
    QImage image = reader.read();
    if (image.isNull()) {
        throw StripImageError("cannot decode the image (" + std::to_string(bytes.size()) +
                              " bytes): " + reader.errorString().toStdString());
    }
    return image;
}

std::optional<QByteArray> encodePng(const QImage& image) {
    // Qt's default level: a 2400 x 3600 strip in about a quarter of a second;
    // the strongest level takes five times as long to save a third of the
    // size (tools/benchmarks/stitch_bench).
    return encode(image, "png", -1);
}

std::optional<QByteArray> encodeJpeg(const QImage& image, int quality) {
    if (image.isNull()) return std::nullopt;
    // JPEG has no alpha channel, so an image with one is converted to RGB32 first.
    return encode(image.hasAlphaChannel() ? image.convertToFormat(QImage::Format_RGB32) : image, "jpeg",
                  quality);
}

// The pointer must not be null, as rethrowing a null exception_ptr is undefined; call this with
// std::current_exception() inside a catch block.
QString failureText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

}  // namespace StripImageCodec
