#pragma once

#include <QSize>
#include <QtGlobal>

// The largest decoded picture the booth accepts from outside (captures,
// backend images, print files): a bigger one is refused as undecodable
// rather than allocated.
namespace ImageLimits {

// In bytes at 4 bytes a pixel (64 megapixels).
inline constexpr qint64 kMaxDecodedBitmapBytes = 256LL * 1024 * 1024;

// Whether a bitmap of that size may be decoded or made.
bool fitsDecodedArea(const QSize& size);

}  // namespace ImageLimits
