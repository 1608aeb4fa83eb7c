#pragma once

#include <QByteArray>
#include <QRectF>

// One encoded image placed on a template canvas: a decoration, the QR code,
// a frame layer of the single-photo composite. The rectangle is in template
// units (output pixels) and always describes the first half of a doubled
// strip; the compositor places the copy in the second half itself.
struct StitchLayer {
    QByteArray bytes;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    QRectF rect() const { return QRectF(x, y, width, height); }
    bool operator==(const StitchLayer&) const = default;
};
