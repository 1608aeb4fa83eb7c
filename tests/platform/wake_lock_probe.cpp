// Test-only program: the booth's wake lock as its start-up takes it, with
// the booth's own ways out. A line on standard input ends it: "quit" ends
// the event loop as a normal quit does, "exit" ends the process at once as
// the USB dialog's exit does; the termination signals are the booth's.
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>

#include "app/process_exit.h"
#include "shell/startup.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    quitOnTerminationSignals();
    releaseWakeLockOnExitNow();
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &input, [&input] {
        char buffer[64];
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (count <= 0) {
            input.setEnabled(false);
            return;
        }
        const QByteArray command = QByteArray(buffer, int(count)).trimmed();
        if (command == "quit") QCoreApplication::quit();
        if (command == "exit") ProcessExit::exitNow(0);
    });
    keepDisplayAwake();
    return QApplication::exec();
}
