#pragma once

#include <qcoro/qcorotask.h>

// Orientation lock, immersive mode and system bar colours have no desktop
// Linux form: each request does nothing but say so on the console.
namespace SystemUi {
QCoro::Task<> lockLandscape();
void setImmersiveSticky();
void setTransparentSystemBars();
}  // namespace SystemUi
