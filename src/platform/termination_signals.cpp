#include "platform/termination_signals.h"

#include <array>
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

void restoreDefaults() {
    for (const int number : kSignals) ::signal(number, SIG_DFL);
}

extern "C" void onSignal(int number) {
    // Only async-signal-safe calls here.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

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
                         // Once: a second signal has its default action.
                         restoreDefaults();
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
    return true;
}

}  // namespace TerminationSignals
