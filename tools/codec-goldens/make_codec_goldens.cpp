// Writes the reference files of tst_image_codec: JPEGs of several kinds,
// each beside the pixels OpenCV 4.6's own decoder gives for it, and the
// bytes OpenCV's own encoder writes for the card. The booth no longer links
// OpenCV's codecs; this is how their results were recorded. Built and run
// by hand, from the source folder:
//   g++ -std=c++20 tools/codec-goldens/make_codec_goldens.cpp -o /tmp/make_codec_goldens
//       $(pkg-config --cflags --libs opencv4) -lturbojpeg   (one line)
//   /tmp/make_codec_goldens tests/imaging/data/codec
#include <cstdio>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <turbojpeg.h>

namespace {

std::string g_dir;

void save(const std::string& name, const std::vector<uchar>& bytes) {
    FILE* file = std::fopen((g_dir + "/" + name).c_str(), "wb");
    if (!file || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
        std::perror(name.c_str());
        std::exit(1);
    }
    std::fclose(file);
}

// A card of gradients, hard edges and fine detail, with odd sides so that
// the last blocks are partial.
cv::Mat card() {
    cv::Mat m(45, 61, CV_8UC3);
    for (int y = 0; y < m.rows; ++y) {
        for (int x = 0; x < m.cols; ++x) {
            const bool checker = (x / 3 + y / 3) % 2 == 0;
            m.at<cv::Vec3b>(y, x) =
                cv::Vec3b(uchar(x * 255 / (m.cols - 1)), uchar(y * 255 / (m.rows - 1)),
                          uchar(x < 30 ? (checker ? 230 : 20) : 90 + x));
        }
    }
    cv::circle(m, cv::Point(44, 22), 9, cv::Scalar(30, 200, 250), -1, cv::LINE_AA);
    return m;
}

// The JPEG and what cv::imdecode(IMREAD_COLOR) made of it, as PNG.
void decodeCase(const std::string& name, const std::vector<uchar>& jpeg) {
    save(name + ".jpg", jpeg);
    const cv::Mat decoded = cv::imdecode(jpeg, cv::IMREAD_COLOR);
    std::vector<uchar> png;
    if (decoded.empty() || !cv::imencode(".png", decoded, png)) std::exit(1);
    save(name + ".opencv.png", png);
}

std::vector<uchar> encoded(const cv::Mat& image, std::vector<int> params) {
    std::vector<uchar> bytes;
    if (!cv::imencode(".jpg", image, bytes, params)) std::exit(1);
    return bytes;
}

// For what OpenCV 4.6 does not write: other chroma subsamplings and CMYK.
std::vector<uchar> turboJpeg(const cv::Mat& image, int pixelFormat, int subsampling) {
    tjhandle handle = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    if (tjCompress2(handle, image.data, image.cols, int(image.step), image.rows, pixelFormat, &out,
                    &size, subsampling, 85, TJFLAG_ACCURATEDCT) != 0) {
        std::exit(1);
    }
    std::vector<uchar> bytes(out, out + size);
    tjFree(out);
    tjDestroy(handle);
    return bytes;
}

// Inverted (Adobe) CMYK, as such files store it, with a black ramp.
cv::Mat cmykOf(const cv::Mat& bgr) {
    cv::Mat cmyk(bgr.rows, bgr.cols, CV_8UC4);
    for (int y = 0; y < bgr.rows; ++y) {
        for (int x = 0; x < bgr.cols; ++x) {
            const cv::Vec3b p = bgr.at<cv::Vec3b>(y, x);
            cmyk.at<cv::Vec4b>(y, x) = cv::Vec4b(p[2], p[1], p[0], uchar(255 - x * 2));
        }
    }
    return cmyk;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    g_dir = argv[1];
    const cv::Mat image = card();
    std::vector<uchar> png;
    cv::imencode(".png", image, png);
    save("card.png", png);

    decodeCase("card_420", encoded(image, {cv::IMWRITE_JPEG_QUALITY, 85}));
    decodeCase("card_422", turboJpeg(image, TJPF_BGR, TJSAMP_422));
    decodeCase("card_444", turboJpeg(image, TJPF_BGR, TJSAMP_444));
    decodeCase("card_progressive",
               encoded(image, {cv::IMWRITE_JPEG_QUALITY, 85, cv::IMWRITE_JPEG_PROGRESSIVE, 1}));
    cv::Mat grey;
    cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
    decodeCase("card_grey", encoded(grey, {cv::IMWRITE_JPEG_QUALITY, 85}));
    decodeCase("card_cmyk", turboJpeg(cmykOf(image), TJPF_CMYK, TJSAMP_444));

    save("card_encoded_default.jpg", encoded(image, {}));
    save("card_encoded_q80.jpg", encoded(image, {cv::IMWRITE_JPEG_QUALITY, 80}));
    return 0;
}
