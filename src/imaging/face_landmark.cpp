#include "imaging/face_landmark.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>

#include <opencv2/imgproc.hpp>

#include "app/log_service.h"
#include "imaging/asset_bundle.h"
#include "imaging/image_codec.h"
#include "imaging/imaging_math.h"
#include "imaging/yunet_detector.h"

using imaging::roundHalfAway;

const QString FaceLandmark::kModelAssetKey =
    QStringLiteral("assets/models/face_detection_yunet_2023mar.onnx");

namespace {

QString fixed(double value, int decimals) { return QString::number(value, 'f', decimals); }

// cv::dnn::Net is not re-entrant, and reading the model costs more than a
// detection, so one network is kept and used under a lock.
struct DetectorCache {
    std::mutex mutex;
    std::shared_ptr<const AssetSource> source;
    std::unique_ptr<YuNetDetector> detector;
};

DetectorCache& cache() {
    static DetectorCache instance;
    return instance;
}

// Caller holds the cache lock.
YuNetDetector& detectorLocked(DetectorCache& c) {
    if (!c.detector) {
        const auto source = c.source ? c.source : ResourceAssetSource::shared();
        const std::optional<QByteArray> model = source->read(FaceLandmark::kModelAssetKey);
        if (!model || model->isEmpty()) {
            throw std::runtime_error("model asset missing: " +
                                     FaceLandmark::kModelAssetKey.toStdString());
        }
        c.detector = std::make_unique<YuNetDetector>(*model);
        debugPrint(QStringLiteral("[FaceLandmark] 📄 YuNet 模型已从内置资源载入内存 (") +
                   fixed(model->size() / 1024.0, 1) + QStringLiteral(" KB)"));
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

void FaceLandmark::setModelSource(std::shared_ptr<const AssetSource> source) {
    DetectorCache& c = cache();
    std::lock_guard lock(c.mutex);
    c.source = std::move(source);
    c.detector.reset();
}

FaceLandmarks FaceLandmark::detect(const QByteArray& bytes, int height, int width) {
    debugPrint(QString(52, QLatin1Char('=')));
    debugPrint(QStringLiteral("[FaceLandmark] 🚀 启动特征点捕获与物理标尺解算"));
    debugPrint(QStringLiteral("[FaceLandmark] 图像尺寸: %1x%2, 数据大小: %3 KB")
                   .arg(width)
                   .arg(height)
                   .arg(fixed(bytes.size() / 1024.0, 2)));
    debugPrint(
        QStringLiteral("[FaceLandmark] 🖥️ 检测到运行环境为桌面端，启动 YuNet "
                       "深度学习高精度特征提取"));
    return detectWithYuNet(bytes, width, height);
}

FaceLandmarks FaceLandmark::detectWithYuNet(const QByteArray& bytes, int width, int height) {
    // As stored, as the beauty worker decodes the same bytes, so the
    // landmarks fall on the pixels it works on.
    cv::Mat image = ImageCodec::decode(bytes, ImageCodec::Orientation::asStored);
    if (image.empty()) {
        logFailure(QStringLiteral("image bytes could not be decoded"),
                   QStringLiteral("ImageCodec::decode"));
        return fallbackLayout(width, height);
    }
    FaceLandmarks result = detectInImage(image);
    image.release();
    return result;
}

FaceLandmarks FaceLandmark::detectInImage(const cv::Mat& bgr) {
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
            const double factor = static_cast<double>(kMaxDetectionSide) / longer;
            const int smallWidth = std::max(1, roundHalfAway(width * factor));
            const int smallHeight = std::max(1, roundHalfAway(height * factor));
            cv::resize(bgr, small, cv::Size(smallWidth, smallHeight), 0, 0, cv::INTER_AREA);
            scaleX = static_cast<double>(width) / smallWidth;
            scaleY = static_cast<double>(height) / smallHeight;
        }
        cv::Mat faces;
        {
            DetectorCache& c = cache();
            std::lock_guard lock(c.mutex);
            faces = detectorLocked(c).detect(small.empty() ? bgr : small);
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
    if (faces.empty() || faces.cols < 8) return result;
    cv::Mat rows;
    faces.convertTo(rows, CV_64F);
    for (int i = 0; i < rows.rows; ++i) {
        const double* row = rows.ptr<double>(i);
        const QPointF first(row[4] * scaleX, row[5] * scaleY);
        const QPointF second(row[6] * scaleX, row[7] * scaleY);
        if (!std::isfinite(first.x()) || !std::isfinite(first.y()) || !std::isfinite(second.x()) ||
            !std::isfinite(second.y())) {
            continue;
        }
        if (first.x() < second.x()) {
            buildDescriptors(first, second, result.eyes, result.fields);
        } else {
            buildDescriptors(second, first, result.eyes, result.fields);
        }
    }
    return result;
}

void FaceLandmark::buildDescriptors(QPointF leftEye, QPointF rightEye, QList<EyeDescriptor>& eyes,
                                    QList<FaceSlimField>& fields) {
    const double lx = leftEye.x();
    const double ly = leftEye.y();
    const double rx = rightEye.x();
    const double ry = rightEye.y();
    const double d = std::sqrt((rx - lx) * (rx - lx) + (ry - ly) * (ry - ly));
    const EyeDescriptor left{roundHalfAway(lx), roundHalfAway(ly), 0.25 * d};
    const EyeDescriptor right{roundHalfAway(rx), roundHalfAway(ry), 0.25 * d};
    eyes.append(left);
    eyes.append(right);

    FaceSlimField field;
    field.leftCheekX = roundHalfAway(lx - 0.4 * d);
    field.leftCheekY = roundHalfAway(ly + 1.15 * d);
    field.leftTargetX = roundHalfAway(field.leftCheekX + 0.45 * d);
    field.leftTargetY = roundHalfAway(field.leftCheekY + 0.2 * d);
    field.rightCheekX = roundHalfAway(rx + 0.4 * d);
    field.rightCheekY = roundHalfAway(ry + 1.15 * d);
    field.rightTargetX = roundHalfAway(field.rightCheekX - 0.45 * d);
    field.rightTargetY = roundHalfAway(field.rightCheekY + 0.2 * d);
    field.radius = 1.05 * d;
    fields.append(field);

    debugPrint(QStringLiteral("[FaceLandmark] 👀 左眼 (%1, %2) 右眼 (%3, %4) 眼距 %5 眼半径 %6")
                   .arg(fixed(lx, 2), fixed(ly, 2), fixed(rx, 2), fixed(ry, 2), fixed(d, 2),
                        fixed(0.25 * d, 2)));
    debugPrint(QStringLiteral(
                   "[FaceLandmark] 🧏 左颊 (%1, %2) → (%3, %4) 右颊 (%5, %6) → (%7, %8) "
                   "半径 %9")
                   .arg(field.leftCheekX)
                   .arg(field.leftCheekY)
                   .arg(field.leftTargetX)
                   .arg(field.leftTargetY)
                   .arg(field.rightCheekX)
                   .arg(field.rightCheekY)
                   .arg(field.rightTargetX)
                   .arg(field.rightTargetY)
                   .arg(fixed(field.radius, 1)));
}

FaceLandmarks FaceLandmark::fallbackLayout(int width, int height) {
    debugPrint(QStringLiteral("[FaceLandmark] 📐 正在执行备用构图标尺解算 (Fallback Layout Model)"));
    const int lx = roundHalfAway(0.35 * width);
    const int rx = roundHalfAway(0.65 * width);
    const int y = roundHalfAway(0.4 * height);
    const double d = 0.3 * width;

    FaceLandmarks result;
    result.eyes.append({lx, y, 0.25 * d});
    result.eyes.append({rx, y, 0.25 * d});

    FaceSlimField field;
    field.leftCheekX = roundHalfAway(lx - 0.4 * d);
    field.rightCheekX = roundHalfAway(rx + 0.4 * d);
    field.leftCheekY = field.rightCheekY = roundHalfAway(y + 1.15 * d);
    field.leftTargetX = roundHalfAway(field.leftCheekX + 0.45 * d);
    field.rightTargetX = roundHalfAway(field.rightCheekX - 0.45 * d);
    field.leftTargetY = field.rightTargetY = roundHalfAway(field.leftCheekY + 0.2 * d);
    field.radius = 1.05 * d;
    result.fields.append(field);

    debugPrint(QStringLiteral("[FaceLandmark] 📐 备用眼位 (%1, %3) (%2, %3) 眼距 %4 眼半径 %5")
                   .arg(lx)
                   .arg(rx)
                   .arg(y)
                   .arg(fixed(d, 1), fixed(0.25 * d, 1)));
    return result;
}
