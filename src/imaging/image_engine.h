#pragma once

#include <optional>

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QSize>
#include <QString>

#include "imaging/face_landmark.h"

// A bitmap of width x height x 3 bytes, rows top to bottom, pixels left to
// right, each blue, green, red; rows are not padded.
struct BgrImage {
    QByteArray pixels;
    int width = 0;
    int height = 0;
};

// One request of the beauty worker, as BeautyService's message holds it.
struct BeautyJob {
    QByteArray bytes;
    bool enableSmooth = false;
    bool enableWhite = false;
    double smooth = 0;
    double white = 1;
    double eyeEnlarge = 0;
    double faceSlim = 0;
    // Faces given by the caller; without them the worker finds them.
    std::optional<QList<EyeDescriptor>> eyes;
    std::optional<QList<FaceSlimField>> fields;
    // The face model's bytes, for the faces the worker finds.
    QByteArray model;
};

// Everything the booth does with OpenCV: the beauty pipeline, face
// detection, the print pages and a few blurs. It lives in the module
// liblumora_opencv.so beside the executable (BoothModule), so that OpenCV
// with its hundred libraries is loaded when a picture is first processed,
// not at every start. No operation throws: each answers its failure value
// and, where a caller logs the cause, the error text. Safe from any thread.
class ImageEngine {
public:
    enum class Border { reflect101, replicate };
    enum class Interpolation { linear, area };

    // The engine, loaded on first use; null when the module is missing or
    // cannot be loaded (logged once).
    static ImageEngine* get();

    virtual ~ImageEngine() = default;

    // Decodes (as stored), smooths and whitens, slims and enlarges, encodes a
    // JPEG. Nothing when the bytes do not decode or the encode fails; error
    // is set when a stage failed.
    virtual std::optional<QByteArray> beautify(const BeautyJob& job, QString* error) = 0;

    // The faces in the picture (decoded as stored) found with the model; the
    // fallback layout for width x height when anything fails.
    virtual FaceLandmarks detectFaces(const QByteArray& bytes, int width, int height,
                                      const QByteArray& model) = 0;

    // A print file upright, transparent parts over white; nothing when it is
    // no picture or too large (ImageLimits).
    virtual std::optional<BgrImage> decodePrintImage(const QByteArray& bytes) = 0;
    // The picture turned to the page's orientation (90 degrees clockwise)
    // and placed by PageFit (over the whole page when the shapes agree,
    // else fitted inside and centred on white): exactly pageWidth x
    // pageHeight.
    virtual std::optional<BgrImage> fitImageToPage(const QByteArray& bytes, int pageWidth,
                                                   int pageHeight) = 0;
    // The picture turned portrait and placed by PageFit on a white width x
    // height sheet, as a JPEG of quality 95; empty on failure.
    virtual QByteArray sheetJpeg(const QByteArray& bytes, int width, int height) = 0;

    // 4-byte pixels (RGB32, ARGB32, premultiplied or RGBA8888) or Grayscale8;
    // the same format back, null for any other format or a failure.
    virtual QImage gaussianBlur(const QImage& image, double sigma, Border border) = 0;
    virtual QImage resized(const QImage& image, QSize size, Interpolation interpolation) = 0;
};
