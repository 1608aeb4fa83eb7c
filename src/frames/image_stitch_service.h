#pragma once

#include <optional>

#include <QByteArray>
#include <QList>
#include <QRectF>
#include <QSizeF>

#include <qcoro/qcorotask.h>

#include "app/shared_enums.h"
#include "frames/multi_grid_photo.h"
#include "frames/multi_grid_template.h"
#include "frames/stitch_canvas.h"
#include "frames/stitch_layer.h"

// What the single-photo AI composite is made of. All geometry is in template
// canvas units; a box is x, y, width, height.
struct AiPhotoStitchRequest {
    QByteArray aiImage;                   // the rendered AI portrait
    std::optional<QByteArray> topLayer;   // over the frame (the style's backImageUrl)
    ClipType clipType = ClipType::none;
    std::optional<QByteArray> frame;      // the style's styleImageUrl
    QList<StitchLayer> decorations;       // painted last, in list order
    QRectF aiBox;
    double frameWidth = 0;
    double frameHeight = 0;
    std::optional<QByteArray> photo;      // the guest's capture, styles of two or more slots
    std::optional<QRectF> photoBox;
    std::optional<QByteArray> qrImage;
    std::optional<QRectF> qrBox;
};

// The booth's canvas compositor. Every operation is static, keeps nothing
// between calls and never throws: a failure gives nothing, a layer that
// cannot be drawn is left out (with a console line). The asynchronous forms
// run the synchronous ones in a one-shot background worker, so decoding,
// drawing and the encodes never block the UI thread; calls may overlap.
class ImageStitchService {
public:
    // The photobooth strip: on a white canvas of the template's size (doubled
    // for a cut layout), from bottom to top: the backup background
    // (styleBackImageUrl), the photos cover-cropped into the slots (photo i
    // into slot i), the frame overlay (styleImageUrl) and the background
    // (backImageUrl), each whole image stretched over one half and repeated
    // in the second. PNG and JPEG bytes, or nothing (also when there are
    // fewer photos than slots). Photos are read from their hdBytes.
    static QCoro::Task<std::optional<StitchedImage>> stitchMultiGrid(
        std::optional<QByteArray> background, std::optional<QByteArray> backupBackground,
        std::optional<QByteArray> frameOverlay, QList<MultiGridPhoto> photos,
        MultiGridTemplate layout);

    // Draws the layers, in order, over an already rendered strip, each also
    // in the second half (half the base's width or height on). PNG and JPEG
    // bytes; the base bytes themselves and no JPEG when there are no layers;
    // nothing when the base does not decode or the result cannot be encoded.
    static QCoro::Task<std::optional<StitchedImage>> overlayMultipleLayers(
        QByteArray base, ClipType clipType, QList<StitchLayer> layers);

    // The single-photo AI composite on a white canvas of the frame's size
    // (of the AI box's extent when the frame has no size; doubled for a cut
    // layout), from bottom to top: the captured photo, the AI image (both
    // cropped to their box keeping the top), the frame and the top layer
    // stretched over the half, the QR code and the decorations; every layer
    // is repeated in the second half. A layer that cannot be decoded, or
    // whose box is not finite or has a side of 0 or less, is left out, except
    // the AI image: without it there is no composite. PNG and JPEG bytes, or
    // nothing.
    static QCoro::Task<std::optional<StitchedImage>> stitchAiPhoto(AiPhotoStitchRequest request);

    // The synchronous forms, for a worker thread.
    static std::optional<StitchedImage> renderMultiGrid(const std::optional<QByteArray>& background,
                                                        const std::optional<QByteArray>& backupBackground,
                                                        const std::optional<QByteArray>& frameOverlay,
                                                        const QList<MultiGridPhoto>& photos,
                                                        const MultiGridTemplate& layout);
    static std::optional<StitchedImage> renderAiPhoto(const AiPhotoStitchRequest& request);
    static std::optional<StitchedImage> renderOverlay(const QByteArray& base, ClipType clipType,
                                                      const QList<StitchLayer>& layers);

    // One half of the strip: the template's size when both sides are
    // positive, else the extent of its slots; a side that is still not
    // positive becomes 1000.
    static QSizeF stripHalfSize(const MultiGridTemplate& layout);
    // The centred part of an image of the given size that has the slot's
    // shape; a wider image loses its sides, any other its top and bottom.
    static QRectF coverSourceRect(const QSizeF& image, const QSizeF& slot);
};
