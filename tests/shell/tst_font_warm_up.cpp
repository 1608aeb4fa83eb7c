#include <QProcess>
#include <QRegularExpression>

#include "support/test_main.h"

namespace {

struct ProbeRun {
    int exitCode = -1;
    bool normalExit = false;
    QString output;
};

ProbeRun runProbe(const QString& mode) {
    QProcess probe;
    probe.setProcessChannelMode(QProcess::MergedChannels);
    probe.start(QStringLiteral(LUMORA_FONT_WARM_UP_PROBE), {mode});
    ProbeRun run;
    if (!probe.waitForFinished(30000)) {
        probe.kill();
        probe.waitForFinished();
    }
    run.output = QString::fromUtf8(probe.readAll());
    run.normalExit = probe.exitStatus() == QProcess::NormalExit;
    run.exitCode = probe.exitCode();
    return run;
}

int advanceOf(const QString& output) {
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("probe: advance (\\d+)")).match(output);
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

}  // namespace

// The font warm-up of the start-up runs beside the UI thread: a process
// that ends early ends cleanly, and the first text measured while the worker
// fills the font database comes out as without it.
class TestFontWarmUp : public QObject {
    Q_OBJECT
private slots:
    void endsWithTheProcess_data() {
        QTest::addColumn<QString>("mode");
        QTest::newRow("before any application") << QStringLiteral("no-application");
        QTest::newRow("application ends at once") << QStringLiteral("application-ends-at-once");
    }
    void endsWithTheProcess() {
        QFETCH(QString, mode);
        // The worker is at a different point each time the process ends.
        for (int i = 0; i < 5; ++i) {
            const ProbeRun run = runProbe(mode);
            QVERIFY2(run.normalExit, qPrintable(run.output));
            QCOMPARE(run.exitCode, 0);
        }
    }

    void firstTextMeasuresAsWithout() {
        const ProbeRun alone = runProbe(QStringLiteral("measure-alone"));
        QVERIFY2(alone.normalExit && alone.exitCode == 0, qPrintable(alone.output));
        const int expected = advanceOf(alone.output);
        QVERIFY2(expected > 0, qPrintable(alone.output));
        for (int i = 0; i < 5; ++i) {
            const ProbeRun run = runProbe(QStringLiteral("measure"));
            QVERIFY2(run.normalExit && run.exitCode == 0, qPrintable(run.output));
            QCOMPARE(advanceOf(run.output), expected);
        }
    }
};

LUMORA_TEST_MAIN(TestFontWarmUp)
#include "tst_font_warm_up.moc"
