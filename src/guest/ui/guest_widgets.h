#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QWidget>

class FocusTween;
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

// The guest screens' pill button: an optional icon glyph and a label. Filled
// (an accent colour) or outlined; dimmed while disabled. With the keyboard
// focus (in keyboard mode) it grows to 1.05 times its size with a white
// border, easing over 200 ms. It takes no keys itself: the screen's key
// wrapper and the application bindings do.
class PillButton : public QAbstractButton {
    Q_OBJECT
public:
    enum class Look { filled, outlined };

    PillButton(Look look, QColor accent, QWidget* parent = nullptr);

    void setGlyph(char16_t glyph);
    char16_t glyph() const { return m_glyph; }
    void setPixelSize(int pixelSize);
    void setAccent(QColor accent);
    // The look's growth with the focus, 1 to 1.05.
    double focusScale() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    Look m_look;
    QColor m_accent;
    char16_t m_glyph = 0;
    int m_pixelSize = 18;
    FocusTween* m_focus;
};
