/*
 * Paints a rounded push button and runs its callback on an activation key or on a left click that
 * is pressed and released on it. A focus change does not switch the look at once: it starts a
 * clock-driven animation that moves one level between 0 and 1. That level sets the brightness of
 * the border and, on a primary button, the strength of the glow. With an empty callback the button
 * still consumes these events but does nothing more.
 */
#include "api/ui/update_dialog_button.h"

#include <algorithm>

#include <QGraphicsDropShadowEffect>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "app/clock.h"

namespace {
const QColor kPurple(0x7C, 0x3A, 0xED);
const QColor kViolet(0xA8, 0x55, 0xF7);
const QColor kPink(0xEC, 0x48, 0x99);
constexpr int kRadius = 16;
constexpr int kBorder = 2;

// Blends each channel, alpha included, in a straight line: t = 0 gives a, t = 1 gives b. With the
// border's alphas 26 and 255, t = 0.5 gives about 140.
QColor mix(const QColor& a, const QColor& b, qreal t) {
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
                            a.blueF() + (b.blueF() - a.blueF()) * t, a.alphaF() + (b.alphaF() - a.alphaF()) * t);
}
}  // namespace

UpdateDialogButton::UpdateDialogButton(QString label, bool isPrimary, std::function<void()> onPressed,
                                       QWidget* parent)
    : ScreenBase(parent), m_label(std::move(label)), m_isPrimary(isPrimary), m_onPressed(std::move(onPressed)) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(m_label);
    if (m_isPrimary) {
        // The glow starts transparent to match a focus level of 0. On a secondary button m_glow
        // stays null, which applyFocusLevel() has to check.
        m_glow = new QGraphicsDropShadowEffect(this);
        m_glow->setOffset(0, 0);
        m_glow->setBlurRadius(36);
        m_glow->setColor(Qt::transparent);
        setGraphicsEffect(m_glow);
    }
}

QSize UpdateDialogButton::sizeHint() const { return {160, kHeight}; }
QSize UpdateDialogButton::minimumSizeHint() const { return {80, kHeight}; }

void UpdateDialogButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A pen is centred on its path, so half its width falls outside. The inset of 1 keeps the
    // whole 2 px border within the widget.
    const QRectF body = QRectF(rect()).adjusted(kBorder / 2.0, kBorder / 2.0, -kBorder / 2.0, -kBorder / 2.0);
    QPainterPath path;
    path.addRoundedRect(body, kRadius, kRadius);

    if (m_isPrimary) {
        QLinearGradient gradient(body.topLeft(), body.topRight());
        gradient.setColorAt(0.0, kPurple);
        gradient.setColorAt(0.5, kViolet);
        gradient.setColorAt(1.0, kPink);
        painter.fillPath(path, gradient);
    } else {
        painter.fillPath(path, QColor(255, 255, 255, 26));
    }
    if (m_pressed) painter.fillPath(path, QColor(0, 0, 0, 40));

    QPen border(mix(QColor(255, 255, 255, 26), QColor(255, 255, 255, 255), m_focusLevel), kBorder);
    painter.setPen(border);
    painter.drawPath(path);

    QFont font = this->font();
    font.setPixelSize(16);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(m_isPrimary ? QColor(255, 255, 255) : QColor(255, 255, 255, 178));
    painter.drawText(rect(), Qt::AlignCenter, m_label);
}

void UpdateDialogButton::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
        case Qt::Key_Select:
            event->accept();
            if (m_onPressed) m_onPressed();
            return;
        default:
            ScreenBase::keyPressEvent(event);
    }
}

void UpdateDialogButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return ScreenBase::mousePressEvent(event);
    m_pressed = true;
    update();
    event->accept();
}

void UpdateDialogButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !m_pressed) return ScreenBase::mouseReleaseEvent(event);
    m_pressed = false;
    update();
    event->accept();
    // Qt sends the release to the widget that took the press even when the pointer has left it, so
    // sliding off before letting go cancels the click. The pressed state is already cleared when
    // the callback runs.
    if (rect().contains(event->position().toPoint()) && m_onPressed) m_onPressed();
}

void UpdateDialogButton::focusInEvent(QFocusEvent* event) {
    ScreenBase::focusInEvent(event);
    animateFocus(1);
}

void UpdateDialogButton::focusOutEvent(QFocusEvent* event) {
    ScreenBase::focusOutEvent(event);
    animateFocus(0);
}

void UpdateDialogButton::animateFocus(qreal target) {
    cancelTimer(m_animationTimer);
    // Starting from the level now shown avoids a jump when focus turns round midway. Focus lost at
    // level 0.5 fades from there to 0 over a full 200 ms, so 50 ms later the level is 0.375.
    m_animationFrom = m_focusLevel;
    m_animationTo = target;
    m_animationStartMs = Clock::instance().nowMillis();
    // 20 ms steps end exactly on the 200 ms mark.
    m_animationTimer = startTimer(20, true, [this] {
        // The clamp keeps a late tick from overshooting the target: 230 ms still counts as 1, and
        // that tick ends the animation.
        const qreal t = std::clamp(qreal(Clock::instance().nowMillis() - m_animationStartMs) / kFocusAnimationMs, 0.0, 1.0);
        applyFocusLevel(m_animationFrom + (m_animationTo - m_animationFrom) * t);
        if (t >= 1.0) cancelTimer(m_animationTimer);
    });
}

void UpdateDialogButton::applyFocusLevel(qreal level) {
    m_focusLevel = level;
    if (m_glow) m_glow->setColor(QColor(0xA8, 0x55, 0xF7, int(230 * level)));
    update();
}
