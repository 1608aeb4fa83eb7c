#pragma once

#include <optional>

#include <QByteArray>
#include <QFuture>
#include <QString>
#include <QVariantMap>
#include <qcoro/qcorotask.h>

#include "imaging/image_engine.h"

// The message of the page preparation worker.
struct PageImageRequest {
    QByteArray bytes;
    int pageWidth = 0;
    int pageHeight = 0;
};

// A page bitmap: width x height x 3 bytes, rows top to bottom, pixels left
// to right, each blue, green, red; rows are not padded.
using PageImage = BgrImage;

// Decoding of print files, which may come from the backend: a picture whose
// decoded area passes the booth's limit, or whose bytes are no picture, is
// refused. Safe on worker threads.
namespace PrintImageDecoder {

// The picture turned upright by the file's orientation tag, transparent
// parts drawn over white; nothing when undecodable or when the image engine
// is missing.
std::optional<BgrImage> decodeBgr(const QByteArray& bytes);

// The file's bytes, or nothing when it cannot be read or is larger than any
// picture the booth would decode.
std::optional<QByteArray> readFile(const QString& path);

}  // namespace PrintImageDecoder

// Turns the picture to the page's orientation (90 degrees clockwise),
// places it by PageFit (stretched over the page when the shapes agree
// within 2 %, else fitted inside and centred on white) and answers the page
// bitmap of exactly width x height. Nothing when the bytes do not decode or
// anything fails (the image engine missing too).
std::optional<PageImage> fitImageToPage(const QByteArray& bytes, int pageWidth, int pageHeight);

// The drivers' worker entry: reads the file and fits it, on a worker thread.
QFuture<std::optional<PageImage>> fitImageFileToPageInWorker(QString path, int pageWidth,
                                                             int pageHeight);

// The Epson preparation of the system printer driver: a portrait A4 sheet
// at 150 pixels per inch.
class PrinterUtils {
public:
    static constexpr int kCanvasWidth = 1240;
    static constexpr int kCanvasHeight = 1754;

    // The path of the prepared JPEG in the booth's private temporary folder,
    // or the given path when anything fails.
    static QCoro::Task<QString> upscale(QString path);

    // The worker body: {"bytes", "tempPath", "millis"} → the written file,
    // created exclusively, or nothing.
    static std::optional<QString> _doUpscale(const QVariantMap& message);
};
