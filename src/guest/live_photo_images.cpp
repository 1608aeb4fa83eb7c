#include "guest/live_photo_images.h"

#include <QImageReader>

#include "app/image_limits.h"

QImage LivePhotoImages::decodeAtWidth(const QString& path, int width) {
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize full = reader.size();
    if (!full.isValid() || full.isEmpty() || width <= 0) return {};
    // The source, not only the result: a format that cannot scale while
    // decoding (PNG) makes the whole bitmap first.
    if (!ImageLimits::fitsDecodedArea(full)) return {};
    reader.setAllocationLimit(int(ImageLimits::kMaxDecodedBitmapBytes / (1024 * 1024)) + 1);
    // The width asked for is the upright photo's: one its orientation tag
    // turns a quarter is scaled by its stored height.
    const bool turned = reader.transformation() & QImageIOHandler::TransformationRotate90;
    const QSize upright = turned ? full.transposed() : full;
    QSize target = upright;
    if (upright.width() > width) {
        const qint64 height = qMax<qint64>(
            1, (qint64(upright.height()) * width + upright.width() / 2) / upright.width());
        target = QSize(width, int(qMin<qint64>(height, upright.height())));
    }
    if (!ImageLimits::fitsDecodedArea(target)) return {};
    const QSize stored = turned ? target.transposed() : target;
    if (stored != full) reader.setScaledSize(stored);
    QImage image = reader.read();
    // A reader may declare less than it decodes (a GIF its first frame, not
    // its screen): the area checked above was not the one decoded.
    if (image.width() > target.width() || image.height() > target.height()) return {};
    return image;
}
