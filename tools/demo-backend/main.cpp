// The local demo backend: a developer tool that lets the booth be tried on
// one machine. It serves HTTPS on 127.0.0.1 with its own CA kept in the state
// folder, prints the demo access code and runs until stopped.
#include <cstdio>

#include <QCommandLineParser>
#include <QDir>
#include <QGuiApplication>
#include <QRegularExpression>

#include "demo_backend.h"
#include "support/throwaway_ca.h"

namespace {
// Flushed line by line: stdout on a pipe is block-buffered and the process stays in its event loop
// after the last line, so a reader would otherwise wait for the address and the code.
void say(const QString& line) {
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}
}  // namespace

int main(int argc, char** argv) {
    // Drawing the demo pictures needs no screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt picks its platform plugin in this constructor, so the variable above has to be set before
    // it.
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("lumora-demo-backend"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Local demo backend for Lumora Booth (127.0.0.1 only)."));
    parser.addHelpOption();
    // The default depends on the folder the tool is started from; started elsewhere without
    // --state-dir, it uses another CA folder.
    const QCommandLineOption stateDir(QStringLiteral("state-dir"), QStringLiteral("Folder for the demo CA."),
                                      QStringLiteral("dir"), QDir::currentPath() + QStringLiteral("/demo-backend"));
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Port on 127.0.0.1 (0: any free port)."),
                                  QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption code(QStringLiteral("code"), QStringLiteral("The six-digit access code (default: random)."),
                                  QStringLiteral("code"));
    const QCommandLineOption prepare(QStringLiteral("prepare"),
                                     QStringLiteral("Only make sure the CA exists, print its path and exit."));
    parser.addOptions({stateDir, port, code, prepare});
    // process() ends the program itself for --help or an unknown option, so nothing below runs
    // then.
    parser.process(app);

    ThrowawayCa ca(parser.value(stateDir), 397);
    if (!ca.isValid()) {
        say(QStringLiteral("demo backend: cannot make its certificates: ") + ca.errorText());
        return 1;
    }
    // This comes before the check of --code and before listening, so --prepare succeeds even with
    // a malformed code.
    if (parser.isSet(prepare)) {
        say(QStringLiteral("CA certificate: ") + ca.caPath());
        return 0;
    }
    // An empty code passes and leaves the choice to the backend. "12345" or "12a456" ends with 2,
    // while failing certificates or a failing start end with 1.
    const QString accessCode = parser.value(code);
    if (!accessCode.isEmpty() && !QRegularExpression(QStringLiteral("^[0-9]{6}$")).match(accessCode).hasMatch()) {
        say(QStringLiteral("demo backend: --code takes six digits"));
        return 2;
    }

    DemoBackend::Options options;
    options.accessCode = accessCode;
    options.port = quint16(parser.value(port).toUInt());
    DemoBackend backend(ca.certificate(ThrowawayCa::Server::Loopback), ca.key(ThrowawayCa::Server::Loopback), options);
    if (!backend.start()) {
        say(QStringLiteral("demo backend: cannot listen: ") + backend.errorText());
        return 1;
    }
    // Printed only after start() succeeded, since with port 0 the real port is known only once the
    // backend listens.
    say(QStringLiteral("Lumora demo backend"));
    say(QStringLiteral("CA certificate: ") + ca.caPath());
    say(QStringLiteral("Listening: ") + backend.origin());
    say(QStringLiteral("Demo access code: ") + backend.accessCode());
    say(QStringLiteral("Demo operator: ") + DemoBackend::operatorAccount() + QStringLiteral(" / ") +
        backend.operatorPassword());
    return QGuiApplication::exec();
}
