/*
 * Compares the image's shown shape with the wanted aspect and trims the side that is too long.
 */
#include "frames/fit_rect_for_aspect.h"

#include <cmath>

QRectF fitRectForAspect(double aspect, const QSizeF& image, bool alignTop, int quarterTurns) {
    const double w = image.width();
    const double h = image.height();
    const QRectF whole(0, 0, w, h);
    if (!(aspect > 0) || !std::isfinite(aspect) || !(w > 0) || !(h > 0)) return whole;

    if (((quarterTurns % 4) + 4) % 4 % 2 == 0) {
        if (w / h > aspect) {
            const double cw = aspect * h;
            return QRectF((w - cw) / 2, 0, cw, h);
        }
        const double ch = w / aspect;
        return QRectF(0, alignTop ? 0 : (h - ch) / 2, w, ch);
    }
    // Turned a quarter: the picture's shown width is the image's height.
    if (h / w > aspect) {
        const double ch = aspect * w;
        return QRectF(0, (h - ch) / 2, w, ch);
    }
    // The shown width is h, so the shown height becomes h / aspect: a 400x300 image at aspect 1.5
    // keeps 200 of its width, from x = 100.
    const double cw = h / aspect;
    return QRectF((w - cw) / 2, 0, cw, h);
}
