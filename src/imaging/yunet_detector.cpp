/*
 * Finds faces by running the network on a padded image and turning its raw grids of numbers into
 * rows of boxes, landmarks and scores. detect pads, runs the network and hands over to decode,
 * which uses no member and can be called on outputs alone. Both rely on the order of outputNames.
 */
#include "imaging/yunet_detector.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

namespace {
constexpr int kStrides[] = {8, 16, 32};
constexpr int kDivisor = 32;

// Rounds up to a multiple of the largest stride, so that each grid divides evenly: 32 stays 32, 33
// becomes 64. The value must be at least 1, which detect ensures by refusing an empty image.
int padTo(int value) { return ((value - 1) / kDivisor + 1) * kDivisor; }
float clamp01(float v) { return std::min(1.f, std::max(0.f, v)); }
}  // namespace

YuNetDetector::YuNetDetector(const QByteArray& modelBytes)
    : YuNetDetector(modelBytes, Settings{}) {}

YuNetDetector::YuNetDetector(const QByteArray& modelBytes, Settings settings)
    : m_settings(settings) {
    m_net =
        cv::dnn::readNetFromONNX(modelBytes.constData(), static_cast<size_t>(modelBytes.size()));
    if (m_net.empty()) CV_Error(cv::Error::StsError, "YuNet model could not be read");
}

const std::vector<cv::String>& YuNetDetector::outputNames() {
    // Grouped by kind, then by stride, as decode indexes them: obj at stride 16 is level 1 plus 3,
    // entry 4.
    static const std::vector<cv::String> names = {"cls_8",   "cls_16", "cls_32", "obj_8",
                                                  "obj_16",  "obj_32", "bbox_8", "bbox_16",
                                                  "bbox_32", "kps_8",  "kps_16", "kps_32"};
    return names;
}

cv::Mat YuNetDetector::detect(const cv::Mat& bgr) {
    CV_Assert(!bgr.empty() && bgr.type() == CV_8UC3);
    const int paddedWidth = padTo(bgr.cols);
    const int paddedHeight = padTo(bgr.rows);
    cv::Mat padded;
    // Padding goes on the right and bottom only, so coordinates need no shift back to the original
    // image.
    cv::copyMakeBorder(bgr, padded, 0, paddedHeight - bgr.rows, 0, paddedWidth - bgr.cols,
                       cv::BORDER_CONSTANT, cv::Scalar::all(0));
    m_net.setInput(cv::dnn::blobFromImage(padded));
    padded.release();
    std::vector<cv::Mat> outputs;
    m_net.forward(outputs, outputNames());
    return decode(outputs, paddedWidth, paddedHeight, m_settings);
}

cv::Mat YuNetDetector::decode(const std::vector<cv::Mat>& outputs, int paddedWidth,
                              int paddedHeight, const Settings& settings) {
    constexpr size_t kLevels = std::size(kStrides);
    CV_Assert(outputs.size() == kLevels * 4);
    cv::Mat faces(0, 15, CV_32FC1);
    for (size_t level = 0; level < kLevels; ++level) {
        const int stride = kStrides[level];
        const int cols = paddedWidth / stride;
        const int rows = paddedHeight / stride;
        const size_t cells = static_cast<size_t>(cols) * rows;
        const cv::Mat& cls = outputs[level];
        const cv::Mat& obj = outputs[level + kLevels];
        const cv::Mat& bbox = outputs[level + kLevels * 2];
        const cv::Mat& kps = outputs[level + kLevels * 3];
        // The loops below read through bare pointers, which needs unbroken storage and enough
        // values for each cell.
        CV_Assert(cls.isContinuous() && obj.isContinuous() && bbox.isContinuous() &&
                  kps.isContinuous());
        CV_Assert(cls.total() >= cells && obj.total() >= cells && bbox.total() >= cells * 4 &&
                  kps.total() >= cells * 10);
        const float* clsValues = cls.ptr<float>();
        const float* objValues = obj.ptr<float>();
        const float* boxValues = bbox.ptr<float>();
        const float* kpsValues = kps.ptr<float>();
        float face[15];
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < cols; ++c) {
                const size_t i = static_cast<size_t>(r) * cols + c;
                // The geometric mean of both outputs: 1.0 and 0.64 give 0.8, under the default
                // threshold of 0.9.
                const float score = std::sqrt(clamp01(clsValues[i]) * clamp01(objValues[i]));
                if (score < settings.scoreThreshold) continue;
                // Centres are offsets from the cell and sizes are logarithms, both in strides. At
                // stride 8 and column 10, an offset of 0.5 puts the centre at 84; a raw width of 0
                // gives 8, so the box starts at 80.
                const float cx = (c + boxValues[i * 4 + 0]) * stride;
                const float cy = (r + boxValues[i * 4 + 1]) * stride;
                const float w = std::exp(boxValues[i * 4 + 2]) * stride;
                const float h = std::exp(boxValues[i * 4 + 3]) * stride;
                face[0] = cx - w / 2.f;
                face[1] = cy - h / 2.f;
                face[2] = w;
                face[3] = h;
                for (int n = 0; n < 5; ++n) {
                    face[4 + 2 * n] = (kpsValues[i * 10 + 2 * n] + c) * stride;
                    face[5 + 2 * n] = (kpsValues[i * 10 + 2 * n + 1] + r) * stride;
                }
                face[14] = score;
                // push_back copies the row, so the face array can be reused.
                faces.push_back(cv::Mat(1, 15, CV_32FC1, face));
            }
        }
    }
    if (faces.rows <= 1) return faces;

    std::vector<cv::Rect> boxes;
    std::vector<float> scores;
    boxes.reserve(faces.rows);
    scores.reserve(faces.rows);
    for (int i = 0; i < faces.rows; ++i) {
        const float* row = faces.ptr<float>(i);
        // The whole-number boxes serve the overlap test alone; the rows returned keep their
        // fractions.
        boxes.emplace_back(static_cast<int>(row[0]), static_cast<int>(row[1]),
                           static_cast<int>(row[2]), static_cast<int>(row[3]));
        scores.push_back(row[14]);
    }
    std::vector<int> keep;
    // Where the shared part of two boxes exceeds nmsThreshold of their joint area, the lower score
    // goes. Two 100 x 100 boxes 20 apart share 8000 of 12000, or 0.67, so one goes; 60 apart it is
    // 0.25 and both stay.
    cv::dnn::NMSBoxes(boxes, scores, settings.scoreThreshold, settings.nmsThreshold, keep, 1.f,
                      settings.topK);
    cv::Mat kept(0, 15, CV_32FC1);
    for (int index : keep) kept.push_back(faces.row(index));
    return kept;
}
