/*
 * Supplies translucent colours, fonts and two painting helpers for glyphs and glows. Both helpers
 * save and restore the painter, so a caller's pen, brush and font survive the call.
 */
#include "camera/ui/camera_ui_style.h"

#include <QPainter>
#include <QPainterPath>

#include "app/app_theme.h"

namespace CameraUiStyle {

QColor white(double alpha) {
    QColor c(Qt::white);
    c.setAlphaF(float(alpha));
    return c;
}

QColor black(double alpha) {
    QColor c(Qt::black);
    c.setAlphaF(float(alpha));
    return c;
}

// Rounds to the nearest whole pixel, 13.5 to 14, and stays at 1 or more because Qt rejects a pixel
// size of zero or less.
QFont iconFont(double pixelSize) {
    QFont f(QStringLiteral("Material Icons"));
    f.setPixelSize(std::max(1, int(pixelSize + 0.5)));
    return f;
}

QFont font(double pixelSize, bool bold) {
    return AppTheme::font(std::max(1, int(pixelSize + 0.5)), bold ? QFont::Bold : QFont::Normal);
}

void drawGlyph(QPainter& painter, const QRectF& rect, char16_t glyph, double pixelSize,
               const QColor& color, bool outlined) {
    const QFont f = iconFont(pixelSize);
    const QString text = QString(QChar(glyph));
    if (!outlined) {
        painter.save();
        painter.setFont(f);
        painter.setPen(color);
        painter.drawText(rect, Qt::AlignCenter, text);
        painter.restore();
        return;
    }
    // Stroking needs the glyph as a path. addText places it by its baseline, so it is moved to
    // centre its real bounds in rect.
    QPainterPath path;
    path.addText(0, 0, f, text);
    path.translate(rect.center() - path.boundingRect().center());
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(color, std::max(1.0, pixelSize / 16.0)));
    painter.drawPath(path);
    painter.restore();
}

void drawGlow(QPainter& painter, const QRectF& circle, const QColor& color, double blur) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const int rings = 6;
    // Paints from the largest ring inwards; the discs overlap, so the glow gets denser towards the
    // circle. With blur 8 and alpha 0.4 the outermost grows by 8 at about 0.018, the innermost by
    // 1.3 at about 0.107.
    for (int i = rings; i >= 1; --i) {
        const double grow = blur * i / rings;
        QColor c = color;
        c.setAlphaF(float(color.alphaF() * (1.0 - double(i - 1) / rings) / rings * 1.6));
        painter.setBrush(c);
        painter.drawEllipse(circle.adjusted(-grow, -grow, grow, grow));
    }
    painter.restore();
}

}  // namespace CameraUiStyle
