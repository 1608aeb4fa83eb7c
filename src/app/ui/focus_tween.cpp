/*
 * Turns focus and input mode changes into one animated number: sync() compares the wanted state
 * with the last one and retargets the animation, whose steps store the value and repaint the
 * control.
 */
#include "app/ui/focus_tween.h"

#include <QVariantAnimation>
#include <QWidget>

#include "app/input_modality.h"

FocusTween::FocusTween(QWidget* control, int durationMs)
    : QObject(control), m_control(control), m_animation(new QVariantAnimation(this)) {
    m_animation->setDuration(durationMs);
    m_animation->setEasingCurve(QEasingCurve::InOutQuad);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_value = v.toDouble();
        if (m_control) m_control->update();
    });
    connect(&InputModality::instance(), &InputModality::modeChanged, this, [this] { sync(); });
}

void FocusTween::sync() {
    const bool target = showsFocusFrame(m_control);
    if (target == m_target) return;
    m_target = target;
    m_animation->stop();
    // Starts from the value reached so far: a reversal at 0.4 runs from 0.4 back to 0, not from 1.
    m_animation->setStartValue(m_value);
    m_animation->setEndValue(target ? 1.0 : 0.0);
    m_animation->start();
}
