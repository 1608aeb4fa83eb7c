// Holds a private CUPS server for the tests of its clean-up: starts it with
// a PDF queue, prints "<cupsd pid> <folder> <instance file>" on one line
// and then, once a line comes on its standard input, ends as its argument
// says: "wait" until it is killed (reading nothing), "abort",
// "segfault", "fatal" (qFatal), "exit" (_exit, no destructors) or
// "return" (a normal end).
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <QCoreApplication>

#include <sys/resource.h>
#include <unistd.h>

#include "support/private_cups.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QByteArray how = argc > 1 ? QByteArray(argv[1]) : QByteArray("wait");
    // The crashes are wanted: no core files for them.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);

    PrivateCups cups;
    if (!cups.start() || !cups.addPdfQueue(QStringLiteral("Holder_PDF"))) {
        std::fprintf(stderr, "private CUPS: %s\n", qPrintable(cups.errorText()));
        return 2;
    }
    std::printf("%lld %s %s\n", qlonglong(cups.serverPid()), qPrintable(cups.directory()),
                qPrintable(cups.instanceFiles().value(0)));
    std::fflush(stdout);
    // The test looks at the server's files before the holder ends: it lets
    // go with a line on standard input (or by closing it).
    if (how != "wait") {
        for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar()) {
        }
    }

    if (how == "abort") std::abort();
    if (how == "segfault") std::raise(SIGSEGV);
    if (how == "fatal") qFatal("the holder gives up");
    if (how == "exit") _exit(3);
    if (how == "return") return 0;
    for (;;) pause();
}
