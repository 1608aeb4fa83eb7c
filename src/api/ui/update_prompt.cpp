#include "api/ui/update_prompt.h"

#include <QWidget>

#include "api/ui/update_dialog.h"
#include "app/overlay_host.h"

DialogRoute* showUpdateDialog(OverlayHost* host, const UpdateInfo& info) {
    auto* dialog = new UpdateDialog(info, host->hostWidget());
    DialogOptions options;
    // The dialog draws its own blurred backdrop and handles taps on it; the
    // back action closes it only when the update may be put off.
    options.barrierDismissible = false;
    options.barrierColor = Qt::transparent;
    options.fillHost = true;
    options.onBack = [forced = info.forceUpdate] { return !forced; };
    DialogRoute* route = host->showDialog(dialog, std::move(options));
    QObject::connect(dialog, &UpdateDialog::closeRequested, route, [route] { route->close(); });
    return route;
}
