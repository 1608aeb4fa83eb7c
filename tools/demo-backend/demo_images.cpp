/*
 * Draws the demo's pictures with QPainter and turns a guest's photo into a stylised result. The
 * public functions hand out encoded JPEG or PNG bytes, apart from applyLook and readPhoto, which
 * return images; the helpers in the unnamed namespaces work on QImage and painters. A photo goes
 * through readPhoto, applyLook and a label band before encode. No state is kept between calls, and
 * patterns that look random are computed from indexes or pixel positions, so they repeat from run
 * to run. Drawing text needs a running QGuiApplication.
 */
#include "demo_images.h"

#include <algorithm>
#include <cmath>

#include <QBuffer>
#include <QFont>
#include <QImageReader>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace DemoImages {
namespace {

// The quality of 90 hangs on the exact text "JPEG"; another spelling such as "JPG" would get Qt's
// default.
QByteArray encode(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // For PNG Qt reads the quality as "less compression"; keep its default there.
    image.save(&buffer, format, qstrcmp(format, "JPEG") == 0 ? 90 : -1);
    return bytes;
}

// A simple bust: head and shoulders on a soft background.
QImage drawnPortrait(QSize size, QColor accent) {
    // Every shape is a fraction of the size, so the bust stretches with the slot it is drawn for.
    // The background fill must cover the whole image, since a new QImage holds undefined pixels.
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient background(0, 0, 0, size.height());
    background.setColorAt(0, accent.lighter(170));
    background.setColorAt(1, accent.darker(120));
    painter.fillRect(image.rect(), background);
    const qreal w = size.width();
    const qreal h = size.height();
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x3B, 0x2A, 0x4A));
    // The shoulders reach from 0.62 to 1.22 of the height; the image edge cuts the ellipse,
    // leaving its upper curve.
    painter.drawEllipse(QRectF(w * 0.18, h * 0.62, w * 0.64, h * 0.6));
    painter.setBrush(QColor(0xF1, 0xC2, 0x9E));
    painter.drawEllipse(QRectF(w * 0.32, h * 0.22, w * 0.36, h * 0.42));
    painter.setBrush(QColor(0x4A, 0x2C, 0x2A));
    // Qt counts angles in sixteenths of a degree, anticlockwise from three o'clock, so this fills
    // the upper half of the ellipse as hair.
    painter.drawChord(QRectF(w * 0.3, h * 0.18, w * 0.4, h * 0.3), 0, 180 * 16);
    return image;
}

// Leaves its font and white pen set on the painter, so a caller that goes on drawing has to set
// its own.
void drawTitle(QPainter& painter, const QRect& area, const QString& title, int pixelSize) {
    QFont font;
    font.setPixelSize(pixelSize);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(area, Qt::AlignCenter, title);
}

// A ribbon across the top edge of the slot and sparkles along its lower
// corners.
void drawRibbon(QPainter& painter, const QRect& slot, QColor accent) {
    // The ribbon is 92 pixels high and centred on the slot's top edge, so it needs 46 free pixels
    // above the slot. The corner radius of 46 is half its height and makes the ends round.
    const QRectF ribbon(slot.left() + slot.width() * 0.15, slot.top() - 46, slot.width() * 0.7, 92);
    painter.setPen(Qt::NoPen);
    painter.setBrush(accent.lighter(125));
    painter.drawRoundedRect(ribbon, 46, 46);
    QFont font;
    font.setPixelSize(44);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(ribbon, Qt::AlignCenter, QStringLiteral("Alex ♥ Sam"));
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, 230));
    for (int i = 0; i < 6; ++i) {
        // The six sparkles start 30 pixels from the slot's left edge and end at 210, every second
        // one 26 pixels higher. Their radii run 8, 12, 16 and repeat.
        const QPointF at(slot.left() + 30 + i * 36, slot.bottom() - 20 - (i % 2) * 26);
        const qreal r = 8 + (i % 3) * 4;
        // Four points at the full radius alternate with four inner corners at a quarter of it,
        // clockwise from the top.
        QPainterPath star;
        star.moveTo(at + QPointF(0, -r));
        star.lineTo(at + QPointF(r * 0.25, -r * 0.25));
        star.lineTo(at + QPointF(r, 0));
        star.lineTo(at + QPointF(r * 0.25, r * 0.25));
        star.lineTo(at + QPointF(0, r));
        star.lineTo(at + QPointF(-r * 0.25, r * 0.25));
        star.lineTo(at + QPointF(-r, 0));
        star.lineTo(at + QPointF(-r * 0.25, -r * 0.25));
        star.closeSubpath();
        painter.drawPath(star);
    }
}

// Yields an opaque border with transparent windows where the slots are, to be laid over the
// photos.
QImage frameImage(QSize size, const QList<QRect>& photoSlots, const QString& title, QColor accent, bool ribbon) {
    QImage frame(size, QImage::Format_ARGB32_Premultiplied);
    frame.fill(Qt::transparent);
    QPainter painter(&frame);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(0, 0, size.width(), size.height());
    gradient.setColorAt(0, accent);
    gradient.setColorAt(1, accent.darker(160));
    QPainterPath outside;
    outside.addRect(frame.rect());
    for (const QRect& slot : photoSlots) {
        QPainterPath window;
        window.addRoundedRect(slot, 24, 24);
        // Cutting the windows out one by one keeps overlapping slots open; adding them all to one
        // path with the odd-even rule would fill the overlap again.
        outside = outside.subtracted(window);
    }
    painter.fillPath(outside, gradient);
    painter.setPen(QPen(QColor(255, 255, 255, 200), 6));
    // Without this a brush left on the painter would fill the windows. The 6 pixel pen is centred
    // on each edge, so 3 pixels of it lie over the photo.
    painter.setBrush(Qt::NoBrush);
    for (const QRect& slot : photoSlots) painter.drawRoundedRect(slot, 24, 24);
    // The title goes below the last slot of the list, so the lowest slot has to come last. For a
    // 1200 by 1800 frame whose last slot ends at 1500, its area is 960 wide, from 1520 to 1780,
    // with 66 pixel text.
    const int bottom = photoSlots.isEmpty() ? 0 : photoSlots.last().bottom();
    // Left of the QR code's place in the bottom right corner.
    drawTitle(painter, QRect(0, bottom + 20, size.width() - 240, size.height() - bottom - 40), title,
              std::max(28, size.width() / 18));
    // Comes after the border and the outlines so that it lies on top of both; with several slots
    // just the first gets one.
    if (ribbon && !photoSlots.isEmpty()) drawRibbon(painter, photoSlots.first(), accent);
    return frame;
}

// Rounds each channel to the nearest of a few even steps. Levels must be at least 2, because the
// step divides by levels - 1. With 6 levels the step is 51 and 100 becomes 102; with 4 it is 85
// and 100 becomes 85.
QImage posterize(const QImage& source, int levels) {
    // RGB32 keeps 4 bytes a pixel, which the cast to QRgb below relies on. Writing through
    // scanLine detaches the copy, so the source stays unchanged.
    QImage image = source.convertToFormat(QImage::Format_RGB32);
    const int step = 255 / (levels - 1);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = line[x];
            auto q = [step](int v) { return std::clamp(((v + step / 2) / step) * step, 0, 255); };
            line[x] = qRgb(q(qRed(p)), q(qGreen(p)), q(qBlue(p)));
        }
    }
    return image;
}

// Mixes each channel with the colour; amount runs from 0 for the source to 1 for the plain colour.
// At 0.28, a green of 255 mixed with 182 gives 234.
QImage tint(const QImage& source, QColor colour, qreal amount) {
    QImage image = source.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = line[x];
            line[x] = qRgb(int(qRed(p) * (1 - amount) + colour.red() * amount),
                           int(qGreen(p) * (1 - amount) + colour.green() * amount),
                           int(qBlue(p) * (1 - amount) + colour.blue() * amount));
        }
    }
    return image;
}

// The outlines are sought in the source's grey values, not in the posterised copy, whose colour
// steps would turn into lines of their own.
QImage comic(const QImage& source) {
    const QImage gray = source.convertToFormat(QImage::Format_Grayscale8);
    QImage image = posterize(source, 4);
    for (int y = 1; y + 1 < gray.height(); ++y) {
        const uchar* up = gray.constScanLine(y - 1);
        const uchar* mid = gray.constScanLine(y);
        const uchar* down = gray.constScanLine(y + 1);
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        // The outermost pixels are left out because the filter reads all eight neighbours; they
        // keep their posterised colour.
        for (int x = 1; x + 1 < gray.width(); ++x) {
            // A Sobel filter: gx measures change from left to right, gy from top to bottom. An
            // upright edge where grey jumps by 50 gives 200 and is inked; a jump of 40 gives 160
            // and is not.
            const int gx = -up[x - 1] - 2 * mid[x - 1] - down[x - 1] + up[x + 1] + 2 * mid[x + 1] + down[x + 1];
            const int gy = -up[x - 1] - 2 * up[x] - up[x + 1] + down[x - 1] + 2 * down[x] + down[x + 1];
            if (std::abs(gx) + std::abs(gy) > 160) out[x] = qRgb(20, 20, 30);
        }
    }
    return image;
}

QImage vintage(const QImage& source) {
    QImage image = source.convertToFormat(QImage::Format_RGB32);
    const qreal cx = image.width() / 2.0;
    const qreal cy = image.height() / 2.0;
    // The distance from centre to corner, which brings the ratio below to 1 in the corners.
    const qreal maxDistance = std::hypot(cx, cy);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = line[x];
            const int r = qRed(p), g = qGreen(p), b = qBlue(p);
            // Brightness falls with the square of the distance: 1 at the centre, about 0.86
            // halfway out and 0.45 in the corners.
            const qreal shade = 1.0 - 0.55 * std::pow(std::hypot(x - cx, y - cy) / maxDistance, 2);
            // Gives -11 to 11 from the position alone, so the same photo gets the same grain each
            // time.
            const int grain = int((x * 7919 + y * 104729) % 23) - 11;
            // The clamp is needed as the sepia weights add up to more than 1: pure white gives a
            // red of about 344 before shading.
            line[x] = qRgb(std::clamp(int((0.393 * r + 0.769 * g + 0.189 * b) * shade) + grain, 0, 255),
                           std::clamp(int((0.349 * r + 0.686 * g + 0.168 * b) * shade) + grain, 0, 255),
                           std::clamp(int((0.272 * r + 0.534 * g + 0.131 * b) * shade) + grain, 0, 255));
        }
    }
    return image;
}

}  // namespace

// Each look returns an RGB32 copy. Pastel tints after posterising, so the blended shades are not
// rounded away again. A value that matches no case gets the image back unchanged.
QImage applyLook(const QImage& image, Look look) {
    switch (look) {
        case Look::Pastel: return tint(posterize(image, 6), QColor(0xFF, 0xB6, 0xD9), 0.28);
        case Look::Comic: return comic(image);
        case Look::Vintage: return vintage(image);
    }
    return image;
}

// Has to be PNG: JPEG has no transparency and would close the windows.
QByteArray framePng(QSize size, const QList<QRect>& photoSlots, const QString& title, QColor accent, bool ribbon) {
    return encode(frameImage(size, photoSlots, title, accent, ribbon), "PNG");
}

// Meant for a square size, since the heart takes both its width and its height from the disc's
// width.
QByteArray stickerPng(QSize size, QColor accent) {
    QImage sticker(size, QImage::Format_ARGB32_Premultiplied);
    sticker.fill(Qt::transparent);
    QPainter painter(&sticker);
    painter.setRenderHint(QPainter::Antialiasing);
    // The 8 pixel outline reaches 4 pixels beyond the disc, so an inset of 6 keeps it inside the
    // image.
    const QRectF disc = QRectF(sticker.rect()).adjusted(6, 6, -6, -6);
    painter.setPen(QPen(Qt::white, 8));
    painter.setBrush(accent);
    painter.drawEllipse(disc);
    const qreal w = disc.width();
    const QPointF c = disc.center();
    QPainterPath heart;
    // Starts at the lower tip, goes up the left lobe to the notch and comes back down the mirrored
    // right lobe.
    heart.moveTo(c + QPointF(0, w * 0.28));
    heart.cubicTo(c + QPointF(-w * 0.42, w * 0.02), c + QPointF(-w * 0.22, -w * 0.34), c + QPointF(0, -w * 0.12));
    heart.cubicTo(c + QPointF(w * 0.22, -w * 0.34), c + QPointF(w * 0.42, w * 0.02), c + QPointF(0, w * 0.28));
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawPath(heart);
    painter.end();
    return encode(sticker, "PNG");
}

QByteArray exampleJpeg(QSize size, const QList<QRect>& photoSlots, const QString& title, QColor accent,
                       bool ribbon) {
    QImage example(size, QImage::Format_RGB32);
    QPainter painter(&example);
    // Portraits go in first and the frame covers their corners. Each is drawn at its slot's own
    // size, so nothing is scaled.
    for (const QRect& slot : photoSlots) painter.drawImage(slot, drawnPortrait(slot.size(), accent));
    painter.drawImage(0, 0, frameImage(size, photoSlots, title, accent, ribbon));
    painter.end();
    return encode(example, "JPEG");
}

QByteArray modelJpeg(const QString& name, QColor accent) {
    QImage image = drawnPortrait(QSize(600, 800), accent);
    QPainter painter(&image);
    // The darkened strip keeps the white name readable over any accent colour.
    painter.fillRect(QRect(0, 680, 600, 120), QColor(0, 0, 0, 110));
    drawTitle(painter, QRect(0, 680, 600, 120), name, 44);
    painter.end();
    return encode(image, "JPEG");
}

// Returns a null image when the bytes are no readable picture or have too many pixels, so callers
// must check isNull().
QImage readPhoto(const QByteArray& photo) {
    QBuffer buffer;
    buffer.setData(photo);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Judged by its header before anything is decoded.
    const QSize size = reader.size();
    // Multiplied in 64 bits, as 50000 by 50000 would overflow an int.
    if (!size.isValid() || size.isEmpty() || qint64(size.width()) * size.height() > kMaxPhotoPixels) return {};
    // The limit counts megabytes at 4 bytes a pixel, and the added 1 makes up for the division
    // rounding down. It is a static setting of QImageReader and so holds for later readers in the
    // whole process.
    reader.setAllocationLimit(int(kMaxPhotoPixels * 4 / (1024 * 1024)) + 1);
    // Read at most 1600 pixels a side.
    const QSize wanted = size.scaled(QSize(1600, 1600), Qt::KeepAspectRatio);
    // scaled() also enlarges: 800 by 600 would become 1600 by 1200. The check leaves such a photo
    // at its own size, while 4000 by 3000 is reduced to 1600 by 1200.
    if (wanted.width() < size.width()) reader.setScaledSize(wanted);
    return reader.read();
}

// An unreadable photo is replaced by a drawn portrait, so the caller still gets a picture. The
// label is painted after the look, which would otherwise recolour it.
QByteArray stylisedJpeg(const QByteArray& photo, Look look, const QString& label) {
    QImage source = readPhoto(photo);
    if (source.isNull()) source = drawnPortrait(QSize(900, 1200), QColor(0x8B, 0x5C, 0xF6));
    QImage result = applyLook(source, look);
    QPainter painter(&result);
    // A 1200 pixel high result gets a band of 85 pixels with 42 pixel text; low pictures keep at
    // least 40.
    const int band = std::max(40, result.height() / 14);
    painter.fillRect(QRect(0, result.height() - band, result.width(), band), QColor(0, 0, 0, 120));
    drawTitle(painter, QRect(0, result.height() - band, result.width(), band), label, band / 2);
    painter.end();
    return encode(result, "JPEG");
}

namespace {

// centreX is in pixels of the picture; a guest's size is not stored here but follows from the
// height given to drawGuest.
struct Guest {
    qreal centreX;
    QColor hair;
    QColor clothes;
    bool longHair;
};

// One guest from the chest up, facing the camera, at height h of the picture.
void drawGuest(QPainter& painter, const Guest& guest, qreal h) {
    // Widths are multiples of a tenth of the height, so guests keep their proportions in a picture
    // of any width.
    const qreal unit = h / 10;
    const qreal x = guest.centreX;
    painter.setPen(Qt::NoPen);
    if (guest.longHair) {
        painter.setBrush(guest.hair);
        // Painted before the clothes and the face, so that it falls behind them.
        painter.drawRoundedRect(QRectF(x - unit * 1.35, h * 0.22, unit * 2.7, unit * 4.2), unit, unit);
    }
    painter.setBrush(guest.clothes);
    painter.drawEllipse(QRectF(x - unit * 2.6, h * 0.66, unit * 5.2, unit * 5));
    painter.setBrush(QColor(0xE8, 0xB8, 0x96));
    painter.drawRect(QRectF(x - unit * 0.45, h * 0.52, unit * 0.9, unit * 1.6));
    painter.drawEllipse(QRectF(x - unit * 1.1, h * 0.25, unit * 2.2, unit * 2.9));
    painter.setBrush(guest.hair);
    // The fringe has to follow the face, whose top it covers.
    painter.drawChord(QRectF(x - unit * 1.2, h * 0.21, unit * 2.4, unit * 1.9), 0, 180 * 16);
    painter.setBrush(QColor(0x2B, 0x1D, 0x1A));
    for (const qreal side : {-1.0, 1.0}) painter.drawEllipse(QPointF(x + side * unit * 0.42, h * 0.38), unit * 0.13, unit * 0.17);
    painter.setBrush(QColor(0xF0, 0x8C, 0x8C, 120));
    for (const qreal side : {-1.0, 1.0}) painter.drawEllipse(QPointF(x + side * unit * 0.62, h * 0.445), unit * 0.22, unit * 0.13);
    painter.setPen(QPen(QColor(0x9B, 0x3B, 0x3B), unit * 0.09, Qt::SolidLine, Qt::RoundCap));
    painter.setBrush(Qt::NoBrush);
    // Runs from 200 to 340 degrees, through the lowest point at 270, which makes a smile.
    painter.drawArc(QRectF(x - unit * 0.45, h * 0.43, unit * 0.9, unit * 0.6), 200 * 16, 140 * 16);
    // Turns the mouth's pen off again; cameraSceneJpeg draws its heart and confetti afterwards
    // without setting one.
    painter.setPen(Qt::NoPen);
}

}  // namespace

// Poses repeat every four: 0 is the plain couple, 1 adds a heart, 2 swaps the guests and 3 adds
// confetti. A negative pose gives the plain couple.
QByteArray cameraSceneJpeg(QSize size, int pose) {
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal w = size.width();
    const qreal h = size.height();
    QLinearGradient wall(0, 0, 0, h);
    wall.setColorAt(0, QColor(0xF6, 0xE7, 0xD8));
    wall.setColorAt(1, QColor(0xD9, 0xB8, 0x9C));
    painter.fillRect(image.rect(), wall);
    // A floral arch behind the couple.
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < 26; ++i) {
        // Dividing by 25 lets the 26 blossoms span the full half circle, from the left foot over
        // the top to the right foot.
        const qreal angle = M_PI * i / 25.0;
        const QPointF at(w / 2 - std::cos(angle) * h * 0.52, h * 0.62 - std::sin(angle) * h * 0.5);
        painter.setBrush(i % 3 == 0 ? QColor(0xF4, 0x8F, 0xB1) : i % 3 == 1 ? QColor(0xFF, 0xFF, 0xFF) : QColor(0x81, 0xC7, 0x84));
        painter.drawEllipse(at, h * 0.045, h * 0.045);
    }
    for (int i = 0; i < 9; ++i) {
        QRadialGradient light(QPointF(w * (0.05 + 0.11 * i), h * 0.08), h * 0.08);
        light.setColorAt(0, QColor(255, 236, 180, 200));
        // Fading out exactly at the ellipse's edge leaves no visible rim.
        light.setColorAt(1, Qt::transparent);
        painter.setBrush(light);
        painter.drawEllipse(QPointF(w * (0.05 + 0.11 * i), h * 0.08), h * 0.08, h * 0.08);
    }
    // The couple changes places and props from pose to pose.
    const qreal left = w / 2 - h * 0.17;
    const qreal right = w / 2 + h * 0.17;
    const bool swapped = pose % 4 == 2;
    drawGuest(painter, {swapped ? right : left, QColor(0x5A, 0x3A, 0x22), QColor(0xFA, 0xFA, 0xFA), true}, h);
    // The shoulders are 0.52 of the height wide and the centres 0.34 apart, so this guest, drawn
    // second, overlaps the first by 0.18.
    drawGuest(painter, {swapped ? left : right, QColor(0x1F, 0x1A, 0x18), QColor(0x27, 0x3A, 0x5C), false}, h);
    if (pose % 4 == 1) {
        // A heart held up between them.
        const QPointF c(w / 2, h * 0.7);
        const qreal r = h * 0.12;
        QPainterPath heart;
        heart.moveTo(c + QPointF(0, r));
        heart.cubicTo(c + QPointF(-r * 1.5, 0), c + QPointF(-r * 0.8, -r * 1.2), c + QPointF(0, -r * 0.4));
        heart.cubicTo(c + QPointF(r * 0.8, -r * 1.2), c + QPointF(r * 1.5, 0), c + QPointF(0, r));
        painter.setBrush(QColor(0xE1, 0x1D, 0x48));
        painter.drawPath(heart);
    } else if (pose % 4 == 3) {
        // Confetti.
        for (int i = 0; i < 60; ++i) {
            painter.setBrush(QColor::fromHsv((i * 53) % 360, 170, 250));
            // 37 and 61 share no factor with 100, so the 60 pieces all get different columns and
            // different rows.
            painter.drawRect(QRectF(w * ((i * 37 % 100) / 100.0), h * ((i * 61 % 100) / 100.0), h * 0.018, h * 0.03));
        }
    }
    painter.end();
    return encode(image, "JPEG");
}

QByteArray eventMainJpeg(QSize size, const QString& title) {
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient evening(0, 0, size.width(), size.height());
    evening.setColorAt(0, QColor(0x2E, 0x10, 0x65));
    evening.setColorAt(1, QColor(0xBE, 0x18, 0x5D));
    painter.fillRect(image.rect(), evening);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < 14; ++i) {
        // Scatters the lights by index: the second lies at 37 percent of the width and 61 percent
        // of the height.
        const QPointF at(size.width() * ((i * 37) % 100) / 100.0, size.height() * ((i * 61) % 100) / 100.0);
        const qreal radius = size.width() * (0.05 + 0.01 * (i % 5));
        QRadialGradient light(at, radius);
        light.setColorAt(0, QColor(255, 220, 160, 90));
        light.setColorAt(1, Qt::transparent);
        painter.setBrush(light);
        painter.drawEllipse(at, radius, radius);
    }
    const QSize bust(size.width() / 4, size.height() / 2);
    for (int i = 0; i < 2; ++i) {
        const QImage portrait = drawnPortrait(bust, i == 0 ? QColor(0xF4, 0x72, 0xB6) : QColor(0x60, 0xA5, 0xFA));
        QPainterPath oval;
        const QRectF place(size.width() * (0.22 + 0.3 * i), size.height() * 0.2, bust.width(), bust.height());
        oval.addEllipse(place);
        painter.save();
        painter.setClipPath(oval);
        painter.drawImage(place, portrait);
        // Lifts the oval clip; otherwise the title would be cut to the second portrait's oval.
        painter.restore();
    }
    // The title's area ends at 16 percent of the height, above the portraits, which start at 20. A
    // width of 1920 gives 48 pixel text.
    drawTitle(painter, QRect(0, int(size.height() * 0.04), size.width(), int(size.height() * 0.12)), title,
              std::max(20, size.width() / 40));
    painter.end();
    return encode(image, "JPEG");
}

}  // namespace DemoImages
