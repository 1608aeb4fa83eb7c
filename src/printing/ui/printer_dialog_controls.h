#pragma once

#include <functional>

#include <QAbstractButton>
#include <QColor>
#include <QKeyEvent>
#include <QPointer>
#include <QScrollArea>
#include <QWidget>

#include "app/keyboard_navigation.h"
#include "app/ui/touch_scroll.h"

class QVariantAnimation;

// A focusable rounded tile of the printer dialogs: a tap, or the activate
// keys while it has the focus, runs its action. Focused: a blue fill with a
// blue border and glow; selected: a faint white fill; the look changes over
// 200 ms. Keys go on to the key wrapper and the application bindings.
class NetworkPrinterTile : public QWidget, public Activatable {
    Q_OBJECT
public:
    static constexpr int kRadius = 16;

    // Takes ownership of content, which fills the tile.
    NetworkPrinterTile(QWidget* content, std::function<void()> action, bool selected = false,
                       QWidget* parent = nullptr);
    void activate() override;
    bool isSelected() const { return m_selected; }
    bool isFocusedLook() const { return m_focused; }
    // 0 unfocused to 1 focused, as drawn now.
    double focusProgress() const { return m_progress; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void animateTo(double target);

    std::function<void()> m_action;
    bool m_selected;
    bool m_focused = false;
    double m_progress = 0;
    QPointer<QVariantAnimation> m_animation;
};

// The row content of a tile: an icon, one to three lines and a trailing icon.
QWidget* printerTileContent(char16_t glyph, const QColor& glyphColour, const QStringList& lines,
                            const QList<QColor>& colours, char16_t trailing = 0,
                            const QColor& trailingColour = Qt::white);

// A rounded dialog button: outlined (no fill, a border of its colour at half
// strength, its colour as text) or filled (its colour as fill, white text);
// focused in keyboard mode, white with its colour as text.
class PrintDialogButton : public QAbstractButton {
    Q_OBJECT
public:
    PrintDialogButton(const QString& text, const QColor& colour, bool filled,
                      QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    QColor m_colour;
    bool m_filled;
};

// A scroll area that a finger drags and that leaves the arrow keys to the
// focus movement: a remote moves between the controls inside, the list
// scrolls to the focused one.
class KeyPassingScrollArea : public QScrollArea {
    Q_OBJECT
public:
    explicit KeyPassingScrollArea(QWidget* parent = nullptr) : QScrollArea(parent) {
        setFocusPolicy(Qt::NoFocus);
        TouchScroll::enable(this);
    }

protected:
    void keyPressEvent(QKeyEvent* event) override { event->ignore(); }
};
