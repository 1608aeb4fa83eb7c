#pragma once

#include <QObject>

class QPainter;
class QRectF;
class QWidget;

// Whether the booth is being driven by keys or by pointer/touch. A key press
// switches to keyboard mode, a pointer or touch press to touch mode. Focus
// frames are drawn only in keyboard mode, so a guest who taps never sees one.
class InputModality : public QObject {
    Q_OBJECT
public:
    enum class Mode { touch, keyboard };

    static InputModality& instance();

    // Starts watching the application's input (idempotent).
    void install();
    Mode mode() const { return m_mode; }
    bool isKeyboard() const { return m_mode == Mode::keyboard; }
    // Tests and start-up may set the mode directly.
    void setMode(Mode mode);

signals:
    void modeChanged(InputModality::Mode mode);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    InputModality() = default;
    Mode m_mode = Mode::touch;
    bool m_installed = false;
};

// The focus-frame rule every focusable control follows: a frame only while
// the control holds the keyboard focus and the booth is in keyboard mode.
bool showsFocusFrame(const QWidget* widget);
// Paints the focus highlight (the theme's focus colour) over rect.
void paintFocusFrame(QPainter& painter, const QRectF& rect, qreal radius);
