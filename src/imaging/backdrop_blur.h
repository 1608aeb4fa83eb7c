#pragma once

#include <QImage>
#include <QSize>

// The result screens' backdrop: the composite blurred as strongly as a
// Gaussian of sigma 60 would blur it, made to cover `size` (cropped
// centrally to its aspect). The blur runs on an eighth-size copy (sigma
// 7.5 there), so a full composite costs a few milliseconds instead of the
// seconds a direct sigma-60 blur takes. Safe to call from a worker thread;
// a null image for a null input, an empty size or a missing image engine.
QImage blurredBackdrop(const QImage& composite, QSize size);

// The direct form it stands in for: sigma 60 on the full image, then the
// same crop and scale. For the benchmark that measures the shortcut.
QImage directlyBlurredBackdrop(const QImage& composite, QSize size);

// A soft dark shadow of a size rectangle (alpha 150, Gaussian sigma blur/2),
// with 2 * blur of room for the blur on every side. Without the image engine
// the shadow keeps its hard edge.
QImage dropShadow(QSize size, int blur);
