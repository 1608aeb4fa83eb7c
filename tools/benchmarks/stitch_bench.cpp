// Speed of the strip compositor, the single-photo AI composite, the shot
// pipeline and the home screen's breathing background, each beside a
// reference measured in the same run; the ratios the goals are stated in
// are printed at the end. Console lines of the code under test are dropped.
// Typical use:
//   build/tools/benchmarks/stitch-bench
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>

#include <QBuffer>
#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QImageWriter>
#include <QPainter>

#include <malloc.h>

#include <benchmark/benchmark.h>

#include "guest/ui/home_widgets.h"
#include "multigrid/image_stitch_service.h"
#include "multigrid/shot_image_pipeline.h"
#include "multigrid/strip_image_codec.h"
#include "platform/booth_module.h"

namespace {

// A field of /proc/self/status in MB ("VmRSS:", "VmHWM:"); VmHWM is the
// peak, which resetPeakRss() sets back to the current size.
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
    return kb / 1024;
}

void resetPeakRss() {
    if (FILE* refs = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", refs);
        std::fclose(refs);
    }
}

QImage scene(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient gradient(0, 0, width, height);
    gradient.setColorAt(0, QColor(240, 200, 180));
    gradient.setColorAt(1, QColor(60, 90, 160));
    p.fillRect(image.rect(), gradient);
    p.setBrush(QColor(250, 230, 210));
    p.drawEllipse(QRectF(width * 0.3, height * 0.2, width * 0.4, height * 0.6));
    return image;
}

QByteArray encoded(const QImage& image, const char* format, int quality) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    writer.write(image);
    return bytes;
}

// A 1200 x 3600 four-slot strip, cut vertically: a 2400 x 3600 canvas.
MultiGridTemplate fourSlotStrip() {
    MultiGridTemplate t;
    t.width = 1200;
    t.height = 3600;
    t.clipType = ClipType::vertical;
    for (int i = 0; i < 4; ++i) t.gridList.append(TemplateSlot{60, 60.0 + i * 860, 1080, 800, true});
    return t;
}

const QList<MultiGridPhoto>& stripPhotos() {
    static const QList<MultiGridPhoto> photos = [] {
        const QByteArray jpeg = encoded(scene(2500, 1875), "JPEG", 90);
        return QList<MultiGridPhoto>(4, MultiGridPhoto{jpeg, {}});
    }();
    return photos;
}

const QByteArray& frame() {
    static const QByteArray png = [] {
        QImage image(1200, 3600, QImage::Format_ARGB32);
        image.fill(QColor(200, 60, 120));
        QPainter p(&image);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        for (int i = 0; i < 4; ++i) p.fillRect(QRect(60, 60 + i * 860, 1080, 800), Qt::transparent);
        return encoded(image, "PNG", -1);
    }();
    return png;
}

void BM_StitchStrip(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            ImageStitchService::renderMultiGrid(std::nullopt, std::nullopt, frame(), stripPhotos(), fourSlotStrip()));
    }
}
BENCHMARK(BM_StitchStrip)->Unit(benchmark::kMillisecond);

// The encode of the finished strip: the compositor's (-1) against the
// fastest (100) and the strongest (0) PNG level, with the sizes they give.
void BM_StripPng(benchmark::State& state) {
    static const QImage strip = scene(2400, 3600);
    const int quality = int(state.range(0));
    qint64 size = 0;
    for (auto _ : state) {
        const QByteArray bytes =
            quality == -1 ? StripImageCodec::encodePng(strip).value_or(QByteArray()) : encoded(strip, "PNG", quality);
        size = bytes.size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["KB"] = double(size) / 1024;
}
BENCHMARK(BM_StripPng)->Arg(-1)->Arg(100)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_ShotFull(benchmark::State& state) {
    static const QByteArray capture = encoded(scene(6000, 4000), "JPEG", 90);
    for (auto _ : state) {
        benchmark::DoNotOptimize(ShotImagePipeline::renderShotJpeg(capture, ShotGeometry{1, true, 0.75},
                                                                   ShotImagePipeline::Quality::full));
    }
}
BENCHMARK(BM_ShotFull)->Unit(benchmark::kMillisecond);

void BM_ShotThumbnail(benchmark::State& state) {
    static const QByteArray capture = encoded(scene(6000, 4000), "JPEG", 90);
    for (auto _ : state) {
        benchmark::DoNotOptimize(ShotImagePipeline::renderShotJpeg(capture, ShotGeometry{1, true, 0.75},
                                                                   ShotImagePipeline::Quality::thumbnail));
    }
}
BENCHMARK(BM_ShotThumbnail)->Unit(benchmark::kMillisecond);

// ---- the single-photo AI composite ------------------------------------------

// A 1200 x 1800 frame cut vertically (a 2400 x 1800 canvas) with a 1024 x
// 1536 JPEG AI image, frame and top-layer PNGs, a QR code and two
// decorations.
const AiPhotoStitchRequest& aiRequest() {
    static const AiPhotoStitchRequest request = [] {
        AiPhotoStitchRequest r;
        r.aiImage = encoded(scene(1024, 1536), "JPEG", 90);
        QImage frame(1200, 1800, QImage::Format_ARGB32);
        frame.fill(QColor(200, 60, 120));
        QPainter p(&frame);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.fillRect(QRect(100, 140, 1000, 1333), Qt::transparent);
        p.end();
        r.frame = encoded(frame, "PNG", -1);
        QImage top(1200, 1800, QImage::Format_ARGB32);
        top.fill(Qt::transparent);
        QPainter(&top).fillRect(QRect(0, 1600, 1200, 200), QColor(255, 255, 255, 160));
        r.topLayer = encoded(top, "PNG", -1);
        r.qrImage = encoded(scene(300, 300), "PNG", -1);
        const QByteArray decoration = encoded(scene(200, 200), "PNG", -1);
        r.decorations = {StitchLayer{decoration, 60, 1560, 150, 150},
                         StitchLayer{decoration, 990, 60, 150, 150}};
        r.clipType = ClipType::vertical;
        r.frameWidth = 1200;
        r.frameHeight = 1800;
        r.aiBox = QRectF(100, 140, 1000, 1333);
        r.qrBox = QRectF(950, 1560, 200, 200);
        return r;
    }();
    return request;
}

QList<QByteArray> aiLayers() {
    const AiPhotoStitchRequest& r = aiRequest();
    QList<QByteArray> layers{r.aiImage, *r.frame, *r.topLayer, *r.qrImage};
    for (const StitchLayer& d : r.decorations) layers << d.bytes;
    return layers;
}

void BM_StitchAiPhoto(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(ImageStitchService::renderAiPhoto(aiRequest()));
}
BENCHMARK(BM_StitchAiPhoto)->Unit(benchmark::kMillisecond)->MinTime(3);

// What the composite cannot do without: a decode per layer, the same
// scaled draws into both halves and one PNG encode at the same level.
void BM_StitchAiPhotoFloor(benchmark::State& state) {
    const AiPhotoStitchRequest& r = aiRequest();
    const QSizeF half(1200, 1800);
    for (auto _ : state) {
        QImage canvas(2400, 1800, QImage::Format_RGB32);
        canvas.fill(Qt::white);
        QPainter p(&canvas);
        p.setRenderHints(QPainter::SmoothPixmapTransform | QPainter::Antialiasing);
        auto twice = [&](const QImage& image, const QRectF& target, const QRectF& source) {
            p.drawImage(target, image, source);
            p.drawImage(target.translated(half.width(), 0), image, source);
        };
        const QImage ai = StripImageCodec::decode(r.aiImage);
        twice(ai, r.aiBox,
              QRectF(0, 0, ai.width(), ai.width() * r.aiBox.height() / r.aiBox.width()));
        for (const QByteArray* whole : {&*r.frame, &*r.topLayer}) {
            const QImage layer = StripImageCodec::decode(*whole);
            twice(layer, QRectF(QPointF(0, 0), half), layer.rect());
        }
        const QImage qr = StripImageCodec::decode(*r.qrImage);
        twice(qr, *r.qrBox, qr.rect());
        for (const StitchLayer& d : r.decorations) {
            const QImage layer = StripImageCodec::decode(d.bytes);
            twice(layer, d.rect(), layer.rect());
        }
        p.end();
        benchmark::DoNotOptimize(StripImageCodec::encodePng(canvas));
    }
}
BENCHMARK(BM_StitchAiPhotoFloor)->Unit(benchmark::kMillisecond)->MinTime(3);

// The peak memory of one composite above what the process held before it.
void BM_StitchAiPhotoMemory(benchmark::State& state) {
    aiRequest();
    // What earlier rows freed goes back to the system first, so the peak
    // counts this composite's own memory.
    malloc_trim(0);
    const double before = statusMb("VmRSS:");
    resetPeakRss();
    for (auto _ : state) benchmark::DoNotOptimize(ImageStitchService::renderAiPhoto(aiRequest()));
    const double peak = statusMb("VmHWM:");
    double decoded = 0;
    for (const QByteArray& layer : aiLayers()) {
        const QImage image = QImage::fromData(layer);
        decoded += double(image.width()) * image.height() * 4;
    }
    state.counters["peak_extra_MB"] = peak - before;
    state.counters["bound_MB"] = (decoded + 2.0 * 2400 * 1800 * 4) / (1024 * 1024);
}
BENCHMARK(BM_StitchAiPhotoMemory)->Unit(benchmark::kMillisecond)->Iterations(3);

// ---- the breathing background -------------------------------------------------

const QImage& breathingPicture() {
    static const QImage cached =
        BreathingBackground::coverPicture(scene(1920, 1200), QSize(1080, 1920), false);
    return cached;
}

QImage& breathingTarget() {
    static QImage target(1080, 1920, QImage::Format_ARGB32_Premultiplied);
    return target;
}

// The scale of frame i of a breathing half-cycle of 20 s at 60 frames a second.
double breathingScale(int i) { return 1.0 + 0.05 * (i % 1200) / 1200.0; }

// One frame of the home screen's background as the breathing moves it: the
// new scale, the events (a finished step arrives), the paint.
void BM_BreathingFrame(benchmark::State& state) {
    BreathingBackground background;
    background.resize(1080, 1920);
    background.setPicture(scene(1920, 1200));
    int step = 0;
    for (auto _ : state) {
        background.setScale(breathingScale(step++));
        QCoreApplication::processEvents();
        background.render(&breathingTarget());
        benchmark::DoNotOptimize(breathingTarget().constBits());
    }
}
BENCHMARK(BM_BreathingFrame)->Unit(benchmark::kMillisecond)->MinTime(2);

// Reference: one drawPixmap of the cached picture.
void BM_BreathingReference(benchmark::State& state) {
    static const QPixmap cached = QPixmap::fromImage(breathingPicture());
    for (auto _ : state) {
        QPainter p(&breathingTarget());
        p.drawPixmap(0, 0, cached);
        p.end();
        benchmark::DoNotOptimize(breathingTarget().constBits());
    }
}
BENCHMARK(BM_BreathingReference)->Unit(benchmark::kMillisecond)->MinTime(2);

// The worker's part: one step of the picture through the breathing
// transform; a half-cycle of 20 s takes one per half pixel the edge moves.
void BM_BreathingStep(benchmark::State& state) {
    int step = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            BreathingBackground::renderStep(breathingPicture(), breathingScale(step += 13)));
    }
    state.counters["steps_per_20s"] = 0.05 * 1920 / 2 / BreathingBackground::kStepPx;
}
BENCHMARK(BM_BreathingStep)->Unit(benchmark::kMillisecond)->MinTime(2);

// Reference for both shot rows: a plain full-size decode of the capture.
void BM_DecodeCapture(benchmark::State& state) {
    static const QByteArray capture = encoded(scene(6000, 4000), "JPEG", 90);
    for (auto _ : state) benchmark::DoNotOptimize(QImage::fromData(capture));
}
BENCHMARK(BM_DecodeCapture)->Unit(benchmark::kMillisecond);

// Prints the usual table, then the ratios the goals are stated in.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median") {
                m_ms[run.run_name.function_name] = run.GetAdjustedRealTime();
                for (const auto& [name, counter] : run.counters) m_counters[name] = counter.value;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::ostream& out = GetOutputStream();
        out << "\n";
        const auto ratio = [&](const char* label, const char* row, const char* reference,
                               const char* goal) {
            if (!m_ms.count(row) || !m_ms.count(reference)) return;
            out << label << ": " << m_ms[row] << " ms vs " << m_ms[reference] << " ms, "
                << m_ms[row] / m_ms[reference] << "x (" << goal << ")\n";
        };
        ratio("stitchAiPhoto beside its unavoidable calls", "BM_StitchAiPhoto",
              "BM_StitchAiPhotoFloor", "goal: at most 1.2x");
        ratio("breathing frame beside one drawPixmap of the cached picture", "BM_BreathingFrame",
              "BM_BreathingReference", "goal: at most 1.5x");
        if (m_ms.count("BM_BreathingStep") && m_counters.count("steps_per_20s")) {
            out << "breathing steps in the worker: " << m_ms["BM_BreathingStep"] << " ms each, "
                << m_counters["steps_per_20s"] << " per 20 s half-cycle\n";
        }
        if (m_counters.count("peak_extra_MB")) {
            out << "stitchAiPhoto peak memory: " << m_counters["peak_extra_MB"]
                << " MB above the start (goal: below " << m_counters["bound_MB"]
                << " MB, the decoded layers plus two canvases)\n";
        }
    }

private:
    std::map<std::string, double> m_ms;
    std::map<std::string, double> m_counters;
};

}  // namespace

int main(int argc, char** argv) {
    BoothModule::setDirectory(QStringLiteral(LUMORA_BOOTH_DIR));
    // Widgets need an application; no screen is needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The code's console lines go to stdout; the results go to stderr.
    if (!std::freopen("/dev/null", "w", stdout)) return 1;
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    reporter.SetOutputStream(&std::cerr);
    reporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
