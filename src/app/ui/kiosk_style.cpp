/*
 * Supplies colours, fonts, drawing helpers and picture loading as free functions that keep no
 * state between calls. The three loaders differ in where the bytes come from, then meet in
 * readLimited(), which checks the size in the header before any pixels are decoded. A null image
 * is their one sign of failure.
 */
#include "app/ui/kiosk_style.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include "app/app_theme.h"
#include "app/image_limits.h"

namespace KioskStyle {

namespace {

int wholePixels(double pixelSize) { return qMax(1, qRound(pixelSize)); }

// Refused before decoding when the header names a bitmap past the limit (or
// no size at all), like any malformed picture.
QImage readLimited(QImageReader& reader) {
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (!size.isValid() || !ImageLimits::fitsDecodedArea(size)) return {};
    // The reader counts in megabytes, so the byte limit is divided, rounding down. It must stay at
    // one megabyte or more, because 0 switches the reader's limit off.
    reader.setAllocationLimit(int(ImageLimits::kMaxDecodedBitmapBytes / (1024 * 1024)));
    return reader.read();
}

}  // namespace

QColor faded(QColor colour, double opacity) {
    // Replaces the alpha the colour came with instead of multiplying it: a half-clear colour faded
    // to 1 becomes opaque.
    colour.setAlphaF(float(qBound(0.0, opacity, 1.0)));
    return colour;
}

QColor white(double alpha) {
    QColor c(Qt::white);
    // Not clamped, unlike faded(), so callers keep alpha within 0..1; the same holds for black().
    c.setAlphaF(float(alpha));
    return c;
}

QColor black(double alpha) {
    QColor c(Qt::black);
    c.setAlphaF(float(alpha));
    return c;
}

QFont iconFont(double pixelSize) {
    QFont f(QStringLiteral("Material Icons"));
    f.setPixelSize(wholePixels(pixelSize));
    return f;
}

QFont font(double pixelSize, int weight) { return AppTheme::font(wholePixels(pixelSize), weight); }

QFont monoFont(double pixelSize, int weight) {
    QFont f(QStringLiteral("DejaVu Sans Mono"));
    f.setStyleHint(QFont::Monospace);
    f.setPixelSize(wholePixels(pixelSize));
    f.setWeight(QFont::Weight(weight));
    return f;
}

QString glyph(char16_t code) { return QString(QChar(code)); }

void drawGlyph(QPainter& painter, const QRectF& rect, char16_t code, double pixelSize,
               const QColor& color, bool outlined) {
    const QFont f = iconFont(pixelSize);
    const QString text = glyph(code);
    if (!outlined) {
        painter.save();
        painter.setFont(f);
        painter.setPen(color);
        painter.drawText(rect, Qt::AlignCenter, text);
        painter.restore();
        return;
    }
    QPainterPath path;
    path.addText(0, 0, f, text);
    // Text is added on its baseline at the origin, so the outline's own bounds, not the font's
    // metrics, put it in the centre.
    path.translate(rect.center() - path.boundingRect().center());
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    // The edge grows with the icon: 48 pixels give a pen of 3, and 16 or less give 1.
    painter.setPen(QPen(color, std::max(1.0, pixelSize / 16.0)));
    painter.drawPath(path);
    painter.restore();
}

void drawGlow(QPainter& painter, const QRectF& circle, const QColor& color, double blur) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const int rings = 6;
    // Painted from the widest ring inwards, so the discs overlap and the colour builds up towards
    // the circle. With an opaque colour and a blur of 12, the first ring reaches 12 pixels out at
    // alpha 0.04, the last 2 pixels out at 0.27.
    for (int i = rings; i >= 1; --i) {
        const double grow = blur * i / rings;
        QColor c = color;
        c.setAlphaF(float(color.alphaF() * (1.0 - double(i - 1) / rings) / rings * 1.6));
        painter.setBrush(c);
        painter.drawEllipse(circle.adjusted(-grow, -grow, grow, grow));
    }
    painter.restore();
}

QLabel* plainLabel(QWidget* parent, const QFont& font, const QColor& colour, bool wrap) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(wrap);
    label->setFont(font);
    setLabelColour(label, colour);
    return label;
}

void setLabelColour(QLabel* label, const QColor& colour) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

QImage loadAsset(const QString& key) {
    QFile file(QStringLiteral(":/") + key);
    if (!file.open(QIODevice::ReadOnly)) return {};
    QImageReader reader(&file);
    return readLimited(reader);
}

QImage loadImageFile(const QString& path) {
    QImageReader reader(path);
    return readLimited(reader);
}

QImage decodeImageBytes(const QByteArray& bytes) {
    if (bytes.isEmpty()) return {};
    // Declared before the reader, which holds a pointer to it, so it is destroyed after the
    // reader.
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly)) return {};
    QImageReader reader(&buffer);
    return readLimited(reader);
}

}  // namespace KioskStyle
