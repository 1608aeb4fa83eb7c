#pragma once

#include <QRectF>
#include <QSizeF>

// The largest rectangle inside an image whose shape, once the image is shown
// turned by quarterTurns clockwise quarter turns, has the given aspect
// (width over height). It is centred, except that with alignTop an image too
// tall for the aspect (unturned or half-turned) keeps its top part, where the
// faces are. An aspect that is not a positive finite number, or an empty
// image, gives the whole image.
//
// The multi-grid shot pipeline cuts its shots with it; the single-photo
// composite of the guest flow crops its photos with it.
QRectF fitRectForAspect(double aspect, const QSizeF& image, bool alignTop = false, int quarterTurns = 0);
