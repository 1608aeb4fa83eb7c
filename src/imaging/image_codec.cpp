/*
 * Turns encoded image bytes into 8-bit BGR or BGRA matrices, and BGR matrices back into JPEG
 * bytes. The first three bytes choose the path: JPEG data goes to TurboJPEG, with a small EXIF
 * reader for the orientation, and other data goes to QImageReader. Both paths check the pixel area
 * against ImageLimits, and input that cannot be handled comes back as an empty matrix or byte
 * array.
 */
#include "imaging/image_codec.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include <QBuffer>
#include <QImage>
#include <QImageReader>

#include <opencv2/core.hpp>

#include <turbojpeg.h>

#include "app/image_limits.h"

namespace ImageCodec {

namespace {

using TurboHandle = std::unique_ptr<void, decltype(&tjDestroy)>;

const uchar* data(const QByteArray& bytes) {
    return reinterpret_cast<const uchar*>(bytes.constData());
}

bool isJpeg(const QByteArray& bytes) {
    return bytes.size() >= 3 && uchar(bytes[0]) == 0xFF && uchar(bytes[1]) == 0xD8 &&
           uchar(bytes[2]) == 0xFF;
}

// ---- EXIF orientation ---------------------------------------------------------

class TiffReader {
public:
    // The block is borrowed, so its bytes must outlive the reader. Offsets count from the start of
    // the TIFF header, as the format defines them.
    TiffReader(const uchar* data, size_t size) : m_data(data), m_size(size) {}

    bool readByteOrder() {
        // Eight bytes cover the byte order, the number 42 and the first IFD's offset, so
        // tiffOrientation can read that offset without calling fits().
        if (m_size < 8) return false;
        if (m_data[0] == 'I' && m_data[1] == 'I') {
            m_bigEndian = false;
        } else if (m_data[0] == 'M' && m_data[1] == 'M') {
            m_bigEndian = true;
        } else {
            return false;
        }
        return u16(2) == 42;
    }
    bool fits(size_t offset, size_t length) const {
        // Subtracting after the first test avoids the wrap-around that offset + length could have.
        // With a size of 20, offset 16 and length 12 fail because only 4 bytes remain.
        return offset <= m_size && length <= m_size - offset;
    }
    // Callers check fits() first.
    quint16 u16(size_t at) const {
        // The bytes 01 12 read as 0x0112 in big-endian order and as 0x1201 in little-endian order.
        return m_bigEndian ? quint16(m_data[at] << 8 | m_data[at + 1])
                           : quint16(m_data[at + 1] << 8 | m_data[at]);
    }
    quint32 u32(size_t at) const {
        return m_bigEndian ? quint32(u16(at)) << 16 | u16(at + 2)
                           : quint32(u16(at + 2)) << 16 | u16(at);
    }

private:
    const uchar* m_data;
    size_t m_size;
    bool m_bigEndian = false;
};

// The orientation entry of the first IFD of a TIFF block.
int tiffOrientation(const uchar* tiff, size_t size) {
    TiffReader reader(tiff, size);
    if (!reader.readByteOrder()) return 1;
    const size_t ifd = reader.u32(4);
    if (!reader.fits(ifd, 2)) return 1;
    const int entries = reader.u16(ifd);
    for (int i = 0; i < entries; ++i) {
        // Entries of 12 bytes follow a 2-byte count: with the IFD at 8, the first starts at 10 and
        // the second at 22.
        const size_t entry = ifd + 2 + size_t(i) * 12;
        if (!reader.fits(entry, 12)) return 1;
        if (reader.u16(entry) != 0x0112) continue;
        constexpr quint16 kShort = 3;
        // Only a single SHORT has its value in the first two bytes at entry + 8, so another type
        // or count is treated as no rotation.
        if (reader.u16(entry + 2) != kShort || reader.u32(entry + 4) != 1) return 1;
        const int value = reader.u16(entry + 8);
        return value >= 1 && value <= 8 ? value : 1;
    }
    return 1;
}

// The tag of the first EXIF block among the markers before the image data.
int jpegOrientation(const QByteArray& jpeg) {
    const uchar* bytes = data(jpeg);
    const size_t size = size_t(jpeg.size());
    size_t at = 2;
    while (at + 4 <= size) {
        if (bytes[at] != 0xFF) return 1;
        const uchar marker = bytes[at + 1];
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) return 1;  // image data or end
        // These markers stand alone without a length field; reading one would take the following
        // bytes for a segment size.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        // The length counts its own two bytes but not the marker. A segment at 2 with length 100
        // has 98 data bytes from 6, and the next marker is at 104. The check below keeps the data
        // inside the file.
        const size_t length = size_t(bytes[at + 2]) << 8 | bytes[at + 3];
        if (length < 2 || length > size - at - 2) return 1;
        const uchar* segment = bytes + at + 4;
        const size_t segmentSize = length - 2;
        static constexpr char kExif[] = {'E', 'x', 'i', 'f', 0, 0};
        // APP1 segments also carry other data such as XMP, so the marker alone does not prove that
        // this is EXIF.
        if (marker == 0xE1 && segmentSize >= sizeof kExif &&
            std::memcmp(segment, kExif, sizeof kExif) == 0) {
            return tiffOrientation(segment + sizeof kExif, segmentSize - sizeof kExif);
        }
        at += 2 + length;
    }
    return 1;
}

// Turns stored pixels upright as an EXIF orientation tag asks.
cv::Mat applyOrientation(cv::Mat image, int orientation) {
    cv::Mat out;
    switch (orientation) {
        case 2:
            cv::flip(image, out, 1);
            break;
        case 3:
            cv::rotate(image, out, cv::ROTATE_180);
            break;
        case 4:
            cv::flip(image, out, 0);
            break;
        case 5:
            cv::transpose(image, out);
            break;
        case 6:
            cv::rotate(image, out, cv::ROTATE_90_CLOCKWISE);
            break;
        case 7:
            // Transposing and then flipping both axes mirrors across the other diagonal: rows (a
            // b), (c d) become (a c), (b d) and then (d b), (c a).
            cv::transpose(image, out);
            cv::flip(out, out, -1);
            break;
        case 8:
            cv::rotate(image, out, cv::ROTATE_90_COUNTERCLOCKWISE);
            break;
        default:
            // Orientation 1 comes here and returns the same pixels without a copy.
            return image;
    }
    return out;
}

// ---- JPEG ----------------------------------------------------------------------

// Stored Adobe-style (inverted) CMYK to BGR, k scaling each ink.
void cmykToBgr(const cv::Mat& cmyk, cv::Mat& bgr) {
    for (int y = 0; y < cmyk.rows; ++y) {
        const uchar* in = cmyk.ptr<uchar>(y);
        uchar* out = bgr.ptr<uchar>(y);
        for (int x = 0; x < cmyk.cols; ++x, in += 4, out += 3) {
            // Inverted storage means 255 is no ink. With k = 200, a sample of 255 gives 200 and a
            // sample of 0 gives 200 - 199 = 1. The subtracted part cannot exceed k, so the result
            // does not wrap.
            const int k = in[3];
            out[0] = uchar(k - ((255 - in[2]) * k >> 8));
            out[1] = uchar(k - ((255 - in[1]) * k >> 8));
            out[2] = uchar(k - ((255 - in[0]) * k >> 8));
        }
    }
}

cv::Mat decodeJpeg(const QByteArray& bytes, Orientation orientation) {
    const TurboHandle handle(tjInitDecompress(), &tjDestroy);
    if (!handle) return {};
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(handle.get(), data(bytes), static_cast<unsigned long>(bytes.size()),
                            &width, &height, &subsampling, &colorspace) != 0) {
        return {};
    }
    // The header already gives the size, so an oversized image is refused before its pixels are
    // allocated.
    if (!ImageLimits::fitsDecodedArea(QSize(width, height))) return {};

    // The accurate IDCT and smooth chroma upsampling, as libjpeg decodes by
    // default. A damaged file only warns and keeps what it decoded.
    const int flags = TJFLAG_ACCURATEDCT | TJFLAG_LIMITSCANS;
    const auto decoded = [&](cv::Mat& into, int pixelFormat) {
        const int status =
            tjDecompress2(handle.get(), data(bytes), static_cast<unsigned long>(bytes.size()),
                          into.data, width, int(into.step), height, pixelFormat, flags);
        return status == 0 || tjGetErrorCode(handle.get()) == TJERR_WARNING;
    };
    cv::Mat bgr(height, width, CV_8UC3);
    // TurboJPEG does not convert CMYK or YCCK to BGR, so these are decoded to four ink channels
    // and converted here.
    if (colorspace == TJCS_CMYK || colorspace == TJCS_YCCK) {
        cv::Mat cmyk(height, width, CV_8UC4);
        if (!decoded(cmyk, TJPF_CMYK)) return {};
        cmykToBgr(cmyk, bgr);
    } else if (!decoded(bgr, TJPF_BGR)) {
        return {};
    }
    if (orientation == Orientation::upright) return applyOrientation(bgr, jpegOrientation(bytes));
    return bgr;
}

// ---- everything else through Qt -------------------------------------------------

uchar eightBits(quint16 sample) { return uchar((sample + 128) / 257); }

cv::Mat fromQImage(const QImage& image, Alpha alpha) {
    // Alpha::keep alone does not promise four channels: an image without an alpha channel still
    // gives BGR.
    const bool withAlpha = alpha == Alpha::keep && image.hasAlphaChannel();
    // Format_Grayscale16 is only 16 bits deep, so the depth test alone would miss it.
    const bool deep = image.depth() > 32 || image.format() == QImage::Format_Grayscale16;
    cv::Mat out(image.height(), image.width(), withAlpha ? CV_8UC4 : CV_8UC3);
    const size_t rowBytes = size_t(out.cols) * out.channels();
    if (deep) {
        // Each sample rounded to the nearest 8-bit value.
        const QImage wide = image.convertToFormat(QImage::Format_RGBA64);
        for (int y = 0; y < out.rows; ++y) {
            const auto* in = reinterpret_cast<const QRgba64*>(wide.constScanLine(y));
            uchar* px = out.ptr<uchar>(y);
            for (int x = 0; x < out.cols; ++x, px += out.channels()) {
                // Dividing by 257 reverses the widening from 8 to 16 bits: 65535 gives 255, 128
                // gives 0 and 129 gives 1.
                px[0] = eightBits(in[x].blue());
                px[1] = eightBits(in[x].green());
                px[2] = eightBits(in[x].red());
                if (withAlpha) px[3] = eightBits(in[x].alpha());
            }
        }
    } else if (withAlpha || image.hasAlphaChannel()) {
        // Not premultiplied, so a transparent pixel keeps its stored colour.
        const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < out.rows; ++y) {
            const auto* in = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
            uchar* px = out.ptr<uchar>(y);
            for (int x = 0; x < out.cols; ++x, px += out.channels()) {
                px[0] = uchar(qBlue(in[x]));
                px[1] = uchar(qGreen(in[x]));
                px[2] = uchar(qRed(in[x]));
                if (withAlpha) px[3] = uchar(qAlpha(in[x]));
            }
        }
    } else {
        const QImage flat = image.convertToFormat(QImage::Format_BGR888);
        // Copied row by row because QImage pads scan lines to 4 bytes: 5 pixels take 15 bytes but
        // the line takes 16.
        for (int y = 0; y < out.rows; ++y) std::memcpy(out.ptr(y), flat.constScanLine(y), rowBytes);
    }
    return out;
}

cv::Mat decodeWithQt(const QByteArray& bytes, Orientation orientation, Alpha alpha) {
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly)) return {};
    QImageReader reader(&buffer);
    reader.setAutoTransform(orientation == Orientation::upright);
    // Qt expects this limit in megabytes, hence the division.
    reader.setAllocationLimit(int(ImageLimits::kMaxDecodedBitmapBytes / (1024 * 1024)));
    const QSize size = reader.size();
    // Some formats cannot tell their size before decoding, so an invalid size passes here and the
    // decoded image is checked again below.
    if (size.isValid() && !ImageLimits::fitsDecodedArea(size)) return {};
    const QImage image = reader.read();
    if (image.isNull() || !ImageLimits::fitsDecodedArea(image.size())) return {};
    return fromQImage(image, alpha);
}

}  // namespace

cv::Mat decode(const QByteArray& bytes, Orientation orientation, Alpha alpha) {
    if (bytes.isEmpty()) return {};
    // OpenCV reports a failed allocation as cv::Exception and the standard library as
    // std::bad_alloc; both become the empty matrix.
    try {
        // JPEG has no alpha channel, so alpha is not passed on and the result has three channels.
        if (isJpeg(bytes)) return decodeJpeg(bytes, orientation);
        return decodeWithQt(bytes, orientation, alpha);
    } catch (const cv::Exception&) {
        return {};
    } catch (const std::bad_alloc&) {
        return {};
    }
}

QByteArray encodeJpeg(const cv::Mat& bgr, int quality) {
    if (bgr.empty() || bgr.type() != CV_8UC3 || bgr.dims != 2) return {};
    const TurboHandle handle(tjInitCompress(), &tjDestroy);
    if (!handle) return {};
    // A null pointer lets tjCompress2 allocate the output buffer itself, which then has to be
    // released with tjFree.
    uchar* jpeg = nullptr;
    unsigned long size = 0;
    // The accurate DCT: libjpeg's default, which the fast one of
    // libturbojpeg's default would not give byte for byte.
    const int status =
        tjCompress2(handle.get(), bgr.data, bgr.cols, int(bgr.step), bgr.rows, TJPF_BGR, &jpeg,
                    &size, TJSAMP_420, std::clamp(quality, 1, 100), TJFLAG_ACCURATEDCT);
    // Ownership is taken before the status is checked, so a buffer left by a failed call is freed
    // too.
    const std::unique_ptr<uchar, decltype(&tjFree)> owned(jpeg, &tjFree);
    if (status != 0 || !jpeg || size == 0) return {};
    // QByteArray copies the data here, before owned frees the buffer on return.
    return QByteArray(reinterpret_cast<const char*>(jpeg), qsizetype(size));
}

}  // namespace ImageCodec
