/*
 * Makes a blurred, screen-filling backdrop from a picture. blurredBackdrop shrinks the picture
 * first, blurs the small copy and scales it up; directlyBlurredBackdrop blurs at full size. Both
 * leave cropping and scaling to finish().
 */
#include "printing/ui/print_backdrop.h"

#include <algorithm>

#include <opencv2/imgproc.hpp>

namespace {

constexpr int kShrink = 8;
constexpr double kSigma = 60.0;

// Wraps the pixels without a copy, so the image must outlive the matrix, which may only be read.
cv::Mat matOf(const QImage& rgb) {
    return cv::Mat(rgb.height(), rgb.width(), CV_8UC4, const_cast<uchar*>(rgb.constBits()),
                   size_t(rgb.bytesPerLine()));
}

// The part of a w x h picture that covers the target's aspect, centred.
cv::Rect coverRect(int w, int h, QSize target) {
    const double want = double(target.width()) / target.height();
    double cw = w, ch = h;
    // For 1800 x 1200 on a 1080 x 1920 target, 1.5 exceeds 0.5625, so 675 columns from x = 562 are
    // kept at full height.
    if (double(w) / h > want) {
        cw = h * want;
    } else {
        ch = w / want;
    }
    const int iw = std::clamp(int(cw + 0.5), 1, w);
    const int ih = std::clamp(int(ch + 0.5), 1, h);
    return {(w - iw) / 2, (h - ih) / 2, iw, ih};
}

// Scales the covering part straight into the result's pixels: no second
// full-screen buffer and no copy.
QImage finish(const cv::Mat& blurred, QSize size) {
    QImage out(size, QImage::Format_RGB32);
    cv::Mat target(out.height(), out.width(), CV_8UC4, out.bits(), size_t(out.bytesPerLine()));
    cv::resize(blurred(coverRect(blurred.cols, blurred.rows, size)), target, target.size(), 0, 0,
               cv::INTER_LINEAR);
    return out;
}

}  // namespace

QImage blurredBackdrop(const QImage& composite, QSize size) {
    if (composite.isNull() || size.isEmpty()) return {};
    const QImage rgb = composite.convertToFormat(QImage::Format_RGB32);
    const cv::Mat source = matOf(rgb);
    cv::Mat small;
    cv::resize(source, small,
               cv::Size(std::max(1, rgb.width() / kShrink), std::max(1, rgb.height() / kShrink)), 0,
               0, cv::INTER_AREA);
    // The sigma shrinks with the picture, 60 / 8 = 7.5. The empty size lets OpenCV derive the
    // kernel from it.
    cv::GaussianBlur(small, small, cv::Size(0, 0), kSigma / kShrink);
    return finish(small, size);
}

QImage directlyBlurredBackdrop(const QImage& composite, QSize size) {
    if (composite.isNull() || size.isEmpty()) return {};
    const QImage rgb = composite.convertToFormat(QImage::Format_RGB32);
    cv::Mat blurred;
    cv::GaussianBlur(matOf(rgb), blurred, cv::Size(0, 0), kSigma);
    return finish(blurred, size);
}
