// Speed of the strip compositor, the single-photo AI composite, the shot
// pipeline and the home screen's breathing background. A row measured
// against a reference runs both sides in turns within one run, one of each
// a round, so that a shared machine's changing load falls on both alike;
// it reports the median of the per-round ratios. The ratios the goals are
// stated in are printed last, with the load average over each ImageMagick
// row. Console lines of the code under test are dropped.
// Typical use:
//   build/tools/benchmarks/stitch-bench
//   build/tools/benchmarks/stitch-bench --benchmark_filter=ImageMagick
// The ImageMagick row runs LUMORA_IMAGEMAGICK when it is set, else the first
// of magick, convert-im6.q16 and convert found on the PATH. The photos are
// camera-like (a drawn scene under seeded sensor grain, the same bytes on
// every run); the strip rows also run on the smooth scene alone.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <vector>

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QPixmap>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <malloc.h>

#include "frames/fit_rect_for_aspect.h"
#include "frames/image_stitch_service.h"
#include "frames/strip_image_codec.h"
#include "guest/ui/home_widgets.h"
#include "multigrid/shot_image_pipeline.h"
#include "platform/booth_module.h"
#include "taking_turns.h"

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

// The load average over the last minute, as /proc/loadavg gives it.
double loadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly)) return -1;
    return file.readAll().split(' ').value(0).toDouble();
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

// Gaussian numbers from a generator of our own (xorshift64*, Box-Muller),
// so that every machine and library draws the same grain.
class Grain {
public:
    explicit Grain(quint64 seed) : m_state(seed ? seed : 1) {}
    double normal() {
        if (m_hasSpare) {
            m_hasSpare = false;
            return m_spare;
        }
        const double u = 1.0 - uniform();  // (0, 1]
        const double v = uniform();
        const double r = std::sqrt(-2.0 * std::log(u));
        m_spare = r * std::sin(2 * M_PI * v);
        m_hasSpare = true;
        return r * std::cos(2 * M_PI * v);
    }

private:
    double uniform() {  // [0, 1)
        m_state ^= m_state >> 12;
        m_state ^= m_state << 25;
        m_state ^= m_state >> 27;
        return double((m_state * 2685821657736338717ull) >> 11) * 0x1.0p-53;
    }
    quint64 m_state;
    double m_spare = 0;
    bool m_hasSpare = false;
};

// What the photos look like: a camera's, or the smooth scene alone. PNG and
// JPEG times depend on the content: a smooth gradient compresses several
// times faster than a photo does, which would flatter the encode.
enum class PhotoKind { camera, smooth };

const char* kindName(PhotoKind kind) { return kind == PhotoKind::camera ? "camera-like" : "smooth"; }

// The scene with a camera sensor's grain over it: in each channel of each
// pixel a Gaussian deviation whose spread grows with the level v as shot
// noise does, sigma = sqrt(16 + v / 5) levels (4 in black, 6.9 at mid-grey,
// 8.4 in white); the photo's JPEG and the scaling into a slot smooth much
// of it away, and what is left costs the PNG encode what a smooth picture
// does not. Seeded: the same picture on every run.
QImage photo(int width, int height, PhotoKind kind = PhotoKind::camera) {
    QImage image = scene(width, height);
    if (kind == PhotoKind::smooth) return image;
    Grain grain(quint64(width) * 7919 + quint64(height));
    const auto grained = [&grain](int level) {
        return qBound(0, int(std::lround(level + std::sqrt(16.0 + level / 5.0) * grain.normal())), 255);
    };
    for (int y = 0; y < height; ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const QRgb c = line[x];
            line[x] = qRgb(grained(qRed(c)), grained(qGreen(c)), grained(qBlue(c)));
        }
    }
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

// Qt's PNG writer at a zlib level (it maps quality q to (100 - q) * 9 / 91).
QByteArray pngAtLevel(const QImage& image, int level) {
    return encoded(image, "PNG", 100 - (level * 91 + 8) / 9);
}

using Clock = std::chrono::steady_clock;
using turns::median;
using turns::Paired;

// ---- the strip ------------------------------------------------------------------

constexpr int kStripPhotos = 4;

// A 1200 x 3600 four-slot strip, cut vertically: a 2400 x 3600 canvas.
MultiGridTemplate fourSlotStrip() {
    MultiGridTemplate t;
    t.width = 1200;
    t.height = 3600;
    t.clipType = ClipType::vertical;
    for (int i = 0; i < kStripPhotos; ++i)
        t.gridList.append(TemplateSlot{60, 60.0 + i * 860, 1080, 800, true});
    return t;
}

// A slot's photo as the shot pipeline hands it on: at most 2500 pixels a
// side, JPEG at quality 90.
const QSize kStripPhotoSize(2500, 1875);

const QByteArray& stripPhotoJpeg(PhotoKind kind = PhotoKind::camera) {
    static std::map<PhotoKind, QByteArray> jpegs;
    QByteArray& jpeg = jpegs[kind];
    if (jpeg.isEmpty()) jpeg = encoded(photo(kStripPhotoSize.width(), kStripPhotoSize.height(), kind), "JPEG", 90);
    return jpeg;
}

const QList<MultiGridPhoto>& stripPhotos() {
    static const QList<MultiGridPhoto> photos(kStripPhotos, MultiGridPhoto{stripPhotoJpeg(), {}});
    return photos;
}

const QByteArray& frame() {
    static const QByteArray png = [] {
        QImage image(1200, 3600, QImage::Format_ARGB32);
        image.fill(QColor(200, 60, 120));
        QPainter p(&image);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        for (int i = 0; i < kStripPhotos; ++i)
            p.fillRect(QRect(60, 60 + i * 860, 1080, 800), Qt::transparent);
        p.end();
        return pngAtLevel(image, 6);
    }();
    return png;
}

void BM_StitchStrip(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(ImageStitchService::renderMultiGrid(
            std::nullopt, std::nullopt, frame(), stripPhotos(), fourSlotStrip()));
    }
}
BENCHMARK(BM_StitchStrip)->Unit(benchmark::kMillisecond)->UseRealTime();

// The strip's input files in a folder of their own, as ImageMagick reads them.
struct StripFiles {
    QTemporaryDir dir;
    QString photo(int i) const { return dir.filePath(QStringLiteral("photo%1.jpg").arg(i)); }
    QString frame() const { return dir.filePath(QStringLiteral("frame.png")); }
    QString ours() const { return dir.filePath(QStringLiteral("ours.png")); }
    QString oursJpeg() const { return dir.filePath(QStringLiteral("ours.jpg")); }
    QString theirs() const { return dir.filePath(QStringLiteral("imagemagick.png")); }
    QString theirsJpeg() const { return dir.filePath(QStringLiteral("imagemagick.jpg")); }
    QString theirsAtLevel() const { return dir.filePath(QStringLiteral("imagemagick-level.png")); }
    QString theirsAtLevelJpeg() const { return dir.filePath(QStringLiteral("imagemagick-level.jpg")); }
    bool write(PhotoKind kind) {
        if (!dir.isValid()) return false;
        const auto put = [](const QString& path, const QByteArray& bytes) {
            QFile file(path);
            return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
        };
        for (int i = 0; i < kStripPhotos; ++i) {
            if (!put(photo(i), stripPhotoJpeg(kind))) return false;
        }
        return put(frame(), ::frame());
    }
};

QString imageMagick() {
    const QString chosen = qEnvironmentVariable("LUMORA_IMAGEMAGICK");
    if (!chosen.isEmpty()) return chosen;
    // Debian's convert is an alternatives link to convert-im6.q16; the
    // binary itself keeps any launcher on the PATH out of the figure.
    for (const char* name : {"magick", "convert-im6.q16", "convert"}) {
        const QString path = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!path.isEmpty()) return path;
    }
    return {};
}

// The version line ImageMagick prints, for the figures' record.
QString imageMagickVersion(const QString& program) {
    QProcess child;
    child.start(program, {QStringLiteral("-version")});
    if (!child.waitForFinished(10000)) return {};
    const QString first = QString::fromUtf8(child.readAllStandardOutput()).section(QLatin1Char('\n'), 0, 0);
    return first.startsWith(QLatin1String("Version: ")) ? first.mid(9).trimmed() : first.trimmed();
}

// ImageMagick drawing what renderMultiGrid draws for fourSlotStrip(): a
// white canvas, each photo decoded once, cover-cropped and scaled to its
// slot, placed in both halves, the frame over both halves, an 8-bit RGB
// PNG and the JPEG the upload takes (quality 92, 4:2:0 as ours), to png and
// jpeg. `quality` is ImageMagick's PNG quality (tens: zlib level, units:
// row filter); none keeps its default.
QStringList imageMagickArguments(const StripFiles& files, const QString& quality, const QString& png,
                                 const QString& jpeg) {
    const MultiGridTemplate t = fourSlotStrip();
    QStringList args{QStringLiteral("-size"),
                     QStringLiteral("%1x%2").arg(int(t.width * 2)).arg(int(t.height)),
                     QStringLiteral("xc:white")};
    for (int i = 0; i < kStripPhotos; ++i) {
        const TemplateSlot& slot = t.gridList[i];
        const QRect crop = ImageStitchService::coverSourceRect(QSizeF(kStripPhotoSize),
                                                               QSizeF(slot.width, slot.height))
                               .toRect();
        const QString name = QStringLiteral("mpr:photo%1").arg(i);
        args << QStringLiteral("(") << files.photo(i) << QStringLiteral("-crop")
             << QStringLiteral("%1x%2+%3+%4")
                    .arg(crop.width())
                    .arg(crop.height())
                    .arg(crop.x())
                    .arg(crop.y())
             << QStringLiteral("+repage") << QStringLiteral("-resize")
             << QStringLiteral("%1x%2!").arg(int(slot.width)).arg(int(slot.height))
             << QStringLiteral("-write") << name << QStringLiteral("+delete")
             << QStringLiteral(")");
        for (double dx : {0.0, t.width}) {
            args << name << QStringLiteral("-geometry")
                 << QStringLiteral("+%1+%2").arg(int(slot.x + dx)).arg(int(slot.y))
                 << QStringLiteral("-composite");
        }
    }
    args << QStringLiteral("(") << files.frame() << QStringLiteral("-resize")
         << QStringLiteral("%1x%2!").arg(int(t.width)).arg(int(t.height))
         << QStringLiteral("-write") << QStringLiteral("mpr:frame") << QStringLiteral("+delete")
         << QStringLiteral(")");
    for (double dx : {0.0, t.width}) {
        args << QStringLiteral("mpr:frame") << QStringLiteral("-geometry")
             << QStringLiteral("+%1+0").arg(int(dx)) << QStringLiteral("-composite");
    }
    if (!quality.isEmpty()) args << QStringLiteral("-quality") << quality;
    args << QStringLiteral("-depth") << QStringLiteral("8") << QStringLiteral("-write")
         << QStringLiteral("PNG24:") + png << QStringLiteral("-quality")
         << QString::number(StitchedImage::kJpegQuality) << QStringLiteral("-sampling-factor")
         << QStringLiteral("4:2:0") << QStringLiteral("JPG:") + jpeg;
    return args;
}

// The mean difference of two pictures of one size, in levels of 255 per
// channel; -1 when they cannot be compared.
double meanDifference(const QString& a, const QString& b) {
    const QImage x = QImage(a).convertToFormat(QImage::Format_RGB32);
    const QImage y = QImage(b).convertToFormat(QImage::Format_RGB32);
    if (x.isNull() || x.size() != y.size()) return -1;
    double sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        const QRgb* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const QRgb* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col) {
            sum += std::abs(qRed(p[col]) - qRed(q[col])) +
                   std::abs(qGreen(p[col]) - qGreen(q[col])) +
                   std::abs(qBlue(p[col]) - qBlue(q[col]));
        }
    }
    return sum / (3.0 * x.width() * x.height());
}

// What one ImageMagick row found, by photo kind, for the summary.
struct ImageMagickFigure {
    turns::Sides sides;  // ours, ImageMagick at its default level, at ours
    double oursKb = 0, defaultKb = 0, levelKb = 0;
    double loadBefore = 0, loadAfter = 0;
};
std::map<PhotoKind, ImageMagickFigure> g_imageMagick;
QString g_imageMagickVersion;

// The strip compositor and ImageMagick in turns, on the same files, each
// writing its PNG and JPEG to files; ImageMagick twice a round: at its
// default PNG quality (zlib level 7, adaptive row filters) and told our
// zlib level (adaptive filters kept), to show what the level alone is
// worth. Argument: the photo kind (0 camera-like, 1 smooth).
void BM_StripVsImageMagick(benchmark::State& state) {
    const PhotoKind kind = state.range(0) == 0 ? PhotoKind::camera : PhotoKind::smooth;
    state.SetLabel(kindName(kind));
    const QString program = imageMagick();
    if (program.isEmpty()) {
        state.SkipWithError("ImageMagick not found (set LUMORA_IMAGEMAGICK)");
        return;
    }
    g_imageMagickVersion = imageMagickVersion(program);
    StripFiles files;
    if (!files.write(kind)) {
        state.SkipWithError("cannot write the input files");
        return;
    }
    const QStringList atDefault = imageMagickArguments(files, QString(), files.theirs(), files.theirsJpeg());
    const QStringList atLevel = imageMagickArguments(files, QString::number(StripImageCodec::kPngLevel * 10 + 5),
                                                     files.theirsAtLevel(), files.theirsAtLevelJpeg());
    const auto ours = [&] {
        const auto read = [](const QString& path) -> std::optional<QByteArray> {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
            return file.readAll();
        };
        QList<MultiGridPhoto> photos;
        for (int i = 0; i < kStripPhotos; ++i)
            photos.append(MultiGridPhoto{read(files.photo(i)).value_or(QByteArray()), {}});
        const std::optional<StitchedImage> strip = ImageStitchService::renderMultiGrid(
            std::nullopt, std::nullopt, read(files.frame()), photos, fourSlotStrip());
        const auto write = [](const QString& path, const QByteArray& bytes) {
            QFile out(path);
            return out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size();
        };
        return strip && strip->jpeg && write(files.ours(), strip->png) &&
               write(files.oursJpeg(), *strip->jpeg);
    };
    const auto theirs = [&](const QStringList& args) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(program, args);
        return child.waitForFinished(-1) && child.exitStatus() == QProcess::NormalExit &&
               child.exitCode() == 0;
    };
    // The reference must draw the same strip, or the ratio means nothing.
    if (!ours() || !theirs(atDefault) || !theirs(atLevel)) {
        state.SkipWithError(
            qPrintable(QStringLiteral("a side failed (ImageMagick: %1)").arg(program)));
        return;
    }
    const double difference = meanDifference(files.ours(), files.theirs());
    const double jpegDifference = meanDifference(files.oursJpeg(), files.theirsJpeg());
    const double levelDifference = meanDifference(files.theirs(), files.theirsAtLevel());
    if (difference < 0 || difference > 3 || jpegDifference < 0 || jpegDifference > 3 || levelDifference != 0) {
        state.SkipWithError(qPrintable(
            QStringLiteral("ImageMagick drew another strip (mean difference %1, JPEG %2, at our level %3)")
                .arg(difference)
                .arg(jpegDifference)
                .arg(levelDifference)));
        return;
    }
    ImageMagickFigure figure;
    figure.loadBefore = loadAverage();
    figure.sides = turns::takeSides(
        state, {ours, [&] { return theirs(atDefault); }, [&] { return theirs(atLevel); }},
        "the compositor or ImageMagick failed");
    figure.loadAfter = loadAverage();
    if (figure.sides.rounds == 0) return;
    const auto kb = [](const QString& path) { return double(QFileInfo(path).size()) / 1024; };
    figure.oursKb = kb(files.ours());
    figure.defaultKb = kb(files.theirs());
    figure.levelKb = kb(files.theirsAtLevel());
    state.counters["mean_difference"] = difference;
    state.counters["faster_than_default"] = figure.sides.ratio[1];
    state.counters["faster_than_level"] = figure.sides.ratio[2];
    state.counters["ours_KB"] = figure.oursKb;
    state.counters["imagemagick_KB"] = figure.defaultKb;
    g_imageMagick[kind] = figure;
}
BENCHMARK(BM_StripVsImageMagick)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(7);

// The encode of the finished strip at each zlib level, the levels taking
// turns round by round: the median time and the size of each.
struct LevelFigure {
    double ms = 0;
    double kb = 0;
};
std::map<int, LevelFigure> g_levels;

void BM_StripPngLevels(benchmark::State& state) {
    const std::optional<StitchedImage> stitched = ImageStitchService::renderMultiGrid(
        std::nullopt, std::nullopt, frame(), stripPhotos(), fourSlotStrip());
    const QImage strip = stitched ? QImage::fromData(stitched->png) : QImage();
    if (strip.isNull()) {
        state.SkipWithError("the strip was not made");
        return;
    }
    const std::vector<int> levels{1, 2, 3, 4, 5, 6};
    std::map<int, std::vector<double>> times;
    std::map<int, qsizetype> sizes;
    size_t round = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < levels.size(); ++i) {
            const int level = levels[(i + round) % levels.size()];
            const auto start = Clock::now();
            const QByteArray bytes = pngAtLevel(strip, level);
            times[level].push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            sizes[level] = bytes.size();
        }
        ++round;
    }
    for (int level : levels) {
        g_levels[level] = LevelFigure{median(times[level]), double(sizes[level]) / 1024};
        state.counters["L" + std::to_string(level) + "_ms"] = g_levels[level].ms;
    }
}
BENCHMARK(BM_StripPngLevels)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// ---- the shot pipeline ----------------------------------------------------------

const QByteArray& capture() {
    static const QByteArray jpeg = encoded(photo(6000, 4000), "JPEG", 90);
    return jpeg;
}

// Each shot beside a plain full-size decode of the same capture.
void BM_ShotOverDecode(benchmark::State& state) {
    const bool full = state.range(0) == 1;
    const auto quality =
        full ? ShotImagePipeline::Quality::full : ShotImagePipeline::Quality::thumbnail;
    turns::take(
        state, full ? "shot_full" : "shot_thumbnail",
        [&] {
            return ShotImagePipeline::renderShotJpeg(capture(), ShotGeometry{1, true, 0.75},
                                                     quality)
                .has_value();
        },
        [&] { return !QImage::fromData(capture()).isNull(); });
}
BENCHMARK(BM_ShotOverDecode)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(9);

// ---- the single-photo AI composite ------------------------------------------

// A 1200 x 1800 frame cut vertically (a 2400 x 1800 canvas) with a 1024 x
// 1536 JPEG AI image, frame and top-layer PNGs, a QR code and two
// decorations.
const AiPhotoStitchRequest& aiRequest() {
    static const AiPhotoStitchRequest request = [] {
        AiPhotoStitchRequest r;
        r.aiImage = encoded(photo(1024, 1536), "JPEG", 90);
        QImage frame(1200, 1800, QImage::Format_ARGB32);
        frame.fill(QColor(200, 60, 120));
        QPainter p(&frame);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.fillRect(QRect(100, 140, 1000, 1333), Qt::transparent);
        p.end();
        r.frame = pngAtLevel(frame, 6);
        QImage top(1200, 1800, QImage::Format_ARGB32);
        top.fill(Qt::transparent);
        QPainter(&top).fillRect(QRect(0, 1600, 1200, 200), QColor(255, 255, 255, 160));
        r.topLayer = pngAtLevel(top, 6);
        r.qrImage = pngAtLevel(scene(300, 300), 6);
        const QByteArray decoration = pngAtLevel(scene(200, 200), 6);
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

// What the composite cannot do without, in plain QImage and QPainter calls:
// a full-size decode of each layer, the same smooth draws into both halves,
// one PNG encode at the compositor's level and the JPEG the upload takes.
bool aiPhotoFloor() {
    const AiPhotoStitchRequest& r = aiRequest();
    const QSizeF half(r.frameWidth, r.frameHeight);
    QImage canvas(int(half.width() * 2), int(half.height()), QImage::Format_RGB32);
    canvas.fill(Qt::white);
    QPainter p(&canvas);
    p.setRenderHints(QPainter::SmoothPixmapTransform | QPainter::Antialiasing);
    const auto twice = [&](const QImage& image, const QRectF& target, const QRectF& source) {
        p.drawImage(target, image, source);
        p.drawImage(target.translated(half.width(), 0), image, source);
    };
    const QImage ai = QImage::fromData(r.aiImage);
    twice(ai, r.aiBox,
          fitRectForAspect(r.aiBox.width() / r.aiBox.height(), QSizeF(ai.size()), true));
    for (const QByteArray* whole : {&*r.frame, &*r.topLayer}) {
        const QImage layer = QImage::fromData(*whole);
        twice(layer, QRectF(QPointF(0, 0), half), layer.rect());
    }
    const QImage qr = QImage::fromData(*r.qrImage);
    twice(qr, *r.qrBox, qr.rect());
    for (const StitchLayer& d : r.decorations) {
        const QImage layer = QImage::fromData(d.bytes);
        twice(layer, d.rect(), layer.rect());
    }
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "PNG");
    writer.setQuality(StripImageCodec::kPngWriterQuality);
    return writer.write(canvas) && !encoded(canvas, "JPEG", StitchedImage::kJpegQuality).isEmpty();
}

void BM_StitchAiPhotoOverFloor(benchmark::State& state) {
    aiRequest();
    turns::take(
        state, "ai_photo",
        [] { return ImageStitchService::renderAiPhoto(aiRequest()).has_value(); }, aiPhotoFloor);
}
BENCHMARK(BM_StitchAiPhotoOverFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(21);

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

// The scale of frame i of a breathing half-cycle of 20 s at 60 frames a second.
double breathingScale(int i) { return 1.0 + 0.05 * (i % 1200) / 1200.0; }

// One frame of the home screen's background as the breathing moves it (the
// new scale, the events: a finished step arrives, the paint) beside one
// drawPixmap of the cached picture.
void BM_BreathingFrameOverDrawPixmap(benchmark::State& state) {
    const QImage picture = scene(1920, 1200);
    QImage target(1080, 1920, QImage::Format_ARGB32_Premultiplied);
    BreathingBackground background;
    background.resize(1080, 1920);
    background.setPicture(picture);
    const QPixmap cached =
        QPixmap::fromImage(BreathingBackground::coverPicture(picture, QSize(1080, 1920), false));
    int step = 0;
    turns::take(
        state, "breathing",
        [&] {
            background.setScale(breathingScale(step++));
            QCoreApplication::processEvents();
            background.render(&target);
            benchmark::DoNotOptimize(target.constBits());
            return true;
        },
        [&] {
            QPainter p(&target);
            p.drawPixmap(0, 0, cached);
            p.end();
            benchmark::DoNotOptimize(target.constBits());
            return true;
        });
}
BENCHMARK(BM_BreathingFrameOverDrawPixmap)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2);

// The worker's part: one step of the picture through the breathing
// transform; a half-cycle of 20 s takes one per half pixel the edge moves.
void BM_BreathingStep(benchmark::State& state) {
    const QImage cached =
        BreathingBackground::coverPicture(scene(1920, 1200), QSize(1080, 1920), false);
    int step = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            BreathingBackground::renderStep(cached, breathingScale(step += 13)));
    state.counters["steps_per_20s"] = 0.05 * 1920 / 2 / BreathingBackground::kStepPx;
}
BENCHMARK(BM_BreathingStep)->Unit(benchmark::kMillisecond)->MinTime(2);

std::string fixed(double value, int decimals) {
    return QString::number(value, 'f', decimals).toStdString();
}
std::string ms(double value) { return fixed(value, value >= 100 ? 0 : value >= 10 ? 1 : 2); }

// Prints the usual table, then the figures the goals are stated in.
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
        if (g_levels.count(6)) {
            const LevelFigure base = g_levels[6];
            out << "strip PNG by zlib level (median of turns; against level 6, Qt's default):\n";
            for (const auto& [level, figure] : g_levels) {
                out << "  level " << level
                    << (level == StripImageCodec::kPngLevel ? " (used)" : "       ") << ": "
                    << ms(figure.ms) << " ms, " << fixed(figure.kb, 0) << " KB, "
                    << fixed(100 * (figure.kb / base.kb - 1), 1) << " % more bytes, "
                    << fixed(figure.ms / base.ms, 2) << "x the time\n";
            }
        }
        const auto reference = [&](const char* key, const char* label) {
            if (!turns::results().count(key)) return;
            const Paired& p = turns::results()[key];
            out << label << ": " << ms(p.subjectMs) << " ms vs " << ms(p.referenceMs) << " ms, "
                << fixed(p.ratio, 2) << "x (" << p.rounds << " rounds, no goal)\n";
        };
        reference("shot_full", "full shot beside a plain decode of the capture");
        reference("shot_thumbnail", "thumbnail shot beside a plain decode of the capture");

        out << "\ngoals (each the median of the per-round ratios, the sides taking turns):\n";
        if (!g_imageMagick.empty()) {
            out << "  strip 2400 x 3600 against " << g_imageMagickVersion.toStdString()
                << " on the same files, PNG and JPEG each:\n";
        }
        for (const auto& [kind, figure] : g_imageMagick) {
            const turns::Sides& s = figure.sides;
            out << "    " << kindName(kind) << " photos, load average " << fixed(figure.loadBefore, 1)
                << " to " << fixed(figure.loadAfter, 1) << ", " << s.rounds << " rounds:\n"
                << "      ImageMagick at its default PNG level (zlib 7): " << fixed(s.ratio[1], 2)
                << "x faster (" << ms(s.ms[0]) << " ms vs " << ms(s.ms[1]) << " ms, "
                << fixed(figure.oursKb, 0) << " KB vs " << fixed(figure.defaultKb, 0)
                << " KB; goal: at least 5x)\n"
                << "      ImageMagick at our zlib level " << StripImageCodec::kPngLevel << ": "
                << fixed(s.ratio[2], 2) << "x faster (" << ms(s.ms[2]) << " ms, "
                << fixed(figure.levelKb, 0) << " KB; no goal)\n";
        }
        if (turns::results().count("ai_photo")) {
            const Paired& p = turns::results()["ai_photo"];
            out << "  stitchAiPhoto beside its unavoidable calls: " << fixed(p.ratio, 3) << "x ("
                << ms(p.subjectMs) << " ms vs " << ms(p.referenceMs) << " ms, " << p.rounds
                << " rounds; goal: at most 1.1x)\n";
        }
        if (turns::results().count("breathing")) {
            const Paired& p = turns::results()["breathing"];
            out << "  breathing frame beside one drawPixmap of the cached picture: "
                << fixed(p.ratio, 2) << "x (" << ms(p.subjectMs) << " ms vs " << ms(p.referenceMs)
                << " ms, " << p.rounds << " rounds; goal: at most 1.5x)\n";
        }
        if (m_ms.count("BM_BreathingStep") && m_counters.count("steps_per_20s")) {
            out << "  breathing steps in the worker: " << ms(m_ms["BM_BreathingStep"])
                << " ms each, " << fixed(m_counters["steps_per_20s"], 0)
                << " per 20 s half-cycle\n";
        }
        if (m_counters.count("peak_extra_MB")) {
            out << "  stitchAiPhoto peak memory: " << fixed(m_counters["peak_extra_MB"], 1)
                << " MB above the start (goal: below " << fixed(m_counters["bound_MB"], 1)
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
