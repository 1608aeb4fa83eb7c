#pragma once

#include <memory>
#include <optional>

#include <QByteArray>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include "app/shared_enums.h"

class QPainter;

// A finished strip or composite: the PNG the screens show and the printer
// gets, and the same picture as JPEG for the backend, whose upload takes
// JPEG files ("original.jpg", "image/jpeg"). No JPEG only where no new
// picture was made (an overlay without layers).
struct StitchedImage {
    static constexpr int kJpegQuality = 92;
    QByteArray png;
    std::optional<QByteArray> jpeg;
};

// A picture ready to be drawn from source into a target of the given size:
// when it shrinks a lot, an area-averaged smaller copy (bilinear sampling
// alone aliases), with the source rectangle moved onto it.
struct PreparedImage {
    QImage image;
    QRectF source;
};
PreparedImage prepareForTarget(const QImage& image, const QRectF& source, const QSizeF& targetSize);

// The bitmap a compositor draws a strip or a composite into. With a cut
// layout (vertical or horizontal) every layer is drawn twice: into the first
// half and, right after, moved by the second half's offset. No clip is set,
// so whatever reaches past the first half shows in the second one too.
// Images are drawn with smooth (bilinear or better) sampling. Safe on
// worker threads.
class StitchCanvas {
public:
    // The canvas size for one half of half.width() x half.height() units:
    // doubled in width (vertical) or height (horizontal).
    static QSizeF canvasSize(const QSizeF& half, ClipType clipType);

    // A white canvas for a strip whose one half is `half`; the bitmap is the
    // canvas size with each side truncated to whole pixels.
    StitchCanvas(const QSizeF& half, ClipType clipType);
    // A canvas holding base at its own size; the second half starts halfway
    // across (vertical) or down (horizontal) the base.
    StitchCanvas(const QImage& base, ClipType clipType);
    ~StitchCanvas();
    StitchCanvas(const StitchCanvas&) = delete;
    StitchCanvas& operator=(const StitchCanvas&) = delete;

    // False when the bitmap could not be made (no area, or too large).
    bool isValid() const { return m_painter != nullptr; }
    QSize pixelSize() const { return m_image.size(); }
    // Where the copy goes; nothing without a cut layout.
    std::optional<QPointF> secondHalfOffset() const { return m_offset; }

    // Draws source of image into target, then the copy.
    void drawTwice(const QImage& image, const QRectF& target, const QRectF& source);
    // The whole image stretched into target, then the copy.
    void drawTwice(const QImage& image, const QRectF& target);

    // Ends drawing and releases the bitmap; its PNG and JPEG bytes (the JPEG
    // flattened on white); nothing when an encoder gave none. The canvas
    // cannot be drawn on afterwards.
    std::optional<StitchedImage> finish();

private:
    void begin(ClipType clipType, const QSizeF& half);

    QImage m_image;
    std::unique_ptr<QPainter> m_painter;
    std::optional<QPointF> m_offset;
};
