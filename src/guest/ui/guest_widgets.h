#pragma once

#include <QAbstractButton>
#include <QColor>

class FocusTween;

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
