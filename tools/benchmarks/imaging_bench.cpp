// Speed of the imaging engines, each beside a reference measured in the same
// run. Results go to stderr; the engines' console lines are dropped unless
// --show-log is given. Typical use:
//   build/tools/benchmarks/imaging-bench
//   build/tools/benchmarks/imaging-bench --benchmark_filter=ProcessImage   (for the peak memory)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <thread>

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorotask.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <benchmark/benchmark.h>
#include <malloc.h>

#include "imaging/asset_bundle.h"
#include "imaging/beauty_service.h"
#include "imaging/face_landmark.h"
#include "imaging/image_codec.h"
#include "imaging/lut_service.h"
#include "imaging/opencv_beauty_engine.h"
#include "imaging/opencv_lut_engine.h"
#include "lut_reference.h"
#include "platform/booth_module.h"

namespace {

constexpr int kLutWidth = 3000;
constexpr int kLutHeight = 2000;

cv::Mat astronaut() {
    QFile file(QStringLiteral(LUMORA_SOURCE_DIR "/tests/imaging/data/astronaut.png"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return ImageCodec::decode(file.readAll(), ImageCodec::Orientation::asStored);
}

cv::Mat decodeCapture(const QByteArray& bytes) {
    return ImageCodec::decode(bytes, ImageCodec::Orientation::asStored);
}

// A 3000 x 2000 photo as RGBA bytes.
const QByteArray& lutPhoto() {
    static const QByteArray bytes = [] {
        cv::Mat bgr, rgba;
        cv::resize(astronaut(), bgr, cv::Size(kLutWidth, kLutHeight), 0, 0, cv::INTER_CUBIC);
        cv::cvtColor(bgr, rgba, cv::COLOR_BGR2RGBA);
        return QByteArray(reinterpret_cast<const char*>(rgba.data),
                          static_cast<qsizetype>(rgba.total() * 4));
    }();
    return bytes;
}

const LutCube& filmCube() {
    static const LutCube cube =
        LutService::parseCubeUtf8(*ResourceAssetSource::shared()->read("assets/luts/Film.cube"));
    return cube;
}

const QList<float>& curveTable() {
    static const QList<float> table = LutService::parseCurveCsv(
        *ResourceAssetSource::shared()->readText(LutService::kCurveTableAssetKey));
    return table;
}

// A 3000 x 2250 JPEG with one face (the portrait scaled to the full height).
const QByteArray& beautyJpeg() {
    static const QByteArray bytes = [] {
        cv::Mat face, photo;
        cv::resize(astronaut(), face, cv::Size(2250, 2250), 0, 0, cv::INTER_CUBIC);
        cv::copyMakeBorder(face, photo, 0, 0, 375, 375, cv::BORDER_REFLECT);
        return ImageCodec::encodeJpeg(photo);
    }();
    return bytes;
}

// Resident memory from /proc: the current size and the high-water mark,
// which resetPeakRss() sets back to the current size.
double statusMb(const char* field) {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) return -1;
    char line[256];
    double kb = -1;
    const size_t length = std::strlen(field);
    while (std::fgets(line, sizeof line, status)) {
        if (std::strncmp(line, field, length) == 0) kb = std::atof(line + length);
    }
    std::fclose(status);
    return kb / 1024.0;
}

double g_startRssMb = 0;

void resetPeakRss() {
    if (FILE* refs = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", refs);
        std::fclose(refs);
    }
}

// OpenCV's threads and the global pool's, which the LUT engine uses.
struct Threads {
    explicit Threads(int n) {
        cv::setNumThreads(n);
        QThreadPool::globalInstance()->setMaxThreadCount(n > 0 ? n : QThread::idealThreadCount());
    }
    ~Threads() {
        cv::setNumThreads(-1);
        QThreadPool::globalInstance()->setMaxThreadCount(QThread::idealThreadCount());
    }
};

template <typename Apply>
void runOnCopies(benchmark::State& state, Apply apply) {
    QByteArray work = lutPhoto();
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(work.data(), lutPhoto().constData(), static_cast<size_t>(work.size()));
        state.ResumeTiming();
        apply(work);
        benchmark::DoNotOptimize(work.data());
    }
    state.SetBytesProcessed(state.iterations() * work.size());
}

constexpr qsizetype kLutPixels = static_cast<qsizetype>(kLutWidth) * kLutHeight;

// Filled by CubeSpeedupOneThread for the summary.
double g_cubeSpeedup = 0;
bool g_cubeIdentical = false;

void CubeReference(benchmark::State& state) {
    runOnCopies(state, [](QByteArray& w) { lutref::applyCube(w, kLutPixels, filmCube()); });
}
void CubeOneThread(benchmark::State& state) {
    const Threads one(1);
    runOnCopies(state,
                [](QByteArray& w) { OpenCvLutEngine::applyCube(w, kLutPixels, filmCube()); });
}
void CubeAllCores(benchmark::State& state) {
    runOnCopies(state,
                [](QByteArray& w) { OpenCvLutEngine::applyCube(w, kLutPixels, filmCube()); });
}
// The reference and the engine on one core, taking turns on the same
// photo, so that a shared machine's changing load falls on both alike: the
// median of the pairs' ratios, and whether the bytes are identical.
void CubeSpeedupOneThread(benchmark::State& state) {
    const Threads one(1);
    QByteArray reference = lutPhoto(), fast = lutPhoto();
    std::vector<double> ratios;
    bool identical = true;
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        std::memcpy(reference.data(), lutPhoto().constData(),
                    static_cast<size_t>(reference.size()));
        std::memcpy(fast.data(), lutPhoto().constData(), static_cast<size_t>(fast.size()));
        const auto t0 = Clock::now();
        lutref::applyCube(reference, kLutPixels, filmCube());
        const auto t1 = Clock::now();
        OpenCvLutEngine::applyCube(fast, kLutPixels, filmCube());
        const auto t2 = Clock::now();
        ratios.push_back(std::chrono::duration<double>(t1 - t0).count() /
                         std::chrono::duration<double>(t2 - t1).count());
        identical = identical && reference == fast;
    }
    std::sort(ratios.begin(), ratios.end());
    state.counters["median_ratio"] = ratios[ratios.size() / 2];
    state.counters["lowest_ratio"] = ratios.front();
    state.counters["identical_bytes"] = identical ? 1 : 0;
    g_cubeSpeedup = ratios[ratios.size() / 2];
    g_cubeIdentical = identical;
}
void CurvesReference(benchmark::State& state) {
    runOnCopies(state, [](QByteArray& w) { lutref::applyCurves(w, kLutPixels, curveTable()); });
}
void CurvesOneThread(benchmark::State& state) {
    const Threads one(1);
    runOnCopies(state,
                [](QByteArray& w) { OpenCvLutEngine::applyCurves(w, kLutPixels, curveTable()); });
}
void CurvesAllCores(benchmark::State& state) {
    runOnCopies(state,
                [](QByteArray& w) { OpenCvLutEngine::applyCurves(w, kLutPixels, curveTable()); });
}
// The whole worker job (copy, curves, cube) on all cores.
void LutJobAllCores(benchmark::State& state) {
    const LutJob job{lutPhoto(), kLutWidth, kLutHeight, curveTable(), filmCube()};
    for (auto _ : state) benchmark::DoNotOptimize(OpenCvLutEngine::runLutJob(job));
    state.SetBytesProcessed(state.iterations() * lutPhoto().size());
}
// One read-and-write pass over bytes on all cores.
void copyAllCores(const char* from, char* to, qsizetype size) {
    const int parts = static_cast<int>(std::thread::hardware_concurrency());
    const qsizetype chunk = size / parts;
    cv::parallel_for_(cv::Range(0, parts), [&](const cv::Range& r) {
        for (int i = r.start; i < r.end; ++i) {
            const qsizetype end = i == parts - 1 ? size : (i + 1) * chunk;
            std::memcpy(to + i * chunk, from + i * chunk, static_cast<size_t>(end - i * chunk));
        }
    });
}

// A pass over the photo itself: on a large server part it stays in cache.
void MemoryPassAllCores(benchmark::State& state) {
    QByteArray target(lutPhoto().size(), Qt::Uninitialized);
    for (auto _ : state) {
        copyAllCores(lutPhoto().constData(), target.data(), lutPhoto().size());
        benchmark::DoNotOptimize(target.data());
    }
    state.SetBytesProcessed(state.iterations() * lutPhoto().size());
}

// A pass over 512 MB, far larger than any cache: main-memory bandwidth.
void MemoryStreamAllCores(benchmark::State& state) {
    constexpr qsizetype kSize = qsizetype(512) << 20;
    QByteArray from(kSize, 1), to(kSize, 0);
    for (auto _ : state) {
        copyAllCores(from.constData(), to.data(), kSize);
        benchmark::DoNotOptimize(to.data());
    }
    state.SetBytesProcessed(state.iterations() * kSize);
}

void runProcessImage() {
    benchmark::DoNotOptimize(
        QCoro::waitFor(BeautyService::processImage(beautyJpeg(), true, true, 0.2, 0.2, 5, 1.08)));
}

void ProcessImage(benchmark::State& state) {
    runProcessImage();  // the model read and the worker pool started, outside the timing
    resetPeakRss();
    for (auto _ : state) runProcessImage();
    state.counters["peak_rss_MB"] = statusMb("VmHWM:");
}

// The smallest rectangle holding the circles, clipped to the frame: the
// window a warp remaps (every pixel outside maps to itself).
cv::Rect circlesWindow(const std::vector<cv::Vec3d>& circles, const cv::Size& frame) {
    cv::Rect window;
    for (const cv::Vec3d& c : circles) {
        if (!(c[2] > 0)) continue;
        const int r = static_cast<int>(std::ceil(c[2]));
        const cv::Rect box(static_cast<int>(c[0]) - r, static_cast<int>(c[1]) - r, 2 * r + 1,
                           2 * r + 1);
        window = window.empty() ? box : (window | box);
    }
    return window & cv::Rect(cv::Point(0, 0), frame);
}

// The calls ProcessImage's request cannot do without, on the windows the
// pipeline works on: one decode, the face detection, the mask blur and the
// bilateral filter over the face window, the whitening of every pixel, the
// slim and eye remaps over their windows, one encode. The mask and the maps
// themselves are made once, here: how they are made is the pipeline's own
// business.
class BeautyFloorPass {
public:
    enum Stage { decode, detect, faceFilter, whiten, remaps, encode, stageCount };

    BeautyFloorPass() {
        const cv::Mat probe = decodeCapture(beautyJpeg());
        const FaceLandmarks faces = FaceLandmark::detectInImage(probe, FaceLandmark::modelBytes());
        const cv::Rect frame(cv::Point(0, 0), probe.size());
        m_mask =
            OpenCvBeautyEngine::buildFaceMask(probe.rows, probe.cols, faces.eyes, faces.fields);
        const int grow = kMaskKernel / 2;
        const auto grown = [&](const cv::Rect& r) {
            return cv::Rect(r.x - grow, r.y - grow, r.width + 2 * grow, r.height + 2 * grow) &
                   frame;
        };
        m_faceWindow = grown(cv::boundingRect(m_mask));
        m_blurWindow = grown(m_faceWindow);
        m_diameter = OpenCvBeautyEngine::filterDiameter(probe.rows, probe.cols);
        m_whitening = OpenCvBeautyEngine::whitening(1.08);
        std::vector<cv::Vec3d> cheeks, eyes;
        for (const FaceSlimField& f : faces.fields) {
            cheeks.emplace_back(f.leftCheekX, f.leftCheekY, f.radius);
            cheeks.emplace_back(f.rightCheekX, f.rightCheekY, f.radius);
        }
        for (const EyeDescriptor& e : faces.eyes) eyes.emplace_back(e.x, e.y, e.radius);
        m_warps[0] = warpOver(circlesWindow(cheeks, probe.size()));
        m_warps[1] = warpOver(circlesWindow(eyes, probe.size()));
    }

    int faceWindowArea() const { return m_faceWindow.area(); }

    // One pass in a worker thread, where the pipeline runs its stages too;
    // adds each stage's milliseconds to stages.
    void run(double* stages) const {
        QtConcurrent::run([&] { runHere(stages); }).waitForFinished();
    }

private:
    void runHere(double* stages) const {
        using Clock = std::chrono::steady_clock;
        auto last = Clock::now();
        const auto lap = [&](Stage stage) {
            const auto now = Clock::now();
            stages[stage] += std::chrono::duration<double, std::milli>(now - last).count();
            last = now;
        };
        cv::Mat image = decodeCapture(beautyJpeg());
        lap(decode);
        benchmark::DoNotOptimize(FaceLandmark::detectInImage(image, FaceLandmark::modelBytes()));
        lap(detect);
        cv::Mat blurred, smoothed;
        cv::GaussianBlur(m_mask(m_blurWindow).clone(), blurred, cv::Size(kMaskKernel, kMaskKernel),
                         5.0, 0, cv::BORDER_DEFAULT);
        cv::bilateralFilter(image(m_faceWindow), smoothed, m_diameter, 4.5 * 5, 1.5 * m_diameter);
        smoothed.copyTo(image(m_faceWindow));
        lap(faceFilter);
        cv::parallel_for_(cv::Range(0, image.rows), [&](const cv::Range& rows) {
            cv::Mat stripe = image.rowRange(rows);
            stripe.convertTo(stripe, -1, m_whitening.alpha, m_whitening.beta);
        });
        lap(whiten);
        for (const Warp& w : m_warps) {
            if (w.window.empty()) continue;
            cv::Mat warped;
            cv::remap(image, warped, w.mapX, w.mapY, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
            warped.copyTo(image(w.window));
        }
        lap(remaps);
        const QByteArray out = ImageCodec::encodeJpeg(image);
        benchmark::DoNotOptimize(out.constData());
        lap(encode);
    }

    static constexpr int kMaskKernel = 15;
    struct Warp {
        cv::Rect window;
        cv::Mat mapX, mapY;
    };
    static Warp warpOver(const cv::Rect& window) {
        Warp w{window, cv::Mat(window.size(), CV_32FC1), cv::Mat(window.size(), CV_32FC1)};
        for (int y = 0; y < window.height; ++y) {
            for (int x = 0; x < window.width; ++x) {
                w.mapX.at<float>(y, x) = window.x + x + 0.25f;
                w.mapY.at<float>(y, x) = window.y + y + 0.25f;
            }
        }
        return w;
    }

    cv::Mat m_mask;
    cv::Rect m_faceWindow, m_blurWindow;
    int m_diameter = 3;
    OpenCvBeautyEngine::Whitening m_whitening{};
    Warp m_warps[2];
};

void BeautyFloor(benchmark::State& state) {
    const BeautyFloorPass floor;
    double stages[BeautyFloorPass::stageCount] = {};
    for (auto _ : state) floor.run(stages);
    const double n = static_cast<double>(state.iterations());
    state.counters["decode_ms"] = stages[BeautyFloorPass::decode] / n;
    state.counters["detect_ms"] = stages[BeautyFloorPass::detect] / n;
    state.counters["face_filter_ms"] = stages[BeautyFloorPass::faceFilter] / n;
    state.counters["whiten_ms"] = stages[BeautyFloorPass::whiten] / n;
    state.counters["remaps_ms"] = stages[BeautyFloorPass::remaps] / n;
    state.counters["encode_ms"] = stages[BeautyFloorPass::encode] / n;
    state.counters["face_window_px"] = floor.faceWindowArea();
}

// processImage and the floor taking turns, so that a shared machine's
// changing load falls on both alike: the median of the pairs' ratios.
// The argument is the number of threads OpenCV may use (0: all); one
// thread measures steadiest on a loaded machine.
std::map<int, double> g_beautyOverFloor;
void ProcessImageOverFloor(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    const Threads limit(threads > 0 ? threads : -1);
    const BeautyFloorPass floor;
    std::vector<double> ratios;
    using Clock = std::chrono::steady_clock;
    bool floorFirst = false;
    for (auto _ : state) {
        double stages[BeautyFloorPass::stageCount] = {};
        const auto timed = [](auto work) {
            const auto start = Clock::now();
            work();
            return std::chrono::duration<double>(Clock::now() - start).count();
        };
        // Turns in both orders, so that neither always runs on the other's caches.
        double pipeline = 0, unavoidable = 0;
        if (floorFirst) unavoidable = timed([&] { floor.run(stages); });
        pipeline = timed(runProcessImage);
        if (!floorFirst) unavoidable = timed([&] { floor.run(stages); });
        floorFirst = !floorFirst;
        ratios.push_back(pipeline / unavoidable);
    }
    std::sort(ratios.begin(), ratios.end());
    g_beautyOverFloor[threads] = ratios[ratios.size() / 2];
    state.counters["median_ratio"] = ratios[ratios.size() / 2];
    state.counters["highest_ratio"] = ratios.back();
}

void DetectFace1024(benchmark::State& state) {
    cv::Mat copy;
    cv::resize(decodeCapture(beautyJpeg()), copy, cv::Size(1024, 768), 0, 0, cv::INTER_AREA);
    for (auto _ : state)
        benchmark::DoNotOptimize(FaceLandmark::detectInImage(copy, FaceLandmark::modelBytes()));
}

// Detection on the full photo: the resize to 1024 px included.
void DetectFace3000(benchmark::State& state) {
    const cv::Mat photo = decodeCapture(beautyJpeg());
    for (auto _ : state)
        benchmark::DoNotOptimize(FaceLandmark::detectInImage(photo, FaceLandmark::modelBytes()));
}

// The photo's JPEG through the booth's codec, beside Qt's JPEG plug-in
// (libjpeg-turbo as well) on the same bytes.
void JpegDecode(benchmark::State& state) {
    beautyJpeg();  // the fixture is made once, outside the timed loop
    for (auto _ : state) benchmark::DoNotOptimize(decodeCapture(beautyJpeg()).data);
}
void JpegDecodeQt(benchmark::State& state) {
    beautyJpeg();
    for (auto _ : state) benchmark::DoNotOptimize(QImage::fromData(beautyJpeg(), "JPEG").bits());
}
void JpegEncode(benchmark::State& state) {
    const cv::Mat photo = decodeCapture(beautyJpeg());
    for (auto _ : state) benchmark::DoNotOptimize(ImageCodec::encodeJpeg(photo).constData());
}
void JpegEncodeQt(benchmark::State& state) {
    const cv::Mat photo = decodeCapture(beautyJpeg());
    const QImage image(photo.data, photo.cols, photo.rows, static_cast<int>(photo.step),
                       QImage::Format_BGR888);
    for (auto _ : state) {
        QByteArray out;
        QBuffer buffer(&out);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "JPEG");
        writer.setQuality(ImageCodec::kDefaultJpegQuality);
        writer.write(image);
        benchmark::DoNotOptimize(out.constData());
    }
}

BENCHMARK(CubeReference)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CubeOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CubeAllCores)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CubeSpeedupOneThread)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(15);
BENCHMARK(CurvesReference)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CurvesOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CurvesAllCores)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(LutJobAllCores)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(MemoryPassAllCores)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(MemoryStreamAllCores)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ProcessImage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BeautyFloor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ProcessImageOverFloor)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20);
BENCHMARK(DetectFace1024)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(DetectFace3000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(JpegDecode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(JpegDecodeQt)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(JpegEncode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(JpegEncodeQt)->Unit(benchmark::kMillisecond)->UseRealTime();

// Prints the usual table, then the ratios the goals are stated in.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // The median when repetitions are asked for, else the single run.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median")
                m_ms[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::ostream& out = GetOutputStream();
        const auto ratio = [&](const char* label, const char* fast, const char* reference,
                               const char* goal) {
            if (!m_ms.count(fast) || !m_ms.count(reference)) return;
            out << label << ": " << m_ms[fast] << " ms vs " << m_ms[reference] << " ms, "
                << m_ms[reference] / m_ms[fast] << "x faster (" << goal << ")\n";
        };
        out << "\n";
        ratio("cube, one thread", "CubeOneThread", "CubeReference", "goal: at least 8x");
        ratio("cube, all cores", "CubeAllCores", "CubeReference", "");
        if (g_cubeSpeedup > 0) {
            out << "cube, one thread, taking turns with the reference: " << g_cubeSpeedup
                << "x faster (median of the pairs; goal: at least 8x), bytes "
                << (g_cubeIdentical ? "identical" : "DIFFERENT") << "\n";
        }
        ratio("curves, one thread", "CurvesOneThread", "CurvesReference", "goal: at least 4x");
        ratio("JPEG decode, the booth's codec", "JpegDecode", "JpegDecodeQt", "reference: Qt");
        ratio("JPEG encode, the booth's codec", "JpegEncode", "JpegEncodeQt", "reference: Qt");
        ratio("curves, all cores", "CurvesAllCores", "CurvesReference", "");
        if (m_ms.count("MemoryStreamAllCores")) {
            // The stream benchmark moves 512 MB; scale it to one photo.
            const double photoPass =
                m_ms["MemoryStreamAllCores"] * lutPhoto().size() / (512.0 * 1024 * 1024);
            out << "one photo-sized pass at main-memory speed: " << photoPass << " ms";
            if (m_ms.count("MemoryPassAllCores"))
                out << " (in cache: " << m_ms["MemoryPassAllCores"] << " ms)";
            out << "\n";
            for (const char* name : {"CubeAllCores", "CurvesAllCores", "LutJobAllCores"}) {
                if (m_ms.count(name)) {
                    out << name << ": " << m_ms[name] << " ms, " << m_ms[name] / photoPass
                        << "x a main-memory pass\n";
                }
            }
        }
        out << "resident memory of the process before any benchmark: " << g_startRssMb << " MB\n";
        if (m_ms.count("ProcessImage") && m_ms.count("BeautyFloor")) {
            out << "processImage: " << m_ms["ProcessImage"] << " ms, "
                << m_ms["ProcessImage"] / m_ms["BeautyFloor"] << "x the unavoidable OpenCV calls ("
                << m_ms["BeautyFloor"] << " ms; goal: at most 1.3x)\n";
        }
        for (const auto& [threads, ratio] : g_beautyOverFloor) {
            out << "processImage, taking turns with the unavoidable calls on "
                << (threads > 0 ? std::to_string(threads) + " thread(s)" : std::string("all cores"))
                << ": " << ratio << "x them (median of the pairs; goal: at most 1.3x)\n";
        }
    }

private:
    std::map<std::string, double> m_ms;
};

}  // namespace

int main(int argc, char** argv) {
    BoothModule::setDirectory(QStringLiteral(LUMORA_BOOTH_DIR));
    // Freed photo-sized buffers stay with the allocator, as in a booth that
    // has run for a while; otherwise every pass pays for fresh pages, which
    // on a virtual machine can cost more than the decode itself and makes
    // the timings depend on where the allocator happened to put a buffer.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    QCoreApplication app(argc, argv);
    g_startRssMb = statusMb("VmRSS:");
    bool showLog = false;
    for (int i = 1; i < argc; ++i) showLog = showLog || std::strcmp(argv[i], "--show-log") == 0;
    if (!showLog && !std::freopen("/dev/null", "w", stdout)) return 1;
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    reporter.SetOutputStream(&std::cerr);
    reporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
