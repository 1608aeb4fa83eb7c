/*
 * Draws a chip that reports a hold by touch, mouse or key through changed(true) and
 * changed(false). The inputs meet in pressAt() and release(), which share m_held so that a hold
 * gives one signal at either end; moveTo() ends a hold that leaves the chip. The look is separate:
 * a press does not light the chip by itself, setPressed() does, by running m_level between 0 and 1
 * for paintEvent() to blend from. Keys count only when the host gives the chip a focus policy with
 * Qt::TabFocus.
 */
#include "app/hold_to_compare_button.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTouchEvent>
#include <QVariantAnimation>

#include "app/app_theme.h"
#include "app/input_modality.h"

namespace {

constexpr char16_t kCompareGlyph = 0xE3B9;  // Material "compare"
constexpr int kHeight = 40;
constexpr int kPadding = 16;
constexpr int kIconSize = 18;
constexpr int kGap = 8;

const QColor kBlue(0x44, 0x8A, 0xFF);

// Linear in each channel, alpha included: halfway between alpha 140 and 255 lies about 198.
QColor mix(const QColor& a, const QColor& b, double t) {
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t,
                            a.greenF() + (b.greenF() - a.greenF()) * t,
                            a.blueF() + (b.blueF() - a.blueF()) * t,
                            a.alphaF() + (b.alphaF() - a.alphaF()) * t);
}

QString label() { return QStringLiteral("按住对比"); }

QFont labelFont(bool bold) { return AppTheme::font(14, bold ? QFont::Bold : QFont::Medium); }

// The keys that hold the focused chip: the activate keys, but not the
// keypad's shutter and confirm keys, which stay the screen's.
bool isHoldKey(int key) {
    return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space ||
           key == Qt::Key_Select;
}

}  // namespace

HoldToCompareButton::HoldToCompareButton(QWidget* parent)
    : QWidget(parent), m_animation(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("HoldToCompareButton"));
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_AcceptTouchEvents);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_animation->setDuration(kAnimationMs);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_level = value.toDouble();
        update();
    });
    // The ring shows only in keyboard mode.
    connect(&InputModality::instance(), &InputModality::modeChanged, this, [this] { update(); });
}

void HoldToCompareButton::setPressed(bool pressed) {
    if (pressed == m_pressed) return;
    m_pressed = pressed;
    m_animation->stop();
    // Out of sight the level jumps to its end, so the chip already looks right when it is shown.
    if (!isVisible()) {
        m_level = pressed ? 1 : 0;
        update();
        return;
    }
    // Starts from the level reached so far: a release at 0.4 fades from 0.4 to 0 without a jump to
    // 1.
    m_animation->setStartValue(m_level);
    m_animation->setEndValue(pressed ? 1.0 : 0.0);
    m_animation->start();
}

QSize HoldToCompareButton::sizeHint() const {
    // Measured in bold, the weight the label takes from half level on, so that the size stays put
    // as the weight changes; the width is 58 pixels plus the text.
    const QFontMetrics metrics(labelFont(true));
    return {kPadding * 2 + kIconSize + kGap + metrics.horizontalAdvance(label()), kHeight};
}

void HoldToCompareButton::pressAt(QPointF at) {
    if (m_held) return;
    m_held = true;
    m_pressAt = at;
    emit changed(true);
}

void HoldToCompareButton::moveTo(QPointF at) {
    if (!m_held) return;
    // Both must be true: a finger that slips just over the edge but stays within kTouchSlop of its
    // start keeps the hold, and so does one that travels far inside the chip.
    if ((at - m_pressAt).manhattanLength() > kTouchSlop && !rect().contains(at.toPoint())) release();
}

void HoldToCompareButton::release() {
    m_heldKey = 0;
    if (!m_held) return;
    // Cleared before the signal: a listener that hides or disables the chip comes back into
    // release(), which then finds nothing to end.
    m_held = false;
    emit changed(false);
}

bool HoldToCompareButton::event(QEvent* event) {
    switch (event->type()) {
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd: {
            auto* touch = static_cast<QTouchEvent*>(event);
            const QList<QEventPoint>& points = touch->points();
            if (points.isEmpty()) return true;
            const QEventPoint& point = points.first();
            if (event->type() == QEvent::TouchBegin) {
                pressAt(point.position());
            } else if (event->type() == QEvent::TouchEnd) {
                release();
            } else {
                moveTo(point.position());
            }
            event->accept();
            return true;
        }
        case QEvent::TouchCancel:
            release();
            event->accept();
            return true;
        // Once the mouse grab is lost the button's release may go elsewhere, so the hold ends now.
        case QEvent::UngrabMouse:
            release();
            break;
        default:
            break;
    }
    return QWidget::event(event);
}

void HoldToCompareButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    pressAt(event->position());
}

void HoldToCompareButton::mouseMoveEvent(QMouseEvent* event) { moveTo(event->position()); }

void HoldToCompareButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) release();
}

void HoldToCompareButton::keyPressEvent(QKeyEvent* event) {
    // Only a host that lets the keypad reach the chip lets keys hold it.
    if (!(focusPolicy() & Qt::TabFocus) || !isHoldKey(event->key()) ||
        (event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
        // Ignored keys travel on to the parent widget; the keypad modifier alone does not rule a
        // key out, as the keypad's Enter carries it.
        event->ignore();
        return;
    }
    // A held key repeats: the press holds until its own key goes up.
    if (!event->isAutoRepeat() && !m_held) {
        pressAt(QRectF(rect()).center());
        m_heldKey = event->key();
    }
    event->accept();
}

void HoldToCompareButton::keyReleaseEvent(QKeyEvent* event) {
    if (!(focusPolicy() & Qt::TabFocus) || !isHoldKey(event->key())) {
        event->ignore();
        return;
    }
    // With Space holding, an Enter pressed and let go changes nothing; only Space going up ends
    // the hold.
    if (!event->isAutoRepeat() && event->key() == m_heldKey) release();
    event->accept();
}

void HoldToCompareButton::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    update();
}

void HoldToCompareButton::focusOutEvent(QFocusEvent* event) {
    // The key's release will go to the control that has the focus now.
    if (m_heldKey) release();
    QWidget::focusOutEvent(event);
    update();
}

void HoldToCompareButton::hideEvent(QHideEvent* event) {
    // A chip that goes while held must not leave the host comparing.
    release();
    QWidget::hideEvent(event);
}

void HoldToCompareButton::changeEvent(QEvent* event) {
    // A disabled widget gets no more mouse or key events, so the release would not arrive.
    if (event->type() == QEvent::EnabledChange && !isEnabled()) release();
    QWidget::changeEvent(event);
}

void HoldToCompareButton::paintEvent(QPaintEvent*) {
    const double t = m_level;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Three pixels are kept free on each side for the glow, whose widest outline reaches the
    // widget's edge; at a height of 40 the chip is 34 high.
    const QRectF chip = QRectF(rect()).adjusted(3, 3, -3, -3);
    const qreal radius = chip.height() / 2;
    if (t > 0) {
        // The glow of the pressed chip.
        for (int i = 3; i >= 1; --i) {
            QColor glow = kBlue;
            // At full level the outlines get alpha 0.04, 0.06 and 0.12 from the widest inwards;
            // they overlap, so the glow thickens towards the chip.
            glow.setAlphaF(0.12 * t / i);
            p.setPen(Qt::NoPen);
            p.setBrush(glow);
            p.drawRoundedRect(chip.adjusted(-i, -i, i, i), radius + i, radius + i);
        }
    }
    if (showsFocusFrame(this)) {
        p.setPen(QPen(Qt::white, 2));
        p.setBrush(Qt::NoBrush);
        const QRectF ring = QRectF(rect()).adjusted(1, 1, -1, -1);
        p.drawRoundedRect(ring, ring.height() / 2, ring.height() / 2);
    }
    QPainterPath shape;
    shape.addRoundedRect(chip, radius, radius);
    p.fillPath(shape, mix(QColor(0, 0, 0, 140), kBlue, t));
    p.setPen(QPen(mix(QColor(255, 255, 255, 51), QColor(Qt::white), t), 1.2));
    p.drawPath(shape);

    const QColor ink = mix(QColor(255, 255, 255, 179), QColor(Qt::white), t);
    p.setPen(ink);
    QFont icons(QStringLiteral("Material Icons"));
    icons.setPixelSize(kIconSize);
    const QFont text = labelFont(t >= 0.5);
    const int textWidth = QFontMetrics(text).horizontalAdvance(label());
    const int content = kIconSize + kGap + textWidth;
    int x = (width() - content) / 2;
    p.setFont(icons);
    p.drawText(QRect(x, 0, kIconSize, height()), Qt::AlignCenter, QString(QChar(kCompareGlyph)));
    x += kIconSize + kGap;
    p.setFont(text);
    p.drawText(QRect(x, 0, textWidth + 2, height()), Qt::AlignVCenter | Qt::AlignLeft, label());
}
