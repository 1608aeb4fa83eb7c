// The image engine module (liblumora_opencv.so): ImageEngine over OpenCV.
// Only its entry function is exported; nothing thrown inside leaves it.
#include <algorithm>
#include <exception>

#include <QBuffer>
#include <QImageReader>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "app/console_print.h"
#include "app/image_limits.h"
#include "imaging/face_landmark.h"
#include "imaging/image_codec.h"
#include "imaging/image_engine.h"
#include "imaging/opencv_beauty_engine.h"
#include "imaging/opencv_deform_engine.h"
#include "platform/page_fit.h"

namespace {

// Turns encoded pictures or QImage pixels into OpenCV matrices, works on them and returns the
// result in Qt types, so no matrix crosses the interface. The print calls share one path:
// decodePrintMat checks the size and flattens alpha, a quarter turn follows where a page's
// orientation matters, and fitOnto scales the picture into a white canvas. Beautifying has its own
// fixed order: landmarks, smoothing and whitening, face slimming, eye enlarging, JPEG. The engine
// object holds no state; calls work on their arguments and on locals, and report failure through
// empty results or a fallback face layout.
QString errorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const cv::Exception& e) {
        // cv::Exception derives from std::exception, so its handler has to stand first to be
        // reached.
        return QString::fromStdString(e.what());
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

// Alpha over white, 8-bit BGRA in, continuous BGR out.
cv::Mat overWhite(const cv::Mat& bgra) {
    cv::Mat out(bgra.rows, bgra.cols, CV_8UC3);
    for (int y = 0; y < bgra.rows; ++y) {
        const uchar* src = bgra.ptr<uchar>(y);
        uchar* dst = out.ptr<uchar>(y);
        for (int x = 0; x < bgra.cols; ++x, src += 4, dst += 3) {
            const int a = src[3];
            // Adding 127 before the integer division rounds to the nearest value. Colour 100 at
            // alpha 128 gives (12800 + 32385 + 127) / 255 = 177; alpha 0 gives 255 and alpha 255
            // returns the colour unchanged.
            for (int c = 0; c < 3; ++c) dst[c] = uchar((src[c] * a + 255 * (255 - a) + 127) / 255);
        }
    }
    return out;
}

// A continuous 8-bit BGR matrix, upright, transparent parts over white;
// empty when the bytes are no picture or pass the decoded-size limit.
cv::Mat decodePrintMat(const QByteArray& bytes) {
    if (bytes.isEmpty()) return {};
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The header tells the size before anything is allocated.
    const QSize size = reader.size();
    // The size is invalid when the reader doesn't know the format or can't learn the size from it.
    // Such bytes are refused here, because the limit below could not be checked before decoding.
    if (!size.isValid() || size.isEmpty()) return {};
    if (!ImageLimits::fitsDecodedArea(size)) {
        debugPrint(QStringLiteral("[PrintImage] 图片过大，拒绝解码: %1x%2")
                       .arg(size.width())
                       .arg(size.height()));
        return {};
    }
    // Alpha is kept so that overWhite can blend it; dropping it would bring out whatever colour
    // lies under transparent pixels.
    cv::Mat decoded =
        ImageCodec::decode(bytes, ImageCodec::Orientation::upright, ImageCodec::Alpha::keep);
    if (decoded.empty()) return {};
    if (decoded.channels() == 4) decoded = overWhite(decoded);
    return decoded;
}

BgrImage bgrImageOf(const cv::Mat& mat) {
    BgrImage image;
    image.width = mat.cols;
    image.height = mat.rows;
    // The cast comes first so the product is computed in qsizetype: 30000 x 30000 x 3 is 2.7
    // billion, more than an int holds. Rows are packed without padding.
    image.pixels = QByteArray(qsizetype(mat.cols) * mat.rows * 3, Qt::Uninitialized);
    // This matrix only borrows the byte array. copyTo writes into it because size and type match;
    // with a matrix of another type, OpenCV would give target new memory and leave the array
    // uninitialized.
    cv::Mat target(mat.rows, mat.cols, CV_8UC3, image.pixels.data());
    mat.copyTo(target);
    return image;
}

// image placed on the canvas (after the turn) as every print route places
// it: over the whole canvas when the shapes agree, else fitted inside and
// centred on the canvas's white.
void fitOnto(cv::Mat& image, cv::Mat& canvas) {
    const QRect place =
        PageFit::placement(QSize(image.cols, image.rows), QSize(canvas.cols, canvas.rows));
    // The throw ends in the calling method's catch, which turns it into an empty result.
    if (place.isEmpty()) throw std::runtime_error("nothing left to print");
    cv::Mat resized;
    cv::resize(image, resized, cv::Size(place.width(), place.height()), 0, 0, cv::INTER_LINEAR);
    // Frees the caller's matrix too, as image is a reference: callers can't use the picture after
    // this call, and a large source isn't held through the copy.
    image.release();
    // canvas(...) is a view, so the copy lands in the canvas's own pixels and the margins around
    // it stay white. The rectangle must lie inside the canvas, or OpenCV throws.
    resized.copyTo(canvas(cv::Rect(place.x(), place.y(), place.width(), place.height())));
}

// A matrix over the image's own pixels (no copy); empty for other formats.
cv::Mat matOver(const QImage& image) {
    // Channel order doesn't matter to the callers, since blurring and scaling treat the channels
    // alike. The image must outlive the matrix.
    switch (image.format()) {
        case QImage::Format_RGB32:
        case QImage::Format_ARGB32:
        case QImage::Format_ARGB32_Premultiplied:
        case QImage::Format_RGBA8888:
        case QImage::Format_RGBA8888_Premultiplied:
            return cv::Mat(image.height(), image.width(), CV_8UC4,
                           const_cast<uchar*>(image.constBits()), size_t(image.bytesPerLine()));
        case QImage::Format_Grayscale8:
            // The stride has to be passed because QImage pads rows to four bytes: a grey image 5
            // pixels wide has 8 bytes a line.
            return cv::Mat(image.height(), image.width(), CV_8UC1,
                           const_cast<uchar*>(image.constBits()), size_t(image.bytesPerLine()));
        default:
            return {};
    }
}

class OpenCvImageEngine final : public ImageEngine {
public:
    // Gives the JPEG, or nullopt. Only an exception fills error; a failed decode or encode leaves
    // it untouched, so a caller can't rely on its text for every nullopt.
    std::optional<QByteArray> beautify(const BeautyJob& job, QString* error) override {
        // As stored, as the shot pipeline and the camera preview show a
        // capture: the result carries no orientation tag, so turning it here
        // would turn a beautified photo against the unbeautified one.
        cv::Mat image;
        try {
            image = ImageCodec::decode(job.bytes, ImageCodec::Orientation::asStored);
            if (image.empty()) {
                debugPrint(QStringLiteral("[BeautyIsolate] ❌ 后台线程解码 Mat 失败！"));
                return std::nullopt;
            }
            debugPrint(QStringLiteral("[BeautyService] 📐 图像分辨率识别完毕: ") +
                       QString::number(image.cols) + QStringLiteral("x") +
                       QString::number(image.rows));

            FaceLandmarks faces;
            // Detection is skipped only when both lists are given. Otherwise it runs, and a given
            // list replaces the detected one. A list that is set but empty counts as given, so
            // empty eyes switch off stage 3.
            if (job.eyes && job.fields) {
                faces = {*job.eyes, *job.fields};
            } else {
                faces = FaceLandmark::detectInImage(image, job.model);
                if (job.eyes) faces.eyes = *job.eyes;
                if (job.fields) faces.fields = *job.fields;
            }

            debugPrint(
                QStringLiteral("[BeautyIsolate] 🎨 阶段 1 磨皮美白: 磨皮=%1, 美白=%2, 人脸数=%3")
                    .arg(job.smooth)
                    .arg(job.white)
                    .arg(faces.fields.size()));
            // Runs even when no face was found, with the switches passed along. The later stages
            // need a strength above 0 and landmarks of their kind; the landmarks are not looked up
            // again between stages.
            OpenCvBeautyEngine::smoothAndWhitenInPlace(job.enableSmooth, job.enableWhite,
                                                       faces.eyes, faces.fields, image, job.smooth,
                                                       job.white);
            if (job.faceSlim > 0 && !faces.fields.isEmpty()) {
                debugPrint(
                    QStringLiteral("[BeautyIsolate] 🧏 阶段 2 瘦脸: 强度=%1, 人脸数=%2")
                        .arg(job.faceSlim)
                        .arg(faces.fields.size()));
                OpenCvDeformEngine::slimFaceInPlace(faces.fields, image, job.faceSlim);
            }
            if (job.eyeEnlarge > 0 && !faces.eyes.isEmpty()) {
                debugPrint(QStringLiteral(
                               "[BeautyIsolate] 👁️ 阶段 3 大眼: 强度=%1, 眼睛数=%2")
                               .arg(job.eyeEnlarge)
                               .arg(faces.eyes.size()));
                OpenCvDeformEngine::enlargeEyesInPlace(faces.eyes, image, job.eyeEnlarge);
            }

            QByteArray encoded = ImageCodec::encodeJpeg(image);
            image.release();
            if (!encoded.isEmpty()) {
                debugPrint(QStringLiteral("[BeautyIsolate] ✅ JPEG 编码成功！"));
                return encoded;
            }
            debugPrint(QStringLiteral("[BeautyIsolate] ❌ JPEG 编码失败，将退回原字节！"));
            return std::nullopt;
        } catch (...) {
            image.release();
            if (error) *error = errorText(std::current_exception());
            return std::nullopt;
        }
    }

    // A throw yields a layout made from width and height alone, so the caller still receives
    // landmarks and learns of the failure only through the log.
    FaceLandmarks detectFaces(const QByteArray& bytes, int width, int height,
                              const QByteArray& model) override {
        try {
            return FaceLandmark::detectInBytes(bytes, width, height, model);
        } catch (...) {
            debugPrint(QStringLiteral("[FaceLandmark] ❌ ") + errorText(std::current_exception()));
            return FaceLandmark::fallbackLayout(width, height);
        }
    }

    std::optional<BgrImage> decodePrintImage(const QByteArray& bytes) override {
        try {
            const cv::Mat decoded = decodePrintMat(bytes);
            if (decoded.empty()) return std::nullopt;
            return bgrImageOf(decoded);
        } catch (...) {
            return std::nullopt;
        }
    }

    std::optional<BgrImage> fitImageToPage(const QByteArray& bytes, int pageWidth,
                                           int pageHeight) override {
        try {
            // Checked before decoding, as the page buffer is allocated at this size whatever the
            // picture's own size is.
            if (pageWidth <= 0 || pageHeight <= 0 ||
                !ImageLimits::fitsDecodedArea(QSize(pageWidth, pageHeight))) {
                return std::nullopt;
            }
            cv::Mat image = decodePrintMat(bytes);
            if (image.empty()) return std::nullopt;
            // A square counts as portrait on both sides, so a square picture is turned for a
            // landscape page, which leaves its dimensions as they were.
            const bool imageLandscape = image.rows < image.cols;
            const bool pageLandscape = pageHeight < pageWidth;
            if (imageLandscape != pageLandscape) cv::rotate(image, image, cv::ROTATE_90_CLOCKWISE);

            BgrImage page;
            page.width = pageWidth;
            page.height = pageHeight;
            // Every byte 255 is white in BGR. The canvas writes straight into this array, so the
            // finished page needs no further copy.
            page.pixels = QByteArray(qsizetype(pageWidth) * pageHeight * 3, char(255));
            cv::Mat canvas(pageHeight, pageWidth, CV_8UC3, page.pixels.data());
            fitOnto(image, canvas);
            return page;
        } catch (...) {
            return std::nullopt;
        }
    }

    QByteArray sheetJpeg(const QByteArray& bytes, int width, int height) override {
        try {
            cv::Mat image = decodePrintMat(bytes);
            if (image.empty()) return {};
            // The sheet is taken as portrait whatever width and height say, unlike fitImageToPage,
            // which compares both orientations. A 4000 x 3000 picture becomes 3000 x 4000 before
            // fitting.
            if (image.rows < image.cols) {
                debugPrint(QStringLiteral(
                    "[PrinterUtils] 🔄 检测到横向图片，执行 90 度顺时针旋转以适配竖向 A4 纸张"));
                cv::rotate(image, image, cv::ROTATE_90_CLOCKWISE);
            }
            debugPrint(QStringLiteral("[PrinterUtils] 执行等比缩放(Fit)并留白: %1x%2 -> %3x%4")
                           .arg(image.cols)
                           .arg(image.rows)
                           .arg(width)
                           .arg(height));
            cv::Mat canvas(height, width, CV_8UC3, cv::Scalar(255, 255, 255));
            fitOnto(image, canvas);
            debugPrint(
                QStringLiteral("[PrinterUtils] 缩放完成，最终像素: %1x%2").arg(width).arg(height));
            return ImageCodec::encodeJpeg(canvas, 95);
        } catch (const std::exception& e) {
            debugPrint(QStringLiteral("[PrinterUtils] _doUpscale internal error: ") +
                       QString::fromUtf8(e.what()));
            return {};
        }
    }

    QImage gaussianBlur(const QImage& image, double sigma, Border border) override {
        try {
            const cv::Mat in = matOver(image);
            if (in.empty()) return {};
            QImage out(image.size(), image.format());
            if (out.isNull()) return {};
            // out was just created and shares its pixels with no other image, so writing through
            // matOver is allowed here. Size and type already match, so OpenCV fills these pixels
            // instead of allocating its own.
            cv::Mat dst = matOver(out);
            // With a zero kernel size OpenCV derives it from sigma, which must then be above 0:
            // sigma 2 gives 13 x 13 for 8-bit pixels. The zero after sigma makes the vertical one
            // equal.
            cv::GaussianBlur(
                in, dst, cv::Size(0, 0), sigma, 0,
                border == Border::replicate ? cv::BORDER_REPLICATE : cv::BORDER_REFLECT_101);
            return out;
        } catch (...) {
            return {};
        }
    }

    QImage resized(const QImage& image, QSize size, Interpolation interpolation) override {
        try {
            const cv::Mat in = matOver(image);
            if (in.empty() || size.isEmpty()) return {};
            QImage out(size, image.format());
            if (out.isNull()) return {};
            cv::Mat dst = matOver(out);
            // Both scale factors are 0, so OpenCV takes them from the two sizes; width and height
            // may scale differently.
            cv::resize(in, dst, dst.size(), 0, 0,
                       interpolation == Interpolation::area ? cv::INTER_AREA : cv::INTER_LINEAR);
            return out;
        } catch (...) {
            return {};
        }
    }
};

}  // namespace

// C linkage keeps the name unmangled, so it can be looked up as a plain symbol. The engine is
// built on the first call and stays owned by this module: callers must not delete it.
extern "C" __attribute__((visibility("default"))) void* lumora_module_entry() {
    static OpenCvImageEngine engine;
    // The cast to the base comes before the conversion to void*, so the receiver must cast back to
    // exactly ImageEngine*.
    return static_cast<ImageEngine*>(&engine);
}
