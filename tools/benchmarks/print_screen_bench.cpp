// The print screen's backdrop: the blur of a 1200 x 1800 composite at
// screen size through the eighth-size shortcut, against the direct sigma-60
// Gaussian it stands in for. The direct run also reports how far apart the
// two pictures are (mean absolute grey-level difference).
#include <cmath>

#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

#include <benchmark/benchmark.h>

#include "platform/booth_module.h"
#include "imaging/backdrop_blur.h"

namespace {

const QSize kScreen(1920, 1080);

const QImage& composite() {
    static const QImage image = [] {
        QImage made(1200, 1800, QImage::Format_RGB32);
        QPainter p(&made);
        QLinearGradient g(0, 0, 1200, 1800);
        g.setColorAt(0, QColor(250, 220, 190));
        g.setColorAt(1, QColor(60, 110, 190));
        p.fillRect(made.rect(), g);
        // Sharp detail, so the blur has something to smooth.
        for (int i = 0; i < 60; ++i) {
            p.fillRect(QRect((i * 97) % 1100, (i * 151) % 1700, 40 + i % 5 * 20, 30 + i % 7 * 15),
                       QColor((i * 53) % 255, (i * 91) % 255, (i * 37) % 255));
        }
        p.end();
        return made;
    }();
    return image;
}

double meanGreyDifference(const QImage& a, const QImage& b) {
    const QImage ga = a.convertToFormat(QImage::Format_Grayscale8);
    const QImage gb = b.convertToFormat(QImage::Format_Grayscale8);
    double total = 0;
    for (int y = 0; y < ga.height(); ++y) {
        const uchar* la = ga.constScanLine(y);
        const uchar* lb = gb.constScanLine(y);
        for (int x = 0; x < ga.width(); ++x) total += std::abs(int(la[x]) - int(lb[x]));
    }
    return total / (double(ga.width()) * ga.height());
}

void BM_BackdropShortcut(benchmark::State& state) {
    const QImage& source = composite();
    for (auto _ : state) benchmark::DoNotOptimize(blurredBackdrop(source, kScreen));
}
BENCHMARK(BM_BackdropShortcut)->Unit(benchmark::kMillisecond);

void BM_BackdropDirectSigma60(benchmark::State& state) {
    const QImage& source = composite();
    QImage direct;
    for (auto _ : state) {
        direct = directlyBlurredBackdrop(source, kScreen);
        benchmark::DoNotOptimize(direct);
    }
    state.counters["mean_grey_diff"] = meanGreyDifference(blurredBackdrop(source, kScreen), direct);
}
BENCHMARK(BM_BackdropDirectSigma60)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    BoothModule::setDirectory(QStringLiteral(LUMORA_BOOTH_DIR));
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
