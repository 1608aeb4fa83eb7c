#pragma once

#include <QObject>

class QKeyEvent;
class QWidget;

// Lets a keypad or remote leave a text field with the arrow keys: the field
// keeps them for its caret otherwise. Up and Down move to the previous and
// next control in the focus order of the traversal group around the field
// (what Shift+Tab and Tab do); Left and Right to the nearest control in that
// direction. A key counts as handled only when the focus moved, so an arrow
// with nothing in its direction still moves the caret. Key-up events and
// every other key pass on.
bool handleArrowKeyFocus(QWidget* node, QKeyEvent* event);

// Marks a widget as a focus traversal group: Up and Down stay inside it.
void markFocusTraversalGroup(QWidget* group);
// Marks a widget as the focus scope of its controls (a screen or a drawer):
// the directional moves look for targets inside it.
void markFocusScope(QWidget* scope);

// handleArrowKeyFocus as an event filter of text fields.
class ArrowKeyFocusFilter : public QObject {
    Q_OBJECT
public:
    // Installs one on field (owned by the field).
    static ArrowKeyFocusFilter* install(QWidget* field);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using QObject::QObject;
};
