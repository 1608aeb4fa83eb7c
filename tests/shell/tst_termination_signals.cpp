#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "support/loopback_https_server.h"
#include "support/picture_bytes.h"
#include "support/temp_home.h"
#include "support/test_main.h"
#include "support/throwaway_ca.h"

namespace {

constexpr int kWaitMs = 60000;

// A home, XDG folders, runtime and temporary folder of the test's own; the
// backend at a closed local port, so nothing leaves the machine.
class BoothHome : public BoothProcessHome {
public:
    // The booth's private folders in the temporary folder.
    QStringList folders() const {
        return QDir(tmp()).entryList({"lumora-*"}, QDir::Dirs | QDir::NoDotAndDotDot);
    }

    // Waits until a booth has made its folder (other than those in known)
    // and marked it as in use; its path, or empty.
    QString waitForFolder(const QStringList& known = {}) const {
        QString made;
        // Empty on a time-out, which the caller reports.
        [[maybe_unused]] const bool found = QTest::qWaitFor(
            [&] {
                for (const QString& name : folders()) {
                    if (!known.contains(name) && QFile::exists(tmp() + "/" + name + "/.in-use")) {
                        made = tmp() + "/" + name;
                        return true;
                    }
                }
                return false;
            },
            kWaitMs);
        return made;
    }

    QString logText() const {
        QString text;
        const QDir logs(filePath("Documents/logs"));
        for (const QString& name : logs.entryList({"*.log"}, QDir::Files)) {
            QFile file(logs.filePath(name));
            if (file.open(QIODevice::ReadOnly)) text += QString::fromUtf8(file.readAll());
        }
        return text;
    }

    // Lines of the log file or the console that speak of the temporary
    // folder: none on a run where nothing is wrong.
    QStringList complaints(const QString& console) const {
        QStringList found;
        for (const QString& line : (logText() + "\n" + console).split('\n')) {
            if (line.contains("QTemporaryDir") || line.contains("[AppPaths]") ||
                line.contains(tmp()))
                found << line;
        }
        return found;
    }
};

void startIn(QProcess& process, const BoothHome& home, const QString& program,
             const QStringList& arguments = {}) {
    process.setProcessEnvironment(home.environment());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
}

// Reads the output until pattern matches; its first group, or empty.
QString waitForLine(QProcess& process, QString& output, const QString& pattern) {
    const QRegularExpression expression(pattern);
    for (;;) {
        const QRegularExpressionMatch match = expression.match(output);
        if (match.hasMatch()) return match.captured(1);
        if (!process.waitForReadyRead(kWaitMs)) return QString();
        output += QString::fromUtf8(process.readAll());
    }
}

}  // namespace

// However the booth ends, its private temporary folder goes with it, and a
// run where nothing is wrong says nothing about that folder.
class TestTerminationSignals : public QObject {
    Q_OBJECT
private slots:
    // The booth itself, told to stop by a signal: exit code 0, a log line,
    // the folder gone with what was in it. With its console's reader gone
    // (the terminal's pipe, closed by the same Ctrl+C), the line the quit
    // writes there killed it before it ended.
    void theBoothEndsWithoutItsFolder_data() {
        QTest::addColumn<int>("number");
        QTest::addColumn<bool>("consoleGone");
        QTest::newRow("SIGTERM") << int(SIGTERM) << false;
        QTest::newRow("SIGINT") << int(SIGINT) << false;
        QTest::newRow("SIGHUP") << int(SIGHUP) << false;
        QTest::newRow("SIGINT, its console's reader gone") << int(SIGINT) << true;
    }
    void theBoothEndsWithoutItsFolder() {
        QFETCH(int, number);
        QFETCH(bool, consoleGone);
        BoothHome home;
        QProcess booth;
        // A console of the test's own, whose reader it can take away, as a
        // terminal's pipe (QProcess keeps its own open); SIGPIPE as a shell
        // leaves it.
        int pipeEnds[2] = {-1, -1};
        if (consoleGone) {
            QCOMPARE(::pipe2(pipeEnds, O_CLOEXEC), 0);
            booth.setChildProcessModifier([pipeEnds] {
                ::dup2(pipeEnds[1], STDOUT_FILENO);
                ::dup2(pipeEnds[1], STDERR_FILENO);
                ::signal(SIGPIPE, SIG_DFL);
            });
        }
        startIn(booth, home, QStringLiteral(LUMORA_BOOTH));
        if (consoleGone) ::close(pipeEnds[1]);
        const QString folder = home.waitForFolder();
        QVERIFY2(!folder.isEmpty(), qPrintable(QString::fromUtf8(booth.readAll())));
        // What a capture on its way to the backend would leave.
        QFile capture(folder + "/capture_1.jpg");
        QVERIFY(capture.open(QIODevice::WriteOnly));
        capture.write("\xFF\xD8\xFF");
        capture.close();

        if (consoleGone) ::close(pipeEnds[0]);
        QCOMPARE(::kill(pid_t(booth.processId()), number), 0);
        QVERIFY(booth.waitForFinished(kWaitMs));
        const QString console = consoleGone ? QString() : QString::fromUtf8(booth.readAll());
        QCOMPARE(booth.exitStatus(), QProcess::NormalExit);
        QCOMPARE(booth.exitCode(), 0);
        QVERIFY2(home.folders().isEmpty(), qPrintable(home.folders().join(' ')));
        QVERIFY2(home.logText().contains(
                     QStringLiteral("[Startup] signal %1 received: the booth quits").arg(number)),
                 qPrintable(home.logText()));
        QVERIFY2(home.complaints(console).isEmpty(),
                 qPrintable(home.complaints(console).join('\n')));
    }

    // A second signal while the quit still runs ends the booth at once (as
    // the run command's Ctrl+C does: the terminal's SIGINT, then the run's
    // SIGTERM), and the folder still goes, nested folders and all.
    void aSecondSignalDuringTheQuitStillRemovesTheFolder_data() {
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("second");
        QTest::newRow("SIGINT, then SIGTERM") << int(SIGINT) << int(SIGTERM);
        QTest::newRow("SIGTERM twice") << int(SIGTERM) << int(SIGTERM);
        QTest::newRow("SIGHUP, then SIGINT") << int(SIGHUP) << int(SIGINT);
    }
    void aSecondSignalDuringTheQuitStillRemovesTheFolder() {
        QFETCH(int, first);
        QFETCH(int, second);
        BoothHome home;
        QProcess probe;
        startIn(probe, home, QStringLiteral(LUMORA_TERMINATION_PROBE), {"hold"});
        QString output;
        const QString folder = waitForLine(probe, output, QStringLiteral("probe: ready (\\S+)"));
        QVERIFY2(!folder.isEmpty(), qPrintable(output));
        QVERIFY(QFile::exists(folder + "/canon/100CANON/IMG_0001.JPG"));

        QCOMPARE(::kill(pid_t(probe.processId()), first), 0);
        QVERIFY2(!waitForLine(probe, output, QStringLiteral("(probe: quitting)")).isEmpty(),
                 qPrintable(output));
        QCOMPARE(::kill(pid_t(probe.processId()), second), 0);
        QVERIFY(probe.waitForFinished(kWaitMs));
        output += QString::fromUtf8(probe.readAll());
        QCOMPARE(probe.exitStatus(), QProcess::CrashExit);
        QCOMPARE(probe.exitCode(), second);
        QVERIFY2(!QFile::exists(folder), qPrintable(output));
        QVERIFY2(home.folders().isEmpty(), qPrintable(home.folders().join(' ')));
    }

    // The window closed: the folder is gone when the booth's program
    // returns, not left to the static destructors at the process's end.
    void aClosedWindowEndsTheRunWithoutItsFolder() {
        BoothHome home;
        QProcess probe;
        startIn(probe, home, QStringLiteral(LUMORA_TERMINATION_PROBE), {"close"});
        QVERIFY(probe.waitForFinished(kWaitMs));
        const QString output = QString::fromUtf8(probe.readAll());
        QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
        QCOMPARE(probe.exitCode(), 0);
        QVERIFY2(output.contains("probe: ready " + home.tmp() + "/lumora-"), qPrintable(output));
        QVERIFY2(output.contains("probe: ended, folder gone"), qPrintable(output));
        QVERIFY2(home.folders().isEmpty(), qPrintable(home.folders().join(' ')));
        // The probe's own lines name the folder.
        const QString console = QString(output).remove(QRegularExpression("probe: [^\n]*"));
        QVERIFY2(home.complaints(console).isEmpty(),
                 qPrintable(home.complaints(console).join('\n')));
    }

    // A booth that fetched a picture over TLS, its connection kept open,
    // quits without Qt's warning of a connection to an object already gone:
    // the image cache's network manager went with the application's
    // children, after the application itself, and closing that connection
    // reached for the application.
    void aQuitAfterAPictureOverTlsSaysNothingOfObjectsGone() {
        const ThrowawayCa& ca = ThrowawayCa::forTests();
        QVERIFY2(ca.isValid(), qPrintable(ca.errorText()));
        LoopbackHttpsServer server(ca.certificate(ThrowawayCa::Server::Loopback),
                                   ca.key(ThrowawayCa::Server::Loopback));
        server.setHandler([](const LoopbackRequest&) {
            return LoopbackReply::file(jpegClaiming(16, 16), "image/jpeg");
        });
        QVERIFY(server.start());
        BoothHome home;
        QProcess probe;
        startIn(probe, home, QStringLiteral(LUMORA_TERMINATION_PROBE),
                {"picture", server.origin() + "/frame.jpg", ca.caPath()});
        // The event loop runs while waiting: the server answers from it.
        QString output;
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         output += QString::fromUtf8(probe.readAll());
                         return probe.state() == QProcess::NotRunning;
                     },
                     kWaitMs),
                 qPrintable(output));
        output += QString::fromUtf8(probe.readAll());
        QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
        QCOMPARE(probe.exitCode(), 0);
        QVERIFY2(output.contains("probe: picture " + home.filePath(".cache/")), qPrintable(output));
        QVERIFY2(!output.contains("invalid nullptr parameter"), qPrintable(output));
    }

    // A booth killed outright (SIGKILL, a crash, a power cut) cannot remove
    // its folder: the next start does, without a word. A folder without the
    // in-use mark (a running booth of an older build) stays.
    void aFolderLeftByAKilledRunGoesAtTheNextStart() {
        BoothHome home;
        const QString older = home.tmp() + "/lumora-0ldBld";
        QVERIFY(QDir().mkpath(older));
        QProcess killed;
        startIn(killed, home, QStringLiteral(LUMORA_BOOTH));
        const QString left = home.waitForFolder();
        QVERIFY2(!left.isEmpty(), qPrintable(QString::fromUtf8(killed.readAll())));
        QFile capture(left + "/capture_1.jpg");
        QVERIFY(capture.open(QIODevice::WriteOnly));
        capture.close();
        killed.kill();
        QVERIFY(killed.waitForFinished(kWaitMs));
        QVERIFY(QFile::exists(left + "/capture_1.jpg"));

        QProcess booth;
        startIn(booth, home, QStringLiteral(LUMORA_BOOTH));
        const QString made = home.waitForFolder({QDir(left).dirName(), QDir(older).dirName()});
        QVERIFY2(!made.isEmpty(), qPrintable(QString::fromUtf8(booth.readAll())));
        QVERIFY(!QFile::exists(left));
        QVERIFY(QFile::exists(older));
        QCOMPARE(::kill(pid_t(booth.processId()), SIGTERM), 0);
        QVERIFY(booth.waitForFinished(kWaitMs));
        const QString console = QString::fromUtf8(booth.readAll());
        QCOMPARE(booth.exitCode(), 0);
        QCOMPARE(home.folders(), QStringList{QDir(older).dirName()});
        QVERIFY2(home.complaints(console).isEmpty(),
                 qPrintable(home.complaints(console).join('\n')));
    }
};

LUMORA_TEST_MAIN(TestTerminationSignals)
#include "tst_termination_signals.moc"
