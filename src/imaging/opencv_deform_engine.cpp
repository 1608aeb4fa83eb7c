/*
 * Warps an image by inverse mapping: for each output pixel it works out where in the input the
 * colour comes from. Slimming and enlarging share one path, which collects the circles, finds the
 * window around them, fills two coordinate maps in parallel, resamples from the whole image and
 * copies the window back. The per-pixel functions also serve the public source queries, so those
 * follow the same formulas as the warps. A strength of zero or less, or an empty list, leaves the
 * image as it is.
 */
#include "imaging/opencv_deform_engine.h"

#include <atomic>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "app/log_service.h"

namespace {

// Used only to size the window; a radius that is not positive marks an entry to skip.
struct Circle {
    int cx;
    int cy;
    double radius;
};

// A position in whole-image coordinates, usually between pixels.
struct Source {
    double x;
    double y;
};

// The push of one cheek circle, when (x, y) lies inside it.
inline bool pushFrom(int x, int y, int cx, int cy, int tx, int ty, double radius, double k,
                     Source& out) {
    const double dx = x - cx;
    const double dy = y - cy;
    const double d2 = dx * dx + dy * dy;
    // A pixel exactly on the rim is outside. On this return out is untouched, and warpWindow
    // relies on that to keep the pixel's own position.
    if (!(d2 < radius * radius)) return false;
    const double u = 1.0 - std::sqrt(d2) / radius;
    // The squared falloff is 1 at the centre and 0 at the rim, so the warp joins the still pixels
    // without a step. Halfway out it is 0.25.
    const double t = u * u;
    // The source lies opposite to the push, so the content appears to move towards the target.
    // With centre x 100, target 120 and k 0.6, the pixel at 100 reads from 88.
    out = {x - t * k * (tx - cx), y - t * k * (ty - cy)};
    return true;
}

// The left circle of a face first, then its right one.
inline bool slimOne(int x, int y, const FaceSlimField& f, double k, Source& out) {
    // The short circuit lets one circle at most act on a pixel; pushes are not added up where the
    // two overlap.
    return pushFrom(x, y, f.leftCheekX, f.leftCheekY, f.leftTargetX, f.leftTargetY, f.radius, k,
                    out) ||
           pushFrom(x, y, f.rightCheekX, f.rightCheekY, f.rightTargetX, f.rightTargetY, f.radius, k,
                    out);
}

inline bool slimAt(int x, int y, const QList<FaceSlimField>& fields, double strength, Source& out) {
    // At strength 1 the centre of a cheek shifts by 60 % of the way to its target.
    const double k = 0.6 * strength;
    for (const FaceSlimField& f : fields) {
        // A negative radius would pass the squared distance test in pushFrom, so it is dropped
        // here.
        if (!(f.radius > 0)) continue;
        if (slimOne(x, y, f, k, out)) return true;
    }
    return false;
}

inline bool enlargeAt(int x, int y, const QList<EyeDescriptor>& eyes, double strength,
                      Source& out) {
    for (const EyeDescriptor& eye : eyes) {
        const double radius = eye.radius;
        if (!(radius > 0)) continue;
        const double dx = x - eye.x;
        const double dy = y - eye.y;
        const double d2 = dx * dx + dy * dy;
        if (d2 < radius * radius) {
            // Below 1 inside the circle, so the source is nearer the centre and the eye looks
            // larger; at the rim it reaches 1 and meets the unchanged pixels. With strength 0.5
            // and radius 40, a pixel 20 from the centre gets k = 0.8 and reads from 16.
            const double k = 1.0 - 0.8 * strength * (1.0 - std::sqrt(d2) / radius);
            out = {eye.x + (x - eye.x) * k, eye.y + (y - eye.y) * k};
            return true;
        }
    }
    return false;
}

// The smallest window holding every circle, clipped to the image. Pixels
// outside it map to themselves, so only the window is remapped.
cv::Rect reachOf(const std::vector<Circle>& circles, int cols, int rows) {
    cv::Rect reach;
    for (const Circle& c : circles) {
        if (!(c.radius > 0)) continue;
        // Rounded up so that a fractional radius is fully covered: 10.5 gives 11 and a box 23
        // wide, centre pixel included.
        const int r = static_cast<int>(std::ceil(c.radius));
        const cv::Rect box(c.cx - r, c.cy - r, 2 * r + 1, 2 * r + 1);
        // The first box replaces the empty start instead of being joined to it, so the image
        // origin is not pulled into the window.
        reach = reach.empty() ? box : (reach | box);
    }
    // Circles wholly off the image leave an empty rectangle, which warpWindow treats as nothing to
    // do.
    return reach & cv::Rect(0, 0, cols, rows);
}

// Builds the maps over the window, remaps it from the whole image and writes
// it back. Returns the number of pixels that got a source of their own.
template <typename SourceAt>
qint64 warpWindow(cv::Mat& image, const cv::Rect& reach, SourceAt sourceAt) {
    if (reach.empty()) return 0;
    // The maps have the window's size but hold whole-image coordinates, because the remap reads
    // from the whole image.
    cv::Mat mapX(reach.height, reach.width, CV_32FC1);
    cv::Mat mapY(reach.height, reach.width, CV_32FC1);
    std::atomic<qint64> moved{0};
    cv::parallel_for_(cv::Range(0, reach.height), [&](const cv::Range& range) {
        qint64 count = 0;
        for (int row = range.start; row < range.end; ++row) {
            float* mx = mapX.ptr<float>(row);
            float* my = mapY.ptr<float>(row);
            const int y = reach.y + row;
            for (int col = 0; col < reach.width; ++col) {
                const int x = reach.x + col;
                // Starts as the pixel's own position, which stays in force when no circle covers
                // it.
                Source s{static_cast<double>(x), static_cast<double>(y)};
                if (sourceAt(x, y, s)) ++count;
                mx[col] = static_cast<float>(s.x);
                my[col] = static_cast<float>(s.y);
            }
        }
        moved += count;
    });
    cv::Mat warped;
    // Sources may lie outside the window, hence the whole image as input. The result goes to a
    // separate matrix, since remap cannot work in place and writing early would alter pixels still
    // to be read.
    cv::remap(image, warped, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    mapX.release();
    mapY.release();
    warped.copyTo(image(reach));
    warped.release();
    return moved.load();
}

}  // namespace

std::optional<QPointF> OpenCvDeformEngine::slimSource(int x, int y,
                                                      const QList<FaceSlimField>& fields,
                                                      double strength) {
    Source s{};
    // The blank source is never handed out: a miss returns nothing.
    if (!slimAt(x, y, fields, strength, s)) return std::nullopt;
    return QPointF(s.x, s.y);
}

std::optional<QPointF> OpenCvDeformEngine::enlargeSource(int x, int y,
                                                         const QList<EyeDescriptor>& eyes,
                                                         double strength) {
    Source s{};
    if (!enlargeAt(x, y, eyes, strength, s)) return std::nullopt;
    return QPointF(s.x, s.y);
}

cv::Mat OpenCvDeformEngine::slimFace(const QList<FaceSlimField>& fields, const cv::Mat& mat,
                                     double strength) {
    // A plain cv::Mat copy would share pixels, and the warp would then change the caller's image.
    cv::Mat result = mat.clone();
    slimFaceInPlace(fields, result, strength);
    return result;
}

cv::Mat OpenCvDeformEngine::enlargeEyes(const QList<EyeDescriptor>& eyes, const cv::Mat& mat,
                                        double strength) {
    cv::Mat result = mat.clone();
    enlargeEyesInPlace(eyes, result, strength);
    return result;
}

void OpenCvDeformEngine::slimFaceInPlace(const QList<FaceSlimField>& fields, cv::Mat& image,
                                         double strength) {
    // Comes before the image check, so an empty image is accepted when there is nothing to do.
    if (strength <= 0 || fields.isEmpty()) return;
    CV_Assert(!image.empty() && image.type() == CV_8UC3);
    debugPrint(
        QStringLiteral(
            "[OpenCvDeformEngine] 🧏 启动商业级 V 脸定向推压映射：分辨率=%1x%2, "
            "接收场数=%3, 强度=%4")
            .arg(image.cols)
            .arg(image.rows)
            .arg(fields.size())
            .arg(strength));
    std::vector<Circle> circles;
    // Both cheeks share the face's radius. The list only shapes the window; which circle wins a
    // pixel is decided in slimAt.
    for (const FaceSlimField& f : fields) {
        circles.push_back({f.leftCheekX, f.leftCheekY, f.radius});
        circles.push_back({f.rightCheekX, f.rightCheekY, f.radius});
    }
    // Capturing by reference is sound because the parallel loop ends before warpWindow returns.
    // The count takes in covered pixels even if their source equals their own position, as when a
    // target coincides with its cheek.
    const qint64 moved =
        warpWindow(image, reachOf(circles, image.cols, image.rows),
                   [&](int x, int y, Source& s) { return slimAt(x, y, fields, strength, s); });
    debugPrint(QStringLiteral("[OpenCvDeformEngine] 🧏 定向推压 V 脸矩阵计算完成，"
                              "共发生向内削骨提拉像素点数: ") +
               QString::number(moved));
}

void OpenCvDeformEngine::enlargeEyesInPlace(const QList<EyeDescriptor>& eyes, cv::Mat& image,
                                            double strength) {
    if (strength <= 0 || eyes.isEmpty()) return;
    CV_Assert(!image.empty() && image.type() == CV_8UC3);
    debugPrint(
        QStringLiteral("[OpenCvDeformEngine] 👁️ 启动大眼网格映射：分辨率=%1x%2, "
                       "接收眼点数=%3, 强度=%4")
            .arg(image.cols)
            .arg(image.rows)
            .arg(eyes.size())
            .arg(strength));
    std::vector<Circle> circles;
    // Eyes without a positive radius are skipped by both reachOf and enlargeAt, so window and warp
    // agree.
    for (const EyeDescriptor& eye : eyes) circles.push_back({eye.x, eye.y, eye.radius});
    const qint64 moved =
        warpWindow(image, reachOf(circles, image.cols, image.rows),
                   [&](int x, int y, Source& s) { return enlargeAt(x, y, eyes, strength, s); });
    debugPrint(QStringLiteral("[OpenCvDeformEngine] 👁️ 大眼重采样矩阵计算完成，"
                              "共发生鱼眼拉伸像素点数: ") +
               QString::number(moved));
}
