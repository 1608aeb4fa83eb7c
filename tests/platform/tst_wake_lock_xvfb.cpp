#include <signal.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "support/private_session_bus.h"
#include "support/test_main.h"
#include "x_saver.h"

namespace {

// The server's saver comes on after this much idle; the booth must hold it
// off for several times as long.
constexpr int kSaverTimeoutSeconds = 1;
constexpr int kHeldOffMs = 3000;
// Bounds for what a loaded machine may take; reached only on failure.
constexpr int kStartMs = 60000;
constexpr int kSaverBackMs = 30000;

QString readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// The booth's wake lock in a process of its own on the test's X server.
struct Probe {
    QProcess process;
    QString output;

    bool start(const QProcessEnvironment& environment) {
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&process, &QProcess::readyRead, &process,
                         [this] { output += QString::fromUtf8(process.readAll()); });
        process.start(QStringLiteral(LUMORA_WAKE_LOCK_PROBE), {});
        return process.waitForStarted(kStartMs);
    }
    // The lock's one console line, once it has decided.
    QString wakeLockLine() const {
        const qsizetype at = output.indexOf(QLatin1String("[WakeLock]"));
        if (at < 0) return {};
        const qsizetype end = output.indexOf(QLatin1Char('\n'), at);
        return end < 0 ? QString() : output.mid(at, end - at);
    }
    bool runs() const { return process.state() == QProcess::Running; }
    ~Probe() {
        if (runs()) {
            process.kill();
            process.waitForFinished();
        }
    }
};

}  // namespace

// The wake lock on a bare X server, which has no screen saver service: a
// private Xvfb whose saver comes on after a second of idle. Xvfb has no
// DPMS; a preloaded stand-in keeps the server-wide setting in a file.
class TestWakeLockXvfb : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty()) QSKIP("Xvfb is not installed");
        // -noreset: Xvfb forgets its saver settings when its last client
        // leaves. The server picks a free display itself and says which.
        m_xvfb.setStandardErrorFile(QProcess::nullDevice());
        m_xvfb.start(xvfb, {"-displayfd", "1", "-noreset", "-nolisten", "tcp", "-screen", "0",
                            "640x480x24"});
        QByteArray number;
        while (!number.contains('\n') && m_xvfb.waitForReadyRead(kStartMs))
            number += m_xvfb.readAllStandardOutput();
        QVERIFY2(number.contains('\n'), "Xvfb did not start");
        m_display = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
        QVERIFY(m_saver.open(m_display));
        m_saver.setTimeout(kSaverTimeoutSeconds);
    }

    void cleanupTestCase() {
        // Before the server goes: Xlib ends the process on a lost connection.
        m_saver.close();
        m_xvfb.terminate();
        m_xvfb.waitForFinished();
    }

    void theSaverWaitsUntilTheBoothEnds_data() {
        QTest::addColumn<bool>("withBus");
        QTest::addColumn<QString>("dpms");
        QTest::addColumn<QString>("way");
        // The saver already on when the booth starts (a kiosk that idled
        // before the booth came up).
        QTest::addColumn<bool>("saverOn");
        QTest::newRow("quit") << true << "on" << "quit" << false;
        QTest::newRow("exit at once") << true << "on" << "exit" << false;
        QTest::newRow("SIGTERM") << true << "on" << "SIGTERM" << false;
        QTest::newRow("SIGINT") << true << "on" << "SIGINT" << false;
        QTest::newRow("SIGHUP") << true << "on" << "SIGHUP" << false;
        QTest::newRow("no session bus") << false << "on" << "quit" << false;
        QTest::newRow("DPMS was off") << true << "off" << "SIGTERM" << false;
        QTest::newRow("server without DPMS") << true << "absent" << "exit" << false;
        QTest::newRow("saver on at start") << true << "on" << "quit" << true;
        QTest::newRow("saver on, no session bus") << false << "on" << "SIGTERM" << true;
        QTest::newRow("saver on, server without DPMS") << true << "absent" << "exit" << true;
    }
    void theSaverWaitsUntilTheBoothEnds() {
        QFETCH(bool, withBus);
        QFETCH(QString, dpms);
        QFETCH(QString, way);
        QFETCH(bool, saverOn);
        QTemporaryDir folder;
        PrivateBus bus;
        if (withBus && bus.address.isEmpty()) QSKIP("dbus-daemon is not installed");
        const QString dpmsFile = folder.filePath(QStringLiteral("dpms"));
        if (dpms != QLatin1String("absent")) QVERIFY(writeFile(dpmsFile, dpms.toLatin1()));
        m_saver.reset();
        if (saverOn) m_saver.activate();
        QCOMPARE(m_saver.isOn(), std::optional<bool>(saverOn));

        Probe probe;
        QVERIFY(probe.start(probeEnvironment(folder, withBus ? bus.address : QString(),
                                             dpms == QLatin1String("absent") ? QString() : dpmsFile)));
        QTRY_VERIFY2_WITH_TIMEOUT(!probe.wakeLockLine().isEmpty() || !probe.runs(),
                                  qPrintable(probe.output), kStartMs);

        // The lock has taken the server by now: whether the saver was on at
        // the start or came on while the probe started, it is off.
        QVERIFY2(m_saver.isOn() == std::optional<bool>(false),
                 qPrintable(QStringLiteral("the saver is still on: %1").arg(probe.output)));
        QElapsedTimer idle;
        idle.start();
        while (idle.elapsed() < kHeldOffMs) {
            QVERIFY2(m_saver.isOn() == std::optional<bool>(false),
                     qPrintable(QStringLiteral("the saver came on after %1 ms idle: %2")
                                    .arg(idle.elapsed())
                                    .arg(probe.output)));
            QTest::qWait(50);
        }
        QVERIFY2(probe.runs(), qPrintable(probe.output));
        QVERIFY2(probe.wakeLockLine().contains(QLatin1String("kept awake through X")),
                 qPrintable(probe.output));
        if (dpms != QLatin1String("absent")) QCOMPARE(readFile(dpmsFile), QStringLiteral("off"));

        if (way == QLatin1String("quit") || way == QLatin1String("exit")) {
            probe.process.write(way.toLatin1() + '\n');
        } else {
            const int number = way == QLatin1String("SIGTERM") ? SIGTERM
                               : way == QLatin1String("SIGINT") ? SIGINT
                                                                : SIGHUP;
            QCOMPARE(::kill(pid_t(probe.process.processId()), number), 0);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!probe.runs(), kStartMs);
        QCOMPARE(probe.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(probe.process.exitCode(), 0);

        // DPMS as it was before the booth: switched on again only if it was on.
        if (dpms == QLatin1String("on")) {
            QCOMPARE(readFile(dpmsFile), QStringLiteral("on"));
            QCOMPARE(readFile(dpmsFile + ".changes"), QStringLiteral("off\non\n"));
        } else if (dpms == QLatin1String("off")) {
            QCOMPARE(readFile(dpmsFile), QStringLiteral("off"));
            QCOMPARE(readFile(dpmsFile + ".changes"), QString());
        }
        QTRY_VERIFY2_WITH_TIMEOUT(m_saver.isOn() == std::optional<bool>(true),
                                  "the saver stayed off after the booth ended", kSaverBackMs);
    }

    // Where the screen saver service answers, it alone keeps the display
    // awake: the X server's settings are not touched.
    void aScreenSaverServiceLeavesTheXServerAlone() {
        QTemporaryDir folder;
        PrivateBus bus;
        if (bus.address.isEmpty()) QSKIP("dbus-daemon is not installed");
        ScreenSaver saver;
        QVERIFY(bus.serve(saver));
        const QString dpmsFile = folder.filePath(QStringLiteral("dpms"));
        QVERIFY(writeFile(dpmsFile, "on"));

        Probe probe;
        QVERIFY(probe.start(probeEnvironment(folder, bus.address, dpmsFile)));
        QTRY_VERIFY2_WITH_TIMEOUT(!probe.wakeLockLine().isEmpty() || !probe.runs(),
                                  qPrintable(probe.output), kStartMs);
        QCOMPARE(probe.wakeLockLine(), QStringLiteral("[WakeLock] display kept awake"));
        QCOMPARE(saver.calls.size(), 1);
        probe.process.write("quit\n");
        QTRY_VERIFY_WITH_TIMEOUT(!probe.runs(), kStartMs);
        QCOMPARE(probe.process.exitCode(), 0);
        QCOMPARE(readFile(dpmsFile), QStringLiteral("on"));
        QCOMPARE(readFile(dpmsFile + ".changes"), QString());
    }

private:
    // The probe on the test's X server and nothing of the test's own
    // environment; busAddress empty: a session bus that does not exist.
    QProcessEnvironment probeEnvironment(const QTemporaryDir& folder, const QString& busAddress,
                                         const QString& dpmsFile) const {
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
        environment.insert(QStringLiteral("HOME"), folder.path());
        environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
        environment.insert(QStringLiteral("DISPLAY"), m_display);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                           busAddress.isEmpty()
                               ? QStringLiteral("unix:path=") + folder.filePath(QStringLiteral("no-bus"))
                               : busAddress);
        if (!dpmsFile.isEmpty()) {
            environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(LUMORA_STAND_IN_DPMS));
            environment.insert(QStringLiteral("LUMORA_STAND_IN_DPMS"), dpmsFile);
        }
        return environment;
    }

    QProcess m_xvfb;
    QString m_display;
    XSaver m_saver;
};

LUMORA_TEST_MAIN(TestWakeLockXvfb)
#include "tst_wake_lock_xvfb.moc"
