#pragma once

#include <QList>

#include <opencv2/core.hpp>

#include "imaging/face_landmark.h"

// Skin smoothing limited to the face, and whitening, on 8-bit BGR images.
// Every operation throws cv::Exception on bad input; the beauty worker
// catches it.
class OpenCvBeautyEngine {
public:
    struct Whitening {
        double alpha = 1.0;
        double beta = 0.0;
    };
    struct BlendCounts {
        qint64 kept = 0;
        qint64 smoothed = 0;
    };

    // Returns a new image; mat is left unchanged.
    static cv::Mat smoothAndWhiten(bool enableSmooth, bool enableWhite,
                                   const QList<EyeDescriptor>& eyes,
                                   const QList<FaceSlimField>& fields, const cv::Mat& mat,
                                   double smooth, double white);
    // The same, changing image itself (the worker owns its decoded image).
    static void smoothAndWhitenInPlace(bool enableSmooth, bool enableWhite,
                                       const QList<EyeDescriptor>& eyes,
                                       const QList<FaceSlimField>& fields, cv::Mat& image,
                                       double smooth, double white);

    // Bilateral filter diameter for an image: 0.5 % of the shorter side, 3 to 9.
    static int filterDiameter(int rows, int cols);
    // The unblurred face mask (CV_8UC1): 255 inside the face circles, the
    // eyes cut out again with 0.
    static cv::Mat buildFaceMask(int rows, int cols, const QList<EyeDescriptor>& eyes,
                                 const QList<FaceSlimField>& fields);
    // Blends smoothed into working by mask (all the same size): 0 keeps the
    // working pixel, 255 takes the smoothed one, anything between mixes.
    static BlendCounts blendByMask(cv::Mat& working, const cv::Mat& smoothed, const cv::Mat& mask);
    static Whitening whitening(double white);
};
