/*
 * Supplies the model's bytes and forwards detection requests to the image engine, using the
 * fallback layout when there is no engine. The bytes are kept behind a mutex, and setModelSource
 * drops them so that the next detection reads from the new source.
 */
#include "imaging/face_landmark.h"

#include <mutex>
#include <optional>

#include "app/log_service.h"
#include "imaging/asset_bundle.h"
#include "imaging/image_engine.h"

const QString FaceLandmark::kModelAssetKey =
    QStringLiteral("assets/models/face_detection_yunet_2023mar.onnx");

namespace {

QString fixed(double value, int decimals) { return QString::number(value, 'f', decimals); }

// The model's bytes are read once per source and handed to the image engine
// with every detection.
struct ModelCache {
    std::mutex mutex;
    std::shared_ptr<const AssetSource> source;
    // Unset means not read yet. A set but empty array means the source had no model; that result
    // is kept too, so the read is not repeated until the source changes.
    std::optional<QByteArray> bytes;
};

ModelCache& modelCache() {
    static ModelCache instance;
    return instance;
}

}  // namespace

void FaceLandmark::setModelSource(std::shared_ptr<const AssetSource> source) {
    ModelCache& c = modelCache();
    std::lock_guard lock(c.mutex);
    c.source = std::move(source);
    c.bytes.reset();
}

QByteArray FaceLandmark::modelBytes() {
    ModelCache& c = modelCache();
    std::lock_guard lock(c.mutex);
    if (!c.bytes) {
        // The read happens under the lock, so threads that arrive together wait for one read
        // instead of each doing their own.
        const auto source = c.source ? c.source : ResourceAssetSource::shared();
        c.bytes = source->read(kModelAssetKey).value_or(QByteArray());
    }
    return *c.bytes;
}

// Both sizes are int, so swapping them compiles silently; detectWithYuNet takes them the other way
// round.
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
    ImageEngine* engine = ImageEngine::get();
    if (!engine) {
        debugPrint(QStringLiteral(
            "[FaceLandmark] ⚠️ 图像引擎不可用，将转入构图标尺..."));
        return fallbackLayout(width, height);
    }
    return engine->detectFaces(bytes, width, height, modelBytes());
}
