#pragma once

#include <array>
#include <functional>

#include <QAbstractButton>
#include <QColor>
#include <QImage>
#include <QPointer>
#include <QWidget>

class FocusTween;
class QHBoxLayout;
class QVariantAnimation;

// A round key of the login keypad, 80 by 80: a digit, or the backspace key
// (empty digit). It acts as soon as it is pressed (pressed()), by finger,
// mouse or the activate keys; keys themselves go on to the application
// bindings, as on every booth button.
class PadKey : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kSize = 80;

    // digit empty: the backspace key.
    explicit PadKey(const QString& digit, QWidget* parent = nullptr);

    QString digit() const { return m_digit; }
    bool isBackspace() const { return m_digit.isEmpty(); }
    QSize sizeHint() const override { return {kSize, kSize}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    QString m_digit;
    FocusTween* m_focus;
};

// The six code dots: filled up to the typed length, the last typed one red
// while an error shows. Changes ease in over 100 ms.
class CodeDots : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCount = 6;
    static constexpr int kDot = 16;
    static constexpr int kGap = 8;  // on each side of a dot

    explicit CodeDots(QWidget* parent = nullptr);

    void setState(int length, bool error);
    // Ends the easing: every dot shows its state now.
    void settle();
    int length() const { return m_length; }
    // Whether dot i is drawn filled, and whether in red.
    bool isFilled(int i) const { return i < m_length; }
    bool isRed(int i) const { return m_error && i == m_length - 1; }

    QSize sizeHint() const override { return {kCount * (kDot + 2 * kGap), kDot + 2 * kGap}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Dot {
        double fill = 0;
        double red = 0;
        QVariantAnimation* animation = nullptr;
    };
    void animateTo(int i, double fill, double red);

    int m_length = 0;
    bool m_error = false;
    std::array<Dot, kCount> m_dots;
};

// A text button of the login tool bar: an icon and a label.
class LoginToolButton : public QAbstractButton {
    Q_OBJECT
public:
    LoginToolButton(char16_t glyph, QColor labelColour, QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    char16_t m_glyph;
    QColor m_labelColour;
    FocusTween* m_focus;
};

// The pill-shaped tool bar at the top right of the login screen.
class LoginToolbar : public QWidget {
    Q_OBJECT
public:
    explicit LoginToolbar(QWidget* parent = nullptr);

    // Drops the buttons and dividers; addButton and addDivider build anew.
    void clear();
    LoginToolButton* addButton(const QString& objectName, char16_t glyph, const QString& label,
                               QColor labelColour = QColor(255, 255, 255, 178));
    void addDivider();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QHBoxLayout* m_layout;
};

// The layer over the whole login screen while a code is being checked: a
// blurred picture of the page under black at 54 %, with a turning progress
// ring. It takes every tap and every key while it is up.
class BusyLayer : public QWidget {
    Q_OBJECT
public:
    static constexpr double kBlurSigma = 4;

    explicit BusyLayer(QWidget* parent = nullptr);

    // Shows the layer over its parent, blurred as the page looks now, and
    // takes the focus.
    void raiseOver();
    // Takes the picture of the page again, after it changed beneath the
    // layer, with these widgets of the page drawn sharp above the dark glass,
    // so that they can be read (a refused code's red dot and message).
    void showThrough(const QList<QWidget*>& widgets);
    // Hides it and gives the focus back to where it was.
    void lower();

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    struct SharpPart {
        QImage picture;
        QPoint at;
    };
    void takeBackdrop();

    QImage m_backdrop;
    QList<SharpPart> m_sharp;
    QVariantAnimation* m_spin;
    double m_angle = 0;
    QPointer<QWidget> m_previousFocus;
    // While the page is grabbed the layer draws nothing of itself.
    bool m_grabbing = false;
};
