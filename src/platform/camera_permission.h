#pragma once

#include <qcoro/qcorotask.h>

// The platform's camera permission. Linux grants cameras by device file
// permissions, so there is nothing to ask: the request only notes itself on
// the console and answers true.
namespace CameraPermission {
QCoro::Task<bool> request();
}
