// The reprint centre's memory and decode rows, each beside a reference
// measured in the same run; the ratios the goals are stated in are printed
// at the end:
// - a history grid of 50 records of 1200 x 1800 JPEG, five columns on a
//   1920 wide screen: the heap the card thumbnails hold once loaded, beside
//   the bitmaps the cards show;
// - one card decode (the file read and decoded at card size, cropped to
//   fill) beside a bare QImageReader scaled decode of the same file.
// Pictures come from files put in the image cache of a throwaway home;
// nothing goes to the network.
// Typical use:
//   build/tools/benchmarks/history-bench
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>
#include <vector>

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <malloc.h>

#include "app/network_image_cache.h"
#include "guest/ui/history_screen.h"
#include "app/ui/network_picture.h"
#include "platform/booth_module.h"

namespace {

// Measures, with Google Benchmark, the heap that a page of history cards holds and the time one
// card's picture takes to decode. Both sides draw on urls(), which on its first call writes
// generated JPEGs to the paths the image cache gives for their addresses, so main() must have
// moved the home directory before any benchmark runs. The benchmarks hand over their results as
// run times and named counters. RatioReporter collects these under plain names and, once all runs
// are over, sets them against each other, so those names must agree on both sides.
constexpr int kRecords = 50;
constexpr int kScreenWidth = 1920;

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

// Stores the picture under the path the cache itself gives for the address, creating the folder
// first because QFile does not. The path comes back whether or not the file could be written.
QString cachedJpeg(const QString& url, const QImage& image) {
    const QString path = NetworkImageCache::instance().filePathFor(url);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        QImageWriter writer(&file, "jpg");
        writer.setQuality(90);
        writer.write(image);
    }
    return path;
}

// The condition is tested before the clock, so one that already holds returns true without
// handling any events. The limit is looked at only between rounds of events, so a slow round can
// overrun it.
bool runUntil(const std::function<bool()>& done, int ms = 60000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Adds the blocks in use in the arenas to those malloc got directly by mmap; without the second
// term large buffers, such as image pixels, could be missed.
size_t heapBytes() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// The card size the screen lays out on a 1920 wide kiosk (48 margins).
QSize cardSize() {
    // With 5 columns and a spacing of 24 this is (1920 - 96 - 96) / 5 = 345, and the height
    // becomes 345 * 4 / 3 = 460.
    const int width =
        (kScreenWidth - 96 - (HistoryScreen::kColumns - 1) * HistoryScreen::kSpacing) /
        HistoryScreen::kColumns;
    return {width, width * 4 / 3};
}

QList<QString>& urls() {
    static QList<QString> list = [] {
        QList<QString> made;
        for (int i = 0; i < kRecords; ++i) {
            const QString url = QStringLiteral("https://pictures.invalid/history-%1.jpg").arg(i);
            // The hue steps by 7 to give each record its own colour; the last is 49 * 7 = 343.
            // QColor takes hues up to 359, so more than 52 records would need a smaller step.
            cachedJpeg(url, scene(QSize(1200, 1800), QColor::fromHsv(i * 7, 110, 210)));
            made << url;
        }
        return made;
    }();
    return list;
}

// Each iteration builds a new page, whose cards die with it as its children. held and shown are
// overwritten each time, so the counters report the last iteration.
void BM_HistoryGridMemory(benchmark::State& state) {
    const QList<QString>& addresses = urls();
    double held = 0, shown = 0;
    for (auto _ : state) {
        QWidget page;
        page.resize(kScreenWidth, 1080);
        page.show();
        QCoreApplication::processEvents();
        malloc_trim(0);
        // Read after the page is shown and its events are handled, so that the window's own set-up
        // is not charged to the cards.
        const size_t before = heapBytes();
        QList<HistoryCard*> cards;
        const QSize size = cardSize();
        for (int i = 0; i < kRecords; ++i) {
            auto* card = new HistoryCard(&page);
            // The remainder applies to the whole product and keeps every card's top within the
            // 1080 high page, so later rows overlap earlier ones. With 345 x 460 cards, i = 17 is
            // column 2, row 3: x = 2 * 369 = 738, y = 3 * 484 % 1000 = 452.
            card->setGeometry((i % 5) * (size.width() + 24), (i / 5) * (size.height() + 24) % 1000,
                              size.width(), size.height());
            card->setRecord(
                Json::object(
                    {{"resultId", i}, {"drawId", "d"}, {"coverUrl", addresses[i].toStdString()}}),
                nullptr);
            card->show();
            cards << card;
        }
        const bool loaded = runUntil([&] {
            for (HistoryCard* card : cards) {
                if (card->picture()->state() != NetworkPicture::State::loaded) return false;
            }
            return true;
        });
        // Leaving here sets no counters, so the summary omits the grid line.
        if (!loaded) {
            state.SkipWithError("the card thumbnails did not load");
            return;
        }
        // Paints at once, so that whatever the cards allocate while drawing is part of the reading
        // below.
        page.repaint();
        QCoreApplication::processEvents();
        malloc_trim(0);
        held = double(heapBytes() - before);
        shown = 0;
        for (HistoryCard* card : cards) {
            // Device pixels at 4 bytes each. A 345 x 460 rectangle at ratio 1 takes 634,800 bytes,
            // and fifty of them about 30.3 MB.
            const QSizeF pixels = card->cardRect().size() * card->devicePixelRatioF();
            shown += pixels.width() * pixels.height() * 4;
        }
    }
    state.counters["history_heap_MB"] = held / (1024.0 * 1024.0);
    state.counters["history_bitmaps_MB"] = shown / (1024.0 * 1024.0);
}
BENCHMARK(BM_HistoryGridMemory)->Unit(benchmark::kMillisecond)->Iterations(3);

// The card's target: its cell, the size it grows to with the focus.
QSize decodeTarget() { return cardSize(); }

// Calling urls() here also writes the files if they are not there yet; the benchmarks ask for the
// path before their loops, which keeps that work out of the timing.
QString filePath() { return NetworkImageCache::instance().filePathFor(urls().first()); }

QImage cardDecode(const QString& path, QSize target) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return NetworkPicture::decodeFor(file.readAll(), target, PictureFit::cover);
}

// The scaled size has to be set before read(), as it lets the JPEG reader scale down while
// decoding.
QImage bareDecode(const QString& path, QSize scaled) {
    QImageReader reader(path);
    reader.setScaledSize(scaled);
    return reader.read();
}

void BM_HistoryCardDecode(benchmark::State& state) {
    const QString path = filePath();
    const QSize target = decodeTarget();
    for (auto _ : state) benchmark::DoNotOptimize(cardDecode(path, target));
}
BENCHMARK(BM_HistoryCardDecode)->Unit(benchmark::kMillisecond)->MinTime(2);

// Reference: the file straight into a reader with the same scaled size.
void BM_HistoryCardDecodeReference(benchmark::State& state) {
    const QString path = filePath();
    // 1200 x 1800 must match the size urls() writes, or the two decodes no longer aim at the same
    // scale.
    const QSize scaled =
        NetworkPicture::decodeSize(QSize(1200, 1800), decodeTarget(), PictureFit::cover);
    for (auto _ : state) benchmark::DoNotOptimize(bareDecode(path, scaled));
}
BENCHMARK(BM_HistoryCardDecodeReference)->Unit(benchmark::kMillisecond)->MinTime(2);

// The two taking turns, so a busy machine slows both alike; the median of
// the pairs' ratios.
void BM_HistoryCardDecodePairs(benchmark::State& state) {
    const QString path = filePath();
    const QSize target = decodeTarget();
    const QSize scaled = NetworkPicture::decodeSize(QSize(1200, 1800), target, PictureFit::cover);
    std::vector<double> ratios;
    QElapsedTimer timer;
    for (auto _ : state) {
        timer.start();
        benchmark::DoNotOptimize(cardDecode(path, target));
        const double card = double(timer.nsecsElapsed());
        timer.start();
        benchmark::DoNotOptimize(bareDecode(path, scaled));
        const double bare = double(timer.nsecsElapsed());
        // Above 1 the card's decode is the slower: 6 ms beside 5 ms gives 1.2.
        ratios.push_back(card / bare);
    }
    // Sorted for the median; with an even count the upper of the middle two is taken, the third of
    // four.
    std::sort(ratios.begin(), ratios.end());
    state.counters["decode_pair_ratio"] = ratios.empty() ? 0 : ratios[ratios.size() / 2];
}
BENCHMARK(BM_HistoryCardDecodePairs)->Unit(benchmark::kMillisecond)->MinTime(3);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Keyed by the bare function name, without suffixes such as the minimum time, so Finalize()
    // can look it up. With repetitions the median arrives after the single runs and replaces their
    // values. Counters share one map across benchmarks, so their names must be unique.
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
        // count() goes first because operator[] would insert a missing name as 0; the second test
        // keeps the division below from a zero divisor.
        if (m_counters.count("history_heap_MB") && m_counters["history_bitmaps_MB"] > 0) {
            out << "history grid thumbnails (50 x 1200x1800 JPEG): "
                << m_counters["history_heap_MB"] << " MB held vs "
                << m_counters["history_bitmaps_MB"] << " MB of on-screen bitmaps, "
                << m_counters["history_heap_MB"] / m_counters["history_bitmaps_MB"]
                << "x (goal: at most 1.5x)\n";
        }
        // Needs both benchmarks, so a filter that leaves one out drops the line.
        if (m_ms.count("BM_HistoryCardDecode") && m_ms.count("BM_HistoryCardDecodeReference")) {
            out << "history card decode beside a bare scaled QImageReader decode: "
                << m_ms["BM_HistoryCardDecode"] << " ms vs "
                << m_ms["BM_HistoryCardDecodeReference"] << " ms, "
                << m_ms["BM_HistoryCardDecode"] / m_ms["BM_HistoryCardDecodeReference"]
                << "x (goal: at most 1.2x)\n";
        }
        if (m_counters.count("decode_pair_ratio")) {
            out << "history card decode, median of alternating pairs: "
                << m_counters["decode_pair_ratio"] << "x (goal: at most 1.2x)\n";
        }
    }

private:
    // Real time in each benchmark's own unit, milliseconds for all those registered here.
    std::map<std::string, double> m_ms;
    std::map<std::string, double> m_counters;
};

}  // namespace

int main(int argc, char** argv) {
    BoothModule::setDirectory(QStringLiteral(LUMORA_BOOTH_DIR));
    // Has to precede QApplication, which picks its platform plug-in when constructed; a value
    // already set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // A throwaway home: the image cache lives there.
    QTemporaryDir home;
    if (!home.isValid()) return 1;
    // The XDG variables are set as well because, where present, they take precedence over HOME in
    // Qt's standard paths.
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/.local/share").toUtf8());
    qputenv("XDG_CACHE_HOME", (home.path() + "/.cache").toUtf8());
    QApplication app(argc, argv);
    // The code's console lines go to stdout; the results go to stderr.
    if (!std::freopen("/dev/null", "w", stdout)) return 1;
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    // stdout now leads to /dev/null, so the table and the summary would be lost without this.
    reporter.SetOutputStream(&std::cerr);
    reporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
