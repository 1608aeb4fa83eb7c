/*
 * Hands web addresses to the desktop's browser through one shared launcher that can be swapped for
 * another.
 */
#include "platform/url_launcher.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QPointer>

namespace {
QPointer<UrlLauncher> g_override;
}  // namespace

UrlLauncher& UrlLauncher::instance() {
    if (g_override) return *g_override;
    // The application owns the launcher; once it is destroyed the pointer reads null, and a later
    // call makes a new one.
    static QPointer<DesktopUrlLauncher> desktop;
    if (!desktop) desktop = new DesktopUrlLauncher(qApp);
    return *desktop;
}

void UrlLauncher::setInstance(UrlLauncher* launcher) { g_override = launcher; }

bool DesktopUrlLauncher::canLaunch(const QUrl& url) const {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QLatin1String("https") || scheme == QLatin1String("http"));
}

bool DesktopUrlLauncher::launch(const QUrl& url) {
    return canLaunch(url) && QDesktopServices::openUrl(url);
}
