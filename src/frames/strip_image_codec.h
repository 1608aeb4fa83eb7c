#pragma once

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include "app/image_limits.h"

// A picture the compositor or the shot pipeline could not decode or make.
class StripImageError : public std::runtime_error {
public:
    explicit StripImageError(const std::string& message) : std::runtime_error(message) {}
};

// Decoding and encoding shared by the compositor and the shot pipeline. All
// of it is safe on worker threads (QImage only, no QPixmap).
namespace StripImageCodec {

// The largest bitmap either of them makes or decodes, in bytes at 4 bytes a
// pixel; a size beyond it is refused rather than allocated.
inline constexpr qint64 kMaxBitmapBytes = ImageLimits::kMaxDecodedBitmapBytes;

// Whether a bitmap of that size may be made.
bool fitsBitmapLimit(const QSize& size);

// Whether a decode follows the file's orientation tag.
enum class Orientation {
    upright,   // turned as the tag says
    asStored,  // the pixels as stored, as camera preview frames show them
};

// The size a picture of `stored` pixels is decoded at for a target width:
// that width with the height keeping the aspect ratio, but never more than
// the area of a picture four times as tall as wide at that width, so a
// narrow strip of a picture is not blown up to gigabytes. Each side is at
// least one pixel.
QSize scaledDecodeSize(const QSize& stored, int targetWidth);

// Decodes at full size. targetWidth > 0 decodes at scaledDecodeSize instead
// (JPEG then decodes at the smaller size directly). Throws StripImageError
// when the bytes are no picture, or when the decoded picture would pass the
// bitmap limit.
QImage decode(const QByteArray& bytes, int targetWidth = 0,
              Orientation orientation = Orientation::upright);

// The zlib level of every PNG written here (see encodePng for why).
inline constexpr int kPngLevel = 3;
// The same level as Qt's PNG writer takes it: a quality that it maps onto
// zlib levels as (100 - quality) * 9 / 91.
inline constexpr int kPngWriterQuality = 100 - (kPngLevel * 91 + 8) / 9;
static_assert((100 - kPngWriterQuality) * 9 / 91 == kPngLevel);

// PNG bytes of the image at kPngLevel, or nothing when the encoder gives
// none.
std::optional<QByteArray> encodePng(const QImage& image);
// JPEG bytes (the alpha channel dropped), or nothing.
std::optional<QByteArray> encodeJpeg(const QImage& image, int quality);

// The text of a caught failure, for a console line.
QString failureText(std::exception_ptr error);

}  // namespace StripImageCodec
