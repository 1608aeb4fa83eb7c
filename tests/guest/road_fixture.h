/*
 * Builds test pictures and the JSON records that point at them. A picture is painted in memory,
 * encoded, and registered with the booth's fake backend under /files/, and the resulting address
 * goes into a model or style record. The session photo takes another path: it is painted the same
 * way but handed straight to the WeddingProvider, without the backend. Served addresses start with
 * the backend's origin, so they are of use only while that booth lives.
 */
#pragma once

// What the guest road's screen tests share: style and model records whose
// pictures the fake backend serves, and a captured photo in the session.
#include <QBuffer>
#include <QImage>
#include <QPainter>

#include "../session/session_fixture.h"
#include "guest_fixture.h"

namespace Road {

// PNG gets quality -1, Qt's default, while other formats get 92. The QByteArray in the comparison
// makes it compare text; two plain char pointers would compare addresses.
inline QByteArray encoded(const QImage& image, const char* format = "JPG") {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, format == QByteArray("PNG") ? -1 : 92);
    return bytes;
}

// A portrait-like picture: a gradient with a face-coloured oval and a label.
inline QImage portrait(QSize size, QColor tone, const QString& label = QString()) {
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 0, size.height());
    g.setColorAt(0, tone.lighter(150));
    g.setColorAt(1, tone.darker(130));
    p.fillRect(image.rect(), g);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xF1, 0xC2, 0x9E));
    p.drawEllipse(QRectF(size.width() * 0.3, size.height() * 0.2, size.width() * 0.4, size.height() * 0.45));
    p.setBrush(QColor(0x3B, 0x2A, 0x4A));
    p.drawEllipse(QRectF(size.width() * 0.15, size.height() * 0.68, size.width() * 0.7, size.height() * 0.6));
    if (!label.isEmpty()) {
        QFont f;
        // A twelfth of the height, but at least 12 pixels: a picture 800 high gets 66, one 120
        // high gets 12 instead of 10.
        f.setPixelSize(std::max(12, size.height() / 12));
        f.setBold(true);
        p.setFont(f);
        p.setPen(Qt::white);
        p.drawText(QRect(0, 0, size.width(), size.height() / 5), Qt::AlignCenter, label);
    }
    return image;
}

// A top layer: transparent with a solid band along the top edge.
inline QImage topLayer(QSize size, QColor band) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    // The band is a twentieth of the height in whole pixels, so 900 gives 45 and a layer under 20
    // pixels high gets none.
    p.fillRect(QRect(0, 0, size.width(), size.height() / 20), band);
    p.fillRect(QRect(0, size.height() - size.height() / 20, size.width(), size.height() / 20), band);
    return image;
}

inline QString url(GuestBooth& booth, const QString& file) { return booth.api.backend.origin() + "/files/" + file; }

inline QString serve(GuestBooth& booth, const QString& file, const QImage& image) {
    // The file name's ending picks both the encoding and the content type, so the two agree. The
    // test is case-sensitive: a name ending in .PNG is served as a JPEG.
    const bool png = file.endsWith(".png");
    booth.api.backend.serveFile("/files/" + file, encoded(image, png ? "PNG" : "JPG"),
                                png ? "image/png" : "image/jpeg");
    return url(booth, file);
}

inline Json model(GuestBooth& booth, int id, const QString& name, bool picture = true) {
    Json m = Json::object({{"modelId", id}, {"modelName", name.toStdString()}});
    if (picture) {
        // The hue steps by 47 degrees per id, so neighbouring models differ in colour: id 7 gives
        // 329, id 8 gives 376 - 360 = 16.
        const QString address = serve(booth, QString("model-%1.jpg").arg(id),
                                      portrait(QSize(600, 800), QColor::fromHsv((id * 47) % 360, 140, 200), name));
        m["modelImage"] = address.toStdString();
        m["logoImageUrl"] = address.toStdString();
    }
    return m;
}

// A one-photo style of size with its slot; the example picture is served.
inline Json style(GuestBooth& booth, int id, const QString& name, QSize size, QRect slot,
                  const QString& backImage = QString()) {
    const QString example =
        serve(booth, QString("style-%1.jpg").arg(id), portrait(QSize(600, 900), QColor::fromHsv((id * 83) % 360, 90, 220), name));
    Json s = Json::object(
        {{"styleId", id},
         {"styleName", name.toStdString()},
         {"gridType", 1},
         {"size", Json::object({{"width", size.width()}, {"height", size.height()}})},
         {"gridList", Json::array({Json::object({{"x", slot.x()}, {"y", slot.y()}, {"width", slot.width()},
                                                 {"height", slot.height()}})})},
         {"exampleImageUrl", example.toStdString()}});
    // Without a back image the key is left out altogether, not set to an empty text.
    if (!backImage.isEmpty()) s["backImageUrl"] = backImage.toStdString();
    return s;
}

// The session holds a captured photo and its encoding.
inline QImage capturePhoto(WeddingProvider& wedding, QSize size = QSize(900, 1200)) {
    const QImage photo = portrait(size, QColor(0x60, 0x90, 0xE0), QStringLiteral("GUEST"));
    // The picture goes in first, with a 160-pixel-wide thumbnail and no full JPEG; the JPEG
    // follows under the session counter read after the capture.
    wedding.setCapturedPhoto(QByteArray(), encoded(photo.scaledToWidth(160)), photo, photo.width());
    wedding.applyEncodedPhoto(encoded(photo), wedding.sessionCounter());
    return photo;
}

// Lets the queued first-frame work run.
inline void firstFrame() {
    for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
}

}  // namespace Road
