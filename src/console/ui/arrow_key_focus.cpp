/*
 * Turns arrow presses into focus moves, steered by two properties set on surrounding widgets. From
 * the given widget it walks up the parents to a scope; Up and Down then step through the nearest
 * group within that scope, while Left and Right search the whole scope.
 */
#include "console/ui/arrow_key_focus.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include "app/keyboard_navigation.h"
#include "app/overlay_host.h"

namespace {
const char* const kGroupProperty = "lumoraFocusTraversalGroup";
const char* const kScopeProperty = "lumoraFocusScope";

// A widget with a dialog route counts as a scope without being marked; failing both, the window
// does.
QWidget* nearestScope(QWidget* node) {
    for (QWidget* w = node; w; w = w->parentWidget()) {
        if (w->property(kScopeProperty).toBool() || OverlayHost::routeOf(w)) return w;
    }
    return node->window();
}

// Without a marked group below the scope, the scope itself is the group.
QWidget* nearestGroup(QWidget* node, QWidget* scope) {
    for (QWidget* w = node; w && w != scope; w = w->parentWidget()) {
        if (w->property(kGroupProperty).toBool()) return w;
    }
    return scope;
}
}  // namespace

void markFocusTraversalGroup(QWidget* group) { group->setProperty(kGroupProperty, true); }
void markFocusScope(QWidget* scope) { scope->setProperty(kScopeProperty, true); }

bool handleArrowKeyFocus(QWidget* node, QKeyEvent* event) {
    if (!node || event->type() != QEvent::KeyPress) return false;
    const auto direction = KeyboardNavigation::directionOf(event);
    if (!direction) return false;
    using Direction = KeyboardNavigation::Direction;
    QWidget* scope = nearestScope(node);
    if (*direction == Direction::up || *direction == Direction::down) {
        QWidget* group = nearestGroup(node, scope);
        QWidget* before = QApplication::focusWidget();
        const bool moved = KeyboardNavigation::moveFocusInChain(group, *direction == Direction::down);
        // Both are required: if the focus widget is the same as before, the key is left to the
        // field.
        return moved && QApplication::focusWidget() != before;
    }
    QWidget* target = KeyboardNavigation::findInDirection(scope, node, *direction);
    if (!target) return false;
    KeyboardNavigation::focusControl(target, Qt::OtherFocusReason);
    return true;
}

ArrowKeyFocusFilter* ArrowKeyFocusFilter::install(QWidget* field) {
    auto* filter = new ArrowKeyFocusFilter(field);
    field->installEventFilter(filter);
    return filter;
}

bool ArrowKeyFocusFilter::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        if (auto* widget = qobject_cast<QWidget*>(watched)) return handleArrowKeyFocus(widget, static_cast<QKeyEvent*>(event));
    }
    return QObject::eventFilter(watched, event);
}
