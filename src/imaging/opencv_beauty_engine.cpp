/*
 * Softens skin by mixing an edge-preserving filter's output into the image through a feathered
 * face mask, then brightens the whole image with a linear tone change. The copying entry clones
 * its input and calls the in-place one, which draws the mask, blurs it, filters the window around
 * it and blends by weight. Smoothing runs before whitening, so the filter sees the tones as they
 * came in. No state is kept between calls, and the parallel loops split the image by rows.
 */
#include "imaging/opencv_beauty_engine.h"

#include <algorithm>
#include <atomic>

#include <opencv2/imgproc.hpp>

#include "app/log_service.h"
#include "imaging/imaging_math.h"

using imaging::roundHalfAway;

namespace {

// GaussianBlur needs an odd size. Half of it, 7 pixels, is how far the soft edge spreads past the
// mask, and the window margins are derived from it.
constexpr int kMaskKernel = 15;
constexpr double kMaskSigma = 5.0;

// Converts stripe by stripe in parallel; each stripe gets exactly what one
// convertTo over the whole image would give it.
void convertInStripes(cv::Mat& image, double alpha, double beta) {
    cv::parallel_for_(cv::Range(0, image.rows), [&](const cv::Range& range) {
        // A row range is a view of the same pixels, and converting without a change of type writes
        // back into it. Stripes share no rows, so no lock is needed.
        cv::Mat stripe = image.rowRange(range);
        stripe.convertTo(stripe, -1, alpha, beta);
    });
}

}  // namespace

int OpenCvBeautyEngine::filterDiameter(int rows, int cols) {
    const double m = std::min(rows, cols);
    // The cast drops the fraction: a shorter side of 1100 gives 5.5 and so 5, while 300 gives 1.5
    // and is raised to 3.
    return static_cast<int>(std::clamp(0.005 * m, 3.0, 9.0));
}

OpenCvBeautyEngine::Whitening OpenCvBeautyEngine::whitening(double white) {
    // A strength of 1 is neutral. 1.5 gives alpha 1.1 and beta 30, so a channel value of 100
    // becomes 140, and 230 would reach 283 but saturates at 255.
    return {1.0 + 0.2 * (white - 1.0), 60.0 * (white - 1.0)};
}

cv::Mat OpenCvBeautyEngine::buildFaceMask(int rows, int cols, const QList<EyeDescriptor>& eyes,
                                          const QList<FaceSlimField>& fields) {
    cv::Mat mask(rows, cols, CV_8UC1, cv::Scalar(0));
    const cv::Scalar face(255);
    if (!fields.isEmpty()) {
        for (const FaceSlimField& f : fields) {
            // The middle circle sits above the line between the cheeks, as y grows downwards.
            // Cheeks at (100, 200) and (200, 200) with radius 40 give a centre of (150, 186) and a
            // radius of 65. The right cheek's x must not be below the left one's, because
            // cv::circle throws on a negative radius.
            const cv::Point centre(
                roundHalfAway((f.leftCheekX + f.rightCheekX) * 0.5),
                roundHalfAway((f.leftCheekY + f.rightCheekY) * 0.5 - 0.35 * f.radius));
            cv::circle(mask, centre, roundHalfAway(0.65 * (f.rightCheekX - f.leftCheekX)), face,
                       cv::FILLED, cv::LINE_8, 0);
            cv::circle(mask, cv::Point(f.leftCheekX, f.leftCheekY), roundHalfAway(f.radius), face,
                       cv::FILLED, cv::LINE_8, 0);
            cv::circle(mask, cv::Point(f.rightCheekX, f.rightCheekY), roundHalfAway(f.radius), face,
                       cv::FILLED, cv::LINE_8, 0);
        }
    } else {
        // Without fields one central circle stands in for the face: 1000 rows by 800 columns give
        // centre (400, 520) and radius 280.
        cv::circle(mask, cv::Point(roundHalfAway(0.5 * cols), roundHalfAway(0.52 * rows)),
                   roundHalfAway(0.35 * std::min(rows, cols)), face, cv::FILLED, cv::LINE_8, 0);
    }
    if (!eyes.isEmpty()) {
        debugPrint(QStringLiteral("[OpenCvBeautyEngine] 🛡️ "
                                  "正在遮罩中挖出眼部黑洞免疫区，保护眼睛数: ") +
                   QString::number(eyes.size()));
        // Cut last, or the face circles would fill the eyes again. An eye of radius 20 gets a hole
        // of 28, a band for the later blur to eat into before it reaches the eye.
        for (const EyeDescriptor& eye : eyes) {
            cv::circle(mask, cv::Point(eye.x, eye.y), roundHalfAway(1.4 * eye.radius),
                       cv::Scalar(0), cv::FILLED, cv::LINE_8, 0);
        }
    }
    return mask;
}

OpenCvBeautyEngine::BlendCounts OpenCvBeautyEngine::blendByMask(cv::Mat& working,
                                                                const cv::Mat& smoothed,
                                                                const cv::Mat& mask) {
    CV_Assert(working.type() == CV_8UC3 && smoothed.type() == CV_8UC3 && mask.type() == CV_8UC1);
    CV_Assert(working.size() == smoothed.size() && working.size() == mask.size());
    double weight[256];
    double keep[256];
    // One table entry per mask value saves a division per channel. Mask 51 weighs 0.2, so a pixel
    // of 200 with a smoothed value of 100 becomes 180.
    for (int v = 0; v < 256; ++v) {
        weight[v] = v / 255.0;
        keep[v] = 1.0 - weight[v];
    }
    std::atomic<qint64> smoothedCount{0};
    cv::parallel_for_(cv::Range(0, working.rows), [&](const cv::Range& range) {
        qint64 count = 0;
        for (int y = range.start; y < range.end; ++y) {
            // Pointers are taken per row because working may be a view into a wider image, with a
            // gap between its rows.
            uchar* w = working.ptr<uchar>(y);
            const uchar* s = smoothed.ptr<uchar>(y);
            const uchar* m = mask.ptr<uchar>(y);
            for (int x = 0; x < working.cols; ++x, w += 3, s += 3) {
                const int v = m[x];
                if (v == 0) continue;
                // Any weight above 0 counts as smoothed, even if the mix rounds back to the old
                // colour.
                ++count;
                if (v == 255) {
                    w[0] = s[0];
                    w[1] = s[1];
                    w[2] = s[2];
                    continue;
                }
                for (int c = 0; c < 3; ++c) {
                    w[c] = static_cast<uchar>(roundHalfAway(w[c] * keep[v] + s[c] * weight[v]));
                }
            }
        }
        // Added once per stripe, so threads do not contend for the counter at every pixel.
        smoothedCount += count;
    });
    const qint64 total = static_cast<qint64>(working.rows) * working.cols;
    return {total - smoothedCount.load(), smoothedCount.load()};
}

cv::Mat OpenCvBeautyEngine::smoothAndWhiten(bool enableSmooth, bool enableWhite,
                                            const QList<EyeDescriptor>& eyes,
                                            const QList<FaceSlimField>& fields, const cv::Mat& mat,
                                            double smooth, double white) {
    // Copying a cv::Mat shares its pixels; the clone keeps the caller's image unchanged.
    cv::Mat working = mat.clone();
    smoothAndWhitenInPlace(enableSmooth, enableWhite, eyes, fields, working, smooth, white);
    return working;
}

void OpenCvBeautyEngine::smoothAndWhitenInPlace(bool enableSmooth, bool enableWhite,
                                                const QList<EyeDescriptor>& eyes,
                                                const QList<FaceSlimField>& fields, cv::Mat& image,
                                                double smooth, double white) {
    CV_Assert(!image.empty() && image.type() == CV_8UC3);
    if (enableSmooth && smooth > 0) {
        const int rows = image.rows;
        const int cols = image.cols;
        const int d = filterDiameter(rows, cols);
        debugPrint(
            QStringLiteral(
                "[OpenCvBeautyEngine] 🧴 启动磨皮: 强度=%1, 滤波直径=%2, 人脸数=%3")
                .arg(smooth)
                .arg(d)
                .arg(fields.size()));
        cv::Mat mask = buildFaceMask(rows, cols, eyes, fields);
        // Only pixels within the blur's reach of the mask can change, so the
        // filters run on that window. The bilateral filter reads the real
        // neighbours around a sub-matrix; the blur runs on a standalone copy
        // with a margin, as OpenCV's sub-matrix blur rounds differently.
        const cv::Rect frame(0, 0, cols, rows);
        const int grow = kMaskKernel / 2;
        const auto grown = [&](const cv::Rect& r) {
            return cv::Rect(r.x - grow, r.y - grow, r.width + 2 * grow, r.height + 2 * grow) &
                   frame;
        };
        const cv::Rect painted = cv::boundingRect(mask);
        // Starts from the whole image, so pixels outside the window count as kept.
        qint64 kept = static_cast<qint64>(rows) * cols;
        qint64 smoothedCount = 0;
        // The mask is blank when its circles miss the image or the eye holes cover them; nothing
        // is filtered then.
        if (!painted.empty()) {
            // A mask from x = 100, 50 wide, gives a reach from 93, 64 wide, and a margin from 86,
            // 78 wide. The second step gives pixels at the edge of the reach their full set of
            // blur neighbours.
            const cv::Rect reach = grown(painted);
            const cv::Rect margin = grown(reach);
            cv::Mat blurredMargin;
            cv::GaussianBlur(mask(margin).clone(), blurredMargin,
                             cv::Size(kMaskKernel, kMaskKernel), kMaskSigma, 0, cv::BORDER_DEFAULT);
            mask.release();
            // Moves the reach from image coordinates into those of the blurred piece, whose origin
            // is the margin's corner.
            const cv::Mat blurred = blurredMargin(reach - margin.tl());
            cv::Mat smoothed;
            // The output needs a matrix of its own, as this filter cannot work in place. Strength
            // sets the colour sigma alone; the spatial one follows the diameter, 7.5 for 5.
            cv::bilateralFilter(image(reach), smoothed, d, 4.5 * smooth, 1.5 * d);
            // A view of the image, so the blend writes straight into it.
            cv::Mat window = image(reach);
            const BlendCounts counts = blendByMask(window, smoothed, blurred);
            kept -= counts.smoothed;
            smoothedCount = counts.smoothed;
            blurredMargin.release();
            smoothed.release();
        }
        mask.release();
        debugPrint(QStringLiteral(
                       "[OpenCvBeautyEngine] ✨ 商业级磨皮融合完成！绝对保留背景与眼睛锐利像素: ") +
                   QString::number(kept) + QStringLiteral(", 平滑面部像素: ") +
                   QString::number(smoothedCount));
    }
    // Strengths of 1 or less change nothing, so this step never darkens. It covers background and
    // eyes too, not just the mask.
    if (enableWhite && white > 1) {
        debugPrint(
            QStringLiteral("[OpenCvBeautyEngine] ☀️ 启动人像美白调色 (强度: ") +
            QString::number(white) + QStringLiteral(")..."));
        const Whitening w = whitening(white);
        convertInStripes(image, w.alpha, w.beta);
    }
}
