// camera-bench: 200 DSLR start → capture → stop cycles through the camera
// manager on the fake camera SDK, with the worker's waits scaled down.
// Goals: resident memory after the last cycle within 5 % of that after
// cycle 20; each Live View frame copied once however many cycles ran; no
// worker thread, SDK reference or downloaded file left behind.
//
// CaptureToConfirm: a 6000x4000 JPEG of a photo-like scene under the DSLR's
// 960x640 preview, slot ratio 0.75 and none, from the camera's bytes to what
// the confirm screen first shows (crop, thumbnail, hand-off to the session,
// the thumbnail decoded and drawn 1080 px high), beside libturbojpeg alone
// decoding the same bytes at the DCT scale the output needs. Goals: within
// 2x that floor; at most 200 MB more peak memory per capture; a 45 MP JPEG
// still works; the UI thread never stalls during a capture; a 960x640 Live
// View frame costs the UI thread at most a quarter of its 33 ms period.
// Prints "capture-to-confirm ratio: <x>" last.

#include <cstdio>
#include <fstream>
#include <string>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QApplication>
#include <QBuffer>
#include <QPainter>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <QThread>

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <turbojpeg.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "app/app_paths.h"
#include "app/screen_base.h"
#include "camera/camera_manager.h"
#include "camera/capture_crop.h"
#include "camera/capture_pipeline.h"
#include "camera/jpeg_codec.h"
#include "camera/ui/camera_backdrop.h"
#include "camera/ui/camera_frame_view.h"
#include "capture_images.h"
#include "session/wedding_provider.h"
#include "camera/canon_camera_controller.h"
#include "camera/canon_worker_transport.h"
#include "camera/dslr_camera_adapter.h"
#include "camera/windows_hardware.h"
#include "platform/booth_module.h"
#include "platform/fake_edsdk/fake_edsdk_control.h"

namespace {

constexpr int kCycles = 200;
// Growth before this cycle counts as warm-up; the goal compares only this cycle with the last.
constexpr int kReferenceCycle = 20;

// The second number in statm is the resident size in pages. With 4096-byte pages, 1000 pages give
// 1000 * 4 = 4000 kB. An unreadable file gives 0.
long residentKb() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Waits without blocking the event loop, so queued signals, timers and resumed coroutines on this
// thread keep running. The condition is tested before the clock, so one that already holds returns
// true at once; false means the time ran out.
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

// Runs a coroutine to its end from plain code. The result stays empty if the task has not finished
// within runUntil's 20 s. The wrapper lambda takes everything as parameters because these live in
// the coroutine's frame, while captures would die with the temporary lambda at its first
// suspension.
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

// The form for tasks without a value; the caller gets no sign of a timeout.
void await(QCoro::Task<> task) {
    bool done = false;
    [](QCoro::Task<> t, bool& d) -> QCoro::Task<> {
        co_await std::move(t);
        d = true;
    }(std::move(task), done);
    runUntil([&] { return done; });
}

// Opens the fake SDK by the same path the controller is configured with. Loading one library twice
// in a process yields the same copy, so configure and report reach the state the camera worker
// uses. The handle is never closed, which keeps the report readable after the worker has gone.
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

// Counts the canon_ files in the download directory; a directory that does not exist counts as 0.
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
    // Set after the scaling, so the frame interval is exactly 4 ms and not a scaled value.
    config.timings.frameIntervalMs = 4;
    // The order of these declarations matters: the adapter and the strategy reach the hardware by
    // reference and the manager owns the strategy, so the manager is declared last and destroyed
    // first.
    CanonCameraController controller(config);
    WindowsHardware hardware(controller, [] { return nullptr; });
    DslrCameraAdapter adapter([&hardware]() -> WindowsHardware& { return hardware; });
    CameraStrategies strategies;
    strategies.push_back(std::make_unique<DslrCameraStrategy>(
        [&hardware]() -> WindowsHardware& { return hardware; }, &adapter));
    CameraManager manager(std::move(strategies));

    long adapterUpdates = 0;
    long extraCopies = 0;
    // Counts the adapter's updates and compares buffer addresses with the controller's frame:
    // equal addresses mean shared bytes. Empty frames are left out, so a cleared view does not
    // count as an update.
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
            // An empty optional means the start timed out, false means it was refused. Either
            // counts as one failure and skips the rest of the cycle, the stop included.
            const std::optional<bool> ready = await(manager.start());
            if (!ready || !*ready) {
                ++failures;
                continue;
            }
            // The count is taken after the start, so the three frames awaited belong to this
            // cycle's Live View. After 5 s without them the capture is tried anyway.
            const long framesBefore = adapterUpdates;
            runUntil([&] { return adapterUpdates >= framesBefore + 3; }, 5000);
            // Three ways to fail are folded together here: the outer optional is empty on a
            // timeout, the inner one when no picture came, and the bytes themselves may be empty.
            const std::optional<std::optional<QByteArray>> picture = await(manager.capture());
            if (!picture || !*picture || (*picture)->isEmpty()) ++failures;
            await(manager.stop());
            // The end of stop() is not taken as the end of the worker. Waiting until the
            // controller has let go of it and no transport thread runs keeps an old worker out of
            // the memory sample and out of the next start.
            runUntil([&] {
                return !controller.hasWorker() && CanonThreadTransport::runningThreadCount() == 0;
            });
            if (cycle == kReferenceCycle) rssAtReference = residentKb();
        }
        rssAtEnd = residentKb();
    }
    // The clock was started before the first cycle, so this spans all cycles, their waits for
    // frames and for the worker's end included.
    const double ms = double(clock.elapsed());

    const nlohmann::json report = sdk.report();
    const long delivered = report.value("framesDelivered", 0L);
    // Growth in percent of the reference: 50000 kB growing to 51000 kB gives 2.0. Without a
    // reference sample it reads 0 and avoids the division.
    const double growth =
        rssAtReference > 0 ? 100.0 * double(rssAtEnd - rssAtReference) / double(rssAtReference) : 0;
    const int threads = CanonThreadTransport::runningThreadCount();
    // The default of -1 makes a report without this field show as MISSED, where 0 would pass.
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

    // Memory that shrank passes, as its growth is negative. Updates may be fewer than the SDK's
    // frames, since frames can be skipped, but more would mean that a frame was announced twice.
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
// One iteration already holds all the cycles, and the leak and growth figures describe that one
// run as a whole.
BENCHMARK(BM_DslrStartCaptureStop)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- CaptureToConfirm -------------------------------------------------------------------

double g_captureRatio = -1;

// Reads the highest resident size since the last reset. For a line "VmHWM:   123456 kB", substr(6)
// drops the label and stol skips the blanks and stops before the unit, giving 123456. Without such
// a line the result is 0.
long peakKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return 0;
}

// Starts a new peak from the present resident size.
void resetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

// Polls and runs events, since result() on an unfinished future would block this thread.
// longestUiGap depends on that: its timer can tick only while events run. There is no timeout, so
// the future must finish.
template <typename T>
T waitFuture(QFuture<T> future) {
    while (!future.isFinished()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return future.result();
}

// What the confirm screen first shows: the thumbnail decoded and drawn 1080 px high.
QImage drawThumbnail(const QByteArray& thumbnail) {
    const QImage decoded = QImage::fromData(thumbnail, "JPEG");
    // The width follows the thumbnail's proportions: 480x640 gives 480 * 1080 / 640 = 810. The
    // qMax calls keep the divisor and the width at 1 or more when the decoded image is null.
    QImage target(qMax(1, decoded.width() * 1080 / qMax(1, decoded.height())), 1080,
                  QImage::Format_RGB32);
    QPainter painter(&target);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target.rect(), decoded);
    return target;
}

// Starts as a failure with an invalid size; capturePath fills it in only after both the crop and
// the thumbnail have succeeded.
struct PathResult {
    bool ok = false;
    QSize output;
};

// The capture path as the screen runs it, timed step by step on one thread.
PathResult capturePath(const QByteArray& jpeg, std::optional<double> ratio, WeddingProvider& wedding) {
    PathResult result;
    const auto crop = cropCaptureToPreview(jpeg, false, 0, 640, 960, ratio);
    if (!crop) return result;
    // The thumbnail is never asked for larger than the crop's shorter side: a 500x700 crop gives
    // 500, a 3000x4000 one 640.
    const int thumbSize = std::min({crop->width, crop->height, 640});
    const auto thumbnail = waitFuture(
        CapturePipeline::extractThumbData(crop->image, thumbSize, crop->width, crop->height));
    if (!thumbnail) return result;
    // The session gets the cropped image itself and an empty byte array in place of the encoded
    // photo. The full-size encode is thus no part of the timed path; longestUiGap runs it.
    wedding.setCapturedPhoto(QByteArray(), *thumbnail, crop->image, crop->width);
    const QImage shown = drawThumbnail(*thumbnail);
    result.ok = !shown.isNull();
    result.output = QSize(crop->width, crop->height);
    return result;
}

// libturbojpeg alone, decoding at the DCT scale the output needs.
bool floorDecode(const QByteArray& jpeg, JpegCodec::Scale scale) {
    tjhandle handle = tjInitDecompress();
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    const auto* data = reinterpret_cast<const unsigned char*>(jpeg.constData());
    bool ok = tjDecompressHeader3(handle, data, (unsigned long)jpeg.size(), &width, &height,
                                  &subsampling, &colourspace) == 0;
    if (ok) {
        // TJSCALED rounds up as the library does: 4000 at 3/8 is 1500, and 1001 at 3/8 is 376. The
        // library picks its DCT scale from the size it is given, so a size worked out otherwise
        // could select another scale.
        const int w = TJSCALED(width, (tjscalingfactor{scale.num, scale.denom}));
        const int h = TJSCALED(height, (tjscalingfactor{scale.num, scale.denom}));
        std::vector<unsigned char> pixels(size_t(w) * size_t(h) * 4);
        // A pitch of 0 means rows without padding, which is what the buffer of w * h * 4 bytes is
        // sized for.
        ok = tjDecompress2(handle, data, (unsigned long)jpeg.size(), pixels.data(), w, 0, h,
                           TJPF_BGRX, 0) == 0;
        benchmark::DoNotOptimize(pixels.data());
    }
    tjDestroy(handle);
    return ok;
}

// Keeps the fastest run in milliseconds, because other load on the machine can only add time. At
// least one run is needed, else the starting value comes back.
double bestOf(int runs, const std::function<void()>& step) {
    double best = 1e18;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        step();
        best = std::min(best, timer.nsecsElapsed() / 1e6);
    }
    return best;
}

// The longest the UI thread went without running its events while the
// capture's workers ran (the crop, the thumbnail and the full encode), the
// hand-off on the UI thread between them, as the screen does it.
double longestUiGap(const QByteArray& jpeg, std::optional<double> ratio, WeddingProvider& wedding) {
    QElapsedTimer since;
    since.start();
    double longest = 0;
    QTimer ticker;
    ticker.setInterval(1);
    // Each tick records the time since the one before. An idle thread gives about 1 ms, while work
    // that blocks it for 40 ms shows as about 40 at the tick that follows.
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longest = std::max(longest, since.nsecsElapsed() / 1e6);
        since.restart();
    });
    ticker.start();
    // Must be the worker variant: the direct crop that capturePath calls would run on this thread
    // and count as a stall.
    const auto crop = waitFuture(CapturePipeline::cropInWorker(jpeg, false, 0, 640, 960, ratio));
    if (crop) {
        const auto thumbnail = waitFuture(CapturePipeline::extractThumbData(
            crop->image, std::min({crop->width, crop->height, 640}), crop->width, crop->height));
        // Started before the hand-off and awaited after it, so the encode overlaps the UI thread's
        // own work.
        QFuture<std::optional<QByteArray>> encoding =
            CapturePipeline::encodeFullImage(crop->image, crop->width, crop->height, false, false);
        wedding.setCapturedPhoto(QByteArray(), thumbnail.value_or(QByteArray()), crop->image,
                                 crop->width);
        // Read before the wait, in which events run and could change the session. The encoded
        // bytes are handed back with the count that held when their photo was set.
        const int token = wedding.sessionCounter();
        const auto encoded = waitFuture(encoding);
        if (encoded) wedding.applyEncodedPhoto(*encoded, token);
    }
    ticker.stop();
    return longest;
}

// Hands out the same decoded image at every call. QImage shares its pixels, so the paint timing
// holds neither a decode nor a copy of the frame.
class StillFrame : public PreviewFrameSource {
public:
    explicit StillFrame(QImage image) : m_image(std::move(image)) {}
    QImage frame() const override { return m_image; }

private:
    QImage m_image;
};

void BM_CaptureToConfirm(benchmark::State& state) {
    // Encoded once, outside the measured steps, so that both rows and the floor decode the same
    // bytes.
    const QByteArray photo = JpegCodec::encode(CaptureImages::scene(6000, 4000), 92);
    WeddingProvider wedding;
    // One slot setting with its figures: times in milliseconds, memory in MB. An empty ratio, as
    // in the second row, means no slot.
    struct Row {
        const char* name;
        std::optional<double> ratio;
        double path = 0, floor = 0, ratioToFloor = 0, gap = 0;
        long peakMb = 0;
        QSize output;
        JpegCodec::Scale scale;
    };
    std::vector<Row> rows(2);
    rows[0].name = "slot 0.75";
    rows[0].ratio = 0.75;
    rows[1].name = "no slot";
    bool failed = false;
    for (auto _ : state) {
        for (Row& row : rows) {
            // The size and preview arguments must match those in capturePath, or the floor would
            // decode at a scale other than the one this output needs.
            const CropGeometry g = cropGeometry(6000, 4000, 0, 640, 960, row.ratio);
            row.scale = JpegCodec::scaleAtLeast(g.capScale);
            capturePath(photo, row.ratio, wedding);  // warm up
            PathResult result;
            row.path = bestOf(5, [&] { result = capturePath(photo, row.ratio, wedding); });
            failed |= !result.ok;
            row.output = result.output;
            row.floor = bestOf(5, [&] { failed |= !floorDecode(photo, row.scale); });
            // A path of 90 ms over a floor of 60 ms gives 1.5, within the goal of 2.
            row.ratioToFloor = row.path / row.floor;
            // Drops the photo kept from the timed runs before the baseline is read; otherwise its
            // memory would sit in the baseline and hide part of the next capture's cost.
            wedding.clearPhotos();
            const long before = residentKb();
            resetPeak();
            capturePath(photo, row.ratio, wedding);
            // Only the rise above the baseline counts, in whole MB rounded down: 154000 kB gives
            // 150.
            row.peakMb = (peakKb() - before) / 1024;
            // Comes after the peak is read, since it runs a whole capture with the full encode and
            // would raise that peak.
            row.gap = longestUiGap(photo, row.ratio, wedding);
            wedding.clearPhotos();
        }
    }

    // A 45 MP still: beyond Qt's default allocation limit at full size.
    const QByteArray big = JpegCodec::encode(CaptureImages::scene(8256, 5504), 90);
    wedding.clearPhotos();
    const long bigBefore = residentKb();
    resetPeak();
    // Decoded whole at 4 bytes a pixel, this picture would take 8256 * 5504 * 4 bytes, about 173
    // MB.
    const PathResult bigResult = capturePath(big, 0.75, wedding);
    const long bigPeakMb = (peakKb() - bigBefore) / 1024;
    wedding.clearPhotos();

    // A Live View frame on the UI thread: the decoded 960x640 frame painted
    // full screen, and a renewal of the blurred backdrop (at most every
    // other frame, ~15 fps).
    ScreenBase owner;
    owner.resize(1920, 1080);
    PreviewSpec spec;
    spec.source = std::make_shared<StillFrame>(CaptureImages::scene(960, 640));
    // The owner deletes the view as its child. The backdrop is declared after the owner, so it is
    // gone before both.
    auto* view = new CameraFrameView(spec, &owner);
    view->setGeometry(owner.rect());
    CameraBackdrop backdrop(&owner, &owner, {view});
    QImage screen(1920, 1080, QImage::Format_RGB32);
    // An untimed first render keeps one-off set-up out of the samples.
    view->render(&screen);
    const double paintMs = bestOf(20, [&] { view->render(&screen); });
    const double backdropMs = bestOf(20, [&] {
        backdrop.refresh();
        benchmark::DoNotOptimize(backdrop.blurred(10.0));
    });
    // Charges a backdrop renewal to every frame, although it happens at most every other one, so
    // the figure is an upper estimate. The limit is 33 / 4 = 8.25 ms.
    const double frameMs = paintMs + backdropMs;

    // The slower of the two rows decides the reported ratio, so a good row cannot cover for a bad
    // one.
    const Row& worst = rows[0].ratioToFloor > rows[1].ratioToFloor ? rows[0] : rows[1];
    g_captureRatio = worst.ratioToFloor;
    state.counters["ratio"] = worst.ratioToFloor;
    std::fprintf(stderr, "capture-to-confirm: 6000x4000 JPEG under a 960x640 DSLR preview\n");
    for (const Row& row : rows) {
        std::fprintf(stderr,
                     "  %-9s -> %dx%d: path %.1f ms, floor (libturbojpeg at %d/%d) %.1f ms, "
                     "%.2fx (goal <= 2) %s; peak +%ld MB (goal <= 200) %s; longest UI-thread "
                     "gap %.1f ms\n",
                     row.name, row.output.width(), row.output.height(), row.path, row.scale.num,
                     row.scale.denom, row.floor, row.ratioToFloor,
                     row.ratioToFloor <= 2.0 ? "ok" : "MISSED", row.peakMb,
                     row.peakMb <= 200 ? "ok" : "MISSED", row.gap);
    }
    std::fprintf(stderr, "  45 MP (8256x5504) JPEG, slot 0.75: %s (%dx%d), peak +%ld MB %s\n",
                 bigResult.ok ? "ok" : "FAILED", bigResult.output.width(),
                 bigResult.output.height(), bigPeakMb, bigPeakMb <= 200 ? "ok" : "MISSED");
    std::fprintf(stderr,
                 "  Live View frame 960x640 on the UI thread: paint %.2f ms + backdrop %.2f ms = "
                 "%.2f ms (goal <= 8.25) %s\n",
                 paintMs, backdropMs, frameMs, frameMs <= 33.0 / 4 ? "ok" : "MISSED");
    // Reported last, so the figures above are printed even when a capture failed.
    if (failed || !bigResult.ok) state.SkipWithError("a capture failed");
}
// The repeats are inside, through bestOf; the framework's own time for the iteration also covers
// the warm-up and memory runs.
BENCHMARK(BM_CaptureToConfirm)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    BoothModule::setDirectory(QStringLiteral(LUMORA_BOOTH_DIR));
    // Has to be set before QApplication is constructed, which is when Qt loads its platform
    // plugin. A value already in the environment wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    AppPaths::applyIdentity();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Still -1 when a filter left CaptureToConfirm out, and then nothing is printed.
    if (g_captureRatio >= 0) std::printf("capture-to-confirm ratio: %.2f\n", g_captureRatio);
    return 0;
}
