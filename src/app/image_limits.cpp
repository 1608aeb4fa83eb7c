/*
 * Refuses empty sizes and accepts up to the limit inclusive: 8192 x 8192 passes.
 */
#include "app/image_limits.h"

namespace ImageLimits {

bool fitsDecodedArea(const QSize& size) {
    return size.width() > 0 && size.height() > 0 &&
           qint64(size.width()) * size.height() * 4 <= kMaxDecodedBitmapBytes;
}

}  // namespace ImageLimits
