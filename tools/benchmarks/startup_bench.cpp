// Start-up to the first painted frame: the booth beside a minimal Qt window
// (startup-bench-window, which links Qt Widgets only), each started as a
// fresh process, in the same run. Every child gets its own
// empty home folder and the offscreen platform unless QT_QPA_PLATFORM is set,
// so the figures compare like with like. Typical use:
//   build/tools/benchmarks/startup-bench
// The last lines give the medians and the booth's ratio to the minimal window.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QWidget>

#include <benchmark/benchmark.h>

#include "api/app_http_overrides.h"
#include "first_paint.h"
#include "shell/kiosk_app.h"
#include "shell/startup.h"

extern char** environ;

namespace {

// As main.cpp, with the first frame of the started booth reported.
int runBooth(int argc, char** argv, bool rootsFirst) {
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    (void)argc;
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(qtArgc, qtArgv);
    // The former order: the trusted roots read on the UI thread first.
    if (rootsFirst) AppHttpOverrides::install();
    BoothStartup booth;
    FirstPaint watch([&booth]() -> QWidget* { return booth.isStarted() ? booth.window() : nullptr; });
    app.installEventFilter(&watch);
    QMetaObject::invokeMethod(&booth, [&booth] { booth.run(); }, Qt::QueuedConnection);
    return QApplication::exec();
}

std::string selfPath() {
    char buffer[4096];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    buffer[n] = '\0';
    return buffer;
}

// Seconds from spawning a child in mode until it reports its first frame;
// negative when it never does. The minimal window is its own small program;
// the booth runs in this one, which links what the booth links.
double timeToFirstFrame(const char* mode, const QString& home) {
    auto replaced = [](const std::string& entry) {
        for (const char* name : {"HOME=", "XDG_CONFIG_HOME=", "XDG_DATA_HOME=", "XDG_CACHE_HOME="}) {
            if (entry.rfind(name, 0) == 0) return true;
        }
        return false;
    };
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        if (!replaced(*e)) env.emplace_back(*e);
    }
    const std::string root = home.toStdString();
    env.push_back("HOME=" + root);
    env.push_back("XDG_CONFIG_HOME=" + root + "/.config");
    env.push_back("XDG_DATA_HOME=" + root + "/.local/share");
    env.push_back("XDG_CACHE_HOME=" + root + "/.cache");
    if (!std::getenv("QT_QPA_PLATFORM")) env.push_back("QT_QPA_PLATFORM=offscreen");
    std::vector<char*> envp;
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);

    int pipeFds[2];
    if (pipe(pipeFds) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::string self = selfPath();
    if (std::strcmp(mode, "minimal") == 0) self = self.substr(0, self.rfind('/') + 1) + "startup-bench-window";
    std::string childArg = std::string("--child=") + mode;
    char* args[] = {self.data(), childArg.data(), nullptr};

    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, args, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (spawned != 0) {
        close(pipeFds[0]);
        return -1;
    }
    // The booth prints its own log lines on stdout too: wait for ours.
    std::string seen;
    char chunk[4096];
    double seconds = -1;
    for (;;) {
        const ssize_t n = read(pipeFds[0], chunk, sizeof chunk);
        if (n <= 0) break;
        seen.append(chunk, size_t(n));
        if (seen.find(kPaintedLine) != std::string::npos) {
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            break;
        }
    }
    close(pipeFds[0]);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return seconds;
}

std::map<std::string, std::vector<double>>& samples() {
    static std::map<std::string, std::vector<double>> all;
    return all;
}

void startUp(benchmark::State& state, const char* mode) {
    QTemporaryDir home;
    QDir().mkpath(home.path() + "/Documents");
    timeToFirstFrame(mode, home.path());  // warm the file cache
    for (auto _ : state) {
        const double seconds = timeToFirstFrame(mode, home.path());
        if (seconds < 0) {
            state.SkipWithError("the child showed no frame");
            break;
        }
        state.SetIterationTime(seconds);
        samples()[mode].push_back(seconds);
    }
}

void BM_StartupMinimalWindow(benchmark::State& state) { startUp(state, "minimal"); }
void BM_StartupBooth(benchmark::State& state) { startUp(state, "booth"); }
void BM_StartupBoothRootsFirst(benchmark::State& state) { startUp(state, "booth-roots-first"); }

BENCHMARK(BM_StartupMinimalWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_StartupBooth)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_StartupBoothRootsFirst)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--child=booth") == 0) return runBooth(argc, argv, false);
    if (argc >= 2 && std::strcmp(argv[1], "--child=booth-roots-first") == 0) return runBooth(argc, argv, true);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const double minimal = median(samples()["minimal"]);
    const double booth = median(samples()["booth"]);
    const double rootsFirst = median(samples()["booth-roots-first"]);
    std::fprintf(stderr, "\nmedian start-up to the first painted frame:\n");
    std::fprintf(stderr, "  minimal Qt window          %7.1f ms\n", minimal * 1000);
    std::fprintf(stderr, "  booth                      %7.1f ms\n", booth * 1000);
    std::fprintf(stderr, "  booth, roots read first    %7.1f ms\n", rootsFirst * 1000);
    if (minimal > 0) {
        std::fprintf(stderr, "  booth / minimal window     %7.2f x  (goal: at most 3 x)\n", booth / minimal);
    }
    return 0;
}
