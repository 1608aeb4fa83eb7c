/*
 * Provides the fonts, colour arithmetic and palette helpers that console widgets share. Nothing
 * here keeps state: the functions return a value, paint with the painter they are given or change
 * the widget passed in. Palette changes build on the widget's current palette, so the order of
 * calls on one widget matters.
 */
#include "console/ui/console_style.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>

#include "app/app_theme.h"

namespace ConsoleStyle {

QFont iconFont(int pixelSize) {
    QFont f(QStringLiteral("Material Icons"));
    f.setPixelSize(pixelSize);
    return f;
}

QFont font(int pixelSize, int weight) { return AppTheme::font(pixelSize, weight); }

QFont monospace(int pixelSize) {
    QFont f(QStringLiteral("DejaVu Sans Mono"));
    f.setStyleHint(QFont::Monospace);
    f.setPixelSize(pixelSize);
    return f;
}

// Takes a single UTF-16 unit, so a code point above 0xFFFF does not fit.
QString glyph(char16_t code) { return QString(QChar(code)); }

// Replaces the colour's alpha; it does not multiply with the one already there.
QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(float(alpha));
    return color;
}

// Alpha is mixed too: from 0.20 to 1.0 at t = 0.5 gives 0.60. There is no clamping, so t must stay
// within 0 to 1.
QColor mix(const QColor& a, const QColor& b, double t) {
    const auto lerp = [t](double x, double y) { return x + (y - x) * t; };
    QColor out;
    out.setRgbF(float(lerp(a.redF(), b.redF())), float(lerp(a.greenF(), b.greenF())),
                float(lerp(a.blueF(), b.blueF())), float(lerp(a.alphaF(), b.alphaF())));
    return out;
}

void paintPanel(QPainter& painter, const QRectF& rect, qreal radius, const QColor& fill, const QColor& border) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // Half a pixel inwards puts the 1 px border on pixel centres, where it is drawn sharp and
    // inside the rectangle.
    path.addRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    painter.fillPath(path, fill);
    if (border.alpha() > 0) {
        painter.setPen(QPen(border, 1));
        painter.drawPath(path);
    }
    painter.restore();
}

void applyDarkPalette(QWidget* widget, const QColor& ground) {
    QPalette p = widget->palette();
    for (QPalette::ColorRole role : {QPalette::Window, QPalette::Base, QPalette::AlternateBase, QPalette::Button}) {
        p.setColor(role, ground);
    }
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        p.setColor(role, kText);
    }
    p.setColor(QPalette::PlaceholderText, kMuted);
    p.setColor(QPalette::Highlight, kAccent);
    p.setColor(QPalette::HighlightedText, kText);
    widget->setPalette(p);
}

void fillWith(QWidget* widget, const QColor& color) {
    applyDarkPalette(widget, color);
    // The fill uses the palette's Window role, which the call above has just set.
    widget->setAutoFillBackground(true);
}

QWidget* centredTextRow(QWidget* label, int maxWidth, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    // The row becomes the label's parent and so its owner.
    label->setParent(row);
    label->setMaximumWidth(maxWidth);
    layout->addStretch(1);
    // With stretches 1:2:1 the label gets about half the row, 400 of 800 px, until maxWidth caps
    // it.
    layout->addWidget(label, 2);
    layout->addStretch(1);
    return row;
}

// Call it after applyDarkPalette() on the same widget, which sets these roles back to kText.
void setTextColor(QWidget* widget, const QColor& color) {
    QPalette p = widget->palette();
    p.setColor(QPalette::WindowText, color);
    p.setColor(QPalette::ButtonText, color);
    p.setColor(QPalette::Text, color);
    widget->setPalette(p);
}

}  // namespace ConsoleStyle
