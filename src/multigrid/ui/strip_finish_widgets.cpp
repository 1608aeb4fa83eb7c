/*
 * Draws three widgets by hand: a round button with a glyph or spinner, a dark layer with a spinner
 * and one line of text, and a tilted card with a picture. The setters of the button and the card
 * store a value and ask for a repaint, and the paint methods work from that state alone. Spinners
 * and the layer's label are child widgets, so they are positioned by code and not painted here.
 */
#include "multigrid/ui/strip_finish_widgets.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include "app/ui/busy_ring.h"
#include "app/ui/kiosk_style.h"

StripRoundButton::StripRoundButton(int diameter, QColor accent, QWidget* parent)
    : QAbstractButton(parent),
      m_diameter(diameter),
      m_accent(accent),
      m_ring(new BusyRing(diameter / 3, QColor(Qt::white), 3, this)) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    m_ring->hide();
}

void StripRoundButton::setGlyph(char16_t glyph) {
    m_glyph = glyph;
    update();
}

// The button stays enabled while busy, because disabling it would take its focus away. The spinner
// is placed from the current width, so the button needs its size before this call.
void StripRoundButton::setBusy(bool busy) {
    m_busy = busy;
    m_ring->setVisible(busy);
    m_ring->move((width() - m_ring->width()) / 2, (m_diameter - m_ring->height()) / 2 + 4);
    update();
}

QSize StripRoundButton::sizeHint() const {
    // Leaves 48 pixels beyond the diameter for the label: a diameter of 120 asks for 180 by 168,
    // one of 200 for 240 by 248.
    return {std::max(m_diameter + 40, 180), m_diameter + 48};
}

void StripRoundButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF disc((width() - m_diameter) / 2.0, 4, m_diameter - 8, m_diameter - 8);
    // Busy and disabled share the grey disc and the faded label; they differ in that busy hides
    // the glyph.
    const bool live = isEnabled() && !m_busy;
    QColor fill = live ? m_accent : QColor(0x55, 0x5A, 0x66);
    if (isDown()) fill = fill.darker(120);
    p.setBrush(fill);
    p.setPen(hasFocus() ? QPen(KioskStyle::kBlue.lighter(130), 4)
                        : QPen(QColor(255, 255, 255, 70), 1.5));
    p.drawEllipse(disc);
    if (!m_busy && m_glyph) {
        p.setPen(live ? QColor(Qt::white) : QColor(255, 255, 255, 140));
        p.setFont(KioskStyle::iconFont(m_diameter / 2));
        p.drawText(disc, Qt::AlignCenter, QString(QChar(m_glyph)));
    }
    p.setPen(live ? QColor(Qt::white) : QColor(255, 255, 255, 140));
    p.setFont(KioskStyle::font(16, QFont::Bold));
    p.drawText(QRectF(0, m_diameter + 2, width(), height() - m_diameter - 2),
               Qt::AlignHCenter | Qt::AlignTop, text());
}

// Ignored keys travel on to the parent widget; QAbstractButton would otherwise handle some itself,
// such as Space as a click.
void StripRoundButton::keyPressEvent(QKeyEvent* event) { event->ignore(); }
void StripRoundButton::keyReleaseEvent(QKeyEvent* event) { event->ignore(); }

void StripRoundButton::focusInEvent(QFocusEvent* event) {
    QAbstractButton::focusInEvent(event);
    update();
}

void StripRoundButton::focusOutEvent(QFocusEvent* event) {
    QAbstractButton::focusOutEvent(event);
    update();
}

StripBusyLayer::StripBusyLayer(QWidget* parent)
    : QWidget(parent),
      m_ring(new BusyRing(64, QColor(0x60, 0xA5, 0xFA), 5, this)),
      m_label(new QLabel(this)) {
    m_label->setAlignment(Qt::AlignCenter);
    m_label->setFont(KioskStyle::font(22, QFont::Bold));
    m_label->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
}

void StripBusyLayer::setText(const QString& text) { m_label->setText(text); }
QString StripBusyLayer::text() const { return m_label->text(); }

void StripBusyLayer::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, 150));
}

void StripBusyLayer::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The spinner ends 10 pixels above the middle and the text starts 10 below it: at a height of
    // 800 that is 390 and 410.
    m_ring->move((width() - m_ring->width()) / 2, height() / 2 - m_ring->height() - 10);
    m_label->setGeometry(0, height() / 2 + 10, width(), 40);
}

StripPictureCard::StripPictureCard(QWidget* parent) : QWidget(parent) {}

void StripPictureCard::setPicture(const QImage& picture) {
    m_picture = picture;
    update();
}

void StripPictureCard::setPlaceholder(const QString& text) {
    m_placeholder = text;
    update();
}

void StripPictureCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    if (m_picture.isNull()) {
        p.setPen(QColor(255, 255, 255, 150));
        p.setFont(KioskStyle::iconFont(72));
        p.drawText(QRectF(0, 0, width(), height() / 2.0 + 20), Qt::AlignHCenter | Qt::AlignBottom,
                   QString(QChar(StripFinishStyle::kBrokenImage)));
        p.setFont(KioskStyle::font(20));
        p.drawText(QRectF(0, height() / 2.0 + 36, width(), 40), Qt::AlignHCenter | Qt::AlignTop,
                   m_placeholder);
        return;
    }
    const int pad = 14;
    // Besides the white border, 40 pixels stay free for the tilted corners and the shadow. A
    // widget of 468 by 668 leaves room for 400 by 600, so a 600 by 1800 picture shows at 200 by
    // 600 on a card of 228 by 628. The lower bound of 1 keeps the room positive in a tiny widget.
    const QSizeF room(std::max(1, width() - 2 * pad - 40), std::max(1, height() - 2 * pad - 40));
    QSizeF shown = QSizeF(m_picture.size()).scaled(room, Qt::KeepAspectRatio);
    // With the origin in the middle, the card turns about its own centre, and the rectangles below
    // are laid out around zero. QPainter wants degrees, the tilt is in radians.
    p.translate(width() / 2.0, height() / 2.0);
    p.rotate(m_tilt * 180.0 / M_PI);
    const QRectF card(-shown.width() / 2 - pad, -shown.height() / 2 - pad, shown.width() + 2 * pad,
                      shown.height() + 2 * pad);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 90));
    p.drawRoundedRect(card.translated(0, 10), 10, 10);
    p.setBrush(Qt::white);
    p.drawRoundedRect(card, 10, 10);
    p.drawImage(QRectF(-shown.width() / 2, -shown.height() / 2, shown.width(), shown.height()),
                m_picture);
}
