#pragma once

#include <QWidget>

class QVariantAnimation;

// The "按住对比" chip: while a finger or the mouse holds it the host shows
// the photo as it was captured. It keeps no pressed state of its own: a
// press reports changed(true), lifting or cancelling the press (moving away
// from it, the chip hiding) reports changed(false), and the host passes its
// state back with setPressed(), which is what the chip draws. It takes no
// focus unless its host gives it a focus policy (a screen the keypad
// drives): then it shows a ring while focused in keyboard mode, and Enter,
// Select or Space held on it hold it as a finger does.
class HoldToCompareButton : public QWidget {
    Q_OBJECT
public:
    // How far a press may wander before it counts as cancelled.
    static constexpr int kTouchSlop = 18;
    static constexpr int kAnimationMs = 150;

    explicit HoldToCompareButton(QWidget* parent = nullptr);

    void setPressed(bool pressed);
    bool isPressed() const { return m_pressed; }
    // Whether a press is being held on the chip now.
    bool isHeld() const { return m_held; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    void changed(bool pressed);

protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void pressAt(QPointF at);
    void moveTo(QPointF at);
    void release();

    bool m_pressed = false;
    bool m_held = false;
    QPointF m_pressAt;
    // 0 released look, 1 pressed look.
    double m_level = 0;
    QVariantAnimation* m_animation;
    // The key that holds it now, or 0.
    int m_heldKey = 0;
};
