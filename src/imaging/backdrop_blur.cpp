/*
 * Makes blurred backdrops and soft shadows with the image engine. Both backdrop functions convert
 * to 32-bit pixels, blur, and leave the central crop and final scaling to finish; they differ only
 * in whether the picture is shrunk before the blur. dropShadow blurs a single-channel mask and
 * then turns it into the alpha of a black picture.
 */
#include "imaging/backdrop_blur.h"

#include <algorithm>
#include <cstring>

#include "imaging/image_engine.h"

namespace {

constexpr int kShrink = 8;
constexpr double kSigma = 60.0;

// The part of a w x h picture that covers the target's aspect, centred.
QRect coverRect(int w, int h, QSize target) {
    // For a 300 x 200 picture and a square target, want is 1 and the picture's 1.5 is wider, so
    // the width is cut to 200 and the part is (50, 0, 200, 200). The target's height must not be
    // zero; the callers reject empty sizes first.
    const double want = double(target.width()) / target.height();
    double cw = w, ch = h;
    if (double(w) / h > want) {
        cw = h * want;
    } else {
        ch = w / want;
    }
    // Rounds to the nearest pixel; the clamp keeps at least one pixel and never more than the
    // picture has.
    const int iw = std::clamp(int(cw + 0.5), 1, w);
    const int ih = std::clamp(int(ch + 0.5), 1, h);
    return {(w - iw) / 2, (h - ih) / 2, iw, ih};
}

// Scales the covering part into the result: the part is a view of the
// blurred pixels, not a copy.
QImage finish(ImageEngine& engine, const QImage& blurred, QSize size) {
    if (blurred.isNull()) return {};
    const QRect part = coverRect(blurred.width(), blurred.height(), size);
    // The offset counts 4 bytes a pixel, and the stride stays that of the whole picture so each
    // row starts in the right place. The view does not own its pixels, so blurred must outlive the
    // resize.
    const QImage view(blurred.constBits() + qsizetype(part.y()) * blurred.bytesPerLine() +
                          qsizetype(part.x()) * 4,
                      part.width(), part.height(), blurred.bytesPerLine(), blurred.format());
    return engine.resized(view, size, ImageEngine::Interpolation::linear);
}

}  // namespace

QImage blurredBackdrop(const QImage& composite, QSize size) {
    if (composite.isNull() || size.isEmpty()) return {};
    ImageEngine* engine = ImageEngine::get();
    if (!engine) return {};
    const QImage rgb = composite.convertToFormat(QImage::Format_RGB32);
    // Whole-number division would give 0 for a side under 8 pixels, hence the minimum of 1.
    const QImage small = engine->resized(
        rgb, QSize(std::max(1, rgb.width() / kShrink), std::max(1, rgb.height() / kShrink)),
        ImageEngine::Interpolation::area);
    if (small.isNull()) return {};
    return finish(*engine,
                  engine->gaussianBlur(small, kSigma / kShrink, ImageEngine::Border::reflect101),
                  size);
}

QImage directlyBlurredBackdrop(const QImage& composite, QSize size) {
    if (composite.isNull() || size.isEmpty()) return {};
    ImageEngine* engine = ImageEngine::get();
    if (!engine) return {};
    const QImage rgb = composite.convertToFormat(QImage::Format_RGB32);
    return finish(*engine, engine->gaussianBlur(rgb, kSigma, ImageEngine::Border::reflect101),
                  size);
}

QImage dropShadow(QSize size, int blur) {
    // A 100 x 50 size with blur 10 gives a 140 x 90 mask, its solid rectangle starting at (20,
    // 20).
    const int w = size.width() + 4 * blur;
    const int h = size.height() + 4 * blur;
    QImage alpha(w, h, QImage::Format_Grayscale8);
    alpha.fill(0);
    for (int y = 2 * blur; y < 2 * blur + size.height(); ++y)
        std::memset(alpha.scanLine(y) + 2 * blur, 150, size_t(size.width()));
    if (ImageEngine* engine = ImageEngine::get()) {
        QImage soft = engine->gaussianBlur(alpha, blur / 2.0, ImageEngine::Border::reflect101);
        if (!soft.isNull()) alpha = std::move(soft);
    }
    QImage shadow(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(shadow.scanLine(y));
        const uchar* a = alpha.constScanLine(y);
        // Premultiplied colour channels may not exceed the alpha; black keeps them at 0, so each
        // mask value can be stored directly.
        for (int x = 0; x < w; ++x) line[x] = qRgba(0, 0, 0, a[x]);
    }
    return shadow;
}
