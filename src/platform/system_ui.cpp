/*
 * Stands in for three mobile-only display requests by logging one line for each; the awaitable one
 * finishes at once, without suspending.
 */
#include "platform/system_ui.h"

#include "platform/platform_log.h"

namespace SystemUi {

QCoro::Task<> lockLandscape() {
    qCInfo(lcPlatform) << "[SystemUi] orientation lock has no desktop form; skipped";
    co_return;
}

void setImmersiveSticky() {
    qCInfo(lcPlatform) << "[SystemUi] immersive mode has no desktop form; skipped";
}

void setTransparentSystemBars() {
    qCInfo(lcPlatform) << "[SystemUi] system bar colours have no desktop form; skipped";
}

}  // namespace SystemUi
