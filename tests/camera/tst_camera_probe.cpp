/*
 * Runs the probe binary as a child process, once per data row, and judges it from outside: by exit
 * code, printed text and the file it leaves. Each row writes its scenario as JSON into a fresh
 * temporary folder, and the child finds it through an environment variable, so rows share no
 * state.
 */
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "support/temp_home.h"
#include "support/test_main.h"

// The operator's camera-probe on the fake camera SDK: with --capture, exit
// code 0 only when the picture was taken and written; a failed capture ends
// with 1 and a line that says why.
class TestCameraProbe : public QObject {
    Q_OBJECT
private slots:
    void captureOutcome_data() {
        QTest::addColumn<QByteArray>("scenario");
        QTest::addColumn<QString>("target");  // relative to the temporary folder
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("line");
        QTest::newRow("taken and written") << QByteArray("{}") << "shot.jpg" << 0 << "captured ";
        QTest::newRow("the shutter refused") << QByteArray(R"({"takePictureCodes": [129]})") << "shot.jpg" << 1
                                             << "capture failed: the camera gave no picture";
        // The scenario is the same as in the success row; only the missing parent folder, which
        // the test does not create, makes the write fail.
        QTest::newRow("cannot be written") << QByteArray("{}") << "no-such-folder/shot.jpg" << 1
                                           << "capture failed: cannot write ";
        QTest::newRow("no camera") << QByteArray(R"({"cameras": 0})") << "shot.jpg" << 1
                                   << "capture failed: no camera is ready to take it";
    }
    void captureOutcome() {
        QFETCH(QByteArray, scenario);
        QFETCH(QString, target);
        QFETCH(int, exitCode);
        QFETCH(QString, line);
        QTemporaryDir dir;
        QFile scenarioFile(dir.filePath("scenario.json"));
        QVERIFY(scenarioFile.open(QIODevice::WriteOnly));
        scenarioFile.write(scenario);
        // Closing flushes the buffered JSON to disk before the child reads it.
        scenarioFile.close();
        QVERIFY(QDir().mkpath(dir.filePath("tmp")));
        QProcessEnvironment environment = privateHomeEnvironment(dir.path());
        environment.insert("FAKE_EDSDK_SCENARIO", scenarioFile.fileName());
        QProcess probe;
        probe.setProcessEnvironment(environment);
        // With stderr merged into stdout, the check for the last line covers both streams.
        probe.setProcessChannelMode(QProcess::MergedChannels);
        const QString picture = dir.filePath(target);
        probe.start(QStringLiteral(LUMORA_CAMERA_PROBE),
                    {"--edsdk", QStringLiteral(FAKE_EDSDK_PATH), "--capture", picture});
        // Also returns false when the process could not start, so a missing binary fails here.
        QVERIFY(probe.waitForFinished(120000));
        const QString output = QString::fromUtf8(probe.readAll());
        // Comes first because an exit code means nothing after a crash.
        QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
        QVERIFY2(probe.exitCode() == exitCode, qPrintable(output));
        QVERIFY2(output.contains(line), qPrintable(output));
        QCOMPARE(QFile::exists(picture), exitCode == 0);
        // Trimming drops the final newline, which would otherwise leave an empty last element
        // after the split.
        QVERIFY2(output.trimmed().split('\n').last().startsWith("CameraStatus("), qPrintable(output));
    }
};

LUMORA_TEST_MAIN(TestCameraProbe)
#include "tst_camera_probe.moc"
