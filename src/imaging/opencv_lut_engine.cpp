#include "imaging/opencv_lut_engine.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include <QFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define LUMORA_LUT_SIMD 1
#endif

#include "app/log_service.h"
#include "imaging/imaging_math.h"

namespace {

constexpr int kCurveValues = 63;
std::atomic<int> g_widestPath{static_cast<int>(OpenCvLutEngine::Path::avx2)};
constexpr qsizetype kPixelsPerStripe = 1 << 15;

// The float path is used only for cubes whose values stay within this
// magnitude; its error, and so the band around a rounding boundary that is
// redone in double, grows with it.
constexpr float kFloatPathMaxMagnitude = 64.f;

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

// The same for the float paths' grid of four floats a point: the offsets
// of the two grid points in floats, and the fraction as a float.
struct PaddedAxis {
    std::ptrdiff_t lower[256];
    std::ptrdiff_t upper[256];
    float fraction[256];

    explicit PaddedAxis(const Axis& axis) {
        for (int v = 0; v < 256; ++v) {
            lower[v] = std::ptrdiff_t(axis.lower[v]) * 4;
            upper[v] = std::ptrdiff_t(axis.upper[v]) * 4;
            fraction[v] = static_cast<float>(axis.fraction[v]);
        }
    }
};

inline double lerp(double a, double b, double f) { return a + (b - a) * f; }

#ifdef LUMORA_LUT_SIMD
// Helpers of the AVX2 path; lambdas would not take its target.
namespace wide {
#define LUMORA_AVX2 __attribute__((target("avx2,fma"), always_inline)) inline
LUMORA_AVX2 __m256 load(const float* at) { return _mm256_loadu_ps(at); }
LUMORA_AVX2 __m256 mix(__m256 a, __m256 b, __m256 f) {
    return _mm256_fmadd_ps(_mm256_sub_ps(b, a), f, a);
}
LUMORA_AVX2 __m128 mix(__m128 a, __m128 b, __m128 f) {
    return _mm_fmadd_ps(_mm_sub_ps(b, a), f, a);
}
// The low halves of a and b, and their high halves.
LUMORA_AVX2 __m256 lows(__m256 a, __m256 b) { return _mm256_permute2f128_ps(a, b, 0x20); }
LUMORA_AVX2 __m256 highs(__m256 a, __m256 b) { return _mm256_permute2f128_ps(a, b, 0x31); }
LUMORA_AVX2 __m128 high(__m256 a) { return _mm256_extractf128_ps(a, 1); }
#undef LUMORA_AVX2
}  // namespace wide
#endif

// A pixel's red, green and blue, through the curve tables when given.
inline std::array<unsigned, 3> levels(const unsigned char* px,
                                      const OpenCvLutEngine::CurveTables* curves) {
    if (!curves) return {px[0], px[1], px[2]};
    return {(*curves)[0][px[0]], (*curves)[1][px[1]], (*curves)[2][px[2]]};
}

struct CubeKernel {
    using Path = OpenCvLutEngine::Path;

    explicit CubeKernel(const LutCube& cube)
        : data(cube.data.constData()),
          r(cube.size, 1),
          g(cube.size, cube.size),
          b(cube.size, cube.size * cube.size) {
#ifdef LUMORA_LUT_SIMD
        const Path widest = static_cast<Path>(g_widestPath.load());
        if (widest == Path::avx2 && __builtin_cpu_supports("avx2") &&
            __builtin_cpu_supports("fma")) {
            path = Path::avx2;
        } else if (widest != Path::portable && __builtin_cpu_supports("sse4.1")) {
            path = Path::sse41;
        }
        if (path == Path::portable) return;
        const qsizetype points = cube.expectedValueCount() / 3;
        float magnitude = 1.f;
        for (qsizetype i = 0; i < points * 3; ++i)
            magnitude = std::max(magnitude, std::fabs(data[i]));
        if (!(magnitude <= kFloatPathMaxMagnitude)) {
            path = Path::portable;
            return;
        }
        // Float trilinear interpolation and the scaling to 0..255 stay within
        // 22 x 255 x 2^-24 x magnitude (about 3.4e-4 at magnitude 1) of the
        // double result; the band is three times that, so a value outside it
        // rounds to the same byte as the double one.
        band = magnitude / 1024.f;
        pr.emplace(r);
        pg.emplace(g);
        pb.emplace(b);
        // Four floats a point, and one spare point: the wide path reads a
        // point and the one after it, also at the last point.
        padded.assign(static_cast<size_t>(points + 1) * 4, 0.f);
        for (qsizetype i = 0; i < points; ++i) {
            std::memcpy(&padded[static_cast<size_t>(i) * 4], data + i * 3, 3 * sizeof(float));
        }
#endif
    }

    void apply(unsigned char* px, qsizetype count,
               const OpenCvLutEngine::CurveTables* curves) const {
#ifdef LUMORA_LUT_SIMD
        if (path == Path::avx2) return applyAvx2(px, count, curves);
        if (path == Path::sse41) return applySse41(px, count, curves);
#endif
        for (qsizetype i = 0; i < count; ++i, px += 4) {
            const auto [red, green, blue] = levels(px, curves);
            applyDouble(px, red, green, blue);
        }
    }

    // The formula in double precision, for one pixel whose (curve-mapped)
    // levels are given.
    void applyDouble(unsigned char* px, unsigned red, unsigned green, unsigned blue) const {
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

#ifdef LUMORA_LUT_SIMD
    // The float paths hold a pixel's three channels side by side in float
    // lanes. A channel that lands within the band of a rounding boundary
    // (k + 0.5) could round differently from the double formula, so that
    // pixel is redone in double; that is a fraction of a percent of them.
    // Elsewhere nearest-even rounding is the formula's rounding.
    //
    // Writes the pixel's colour from v (scaled to 0..255) unless a channel
    // lies more than edge (0.5 - band) from its nearest integer; whether it
    // wrote.
    __attribute__((target("sse4.1"), always_inline)) static bool store(unsigned char* px, __m128 v,
                                                                       __m128 edge) {
        constexpr quint32 kColourBytes = 0x00ffffffu;  // red, green, blue of a little-endian word
        const __m128 whole = _mm_round_ps(v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
        const __m128 off = _mm_andnot_ps(_mm_set1_ps(-0.f), _mm_sub_ps(v, whole));  // exact
        if (_mm_movemask_ps(_mm_cmpgt_ps(off, edge)) & 0x7) return false;
        // The saturating packs clamp to 0..255: |v| stays below 2^15.
        __m128i n = _mm_cvtps_epi32(whole);
        n = _mm_packus_epi16(_mm_packus_epi32(n, n), n);
        const quint32 colour = static_cast<quint32>(_mm_cvtsi128_si32(n)) & kColourBytes;
        quint32 pixel;
        std::memcpy(&pixel, px, 4);
        pixel = (pixel & ~kColourBytes) | colour;
        std::memcpy(px, &pixel, 4);
        return true;
    }

    __attribute__((target("sse4.1"))) void applySse41(
        unsigned char* px, qsizetype count, const OpenCvLutEngine::CurveTables* curves) const {
        const float* grid = padded.data();
        const __m128 scale = _mm_set1_ps(255.f);
        const __m128 edge = _mm_set1_ps(0.5f - band);
        const PaddedAxis &ar = *pr, &ag = *pg, &ab = *pb;
        const auto mix = [](__m128 a, __m128 b, __m128 f) {
            return _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), f));
        };
        for (qsizetype i = 0; i < count; ++i, px += 4) {
            const auto [red, green, blue] = levels(px, curves);
            const __m128 fr = _mm_set1_ps(ar.fraction[red]);
            const __m128 fg = _mm_set1_ps(ag.fraction[green]);
            const __m128 fb = _mm_set1_ps(ab.fraction[blue]);
            const float* r0 = grid + ar.lower[red];
            const float* r1 = grid + ar.upper[red];
            const std::ptrdiff_t g0b0 = ag.lower[green] + ab.lower[blue];
            const std::ptrdiff_t g1b0 = ag.upper[green] + ab.lower[blue];
            const std::ptrdiff_t g0b1 = ag.lower[green] + ab.upper[blue];
            const std::ptrdiff_t g1b1 = ag.upper[green] + ab.upper[blue];
            const __m128 y0 = mix(mix(_mm_loadu_ps(r0 + g0b0), _mm_loadu_ps(r1 + g0b0), fr),
                                  mix(_mm_loadu_ps(r0 + g1b0), _mm_loadu_ps(r1 + g1b0), fr), fg);
            const __m128 y1 = mix(mix(_mm_loadu_ps(r0 + g0b1), _mm_loadu_ps(r1 + g0b1), fr),
                                  mix(_mm_loadu_ps(r0 + g1b1), _mm_loadu_ps(r1 + g1b1), fr), fg);
            if (!store(px, _mm_mul_ps(mix(y0, y1, fb), scale), edge))
                applyDouble(px, red, green, blue);
        }
    }

    // Two points per register. One load takes a point and the next along
    // red, which is its upper neighbour (at the last point of the axis the
    // fraction is 0, so the point after it counts for nothing). Gives the
    // pixel's values on the two blue planes, y0 in the low half, y1 in the
    // high half.
    __attribute__((target("avx2,fma"), always_inline)) __m256 acrossRedAndGreen(
        const float* grid, unsigned red, unsigned green, unsigned blue) const {
        using wide::highs, wide::lows, wide::mix;
        const PaddedAxis &ar = *pr, &ag = *pg, &ab = *pb;
        const float* r0 = grid + ar.lower[red];
        const std::ptrdiff_t gl = ag.lower[green], gu = ag.upper[green];
        const std::ptrdiff_t bl = ab.lower[blue], bu = ab.upper[blue];
        const __m256 q00 = wide::load(r0 + gl + bl);  // p000 p100
        const __m256 q10 = wide::load(r0 + gu + bl);  // p010 p110
        const __m256 q01 = wide::load(r0 + gl + bu);  // p001 p101
        const __m256 q11 = wide::load(r0 + gu + bu);  // p011 p111
        const __m256 fr = _mm256_broadcast_ss(&ar.fraction[red]);
        const __m256 x0 = mix(lows(q00, q10), highs(q00, q10), fr);  // x00 x10 (blue plane 0)
        const __m256 x1 = mix(lows(q01, q11), highs(q01, q11), fr);  // x01 x11 (blue plane 1)
        return mix(lows(x0, x1), highs(x0, x1), _mm256_broadcast_ss(&ag.fraction[green]));
    }

    // Two pixels a turn, so the last stage, the rounding and the stores of
    // both share the registers.
    __attribute__((target("avx2,fma"))) void applyAvx2(
        unsigned char* px, qsizetype count, const OpenCvLutEngine::CurveTables* curves) const {
        const float* grid = padded.data();
        const float* blueFraction = pb->fraction;
        const __m256 scale = _mm256_set1_ps(255.f);
        const __m256 edge = _mm256_set1_ps(0.5f - band);
        const __m256 sign = _mm256_set1_ps(-0.f);
        constexpr quint64 kColourBytes = 0x00ffffff00ffffffull;  // of two little-endian pixel words
        qsizetype i = 0;
        for (; i + 1 < count; i += 2, px += 8) {
            const auto [redA, greenA, blueA] = levels(px, curves);
            const auto [redB, greenB, blueB] = levels(px + 4, curves);
            const __m256 yA = acrossRedAndGreen(grid, redA, greenA, blueA);
            const __m256 yB = acrossRedAndGreen(grid, redB, greenB, blueB);
            const __m256 fb = _mm256_set_m128(_mm_broadcast_ss(blueFraction + blueB),
                                              _mm_broadcast_ss(blueFraction + blueA));
            const __m256 v = _mm256_mul_ps(wide::mix(wide::lows(yA, yB), wide::highs(yA, yB), fb),
                                           scale);  // A | B
            const __m256 whole = _mm256_round_ps(v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
            const __m256 off = _mm256_andnot_ps(sign, _mm256_sub_ps(v, whole));  // exact
            const int near = _mm256_movemask_ps(_mm256_cmp_ps(off, edge, _CMP_GT_OQ)) & 0x77;
            // The saturating packs clamp to 0..255 (|v| stays below 2^15),
            // each pixel in its own half.
            __m256i n = _mm256_cvtps_epi32(whole);
            n = _mm256_packus_epi16(_mm256_packus_epi32(n, n), n);
            const quint64 colours =
                quint64(quint32(_mm256_cvtsi256_si32(n))) |
                (quint64(quint32(_mm_cvtsi128_si32(_mm256_extracti128_si256(n, 1)))) << 32);
            quint64 pixels;
            std::memcpy(&pixels, px, 8);
            pixels = (pixels & ~kColourBytes) | (colours & kColourBytes);
            std::memcpy(px, &pixels, 8);
            if (near) {
                if (near & 0x07) applyDouble(px, redA, greenA, blueA);
                if (near & 0x70) applyDouble(px + 4, redB, greenB, blueB);
            }
        }
        if (i < count) {
            const auto [red, green, blue] = levels(px, curves);
            const __m256 y = acrossRedAndGreen(grid, red, green, blue);
            const __m128 y0 = _mm256_castps256_ps128(y);
            const __m128 v =
                _mm_mul_ps(wide::mix(y0, wide::high(y), _mm_broadcast_ss(blueFraction + blue)),
                           _mm_set1_ps(255.f));
            if (!store(px, v, _mm_set1_ps(0.5f - band))) applyDouble(px, red, green, blue);
        }
    }

    Path path = Path::portable;
    float band = 0.f;
    std::vector<float> padded;
    std::optional<PaddedAxis> pr, pg, pb;
#else
    Path path = Path::portable;
#endif

    const float* data;
    Axis r, g, b;
};

// The stripes run on the calling thread and on up to (the global pool's size
// - 1) threads of the pool, each taking the next stripe until none is left:
// a pool of one means one thread. Never waits on a pool that its caller has
// filled: a helper that has not started is taken back and finds no stripe.
template <typename Work>
void inStripes(qsizetype pixelCount, Work work) {
    const qsizetype stripes = (pixelCount + kPixelsPerStripe - 1) / kPixelsPerStripe;
    std::atomic<qsizetype> next{0};
    const auto drain = [&] {
        for (qsizetype i = next.fetch_add(1); i < stripes; i = next.fetch_add(1)) {
            const qsizetype begin = i * kPixelsPerStripe;
            work(begin, std::min(pixelCount, begin + kPixelsPerStripe) - begin);
        }
    };
    const qsizetype helpers =
        std::min<qsizetype>(stripes - 1, QThreadPool::globalInstance()->maxThreadCount() - 1);
    std::vector<QFuture<void>> running;
    for (qsizetype i = 0; i < helpers; ++i) running.push_back(QtConcurrent::run(drain));
    drain();
    for (QFuture<void>& helper : running) helper.waitForFinished();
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

void OpenCvLutEngine::setWidestPath(Path path) { g_widestPath = static_cast<int>(path); }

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
