/*
 * Draws one glyph of the icon font, with or without a tinted disc behind it, and lets mouse events
 * through to the widget beneath.
 */
#include "printing/ui/print_icon.h"

#include <QPainter>

#include "app/ui/kiosk_style.h"

PrintIcon::PrintIcon(char16_t glyph, int size, QColor colour, bool badge, QWidget* parent)
    : QWidget(parent), m_glyph(glyph), m_size(size), m_colour(colour), m_badge(badge) {
    setFixedSize(sizeHint());
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void PrintIcon::setGlyph(char16_t glyph, QColor colour) {
    m_glyph = glyph;
    m_colour = colour;
    update();
}

QSize PrintIcon::sizeHint() const {
    // A badge doubles the side, so a 24 pixel glyph sits in a 48 pixel disc.
    const int side = m_badge ? m_size * 2 : m_size;
    return {side, side};
}

void PrintIcon::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (m_badge) {
        p.setPen(Qt::NoPen);
        p.setBrush(KioskStyle::faded(m_colour, 0.18));
        p.drawEllipse(rect());
    }
    p.setPen(m_colour);
    p.setFont(KioskStyle::iconFont(m_size));
    p.drawText(rect(), Qt::AlignCenter, KioskStyle::glyph(m_glyph));
}
