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

// Decodes at full size, turned upright by the file's orientation tag.
// targetWidth > 0 decodes at that width instead (the height keeps the aspect
// ratio; JPEG then decodes at the smaller size directly). Throws
// StripImageError when the bytes are no picture.
QImage decode(const QByteArray& bytes, int targetWidth = 0);

// PNG bytes of the image, or nothing when the encoder gives none.
std::optional<QByteArray> encodePng(const QImage& image);
// JPEG bytes (the alpha channel dropped), or nothing.
std::optional<QByteArray> encodeJpeg(const QImage& image, int quality);

// The text of a caught failure, for a console line.
QString failureText(std::exception_ptr error);

}  // namespace StripImageCodec
