/*
 * Fits a camera frame into a box and hands out the widget that paints it. The widget comes from
 * the factory last passed to install(), kept in one process-wide pointer that is not owned here;
 * while that is null, build() logs an error and returns a centred text label instead.
 */
#include "camera/camera_preview.h"

#include <algorithm>

#include <QLabel>

#include "app/log_service.h"
#include "frames/preview_orientation.h"

namespace {
CameraPreviewFactory* g_factory = nullptr;
}

QTransform previewTransform(bool mirror, int quarterTurns, QSizeF frame, QRectF box) {
    if (frame.isEmpty() || box.isEmpty()) return {};
    // Masking with 3 also folds negative turns: -1 & 3 is 3, which is odd, so a 1920x1080 frame is
    // measured as 1080x1920 before the scale is chosen.
    const bool odd = (quarterTurns & 3) % 2 == 1;
    const QSizeF shown = odd ? frame.transposed() : frame;
    const double scale = std::min(box.width() / shown.width(), box.height() / shown.height());

    // QTransform products apply left to right: centre the frame on the
    // origin, stand it, then fit it and move it into the box.
    const QTransform centre = QTransform::fromTranslate(-frame.width() / 2, -frame.height() / 2);
    const QTransform fit = QTransform::fromScale(scale, scale);
    const QTransform place = QTransform::fromTranslate(box.center().x(), box.center().y());
    return centre * PreviewOrientation::transform(mirror, quarterTurns) * fit * place;
}

CameraPreviewFactory* CameraPreviewFactory::installed() { return g_factory; }

void CameraPreviewFactory::install(CameraPreviewFactory* factory) { g_factory = factory; }

QWidget* CameraPreviewFactory::build(const PreviewSpec& spec, QWidget* parent) {
    if (g_factory) return g_factory->create(spec, parent);
    logError(
        QStringLiteral("[CameraPreview] no preview view installed; showing the placeholder only"));
    auto* label = new QLabel(spec.placeholderText, parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    return label;
}
