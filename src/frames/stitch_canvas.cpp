#include "frames/stitch_canvas.h"

#include <utility>

#include <QPainter>
#include <QtConcurrent/QtConcurrentRun>

#include "frames/strip_image_codec.h"

namespace {
// Shrinking below this scale goes through an area-averaged copy first.
constexpr double kPrescaleBelow = 0.75;
}  // namespace

QSizeF StitchCanvas::canvasSize(const QSizeF& half, ClipType clipType) {
    switch (clipType) {
    case ClipType::vertical: return QSizeF(half.width() * 2, half.height());
    case ClipType::horizontal: return QSizeF(half.width(), half.height() * 2);
    case ClipType::none: break;
    }
    return half;
}

PreparedImage prepareForTarget(const QImage& image, const QRectF& source, const QSizeF& targetSize) {
    if (image.isNull() || source.isEmpty()) return {image, source};
    const double sx = targetSize.width() / source.width();
    const double sy = targetSize.height() / source.height();
    if (!(sx < kPrescaleBelow || sy < kPrescaleBelow)) return {image, source};
    const QSize small(qMax(1, qRound(image.width() * qMin(sx, 1.0))),
                      qMax(1, qRound(image.height() * qMin(sy, 1.0))));
    QImage scaled = image.scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const double fx = double(scaled.width()) / image.width();
    const double fy = double(scaled.height()) / image.height();
    return {std::move(scaled), QRectF(source.x() * fx, source.y() * fy, source.width() * fx, source.height() * fy)};
}

StitchCanvas::StitchCanvas(const QSizeF& half, ClipType clipType) {
    const QSizeF size = canvasSize(half, clipType);
    // Truncated, as the rasteriser of a recorded picture would.
    const QSize pixels(int(qMin(size.width(), 1e9)), int(qMin(size.height(), 1e9)));
    if (!StripImageCodec::fitsBitmapLimit(pixels)) return;
    m_image = QImage(pixels, QImage::Format_RGB32);
    if (m_image.isNull()) return;
    m_image.fill(Qt::white);
    begin(clipType, half);
}

StitchCanvas::StitchCanvas(const QImage& base, ClipType clipType) {
    if (base.isNull()) return;
    m_image = base.convertToFormat(base.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                          : QImage::Format_RGB32);
    if (m_image.isNull()) return;
    begin(clipType, QSizeF(base.width() / 2.0, base.height() / 2.0));
}

StitchCanvas::~StitchCanvas() = default;

void StitchCanvas::begin(ClipType clipType, const QSizeF& half) {
    if (clipType == ClipType::vertical) m_offset = QPointF(half.width(), 0);
    if (clipType == ClipType::horizontal) m_offset = QPointF(0, half.height());
    m_painter = std::make_unique<QPainter>(&m_image);
    // Fractional edges are blended, as slots and layers rarely sit on whole pixels.
    m_painter->setRenderHints(QPainter::SmoothPixmapTransform | QPainter::Antialiasing);
}

void StitchCanvas::drawTwice(const QImage& image, const QRectF& target, const QRectF& source) {
    if (!m_painter || image.isNull() || source.isEmpty() || target.isEmpty()) return;
    const PreparedImage prepared = prepareForTarget(image, source, target.size());
    m_painter->drawImage(target, prepared.image, prepared.source);
    if (m_offset) m_painter->drawImage(target.translated(*m_offset), prepared.image, prepared.source);
}

void StitchCanvas::drawTwice(const QImage& image, const QRectF& target) {
    drawTwice(image, target, QRectF(QPointF(0, 0), QSizeF(image.size())));
}

std::optional<StitchedImage> StitchCanvas::finish() {
    if (!m_painter) return std::nullopt;
    m_painter->end();
    m_painter.reset();
    const QImage image = std::exchange(m_image, QImage());
    QImage opaque = image;
    if (image.hasAlphaChannel()) {
        // A JPEG keeps no transparency: what shows through is the paper's white.
        opaque = QImage(image.size(), QImage::Format_RGB32);
        opaque.fill(Qt::white);
        QPainter(&opaque).drawImage(0, 0, image);
    }
    // The two encodes read the same pixels; the JPEG runs beside the PNG,
    // which takes several times as long. A JPEG not started yet when the
    // PNG is done is taken back and run here.
    QFuture<std::optional<QByteArray>> jpeg = QtConcurrent::run(
        [opaque] { return StripImageCodec::encodeJpeg(opaque, StitchedImage::kJpegQuality); });
    std::optional<QByteArray> png = StripImageCodec::encodePng(image);
    std::optional<QByteArray> jpegBytes = jpeg.result();
    if (!png || !jpegBytes) return std::nullopt;
    return StitchedImage{std::move(*png), std::move(jpegBytes)};
}
