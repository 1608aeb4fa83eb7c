#include "frames/strip_image_codec.h"

#include <cmath>

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>

#include "app/exception_text.h"

namespace StripImageCodec {

namespace {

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

QSize scaledDecodeSize(const QSize& stored, int targetWidth) {
    if (stored.width() < 1 || stored.height() < 1 || targetWidth < 1) return {};
    const double maxArea = 4.0 * targetWidth * targetWidth;
    const double height = double(targetWidth) * stored.height() / stored.width();
    if (targetWidth * height <= maxArea)
        return QSize(targetWidth, qMax(1, int(std::round(height))));
    // Both sides shrunk alike and cut down, so the area stays within the bound.
    const double shrink = std::sqrt(maxArea / (targetWidth * height));
    return QSize(qMax(1, int(std::floor(targetWidth * shrink))),
                 qMax(1, int(std::floor(height * shrink))));
}

QImage decode(const QByteArray& bytes, int targetWidth, Orientation orientation) {
    if (bytes.isEmpty()) throw StripImageError("no image bytes");
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const bool upright = orientation == Orientation::upright;
    reader.setAutoTransform(upright);
    reader.setAllocationLimit(int(kMaxBitmapBytes / (1024 * 1024)));
    const QSize stored = reader.size();
    QSize decoded = stored;
    if (targetWidth > 0 && stored.isValid() && stored.width() > 0 && stored.height() > 0) {
        // The target width is the upright picture's; a quarter-turn tag
        // swaps the stored sides.
        const bool swapped =
            upright && reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
        const QSize scaled = scaledDecodeSize(swapped ? stored.transposed() : stored, targetWidth);
        decoded = swapped ? scaled.transposed() : scaled;
        reader.setScaledSize(decoded);
    }
    // The reader's own limit covers the stored size only, not the scaled one.
    if (decoded.isValid() && !fitsBitmapLimit(decoded)) {
        throw StripImageError("the image is too large to decode (" +
                              std::to_string(decoded.width()) + " x " +
                              std::to_string(decoded.height()) + " pixels)");
    }
    QImage image = reader.read();
    if (image.isNull()) {
        throw StripImageError("cannot decode the image (" + std::to_string(bytes.size()) +
                              " bytes): " + reader.errorString().toStdString());
    }
    return image;
}

std::optional<QByteArray> encodePng(const QImage& image) {
    // zlib level 3. On a photographic 2400 x 3600 strip it takes 0.38 of
    // the default level's time (0.41 s against 1.07 s) for 12 % more bytes;
    // levels 1 and 2 save only a little more time, since libpng's row
    // filters cost the same at every level, for 25-34 % more bytes, and from
    // level 4 on each level costs more time than the bytes it saves are
    // worth (tools/benchmarks/stitch-bench, the levels row).
    return encode(image, "png", kPngWriterQuality);
}

std::optional<QByteArray> encodeJpeg(const QImage& image, int quality) {
    if (image.isNull()) return std::nullopt;
    return encode(image.hasAlphaChannel() ? image.convertToFormat(QImage::Format_RGB32) : image,
                  "jpeg", quality);
}

QString failureText(std::exception_ptr error) { return exceptionText(error); }

}  // namespace StripImageCodec
