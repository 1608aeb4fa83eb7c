#pragma once

#include <vector>

#include <QByteArray>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

// The YuNet face detector ("face_detection_yunet_2023mar.onnx") on cv::dnn.
// OpenCV 4.6's FaceDetectorYN cannot run the 2023 model, so this does the
// same work: pad the image to a multiple of 32, run the network, decode the
// strides 8, 16 and 32, and suppress overlaps. Each result row has 15 floats:
// box x, y, width, height; five landmarks (x, y) in the model's order (the
// eye on the image's left first, then the other eye, nose tip, mouth
// corners); score. Not thread-safe: one detector per thread, or a lock.
class YuNetDetector {
public:
    struct Settings {
        float scoreThreshold = 0.9f;
        float nmsThreshold = 0.3f;
        int topK = 5000;
    };

    // Throws cv::Exception when the bytes are not a usable model.
    explicit YuNetDetector(const QByteArray& modelBytes);
    YuNetDetector(const QByteArray& modelBytes, Settings settings);

    // Faces in a BGR 8-bit image, one row each (CV_32FC1, N x 15).
    cv::Mat detect(const cv::Mat& bgr);

    // The decoding step on the network's twelve outputs (cls, obj, bbox, kps
    // for strides 8, 16 and 32, in that order) for an input padded to
    // paddedWidth x paddedHeight.
    static cv::Mat decode(const std::vector<cv::Mat>& outputs, int paddedWidth, int paddedHeight,
                          const Settings& settings);

    static const std::vector<cv::String>& outputNames();

private:
    cv::dnn::Net m_net;
    Settings m_settings;
};
