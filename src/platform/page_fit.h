#pragma once

#include <algorithm>

#include <QRect>
#include <QSize>

// Where a picture goes on a printed page, the same on every print route
// (the PDF of the system printers, the page bitmap of the DNP and Citizen
// printers, the Epson sheet). The picture is already turned to the page's
// orientation. Header-only: the image engine module uses it without linking
// the platform layer.
namespace PageFit {

// Up to this share apart, the picture's and the page's aspect ratios count
// as the same: the picture is stretched over the whole page, so that a
// picture a few pixels off the printable area leaves no white hairline.
inline constexpr double kStretchTolerance = 0.02;

// How far apart the two aspect ratios are: 0 for the same shape, 0.25 for
// a 4:5 picture on a 1:1 page (the larger ratio over the smaller, less 1).
inline double aspectDifference(QSize picture, QSize page) {
    if (picture.isEmpty() || page.isEmpty()) return 0;
    const double a = double(picture.width()) * page.height();
    const double b = double(page.width()) * picture.height();
    return std::max(a, b) / std::min(a, b) - 1;
}

inline bool fillsPage(QSize picture, QSize page) {
    // Exactly 2 % apart is within, whatever the last bit of the division.
    return aspectDifference(picture, page) <= kStretchTolerance + 1e-9;
}

// The page's rectangle that the picture covers: the whole page when the
// shapes agree (fillsPage); otherwise the picture scaled to fit inside,
// keeping its shape, its size cut to whole pixels and centred (white
// margins on two opposite sides). Empty when either size is empty or the
// picture would shrink to nothing.
inline QRect placement(QSize picture, QSize page) {
    if (picture.isEmpty() || page.isEmpty()) return {};
    if (fillsPage(picture, page)) return QRect(QPoint(0, 0), page);
    // Qt scales in whole numbers: the side that limits the scale is exactly
    // the page's, never a pixel short by rounding.
    const QSize fitted = picture.scaled(page, Qt::KeepAspectRatio);
    const int width = fitted.width();
    const int height = fitted.height();
    if (width <= 0 || height <= 0) return {};
    return QRect((page.width() - width) / 2, (page.height() - height) / 2, width, height);
}

}  // namespace PageFit
