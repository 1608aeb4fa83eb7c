/*
 * Cuts from a captured photo the part that was visible through the frame's slot in the preview.
 * cropCaptureToPreview reads the size from the encoded bytes, lets cropGeometry work out the crop
 * in source pixels and the output size, then decodes, cuts, scales, turns and mirrors, in that
 * order. Because cropGeometry needs no pixels, its result can pick a reduced JPEG decode before
 * the large bitmap is made. Failures on the way are thrown, and end as a console line and an empty
 * result.
 */
#include "camera/capture_crop.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <QBuffer>
#include <QImageReader>

#include "app/image_limits.h"
#include "app/log_service.h"
#include "camera/jpeg_codec.h"
#include "frames/preview_orientation.h"

namespace {

// A double the way the booth's other console lines print one: "810.0",
// "0.421875".
QString number(double value) {
    // Below 1e15 a whole double converts to qint64 exactly; larger ones take the shortest form
    // that reads back as the same value.
    if (std::isfinite(value) && value == std::floor(value) && std::abs(value) < 1e15)
        return QString::number(qint64(value)) + QStringLiteral(".0");
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

QString text(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// NaN and infinity become 0, which as an output side is later rejected as an empty crop. The clamp
// keeps the value within int before the cast. 2.5 gives 3 and -2.5 gives -3.
int roundHalfAway(double value) {
    if (!std::isfinite(value)) return 0;
    return int(std::lround(std::clamp(value, -2e9, 2e9)));
}

// Any other image format: read at full size, the EXIF orientation ignored.
QImage decodeOther(const QByteArray& bytes, QString* error) {
    // QBuffer wants a non-const array; this copy shares its data with the original, so it costs
    // next to nothing.
    QByteArray data = bytes;
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(false);
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty()) {
        *error = QStringLiteral("cannot read the picture: ") + reader.errorString();
        return {};
    }
    // Checked on the reported size, before read() is asked for the pixels.
    if (!ImageLimits::fitsDecodedArea(size)) {
        *error = QStringLiteral("the picture is too large (%1x%2)").arg(size.width()).arg(size.height());
        return {};
    }
    // The limit is given in megabytes. The division drops the remainder, so the + 1 keeps a
    // picture right at the byte limit readable.
    reader.setAllocationLimit(int(ImageLimits::kMaxDecodedBitmapBytes / (1024 * 1024)) + 1);
    QImage image = reader.read();
    if (image.isNull()) {
        *error = QStringLiteral("cannot decode the picture: ") + reader.errorString();
        return {};
    }
    return image.convertToFormat(QImage::Format_RGB32);
}

// The source size without decoding the pixels.
std::optional<QSize> sourceSize(const QByteArray& bytes, QString* error) {
    // The same test picks the decoder later, so a JPEG's size and its pixels both come from
    // JpegCodec.
    if (JpegCodec::looksLikeJpeg(bytes)) return JpegCodec::readSize(bytes, error);
    QByteArray data = bytes;
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(false);
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty()) {
        *error = QStringLiteral("cannot read the picture: ") + reader.errorString();
        return std::nullopt;
    }
    return size;
}

}  // namespace

QString CropGeometry::consoleLine() const {
    return QStringLiteral("[HardwareImageProcess] 详细投射参数: srcW=") + QString::number(srcW) +
           QStringLiteral(", srcH=") + QString::number(srcH) + QStringLiteral(", previewW=") +
           QString::number(qint64(previewW)) + QStringLiteral(", previewH=") +
           QString::number(qint64(previewH)) + QStringLiteral(", quarterTurns=") +
           QString::number(quarterTurns) + QStringLiteral(", sameOrientation=") +
           text(sameOrientation) + QStringLiteral(", holeW=") + number(holeW) +
           QStringLiteral(", holeH=") + number(holeH) + QStringLiteral(", ratioW=") +
           number(ratioW) + QStringLiteral(", ratioH=") + number(ratioH) +
           QStringLiteral(", srcCropW=") + number(srcCropW) + QStringLiteral(", srcCropH=") +
           number(srcCropH) + QStringLiteral(", logicalDestW=") + number(logicalDestW) +
           QStringLiteral(", logicalDestH=") + number(logicalDestH);
}

// The hint's height comes before its width. Both source sides must be above 0, since they can
// become divisors. Example: a 6000x4000 source, a 960x640 hint, no turn and ratio 1 give a 640x640
// hole, so ratioW is 2/3 and ratioH 1. The preview shows the whole source, the crop is 4000x4000,
// and the cap of 0.75 makes the output 3000x3000.
CropGeometry cropGeometry(int srcW, int srcH, int quarterTurns, int hintHeight, int hintWidth,
                          std::optional<double> slotRatio) {
    CropGeometry g;
    g.srcW = srcW;
    g.srcH = srcH;
    g.previewW = hintWidth >= 1 ? hintWidth : srcW;
    g.previewH = hintHeight >= 1 ? hintHeight : srcH;
    // The remainder keeps the sign of a negative number, so -1 % 4 is -1; adding 4 and taking the
    // remainder again gives 3.
    g.quarterTurns = ((quarterTurns % 4) + 4) % 4;
    const bool odd = g.quarterTurns % 2 == 1;

    // The preview as the guest saw it, and in it the largest rectangle of
    // the slot's shape.
    g.holeW = odd ? g.previewH : g.previewW;
    g.holeH = odd ? g.previewW : g.previewH;
    const double ratio =
        slotRatio && std::isfinite(*slotRatio) && *slotRatio > 0 ? *slotRatio : 1.0;
    // One side stays full and the other shrinks to fit. In 960x640 a ratio of 0.75 gives 480x640,
    // and a ratio of 2 gives 960x480.
    if (ratio < g.holeW / g.holeH) {
        g.holeW = ratio * g.holeH;
    } else {
        g.holeH = g.holeW / ratio;
    }
    // Goes back to the unturned preview: the ratios are fractions of its own sides, so with an odd
    // turn holeH lies along previewW. For 960x640 turned once and ratio 0.5, the hole is 480x960,
    // ratioW 1 and ratioH 0.75.
    g.ratioW = (odd ? g.holeH : g.holeW) / g.previewW;
    g.ratioH = (odd ? g.holeW : g.holeH) / g.previewH;

    // A square preview stands as the source does.
    const bool previewSquare = g.previewW == g.previewH;
    g.sameOrientation = previewSquare || (srcW > srcH) == (g.previewW > g.previewH);

    const double srcAspect = double(srcW) / double(srcH);
    double visW = 0;
    double visH = 0;
    if (g.sameOrientation) {
        // The part of the source that fills the preview, the rest cut evenly.
        if (srcAspect > g.previewW / g.previewH) {
            visW = srcH * g.previewW / g.previewH;
            visH = srcH;
        } else {
            // A source narrower in shape than the preview keeps its full width: 6000x4000 with a
            // 1920x1080 preview shows 6000x3375.
            visW = srcW;
            visH = srcW * g.previewH / g.previewW;
        }
        // The clamp keeps floating-point error from pushing the crop past the source's edge.
        g.srcCropW = std::clamp(visW * g.ratioW, 0.0, double(srcW));
        g.srcCropH = std::clamp(visH * g.ratioH, 0.0, double(srcH));
        // The crop is measured before the turn and the destination after it, so an odd turn swaps
        // the sides.
        const bool swap = odd;
        g.logicalDestW = swap ? g.srcCropH : g.srcCropW;
        g.logicalDestH = swap ? g.srcCropW : g.srcCropH;
        g.appliedTurns = g.quarterTurns;
    } else {
        // The still and the preview stand differently even without EXIF (a
        // camera turned between them): the slot's shape is cut from the
        // centre of what the preview shows, as the source stands, unturned.
        if (srcAspect > g.previewH / g.previewW) {
            visW = srcH * g.previewH / g.previewW;
            visH = srcH;
        } else {
            // The preview's sides trade places in this branch, to stand as the source does:
            // 4000x6000 with a 960x640 preview shows all 4000x6000, and ratio 1 then cuts
            // 4000x4000.
            visW = srcW;
            visH = srcW * g.previewW / g.previewH;
        }
        double cutW = visW;
        double cutH = visH;
        if (ratio < visW / visH) {
            cutW = ratio * visH;
        } else {
            cutH = visW / ratio;
        }
        // Replaces the fractions taken from the hole, so the console line reports the cut in use
        // here.
        g.ratioW = cutW / visW;
        g.ratioH = cutH / visH;
        g.srcCropW = std::clamp(cutW, 0.0, double(srcW));
        g.srcCropH = std::clamp(cutH, 0.0, double(srcH));
        g.logicalDestW = g.srcCropW;
        g.logicalDestH = g.srcCropH;
        g.appliedTurns = 0;
    }

    g.capScale = 1.0;
    if (g.logicalDestW > kMaxCaptureSide || g.logicalDestH > kMaxCaptureSide) {
        // One factor for both sides keeps the shape: 6000x4500 gets 0.5 and becomes 3000x2250.
        // Smaller crops keep 1 and are not enlarged.
        g.capScale = kMaxCaptureSide / std::max(g.logicalDestW, g.logicalDestH);
        g.logicalDestW *= g.capScale;
        g.logicalDestH *= g.capScale;
    }
    // Rounded last, from the capped sides, while the exact values stay in the struct for the
    // console line.
    g.outputWidth = roundHalfAway(g.logicalDestW);
    g.outputHeight = roundHalfAway(g.logicalDestH);
    return g;
}

std::optional<CaptureCrop> cropCaptureToPreview(const QByteArray& bytes, bool captureMirrored,
                                                int quarterTurns, int hintHeight, int hintWidth,
                                                std::optional<double> slotRatio) {
    try {
        if (bytes.isEmpty()) throw std::runtime_error("the capture is empty");
        QString error;
        const std::optional<QSize> size = sourceSize(bytes, &error);
        if (!size) throw std::runtime_error(error.toStdString());
        const CropGeometry g = cropGeometry(size->width(), size->height(), quarterTurns,
                                            hintHeight, hintWidth, slotRatio);
        // Printed before the check for an empty crop, so the numbers behind a rejected one can
        // still be read.
        debugPrint(g.consoleLine());
        if (g.outputWidth < 1 || g.outputHeight < 1)
            throw std::runtime_error("the crop is empty");

        // Decode no larger than the result needs.
        const bool jpeg = JpegCodec::looksLikeJpeg(bytes);
        const JpegCodec::Scale scale = jpeg ? JpegCodec::scaleAtLeast(g.capScale)
                                            : JpegCodec::Scale{1, 1};
        QImage source = jpeg ? JpegCodec::decode(bytes, scale, &error) : decodeOther(bytes, &error);
        if (source.isNull()) throw std::runtime_error(error.toStdString());

        // The centred crop in decoded pixels.
        const double sx = double(source.width()) / g.srcW;
        const double sy = double(source.height()) / g.srcH;
        const int cropW = std::clamp(roundHalfAway(g.srcCropW * sx), 1, source.width());
        const int cropH = std::clamp(roundHalfAway(g.srcCropH * sy), 1, source.height());
        // Position and size are rounded separately, so their sum could pass the edge by a pixel.
        // The upper bound keeps copy() inside the picture, beyond which it would fill in blank
        // pixels.
        const int left = std::clamp(roundHalfAway((g.srcW - g.srcCropW) / 2 * sx), 0,
                                    source.width() - cropW);
        const int top = std::clamp(roundHalfAway((g.srcH - g.srcCropH) / 2 * sy), 0,
                                   source.height() - cropH);
        // Before the turn the picture is the crop at the capped scale.
        const bool swap = g.appliedTurns % 2 == 1;
        // The output size is the one after the turn, so an odd turn needs the sides the other way
        // round here.
        const QSize unturned = swap ? QSize(g.outputHeight, g.outputWidth)
                                    : QSize(g.outputWidth, g.outputHeight);
        QImage picture = source.copy(left, top, cropW, cropH);
        // Lets go of the decoded picture before scaling allocates another one.
        source = QImage();
        if (picture.size() != unturned) {
            picture = picture.scaled(unturned, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        }
        // Stood as the preview stood: turned, then mirrored as shown.
        picture = PreviewOrientation::apply(picture, captureMirrored, g.appliedTurns);
        // The returned width and height come from the geometry, not from the picture, so the two
        // must agree exactly.
        if (picture.isNull() || picture.width() != g.outputWidth ||
            picture.height() != g.outputHeight) {
            throw std::runtime_error("the crop could not be rendered");
        }
        if (picture.format() != QImage::Format_RGB32)
            picture = picture.convertToFormat(QImage::Format_RGB32);
        return CaptureCrop{std::move(picture), g.outputWidth, g.outputHeight};
    } catch (const std::exception& e) {
        debugPrint(QStringLiteral("[HardwareImageProcess] Error: ") + QString::fromUtf8(e.what()));
    } catch (...) {
        debugPrint(QStringLiteral("[HardwareImageProcess] Error: unknown error"));
    }
    return std::nullopt;
}
