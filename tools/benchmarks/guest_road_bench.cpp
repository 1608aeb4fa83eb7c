// The guest road's speed and memory rows, each beside a reference measured
// in the same run; the ratios the goals are stated in are printed at the end:
// - the offline export of a 1200 x 1800 style shown 600 wide (ratio 2) with
//   a top layer: the preview painted into the big image plus its PNG encode,
//   and the paint alone (the part on the UI thread), each taking turns with
//   one PNG encode of that image at the same level (the median of the
//   per-round ratios);
// - the selection grids with 14 models and 10 styles: the heap the card
//   pictures hold once loaded, beside the bitmaps the cards show.
// Pictures come from files put in the image cache of a throwaway home, as
// the login's preload leaves them; nothing goes to the network.
// Typical use:
//   build/tools/benchmarks/guest-road-bench
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QPainter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <malloc.h>

#include "app/network_image_cache.h"
#include "app/ui/network_picture.h"
#include "guest/ui/selection_widgets.h"
#include "guest/ui/style_preview.h"
#include "platform/booth_module.h"
#include "taking_turns.h"

namespace {

QImage scene(QSize size, QColor tone) {
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(0, 0, size.width(), size.height());
    gradient.setColorAt(0, tone.lighter(150));
    gradient.setColorAt(1, tone.darker(140));
    p.fillRect(image.rect(), gradient);
    p.setBrush(QColor(250, 220, 200));
    p.drawEllipse(
        QRectF(size.width() * 0.3, size.height() * 0.2, size.width() * 0.4, size.height() * 0.5));
    return image;
}

// A frame: transparent with bands along the edges and a corner ornament.
QImage topLayer(QSize size) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const int band = size.height() / 12;
    p.fillRect(QRect(0, 0, size.width(), band), QColor(180, 40, 80));
    p.fillRect(QRect(0, size.height() - band, size.width(), band), QColor(180, 40, 80));
    p.setBrush(QColor(255, 215, 120, 200));
    p.drawEllipse(
        QRectF(size.width() * 0.75, size.height() * 0.8, size.width() * 0.2, size.width() * 0.2));
    return image;
}

QByteArray encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (QByteArray(format) == "jpg") writer.setQuality(90);
    writer.write(image);
    return bytes;
}

// The PNG the selection screen's export writes (the writer's default level).
QByteArray pngOf(const QImage& image) { return encoded(image, "png"); }

QString cached(const QString& url, const QImage& image, const char* format) {
    const QString path = NetworkImageCache::instance().filePathFor(url);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write(encoded(image, format));
    return url;
}

bool runUntil(const std::function<bool()>& done, int ms = 30000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// The offline preview of a 1200 x 1800 one-slot style with a top layer,
// shown 600 wide, all its pictures loaded.
struct ExportFixture {
    ExportFixture() {
        const QString frame = cached(QStringLiteral("https://pictures.invalid/bench-frame.png"),
                                     topLayer(QSize(1200, 1800)), "png");
        Json style =
            Json::parse(R"({"styleId": 1, "gridType": 1, "size": {"width": 1200, "height": 1800},
            "gridList": [{"x": 100, "y": 150, "width": 1000, "height": 1333}]})");
        style["backImageUrl"] = frame.toStdString();
        StylePreview::Inputs inputs;
        inputs.style = style;
        inputs.offline = true;
        inputs.photoBytes = encoded(scene(QSize(1800, 2400), QColor(90, 130, 200)), "jpg");
        // 600 + the margins wide; tall enough that the width decides.
        preview.resize(600 + 2 * StylePreview::kMargin, 1200);
        preview.setInputs(inputs);
        preview.show();
        ok = runUntil([&] {
            return preview.framePicture()->state() == NetworkPicture::State::loaded &&
                   preview.photoPicture()->state() == NetworkPicture::State::loaded;
        });
        ratio = preview.currentExportRatio();
        if (ok) reference = preview.renderForExport(ratio);
    }
    StylePreview preview;
    bool ok = false;
    double ratio = 0;
    QImage reference;
};

// Made on first use and ended by main before the application: the preview
// is a widget.
std::unique_ptr<ExportFixture> g_exportFixture;

ExportFixture& exportFixture() {
    if (!g_exportFixture) g_exportFixture = std::make_unique<ExportFixture>();
    return *g_exportFixture;
}

bool exportReady(benchmark::State& state) {
    ExportFixture& f = exportFixture();
    if (!f.ok || f.reference.size() != QSize(1200, 1800)) {
        state.SkipWithError("the preview's pictures did not load or the export is not 1200 x 1800");
        return false;
    }
    return true;
}

// The export (paint and PNG) beside one PNG encode, same level, of an image
// of that size (the composite itself, so the content compresses alike).
void BM_OfflineExportOverPng(benchmark::State& state) {
    if (!exportReady(state)) return;
    ExportFixture& f = exportFixture();
    const QImage image = f.reference;
    turns::take(
        state, "export", [&] { return !pngOf(f.preview.renderForExport(f.ratio)).isEmpty(); },
        [&] { return !pngOf(image).isEmpty(); });
}
BENCHMARK(BM_OfflineExportOverPng)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(41);

// The paint alone, the part on the UI thread, beside the same encode.
void BM_OfflineExportPaintOverPng(benchmark::State& state) {
    if (!exportReady(state)) return;
    ExportFixture& f = exportFixture();
    const QImage image = f.reference;
    turns::take(
        state, "export_paint", [&] { return !f.preview.renderForExport(f.ratio).isNull(); },
        [&] { return !pngOf(image).isEmpty(); });
}
BENCHMARK(BM_OfflineExportPaintOverPng)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(41);

size_t heapBytes() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// The two grids as the kiosk lays them out (the model panel's and the style
// panel's widths on a 1920 wide screen), filled from full-size files.
void BM_SelectionCardMemory(benchmark::State& state) {
    QList<QString> modelUrls, styleUrls;
    for (int i = 0; i < 14; ++i) {
        modelUrls << cached(QStringLiteral("https://pictures.invalid/model-%1.jpg").arg(i),
                            scene(QSize(1200, 1600), QColor::fromHsv(i * 25, 120, 200)), "jpg");
    }
    for (int i = 0; i < 10; ++i) {
        styleUrls << cached(QStringLiteral("https://pictures.invalid/style-%1.jpg").arg(i),
                            scene(QSize(1200, 1800), QColor::fromHsv(i * 35, 90, 220)), "jpg");
    }
    double held = 0, shown = 0;
    for (auto _ : state) {
        QWidget page;
        page.resize(1920, 1080);
        auto* models = new CardGrid(3, 0.8, 16, &page);
        auto* styles = new CardGrid(2, 0.75, 16, &page);
        models->setGeometry(24, 120, 1920 * 4 / 12 - 48, 900);
        styles->setGeometry(1920 * 9 / 12 + 24, 120, 1920 * 3 / 12 - 48, 900);
        page.show();
        QCoreApplication::processEvents();
        malloc_trim(0);
        const size_t before = heapBytes();
        QList<SelectionCard*> modelCards, styleCards;
        for (int i = 0; i < 14; ++i) {
            auto* card = new ModelCard;
            card->setRecord(Json::object({{"modelId", i},
                                          {"modelName", "Model"},
                                          {"logoImageUrl", modelUrls[i].toStdString()}}));
            modelCards << card;
        }
        for (int i = 0; i < 10; ++i) {
            auto* card = new StyleCard;
            card->setRecord(Json::object({{"styleId", i},
                                          {"styleName", "Style"},
                                          {"exampleImageUrl", styleUrls[i].toStdString()}}));
            styleCards << card;
        }
        models->setCards(modelCards);
        styles->setCards(styleCards);
        const QList<SelectionCard*> all = modelCards + styleCards;
        const bool loaded = runUntil([&] {
            for (SelectionCard* card : all) {
                if (card->picture()->state() != NetworkPicture::State::loaded) return false;
            }
            return true;
        });
        if (!loaded) {
            state.SkipWithError("the card pictures did not load");
            return;
        }
        // One paint of everything, so each card also holds what it shows.
        page.repaint();
        models->content()->repaint();
        styles->content()->repaint();
        QCoreApplication::processEvents();
        malloc_trim(0);
        held = double(heapBytes() - before);
        shown = 0;
        for (SelectionCard* card : all) {
            const QSizeF pixels = QSizeF(card->pictureRect().size()) * card->devicePixelRatioF();
            shown += pixels.width() * pixels.height() * 4;
        }
    }
    state.counters["card_heap_MB"] = held / (1024.0 * 1024.0);
    state.counters["card_bitmaps_MB"] = shown / (1024.0 * 1024.0);
}
BENCHMARK(BM_SelectionCardMemory)->Unit(benchmark::kMillisecond)->Iterations(3);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median") {
                for (const auto& [name, counter] : run.counters) m_counters[name] = counter.value;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::ostream& out = GetOutputStream();
        out << "\n";
        // Median of the per-round ratios, the two sides taking turns.
        const auto paired = [&](const char* key, const char* label, const char* goal) {
            if (!turns::results().count(key)) return;
            const turns::Paired& p = turns::results()[key];
            out << label << ": " << p.subjectMs << " ms vs " << p.referenceMs << " ms, " << p.ratio
                << "x (" << p.rounds << " rounds in turns; " << goal << ")\n";
        };
        paired("export", "offline export (paint + PNG) beside one PNG encode",
               "goal: at most 1.2x");
        paired("export_paint", "offline export paint (UI thread) beside one PNG encode",
               "goal: at most 0.2x");
        if (m_counters.count("card_heap_MB") && m_counters["card_bitmaps_MB"] > 0) {
            out << "selection card pictures: " << m_counters["card_heap_MB"] << " MB held vs "
                << m_counters["card_bitmaps_MB"] << " MB of on-screen bitmaps, "
                << m_counters["card_heap_MB"] / m_counters["card_bitmaps_MB"]
                << "x (goal: at most 1.5x)\n";
        }
    }

private:
    std::map<std::string, double> m_counters;
};

}  // namespace

int main(int argc, char** argv) {
    BoothModule::setDirectory(QStringLiteral(LUMORA_BOOTH_DIR));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // A throwaway home: the image cache lives there.
    QTemporaryDir home;
    if (!home.isValid()) return 1;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/.local/share").toUtf8());
    qputenv("XDG_CACHE_HOME", (home.path() + "/.cache").toUtf8());
    QApplication app(argc, argv);
    // The code's console lines go to stdout; the results go to stderr.
    if (!std::freopen("/dev/null", "w", stdout)) return 1;
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    reporter.SetOutputStream(&std::cerr);
    reporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    g_exportFixture.reset();
    return 0;
}
