/*
 * Each data row starts the probe program as a child process, names the way out by argument, and
 * judges the run from its output and exit status. A separate process is needed because the way out
 * ends the whole program, which would take the test runner with it.
 */
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "support/test_main.h"

// The USB disconnected dialog ends the real process with exit code 0.
class TestUsbDialogExit : public QObject {
    Q_OBJECT
private slots:
    void endsTheProcessWithCodeZero_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("line");
        QTest::newRow("Escape") << "escape" << "[UsbMonitor] 遥控器返回键被触发，强制退出整个 app";
        QTest::newRow("remote back") << "back" << "[UsbMonitor] 遥控器返回键被触发，强制退出整个 app";
        QTest::newRow("exit button") << "button" << "[UsbMonitor] 用户点击退出程序";
    }
    void endsTheProcessWithCodeZero() {
        QFETCH(QString, how);
        QFETCH(QString, line);
        QTemporaryDir temp;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // On Unix Qt takes its temporary path from TMPDIR, so the probe's folder lands inside
        // temp, where its path can be checked.
        environment.insert("TMPDIR", temp.path());
        QProcess probe;
        probe.setProcessEnvironment(environment);
        probe.setProcessChannelMode(QProcess::MergedChannels);
        probe.start(QStringLiteral(LUMORA_USB_EXIT_PROBE), {how});
        QVERIFY(probe.waitForFinished(30000));
        const QString output = QString::fromUtf8(probe.readAll());
        QVERIFY2(output.contains("probe: dialog shown"), qPrintable(output));
        // The way out skips the normal end, not the private temporary folder.
        const QRegularExpressionMatch folder =
            QRegularExpression("probe: temporary folder (\\S+)").match(output);
        QVERIFY2(folder.hasMatch() && folder.captured(1).startsWith(temp.path() + "/lumora-"),
                 qPrintable(output));
        // The probe left a file in this folder, so removal must cope with a folder that isn't
        // empty.
        QVERIFY(!QFile::exists(folder.captured(1)));
        QVERIFY2(!output.contains("probe: still running"), qPrintable(output));
        QVERIFY2(output.contains(line), qPrintable(output));
        // An exit code means nothing after a crash, so the status is compared first.
        QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
        QCOMPARE(probe.exitCode(), 0);
    }
};

LUMORA_TEST_MAIN(TestUsbDialogExit)
#include "tst_usb_dialog_exit.moc"
