#pragma once

#include <optional>

#include <QByteArray>
#include <QImage>

#include <qcoro/qcorotask.h>

class MultiGridProvider;

// How a capture becomes a shot of a slot: cut to the slot's shape as the
// crop frame showed it on the preview, turned like the preview and then,
// when the capture mirror setting asks, mirrored left to right as it
// stands after the turn (as the preview showed it). The capture is read as
// stored: an orientation tag in the file is not applied, as the preview
// frames carry none.
struct ShotGeometry {
    // Clockwise quarter turns of the preview (taken modulo 4).
    int quarterTurns = 0;
    bool captureMirrored = false;
    // The slot's width over its height.
    double slotAspect = 1.0;
};

// The two renderings of every capture of the multi-shot camera: a small
// thumbnail at once, and the full-quality photo in the background, which
// lands in the provider's slot. Decoding, cutting, turning and JPEG
// encoding run in one-shot background workers; the UI thread only waits.
class ShotImagePipeline {
public:
    enum class Quality { thumbnail, full };

    static constexpr int kThumbnailDecodeWidth = 400;
    static constexpr int kThumbnailMaxSide = 200;
    static constexpr int kThumbnailJpegQuality = 70;
    static constexpr int kFullMaxSide = 2500;
    static constexpr int kFullJpegQuality = 90;

    // The thumbnail JPEG of a capture, or nothing (console line with the
    // reason) when it cannot be made.
    static QCoro::Task<std::optional<QByteArray>> makeFastThumbnail(QByteArray capture, ShotGeometry geometry);

    // Renders the full-quality JPEG and gives it to the provider for the shot
    // now in slotIndex; the bytes land only while that slot still holds the
    // same shot. Never throws; a failure leaves the shot on its thumbnail.
    static QCoro::Task<> processShotHd(MultiGridProvider* provider, int slotIndex, QByteArray capture,
                                       ShotGeometry geometry);

    // The synchronous steps, for a worker thread. renderShot throws
    // StripImageError when the capture does not decode or the result cannot
    // be made; renderShotJpeg gives nothing when the encoder gives nothing.
    static QImage renderShot(const QByteArray& capture, const ShotGeometry& geometry, Quality quality);
    static std::optional<QByteArray> renderShotJpeg(const QByteArray& capture, const ShotGeometry& geometry,
                                                    Quality quality);
};
