/*
 * Draws a pill-shaped button by hand and measures it so that its focus growth never needs a new
 * layout. The widget keeps one size; paintEvent scales the whole drawing about the centre by a
 * factor taken from the focus tween, which the focus events keep in step. Setters that change the
 * content's size also call updateGeometry, while a new accent only repaints.
 */
#include "guest/ui/guest_widgets.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include "app/ui/focus_tween.h"
#include "app/ui/kiosk_style.h"

// ---- PillButton ----------------------------------------------------------------------

PillButton::PillButton(Look look, QColor accent, QWidget* parent)
    : QAbstractButton(parent), m_look(look), m_accent(accent), m_focus(new FocusTween(this, 200)) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_focus->setObjectName(QStringLiteral("focus"));
}

void PillButton::setGlyph(char16_t glyph) {
    m_glyph = glyph;
    updateGeometry();
    update();
}

void PillButton::setPixelSize(int pixelSize) {
    m_pixelSize = pixelSize;
    updateGeometry();
    update();
}

void PillButton::setAccent(QColor accent) {
    m_accent = accent;
    update();
}

double PillButton::focusScale() const { return 1.0 + 0.05 * m_focus->value(); }

QSize PillButton::sizeHint() const {
    const QFontMetrics metrics(KioskStyle::font(m_pixelSize, QFont::Bold));
    int width = metrics.horizontalAdvance(text()) + 2 * 28;
    // The glyph is drawn 4 px larger than the text, with a 10 px gap after it. paintEvent adds up
    // the same numbers, so both must change together.
    if (m_glyph) width += m_pixelSize + 4 + 10;
    // Room for the focus growth.
    return {int(width * 1.06) + 4, int((m_pixelSize * 2 + 24) * 1.06)};
}

void PillButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const double grow = focusScale();
    const QPointF centre = QRectF(rect()).center();
    // Moving the origin to the centre and back makes the pill grow evenly on its sides instead of
    // away from the top left corner.
    p.translate(centre);
    p.scale(grow, grow);
    p.translate(-centre);
    // The resting pill, inset so the grown one still fits.
    const QRectF pill = QRectF(rect()).adjusted(width() * 0.03 + 2, height() * 0.03 + 2,
                                                -width() * 0.03 - 2, -height() * 0.03 - 2);
    // Example of the inset: a 200 px wide button loses 8 px on each side, leaving 184; grown by
    // 1.05 that is 193.2, still inside the widget.
    const qreal radius = pill.height() / 2;
    QColor fill = m_look == Look::filled ? m_accent : QColor(255, 255, 255, 14);
    QColor ink = Qt::white;
    QColor edge = m_look == Look::filled ? QColor(Qt::transparent) : QColor(255, 255, 255, 90);
    if (!isEnabled()) {
        fill = m_look == Look::filled ? QColor(255, 255, 255, 30) : QColor(255, 255, 255, 8);
        ink = QColor(255, 255, 255, 90);
        edge = m_look == Look::filled ? QColor(Qt::transparent) : QColor(255, 255, 255, 40);
    } else if (isDown()) {
        fill = fill.lighter(115);
    }
    const double focus = m_focus->value();
    // Focus replaces the resting border, also on an outlined pill, and its alpha follows the tween
    // so the white line fades in.
    if (focus > 0) edge = QColor(255, 255, 255, int(255 * focus));
    QPainterPath shape;
    shape.addRoundedRect(pill, radius, radius);
    p.fillPath(shape, fill);
    if (edge.alpha() > 0) {
        p.setPen(QPen(edge, focus > 0 ? 2.5 : 1.2));
        p.drawPath(shape);
    }
    const QFont label = KioskStyle::font(m_pixelSize, QFont::Bold);
    const QFontMetrics metrics(label);
    const int glyphWidth = m_glyph ? m_pixelSize + 4 + 10 : 0;
    const int content = glyphWidth + metrics.horizontalAdvance(text());
    qreal x = pill.center().x() - content / 2.0;
    p.setPen(ink);
    if (m_glyph) {
        p.setFont(KioskStyle::iconFont(m_pixelSize + 4));
        p.drawText(QRectF(x, pill.top(), m_pixelSize + 4, pill.height()), Qt::AlignCenter,
                   QString(QChar(m_glyph)));
        x += glyphWidth;
    }
    p.setFont(label);
    p.drawText(QRectF(x, pill.top(), content - glyphWidth + 2, pill.height()),
               Qt::AlignVCenter | Qt::AlignLeft, text());
}

// An ignored key event goes on to the parent widget; QAbstractButton's own handling would take
// Space as a click.
void PillButton::keyPressEvent(QKeyEvent* event) { event->ignore(); }
void PillButton::keyReleaseEvent(QKeyEvent* event) { event->ignore(); }

void PillButton::focusInEvent(QFocusEvent* event) {
    QAbstractButton::focusInEvent(event);
    m_focus->sync();
}

void PillButton::focusOutEvent(QFocusEvent* event) {
    QAbstractButton::focusOutEvent(event);
    m_focus->sync();
}
