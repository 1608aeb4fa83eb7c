/*
 * Paints a pill-shaped button by hand in the current theme's colours and sizes it from its text
 * and optional icon. The setters and the focus and hover handlers record a change and ask for a
 * repaint; paintEvent() then works out the whole look again from style, enabled, pressed, hover
 * and focus state. sizeHint() and paintEvent() add up the content width separately, and the two
 * sums must agree or the padding comes out wrong.
 */
#include "app/kiosk_button.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include "app/app_theme.h"
#include "app/input_modality.h"

namespace {
constexpr int kHeight = 48;
constexpr int kPadding = 24;
constexpr int kIconGap = 8;

QFont iconFont() {
    QFont f(QStringLiteral("Material Icons"));
    // Matches the 20 px icon width that sizeHint() and paintEvent() reckon with, so all of them
    // change together.
    f.setPixelSize(20);
    return f;
}
}  // namespace

KioskButton::KioskButton(const QString& text, Style style, QWidget* parent)
    : QAbstractButton(parent), m_style(style) {
    setText(text);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setFont(AppTheme::labelLarge());
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void KioskButton::setStyle(Style style) {
    m_style = style;
    // A style changes colours only, so a repaint is enough and the layout stays as it is.
    update();
}

void KioskButton::setIconGlyph(char16_t glyph) {
    m_glyph = glyph;
    // An icon widens the size hint by 28 px; without this call the layout would keep the old
    // width.
    updateGeometry();
    update();
}

QSize KioskButton::sizeHint() const {
    // A 100 px text gives 148, or 176 with an icon; a 10 px text gives 58 and is raised to 64.
    int width = fontMetrics().horizontalAdvance(text()) + 2 * kPadding;
    if (m_glyph) width += 20 + kIconGap;
    return {std::max(width, 64), kHeight};
}

QSize KioskButton::minimumSizeHint() const { return sizeHint(); }

void KioskButton::paintEvent(QPaintEvent*) {
    const ColorScheme& s = AppTheme::current().scheme();
    QColor background = Qt::transparent;
    QColor foreground;
    QColor border = Qt::transparent;
    switch (m_style) {
        case Style::filled:
            background = QColor::fromRgba(s.primary);
            foreground = QColor::fromRgba(s.onPrimary);
            break;
        case Style::tonal:
            background = QColor::fromRgba(s.secondaryContainer);
            foreground = QColor::fromRgba(s.onSecondaryContainer);
            break;
        case Style::text: foreground = QColor::fromRgba(s.primary); break;
        case Style::outlined:
            foreground = QColor::fromRgba(s.primary);
            border = QColor::fromRgba(s.outline);
            break;
        case Style::danger:
            background = QColor::fromRgba(s.error);
            foreground = QColor::fromRgba(s.onError);
            break;
    }
    // Runs after the switch so that it overrides the style's colours. Text and outlined buttons
    // have no background and get none here either.
    if (!isEnabled()) {
        foreground = QColor::fromRgba(s.onSurface);
        foreground.setAlphaF(0.38f);
        if (background.alpha() > 0) {
            background = QColor::fromRgba(s.onSurface);
            background.setAlphaF(0.12f);
        }
    }

    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // At the usual height of 48 px this leaves 44, so the radius is 22 and both ends are half
    // circles.
    const QRectF r = QRectF(rect()).adjusted(2, 2, -2, -2);
    const qreal radius = r.height() / 2;
    QPainterPath shape;
    shape.addRoundedRect(r, radius, radius);
    p.fillPath(shape, background);
    if (border.alpha() > 0) {
        p.setPen(QPen(border, 1));
        p.drawPath(shape);
    }
    // State layer: hover and press tint the button with its text colour.
    if (isEnabled() && (isDown() || m_hovered)) {
        QColor layer = foreground;
        layer.setAlphaF(isDown() ? 0.12f : 0.08f);
        p.fillPath(shape, layer);
    }
    // Drawn after the fill and the state layer, so neither of them covers the frame.
    if (showsFocusFrame(this)) paintFocusFrame(p, r, radius);

    p.setPen(foreground);
    const QFontMetrics fm = fontMetrics();
    int contentWidth = fm.horizontalAdvance(text());
    if (m_glyph) contentWidth += 20 + kIconGap;
    // Icon and text are centred as one group: at width 176 with a 100 px text, x is 24 and the
    // text starts at 52.
    int x = (width() - contentWidth) / 2;
    if (m_glyph) {
        p.setFont(iconFont());
        p.drawText(QRect(x, 0, 20, height()), Qt::AlignCenter, QString(QChar(m_glyph)));
        x += 20 + kIconGap;
    }
    p.setFont(font());
    p.drawText(QRect(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

// The base class is left out because it would handle Space and the arrow keys itself; an ignored
// event goes on to the parent widget.
void KioskButton::keyPressEvent(QKeyEvent* event) {
    // Taps by key come from the application bindings; arrows move the focus.
    event->ignore();
}

void KioskButton::keyReleaseEvent(QKeyEvent* event) { event->ignore(); }

void KioskButton::focusInEvent(QFocusEvent* event) {
    QAbstractButton::focusInEvent(event);
    update();
}

void KioskButton::focusOutEvent(QFocusEvent* event) {
    QAbstractButton::focusOutEvent(event);
    update();
}

void KioskButton::enterEvent(QEnterEvent* event) {
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void KioskButton::leaveEvent(QEvent* event) {
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}
