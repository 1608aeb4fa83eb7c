/*
 * Stands in for UVC and built-in cameras on this platform: initialize() answers false,
 * takePicture() yields no picture, and zoom, exposure and config values are accepted without
 * effect. setResolution() still records the size that currentResolution() reports, then tries
 * initialize() with it. Only the UVC adapter's setFocusPoint() calls a native channel. The
 * previews are built without a frame source, just with a placeholder text.
 */
#include "camera/channel_camera_adapters.h"

#include <algorithm>

#include "app/log_service.h"
#include "camera/camera_preview.h"
#include "platform/method_channel.h"
#include "platform/native_camera_channels.h"

QCoro::Task<bool> UvcCameraAdapter::initialize(std::optional<QVariantMap>) { co_return false; }

QCoro::Task<> UvcCameraAdapter::dispose() { co_return; }

QCoro::Task<std::optional<QByteArray>> UvcCameraAdapter::takePicture() { co_return std::nullopt; }

QCoro::Task<> UvcCameraAdapter::setResolution(int width, int height) {
    // Recorded before the start and kept whatever it answers: after setResolution(640, 480)
    // previewPictureSize() gives 640 x 480 instead of the 1280 x 720 fallback.
    m_currentResolution = QSize(width, height);
    QVariantMap options;
    options.insert("width", width);
    options.insert("height", height);
    QCoro::Task<bool> starting = initialize(options);
    co_await starting;
}

QCoro::Task<> UvcCameraAdapter::setExposure(double) { co_return; }

QCoro::Task<> UvcCameraAdapter::setZoom(double) { co_return; }

QCoro::Task<> UvcCameraAdapter::setConfigValue(QString, QString) { co_return; }

QCoro::Task<> UvcCameraAdapter::setFocusPoint(QPointF point) {
    // A point outside the picture moves to its edge: (1.2, -0.1) is sent as (1.0, 0.0).
    const double x = std::clamp(point.x(), 0.0, 1.0);
    const double y = std::clamp(point.y(), 0.0, 1.0);
    QVariantMap arguments;
    arguments.insert("x", x);
    arguments.insert("y", y);
    try {
        QCoro::Task<QVariant> calling =
            uvcCameraChannel().invokeMethod(QStringLiteral("setFocusPoint"), arguments);
        co_await calling;
    } catch (const std::exception& e) {
        // The failure is logged and goes no further, so a focus request does not throw into the
        // caller's coroutine.
        debugPrint(QStringLiteral("[UvcCameraAdapter] 设置对焦点失败: ") +
                   QString::fromUtf8(e.what()));
    }
}

QWidget* UvcCameraAdapter::buildPreview(bool mirror, int quarterTurns, QWidget* parent) {
    PreviewSpec spec;
    spec.mirror = mirror;
    // Keeps the two low bits, which is the turn count modulo 4 for negative values too: 5 becomes
    // 1 and -1 becomes 3.
    spec.quarterTurns = quarterTurns & 3;
    spec.placeholderText = QStringLiteral("UVC 相机未就绪");
    return CameraPreviewFactory::build(spec, parent);
}

QCoro::Task<bool> InternalCameraAdapter::initialize(std::optional<QVariantMap>) {
    debugPrint(
        QStringLiteral("[InternalCameraAdapter] Windows 不支持内置相机 MethodChannel，跳过。"));
    co_return false;
}

QCoro::Task<> InternalCameraAdapter::dispose() {
    m_initialized = false;
    co_return;
}

QCoro::Task<std::optional<QByteArray>> InternalCameraAdapter::takePicture() {
    co_return std::nullopt;
}

QCoro::Task<> InternalCameraAdapter::setResolution(int width, int height) {
    // Changes currentResolution() only; this adapter's previewPictureSize() is a constant.
    m_currentResolution = QSize(width, height);
    QVariantMap options;
    options.insert("isFront", m_isFront);
    options.insert("width", width);
    options.insert("height", height);
    QCoro::Task<bool> starting = initialize(options);
    co_await starting;
}

QCoro::Task<> InternalCameraAdapter::setExposure(double) { co_return; }

QCoro::Task<> InternalCameraAdapter::setZoom(double) { co_return; }

QCoro::Task<> InternalCameraAdapter::setConfigValue(QString, QString) { co_return; }

QCoro::Task<> InternalCameraAdapter::setFocusPoint(QPointF) { co_return; }

QWidget* InternalCameraAdapter::buildPreview(bool mirror, int quarterTurns, QWidget* parent) {
    PreviewSpec spec;
    spec.mirror = mirror;
    spec.quarterTurns = quarterTurns & 3;
    spec.placeholderText = QStringLiteral("相机未就绪");
    return CameraPreviewFactory::build(spec, parent);
}
