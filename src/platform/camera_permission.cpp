/*
 * Answers a camera permission request with true, without waiting, after one log line.
 */
#include "platform/camera_permission.h"

#include "platform/platform_log.h"

namespace CameraPermission {

QCoro::Task<bool> request() {
    qCInfo(lcPlatform) << "[CameraPermission] no permission to ask for on this platform";
    co_return true;
}

}  // namespace CameraPermission
