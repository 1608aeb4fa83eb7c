#include "imaging/offline_compositing.h"

#include <stdexcept>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QtConcurrent/QtConcurrentRun>

#include "app/log_service.h"

namespace OfflineCompositing {
namespace {

const QColor kCanvasFill(250, 250, 250);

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

QImage decodeUpright(QIODevice* device) {
    QImageReader reader(device);
    reader.setAutoTransform(true);
    return reader.read();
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
    QImageReader reader(&file);
    const QImage layer = reader.read();
    if (layer.isNull()) {
        debugPrint(failureLine + *path + QStringLiteral(", error: ") + reader.errorString());
        return;
    }
    painter.drawImage(QPoint(0, 0),
                      layer.scaled(canvas, Qt::IgnoreAspectRatio, Qt::FastTransformation));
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
    const int clipCode = integer(message, kClipCode, 0);
    if (width < 1 || height < 1) throw std::invalid_argument("the canvas size must be positive");
    if (photoW < 1 || photoH < 1) throw std::invalid_argument("the photo slot must be positive");

    QBuffer photoBuffer;
    photoBuffer.setData(photoBytes);
    photoBuffer.open(QIODevice::ReadOnly);
    const QImage photo = decodeUpright(&photoBuffer);
    if (photo.isNull()) {
        // An empty frame printed as a success would hide the failure from the guest.
        debugPrint(QStringLiteral("Error in processOfflineImageIsolate: the guest photo does not "
                                  "decode (%1 bytes)")
                       .arg(photoBytes.size()));
        return std::nullopt;
    }

    QImage canvas(width, height, QImage::Format_RGB32);
    if (canvas.isNull()) throw std::runtime_error("cannot allocate the canvas");
    canvas.fill(kCanvasFill);
    {
        QPainter painter(&canvas);
        const QRect window = cropWindow(photo.width(), photo.height(), photoW, photoH);
        painter.drawImage(QPoint(photoX, photoY),
                          photo.copy(window).scaled(photoW, photoH, Qt::IgnoreAspectRatio,
                                                    Qt::FastTransformation));
        drawLayer(painter, canvas.size(), framePath,
                  QStringLiteral("Failed to load frame from path: "));
        drawLayer(painter, canvas.size(), backPath,
                  QStringLiteral("Failed to load background from path: "));
    }

    QImage result = canvas;
    if (clipCode == 2 || clipCode == 3) {
        const bool sideBySide = clipCode == 2;
        result = QImage(sideBySide ? width * 2 : width, sideBySide ? height : height * 2,
                        QImage::Format_RGB32);
        if (result.isNull()) throw std::runtime_error("cannot allocate the doubled canvas");
        QPainter painter(&result);
        painter.drawImage(QPoint(0, 0), canvas);
        painter.drawImage(sideBySide ? QPoint(width, 0) : QPoint(0, height), canvas);
    }

    QByteArray jpeg;
    QBuffer out(&jpeg);
    out.open(QIODevice::WriteOnly);
    QImageWriter writer(&out, "jpeg");
    writer.setQuality(90);
    if (!writer.write(result) || jpeg.isEmpty()) {
        throw std::runtime_error("JPEG encoding failed: " + writer.errorString().toStdString());
    }
    return jpeg;
}

}  // namespace

QRect cropWindow(int width, int height, int slotWidth, int slotHeight) {
    const double ratio = static_cast<double>(slotWidth) / slotHeight;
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
    return QtConcurrent::run(&processOfflineImageIsolate, message);
}

}  // namespace OfflineCompositing
