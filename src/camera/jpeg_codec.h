#pragma once

#include <optional>

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

// JPEG decoding and encoding through libturbojpeg for the capture path:
// decoding at the DCT scale a result needs (eighths: 1/8 … 8/8), never
// applying the EXIF orientation, and refusing truncated or damaged data
// instead of filling it in. Safe in any thread.
namespace JpegCodec {

// A scale of the DCT decode, num / denom.
struct Scale {
    int num = 1;
    int denom = 1;
    double factor() const { return double(num) / double(denom); }
    bool operator==(const Scale&) const = default;
};

// Whether the bytes start like a JPEG file.
bool looksLikeJpeg(const QByteArray& bytes);

// The stored size of a JPEG, or none (with the reason in error).
std::optional<QSize> readSize(const QByteArray& bytes, QString* error = nullptr);

// The smallest scale libturbojpeg offers, up to 1/1, that is not below
// needed (needed above 1 gives 1/1).
Scale scaleAtLeast(double needed);

// The decoded size at a scale: each side rounded up, as the decoder does.
QSize scaledSize(QSize size, Scale scale);

// Decodes at scale into an opaque Format_RGB32 image; a null image (with
// the reason in error) when the data is damaged or truncated, or when the
// decoded picture would pass ImageLimits.
QImage decode(const QByteArray& bytes, Scale scale, QString* error = nullptr);

// Encodes as baseline JPEG (4:2:0) at quality 1..100; empty on failure.
QByteArray encode(const QImage& image, int quality, QString* error = nullptr);

}  // namespace JpegCodec
