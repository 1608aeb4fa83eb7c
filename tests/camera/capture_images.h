#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QImageReader>
#include <QPainter>

#include "camera/jpeg_codec.h"

// Pictures for the capture tests, made in memory.
namespace CaptureImages {

// A w x h picture in three vertical bands (red, green, blue) with a white
// 40 x 40 mark at its top-left corner, as a JPEG.
inline QImage bands(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    QPainter p(&image);
    p.fillRect(0, 0, w / 3, h, QColor(220, 30, 30));
    p.fillRect(w / 3, 0, w - 2 * (w / 3), h, QColor(30, 200, 30));
    p.fillRect(w - w / 3, 0, w / 3, h, QColor(30, 30, 220));
    p.fillRect(0, 0, 40, 40, Qt::white);
    return image;
}

// A photo-like scene (sky, hills, a couple under an arch of flowers) for
// previews and screenshots.
inline QImage scene(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, h);
    sky.setColorAt(0, QColor(120, 170, 230));
    sky.setColorAt(0.6, QColor(250, 215, 180));
    sky.setColorAt(1, QColor(120, 150, 90));
    p.fillRect(image.rect(), sky);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 240, 200));
    p.drawEllipse(QPointF(w * 0.8, h * 0.2), h * 0.08, h * 0.08);
    p.setBrush(QColor(90, 130, 80));
    p.drawEllipse(QRectF(-w * 0.2, h * 0.62, w * 0.8, h * 0.7));
    p.setBrush(QColor(70, 110, 70));
    p.drawEllipse(QRectF(w * 0.35, h * 0.66, w * 0.9, h * 0.7));
    // The arch.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(240, 170, 190), h * 0.03));
    p.drawArc(QRectF(w * 0.33, h * 0.18, w * 0.34, h * 0.9), 0, 180 * 16);
    // The couple.
    auto person = [&](double x, const QColor& body) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(240, 200, 170));
        p.drawEllipse(QPointF(x, h * 0.42), h * 0.055, h * 0.065);
        p.setBrush(body);
        p.drawRoundedRect(QRectF(x - h * 0.09, h * 0.49, h * 0.18, h * 0.4), h * 0.05, h * 0.05);
    };
    person(w * 0.45, QColor(40, 40, 60));
    person(w * 0.55, QColor(250, 250, 250));
    return image;
}

inline QByteArray jpeg(const QImage& image, int quality = 92) {
    return JpegCodec::encode(image, quality);
}

// The JPEG with an EXIF block that says "turn 90° clockwise to view"
// (orientation 6), as a camera held upright writes it.
inline QByteArray withExifOrientation(const QByteArray& jpeg, quint16 orientation) {
    QByteArray tiff;
    tiff.append("II*\0", 4);
    tiff.append("\x08\0\0\0", 4);
    tiff.append("\x01\0", 2);                     // one entry
    tiff.append("\x12\x01\x03\0\x01\0\0\0", 8);  // 0x0112 SHORT x 1
    tiff.append(char(orientation & 0xFF));
    tiff.append(char(orientation >> 8));
    tiff.append("\0\0", 2);
    tiff.append("\0\0\0\0", 4);  // no next IFD
    QByteArray app1("Exif\0\0", 6);
    app1.append(tiff);
    const int length = int(app1.size()) + 2;
    QByteArray out = jpeg.left(2);
    out.append(char(0xFF));
    out.append(char(0xE1));
    out.append(char(length >> 8));
    out.append(char(length & 0xFF));
    out.append(app1);
    out.append(jpeg.mid(2));
    return out;
}

// The size a reader that applies EXIF reports.
inline QSize exifTransformedSize(const QByteArray& bytes) {
    QByteArray data = bytes;
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    return reader.read().size();
}

inline bool isWhite(QRgb c) { return qRed(c) > 200 && qGreen(c) > 200 && qBlue(c) > 200; }
inline bool isGreen(QRgb c) { return qGreen(c) > 150 && qRed(c) < 90 && qBlue(c) < 90; }

// Which corner (tl, tr, bl, br) holds the white mark, or "none".
inline QString markedCorner(const QImage& image) {
    const int m = 8;
    const int w = image.width(), h = image.height();
    QStringList found;
    if (isWhite(image.pixel(m, m))) found << "tl";
    if (isWhite(image.pixel(w - 1 - m, m))) found << "tr";
    if (isWhite(image.pixel(m, h - 1 - m))) found << "bl";
    if (isWhite(image.pixel(w - 1 - m, h - 1 - m))) found << "br";
    return found.size() == 1 ? found.first() : (found.isEmpty() ? "none" : found.join(","));
}

}  // namespace CaptureImages
