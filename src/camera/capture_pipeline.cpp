/*
 * Takes a capture from the camera's bytes to encoded photos in background steps, and works out
 * beforehand the slot's shape and the preview's size from the style and the adapter. slotRatio and
 * previewSizeHint supply what cropInWorker needs; thumbnail and full-size encoding then work on a
 * decoded picture. Each step copies its inputs into a QtConcurrent task and reports an expected
 * failure as an empty optional in its future. The replaceable encoders and the step hook sit in
 * one process-wide object behind a mutex.
 */
#include "camera/capture_pipeline.h"

#include <cmath>
#include <mutex>

#include <QBuffer>
#include <QtConcurrent/QtConcurrentRun>

#include "app/log_service.h"
#include "camera/channel_camera_adapters.h"
#include "camera/dslr_camera_adapter.h"
#include "camera/jpeg_codec.h"
#include "camera/windows_camera_adapter.h"
#include "frames/multi_grid_template.h"

namespace CapturePipeline {

namespace {

constexpr int kThumbQuality = 50;
constexpr int kFullQuality = 90;

// Reached from the calling thread and from workers, so each access must hold the mutex. An empty
// encoder stands for the built-in one, an empty hook for none.
struct Encoders {
    std::mutex mutex;
    Encoder jpeg;
    Encoder png;
    std::function<void(const char*)> stepHook;
};

Encoders& encoders() {
    // Created on the first call; the language guarantees a single initialisation even when two
    // threads arrive together.
    static Encoders instance;
    return instance;
}

void enterStep(const char* step) {
    std::function<void(const char*)> hook;
    {
        std::lock_guard lock(encoders().mutex);
        // Copied under the lock but called after it is released: a hook may block to hold a step,
        // and would otherwise stall everyone who needs the mutex.
        hook = encoders().stepHook;
    }
    if (hook) hook(step);
}

QByteArray encodePng(const QImage& image) {
    QByteArray out;
    QBuffer buffer(&out);
    // A failed save returns an empty array, not the bytes written so far, because callers take
    // empty to mean failure.
    if (image.isNull() || !buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
        return {};
    return out;
}

QByteArray encodeFullJpeg(const QImage& image) {
    QString error;
    QByteArray out = JpegCodec::encode(image, kFullQuality, &error);
    // The reason is printed here because an Encoder hands back only bytes; its caller sees no more
    // than an empty array.
    if (out.isEmpty()) debugPrint(QStringLiteral("[Isolate] JPEG Encoding Error: ") + error);
    return out;
}

Encoder jpegEncoder() {
    std::lock_guard lock(encoders().mutex);
    // Hands out a copy, so the lock is not held while a picture is being encoded.
    return encoders().jpeg ? encoders().jpeg : Encoder(&encodeFullJpeg);
}

Encoder pngEncoder() {
    std::lock_guard lock(encoders().mutex);
    return encoders().png ? encoders().png : Encoder(&encodePng);
}

// Whole values keep a decimal: 1 prints as 1.0, while 0.75 stays 0.75.
QString number(double value) {
    if (std::isfinite(value) && value == std::floor(value) && std::abs(value) < 1e15)
        return QString::number(qint64(value)) + QStringLiteral(".0");
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

// The size a preview size reports, when it has no side of 0.
std::optional<QSize> usable(std::optional<QSize> size) {
    if (!size || size->width() <= 0 || size->height() <= 0) return std::nullopt;
    return size;
}

}  // namespace

void setStepHookForTests(std::function<void(const char* step)> hook) {
    std::lock_guard lock(encoders().mutex);
    encoders().stepHook = std::move(hook);
}

void setEncodersForTests(Encoder jpeg, Encoder png) {
    std::lock_guard lock(encoders().mutex);
    encoders().jpeg = std::move(jpeg);
    encoders().png = std::move(png);
}

std::optional<double> slotRatio(const std::optional<Json>& style) {
    if (!style) return std::nullopt;
    try {
        const MultiGridTemplate parsed = MultiGridTemplate::fromJson(*style);
        if (parsed.gridList.isEmpty()) return std::nullopt;
        // Later slots have no influence on the crop. A first slot of 600x800 gives 0.75.
        const TemplateSlot& slot = parsed.gridList.first();
        // A slot without a usable side is cropped square; a width of 0 would
        // otherwise make every capture of this style fail.
        const double ratio = slot.width > 0 && slot.height > 0 && std::isfinite(slot.width) &&
                                     std::isfinite(slot.height)
                                 ? slot.width / slot.height
                                 : 1.0;
        debugPrint(QStringLiteral("[CameraScreen] 检出相框第一个槽位比例: ") + number(ratio));
        return ratio;
    } catch (const std::exception& e) {
        debugPrint(QStringLiteral("[CameraScreen] 解析相框比例失败: ") +
                   QString::fromUtf8(e.what()));
    } catch (...) {
        debugPrint(QStringLiteral("[CameraScreen] 解析相框比例失败: unknown error"));
    }
    return std::nullopt;
}

// Goes by the adapter's concrete type. A null adapter passes through the casts as null and ends,
// like a type not named here, at 960x640.
QSize previewSizeHint(const CameraAdapter* adapter) {
    if (dynamic_cast<const InternalCameraAdapter*>(adapter)) return {1920, 1080};
    if (const auto* webcam = dynamic_cast<const WindowsCameraAdapter*>(adapter)) {
        const auto controller = webcam->controller();
        const std::optional<QSizeF> size =
            controller ? controller->previewSize() : std::optional<QSizeF>();
        if (!size) return {1920, 1080};
        // Cuts off fractions, and a side may come out as 0; cropGeometry then uses the source's
        // side instead.
        return {int(size->width()), int(size->height())};
    }
    if (const auto* uvc = dynamic_cast<const UvcCameraAdapter*>(adapter)) {
        return {uvc->width(), uvc->height()};
    }
    return {960, 640};
}

double viewfinderAspect(const CameraAdapter* adapter, int quarterTurns) {
    const bool odd = (((quarterTurns % 4) + 4) % 4) % 2 == 1;
    auto shown = [odd](double w, double h) { return odd ? h / w : w / h; };
    if (!adapter) return 1.0;
    if (dynamic_cast<const InternalCameraAdapter*>(adapter)) return shown(16.0, 9.0);
    if (const auto* webcam = dynamic_cast<const WindowsCameraAdapter*>(adapter)) {
        const auto controller = webcam->controller();
        // The controller is tested for null before it is asked anything, and its size is read only
        // once both it and the adapter are initialised.
        if (!webcam->isInitialized() || !controller || !controller->isInitialized()) return 1.0;
        const std::optional<QSizeF> size = controller->previewSize();
        if (!size || size->width() <= 0 || size->height() <= 0) return 1.0;
        return shown(size->width(), size->height());
    }
    if (const auto* uvc = dynamic_cast<const UvcCameraAdapter*>(adapter)) {
        const std::optional<QSize> size = usable(QSize(uvc->width(), uvc->height()));
        if (!size) return 1.0;
        return shown(size->width(), size->height());
    }
    return shown(960.0, 640.0);
}

QFuture<std::optional<CaptureCrop>> cropInWorker(QByteArray bytes, bool captureMirrored,
                                                 int quarterTurns, int hintHeight, int hintWidth,
                                                 std::optional<double> slotRatio) {
    // Captured by value because the task may run after the caller has returned. It needs no try
    // block of its own, as cropCaptureToPreview turns its exceptions into an empty result.
    return QtConcurrent::run([bytes = std::move(bytes), captureMirrored, quarterTurns, hintHeight,
                              hintWidth, slotRatio]() {
        enterStep("crop");
        return cropCaptureToPreview(bytes, captureMirrored, quarterTurns, hintHeight, hintWidth,
                                    slotRatio);
    });
}

QFuture<std::optional<QByteArray>> extractThumbData(QImage image, int thumbSize, int width,
                                                    int height) {
    // Mutable, so that the body can drop its captured picture early.
    return QtConcurrent::run([image = std::move(image), thumbSize, width,
                              height]() mutable -> std::optional<QByteArray> {
        enterStep("thumbnail");
        try {
            // Comes before the division below, which needs a height above 0 and, through the
            // aspect, a width above 0.
            if (width < 1 || height < 1 || thumbSize < 1 || image.isNull())
                throw std::runtime_error("the picture has no pixels");
            // The shape follows the width and height passed in, not the picture's own: 3000x2000
            // at thumbSize 300 gives 300x200.
            const double aspect = double(width) / double(height);
            const double targetW = thumbSize;
            const double targetH = thumbSize / aspect;
            debugPrint(QStringLiteral("[FaceDetection] _extractThumbData 调试数值: srcW=") +
                       QString::number(width) + QStringLiteral(", srcH=") +
                       QString::number(height) + QStringLiteral(", aspect=") + number(aspect) +
                       QStringLiteral(", thumbSize=") + QString::number(thumbSize) +
                       QStringLiteral(", targetThumbW=") + number(targetW) +
                       QStringLiteral(", targetThumbH=") + number(targetH) +
                       QStringLiteral(", source.width=") + QString::number(image.width()) +
                       QStringLiteral(", source.height=") + QString::number(image.height()));
            // Keeps at least one pixel each way: 3000x2 at thumbSize 300 works out 0.2 high, which
            // would round to 0.
            const QSize size(std::max(1, int(std::lround(targetW))),
                             std::max(1, int(std::lround(targetH))));
            QImage thumb = image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            // Gives up the task's hold on the full picture before encoding; its pixels are freed
            // if nobody else shares them.
            image = QImage();
            if (thumb.isNull()) throw std::runtime_error("the thumbnail has no pixels");
            QString error;
            QByteArray jpeg = JpegCodec::encode(thumb, kThumbQuality, &error);
            if (jpeg.isEmpty()) throw std::runtime_error(error.toStdString());
            return jpeg;
        } catch (const std::exception& e) {
            debugPrint(QStringLiteral("[CameraScreen] 提取检测缩略图失败: ") +
                       QString::fromUtf8(e.what()));
        }
        return std::nullopt;
    });
}

QFuture<std::optional<QByteArray>> encodeFullImage(QImage image, int width, int height,
                                                   bool offline, bool english) {
    // Chosen on the calling thread, so a later setEncodersForTests does not affect a task already
    // queued.
    const Encoder jpeg = jpegEncoder();
    const Encoder png = pngEncoder();
    return QtConcurrent::run([image = std::move(image), width, height, offline, english, jpeg,
                              png]() -> std::optional<QByteArray> {
        Q_UNUSED(width);
        Q_UNUSED(height);
        enterStep("encode");
        // Offline has no second attempt, since the fallback further down is this same PNG encoder.
        if (offline) {
            QByteArray bytes = png(image);
            if (bytes.isEmpty()) return std::nullopt;
            return bytes;
        }
        try {
            QByteArray bytes = jpeg(image);
            if (bytes.isEmpty()) {
                // Thrown so that empty data and an encoder that throws take the same path through
                // the catch to the PNG fallback. The english flag affects just the wording in the
                // console line.
                throw std::runtime_error(english ? "Background task returned empty data"
                                                 : "后台处理返回空数据");
            }
            return bytes;
        } catch (const std::exception& e) {
            debugPrint(QStringLiteral("[CameraScreen] 后台编码 JPEG 失败: ") +
                       QString::fromUtf8(e.what()) +
                       QStringLiteral("，尝试使用原生 PNG 回退..."));
        }
        // Reached after a failed JPEG. The task still holds the picture, so the PNG is made from
        // the same pixels.
        QByteArray bytes = png(image);
        if (bytes.isEmpty()) {
            debugPrint(QStringLiteral("[CameraScreen] 原生 PNG 回退也失败: ") +
                       QStringLiteral("the PNG encoder gave no data"));
            return std::nullopt;
        }
        return bytes;
    });
}

}  // namespace CapturePipeline
