#pragma once

#include <QImage>
#include <QTransform>

// How a camera's picture stands as the guest sees it: turned clockwise by
// (quarterTurns & 3) quarter turns, then, when mirrored, flipped left to
// right as shown, like a looking-glass. Every camera's preview and both
// capture roads (the photo and the strip's shots) use it, so the photo
// stands as the preview stood.
namespace PreviewOrientation {

// The linear part, about the origin.
QTransform transform(bool mirror, int quarterTurns);

// The picture turned and mirrored that way, pixel for pixel (exact quarter
// turns: no blended edge, the size only transposed).
QImage apply(const QImage& picture, bool mirror, int quarterTurns);

}  // namespace PreviewOrientation
