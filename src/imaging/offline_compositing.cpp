/*
 * Turns a message map into JPEG bytes: it decodes the photo from memory, cuts a centred window of
 * the slot's shape, paints that and up to two picture files on a canvas, and encodes the result.
 * compose does the work and throws on bad entries, sizes and allocations; the synchronous entry
 * catches that, logs it and returns nothing. The future version runs this same entry on a pool
 * thread. Entries and sizes are checked before the photo is decoded, so a malformed message costs
 * no picture work. The one shared object is a constant colour.
 */
#include "imaging/offline_compositing.h"

#include <algorithm>
#include <stdexcept>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QtConcurrent/QtConcurrentRun>

#include "app/image_limits.h"
#include "app/log_service.h"

namespace OfflineCompositing {
namespace {

const QColor kCanvasFill(250, 250, 250);

// Accepts the four integer variant types and refuses the rest, so a double or a numeric string
// throws although a variant could convert it. A missing or null entry gives the default if there
// is one. A present entry of the wrong type throws even when a default exists.
int integer(const QVariantMap& message, const QString& key, std::optional<int> absent = {}) {
    const auto it = message.constFind(key);
    if (it == message.constEnd() || it->isNull()) {
        if (absent) return *absent;
        throw std::invalid_argument(key.toStdString() + " is missing");
    }
    switch (it->typeId()) {
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong: {
            bool ok = false;
            const int value = it->toInt(&ok);
            if (ok) return value;
            break;
        }
        default:
            break;
    }
    throw std::invalid_argument(key.toStdString() + " is not an integer");
}

// An empty string counts as no path, like a missing or null entry, so drawLayer has a single case
// to test.
std::optional<QString> optionalText(const QVariantMap& message, const QString& key) {
    const auto it = message.constFind(key);
    if (it == message.constEnd() || it->isNull()) return std::nullopt;
    if (it->typeId() != QMetaType::QString) {
        throw std::invalid_argument(key.toStdString() + " is not a text");
    }
    const QString text = it->toString();
    if (text.isEmpty()) return std::nullopt;
    return text;
}

QString sizeText(const QSize& size) {
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

// The picture the device holds, within the booth's decoded-area limit; null
// with the reason otherwise.
QImage decodeLimited(QIODevice* device, bool upright, QString* error) {
    QImageReader reader(device);
    // Applies the orientation stored in the picture. The decoded image may then have width and
    // height swapped against the declared size, and its own size is what cropWindow must get.
    reader.setAutoTransform(upright);
    // Qt takes whole megabytes: the division drops a remainder, and the added one keeps the result
    // from falling below the byte limit or reaching 0, which Qt reads as no limit. The setting is
    // static in QImageReader, so it applies to the whole process.
    reader.setAllocationLimit(int(ImageLimits::kMaxDecodedBitmapBytes / (1024 * 1024)) + 1);
    // The declared size usually comes from the header, so an oversized picture is refused before
    // its pixels are decoded. Some formats declare none; the same test on the decoded image covers
    // them.
    const QSize declared = reader.size();
    if (declared.isValid() && !ImageLimits::fitsDecodedArea(declared)) {
        *error = QStringLiteral("the picture is too large to decode (") + sizeText(declared) +
                 QStringLiteral(")");
        return {};
    }
    QImage image = reader.read();
    if (image.isNull()) {
        *error = reader.errorString();
        return {};
    }
    if (!ImageLimits::fitsDecodedArea(image.size())) {
        *error = QStringLiteral("the picture is too large to decode (") + sizeText(image.size()) +
                 QStringLiteral(")");
        return {};
    }
    return image;
}

// Draws the image at path over the whole canvas; a missing file is skipped
// quietly, an unreadable one is logged.
void drawLayer(QPainter& painter, const QSize& canvas, const std::optional<QString>& path,
               const QString& failureLine) {
    if (!path || !QFile::exists(*path)) return;
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly)) {
        debugPrint(failureLine + *path + QStringLiteral(", error: ") + file.errorString());
        return;
    }
    QString error;
    // Layers are drawn as their pixels are stored, with any orientation tag ignored.
    const QImage layer = decodeLimited(&file, false, &error);
    if (layer.isNull()) {
        debugPrint(failureLine + *path + QStringLiteral(", error: ") + error);
        return;
    }
    // Scaled while drawn (nearest neighbour): no second bitmap of the canvas.
    painter.drawImage(QRect(QPoint(0, 0), canvas), layer);
}

// The part of the photo's window, scaled to the slot, that lies on the
// canvas: a slot larger than the canvas never makes a bitmap larger than
// it. visible is in slot coordinates.
QImage scaledPart(const QImage& photo, const QRect& window, const QSize& slot,
                  const QRect& visible) {
    QImage part(visible.size(), QImage::Format_RGB32);
    if (part.isNull()) return {};
    // A new QImage holds undefined pixels, and a photo with transparency would let them show.
    part.fill(kCanvasFill);
    // The window's share that falls on the visible part: the painter never
    // sees the whole slot's size (its fixed-point scaling would overflow).
    const double kx = double(window.width()) / slot.width();
    const double ky = double(window.height()) / slot.height();
    const QRectF source(window.x() + visible.x() * kx, window.y() + visible.y() * ky,
                        visible.width() * kx, visible.height() * ky);
    QPainter painter(&part);
    // Nearest neighbour, as the whole slot scaled at once would sample it.
    painter.drawImage(QRectF(QPointF(0, 0), QSizeF(visible.size())), photo, source);
    return part;
}

std::optional<QByteArray> compose(const QVariantMap& message) {
    const auto photoEntry = message.constFind(kUserImage);
    if (photoEntry == message.constEnd() || photoEntry->typeId() != QMetaType::QByteArray) {
        throw std::invalid_argument("userImage is missing or not bytes");
    }
    const QByteArray photoBytes = photoEntry->toByteArray();
    const std::optional<QString> framePath = optionalText(message, kFramePath);
    const std::optional<QString> backPath = optionalText(message, kBackPath);
    const int width = integer(message, kTargetWidth);
    const int height = integer(message, kTargetHeight);
    const int photoX = integer(message, kPhotoX);
    const int photoY = integer(message, kPhotoY);
    const int photoW = integer(message, kPhotoW);
    const int photoH = integer(message, kPhotoH);
    // Without an entry the canvas stays single, as it does for any code but 2 and 3.
    const int clipCode = integer(message, kClipCode, 0);
    if (width < 1 || height < 1) throw std::invalid_argument("the canvas size must be positive");
    // The slot's sides are divisors in cropWindow and scaledPart, so zero has to stop here.
    if (photoW < 1 || photoH < 1) throw std::invalid_argument("the photo slot must be positive");
    const bool doubled = clipCode == 2 || clipCode == 3;
    const QSize canvasSize(width, height);
    // The single canvas is tested first, so only a size that passed gets doubled. With code 2 a
    // 1200 x 1800 canvas is tested again as 2400 x 1800.
    if (!ImageLimits::fitsDecodedArea(canvasSize) ||
        (doubled && !ImageLimits::fitsDecodedArea(clipCode == 2 ? QSize(width * 2, height)
                                                                : QSize(width, height * 2)))) {
        throw std::invalid_argument("the canvas " + sizeText(canvasSize).toStdString() +
                                    " is larger than the decoded-area limit");
    }
    // The slot bounded by the canvas, in 64 bits: its far edge may pass an int.
    const qint64 left = std::max<qint64>(photoX, 0);
    const qint64 top = std::max<qint64>(photoY, 0);
    const qint64 right = std::min<qint64>(qint64(photoX) + photoW, width);
    const qint64 bottom = std::min<qint64>(qint64(photoY) + photoH, height);
    if (right <= left || bottom <= top) {
        // A frame without the photo printed as a success would hide the fault.
        throw std::invalid_argument("the photo slot lies outside the canvas");
    }
    // A slot 300 wide at x = -50 on a canvas 200 wide gives left 0 and right 200, so the visible
    // part starts at 50 and is 200 wide. The casts lose nothing, because the overlap check keeps
    // each offset below the slot's side.
    const QRect visible(int(left - photoX), int(top - photoY), int(right - left),
                        int(bottom - top));

    QBuffer photoBuffer;
    photoBuffer.setData(photoBytes);
    photoBuffer.open(QIODevice::ReadOnly);
    QString decodeError;
    const QImage photo = decodeLimited(&photoBuffer, true, &decodeError);
    if (photo.isNull()) {
        // An empty frame printed as a success would hide the failure from the guest.
        debugPrint(QStringLiteral("Error in processOfflineImageIsolate: the guest photo does not "
                                  "decode (%1 bytes): ")
                       .arg(photoBytes.size()) +
                   decodeError);
        return std::nullopt;
    }
    const QRect window = cropWindow(photo.width(), photo.height(), photoW, photoH);
    // Truncation can leave no pixels: a 100 x 100 photo for a 1000 x 1 slot gets a window height
    // of 0.
    if (window.isEmpty()) {
        throw std::invalid_argument("a " + sizeText(photo.size()).toStdString() +
                                    " photo has no window of the slot's shape");
    }
    const QImage part = scaledPart(photo, window, QSize(photoW, photoH), visible);
    if (part.isNull()) throw std::runtime_error("cannot scale the photo into its slot");

    // RGB32 carries no transparency, which JPEG could not store anyway.
    QImage canvas(width, height, QImage::Format_RGB32);
    if (canvas.isNull()) throw std::runtime_error("cannot allocate the canvas");
    canvas.fill(kCanvasFill);
    {
        // Painting order is stacking order, so the back image covers the frame wherever it is
        // opaque. The inner block ends this painter before the canvas is read again.
        QPainter painter(&canvas);
        painter.drawImage(QPoint(int(left), int(top)), part);
        drawLayer(painter, canvas.size(), framePath,
                  QStringLiteral("Failed to load frame from path: "));
        drawLayer(painter, canvas.size(), backPath,
                  QStringLiteral("Failed to load background from path: "));
    }

    // QImage shares its pixels, so a single canvas is not copied here.
    QImage result = canvas;
    if (doubled) {
        const bool sideBySide = clipCode == 2;
        result = QImage(sideBySide ? width * 2 : width, sideBySide ? height : height * 2,
                        QImage::Format_RGB32);
        if (result.isNull()) throw std::runtime_error("cannot allocate the doubled canvas");
        QPainter painter(&result);
        // The two copies tile the new bitmap exactly, so it needs no fill first.
        painter.drawImage(QPoint(0, 0), canvas);
        painter.drawImage(sideBySide ? QPoint(width, 0) : QPoint(0, height), canvas);
    }

    QByteArray jpeg;
    QBuffer out(&jpeg);
    out.open(QIODevice::WriteOnly);
    QImageWriter writer(&out, "jpeg");
    writer.setQuality(90);
    // An empty buffer counts as a failure too, so zero bytes are never returned as a finished
    // picture.
    if (!writer.write(result) || jpeg.isEmpty()) {
        throw std::runtime_error("JPEG encoding failed: " + writer.errorString().toStdString());
    }
    return jpeg;
}

}  // namespace

QRect cropWindow(int width, int height, int slotWidth, int slotHeight) {
    // Divided as doubles, since 300 / 400 in integers would be 0. The heights must be positive;
    // compose ensures it.
    const double ratio = static_cast<double>(slotWidth) / slotHeight;
    // A photo wider than the slot's shape loses its sides, otherwise its top and bottom. 4000 x
    // 3000 for a 300 x 400 slot has ratio 0.75, so the window is 2250 wide and starts at x = 875.
    // 3000 x 4000 for a 400 x 200 slot keeps 1500 rows from y = 1250.
    if (static_cast<double>(width) / height > ratio) {
        const int windowWidth = static_cast<int>(height * ratio);
        return {static_cast<int>((width - windowWidth) / 2.0), 0, windowWidth, height};
    }
    const int windowHeight = static_cast<int>(width / ratio);
    return {0, static_cast<int>((height - windowHeight) / 2.0), width, windowHeight};
}

std::optional<QByteArray> processOfflineImageIsolate(const QVariantMap& message) {
    try {
        return compose(message);
    } catch (const std::exception& e) {
        debugPrint(QStringLiteral("Error in processOfflineImageIsolate: ") +
                   QString::fromUtf8(e.what()));
    }
    return std::nullopt;
}

QFuture<std::optional<QByteArray>> processOfflineImage(const QVariantMap& message) {
    // The task holds its own copy of the message, so the caller's map may be gone before the
    // worker starts.
    return QtConcurrent::run(&processOfflineImageIsolate, message);
}

}  // namespace OfflineCompositing
