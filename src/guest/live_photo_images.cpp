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
    QSize target = full;
    if (full.width() > width) {
        const qint64 height =
            qMax<qint64>(1, (qint64(full.height()) * width + full.width() / 2) / full.width());
        target = QSize(width, int(qMin<qint64>(height, full.height())));
    }
    if (!ImageLimits::fitsDecodedArea(target)) return {};
    if (target != full) reader.setScaledSize(target);
    // Turned upright, a photo stands the other way round.
    QSize upright = target;
    if (reader.transformation() & QImageIOHandler::TransformationRotate90) upright.transpose();
    QImage image = reader.read();
    // A reader may declare less than it decodes (a GIF its first frame, not
    // its screen): the area checked above was not the one decoded.
    if (image.width() > upright.width() || image.height() > upright.height()) return {};
    return image;
}
