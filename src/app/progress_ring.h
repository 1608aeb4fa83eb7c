#pragma once

#include <QBasicTimer>
#include <QColor>

#include "app/screen_base.h"

class QPainter;

// A turning progress circle (the indeterminate spinner of the camera screens
// and the console), turning while it is shown. Its turn means nothing, so it
// runs on real time: a test moving the booth's clock over minutes does not
// repaint the screen under it thousands of times.
class ProgressRing : public ScreenBase {
    Q_OBJECT
public:
    explicit ProgressRing(QWidget* parent = nullptr, int diameter = 40, QColor color = Qt::white);
    QSize sizeHint() const override { return {m_diameter, m_diameter}; }

    // The ring at the given turn, for controls that draw a spinner in place
    // of their own content (a busy button).
    static void paintRing(QPainter& painter, const QRectF& rect, const QColor& color, int angleDegrees);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    int m_diameter;
    QColor m_color;
    int m_angle = 0;
    QBasicTimer m_timer;
};
