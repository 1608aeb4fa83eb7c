#include <QSignalSpy>

#include "camera/windows_hardware.h"
#include "camera_fixtures.h"
#include "printing/print_task_service.h"
#include "support/fake_clock.h"
#include "support/temp_home.h"
#include "support/test_main.h"

// The cloud print poller's pause is counted: it holds while anyone holds it.
class TestPrintPollerGate : public QObject {
    Q_OBJECT
private slots:
    void init() {
        m_home = std::make_unique<TempHome>();
        LogService::instance().init();
        // The process-wide poller: every test leaves it unpaused.
        QCOMPARE(poller().pauseHolderCount(), 0);
    }
    void cleanup() {
        poller().resumePolling();
        m_home.reset();
    }

    void pollingResumesOnlyWhenTheLastHolderLetsGo() {
        {
            PollerPauseHold first = poller().holdPause();
            PollerPauseHold second = poller().holdPause();
            poller().pausePolling();
            poller().pausePolling();  // the manual pause is one holder, however often
            QCOMPARE(poller().pauseHolderCount(), 3);
            first.release();
            poller().resumePolling();
            QVERIFY(poller().isPaused());
            second.release();
            QVERIFY(!poller().isPaused());
            poller().resumePolling();  // nothing left to resume
            QVERIFY(!poller().isPaused());
        }
        // One log line per edge, not per holder.
        QCOMPARE(logCount("[PrintTaskService] ⏸ 轮询已暂停"), 1);
        QCOMPARE(logCount("[PrintTaskService] ▶ 轮询已恢复"), 1);
    }

    void aHoldResumesOnceWhereverItIsMovedTo() {
        PollerPauseHold outer;
        {
            PollerPauseHold inner = poller().holdPause();
            PollerPauseHold moved = std::move(inner);
            inner.release();  // moved-from: holds nothing
            QVERIFY(poller().isPaused());
            outer = std::move(moved);
        }
        QVERIFY(poller().isPaused());
        outer.release();
        outer.release();
        QCOMPARE(poller().pauseHolderCount(), 0);
        // Assigning over a live hold resumes the one it replaces.
        PollerPauseHold a = poller().holdPause();
        a = poller().holdPause();
        QCOMPARE(poller().pauseHolderCount(), 1);
    }

    // The capture screen pauses the poller for its whole capture; the DSLR
    // capture's own pause inside it must not end that early.
    void aScreenHoldAroundADslrCaptureKeepsPollingPaused() {
        ScopedFakeClock clock;
        ScriptedDslrController controller;
        controller.capturePath = QStringLiteral("/tmp/picture.jpg");
        WindowsHardware hardware(controller, [] { return &PrintTaskService::instance(); });
        bool pausedDuringCapture = false;
        controller.onCapture = [&] { pausedDuringCapture = poller().pauseHolderCount() == 2; };

        PollerPauseHold screen = poller().holdPause();
        const auto path = start(hardware.captureDslr()).wait();
        QVERIFY(path.has_value() && path->has_value());
        QVERIFY(pausedDuringCapture);
        QVERIFY(poller().isPaused());  // the screen still crops, encodes and stops the camera
        screen.release();
        QVERIFY(!poller().isPaused());
    }

private:
    static PrintTaskService& poller() { return PrintTaskService::instance(); }
    std::unique_ptr<TempHome> m_home;
};

LUMORA_TEST_MAIN(TestPrintPollerGate)
#include "tst_print_poller_gate.moc"
