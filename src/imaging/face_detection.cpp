/*
 * Turns encoded bytes or a decoded BGR image into eye and cheek descriptors by running the YuNet
 * network. Bytes are decoded first; the image is then shrunk if it is large, the shared network
 * runs under its lock, and the eye points in its rows are scaled back to full-image pixels.
 * Standard exceptions and images without a usable face end in fallbackLayout.
 */
#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "app/console_print.h"
#include "imaging/face_landmark.h"
#include "imaging/image_codec.h"
#include "imaging/imaging_math.h"
#include "imaging/yunet_detector.h"

using imaging::roundHalfAway;

namespace {

QString fixed(double value, int decimals) { return QString::number(value, 'f', decimals); }

// cv::dnn::Net is not re-entrant, and reading the model costs more than a
// detection, so one network is kept, for the model it was read from, and
// used under a lock.
struct DetectorCache {
    std::mutex mutex;
    // The bytes the detector was built from. They are compared by content on each use, so passing
    // a different model forces a rebuild.
    QByteArray model;
    std::unique_ptr<YuNetDetector> detector;
};

DetectorCache& cache() {
    // Built on first use. The language makes this initialisation thread-safe, so the mutex inside
    // exists before any thread can lock it.
    static DetectorCache instance;
    return instance;
}

// Caller holds the cache lock.
YuNetDetector& detectorLocked(DetectorCache& c, const QByteArray& model) {
    if (model.isEmpty()) throw std::runtime_error("the face model is missing");
    if (c.detector && c.model != model) c.detector.reset();
    if (!c.detector) {
        // Cleared before the build and set only after it succeeds: if the constructor throws, the
        // detector stays null and the next call tries again.
        c.model.clear();
        c.detector = std::make_unique<YuNetDetector>(model);
        c.model = model;
        debugPrint(QStringLiteral("[FaceLandmark] 📄 YuNet 模型已从内置资源载入内存 (") +
                   fixed(model.size() / 1024.0, 1) + QStringLiteral(" KB)"));
    }
    return *c.detector;
}

void logFailure(const QString& what, const QString& where) {
    debugPrint(QStringLiteral("[FaceLandmark] ❌ OpenCV YuNet 识别出现异常: ") + what);
    debugPrint(QStringLiteral("[FaceLandmark] 堆栈信息: ") + where);
    debugPrint(QStringLiteral(
        "[FaceLandmark] ⚠️ 触发安全降级保护，将转入构图标尺..."));
}

}  // namespace

FaceLandmarks FaceLandmark::detectInBytes(const QByteArray& bytes, int width, int height,
                                          const QByteArray& model) {
    // As stored, as the beauty worker decodes the same bytes, so the
    // landmarks fall on the pixels it works on.
    cv::Mat image = ImageCodec::decode(bytes, ImageCodec::Orientation::asStored);
    // Without pixels there is nothing to measure, so the caller's width and height size the
    // layout. Once the decode succeeds, the image's own size is used instead.
    if (image.empty()) {
        logFailure(QStringLiteral("image bytes could not be decoded"),
                   QStringLiteral("ImageCodec::decode"));
        return fallbackLayout(width, height);
    }
    FaceLandmarks result = detectInImage(image, model);
    image.release();
    return result;
}

FaceLandmarks FaceLandmark::detectInImage(const cv::Mat& bgr, const QByteArray& model) {
    const int width = bgr.cols;
    const int height = bgr.rows;
    try {
        if (bgr.empty() || bgr.type() != CV_8UC3) {
            throw std::invalid_argument("expected a non-empty 8-bit BGR image");
        }
        const int longer = std::max(width, height);
        cv::Mat small;
        double scaleX = 1.0;
        double scaleY = 1.0;
        if (longer > kMaxDetectionSide) {
            // A 4000x3000 image gives the factor 0.256 and a 1024x768 copy. The lower bound of 1
            // matters for thin strips: 5000x2 would round to a height of 0, which cv::resize
            // rejects.
            const double factor = static_cast<double>(kMaxDetectionSide) / longer;
            const int smallWidth = std::max(1, roundHalfAway(width * factor));
            const int smallHeight = std::max(1, roundHalfAway(height * factor));
            cv::resize(bgr, small, cv::Size(smallWidth, smallHeight), 0, 0, cv::INTER_AREA);
            // Each axis is scaled by its real, rounded size rather than by 1 / factor, so rounding
            // does not shift the landmarks.
            scaleX = static_cast<double>(width) / smallWidth;
            scaleY = static_cast<double>(height) / smallHeight;
        }
        cv::Mat faces;
        {
            DetectorCache& c = cache();
            std::lock_guard lock(c.mutex);
            // When no shrinking was needed, small is still empty, and the detector gets the
            // original image with both scales at 1.
            faces = detectorLocked(c, model).detect(small.empty() ? bgr : small);
        }
        small.release();
        if (faces.empty() || faces.rows == 0) {
            debugPrint(
                QStringLiteral("[FaceLandmark] ⚠️ "
                               "未在画面中识别到任何人脸！正在回滚至构图标尺..."));
            return fallbackLayout(width, height);
        }
        debugPrint(
            QStringLiteral("[FaceLandmark] 🎯 OpenCV YuNet 识别结束，共捕获到画面中的人脸数量: ") +
            QString::number(faces.rows));
        FaceLandmarks result = fromDetections(faces, scaleX, scaleY);
        faces.release();
        if (result.eyes.isEmpty()) {
            debugPrint(
                QStringLiteral("[FaceLandmark] ⚠️ "
                               "所有检测到的人脸均缺乏合规眼睛特征！正在转入构图标尺..."));
            return fallbackLayout(width, height);
        }
        debugPrint(QStringLiteral("[FaceLandmark] ✅ 特征提取全部竣工！生成眼窝描述符 ") +
                   QString::number(result.eyes.size()) + QStringLiteral(" 个, 瘦脸场 ") +
                   QString::number(result.fields.size()) + QStringLiteral(" 个"));
        return result;
    } catch (const cv::Exception& e) {
        // cv::Exception derives from std::exception, so this handler has to come first for the
        // function, file and line to reach the log.
        logFailure(QString::fromStdString(e.msg),
                   QStringLiteral("%1 (%2:%3)")
                       .arg(QString::fromStdString(e.func), QString::fromStdString(e.file))
                       .arg(e.line));
    } catch (const std::exception& e) {
        logFailure(QString::fromUtf8(e.what()), QStringLiteral("FaceLandmark::detectInImage"));
    }
    return fallbackLayout(width, height);
}

FaceLandmarks FaceLandmark::fromDetections(const cv::Mat& faces, double scaleX, double scaleY) {
    FaceLandmarks result;
    // Columns up to 7 are read below. A narrower matrix gives an empty result, which detectInImage
    // turns into the fallback layout.
    if (faces.empty() || faces.cols < 8) return result;
    cv::Mat rows;
    faces.convertTo(rows, CV_64F);
    for (int i = 0; i < rows.rows; ++i) {
        const double* row = rows.ptr<double>(i);
        const QPointF first(row[4] * scaleX, row[5] * scaleY);
        const QPointF second(row[6] * scaleX, row[7] * scaleY);
        // A NaN or infinite coordinate would spread into every descriptor of this face, so the row
        // is skipped and the other faces are kept.
        if (!std::isfinite(first.x()) || !std::isfinite(first.y()) || !std::isfinite(second.x()) ||
            !std::isfinite(second.y())) {
            continue;
        }
        // buildDescriptors places the cheeks outward from the eyes, so it needs the smaller column
        // first: points at x = 300 and x = 200 are passed as 200, 300.
        if (first.x() < second.x()) {
            buildDescriptors(first, second, result.eyes, result.fields);
        } else {
            buildDescriptors(second, first, result.eyes, result.fields);
        }
    }
    return result;
}
