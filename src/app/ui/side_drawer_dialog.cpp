/*
 * Opens a page as a dialog on the root overlay and suspends the calling coroutine until the dialog
 * ends. The route's closed and destroyed signals settle a future, and the value it carries is what
 * the caller receives. Without an overlay the page is not even built.
 */
#include "app/ui/side_drawer_dialog.h"

#include <cmath>
#include <memory>

#include <QFuture>
#include <QPointer>
#include <QPromise>
#include <QWidget>
#include <qcoro/qcorofuture.h>

#include "app/log_service.h"
#include "app/overlay_host.h"

namespace {

// The dialog's result, settled once: by its closing, or by the route going
// away unclosed (the window closed under it).
QFuture<QVariant> resultOf(DialogRoute* route) {
    auto promise = std::make_shared<QPromise<QVariant>>();
    promise->start();
    auto settle = [promise](const QVariant& value) {
        // A route that closes is destroyed later, so both signals arrive; the first value stands
        // and the null one from destruction is ignored.
        if (promise->future().isFinished()) return;
        promise->addResult(value);
        promise->finish();
    };
    QObject::connect(route, &DialogRoute::closed, route, settle);
    QObject::connect(route, &QObject::destroyed, [settle] { settle(QVariant()); });
    return promise->future();
}

}  // namespace

QCoro::Task<QVariant> showSideDrawerDialog(QString barrierLabel, QColor barrierColor,
                                           SideDrawerPageBuilder pageBuilder,
                                           SideDrawerTransition transition, bool atRightEdge) {
    OverlayHost* host = rootNavigatorKey().currentContext();
    if (!host) {
        logWarning(QStringLiteral("[SideDrawer] no window to show the dialog in: ") + barrierLabel);
        co_return QVariant();
    }
    // The page needs its close function before the route exists, so both share this holder, filled
    // once showDialog() returns. Closing before that, or after the route is destroyed, does
    // nothing.
    auto route = std::make_shared<QPointer<DialogRoute>>();
    QWidget* page = pageBuilder([route](const QVariant& result) {
        if (*route) (*route)->close(result);
    });
    DialogOptions options;
    options.barrierDismissible = true;
    options.barrierLabel = barrierLabel;
    options.barrierColor = barrierColor;
    options.transition = std::move(transition);
    options.rightEdge = atRightEdge;
    *route = host->showDialog(page, std::move(options));
    QFuture<QVariant> result = resultOf(*route);
    const QVariant value = co_await result;
    co_return value;
}

SideDrawerTransition slideInFromRight() {
    return [](QWidget* page, const QRect& resting, double progress) {
        // With a resting width of 400, progress 0 gives an offset of 400, 0.25 gives 300 and 1
        // gives 0.
        const int offset = int(std::lround((1.0 - progress) * resting.width()));
        page->move(resting.x() + offset, resting.y());
    };
}
