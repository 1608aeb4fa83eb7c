/*
 * Drives the animation, colours, fonts and input handling that the panel's widgets share. An
 * AnimatedLevel runs on the owner's timer: animateTo() notes the start, and step() recomputes the
 * value from the elapsed clock time and asks the owner to redraw. PanelControl funnels a completed
 * left click and activate() into tap(), which runs the handler, while focus and input-mode changes
 * meet in focusLookChanged().
 */
#include "app/panel_control.h"

#include <algorithm>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>

#include "app/app_theme.h"
#include "app/clock.h"
#include "app/input_modality.h"

namespace {
// About sixty steps a second.
constexpr int kFrameMs = 16;
}  // namespace

AnimatedLevel::AnimatedLevel(ScreenBase* owner, int durationMs, QEasingCurve curve)
    : m_owner(owner), m_durationMs(durationMs), m_curve(std::move(curve)) {}

void AnimatedLevel::setValue(qreal value) {
    m_owner->cancelTimer(m_timer);
    m_value = m_from = m_to = value;
    m_owner->update();
}

void AnimatedLevel::animateTo(qreal target) {
    // Asking again for the target already being approached, or already reached, must not restart
    // the easing from the present value.
    if (target == m_to && (m_timer || m_value == target)) return;
    m_owner->cancelTimer(m_timer);
    m_from = m_value;
    m_to = target;
    m_startMs = Clock::instance().nowMillis();
    m_timer = m_owner->startTimer(kFrameMs, true, [this] { step(); });
    // Without a timer step() would not run, so the value takes the target at once.
    if (!m_timer) m_value = target;
}

void AnimatedLevel::step() {
    // Progress comes from elapsed time, not from a count of steps, so late ticks don't stretch the
    // animation: 75 ms into 300 ms gives t = 0.25. The max() keeps a zero duration from dividing
    // by zero.
    const qreal t = std::clamp(
        qreal(Clock::instance().nowMillis() - m_startMs) / std::max(1, m_durationMs), 0.0, 1.0);
    m_value = m_from + (m_to - m_from) * m_curve.valueForProgress(t);
    if (t >= 1.0) {
        // Lands on the exact target, which animateTo() compares with ==.
        m_value = m_to;
        m_owner->cancelTimer(m_timer);
    }
    m_owner->update();
}

QEasingCurve panelEmphasisCurve() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    // The segment starts at (0, 0) implicitly and must end at (1, 1).
    curve.addCubicBezierSegment(QPointF(0.23, 1.0), QPointF(0.32, 1.0), QPointF(1.0, 1.0));
    return curve;
}

QColor mixColors(const QColor& a, const QColor& b, qreal t) {
    return QColor::fromRgbF(
        a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
        a.blueF() + (b.blueF() - a.blueF()) * t, a.alphaF() + (b.alphaF() - a.alphaF()) * t);
}

QColor withAlpha(QColor color, qreal alpha) {
    color.setAlphaF(float(std::clamp<qreal>(alpha, 0, 1)));
    return color;
}

QFont panelFont(int pixelSize, bool bold) {
    return AppTheme::font(pixelSize, bold ? QFont::Bold : QFont::Normal);
}

QFont panelIconFont(int pixelSize) {
    QFont font(QStringLiteral("Material Icons"));
    font.setPixelSize(pixelSize);
    return font;
}

PanelControl::PanelControl(QWidget* parent) : ScreenBase(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    // A mode switch changes the frame without sending a focus event.
    own(connect(&InputModality::instance(), &InputModality::modeChanged, this,
                [this] { focusLookChanged(); }));
}

bool PanelControl::showsFrame() const { return showsFocusFrame(this); }

void PanelControl::tap() {
    if (!isEnabled() || !m_onTap) return;
    // The handler may close the panel; keep a copy so it outlives this call.
    const auto handler = m_onTap;
    handler();
}

void PanelControl::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return ScreenBase::mousePressEvent(event);
    m_pressed = true;
    update();
    event->accept();
}

void PanelControl::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !m_pressed) {
        return ScreenBase::mouseReleaseEvent(event);
    }
    // The pressed state is settled before tap(), as the handler may close the panel; a release
    // outside the control runs nothing.
    m_pressed = false;
    event->accept();
    update();
    if (rect().contains(event->position().toPoint())) tap();
}

// Ignored keys travel on to the parent widget.
void PanelControl::keyPressEvent(QKeyEvent* event) { event->ignore(); }

void PanelControl::keyReleaseEvent(QKeyEvent* event) { event->ignore(); }

void PanelControl::focusInEvent(QFocusEvent* event) {
    ScreenBase::focusInEvent(event);
    focusLookChanged();
}

void PanelControl::focusOutEvent(QFocusEvent* event) {
    ScreenBase::focusOutEvent(event);
    focusLookChanged();
}
