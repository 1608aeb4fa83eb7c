#pragma once

#include <QImage>
#include <QSize>

// A soft blur of image with roughly the given Gaussian sigma (in pixels of
// the image), at outputSize (the image's size when empty). Worked out on a
// smaller copy, so a strong blur of a full-screen picture stays cheap.
QImage blurredImage(const QImage& image, double sigma, QSize outputSize = {});
