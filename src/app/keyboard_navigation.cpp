/*
 * Moves the focus and activates controls by key within a scope widget. AppShortcuts::eventFilter()
 * asks for the current scope, then tries arrows, Tab and activate keys in that order. Arrows pick
 * a target by geometry, Tab by Qt's focus chain, and both hand it to focusControl().
 * isTraversable() decides which widgets take part either way. No position is remembered: a move
 * starts from whatever holds the focus.
 */
#include "app/keyboard_navigation.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QScrollArea>
#include <QWidget>

#include "platform/gamepad_key_map.h"

namespace KeyboardNavigation {
namespace {

QRect rectIn(const QWidget* widget, const QWidget* scope) {
    return QRect(widget->mapTo(scope, QPoint(0, 0)), widget->size());
}

bool isVertical(Direction d) { return d == Direction::up || d == Direction::down; }

// Distance along the direction from the edge of `from` to the near edge of `to`.
int leadGap(const QRect& from, const QRect& to, Direction d) {
    // QRect's bottom() and right() are the last pixel inside, so touching controls give 1, not 0.
    // Overlapping ones can give a negative gap, which sorts as nearer.
    switch (d) {
        case Direction::up: return from.top() - to.bottom();
        case Direction::down: return to.top() - from.bottom();
        case Direction::left: return from.left() - to.right();
        case Direction::right: return to.left() - from.right();
    }
    return 0;
}

// Tests the centre of `to` against the edge of `from`, so a partly overlapping control can still
// count. Going down from rows 0 to 99, a control at top 90 and 40 high has its centre at 110, past
// the edge at 100.
bool isAhead(const QRect& from, const QRect& to, Direction d) {
    const QPointF c = QRectF(to).center();
    switch (d) {
        case Direction::up: return c.y() <= from.top();
        case Direction::down: return c.y() >= from.bottom() + 1;
        case Direction::left: return c.x() <= from.left();
        case Direction::right: return c.x() >= from.right() + 1;
    }
    return false;
}

// One shared column (or row, for left and right) is enough: going down from columns 0 to 99, a
// control starting at 99 is in the band, one starting at 100 is not.
bool inBand(const QRect& from, const QRect& to, Direction d) {
    if (isVertical(d)) return to.left() <= from.right() && to.right() >= from.left();
    return to.top() <= from.bottom() && to.bottom() >= from.top();
}

double crossOffset(const QRect& from, const QRect& to, Direction d) {
    const QPointF a = QRectF(from).center();
    const QPointF b = QRectF(to).center();
    return isVertical(d) ? std::abs(a.x() - b.x()) : std::abs(a.y() - b.y());
}

QWidget* firstInDirection(const QList<QWidget*>& candidates, QWidget* scope, Direction d) {
    // With nothing focused, start from the edge the key points away from.
    QWidget* best = nullptr;
    QRect bestRect;
    for (QWidget* w : candidates) {
        const QRect r = rectIn(w, scope);
        if (!best) {
            best = w;
            bestRect = r;
            continue;
        }
        using Key = std::pair<int, int>;
        bool better = false;
        // Ties go to the leftmost control for up and down, the topmost for left and right. Up and
        // left seek the largest key, hence the negated second part: with equal bottoms of 500,
        // (500, -20) beats (500, -300).
        switch (d) {
            case Direction::down:
                better = Key(r.top(), r.left()) < Key(bestRect.top(), bestRect.left());
                break;
            case Direction::up:
                better = Key(r.bottom(), -r.left()) > Key(bestRect.bottom(), -bestRect.left());
                break;
            case Direction::right:
                better = Key(r.left(), r.top()) < Key(bestRect.left(), bestRect.top());
                break;
            case Direction::left:
                better = Key(r.right(), -r.top()) > Key(bestRect.right(), -bestRect.top());
                break;
        }
        if (better) {
            best = w;
            bestRect = r;
        }
    }
    return best;
}

}  // namespace

std::optional<Direction> directionOf(const QKeyEvent* event) {
    // The keypad modifier is not in this mask, so arrows that carry it still move the focus.
    if (event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier |
                              Qt::MetaModifier)) {
        return std::nullopt;  // those combinations scroll
    }
    switch (event->key()) {
        case Qt::Key_Up: return Direction::up;
        case Qt::Key_Down: return Direction::down;
        case Qt::Key_Left: return Direction::left;
        case Qt::Key_Right: return Direction::right;
        default: return std::nullopt;
    }
}

bool isActivateKey(const QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
        case Qt::Key_Select: return true;
        default: return GamepadKeyMap::instance().matches(GamepadButton::a, event);
    }
}

// Qt::StrongFocus contains the TabFocus bit and passes; click-only focus does not. A widget with a
// focus proxy is left out because focus given to it lands on the proxy. scope must not be null
// when widget is set; the callers here check that first.
bool isTraversable(const QWidget* widget, const QWidget* scope) {
    return widget && widget != scope && (widget->focusPolicy() & Qt::TabFocus) &&
           widget->isEnabled() && widget->isVisibleTo(scope) && scope->isAncestorOf(widget) &&
           !widget->focusProxy();
}

QList<QWidget*> traversableWidgets(QWidget* scope) {
    QList<QWidget*> out;
    if (!scope) return out;
    const QList<QWidget*> all = scope->findChildren<QWidget*>();
    for (QWidget* w : all) {
        if (isTraversable(w, scope)) out.append(w);
    }
    return out;
}

bool hasRealFocus(QWidget* scope) {
    QWidget* focus = QApplication::focusWidget();
    return focus && scope && isTraversable(focus, scope);
}

QWidget* findInDirection(QWidget* scope, QWidget* from, Direction d) {
    const QList<QWidget*> candidates = traversableWidgets(scope);
    if (candidates.isEmpty()) return nullptr;
    if (!from || !isTraversable(from, scope)) return firstInDirection(candidates, scope, d);

    const QRect origin = rectIn(from, scope);
    QWidget* bestInBand = nullptr;
    std::pair<int, double> bestInBandKey{std::numeric_limits<int>::max(), 0.0};
    QWidget* bestOther = nullptr;
    double bestOtherDistance = std::numeric_limits<double>::max();
    for (QWidget* w : candidates) {
        if (w == from) continue;
        const QRect r = rectIn(w, scope);
        if (!isAhead(origin, r, d)) continue;
        // A control in the band beats one outside it, however far: going down from a 100 by 100
        // control at the origin, one of that size at (0, 300) wins over a nearer one at (150,
        // 110). Within the band the smaller gap wins, then the better alignment.
        if (inBand(origin, r, d)) {
            const std::pair<int, double> key{leadGap(origin, r, d), crossOffset(origin, r, d)};
            if (!bestInBand || key < bestInBandKey) {
                bestInBand = w;
                bestInBandKey = key;
            }
        } else if (!bestInBand) {
            const QPointF delta = QRectF(r).center() - QRectF(origin).center();
            const double distance = std::hypot(delta.x(), delta.y());
            if (distance < bestOtherDistance) {
                bestOther = w;
                bestOtherDistance = distance;
            }
        }
    }
    return bestInBand ? bestInBand : bestOther;
}

void focusControl(QWidget* widget, Qt::FocusReason reason) {
    if (!widget) return;
    widget->setFocus(reason);
    // The walk goes on to the top so that nested scroll areas each bring the control into view,
    // innermost first.
    for (QWidget* p = widget->parentWidget(); p; p = p->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(p)) area->ensureWidgetVisible(widget);
    }
}

bool moveFocus(QWidget* scope, Direction d) {
    QWidget* target = findInDirection(scope, QApplication::focusWidget(), d);
    // Arrows do not wrap round: with nothing ahead the focus stays where it is.
    if (!target) return false;
    focusControl(target, Qt::OtherFocusReason);
    return true;
}

bool moveFocusInChain(QWidget* scope, bool next) {
    if (!scope) return false;
    // The focus chain order, limited to the scope.
    QList<QWidget*> chain;
    // The chain is a ring through the whole window, so the walk ends on coming back to scope.
    for (QWidget* w = scope->nextInFocusChain(); w && w != scope; w = w->nextInFocusChain()) {
        if (isTraversable(w, scope) && !chain.contains(w)) chain.append(w);
    }
    if (chain.isEmpty()) return false;
    QWidget* focus = QApplication::focusWidget();
    const int at = chain.indexOf(focus);
    int index;
    if (at < 0) {
        index = next ? 0 : int(chain.size()) - 1;
    } else {
        // Adding the size keeps the index from going negative: with 4 controls, back from 0 gives
        // (0 - 1 + 4) % 4 = 3.
        index = (at + (next ? 1 : -1) + int(chain.size())) % int(chain.size());
    }
    focusControl(chain[index], next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

bool activate(QWidget* widget) {
    if (!widget || !widget->isEnabled()) return false;
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        button->click();
        return true;
    }
    // Activatable is not a QObject, so qobject_cast cannot find it.
    if (auto* activatable = dynamic_cast<Activatable*>(widget)) {
        activatable->activate();
        return true;
    }
    return false;
}

}  // namespace KeyboardNavigation

AppShortcuts::AppShortcuts(QWidget* window, std::function<QWidget*()> scope)
    : QObject(window), m_window(window), m_scope(std::move(scope)) {
    // As the window's child this object is deleted with it, so m_window does not outlive its
    // target.
    window->installEventFilter(this);
}

bool AppShortcuts::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_window || event->type() != QEvent::KeyPress) {
        return QObject::eventFilter(watched, event);
    }
    auto* key = static_cast<QKeyEvent*>(event);
    QWidget* scope = m_scope ? m_scope() : m_window;
    if (!scope) return false;
    using namespace KeyboardNavigation;
    if (const auto direction = directionOf(key)) {
        // The arrow is consumed even when there is nowhere to go.
        moveFocus(scope, *direction);
        return true;
    }
    if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) &&
        !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
        // Backtab and Tab with Shift both go backwards. With no control to reach, the false result
        // lets the key go on to the window.
        return moveFocusInChain(scope, key->key() == Qt::Key_Tab &&
                                           !(key->modifiers() & Qt::ShiftModifier));
    }
    if (isActivateKey(key)) {
        // A held key acts once: auto-repeat never taps again.
        if (!key->isAutoRepeat() && hasRealFocus(scope)) activate(QApplication::focusWidget());
        // Repeats, and presses with no usable focus, are consumed too.
        return true;
    }
    return false;
}
