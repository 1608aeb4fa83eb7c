#include <signal.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "support/test_main.h"

// A booth told to stop by a signal ends as it ends normally: exit code 0,
// a log line, and its private temporary folder gone with what was in it.
class TestTerminationSignals : public QObject {
    Q_OBJECT
private slots:
    void theBoothQuitsCleanly_data() {
        QTest::addColumn<int>("number");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }
    void theBoothQuitsCleanly() {
        QFETCH(int, number);
        QTemporaryDir home;
        QVERIFY(QDir().mkpath(home.filePath("tmp")));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", home.path());
        environment.insert("XDG_CONFIG_HOME", home.filePath(".config"));
        environment.insert("XDG_DATA_HOME", home.filePath(".local/share"));
        environment.insert("XDG_CACHE_HOME", home.filePath(".cache"));
        environment.insert("XDG_DOCUMENTS_DIR", home.filePath("Documents"));
        environment.insert("TMPDIR", home.filePath("tmp"));
        QProcess probe;
        probe.setProcessEnvironment(environment);
        probe.setProcessChannelMode(QProcess::MergedChannels);
        probe.start(QStringLiteral(LUMORA_TERMINATION_PROBE), {});
        QString output;
        QString folder;
        const QRegularExpression ready(QStringLiteral("probe: ready (\\S+)"));
        while (folder.isEmpty() && probe.waitForReadyRead(30000)) {
            output += QString::fromUtf8(probe.readAll());
            const QRegularExpressionMatch match = ready.match(output);
            if (match.hasMatch()) folder = match.captured(1);
        }
        QVERIFY2(!folder.isEmpty(), qPrintable(output));
        QVERIFY(folder.startsWith(home.filePath("tmp") + "/lumora-"));
        QVERIFY(QFile::exists(folder + "/print_task_7_half.jpg"));

        QCOMPARE(::kill(pid_t(probe.processId()), number), 0);
        QVERIFY(probe.waitForFinished(30000));
        output += QString::fromUtf8(probe.readAll());
        QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
        QCOMPARE(probe.exitCode(), 0);
        QVERIFY2(!QFile::exists(folder), qPrintable(output));
        QVERIFY2(output.contains(QStringLiteral("[Startup] signal %1 received: the booth quits").arg(number)),
                 qPrintable(output));
    }
};

LUMORA_TEST_MAIN(TestTerminationSignals)
#include "tst_termination_signals.moc"
