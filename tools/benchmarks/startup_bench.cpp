// Start-up to the first painted frame: the booth (startup-bench-booth, which
// links what the booth's executable links) beside a minimal Qt window
// (startup-bench-window, Qt Widgets only), each started as a fresh process.
// The sides take turns round by round, the first of a round alternating, so
// that a machine getting busier or quieter weighs on both alike; every run
// gets a fresh empty home folder (and temporary folder), as a first start on
// a new machine has. The offscreen platform unless QT_QPA_PLATFORM is set:
//   build/tools/benchmarks/startup-bench [--rounds=N] [--with-roots-first]
//   QT_QPA_PLATFORM=xcb xvfb-run -a build/tools/benchmarks/startup-bench
// The last lines give the medians and the booth's ratio to the minimal window.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "first_paint.h"

extern char** environ;

namespace {

constexpr int kChildTimeoutMs = 30000;

struct Side {
    const char* label;
    std::string program;
    std::vector<std::string> arguments;
    std::vector<double> seconds;
};

std::string folderOfSelf() {
    char buffer[4096];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    buffer[n] = '\0';
    std::string self(buffer);
    return self.substr(0, self.rfind('/') + 1);
}

// The environment of one run: this one's, with home, the XDG folders and the
// temporary folder moved into home.
std::vector<std::string> childEnvironment(const std::string& home) {
    auto replaced = [](const std::string& entry) {
        for (const char* name : {"HOME=", "XDG_CONFIG_HOME=", "XDG_DATA_HOME=", "XDG_CACHE_HOME=",
                                 "XDG_STATE_HOME=", "TMPDIR="}) {
            if (entry.rfind(name, 0) == 0) return true;
        }
        return false;
    };
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        if (!replaced(*e)) env.emplace_back(*e);
    }
    env.push_back("HOME=" + home);
    env.push_back("XDG_CONFIG_HOME=" + home + "/.config");
    env.push_back("XDG_DATA_HOME=" + home + "/.local/share");
    env.push_back("XDG_CACHE_HOME=" + home + "/.cache");
    env.push_back("XDG_STATE_HOME=" + home + "/.local/state");
    // The booth's private temporary folder outlives a child that ends at its
    // first frame; inside home it goes with it.
    env.push_back("TMPDIR=" + home + "/tmp");
    if (!std::getenv("QT_QPA_PLATFORM")) env.push_back("QT_QPA_PLATFORM=offscreen");
    return env;
}

// Seconds from spawning the side's program in a fresh home until it reports
// its first frame; negative when it does not within the time-out.
double timeToFirstFrame(const Side& side) {
    char pattern[] = "/tmp/startup-bench-XXXXXX";
    if (!mkdtemp(pattern)) return -1;
    const std::string home = pattern;
    std::filesystem::create_directory(home + "/tmp");
    std::vector<std::string> env = childEnvironment(home);
    std::vector<char*> envp;
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = side.program;
    std::vector<std::string> arguments = side.arguments;
    std::vector<char*> argv{program.data()};
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    double seconds = -1;
    int pipeFds[2];
    if (pipe(pipeFds) == 0) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        const auto start = std::chrono::steady_clock::now();
        pid_t pid = 0;
        const int spawned =
            posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        close(pipeFds[1]);
        if (spawned == 0) {
            // The booth prints its own log lines on stdout too: wait for ours.
            std::string seen;
            char chunk[4096];
            const auto deadline = start + std::chrono::milliseconds(kChildTimeoutMs);
            for (;;) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                if (left.count() <= 0) break;
                pollfd watch{pipeFds[0], POLLIN, 0};
                if (poll(&watch, 1, int(left.count())) <= 0) break;
                const ssize_t n = read(pipeFds[0], chunk, sizeof chunk);
                if (n <= 0) break;
                seen.append(chunk, size_t(n));
                if (seen.find(kPaintedLine) != std::string::npos) {
                    seconds =
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
                            .count();
                    break;
                }
            }
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        close(pipeFds[0]);
    }
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return seconds;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

bool takeNumber(const char* argument, const char* name, int* value) {
    const size_t length = std::strlen(name);
    if (std::strncmp(argument, name, length) != 0) return false;
    *value = std::atoi(argument + length);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 15;
    int warmUp = 1;
    bool rootsFirst = false;
    for (int i = 1; i < argc; ++i) {
        if (takeNumber(argv[i], "--rounds=", &rounds) || takeNumber(argv[i], "--warm-up=", &warmUp))
            continue;
        if (std::strcmp(argv[i], "--with-roots-first") == 0) {
            rootsFirst = true;
            continue;
        }
        std::fprintf(stderr,
                     "usage: %s [--rounds=N] [--warm-up=N] [--with-roots-first]\n"
                     "  --with-roots-first  also the booth reading its trusted roots first\n",
                     argv[0]);
        return 2;
    }
    rounds = std::max(rounds, 1);

    const std::string folder = folderOfSelf();
    std::vector<Side> sides{{"minimal Qt window", folder + "startup-bench-window", {}, {}},
                            {"booth", folder + "startup-bench-booth", {}, {}}};
    if (rootsFirst)
        sides.push_back(
            {"booth, roots read first", folder + "startup-bench-booth", {"--roots-first"}, {}});

    // The first starts fill the file cache; they are not counted.
    for (int i = 0; i < warmUp; ++i) {
        for (const Side& side : sides) timeToFirstFrame(side);
    }

    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round) {
        std::vector<double> taken(sides.size(), -1);
        for (size_t k = 0; k < sides.size(); ++k) {
            const size_t index = (k + size_t(round)) % sides.size();
            taken[index] = timeToFirstFrame(sides[index]);
            if (taken[index] < 0) {
                std::fprintf(stderr, "%s (%s) showed no frame within %d s\n", sides[index].label,
                             sides[index].program.c_str(), kChildTimeoutMs / 1000);
                return 1;
            }
            sides[index].seconds.push_back(taken[index]);
        }
        ratios.push_back(taken[1] / taken[0]);
        std::fprintf(stderr, "round %2d:", round + 1);
        for (size_t k = 0; k < sides.size(); ++k)
            std::fprintf(stderr, "  %s %6.1f ms", sides[k].label, taken[k] * 1000);
        std::fprintf(stderr, "  (booth / minimal %.2f)\n", ratios.back());
    }

    const double minimal = median(sides[0].seconds);
    const double booth = median(sides[1].seconds);
    std::fprintf(
        stderr,
        "\nmedian start-up to the first painted frame, %d rounds in turns, a fresh home per run:\n",
        rounds);
    for (const Side& side : sides)
        std::fprintf(stderr, "  %-28s %7.1f ms\n", side.label, median(side.seconds) * 1000);
    std::fprintf(stderr, "  booth / minimal window (medians)         %5.2f x\n", booth / minimal);
    std::fprintf(stderr,
                 "  booth / minimal window (median of rounds) %4.2f x  (goal: at most 2.5 x)\n",
                 median(ratios));
    return 0;
}
