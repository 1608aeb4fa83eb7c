// Memory of a cloud print task's image download: a 40 MB image from a
// loopback HTTPS server in a child process (so its own buffers do not count)
// is fetched the way the cloud print queue fetches it, while the process's
// peak resident memory is watched. Beside it, the same image read into
// memory, as the reference that shows what holding it whole costs.
// Typical use:
//   build/tools/benchmarks/download-bench
#include <cstdio>
#include <cstring>
#include <iostream>

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include "api/app_http_overrides.h"
#include "app/app_paths.h"
#include "platform/booth_module.h"
#include "printing/print_task_service.h"
#include "support/loopback_https_server.h"
#include "support/throwaway_ca.h"

namespace {

// 41,943,040 bytes, a multiple of 4, so the fill by 32-bit words in serve covers the whole body.
constexpr qint64 kImageBytes = 40LL * 1024 * 1024;

// The child: serves /task.jpg (a JPEG signature and random bytes) until it
// is killed, after printing its port.
int serve(const QString& caDir) {
    // The parent has already opened a ThrowawayCa on this directory and installed its certificate,
    // so the key and certificate used here must come from that same directory for the connection
    // to be accepted.
    ThrowawayCa ca(caDir);
    if (!ca.isValid()) {
        std::fprintf(stderr, "CA: %s\n", qPrintable(ca.errorText()));
        return 1;
    }
    QByteArray body(kImageBytes, Qt::Uninitialized);
    QRandomGenerator random(7);
    random.fillRange(reinterpret_cast<quint32*>(body.data()), body.size() / 4);
    // Written after the random fill, which would overwrite it. The fixed seed makes the body the
    // same in every run.
    body[0] = char(0xFF);
    body[1] = char(0xD8);
    body[2] = char(0xFF);
    LoopbackHttpsServer server(ca.certificate(ThrowawayCa::Server::Loopback),
                               ca.key(ThrowawayCa::Server::Loopback));
    server.setHandler(
        [body](const LoopbackRequest&) { return LoopbackReply::file(body, "image/jpeg"); });
    if (!server.start()) return 1;
    std::printf("%u\n", unsigned(server.serverPort()));
    // Standard output to a pipe is buffered in full, so without the flush the port would stay in
    // the child and the parent's wait would run out.
    std::fflush(stdout);
    return QCoreApplication::exec();
}

// The field is passed with its colon: "VmRSS:" on a line "VmRSS:   51200 kB" gives 51200. An
// unreadable file or a missing field gives -1.
qint64 statusKb(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(std::strlen(field))).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Resets the peak (VmHWM) to the current resident size; false where the
// kernel does not allow it.
bool resetPeak() {
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

// Measures how far memory rises between begin and end. The kernel's peak is used where it can be
// reset; otherwise the timer's samples stand in, and these are taken only while an event loop
// runs.
struct Measure {
    qint64 baseKb = 0;
    qint64 sampledPeakKb = 0;
    bool kernelPeak = false;
    QTimer sampler;

    void begin() {
        // The reset comes before the baseline is read, so the peak starts from about that same
        // size.
        kernelPeak = resetPeak();
        baseKb = statusKb("VmRSS:");
        sampledPeakKb = baseKb;
        QObject::connect(&sampler, &QTimer::timeout,
                         [this] { sampledPeakKb = std::max(sampledPeakKb, statusKb("VmRSS:")); });
        sampler.start(2);
    }
    // Peak growth over the start, in bytes.
    qint64 end() {
        sampler.stop();
        // The kernel's figure also catches rises between two ticks. The fallback takes one last
        // sample, for growth since the final tick.
        const qint64 peak =
            kernelPeak ? statusKb("VmHWM:") : std::max(sampledPeakKb, statusKb("VmRSS:"));
        return (peak - baseKb) * 1024;
    }
};

struct Server {
    QTemporaryDir caDir;
    QProcess child;
    QString url;

    // Starts this program again as the server and builds the address from the port it prints. The
    // certificate is installed first, before any request is made. False means an invalid CA or no
    // output within 30 s.
    bool start(const char* program) {
        ThrowawayCa ca(caDir.path());
        if (!ca.isValid()) return false;
        AppHttpOverrides::install(ca.caPem());
        child.start(QString::fromLocal8Bit(program), {QStringLiteral("--serve"), caDir.path()});
        if (!child.waitForReadyRead(30000)) return false;
        url = QStringLiteral("https://127.0.0.1:%1/task.jpg")
                  .arg(QString::fromUtf8(child.readLine().trimmed()));
        return true;
    }
    // The child is ended and awaited here, before the members are destroyed, so its directory is
    // not removed while it still runs.
    ~Server() {
        child.kill();
        child.waitForFinished(5000);
    }
};

// Points to the server in main, which outlives the benchmarks. A ratio of -1 below means that its
// benchmark did not run.
Server* g_server = nullptr;
double g_streamedRatio = -1;
double g_heldRatio = -1;

void CloudTaskImageDownload(benchmark::State& state) {
    PrintTaskService queue;
    qint64 worst = 0;
    for (auto _ : state) {
        Measure measure;
        measure.begin();
        QEventLoop loop;
        std::optional<QString> path;
        bool done = false;
        // The lambda captures nothing: its parameters live in the coroutine's frame and stay valid
        // across the suspension.
        auto fetch = [](PrintTaskService& q, QString url, std::optional<QString>& out,
                        bool& finished, QEventLoop& l) -> QCoro::Task<> {
            auto download = q.downloadTaskImage(url, 1);
            out = co_await std::move(download);
            finished = true;
            l.quit();
        };
        auto task = fetch(queue, g_server->url, path, done, loop);
        // A download that ends without suspending has already called quit(), which does nothing
        // before exec(); entering the loop then would never return.
        if (!done) loop.exec();
        worst = std::max(worst, measure.end());
        if (!path || QFile(*path).size() != kImageBytes) {
            state.SkipWithError("the download failed");
            return;
        }
        // Removed after each round, so the rounds do not pile up 40 MB files.
        QFile::remove(*path);
    }
    // Taken from the worst round: a rise of 4096 kB is 4,194,304 bytes, or 0.1 of the image.
    g_streamedRatio = double(worst) / double(kImageBytes);
    state.counters["peak_growth_MB"] = double(worst) / (1024.0 * 1024.0);
    state.counters["of_image"] = g_streamedRatio;
    state.SetBytesProcessed(state.iterations() * kImageBytes);
}
// Wall time, because the work mostly waits for the child and the socket, which this process's CPU
// time would not show.
BENCHMARK(CloudTaskImageDownload)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference: the same answer held whole in memory.
void HeldInMemoryReference(benchmark::State& state) {
    QNetworkAccessManager network;
    qint64 worst = 0;
    for (auto _ : state) {
        Measure measure;
        measure.begin();
        QNetworkReply* reply = network.get(QNetworkRequest(QUrl(g_server->url)));
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // Nothing is read until the reply has finished, so the whole body collects in memory; the
        // peak is then taken while bytes still holds it.
        loop.exec();
        const QByteArray bytes = reply->readAll();
        worst = std::max(worst, measure.end());
        benchmark::DoNotOptimize(bytes.constData());
        if (bytes.size() != kImageBytes) state.SkipWithError("the reference download failed");
        reply->deleteLater();
    }
    g_heldRatio = double(worst) / double(kImageBytes);
    state.counters["peak_growth_MB"] = double(worst) / (1024.0 * 1024.0);
    state.counters["of_image"] = g_heldRatio;
}
// Registered second and so run second: heap left over from holding the image cannot hide growth in
// the streamed rounds.
BENCHMARK(HeldInMemoryReference)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    BoothModule::setDirectory(QStringLiteral(LUMORA_BOOTH_DIR));
    QCoreApplication app(argc, argv);
    // The child branches off before the benchmark library sees the arguments, but after the
    // application object exists, which its event loop needs.
    if (argc >= 3 && std::strcmp(argv[1], "--serve") == 0)
        return serve(QString::fromLocal8Bit(argv[2]));
    AppPaths::applyIdentity();
    Server server;
    if (!server.start(argv[0])) {
        std::fprintf(stderr, "cannot start the loopback server\n");
        return 1;
    }
    g_server = &server;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::cerr
        << "\nGoal: peak memory growth during a 40 MB task image download under 1/8 of its size.\n";
    // The limit of 0.125 is 5 MB for this image.
    if (g_streamedRatio >= 0)
        std::cerr << "  streamed to a file: " << g_streamedRatio << " of the image ("
                  << (g_streamedRatio < 0.125 ? "met" : "NOT met") << ")\n";
    if (g_heldRatio >= 0)
        std::cerr << "  held in memory (reference): " << g_heldRatio << " of the image\n";
    std::cerr << "  peak read from "
              << (resetPeak() ? "the kernel (VmHWM)" : "2 ms samples of VmRSS") << "\n";
    return 0;
}
