#include "platform/termination_signals.h"

#include <array>
#include <atomic>
#include <cerrno>

#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/platform_log.h"

namespace TerminationSignals {

namespace {

constexpr std::array<int, 3> kSignals{SIGTERM, SIGINT, SIGHUP};

// Written by the handler, read by the event loop.
int g_pipe[2] = {-1, -1};
// Set by the first signal: any later one ends the process.
std::atomic<bool> g_quitting{false};
std::atomic<AbruptEndAction> g_abruptEnd{nullptr};
static_assert(std::atomic<bool>::is_always_lock_free &&
                  std::atomic<AbruptEndAction>::is_always_lock_free,
              "read in a signal handler");

void restoreDefaults() {
    for (const int number : kSignals) ::signal(number, SIG_DFL);
}

extern "C" void onSignal(int number) {
    // Only async-signal-safe calls here.
    const int saved = errno;
    if (g_quitting.exchange(true)) {
        // The quit the first one started has not finished: the process ends
        // here, by this signal's own action once the handler returns (the
        // signal is blocked until then), but not before the abrupt-end
        // action has cleaned up what a normal end would.
        if (const AbruptEndAction action = g_abruptEnd.load()) action();
        struct sigaction fallback {};
        fallback.sa_handler = SIG_DFL;
        sigemptyset(&fallback.sa_mask);
        ::sigaction(number, &fallback, nullptr);
        ::raise(number);
        errno = saved;
        return;
    }
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

// Not SIG_IGN: an ignored SIGPIPE would be inherited by the programs the
// process starts.
extern "C" void onBrokenPipe(int) {}

}  // namespace

bool install(std::function<void(int signal)> handler) {
    if (g_pipe[0] >= 0) return true;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_pipe) != 0) {
        qCWarning(lcPlatform) << "[TerminationSignals] cannot make the signal channel";
        return false;
    }
    ::fcntl(g_pipe[1], F_SETFL, ::fcntl(g_pipe[1], F_GETFL) | O_NONBLOCK);
    auto* notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                     [notifier, handler = std::move(handler)] {
                         unsigned char byte = 0;
                         if (::read(g_pipe[0], &byte, 1) != 1) return;
                         // Once: a second signal is the handler's own.
                         notifier->setEnabled(false);
                         if (handler) handler(int(byte));
                     });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : kSignals) {
        if (::sigaction(number, &action, nullptr) != 0) {
            qCWarning(lcPlatform) << "[TerminationSignals] cannot handle signal" << number;
            restoreDefaults();
            return false;
        }
    }
    // A console line written while the quit runs (the terminal's pipe
    // closed by the same Ctrl+C) killed the process before it ended.
    struct sigaction brokenPipe {};
    brokenPipe.sa_handler = onBrokenPipe;
    sigemptyset(&brokenPipe.sa_mask);
    brokenPipe.sa_flags = SA_RESTART;
    if (::sigaction(SIGPIPE, &brokenPipe, nullptr) != 0) {
        qCWarning(lcPlatform) << "[TerminationSignals] cannot handle signal" << SIGPIPE;
    }
    return true;
}

void setAbruptEndAction(AbruptEndAction action) { g_abruptEnd.store(action); }

}  // namespace TerminationSignals
