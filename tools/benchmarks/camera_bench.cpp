// camera-bench: 200 DSLR start → capture → stop cycles through the camera
// manager on the fake camera SDK, with the worker's waits scaled down.
// Goals: resident memory after the last cycle within 5 % of that after
// cycle 20; each Live View frame copied once however many cycles ran; no
// worker thread, SDK reference or downloaded file left behind.

#include <cstdio>
#include <fstream>
#include <string>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QThread>

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "app/app_paths.h"
#include "camera/camera_manager.h"
#include "camera/canon_camera_controller.h"
#include "camera/canon_worker_transport.h"
#include "camera/dslr_camera_adapter.h"
#include "camera/windows_hardware.h"
#include "platform/fake_edsdk/fake_edsdk_control.h"

namespace {

constexpr int kCycles = 200;
constexpr int kReferenceCycle = 20;

long residentKb() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

bool runUntil(const std::function<bool()>& done, int ms = 20000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(200);
    }
    return true;
}

template <typename T>
std::optional<T> await(QCoro::Task<T> task) {
    std::optional<T> result;
    bool done = false;
    [](QCoro::Task<T> t, std::optional<T>& r, bool& d) -> QCoro::Task<> {
        r = co_await std::move(t);
        d = true;
    }(std::move(task), result, done);
    runUntil([&] { return done; });
    return result;
}

void await(QCoro::Task<> task) {
    bool done = false;
    [](QCoro::Task<> t, bool& d) -> QCoro::Task<> {
        co_await std::move(t);
        d = true;
    }(std::move(task), done);
    runUntil([&] { return done; });
}

struct FakeSdk {
    void* handle = dlopen(FAKE_EDSDK_PATH, RTLD_NOW);
    nlohmann::json report() const {
        auto fn = reinterpret_cast<FakeEdsdkReport>(dlsym(handle, "fake_edsdk_report"));
        return nlohmann::json::parse(fn());
    }
    void configure(const char* json) const {
        reinterpret_cast<FakeEdsdkConfigure>(dlsym(handle, "fake_edsdk_configure"))(json);
    }
};

int downloadsLeft(const QString& dir) {
    return int(QDir(dir).entryList({QStringLiteral("canon_*")}, QDir::Files).size());
}

void BM_DslrStartCaptureStop(benchmark::State& state) {
    FakeSdk sdk;
    if (!sdk.handle) {
        state.SkipWithError("cannot load the fake SDK");
        return;
    }
    sdk.configure(R"({"frameSize": [640, 426]})");

    CanonWorkerConfig config = CanonWorkerConfig::standard();
    config.libraryPath = QStringLiteral(FAKE_EDSDK_PATH);
    config.timings = CanonWorkerTimings{}.scaled(0.02);
    config.timings.frameIntervalMs = 4;
    CanonCameraController controller(config);
    WindowsHardware hardware(controller, [] { return nullptr; });
    DslrCameraAdapter adapter([&hardware]() -> WindowsHardware& { return hardware; });
    CameraStrategies strategies;
    strategies.push_back(std::make_unique<DslrCameraStrategy>(
        [&hardware]() -> WindowsHardware& { return hardware; }, &adapter));
    CameraManager manager(std::move(strategies));

    long adapterUpdates = 0;
    long extraCopies = 0;
    QObject::connect(&adapter, &DslrCameraAdapter::liveViewFrameChanged, &adapter, [&] {
        const QByteArray frame = adapter.liveViewFrame();
        if (frame.isEmpty()) return;
        ++adapterUpdates;
        // The adapter's frame must be the controller's bytes, shared, not a copy.
        if (frame.constData() != controller.liveViewFrame().constData()) ++extraCopies;
    });

    long rssAtReference = 0;
    long rssAtEnd = 0;
    int failures = 0;
    QElapsedTimer clock;
    for (auto _ : state) {
        clock.start();
        for (int cycle = 1; cycle <= kCycles; ++cycle) {
            const std::optional<bool> ready = await(manager.start());
            if (!ready || !*ready) {
                ++failures;
                continue;
            }
            const long framesBefore = adapterUpdates;
            runUntil([&] { return adapterUpdates >= framesBefore + 3; }, 5000);
            const std::optional<std::optional<QByteArray>> picture = await(manager.capture());
            if (!picture || !*picture || (*picture)->isEmpty()) ++failures;
            await(manager.stop());
            runUntil([&] {
                return !controller.hasWorker() && CanonThreadTransport::runningThreadCount() == 0;
            });
            if (cycle == kReferenceCycle) rssAtReference = residentKb();
        }
        rssAtEnd = residentKb();
    }
    const double ms = double(clock.elapsed());

    const nlohmann::json report = sdk.report();
    const long delivered = report.value("framesDelivered", 0L);
    const double growth =
        rssAtReference > 0 ? 100.0 * double(rssAtEnd - rssAtReference) / double(rssAtReference) : 0;
    const int threads = CanonThreadTransport::runningThreadCount();
    const int refs = report.value("liveRefs", -1);
    const int files = downloadsLeft(config.downloadDir);

    state.counters["cycles"] = kCycles;
    state.counters["failed_cycles"] = failures;
    state.counters["ms_per_cycle"] = ms / kCycles;
    state.counters["rss_kb_cycle20"] = double(rssAtReference);
    state.counters["rss_kb_end"] = double(rssAtEnd);
    state.counters["rss_growth_pct"] = growth;
    state.counters["frames_from_sdk"] = double(delivered);
    state.counters["frame_updates_adapter"] = double(adapterUpdates);
    state.counters["updates_per_frame"] =
        delivered > 0 ? double(adapterUpdates) / double(delivered) : 0;
    state.counters["extra_frame_copies"] = double(extraCopies);
    state.counters["threads_left"] = threads;
    state.counters["sdk_refs_left"] = refs;
    state.counters["files_left"] = files;

    std::fprintf(
        stderr,
        "camera-bench: %d cycles, %d failed, %.1f ms/cycle\n"
        "  RSS after cycle %d: %ld kB, after cycle %d: %ld kB (%+.2f %%; goal within 5 %%) %s\n"
        "  frames from the SDK: %ld, adapter updates: %ld (%.3f per frame), extra copies: %ld "
        "(goal 0) %s\n"
        "  left behind: %d threads, %d SDK references, %d files (goal 0) %s\n",
        kCycles, failures, ms / kCycles, kReferenceCycle, rssAtReference, kCycles, rssAtEnd, growth,
        growth <= 5.0 ? "ok" : "MISSED", delivered, adapterUpdates,
        delivered > 0 ? double(adapterUpdates) / double(delivered) : 0.0, extraCopies,
        (extraCopies == 0 && adapterUpdates <= delivered) ? "ok" : "MISSED", threads, refs, files,
        (threads == 0 && refs == 0 && files == 0) ? "ok" : "MISSED");
}
BENCHMARK(BM_DslrStartCaptureStop)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    AppPaths::applyIdentity();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
