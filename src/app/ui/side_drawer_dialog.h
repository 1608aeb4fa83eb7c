#pragma once

#include <functional>

#include <QColor>
#include <QRect>
#include <QString>
#include <QVariant>
#include <qcoro/qcorotask.h>

class QWidget;

// Ends the dialog a page was built for, with the value its opener receives.
using SideDrawerClose = std::function<void(const QVariant& result)>;
// Builds the dialog's page (owned by the dialog from then on); the page
// keeps close to end the dialog with a value.
using SideDrawerPageBuilder = std::function<QWidget*(SideDrawerClose close)>;
// Places the page while it opens (progress 0 to 1) and closes (1 to 0),
// given where it rests when open.
using SideDrawerTransition =
    std::function<void(QWidget* page, const QRect& resting, double progress)>;

// Opens a dialog or side drawer of the operator console above every screen,
// on the root overlay: a barrier of barrierColor that closes it when tapped,
// a 300 ms transition (a linear fade unless transition is given). Completes
// with the value the page closes with; a null value when it is closed
// without one (the barrier, the back key) or when there is no root overlay
// to show it on.
// atRightEdge: the page stands at the right edge, as high as the window
// (the pickers' drawers).
QCoro::Task<QVariant> showSideDrawerDialog(QString barrierLabel, QColor barrierColor,
                                           SideDrawerPageBuilder pageBuilder,
                                           SideDrawerTransition transition = {}, bool atRightEdge = false);

// The pickers' transition: the page slides in from one full width to the
// right of where it rests, linearly with the dialog's 300 ms animation, and
// out the same way; it takes taps where it is drawn.
SideDrawerTransition slideInFromRight();
