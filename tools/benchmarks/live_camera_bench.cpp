// The live camera page's decodes: a 24 MP JPEG decoded for the preview at a
// width of 1200 beside a bare QImageReader scaled decode of the same file,
// and the memory a strip of 100 photos holds for its thumbnails. The ratios
// the goals are stated in are printed at the end.
// Typical use:
//   QT_QPA_PLATFORM=offscreen build/tools/benchmarks/live-camera-bench
#include <algorithm>
#include <cstdio>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QLinearGradient>
#include <QPainter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "app/app_paths.h"
#include "guest/live_photo_images.h"
#include "guest/ui/live_camera_screen.h"
#include "platform/booth_module.h"

namespace {

// Made on the first call and removed at exit with everything in it. The fixtures are written here,
// and main points HOME and the XDG directories at it.
QTemporaryDir& home() {
    static QTemporaryDir dir;
    return dir;
}

// The file name alone decides whether a fixture is reused, so a second size needs a second name;
// the same name would return the earlier picture.
QString writeJpeg(const QString& name, QSize size) {
    const QString path = home().path() + QLatin1Char('/') + name;
    if (QFile::exists(path)) return path;
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, size.width(), size.height());
    gradient.setColorAt(0, QColor(240, 200, 180));
    gradient.setColorAt(1, QColor(60, 90, 160));
    painter.fillRect(image.rect(), gradient);
    painter.setBrush(QColor(250, 230, 210));
    // The modulo keeps every centre inside the picture. At 3000 x 2000, ellipse 21 lands at x =
    // 1575 and y = 2037 % 2000 = 37.
    for (int i = 0; i < 40; ++i)
        painter.drawEllipse(QPoint(i * size.width() / 40, (i * 97) % size.height()), 120, 90);
    painter.end();
    image.save(path, "JPG", 90);
    return path;
}

QString bigPhoto() { return writeJpeg(QStringLiteral("24mp.jpg"), QSize(6000, 4000)); }

// Nanoseconds per decode, one entry a round. Both stay empty when a filter leaves the benchmark
// out, and main then prints no ratio.
std::vector<double> g_preview, g_bare;

// Takes a copy, so sorting leaves the caller's samples in order. An even count gives the upper of
// the two middle values: with 16 samples, index 8, the ninth smallest.
double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The two decodes alternate, so a busy machine slows both alike.
void BM_PreviewDecodeVsBare(benchmark::State& state) {
    const QString path = bigPhoto();
    // The clock is read while the decoded image is still alive, so freeing the pixels is not part
    // of the sample. The image is handed back for the size check.
    const auto timed = [](std::vector<double>& into, const auto& decode) {
        QElapsedTimer timer;
        timer.start();
        QImage image = decode();
        into.push_back(double(timer.nsecsElapsed()));
        benchmark::DoNotOptimize(image.constBits());
        return image;
    };
    const auto preview = [&] { return LivePhotoImages::decodeAtWidth(path, LivePhotoImages::kPreviewWidth); };
    const auto bare = [&] {
        QImageReader reader(path);
        // 6000 x 4000 brought to a width of 1200 is 1200 x 800. The size is fixed here, so a
        // change of kPreviewWidth must be matched or the size check below fails the run.
        reader.setScaledSize(QSize(1200, 800));
        return reader.read();
    };
    // Whichever decode runs first in a round pays for memory the other
    // reuses, so the two take turns at going first.
    bool previewFirst = true;
    // The benchmark's own time for a round covers both decodes together; the ratio comes from the
    // separate samples that timed() collects.
    for (auto _ : state) {
        QImage a, b;
        if (previewFirst) {
            a = timed(g_preview, preview);
            b = timed(g_bare, bare);
        } else {
            b = timed(g_bare, bare);
            a = timed(g_preview, preview);
        }
        previewFirst = !previewFirst;
        if (a.size() != b.size()) state.SkipWithError("the decodes differ in size");
    }
}
// An even number of rounds lets each decode go first equally often, eight times each.
BENCHMARK(BM_PreviewDecodeVsBare)->Unit(benchmark::kMillisecond)->Iterations(16);

struct StripFigures {
    int photos = 0;
    int thumbnails = 0;
    int widest = 0;
    qint64 heldBytes = 0;
    // What the photos would take uncompressed at four bytes a pixel, computed from the fixture's
    // size and not measured.
    qint64 fullBytes = 0;
};
StripFigures g_strip;

// The page itself with 100 photos: what its thumbnail cache holds once every
// strip item has its picture.
void BM_StripOf100(benchmark::State& state) {
    const QSize size(3000, 2000);
    const QString source = writeJpeg(QStringLiteral("strip.jpg"), size);
    QStringList paths;
    // One picture under 100 different paths, so the page gets 100 separate photos for the price of
    // one encode.
    for (int i = 0; i < 100; ++i) {
        const QString path = home().path() + QStringLiteral("/strip_%1.jpg").arg(i);
        QFile::copy(source, path);
        paths << path;
    }
    for (auto _ : state) {
        LiveCameraScreen screen;
        screen.resize(1080, 1920);
        for (const QString& path : paths) screen.provider()->addPhoto(path);
        QElapsedTimer wait;
        wait.start();
        // Events are run here by hand, as no application loop is running. The 60 second limit ends
        // a stalled wait; the shortfall then shows as fewer thumbnails than photos.
        while (screen.thumbnailCount() < paths.size() && wait.elapsed() < 60000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        StripFigures figures;
        figures.photos = int(paths.size());
        figures.thumbnails = screen.thumbnailCount();
        for (const LivePhotoPtr& photo : screen.provider()->photos()) {
            const QImage thumb = screen.thumbnailOf(photo);
            figures.widest = std::max(figures.widest, thumb.width());
            figures.heldBytes += thumb.sizeInBytes();
        }
        // The cast comes first so the product is 64-bit: 100 x 3000 x 2000 x 4 is 2,400,000,000,
        // more than a 32-bit int holds.
        figures.fullBytes = qint64(paths.size()) * size.width() * size.height() * 4;
        g_strip = figures;
        screen.release();
    }
}
BENCHMARK(BM_StripOf100)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    BoothModule::setDirectory(QStringLiteral(LUMORA_BOOTH_DIR));
    // The environment is set before QApplication exists, because Qt reads the platform choice
    // while it is constructed. Any platform the caller chose is replaced.
    qputenv("HOME", home().path().toUtf8());
    qputenv("XDG_DATA_HOME", (home().path() + "/data").toUtf8());
    qputenv("XDG_CONFIG_HOME", (home().path() + "/config").toUtf8());
    qputenv("XDG_CACHE_HOME", (home().path() + "/cache").toUtf8());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    AppPaths::applyIdentity();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!g_preview.empty()) {
        const double preview = median(g_preview) / 1e6;
        const double bare = median(g_bare) / 1e6;
        std::fprintf(stderr,
                     "24 MP preview decode at width 1200: %.1f ms, bare QImageReader scaled decode "
                     "%.1f ms\n",
                     preview, bare);
        std::fprintf(stderr, "preview decode ratio: %.2f (goal <= 1.2)\n", preview / bare);
    }
    if (g_strip.photos) {
        std::fprintf(stderr,
                     "strip of %d photos: %d thumbnails held, widest %d px, %.1f MB held (%.1f MB "
                     "as full bitmaps)\n",
                     g_strip.photos, g_strip.thumbnails, g_strip.widest,
                     g_strip.heldBytes / 1048576.0, g_strip.fullBytes / 1048576.0);
        // Both conditions are needed: a strip that timed out with few thumbnails could still pass
        // the width test alone.
        std::fprintf(stderr, "strip thumbnails only 150 px: %s\n",
                     g_strip.widest <= LivePhotoImages::kThumbnailWidth &&
                             g_strip.thumbnails == g_strip.photos
                         ? "yes"
                         : "no");
    }
    return 0;
}
