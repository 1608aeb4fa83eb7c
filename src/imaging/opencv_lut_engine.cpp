#include "imaging/opencv_lut_engine.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include <QtConcurrent/QtConcurrentRun>

#include <opencv2/core.hpp>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define LUMORA_LUT_AVX 1
#endif

#include "app/log_service.h"
#include "imaging/imaging_math.h"

namespace {

constexpr int kCurveValues = 63;
std::atomic<bool> g_vectorPathAllowed{true};
constexpr qsizetype kPixelsPerStripe = 1 << 15;

// Where one 8-bit level falls on a cube axis: the lower and upper grid
// index, scaled to the axis's stride, and the fraction between them.
struct Axis {
    int lower[256];
    int upper[256];
    double fraction[256];

    Axis(int size, int stride) {
        const int m = size - 1;
        for (int v = 0; v < 256; ++v) {
            const double p = v / 255.0 * m;
            const int i0 = std::clamp(static_cast<int>(std::floor(p)), 0, m);
            const int i1 = std::clamp(i0 + 1, 0, m);
            lower[v] = i0 * stride;
            upper[v] = i1 * stride;
            fraction[v] = p - i0;
        }
    }
};

inline double lerp(double a, double b, double f) { return a + (b - a) * f; }

#ifdef LUMORA_LUT_AVX
#define LUMORA_AVX __attribute__((target("avx"), always_inline)) inline
LUMORA_AVX __m256d loadPoint(const float* grid, int point) {
    return _mm256_cvtps_pd(_mm_loadu_ps(grid + point * 4));
}
LUMORA_AVX __m256d lerp4(__m256d a, __m256d b, __m256d f) {
    return _mm256_add_pd(a, _mm256_mul_pd(_mm256_sub_pd(b, a), f));
}
#undef LUMORA_AVX
#endif

// A pixel's red, green and blue, through the curve tables when given.
inline std::array<int, 3> levels(const unsigned char* px,
                                 const OpenCvLutEngine::CurveTables* curves) {
    if (!curves) return {px[0], px[1], px[2]};
    return {(*curves)[0][px[0]], (*curves)[1][px[1]], (*curves)[2][px[2]]};
}

struct CubeKernel {
    explicit CubeKernel(const LutCube& cube)
        : data(cube.data.constData()),
          r(cube.size, 1),
          g(cube.size, cube.size),
          b(cube.size, cube.size * cube.size) {
#ifdef LUMORA_LUT_AVX
        useAvx = g_vectorPathAllowed.load() && __builtin_cpu_supports("avx");
        if (useAvx) {
            const qsizetype points = cube.expectedValueCount() / 3;
            padded.assign(static_cast<size_t>(points) * 4, 0.f);
            for (qsizetype i = 0; i < points; ++i) {
                std::memcpy(&padded[static_cast<size_t>(i) * 4], data + i * 3, 3 * sizeof(float));
            }
        }
#endif
    }

    void apply(unsigned char* px, qsizetype count,
               const OpenCvLutEngine::CurveTables* curves) const {
#ifdef LUMORA_LUT_AVX
        if (useAvx) return applyAvx(px, count, curves);
#endif
        applyScalar(px, count, curves);
    }

    void applyScalar(unsigned char* px, qsizetype count,
                     const OpenCvLutEngine::CurveTables* curves) const {
        for (qsizetype i = 0; i < count; ++i, px += 4) {
            const auto [red, green, blue] = levels(px, curves);
            const double fr = r.fraction[red], fg = g.fraction[green], fb = b.fraction[blue];
            const int g0b0 = g.lower[green] + b.lower[blue];
            const int g1b0 = g.upper[green] + b.lower[blue];
            const int g0b1 = g.lower[green] + b.upper[blue];
            const int g1b1 = g.upper[green] + b.upper[blue];
            const float* p000 = data + (r.lower[red] + g0b0) * 3;
            const float* p100 = data + (r.upper[red] + g0b0) * 3;
            const float* p010 = data + (r.lower[red] + g1b0) * 3;
            const float* p110 = data + (r.upper[red] + g1b0) * 3;
            const float* p001 = data + (r.lower[red] + g0b1) * 3;
            const float* p101 = data + (r.upper[red] + g0b1) * 3;
            const float* p011 = data + (r.lower[red] + g1b1) * 3;
            const float* p111 = data + (r.upper[red] + g1b1) * 3;
            for (int l = 0; l < 3; ++l) {
                const double y0 = lerp(lerp(p000[l], p100[l], fr), lerp(p010[l], p110[l], fr), fg);
                const double y1 = lerp(lerp(p001[l], p101[l], fr), lerp(p011[l], p111[l], fr), fg);
                px[l] = imaging::roundToByte(lerp(y0, y1, fb) * 255.0);
            }
        }
    }

#ifdef LUMORA_LUT_AVX
    // The three channels side by side in one register; every lane does the
    // scalar path's operations in the same order, so the bytes are the same.
    __attribute__((target("avx"))) void applyAvx(unsigned char* px, qsizetype count,
                                                 const OpenCvLutEngine::CurveTables* curves) const {
        const float* grid = padded.data();
        const __m256d zero = _mm256_setzero_pd();
        const __m256d one = _mm256_set1_pd(1.0);
        const __m256d half = _mm256_set1_pd(0.5);
        const __m256d scale = _mm256_set1_pd(255.0);

        alignas(16) int out[4];
        for (qsizetype i = 0; i < count; ++i, px += 4) {
            const auto [red, green, blue] = levels(px, curves);
            const __m256d fr = _mm256_set1_pd(r.fraction[red]);
            const __m256d fg = _mm256_set1_pd(g.fraction[green]);
            const __m256d fb = _mm256_set1_pd(b.fraction[blue]);
            const int r0 = r.lower[red], r1 = r.upper[red];
            const int g0b0 = g.lower[green] + b.lower[blue];
            const int g1b0 = g.upper[green] + b.lower[blue];
            const int g0b1 = g.lower[green] + b.upper[blue];
            const int g1b1 = g.upper[green] + b.upper[blue];
            const __m256d y0 =
                lerp4(lerp4(loadPoint(grid, r0 + g0b0), loadPoint(grid, r1 + g0b0), fr),
                      lerp4(loadPoint(grid, r0 + g1b0), loadPoint(grid, r1 + g1b0), fr), fg);
            const __m256d y1 =
                lerp4(lerp4(loadPoint(grid, r0 + g0b1), loadPoint(grid, r1 + g0b1), fr),
                      lerp4(loadPoint(grid, r0 + g1b1), loadPoint(grid, r1 + g1b1), fr), fg);
            __m256d x = _mm256_mul_pd(lerp4(y0, y1, fb), scale);
            // max returns its second operand for NaN, so NaN becomes 0 as in roundToByte.
            x = _mm256_min_pd(_mm256_max_pd(x, zero), scale);
            const __m256d whole = _mm256_round_pd(x, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
            const __m256d up =
                _mm256_and_pd(_mm256_cmp_pd(_mm256_sub_pd(x, whole), half, _CMP_GE_OQ), one);
            _mm_store_si128(reinterpret_cast<__m128i*>(out),
                            _mm256_cvttpd_epi32(_mm256_add_pd(whole, up)));
            px[0] = static_cast<unsigned char>(out[0]);
            px[1] = static_cast<unsigned char>(out[1]);
            px[2] = static_cast<unsigned char>(out[2]);
        }
    }

    bool useAvx = false;
    std::vector<float> padded;
#endif

    const float* data;
    Axis r, g, b;
};

template <typename Work>
void inStripes(qsizetype pixelCount, Work work) {
    const qsizetype stripes = (pixelCount + kPixelsPerStripe - 1) / kPixelsPerStripe;
    cv::parallel_for_(cv::Range(0, static_cast<int>(stripes)), [&](const cv::Range& range) {
        const qsizetype begin = range.start * kPixelsPerStripe;
        const qsizetype end = std::min(pixelCount, range.end * kPixelsPerStripe);
        work(begin, end - begin);
    });
}

bool cubeUsable(const LutCube& cube) {
    if (!cube.isApplicable()) return false;
    if (cube.data.size() < cube.expectedValueCount()) {
        debugPrint(
            QStringLiteral("[OpenCvLutEngine] Cube 数据不足: %1 个值, 尺寸 %2 需要 %3，保持原图")
                .arg(cube.data.size())
                .arg(cube.size)
                .arg(cube.expectedValueCount()));
        return false;
    }
    return true;
}

void colour(unsigned char* px, qsizetype pixelCount, const OpenCvLutEngine::CurveTables* curves,
            const LutCube* cube) {
    if (pixelCount <= 0) return;
    if (cube) {
        const CubeKernel kernel(*cube);
        inStripes(pixelCount, [&](qsizetype begin, qsizetype count) {
            kernel.apply(px + begin * 4, count, curves);
        });
    } else if (curves) {
        // Each channel's entries placed at their byte of a pixel word, so a
        // pixel is one load, three look-ups and one store.
        std::array<std::array<quint32, 256>, 3> placed;
        for (int v = 0; v < 256; ++v) {
            for (int c = 0; c < 3; ++c) {
                unsigned char word[4] = {0, 0, 0, 0};
                word[c] = (*curves)[c][v];
                std::memcpy(&placed[c][v], word, 4);
            }
        }
        unsigned char alphaMask[4] = {0, 0, 0, 0xff};
        quint32 alpha = 0;
        std::memcpy(&alpha, alphaMask, 4);
        inStripes(pixelCount, [&](qsizetype begin, qsizetype count) {
            unsigned char* p = px + begin * 4;
            for (qsizetype i = 0; i < count; ++i, p += 4) {
                quint32 pixel;
                std::memcpy(&pixel, p, 4);
                pixel = (pixel & alpha) | placed[0][p[0]] | placed[1][p[1]] | placed[2][p[2]];
                std::memcpy(p, &pixel, 4);
            }
        });
    }
}

// The stages a job runs; nothing when it would change nothing or cannot run
// at all (a short cube fails the whole job, as it would half-way through).
struct Plan {
    std::optional<OpenCvLutEngine::CurveTables> curves;
    const LutCube* cube = nullptr;

    void run(unsigned char* px, qsizetype pixelCount) const {
        colour(px, pixelCount, curves ? &*curves : nullptr, cube);
    }
};

std::optional<Plan> planFor(const std::optional<QList<float>>& curves,
                            const std::optional<LutCube>& cube) {
    Plan plan;
    if (cube && cube->isApplicable()) {
        if (!cubeUsable(*cube)) return std::nullopt;
        plan.cube = &*cube;
    }
    if (curves && curves->size() >= kCurveValues)
        plan.curves = OpenCvLutEngine::curveTables(*curves);
    if (!plan.curves && !plan.cube) return std::nullopt;
    return plan;
}

}  // namespace

void OpenCvLutEngine::setVectorPathAllowed(bool allowed) { g_vectorPathAllowed = allowed; }

OpenCvLutEngine::CurveTables OpenCvLutEngine::curveTables(const QList<float>& c) {
    CurveTables tables{};
    if (c.size() < kCurveValues) return tables;
    constexpr int starts[3] = {42, 21, 0};  // red, green, blue
    for (int j = 0; j < 256; ++j) {
        const double a = j * 600.0 / 255.0;
        const int k = std::clamp(static_cast<int>(std::floor(a / 30.0)), 0, 19);
        const double t = (a - 30.0 * k) / 30.0;
        for (int channel = 0; channel < 3; ++channel) {
            const int s = starts[channel];
            const double v = c[s + k] + t * (static_cast<double>(c[s + k + 1]) - c[s + k]);
            tables[channel][j] = imaging::roundToByte((1.0 - v) * 255.0);
        }
    }
    return tables;
}

void OpenCvLutEngine::applyCurves(QByteArray& rgba, qsizetype pixelCount,
                                  const QList<float>& curves) {
    if (curves.size() < kCurveValues) return;
    const CurveTables tables = curveTables(curves);
    colour(reinterpret_cast<unsigned char*>(rgba.data()), std::min(pixelCount, rgba.size() / 4),
           &tables, nullptr);
}

bool OpenCvLutEngine::applyCube(QByteArray& rgba, qsizetype pixelCount, const LutCube& cube) {
    if (!cubeUsable(cube)) return false;
    colour(reinterpret_cast<unsigned char*>(rgba.data()), std::min(pixelCount, rgba.size() / 4),
           nullptr, &cube);
    return true;
}

QByteArray OpenCvLutEngine::runLutJob(const LutJob& job) {
    const qsizetype pixelCount = static_cast<qsizetype>(job.width) * job.height;
    if (job.width < 1 || job.height < 1 || job.rgba.size() < pixelCount * 4) {
        debugPrint(QStringLiteral("[OpenCvLutEngine] 像素数据与尺寸不符 (%1 字节, %2x%3)，保持原图")
                       .arg(job.rgba.size())
                       .arg(job.width)
                       .arg(job.height));
        return job.rgba;
    }
    const std::optional<Plan> plan = planFor(job.curves, job.cube);
    if (!plan) return job.rgba;
    QByteArray copy = job.rgba;
    plan->run(reinterpret_cast<unsigned char*>(copy.data()), pixelCount);  // data() detaches
    return copy;
}

QFuture<QByteArray> OpenCvLutEngine::applyToRgba(const QByteArray& rgba, int width, int height,
                                                 std::optional<QList<float>> curves,
                                                 std::optional<LutCube> cube) {
    if (rgba.isEmpty() || width < 1 || height < 1 || (!curves && !cube)) {
        return QtFuture::makeReadyFuture(rgba);
    }
    LutJob job{rgba, width, height, std::move(curves), std::move(cube)};
    return QtConcurrent::run([job = std::move(job)] { return runLutJob(job); });
}

QFuture<QImage> OpenCvLutEngine::applyToImage(std::optional<QList<float>> curves,
                                              std::optional<LutCube> cube, const QImage& image) {
    if (!curves && !cube) return QtFuture::makeReadyFuture(image);
    return QtConcurrent::run([curves = std::move(curves), cube = std::move(cube), image]() {
        const std::optional<Plan> plan = planFor(curves, cube);
        if (!plan) return image;
        // The worker's own pixels: a converted copy, or a detached one when
        // the image already is RGBA 8888.
        QImage result = image.convertToFormat(QImage::Format_RGBA8888);
        if (result.isNull() || result.width() < 1 || result.height() < 1) {
            debugPrint(QStringLiteral("[OpenCvLutEngine] 处理 ui.Image 失败: no pixels to read"));
            return image;
        }
        unsigned char* px = result.bits();
        if (!px) {
            debugPrint(
                QStringLiteral("[OpenCvLutEngine] 处理 ui.Image 失败: cannot copy the pixels"));
            return image;
        }
        const qsizetype rowPixels = result.width();
        if (result.bytesPerLine() == rowPixels * 4) {
            plan->run(px, rowPixels * result.height());
        } else {
            for (int y = 0; y < result.height(); ++y) plan->run(result.scanLine(y), rowPixels);
        }
        return result;
    });
}
