// Speed of the imaging engines, each beside a reference measured in the same
// run. Results go to stderr; the engines' console lines are dropped unless
// --show-log is given. Typical use:
//   build/tools/benchmarks/imaging-bench
//   build/tools/benchmarks/imaging-bench --benchmark_filter=ProcessImage   (for the peak memory)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <thread>

#include <QCoreApplication>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>

#include "imaging/asset_bundle.h"
#include "imaging/beauty_service.h"
#include "imaging/face_landmark.h"
#include "imaging/lut_service.h"
#include "imaging/opencv_lut_engine.h"
#include "lut_reference.h"

namespace {

constexpr int kLutWidth = 3000;
constexpr int kLutHeight = 2000;

cv::Mat astronaut() {
    return cv::imread(LUMORA_SOURCE_DIR "/tests/imaging/data/astronaut.png", cv::IMREAD_COLOR);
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
        std::vector<uchar> jpeg;
        cv::imencode(".jpg", photo, jpeg);
        return QByteArray(reinterpret_cast<const char*>(jpeg.data()),
                          static_cast<qsizetype>(jpeg.size()));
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

struct Threads {
    explicit Threads(int n) { cv::setNumThreads(n); }
    ~Threads() { cv::setNumThreads(-1); }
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

void ProcessImage(benchmark::State& state) {
    const QByteArray& jpeg = beautyJpeg();
    resetPeakRss();
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            QCoro::waitFor(BeautyService::processImage(jpeg, true, true, 0.2, 0.2, 5, 1.08)));
    }
    state.counters["peak_rss_MB"] = statusMb("VmHWM:");
}

// The calls the pipeline cannot do without: one decode, the bilateral filter
// on the whole photo, two whole-photo remaps and one encode.
void BeautyFloor(benchmark::State& state) {
    const QByteArray& jpeg = beautyJpeg();
    const cv::Mat raw(1, static_cast<int>(jpeg.size()), CV_8UC1,
                      const_cast<char*>(jpeg.constData()));
    const cv::Mat probe = cv::imdecode(raw, cv::IMREAD_COLOR);
    cv::Mat mapX(probe.size(), CV_32FC1), mapY(probe.size(), CV_32FC1);
    for (int y = 0; y < probe.rows; ++y) {
        for (int x = 0; x < probe.cols; ++x) {
            mapX.at<float>(y, x) = x + 0.25f;
            mapY.at<float>(y, x) = y + 0.25f;
        }
    }
    using Clock = std::chrono::steady_clock;
    double stage[4] = {0, 0, 0, 0};
    const auto ms = [](Clock::time_point a, Clock::time_point b) {
        return std::chrono::duration<double, std::milli>(b - a).count();
    };
    for (auto _ : state) {
        const auto t0 = Clock::now();
        cv::Mat image = cv::imdecode(raw, cv::IMREAD_COLOR);
        const auto t1 = Clock::now();
        cv::Mat smoothed, first, second;
        cv::bilateralFilter(image, smoothed, 9, 4.5 * 5, 13.5);
        const auto t2 = Clock::now();
        cv::remap(smoothed, first, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
        cv::remap(first, second, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
        const auto t3 = Clock::now();
        std::vector<uchar> out;
        cv::imencode(".jpg", second, out);
        const auto t4 = Clock::now();
        benchmark::DoNotOptimize(out.data());
        stage[0] += ms(t0, t1);
        stage[1] += ms(t1, t2);
        stage[2] += ms(t2, t3);
        stage[3] += ms(t3, t4);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["decode_ms"] = stage[0] / n;
    state.counters["bilateral_ms"] = stage[1] / n;
    state.counters["remaps_ms"] = stage[2] / n;
    state.counters["encode_ms"] = stage[3] / n;
}

void DetectFace1024(benchmark::State& state) {
    const cv::Mat raw(1, static_cast<int>(beautyJpeg().size()), CV_8UC1,
                      const_cast<char*>(beautyJpeg().constData()));
    cv::Mat copy;
    cv::resize(cv::imdecode(raw, cv::IMREAD_COLOR), copy, cv::Size(1024, 768), 0, 0,
               cv::INTER_AREA);
    for (auto _ : state) benchmark::DoNotOptimize(FaceLandmark::detectInImage(copy));
}

// Detection on the full photo: the resize to 1024 px included.
void DetectFace3000(benchmark::State& state) {
    const cv::Mat raw(1, static_cast<int>(beautyJpeg().size()), CV_8UC1,
                      const_cast<char*>(beautyJpeg().constData()));
    const cv::Mat photo = cv::imdecode(raw, cv::IMREAD_COLOR);
    for (auto _ : state) benchmark::DoNotOptimize(FaceLandmark::detectInImage(photo));
}

BENCHMARK(CubeReference)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CubeOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CubeAllCores)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CurvesReference)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CurvesOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CurvesAllCores)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(LutJobAllCores)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(MemoryPassAllCores)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(MemoryStreamAllCores)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ProcessImage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BeautyFloor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(DetectFace1024)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(DetectFace3000)->Unit(benchmark::kMillisecond)->UseRealTime();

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
        ratio("cube, one thread", "CubeOneThread", "CubeReference", "goal: at least 4x");
        ratio("cube, all cores", "CubeAllCores", "CubeReference", "");
        ratio("curves, one thread", "CurvesOneThread", "CurvesReference", "goal: at least 4x");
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
    }

private:
    std::map<std::string, double> m_ms;
};

}  // namespace

int main(int argc, char** argv) {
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
