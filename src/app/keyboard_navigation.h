#pragma once

#include <functional>
#include <optional>

#include <QList>
#include <QObject>

class QKeyEvent;
class QWidget;

// A focusable control that is not a button but acts on the activate keys.
class Activatable {
public:
    virtual ~Activatable() = default;
    virtual void activate() = 0;
};

// Focus movement and activation by keys, the way a remote or keypad drives
// the booth: the arrow keys move the focus to the nearest control in that
// direction, Tab and Shift+Tab along the focus chain, and Enter, numpad
// Enter, Space, Select and game-pad A act like a tap on the focused control.
// Movement stays inside a scope (the top dialog, else the current screen).
namespace KeyboardNavigation {

enum class Direction { up, down, left, right };

std::optional<Direction> directionOf(const QKeyEvent* event);
bool isActivateKey(const QKeyEvent* event);

// A visible, enabled control inside scope that Tab and the arrows may reach.
bool isTraversable(const QWidget* widget, const QWidget* scope);
QList<QWidget*> traversableWidgets(QWidget* scope);
// True when the focus is on a traversable control inside scope.
bool hasRealFocus(QWidget* scope);

// The control the focus moves to from `from` (or, without real focus, the
// first one met in that direction); null when there is none.
QWidget* findInDirection(QWidget* scope, QWidget* from, Direction direction);
bool moveFocus(QWidget* scope, Direction direction);
bool moveFocusInChain(QWidget* scope, bool next);
// Gives widget the keyboard focus and scrolls it into view.
void focusControl(QWidget* widget, Qt::FocusReason reason);
// Taps the control: a button is clicked, an Activatable activated.
bool activate(QWidget* widget);

}  // namespace KeyboardNavigation

// The application-level key bindings, below every screen and dialog: keys
// that no control and no wrapper took arrive here. Install on the top-level
// window; scope gives the current focus scope.
class AppShortcuts : public QObject {
    Q_OBJECT
public:
    AppShortcuts(QWidget* window, std::function<QWidget*()> scope);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_window;
    std::function<QWidget*()> m_scope;
};
