/*
 * Builds the settings a Canon worker is created with: the default library and download folder,
 * plus copies of its waits stretched or shortened by one factor.
 */
#include "camera/canon_worker_config.h"

#include <algorithm>
#include <cmath>

#include "app/app_paths.h"
#include "camera/canon_edsdk.h"

CanonWorkerTimings CanonWorkerTimings::scaled(double factor) const {
    // Rounds to the nearest millisecond but never below 1: 33 ms at 0.01 would round to 0 and
    // becomes 1.
    auto scale = [factor](int ms) { return std::max(1, int(std::lround(ms * factor))); };
    CanonWorkerTimings out = *this;
    out.frameIntervalMs = scale(frameIntervalMs);
    out.settleAfterLiveViewStopMs = scale(settleAfterLiveViewStopMs);
    out.halfPressMs = scale(halfPressMs);
    out.fullPressMs = scale(fullPressMs);
    out.pollIntervalMs = scale(pollIntervalMs);
    return out;
}

CanonWorkerConfig CanonWorkerConfig::standard() {
    CanonWorkerConfig config;
    config.libraryPath = CanonEdsdk::defaultLibraryPath();
    config.downloadDir = AppPaths::hasPrivateTempDir() ? AppPaths::privateTempDir() : QString();
    return config;
}
