#pragma once

#include <functional>

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QFrame>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>

#include "app/keyboard_navigation.h"
#include "app/progress_ring.h"

class ClockTimer;
class QLabel;

// A value that eases between 0 and 1 over a fixed time on the booth's clock,
// repainting its owner on every step (focus highlights).
class FadeValue : public QObject {
    Q_OBJECT
public:
    FadeValue(QWidget* owner, int durationMs);
    void setOn(bool on);
    // Jumps to the end without animating.
    void snap(bool on);
    double value() const { return m_value; }

private:
    void tick();
    QWidget* m_owner;
    int m_durationMs;
    ClockTimer* m_timer;
    double m_value = 0;
    double m_from = 0;
    bool m_on = false;
    qint64 m_startMs = 0;
};

// The console's button: filled, tonal, outlined or text, with an optional
// icon (beside the text, or above it in the vertical form). Focused in
// keyboard mode it shows a 2 px outline. While busy it shows a progress
// ring instead of its text and does not react. Keys are left to the
// application bindings (Enter, Space and Select tap it; arrows move on).
class ConsoleButton : public QAbstractButton {
    Q_OBJECT
public:
    enum class Style { filled, tonal, outlined, text };

    explicit ConsoleButton(const QString& text = {}, Style style = Style::filled, QWidget* parent = nullptr);

    void setStyle(Style style);
    // The filled ground, or the text colour of the other styles.
    void setAccent(const QColor& accent);
    void setForeground(const QColor& foreground);
    void setGlyph(char16_t glyph, int size = 20);
    void setVertical(bool vertical);
    void setFocusOutline(const QColor& color);
    // The focused look: the accent at 30 % with a 2 px accent border.
    void setTintedFocus(bool tinted);
    void setBold(bool bold);
    void setTextSize(int pixelSize);
    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }
    void setHeight(int height);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void nextCheckState() override {}

private:
    Style m_style;
    QColor m_accent;
    QColor m_foreground;
    QColor m_focusOutline = Qt::white;
    char16_t m_glyph = 0;
    int m_glyphSize = 20;
    bool m_vertical = false;
    bool m_tintedFocus = false;
    bool m_bold = false;
    bool m_busy = false;
    int m_height = 48;
    int m_textSize = 16;
    QElapsedTimer m_busySince;
    int m_busyTimer = 0;

    void timerEvent(QTimerEvent* event) override;
};

// A round icon button (close, back).
class ConsoleIconButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit ConsoleIconButton(char16_t glyph, QWidget* parent = nullptr);
    void setGlyph(char16_t glyph);
    void setColor(const QColor& color);
    QSize sizeHint() const override { return {44, 44}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    char16_t m_glyph;
    QColor m_color = Qt::white;
};

// The line edit inside a field cell. The keyboard's action key (Enter)
// submits it; Up and Down stay with it while it is being edited.
class CellLineEdit : public QLineEdit {
    Q_OBJECT
public:
    using QLineEdit::QLineEdit;

signals:
    void submitted();
    void focusChanged(bool hasFocus);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
};

// A text field inside a focusable cell, so a keypad can reach it: the arrow
// keys stop on the cell, and Enter or Select (or a tap) moves the focus into
// the text field, where editing starts. The cell is highlighted while the
// field is being edited, and in keyboard mode while the cell has focus; the
// change eases over 200 ms. Submitting the field puts the focus back on the
// cell and then emits submitted().
class ConsoleFieldCell : public QFrame, public Activatable {
    Q_OBJECT
public:
    ConsoleFieldCell(char16_t icon, QWidget* parent = nullptr);

    CellLineEdit* lineEdit() const { return m_edit; }
    QString text() const;
    void setText(const QString& text);
    void setLabel(const QString& label);
    QString label() const;
    // Obscured with "•".
    void setObscured(bool obscured);
    void setInputHints(Qt::InputMethodHints hints);
    // Starts editing: the focus goes into the text field.
    void activate() override;
    bool isEditing() const;
    bool isHighlighted() const;

    QSize sizeHint() const override;

signals:
    void submitted();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void updateLook();

    QLabel* m_icon;
    QLabel* m_label;
    CellLineEdit* m_edit;
    FadeValue* m_highlight;
};

// A scroll area that a finger drags and that leaves the keys alone: the
// arrow keys move the focus (which scrolls the focused control into view),
// they do not scroll. While
// the on-screen keyboard covers part of it, that part is left out of the
// view and the text field being edited is scrolled clear of the keyboard.
class ConsoleScrollArea : public QScrollArea {
    Q_OBJECT
public:
    explicit ConsoleScrollArea(QWidget* parent = nullptr);

    // Measures the keyboard again (the area moved or the focus changed).
    void followKeyboard();

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
