/*
 * Drives WindowsHardware with a scripted controller and a counting gate in place of the camera and
 * the print service, so that waits, failures and clean-up can be checked exactly. During a capture
 * the gate is paused, a busy printer is waited for up to a limit, and the path comes back both as
 * the task's result and as the capturedPath signal. The gate is handed over as a function, which
 * may answer null, as in the tests that look only at the session.
 */
#include <QSignalSpy>

#include "camera/windows_hardware.h"
#include "camera_fixtures.h"
#include "platform/windows_hardware_slot.h"
#include "support/fake_clock.h"
#include "support/temp_home.h"
#include "support/test_main.h"

namespace {
const QString kBusWarning =
    QStringLiteral("[WindowsHardware] 警告：检测到打印机底层调用正在占用 USB 总线，排队等待...");
}

// The DSLR session on the USB bus it shares with the photo printers.
class TestWindowsHardware : public QObject {
    Q_OBJECT
private slots:
    // Runs before each data row too, so logCount sees the lines of that row alone.
    void init() {
        m_home = std::make_unique<TempHome>();
        LogService::instance().init();
    }
    void cleanup() { m_home.reset(); }

    void aBusyPrinterIsWaitedForAtMostTwentyTimes_data() {
        QTest::addColumn<int>("busyMs");
        QTest::addColumn<int>("warnings");
        QTest::addColumn<int>("captureAtMs");
        QTest::newRow("idle") << 0 << 0 << 0;
        // The printer is asked every 200 ms, with one warning each time it is busy: at 0, 200,
        // 400, 600 and 800 ms. At 1000 ms it is free and the capture goes ahead.
        QTest::newRow("busy 1 s") << 1000 << 5 << 1000;
        // After 20 waits of 200 ms, 4000 ms in all, the picture is taken although the printer is
        // still busy.
        QTest::newRow("busy for ever") << -1 << 20 << 4000;
    }
    void aBusyPrinterIsWaitedForAtMostTwentyTimes() {
        QFETCH(int, busyMs);
        QFETCH(int, warnings);
        QFETCH(int, captureAtMs);
        ScopedFakeClock clock;
        const qint64 t0 = clock->nowMillis();
        CountingGate gate;
        // A negative busyMs never ends. Otherwise the end is exclusive: at exactly busyMs the
        // printer counts as idle.
        gate.processing = [&] { return busyMs < 0 || clock->nowMillis() - t0 < busyMs; };
        ScriptedDslrController controller;
        controller.capturePath = QStringLiteral("/tmp/x.jpg");
        // Starts at -1 because 0 is a valid answer: the idle row captures at 0 ms.
        qint64 capturedAt = -1;
        controller.onCapture = [&] { capturedAt = clock->nowMillis() - t0; };
        WindowsHardware hardware(controller, [&] { return &gate; });

        // Not waited for at once: the capture sleeps on the fake clock, which moves only when the
        // next line runs it.
        auto running = start(hardware.captureDslr());
        QVERIFY(clock->runUntil([&] { return running.done(); }));
        QCOMPARE(running.value()->value(), QStringLiteral("/tmp/x.jpg"));
        QCOMPARE(logCount(kBusWarning), warnings);
        QCOMPARE(capturedAt, qint64(captureAtMs));
        QCOMPARE(gate.holds, 1);
        QCOMPARE(gate.resumes, 1);
    }

    void everyWayOutResumesThePollerOnce_data() {
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("errorLine");
        QTest::newRow("path") << "path" << QString();
        QTest::newRow("none") << "none"
                              << "[WindowsHardware] ❌ 原生单反拍照返回空路径";
        QTest::newRow("throw") << "throw"
                               << "[WindowsHardware] 💥 原生拍照流程异常: scripted capture failure";
    }
    void everyWayOutResumesThePollerOnce() {
        QFETCH(QString, outcome);
        QFETCH(QString, errorLine);
        ScopedFakeClock clock;
        CountingGate gate;
        ScriptedDslrController controller;
        if (outcome == "path") controller.capturePath = QStringLiteral("/tmp/shot.jpg");
        controller.captureThrows = outcome == "throw";
        bool pausedWhileCapturing = false;
        controller.onCapture = [&] { pausedWhileCapturing = gate.paused(); };
        WindowsHardware hardware(controller, [&] { return &gate; });
        QSignalSpy announced(&hardware, &WindowsHardware::capturedPath);

        // A capture that throws must not reach the caller as an exception. The task still has a
        // result, and the path inside it is empty, just as when the camera gives none.
        const auto result = start(hardware.captureDslr()).wait();
        QVERIFY(result.has_value());
        QCOMPARE(result->has_value(), outcome == "path");
        QVERIFY(pausedWhileCapturing);
        QCOMPARE(gate.holds, 1);
        QCOMPARE(gate.resumes, 1);
        QCOMPARE(announced.count(), outcome == "path" ? 1 : 0);
        if (!errorLine.isEmpty()) QCOMPARE(logCount(errorLine), 1);
    }

    void aSessionThatDoesNotOpenFailsAndLetsTheWorkerGo_data() {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<QString>("result");  // "true", "false" or "throw"
        // The session would open here, so the false can come only from the missing camera.
        QTest::newRow("no camera") << false << true << "false";
        QTest::newRow("session fails") << true << false << "throw";
        QTest::newRow("session opens") << true << true << "true";
    }
    void aSessionThatDoesNotOpenFailsAndLetsTheWorkerGo() {
        QFETCH(bool, connected);
        QFETCH(bool, opens);
        QFETCH(QString, result);
        ScriptedDslrController controller;
        controller.connected = connected;
        controller.sessionOpens = opens;
        WindowsHardware hardware(controller, [] { return nullptr; });
        const auto running = start(hardware.initDslr());
        running.wait();
        if (result == "throw") {
            QVERIFY(running.error());
            try {
                std::rethrow_exception(running.error());
            } catch (const DslrInitException& e) {
                QCOMPARE(e.code(), QStringLiteral("SERVICE_ERROR"));
                QCOMPARE(e.toString(),
                         QStringLiteral(
                             "DslrInitException: [SERVICE_ERROR] 无法与佳能物理单反建立会话通讯。"
                             "请检查 USB 连接，并确保镜头处于自动对焦档且反光板状态正常。"));
            }
            // The failed worker would otherwise keep the SDK for the whole run.
            QCOMPARE(controller.disposeCalls, 1);
            // A failed task has no value, so the checks below would have nothing to read.
            return;
        }
        QCOMPARE(*running.value(), result == "true");
        // Without a camera the controller must not be initialized at all; the check for a
        // connection comes first.
        QCOMPARE(controller.initializeCalls, connected ? 1 : 0);
        QCOMPARE(controller.startLiveViewCalls, result == "true" ? 1 : 0);
        if (!connected)
            QCOMPARE(logCount("[WindowsHardware] ⚠️ "
                              "未探测到佳能物理单反连接，跳过初始化"),
                     1);
    }

    void aReleasedSessionStillAnswersItsPictureAndReopens() {
        ScriptedDslrController controller;
        controller.capturePath = QStringLiteral("/tmp/late.jpg");
        WindowsHardware hardware(controller, [] { return nullptr; });
        QSignalSpy closed(&hardware, &WindowsHardware::capturedPathsClosed);
        QSignalSpy announced(&hardware, &WindowsHardware::capturedPath);
        hardware.releaseDslr();
        // A second release reaches the controller again, but the closing is announced only once.
        hardware.releaseDslr();
        QCOMPARE(closed.count(), 1);
        QCOMPARE(controller.disposeCalls, 2);

        // After the release the caller still gets its picture from the task. Only the signal is
        // left out, and a log line says so.
        const auto path = start(hardware.captureDslr()).wait();
        QCOMPARE(path->value(), QStringLiteral("/tmp/late.jpg"));
        QCOMPARE(announced.count(), 0);
        QCOMPARE(logCount("[WindowsHardware] ⚠️ Stream 已关闭，跳过 add event"), 1);

        // Opening the session again also rebuilds the closed channel, so one object can go through
        // release and init repeatedly.
        QVERIFY(*start(hardware.initDslr()).wait());
        QVERIFY(!hardware.isClosed());
        QCOMPARE(logCount("[WindowsHardware] ♻️ 检测到旧 Stream "
                          "已关闭，正在重建单反图片直传通道..."),
                 1);
    }

    void thePlatformObjectKeepsOneInstance() {
        WindowsHardwareSlot slot;
        QVERIFY(!slot.get());
        // The first call fills the empty slot and the second must find that same object there, not
        // create another.
        WindowsHardware& first = windowsHardware(slot);
        QCOMPARE(&windowsHardware(slot), &first);
        QCOMPARE(slot.get().get(), static_cast<QObject*>(&first));
    }

    void theWatcherNeverDeliversAPicture() {
        PtpEventWatcher& watcher = PtpEventWatcher::instance();
        QSignalSpy photos(&watcher, &PtpEventWatcher::photoPath);
        start(watcher.start()).wait();
        // Starting twice is allowed and is not counted: the single stop below ends it.
        start(watcher.start()).wait();
        QVERIFY(watcher.isRunning());
        // Runs the event loop for a moment, so that a signal still on its way could arrive and be
        // counted.
        QTest::qWait(20);
        watcher.stop();
        QVERIFY(!watcher.isRunning());
        QCOMPARE(photos.count(), 0);
    }

private:
    std::unique_ptr<TempHome> m_home;
};

LUMORA_TEST_MAIN(TestWindowsHardware)
#include "tst_windows_hardware.moc"
