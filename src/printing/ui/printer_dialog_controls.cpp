/*
 * Draws the tiles and buttons of the printer dialogs by hand and turns taps and focus changes into
 * actions and looks. A tile's focus events start an animation that moves m_progress between 0 and
 * 1; each step asks for a repaint, and the painting mixes the resting and focused colours by that
 * value. A button has no such animation: it looks up its focus state while painting. Both pass
 * keys on unhandled, so a tile's action is reached through activate(), called by a tap or from
 * outside.
 */
#include "printing/ui/printer_dialog_controls.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "app/input_modality.h"
#include "app/ui/kiosk_style.h"
#include "printing/ui/print_icon.h"

// The content must not be null. Giving it this tile as parent makes the tile its owner, so a row
// built without a parent is freed with the tile.
NetworkPrinterTile::NetworkPrinterTile(QWidget* content, std::function<void()> action,
                                       bool selected, QWidget* parent)
    : QWidget(parent), m_action(std::move(action)), m_selected(selected) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    content->setParent(this);
    // Taps on the icon or texts go through to the tile, which handles press and release itself.
    content->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(content);
}

void NetworkPrinterTile::activate() {
    // The action may close the dialog and so delete this tile.
    auto action = m_action;
    // Nothing of the tile may be used after this call; an empty action does nothing.
    if (action) action();
}

// Accepting the press makes Qt send the matching release here; an ignored press would go to the
// parent instead.
void NetworkPrinterTile::mousePressEvent(QMouseEvent* event) { event->accept(); }

void NetworkPrinterTile::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    // A finger that slides off the tile before lifting cancels the tap.
    if (rect().contains(event->position().toPoint())) activate();
}

void NetworkPrinterTile::keyPressEvent(QKeyEvent* event) { event->ignore(); }

void NetworkPrinterTile::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    m_focused = true;
    animateTo(1);
}

void NetworkPrinterTile::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    m_focused = false;
    animateTo(0);
}

// Starts from the progress drawn now, so a focus lost halfway does not jump: at 0.4 the tile fades
// from 0.4 to 0. The one animation is created on first use and then reused.
void NetworkPrinterTile::animateTo(double target) {
    if (!m_animation) {
        m_animation = new QVariantAnimation(this);
        m_animation->setDuration(200);
        connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            m_progress = v.toDouble();
            update();
        });
    }
    m_animation->stop();
    m_animation->setStartValue(m_progress);
    m_animation->setEndValue(target);
    m_animation->start();
}

void NetworkPrinterTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The inset leaves room for the glow, whose widest ring grows by 3 back to the widget's edge.
    const QRectF r = QRectF(rect()).adjusted(3, 3, -3, -3);
    QPainterPath shape;
    shape.addRoundedRect(r, kRadius, kRadius);
    // Only keyboard users see a focus; a tap shows the plain look.
    const double t = InputModality::instance().isKeyboard() ? m_progress : 0.0;
    const QColor restFill = m_selected ? QColor(255, 255, 255, 20) : QColor(0, 0, 0, 0);
    const QColor restBorder = m_selected ? QColor(255, 255, 255, 60) : QColor(255, 255, 255, 24);
    // Moves each channel, alpha included, linearly from a to b: t = 0 gives a, 1 gives b.
    auto mix = [t](QColor a, QColor b) {
        return QColor::fromRgbF(
            a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
            a.blueF() + (b.blueF() - a.blueF()) * t, a.alphaF() + (b.alphaF() - a.alphaF()) * t);
    };
    if (t > 0) {
        // Each ring's radius grows with its offset, which keeps the corners concentric; the
        // strength follows t, so the glow fades in with the colours.
        for (int i = 3; i >= 1; --i) {
            QPainterPath glow;
            glow.addRoundedRect(r.adjusted(-i, -i, i, i), kRadius + i, kRadius + i);
            p.setPen(QPen(KioskStyle::faded(KioskStyle::kBlue, 0.12 * t), 2));
            p.drawPath(glow);
        }
    }
    p.fillPath(shape, mix(restFill, KioskStyle::faded(KioskStyle::kBlue, 0.3)));
    p.setPen(QPen(mix(restBorder, KioskStyle::kBlue), 2));
    p.drawPath(shape);
}

// Returns a row without a parent, so the caller has to hand it on, as to a NetworkPrinterTile. A
// line without its own colour falls back: with two lines and one colour, the second is drawn in
// translucent white.
QWidget* printerTileContent(char16_t glyph, const QColor& glyphColour, const QStringList& lines,
                            const QList<QColor>& colours, char16_t trailing,
                            const QColor& trailingColour) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    layout->addWidget(new PrintIcon(glyph, 26, glyphColour, false, row), 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    for (int i = 0; i < lines.size(); ++i) {
        auto* label = new QLabel(lines[i], row);
        // Keeps markup characters in a line from being read as rich text.
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setFont(KioskStyle::font(i == 0 ? 16 : 13, i == 0 ? QFont::Bold : QFont::Normal));
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText,
                         i < colours.size()
                             ? colours[i]
                             : (i == 0 ? QColor(Qt::white) : QColor(255, 255, 255, 150)));
        label->setPalette(palette);
        label->setObjectName(QStringLiteral("tile_line_%1").arg(i));
        texts->addWidget(label);
    }
    // The texts take the spare width, which pushes a trailing icon to the right edge.
    layout->addLayout(texts, 1);
    if (trailing)
        layout->addWidget(new PrintIcon(trailing, 22, trailingColour, false, row), 0,
                          Qt::AlignVCenter);
    return row;
}

PrintDialogButton::PrintDialogButton(const QString& text, const QColor& colour, bool filled,
                                     QWidget* parent)
    : QAbstractButton(parent), m_colour(colour), m_filled(filled) {
    setText(text);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setMinimumHeight(48);
}

// Measures with the font paintEvent() draws with; change both together, or the text may no longer
// fit. The extra 48 leaves 24 on each side.
QSize PrintDialogButton::sizeHint() const {
    const QFontMetrics fm(KioskStyle::font(15, QFont::Bold));
    return {fm.horizontalAdvance(text()) + 48, 48};
}

// QAbstractButton would click on Space and move the focus on arrow keys; ignoring press and
// release leaves both to the parents.
void PrintDialogButton::keyPressEvent(QKeyEvent* event) { event->ignore(); }
void PrintDialogButton::keyReleaseEvent(QKeyEvent* event) { event->ignore(); }

void PrintDialogButton::focusInEvent(QFocusEvent* event) {
    QAbstractButton::focusInEvent(event);
    update();
}

void PrintDialogButton::focusOutEvent(QFocusEvent* event) {
    QAbstractButton::focusOutEvent(event);
    update();
}

void PrintDialogButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(2, 2, -2, -2);
    QPainterPath shape;
    shape.addRoundedRect(r, 12, 12);
    const bool focused = showsFocusFrame(this);
    QColor ink = m_filled ? QColor(Qt::white) : m_colour;
    if (focused) {
        p.fillPath(shape, Qt::white);
        ink = m_colour;
    } else if (m_filled) {
        // The shadow is painted first, 2 lower, so the fill covers all but its bottom edge.
        QPainterPath lift;
        lift.addRoundedRect(r.translated(0, 2), 12, 12);
        p.fillPath(lift, QColor(0, 0, 0, 60));
        p.fillPath(shape, m_colour);
    } else {
        p.setPen(QPen(KioskStyle::faded(m_colour, 0.5), 1.5));
        p.drawPath(shape);
    }
    p.setPen(ink);
    p.setFont(KioskStyle::font(15, QFont::Bold));
    p.drawText(rect(), Qt::AlignCenter, text());
}
