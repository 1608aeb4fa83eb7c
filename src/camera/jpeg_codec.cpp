/*
 * Wraps the TurboJPEG C API in stateless functions that report failure through an empty result and
 * an optional error string. Decoding runs in a fixed order: signature test, header read, scaled
 * size, area limit, pixel allocation, then the decode itself, so a refused picture costs no
 * bitmap. Each call opens its own codec handle, and the one piece of shared state is the list of
 * scales, built once on first use.
 */
#include "camera/jpeg_codec.h"

#include <algorithm>
#include <memory>
#include <vector>

#include <turbojpeg.h>

#include "app/image_limits.h"

namespace JpegCodec {

namespace {

// Outside data: progressive files with absurd scan counts are refused, and
// a warning (a truncated file, say) ends the decode as an error.
constexpr int kDecodeFlags = TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS;

// Works for compressor and decompressor handles alike, so every early return in the functions
// below releases the codec.
struct HandleCloser {
    void operator()(void* handle) const {
        if (handle) tjDestroy(handle);
    }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// Callers may pass null when they don't need the reason.
void setError(QString* error, const QString& text) {
    if (error) *error = text;
}

// The text belongs to the handle; fromUtf8 copies it, so the result outlives the handle's release.
QString tjError(tjhandle handle) { return QString::fromUtf8(tjGetErrorStr2(handle)); }

// The eighths the library offers up to 1/1, ascending.
const std::vector<Scale>& downScales() {
    // Initialisation of a local static is thread-safe, so concurrent first calls build the list
    // once.
    static const std::vector<Scale> scales = [] {
        std::vector<Scale> out;
        int count = 0;
        const tjscalingfactor* factors = tjGetScalingFactors(&count);
        for (int i = 0; factors && i < count; ++i) {
            if (factors[i].num > 0 && factors[i].num <= factors[i].denom)
                out.push_back({factors[i].num, factors[i].denom});
        }
        // Keeps the list non-empty even if the library reports no factors.
        if (out.empty()) out.push_back({1, 1});
        // scaleAtLeast() returns the first match, which is the smallest one only in ascending
        // order.
        std::sort(out.begin(), out.end(),
                  [](const Scale& a, const Scale& b) { return a.factor() < b.factor(); });
        return out;
    }();
    return scales;
}

}  // namespace

// The length test must come first, as it guards the three index reads. The casts matter because a
// plain char may be signed, and 0xFF would then compare as -1.
bool looksLikeJpeg(const QByteArray& bytes) {
    return bytes.size() >= 3 && uchar(bytes[0]) == 0xFF && uchar(bytes[1]) == 0xD8 &&
           uchar(bytes[2]) == 0xFF;
}

// Parses the header only; no pixels are decoded, so a file cut off after its header still yields a
// size.
std::optional<QSize> readSize(const QByteArray& bytes, QString* error) {
    if (!looksLikeJpeg(bytes)) {
        setError(error, QStringLiteral("not a JPEG"));
        return std::nullopt;
    }
    Handle handle(tjInitDecompress());
    if (!handle) {
        setError(error, QStringLiteral("cannot start the JPEG decoder"));
        return std::nullopt;
    }
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(handle.get(), reinterpret_cast<const unsigned char*>(bytes.constData()),
                            static_cast<unsigned long>(bytes.size()), &width, &height,
                            &subsampling, &colorspace) != 0) {
        setError(error, tjError(handle.get()));
        return std::nullopt;
    }
    if (width < 1 || height < 1) {
        setError(error, QStringLiteral("the JPEG has no pixels"));
        return std::nullopt;
    }
    return QSize(width, height);
}

Scale scaleAtLeast(double needed) {
    // A hair of tolerance: 3000 / 4000.0000000001 still decodes at 3/4.
    for (const Scale& scale : downScales()) {
        // With eighths, 0.3 passes over 1/8 and 2/8 and returns 3/8; 0 returns the first entry.
        if (scale.factor() >= needed - 1e-9) return scale;
    }
    return {1, 1};
}

// TJSCALED rounds up: 4001 at 1/8 is (4001 + 7) / 8 = 501. The decoder derives its scale from the
// output size it is given, so decode() has to use this same rounding.
QSize scaledSize(QSize size, Scale scale) {
    const tjscalingfactor factor{scale.num, scale.denom};
    return {TJSCALED(size.width(), factor), TJSCALED(size.height(), factor)};
}

QImage decode(const QByteArray& bytes, Scale scale, QString* error) {
    const std::optional<QSize> size = readSize(bytes, error);
    // readSize() has already filled in the error.
    if (!size) return {};
    const QSize out = scaledSize(*size, scale);
    // The limit applies to the scaled size, so a large picture may pass at 1/8 and be refused at
    // 1/1.
    if (out.width() < 1 || out.height() < 1 || !ImageLimits::fitsDecodedArea(out)) {
        setError(error, QStringLiteral("the decoded picture would be too large (%1x%2)")
                            .arg(out.width())
                            .arg(out.height()));
        return {};
    }
    // The pixels start uninitialised; the image is handed out only after a decode without error or
    // warning.
    QImage image(out, QImage::Format_RGB32);
    if (image.isNull()) {
        setError(error, QStringLiteral("out of memory for %1x%2").arg(out.width()).arg(out.height()));
        return {};
    }
    Handle handle(tjInitDecompress());
    if (!handle) {
        setError(error, QStringLiteral("cannot start the JPEG decoder"));
        return {};
    }
    // Format_RGB32 is 0xffRRGGBB in native order: B, G, R, 0xff in memory.
    if (tjDecompress2(handle.get(), reinterpret_cast<const unsigned char*>(bytes.constData()),
                      static_cast<unsigned long>(bytes.size()), image.bits(), out.width(),
                      int(image.bytesPerLine()), out.height(), TJPF_BGRA, kDecodeFlags) != 0) {
        setError(error, tjError(handle.get()));
        return {};
    }
    return image;
}

// Returns the whole stream in memory, or an empty array with the reason in error.
QByteArray encode(const QImage& image, int quality, QString* error) {
    if (image.isNull() || image.width() < 1 || image.height() < 1) {
        setError(error, QStringLiteral("the image has no pixels"));
        return {};
    }
    // Both formats share one memory layout, so they skip the conversion. TJPF_BGRX ignores the
    // fourth byte: alpha in an ARGB32 image is dropped, not blended.
    const QImage source = image.format() == QImage::Format_RGB32 ||
                                  image.format() == QImage::Format_ARGB32
                              ? image
                              : image.convertToFormat(QImage::Format_RGB32);
    if (source.isNull()) {
        setError(error, QStringLiteral("cannot convert the image for encoding"));
        return {};
    }
    Handle handle(tjInitCompress());
    if (!handle) {
        setError(error, QStringLiteral("cannot start the JPEG encoder"));
        return {};
    }
    // A null buffer makes the library allocate the output itself, which is why it must be released
    // with tjFree.
    unsigned char* buffer = nullptr;
    unsigned long length = 0;
    // Quality is clamped because the library rejects values outside 1 to 100: 0 becomes 1 and 150
    // becomes 100.
    const int result =
        tjCompress2(handle.get(), source.constBits(), source.width(), int(source.bytesPerLine()),
                    source.height(), TJPF_BGRX, &buffer, &length, TJSAMP_420,
                    std::clamp(quality, 1, 100), 0);
    QByteArray out;
    if (result == 0 && buffer && length > 0) {
        // A deep copy, so the library's buffer can be freed below.
        out = QByteArray(reinterpret_cast<const char*>(buffer), qsizetype(length));
    } else {
        setError(error, tjError(handle.get()));
    }
    // Also reached after a failed compression, which may leave a buffer behind.
    if (buffer) tjFree(buffer);
    return out;
}

}  // namespace JpegCodec
