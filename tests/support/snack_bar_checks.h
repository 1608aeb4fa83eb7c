#pragma once

#include <QRect>
#include <QString>

class OverlayHost;
class QWidget;

// Where widget shows in the overlay host's window: its rectangle cut by
// every ancestor (a scroll area's viewport); empty when it is hidden or
// scrolled away.
QRect shownRectIn(const QWidget* widget, const QWidget* window);

// What is wrong with the shown snack bar next to control: it meets the
// control, or none is shown, or the control lies nowhere near the bar's
// resting place at the bottom (then the check would prove nothing). Empty
// when the bar stepped aside.
QString snackBarProblem(const OverlayHost& overlay, const QWidget* control);

// What hides the shown snack bar, in part or whole: a widget (a dialog, its
// barrier) drawn above it somewhere on its area. Empty when the bar is the
// top-most widget all over.
QString snackBarCoverProblem(const OverlayHost& overlay);
