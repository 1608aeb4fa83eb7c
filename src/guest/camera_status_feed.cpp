#include "guest/camera_status_feed.h"

#include <QPointer>

namespace {
QPointer<CameraStatusFeed>& installed() {
    static QPointer<CameraStatusFeed> feed;
    return feed;
}
}  // namespace

CameraStatusFeed& CameraStatusFeed::current() {
    static OffCameraFeed off;
    return installed() ? *installed() : static_cast<CameraStatusFeed&>(off);
}

void CameraStatusFeed::setCurrent(CameraStatusFeed* feed) { installed() = feed; }

QCoro::Task<bool> OffCameraFeed::start() { co_return false; }
