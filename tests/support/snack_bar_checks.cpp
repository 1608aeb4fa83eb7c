/*
 * Checks where a snack bar lies relative to a control and to the other widgets of its window. Both
 * checks return an empty text when all is well and otherwise a sentence for the failure message.
 * All rectangles are in the coordinates of the overlay's host widget, so they can be compared
 * directly.
 */
#include "support/snack_bar_checks.h"

#include <QWidget>

#include "app/overlay_host.h"

QRect shownRectIn(const QWidget* widget, const QWidget* window) {
    if (!widget->isVisibleTo(window)) return {};
    QRect shown(widget->mapTo(window, QPoint(0, 0)), widget->size());
    for (const QWidget* above = widget->parentWidget(); above && above != window;
         above = above->parentWidget()) {
        // Each ancestor cuts off what lies outside it, so a control scrolled out of its scroll
        // area ends up with an empty rectangle even though Qt calls it visible.
        shown &= QRect(above->mapTo(window, QPoint(0, 0)), above->size());
    }
    return shown & window->rect();
}

QString snackBarProblem(const OverlayHost& overlay, const QWidget* control) {
    const QWidget* window = overlay.hostWidget();
    const QRect bar = overlay.currentSnackBarGeometry();
    if (bar.isEmpty()) return QStringLiteral("no snack bar is shown");
    const QRect shown = shownRectIn(control, window);
    if (shown.isEmpty()) return control->objectName() + QStringLiteral(" is not shown");
    // The bar rests 720 wide, centred, 32 above the bottom edge.
    const int width = std::min(720, window->width() - 80);
    // A window 1280 wide and 800 high with a bar 48 high gives 280,720 720x48; in one 600 wide the
    // bar is 520 wide and starts at 40.
    const QRect resting((window->width() - width) / 2, window->height() - 32 - bar.height(), width,
                        bar.height());
    auto text = [](const QRect& r) {
        return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    };
    // The control must reach into the resting place, or the check would pass without the bar ever
    // having had to move out of its way.
    if (!shown.intersects(resting)) {
        return control->objectName() + QStringLiteral(" at ") + text(shown) +
               QStringLiteral(" is not under the bar's resting place ") + text(resting);
    }
    if (shown.intersects(bar)) {
        return QStringLiteral("the bar at ") + text(bar) + QStringLiteral(" covers ") +
               control->objectName() + QStringLiteral(" at ") + text(shown);
    }
    return {};
}

QString snackBarCoverProblem(const OverlayHost& overlay) {
    QWidget* window = overlay.hostWidget();
    const QRect bar = overlay.currentSnackBarGeometry();
    if (bar.isEmpty()) return QStringLiteral("no snack bar is shown");
    // Points all over the bar, its edges included.
    for (int row = 0; row <= 4; ++row) {
        for (int column = 0; column <= 8; ++column) {
            // The grid is 9 by 5 points, from one pixel inside the left and top edges to one
            // inside the right and bottom: a bar 720 wide is probed from left + 1 to left + 718.
            const QPoint at(bar.left() + 1 + (bar.width() - 3) * column / 8,
                            bar.top() + 1 + (bar.height() - 3) * row / 4);
            const QWidget* shown = window->childAt(at);
            // childAt() gives the topmost widget at the point. It counts as the bar only if it is
            // a direct child of the window with exactly the bar's rectangle.
            if (shown && shown->geometry() == bar && shown->parentWidget() == window) continue;
            return QStringLiteral("at %1,%2 the bar lies under %3 (%4)")
                .arg(at.x())
                .arg(at.y())
                .arg(shown ? QString::fromLatin1(shown->metaObject()->className())
                           : QStringLiteral("nothing"))
                .arg(shown ? shown->objectName() : QString());
        }
    }
    return {};
}
