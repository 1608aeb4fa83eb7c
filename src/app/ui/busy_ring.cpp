/*
 * Paints a ring whose angle comes from a clock shared by the whole process. The widget's animation
 * only triggers repaints while it is shown; its own value is never read. Because paintEvent asks
 * currentAngle() each time, rings shown at different moments still turn in step.
 */
#include "app/ui/busy_ring.h"

#include <QElapsedTimer>
#include <QPainter>
#include <QVariantAnimation>

BusyRing::BusyRing(int size, QColor colour, qreal stroke, QWidget* parent)
    : QWidget(parent), m_size(size), m_colour(colour), m_stroke(stroke),
      m_turn(new QVariantAnimation(this)) {
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_turn->setStartValue(0.0);
    m_turn->setEndValue(360.0);
    m_turn->setDuration(1000);
    // Minus one loops until stop() is called.
    m_turn->setLoopCount(-1);
    connect(m_turn, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

qreal BusyRing::currentAngle() {
    // Started once, by the first caller, and shared by every ring afterwards.
    static QElapsedTimer since = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    // The remainder gives one turn a second: 1250 ms leaves 250, which is 90 degrees.
    return qreal(since.elapsed() % 1000) * 360 / 1000;
}

void BusyRing::paint(QPainter& painter, const QRectF& box, qreal angle, const QColor& colour,
                     qreal stroke) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Inset by a full stroke, so half a stroke stays free between the ring's outer edge and the
    // box.
    const QRectF r = box.adjusted(stroke, stroke, -stroke, -stroke);
    QColor track = colour;
    track.setAlphaF(0.18);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(track, stroke));
    painter.drawEllipse(r);
    painter.setPen(QPen(colour, stroke, Qt::SolidLine, Qt::RoundCap));
    // Angles are in sixteenths of a degree, negated to turn clockwise; the arc spans 100 degrees.
    painter.drawArc(r, int(-angle * 16), 100 * 16);
    painter.restore();
}

void BusyRing::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paint(p, QRectF(rect()), currentAngle(), m_colour, m_stroke);
}

void BusyRing::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_turn->start();
}

void BusyRing::hideEvent(QHideEvent* event) {
    m_turn->stop();
    QWidget::hideEvent(event);
}
