#pragma once

#include <QByteArray>

#include <opencv2/core/mat.hpp>

// Decoding into and encoding from OpenCV matrices for the imaging engines
// and the print preparation. JPEG goes through libturbojpeg with the
// accurate DCT, every other format through QImage; nothing here needs
// OpenCV's own codecs, which would load GDAL and about a hundred libraries
// at every start. Safe on worker threads.
namespace ImageCodec {

// Whether a decode follows the file's orientation tag.
enum class Orientation {
    asStored,  // the pixels as stored, as camera preview frames show them
    upright,   // turned as the tag says
};

// Whether the alpha channel of a transparent picture is kept.
enum class Alpha {
    drop,  // three channels; the stored colours of transparent pixels
    keep,  // four channels (BGRA, not premultiplied) when the picture has alpha
};

// A continuous 8-bit BGR (or BGRA) matrix; greyscale comes as three equal
// channels and 16-bit samples are rounded to 8 bits. Empty when the bytes
// are no picture or when its decoded size passes the booth's limit
// (ImageLimits); a damaged JPEG whose header reads decodes as far as its
// data goes, the rest grey.
cv::Mat decode(const QByteArray& bytes, Orientation orientation, Alpha alpha = Alpha::drop);

// The default quality of the booth's JPEG files.
inline constexpr int kDefaultJpegQuality = 95;

// Baseline JPEG with 4:2:0 chroma and the accurate DCT, without metadata,
// from an 8-bit BGR matrix. Empty when the matrix is empty or of another
// type, or when the encoder fails.
QByteArray encodeJpeg(const cv::Mat& bgr, int quality = kDefaultJpegQuality);

}  // namespace ImageCodec
