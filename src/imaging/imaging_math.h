#pragma once

#include <cmath>

namespace imaging {

// Nearest integer with halves away from zero (2.5 -> 3, -2.5 -> -3), the
// rounding every imaging formula uses; cvRound would round halves to even.
inline int roundHalfAway(double value) { return static_cast<int>(std::round(value)); }

// round(value) clamped to 0..255; NaN gives 0.
inline unsigned char roundToByte(double value) {
    if (!(value > 0.0)) return 0;
    if (value >= 255.0) return 255;
    return static_cast<unsigned char>(std::round(value));
}

}  // namespace imaging
