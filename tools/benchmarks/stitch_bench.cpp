// Speed of the strip compositor and the shot pipeline, each beside a
// reference measured in the same run. Console lines of the code under test
// are dropped. Typical use:
//   build/tools/benchmarks/stitch-bench
#include <cstdio>
#include <iostream>

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QImageWriter>
#include <QPainter>

#include <benchmark/benchmark.h>

#include "multigrid/image_stitch_service.h"
#include "multigrid/shot_image_pipeline.h"
#include "multigrid/strip_image_codec.h"

namespace {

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

// Reference for both shot rows: a plain full-size decode of the capture.
void BM_DecodeCapture(benchmark::State& state) {
    static const QByteArray capture = encoded(scene(6000, 4000), "JPEG", 90);
    for (auto _ : state) benchmark::DoNotOptimize(QImage::fromData(capture));
}
BENCHMARK(BM_DecodeCapture)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The code's console lines go to stdout; the results go to stderr.
    if (!std::freopen("/dev/null", "w", stdout)) return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::ConsoleReporter reporter;
    reporter.SetOutputStream(&std::cerr);
    reporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
