#pragma once

#include <optional>

#include <QList>
#include <QPointF>

#include <opencv2/core.hpp>

#include "imaging/face_landmark.h"

// The face-slim and eye-enlarge warps on 8-bit BGR images. Each pixel takes
// its colour from a source position (bilinear); pixels that no circle covers
// keep their own. Sources beyond the image repeat its edge pixels.
class OpenCvDeformEngine {
public:
    // Return a new image; mat is left unchanged.
    static cv::Mat slimFace(const QList<FaceSlimField>& fields, const cv::Mat& mat,
                            double strength);
    static cv::Mat enlargeEyes(const QList<EyeDescriptor>& eyes, const cv::Mat& mat,
                               double strength);
    // The same, changing image itself (the worker owns its decoded image).
    static void slimFaceInPlace(const QList<FaceSlimField>& fields, cv::Mat& image,
                                double strength);
    static void enlargeEyesInPlace(const QList<EyeDescriptor>& eyes, cv::Mat& image,
                                   double strength);

    // Where pixel (x, y) takes its colour from, or nothing when it keeps its
    // own. The left cheek wins over the right, an earlier face over a later.
    static std::optional<QPointF> slimSource(int x, int y, const QList<FaceSlimField>& fields,
                                             double strength);
    // The first eye in list order that covers the pixel wins.
    static std::optional<QPointF> enlargeSource(int x, int y, const QList<EyeDescriptor>& eyes,
                                                double strength);
};
