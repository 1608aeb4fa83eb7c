/*
 * Draws a spinner whose angle advances on a timer that runs only while the widget is shown. Each
 * tick stores a new angle and asks for a repaint, which passes it to the static painter. That
 * painter keeps no state, so other controls can call it with an angle of their own.
 */
#include "app/progress_ring.h"

#include <QPainter>
#include <QTimerEvent>

ProgressRing::ProgressRing(QWidget* parent, int diameter, QColor color)
    : ScreenBase(parent), m_diameter(diameter), m_color(std::move(color)) {
    setFixedSize(diameter, diameter);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ProgressRing::showEvent(QShowEvent* event) {
    ScreenBase::showEvent(event);
    if (!m_timer.isActive()) m_timer.start(50, this);
}

void ProgressRing::hideEvent(QHideEvent* event) {
    ScreenBase::hideEvent(event);
    m_timer.stop();
}

void ProgressRing::timerEvent(QTimerEvent* event) {
    if (event->timerId() != m_timer.timerId()) {
        ScreenBase::timerEvent(event);
        return;
    }
    // Twelve steps of 50 ms make a turn, 600 ms; 330 wraps to 0.
    m_angle = (m_angle + 30) % 360;
    update();
}

void ProgressRing::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintRing(p, QRectF(rect()), m_color, m_angle);
}

void ProgressRing::paintRing(QPainter& p, const QRectF& rect, const QColor& color, int angleDegrees) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const double stroke = std::max(3.0, rect.width() / 10.0);
    // A pen straddles its path, so half the stroke is kept inside: width 40 gives stroke 4 and
    // inset 2.
    const QRectF ring = rect.adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2);
    QColor track = color;
    track.setAlphaF(0.24f);
    p.setPen(QPen(track, stroke));
    p.drawEllipse(ring);
    p.setPen(QPen(color, stroke, Qt::SolidLine, Qt::RoundCap));
    // Qt counts sixteenths of a degree counterclockwise, so the minus turns the arc clockwise.
    p.drawArc(ring, -angleDegrees * 16, 100 * 16);
    p.restore();
}
