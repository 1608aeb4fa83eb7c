// Speed of the print preparation and the print path, each beside a
// reference measured in the same run. Console lines of the code under test
// are dropped (--show-log keeps them). Typical use, as root (the job row
// starts a private CUPS server):
//   build/tools/benchmarks/print-bench
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>

#include <QBuffer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>

#include <opencv2/imgproc.hpp>

#include <benchmark/benchmark.h>

#include "app/app_paths.h"
#include "imaging/image_codec.h"
#include "platform/booth_module.h"
#include "platform/page_fit.h"
#include "printing/dnp_windows_adapter.h"
#include "printing/hardware_service.h"
#include "printing/print_image_preparation.h"
#include "printing/system_printer.h"
#include "support/private_cups.h"
#include "support/temp_home.h"

namespace {

// Line i runs from i * height / 40 on the left to the same distance from the bottom on the right,
// so all 40 cross near the centre. The pen colours stay in range: the last is (215, 40, 44).
QImage scene(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient gradient(0, 0, width, height);
    gradient.setColorAt(0, QColor(240, 200, 180));
    gradient.setColorAt(1, QColor(60, 90, 160));
    p.fillRect(image.rect(), gradient);
    p.setBrush(QColor(250, 230, 210));
    p.drawEllipse(QRectF(width * 0.3, height * 0.2, width * 0.4, height * 0.6));
    for (int i = 0; i < 40; ++i) {
        p.setPen(QPen(QColor(20 + i * 5, 40, 200 - i * 4), 3));
        p.drawLine(0, i * height / 40, width, height - i * height / 40);
    }
    return image;
}

// The writer encodes through the buffer straight into bytes, so no file is touched. The buffer has
// to be open for writing before the writer uses it.
QByteArray jpeg(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "JPEG");
    writer.setQuality(90);
    writer.write(image);
    return bytes;
}

// Encoded on the first call and kept until exit; callers share the one array by reference.
const QByteArray& photo3000() {
    static const QByteArray bytes = jpeg(scene(3000, 2000));
    return bytes;
}

const QByteArray& photo1800() {
    static const QByteArray bytes = jpeg(scene(1800, 1200));
    return bytes;
}

// The fit of a 3000 x 2000 JPEG onto a 1844 x 1240 page.
void FitImageToPage(benchmark::State& state) {
    photo3000();  // the fixture is made once, outside the timed loop
    for (auto _ : state) benchmark::DoNotOptimize(fitImageToPage(photo3000(), 1844, 1240));
}
BENCHMARK(FitImageToPage)->Unit(benchmark::kMillisecond);

// Its floor: one decode and one resize to the placed size (PageFit: the
// 3:2 photo is within 2 % of the page's shape, so it covers the page).
void FitReference(benchmark::State& state) {
    for (auto _ : state) {
        const cv::Mat decoded = ImageCodec::decode(photo3000(), ImageCodec::Orientation::upright);
        cv::Mat resized;
        // The page's ratio is 1844 / 1240 = 1.487 against the photo's 1.5, under 1 % apart. Only
        // the size of the placement is used, as the reference resizes without composing a page.
        const QRect place = PageFit::placement(QSize(3000, 2000), QSize(1844, 1240));
        cv::resize(decoded, resized, cv::Size(place.width(), place.height()), 0, 0,
                   cv::INTER_LINEAR);
        benchmark::DoNotOptimize(resized.data);
    }
}
BENCHMARK(FitReference)->Unit(benchmark::kMillisecond);

// Document size in KB by number of copies, kept outside the benchmark so the reporter can compare
// the sizes after all runs are over.
std::map<int, double> g_pdfKb;

void BuildPdf(benchmark::State& state) {
    const int copies = int(state.range(0));
    qsizetype size = 0;
    for (auto _ : state) {
        const SystemPrintDocument document =
            SystemPrinter::buildPdfNow(photo1800(), SystemPrinter::photoFormat(), copies);
        // Every round builds from the same photo, format and copy count, so the last round's size
        // stands for the run.
        size = document.bytes.size();
        benchmark::DoNotOptimize(document.bytes.constData());
    }
    g_pdfKb[copies] = double(size) / 1024;
    state.counters["KB"] = double(size) / 1024;
}
// The arguments become part of the names, BuildPdf/1 and BuildPdf/5, which Finalize looks up.
// Changing them here without changing them there drops the summary line.
BENCHMARK(BuildPdf)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond);

// Milliseconds from the latest measured round. They stay 0 when the job is skipped, which is how
// Finalize knows to leave its line out.
double g_jobMs = 0;
double g_gapMs = 0;

// A 3-copy DNP job on a private CUPS server, with the booth's own status
// library stand-in, while a 1 ms timer measures the event loop's longest gap.
void DnpJobEventLoopGap(benchmark::State& state) {
    const QString reason = PrivateCups::unavailableReason();
    if (!reason.isEmpty()) {
        state.SkipWithError(("private CUPS: " + reason).toStdString().c_str());
        return;
    }
    // Locals are destroyed in reverse order, so the print server goes before the home directory
    // made ahead of it.
    TempHome home;
    PrivateCups cups;
    if (!cups.start() || !cups.addStandardQueues()) {
        state.SkipWithError(cups.errorText().toStdString().c_str());
        return;
    }
    QTemporaryDir files;
    const QString path = files.path() + "/photo.jpg";
    scene(1800, 1200).save(path, "JPEG", 90);
    auto platform = std::make_unique<WindowsHardwarePlatform>();
    // The loader is set before the platform moves into the hardware service, since this pointer is
    // empty afterwards.
    platform->setVendorLibraryLoader(
        std::make_unique<VendorLibraryLoader>(QStringLiteral(LUMORA_BOOTH_DIR)));
    HardwareService hardware;
    hardware.initPlatform(std::move(platform));
    // The adapter is built on a reference to the service, so the service is declared first and
    // outlives it.
    DnpWindowsAdapter driver(hardware);

    // Runs one job to its end by spinning a nested event loop, which also lets the gap timer fire
    // while the job waits.
    const auto runJob = [&](int copies) {
        QEventLoop loop;
        bool done = false;
        // Everything comes in as a parameter and nothing is captured: a coroutine's frame keeps
        // its parameters, while captures live in the lambda object. The references stay valid
        // because runJob does not return before the job has finished.
        auto job = [](DnpWindowsAdapter& d, QString p, int n, bool& finished,
                      QEventLoop& l) -> QCoro::Task<> {
            // Made outside the co_await: GCC 12 cannot take an initializer list inside one.
            QVariantMap printer;
            printer.insert(QStringLiteral("name"), QStringLiteral("DNP_DS-RX1HS"));
            co_await d.selectPrinter(printer);
            co_await d.printImage(p, QStringLiteral("DNP"), n, QStringLiteral("TWO_INCH_CUT"));
            finished = true;
            l.quit();
        };
        auto task = job(driver, path, copies, done, loop);
        // A job that finishes without suspending has already called quit(), which does nothing to
        // a loop not yet started; exec() would then never return.
        if (!done) loop.exec();
    };
    runJob(1);  // loads the library and opens the port

    for (auto _ : state) {
        QElapsedTimer clock;
        qint64 last = 0;
        qint64 longest = 0;
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        // Each tick measures the time since the one before. Ticks at 1, 2 and 14 ms give a longest
        // gap of 12 ms; the first is measured from the clock's start.
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            longest = std::max(longest, now - last);
            last = now;
        });
        // The clock starts before the ticker because the timeout handler reads it.
        clock.start();
        ticker.start(1);
        runJob(3);
        ticker.stop();
        const qint64 total = clock.nsecsElapsed();
        // Counts the stretch after the last tick too, or a block at the very end of the job would
        // go unseen.
        longest = std::max(longest, total - last);
        g_jobMs = total / 1e6;
        g_gapMs = longest / 1e6;
        // Manual time is given in seconds, hence 1e9 here and 1e6 for the milliseconds above.
        state.SetIterationTime(total / 1e9);
    }
    state.counters["job_ms"] = g_jobMs;
    state.counters["gap_ms"] = g_gapMs;
    state.counters["gap_pct"] = 100.0 * g_gapMs / g_jobMs;
}
// With manual time the table shows the job's own duration, without the timer setup around it.
BENCHMARK(DnpJobEventLoopGap)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// Prints the usual table, then the ratios the goals are stated in.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Notes the times before handing the runs on to the base class, which prints the table.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median") {
                // The adjusted time is per iteration and in the benchmark's own unit, so these are
                // milliseconds only because every benchmark here asks for that unit.
                m_ms[run.benchmark_name()] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // Runs after the last benchmark. Each summary first checks that its rows exist, as a filter
    // may have left some out and operator[] would add a zero to divide by.
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::ostream& out = GetOutputStream();
        out << "\n";
        if (m_ms.count("FitImageToPage") && m_ms.count("FitReference")) {
            out << "fitImageToPage 3000x2000 -> 1844x1240: " << m_ms["FitImageToPage"] << " ms, "
                << m_ms["FitImageToPage"] / m_ms["FitReference"] << "x one decode and one resize ("
                << m_ms["FitReference"] << " ms; goal: at most 1.3x)\n";
        }
        if (m_ms.count("BuildPdf/1") && m_ms.count("BuildPdf/5") && g_pdfKb.count(1) &&
            g_pdfKb.count(5)) {
            out << "buildPdf 5 copies vs 1: size " << g_pdfKb[5] / g_pdfKb[1] << "x (" << g_pdfKb[5]
                << " vs " << g_pdfKb[1] << " KB; goal: at most 1.1x), time "
                << m_ms["BuildPdf/5"] / m_ms["BuildPdf/1"] << "x (" << m_ms["BuildPdf/5"] << " vs "
                << m_ms["BuildPdf/1"] << " ms; goal: at most 1.3x)\n";
        }
        if (g_jobMs > 0) {
            out << "3-copy DNP job: " << g_jobMs << " ms, longest event-loop gap " << g_gapMs
                << " ms = " << 100.0 * g_gapMs / g_jobMs << " % of the job (goal: under 2 %)\n";
        }
    }

private:
    std::map<std::string, double> m_ms;
};

}  // namespace

int main(int argc, char** argv) {
    BoothModule::setDirectory(QStringLiteral(LUMORA_BOOTH_DIR));
    // Offscreen is only the default; a platform set by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    AppPaths::applyIdentity();
    bool showLog = false;
    for (int i = 1; i < argc; ++i) showLog = showLog || std::strcmp(argv[i], "--show-log") == 0;
    // Discards the console lines of the code under test. If stdout cannot be redirected, the
    // program stops with 1 before measuring.
    if (!showLog && !std::freopen("/dev/null", "w", stdout)) return 1;
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    // The table and ratios go to stderr, so they still appear when stdout is discarded.
    reporter.SetOutputStream(&std::cerr);
    reporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
