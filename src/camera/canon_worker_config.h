#pragma once

#include <QString>

// The Canon worker's own waits. They run on the worker thread in real time
// (the booth's Clock drives only the UI thread), so tests scale them down.
struct CanonWorkerTimings {
    int frameIntervalMs = 33;
    int settleAfterLiveViewStopMs = 500;
    int halfPressMs = 600;
    int fullPressMs = 200;
    int pollIntervalMs = 100;
    int pollCount = 150;
    // Events drained before a shutter command, at most.
    int drainCount = 10;

    // Every wait multiplied by factor (at least 1 ms); the counts stay.
    CanonWorkerTimings scaled(double factor) const;
};

struct CanonWorkerConfig {
    QString libraryPath;
    // Where downloads go; empty when the private folder could not be made,
    // and then no picture is downloaded at all.
    QString downloadDir;
    CanonWorkerTimings timings;

    // The library beside the executable, the booth's private folder.
    static CanonWorkerConfig standard();
};
