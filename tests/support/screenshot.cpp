/*
 * Shows a widget if needed and saves its picture as a PNG in a folder fixed at build time.
 */
#include "support/screenshot.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QWidget>

QString saveScreenshot(QWidget* widget, const QString& name) {
    const QString dir = QStringLiteral(LUMORA_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    if (!widget->isVisible()) widget->show();
    // Handling one event can post others, such as layout requests, so several rounds run before
    // the grab.
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    const QPixmap pixmap = widget->grab();
    const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    return pixmap.save(path, "PNG") ? path : QString();
}
