#pragma once

#include <QColor>
#include <QWidget>

class QPainter;
class QVariantAnimation;

// A turning arc: the guest screens' busy indicator. It turns only while
// shown (a Qt animation, one turn a second).
class BusyRing : public QWidget {
    Q_OBJECT
public:
    explicit BusyRing(int size, QColor colour = QColor(0x60, 0xA5, 0xFA), qreal stroke = 3,
                      QWidget* parent = nullptr);

    QSize sizeHint() const override { return {m_size, m_size}; }
    // The arc of a ring at angle (degrees), for views that paint their own.
    static void paint(QPainter& painter, const QRectF& box, qreal angle, const QColor& colour,
                      qreal stroke);
    // The angle every ring shows now, so rings painted elsewhere turn along.
    static qreal currentAngle();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int m_size;
    QColor m_colour;
    qreal m_stroke;
    QVariantAnimation* m_turn;
};
