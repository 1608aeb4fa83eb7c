#include "app/image_blur.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// One box pass of radius r along rows (horizontal) or columns, in place.
void boxPass(QImage& image, int r, bool horizontal) {
    const int w = image.width();
    const int h = image.height();
    const int lines = horizontal ? h : w;
    const int length = horizontal ? w : h;
    if (r <= 0 || length < 2) return;
    std::vector<quint32> line(static_cast<size_t>(length));
    const int window = 2 * r + 1;
    // Row pointer and stride taken once: scanLine() checks for a detach on
    // every call, which dominated the cost of the column passes.
    uchar* bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    for (int l = 0; l < lines; ++l) {
        auto at = [&](int i) -> quint32& {
            return horizontal ? reinterpret_cast<quint32*>(bits + l * stride)[i]
                              : reinterpret_cast<quint32*>(bits + i * stride)[l];
        };
        for (int i = 0; i < length; ++i) line[size_t(i)] = at(i);
        // Edges repeat their last pixel.
        auto px = [&](int i) { return line[size_t(std::clamp(i, 0, length - 1))]; };
        quint32 sum[4] = {0, 0, 0, 0};
        for (int i = -r; i <= r; ++i) {
            const quint32 p = px(i);
            for (int c = 0; c < 4; ++c) sum[c] += (p >> (8 * c)) & 0xFF;
        }
        for (int i = 0; i < length; ++i) {
            quint32 out = 0;
            for (int c = 0; c < 4; ++c) out |= ((sum[c] + window / 2) / window) << (8 * c);
            at(i) = out;
            const quint32 add = px(i + r + 1);
            const quint32 drop = px(i - r);
            for (int c = 0; c < 4; ++c)
                sum[c] += ((add >> (8 * c)) & 0xFF) - ((drop >> (8 * c)) & 0xFF);
        }
    }
}

}  // namespace

QImage blurredImage(const QImage& image, double sigma, QSize outputSize) {
    if (image.isNull()) return {};
    if (outputSize.isEmpty()) outputSize = image.size();
    // Work where sigma is about two pixels: three box passes of radius 2
    // come close to a Gaussian of that sigma.
    const double factor = std::clamp(2.0 / std::max(sigma, 0.5), 1.0 / 32, 1.0);
    const QSize small(std::max(1, int(std::lround(image.width() * factor))),
                      std::max(1, int(std::lround(image.height() * factor))));
    QImage work = image.scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                      .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int radius = std::max(1, int(std::lround(sigma * factor)));
    for (int pass = 0; pass < 3; ++pass) {
        boxPass(work, radius, true);
        boxPass(work, radius, false);
    }
    return work.scaled(outputSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}
