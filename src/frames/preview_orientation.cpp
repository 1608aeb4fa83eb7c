#include "frames/preview_orientation.h"

namespace PreviewOrientation {

QTransform transform(bool mirror, int quarterTurns) {
    QTransform turn;
    turn.rotate(90.0 * (quarterTurns & 3));
    // QTransform products apply left to right: the turn, then the flip.
    return mirror ? turn * QTransform::fromScale(-1, 1) : turn;
}

QImage apply(const QImage& picture, bool mirror, int quarterTurns) {
    const int turns = quarterTurns & 3;
    QImage out = turns == 0 ? picture : picture.transformed(QTransform().rotate(90.0 * turns));
    return mirror ? out.mirrored(true, false) : out;
}

}  // namespace PreviewOrientation
