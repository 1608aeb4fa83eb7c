// The run command's demo (scripts/run): the demo backend, a CUPS server of
// the run's own with a Canon PDF queue, the booth staged with the simulated
// camera when no camera answers here; then the booth, until it ends or the
// run is interrupted, and everything taken down again.
//   lumora-demo-run [--booth PROGRAM] [--folder DIR] [--state-dir DIR] [--code CODE]
//                   [--fake-camera] [-- ARGUMENTS]
#include <csignal>
#include <cstdio>

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QStandardPaths>

#include <sys/socket.h>
#include <unistd.h>

#include "app/app_paths.h"
#include "demo_run.h"

namespace {

int g_signalPipe[2] = {-1, -1};

void onSignal(int number) {
    const char byte = char(number);
    [[maybe_unused]] const ssize_t written = ::write(g_signalPipe[1], &byte, 1);
}

void say(const QString& line) {
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    // The demo backend draws its pictures without a screen; the booth it
    // starts gets the environment as it came.
    QList<QByteArray> arguments{argc > 0 ? argv[0] : "lumora-demo-run", "-platform", "offscreen"};
    for (int i = 1; i < argc; ++i) arguments << argv[i];
    int qtArgc = int(arguments.size());
    std::vector<char*> qtArgv;
    for (QByteArray& argument : arguments) qtArgv.push_back(argument.data());
    qtArgv.push_back(nullptr);
    QGuiApplication app(qtArgc, qtArgv.data());
    AppPaths::applyIdentity();

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("The Lumora Booth demo on this machine (scripts/run)."));
    parser.addHelpOption();
    const QCommandLineOption booth(QStringLiteral("booth"),
                                   QStringLiteral("The program staged as the booth."),
                                   QStringLiteral("program"), QStringLiteral(LUMORA_DEMO_BOOTH));
    const QCommandLineOption folder(QStringLiteral("folder"),
                                    QStringLiteral("The run's own folder."), QStringLiteral("dir"),
                                    QStringLiteral(LUMORA_DEMO_FOLDER));
    const QCommandLineOption state(QStringLiteral("state-dir"),
                                   QStringLiteral("The demo backend's CA folder."),
                                   QStringLiteral("dir"), QStringLiteral(LUMORA_DEMO_STATE));
    const QCommandLineOption code(QStringLiteral("code"),
                                  QStringLiteral("The six-digit access code."),
                                  QStringLiteral("code"));
    const QCommandLineOption fake(
        QStringLiteral("fake-camera"),
        QStringLiteral("The simulated camera, without asking camera-probe."));
    QCommandLineOption platform(QStringLiteral("platform"), QStringLiteral("(Qt's own)"),
                                QStringLiteral("name"));
    platform.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOptions({booth, folder, state, code, fake, platform});
    parser.addPositionalArgument(QStringLiteral("arguments"),
                                 QStringLiteral("Passed to the booth (after --)."));
    parser.process(app);
    if (parser.isSet(code) &&
        !QRegularExpression(QStringLiteral("^[0-9]{6}$")).match(parser.value(code)).hasMatch()) {
        say(QStringLiteral("run: --code takes six digits"));
        return 2;
    }

    DemoRun::Options options;
    options.folder = parser.value(folder);
    options.stateDir = parser.value(state);
    options.boothProgram = parser.value(booth);
    options.boothArguments = parser.positionalArguments();
    options.boothDir = QStringLiteral(LUMORA_BOOTH_DIR);
    options.fakeSdk = QStringLiteral(LUMORA_FAKE_EDSDK);
    options.cameraProbe = QStringLiteral(LUMORA_CAMERA_PROBE);
    options.accessCode = parser.value(code);
    options.fakeCamera = parser.isSet(fake);

    // Interrupted, the run still takes its CUPS server down.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0) return 1;
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) std::signal(number, onSignal);
    int interrupted = 0;

    DemoRun run(options);
    QSocketNotifier interruptions(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&interruptions, &QSocketNotifier::activated, &run, [&] {
        char byte = 0;
        if (::read(g_signalPipe[0], &byte, 1) != 1 || interrupted) return;
        interrupted = 128 + byte;
        say(QStringLiteral("run: stopping the booth"));
        // Ctrl+C reaches the booth too, in the terminal's process group: it
        // is given the time to quit by itself first, since a termination
        // signal during its quit ends it where it stands.
        run.stopBooth(byte == SIGINT ? DemoRun::kInterruptGraceMs : 0);
    });
    QObject::connect(&run, &DemoRun::boothFinished, &app, [&](int exitCode) {
        run.takeDown();
        say(QStringLiteral(
            "run: the booth ended; the run's CUPS server and demo backend are stopped"));
        QCoreApplication::exit(interrupted ? interrupted : exitCode);
    });

    if (!run.prepare() || !run.startBooth()) {
        say(QStringLiteral("run: ") + run.errorText());
        run.takeDown();
        return 1;
    }
    say(QStringLiteral("Booth log: %1/logs/")
            .arg(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)));
    say(QStringLiteral("Stop: Ctrl+C here ends the booth and the run."));
    return QGuiApplication::exec();
}
