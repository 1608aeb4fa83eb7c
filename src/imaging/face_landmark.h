#pragma once

#include <memory>

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QPointF>
#include <QString>

class AssetSource;
namespace cv {
class Mat;
}

// One eye, in pixel coordinates of the full image.
struct EyeDescriptor {
    int x = 0;
    int y = 0;
    // 0.25 x the distance between the two eyes of its face.
    double radius = 0.0;

    bool operator==(const EyeDescriptor&) const = default;
};

// The cheek-slimming field of one face. "Left" and "right" are the smaller
// and the larger column in the image, not the person's own sides.
struct FaceSlimField {
    int leftCheekX = 0;
    int leftCheekY = 0;
    int leftTargetX = 0;
    int leftTargetY = 0;
    int rightCheekX = 0;
    int rightCheekY = 0;
    int rightTargetX = 0;
    int rightTargetY = 0;
    // Radius of both cheek circles: 1.05 x the eye distance.
    double radius = 0.0;

    bool operator==(const FaceSlimField&) const = default;
};

// Two eyes per face (the left one first) and one field per face, in the same
// face order.
struct FaceLandmarks {
    QList<EyeDescriptor> eyes;
    QList<FaceSlimField> fields;
};

Q_DECLARE_METATYPE(EyeDescriptor)
Q_DECLARE_METATYPE(FaceSlimField)

// Finds faces with the YuNet model and derives the eye and cheek descriptors
// the beauty stages work with. Never fails: without a usable face it returns
// the fallback layout (one face in the middle of the frame). Synchronous and
// safe from any thread; callers run it in a worker. Lines go to the console.
class FaceLandmark {
public:
    static const QString kModelAssetKey;
    // Detection runs on a copy whose longer side is at most this many pixels:
    // at full photo size large close-up faces are missed, and it is slow.
    static constexpr int kMaxDetectionSide = 1024;

    // Entry with the design's argument order (height before width).
    static FaceLandmarks detect(const QByteArray& bytes, int height, int width);
    // Decodes the bytes and detects, in the image engine; width and height
    // size the fallback layout when the bytes do not decode or the engine
    // is missing.
    static FaceLandmarks detectWithYuNet(const QByteArray& bytes, int width, int height);
    // The model's bytes from the model source, read once per source; empty
    // when the source has none.
    static QByteArray modelBytes();

    // The OpenCV side, in the image engine (and in tests that link it).
    // Decodes the bytes and detects with the model.
    static FaceLandmarks detectInBytes(const QByteArray& bytes, int width, int height,
                                       const QByteArray& model);
    // Detects in an already decoded BGR image (the beauty worker decodes once).
    static FaceLandmarks detectInImage(const cv::Mat& bgr, const QByteArray& model);

    // Appends two eyes and one field for a face with these eye points.
    static void buildDescriptors(QPointF leftEye, QPointF rightEye, QList<EyeDescriptor>& eyes,
                                 QList<FaceSlimField>& fields);
    static FaceLandmarks fallbackLayout(int width, int height);
    // Descriptors from detector rows (N x 15 floats, see YuNetDetector), with
    // the landmark coordinates multiplied by scaleX and scaleY. Only the two
    // eye landmarks (columns 4 to 7) are used.
    static FaceLandmarks fromDetections(const cv::Mat& faces, double scaleX = 1.0,
                                        double scaleY = 1.0);

    // Where the model's bytes come from (tests); null restores the bundle.
    static void setModelSource(std::shared_ptr<const AssetSource> source);
};
