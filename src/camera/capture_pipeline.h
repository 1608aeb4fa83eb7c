#pragma once

#include <functional>
#include <optional>

#include <QByteArray>
#include <QFuture>
#include <QImage>
#include <QSize>
#include <QString>

#include "app/json.h"
#include "camera/capture_crop.h"

class CameraAdapter;

// The steps of a capture between the camera's bytes and the session, apart
// from the screen: the slot's shape, the preview's size, the crop, the
// thumbnail and the full-size encode. The workers get their inputs as
// values and share nothing with the UI thread.
namespace CapturePipeline {

// The width over height of the style's first photo slot, or none (no
// style, no slot). A slot whose width or height is not above 0 gives 1 (the
// square crop). A style that cannot be read: none, with the console line
// "[CameraScreen] 解析相框比例失败: …".
std::optional<double> slotRatio(const std::optional<Json>& style);

// The size of the frames the preview shows, as far as the screen knows it.
QSize previewSizeHint(const CameraAdapter* adapter);

// Width over height of the preview as displayed, for the viewfinder.
double viewfinderAspect(const CameraAdapter* adapter, int quarterTurns);

// cropCaptureToPreview in a one-shot worker.
QFuture<std::optional<CaptureCrop>> cropInWorker(QByteArray bytes, bool captureMirrored,
                                                 int quarterTurns, int hintHeight, int hintWidth,
                                                 std::optional<double> slotRatio);

// The thumbnail the confirm screen shows first: thumbSize wide, the
// picture's shape, JPEG quality 50; none on failure (console line
// "[CameraScreen] 提取检测缩略图失败: …"). Computed in a worker.
QFuture<std::optional<QByteArray>> extractThumbData(QImage image, int thumbSize, int width,
                                                    int height);

// The full-size photo: JPEG quality 90, or PNG when offline; a failed JPEG
// falls back to PNG. None when neither works. Encoded in a worker.
QFuture<std::optional<QByteArray>> encodeFullImage(QImage image, int width, int height,
                                                   bool offline, bool english);

// The encoders the full-size step uses (tests replace them to fail); empty
// functions restore the real ones.
using Encoder = std::function<QByteArray(const QImage&)>;
void setEncodersForTests(Encoder jpeg, Encoder png);
// Called in the worker before each step ("crop", "thumbnail", "encode"),
// so a test can hold a step; empty removes it.
void setStepHookForTests(std::function<void(const char* step)> hook);

}  // namespace CapturePipeline
