#include <QSignalSpy>
#include <QTest>

#include "camera/capture_session.h"
#include "camera_screen_fixture.h"
#include "support/test_main.h"

namespace {

// A screen stand-in: it records what the session tells it, in order, and
// answers a picture as the test scripts.
class RecordingHost : public CaptureHost {
public:
    bool shootable = true;
    ShotOutcome outcome = ShotOutcome::kept;
    bool throws = false;
    QStringList events;
    const CaptureSession* session = nullptr;
    // What the session showed while the host held the picture.
    bool capturingWhileTaken = false;

    bool mayShoot() const override { return shootable; }
    void cameraReady(CameraAdapter*) override { events << "ready"; }
    QCoro::Task<ShotOutcome> takeInPicture(QByteArray picture) override {
        events << (picture.isEmpty() ? "empty picture" : "picture");
        capturingWhileTaken = session && session->isCapturing();
        if (throws) throw std::runtime_error("scripted host failure");
        co_return outcome;
    }
    void restartIdleTimeout() override { events << "idle restarted"; }
    void settingsUnreadable(const QString& error) override { events << "unreadable: " + error; }
    void settingsNotRestored(const QString& error) override { events << "not restored: " + error; }
    void captureBeginning() override { events << "beginning"; }
    void pictureMissing() override { events << "missing"; }
    void captureCrashed(const QString& error) override { events << "crashed: " + error; }
};

// A session over a synthetic webcam on the fake clock, its camera started.
struct SessionRig {
    explicit SessionRig(CaptureSession::Options options = {}) {
        LogService::instance().init();
        PrintPollerGate::setInstance(&gate);
        installNativeCameraSides();
        webcams.cameras = {SyntheticCamera{}};
        strategy = new TestStrategy;
        strategy->plugin = &webcams;
        CameraStrategies strategies;
        strategies.push_back(std::unique_ptr<CameraProbeStrategy>(strategy));
        manager = std::make_unique<CameraManager>(std::move(strategies));
        session = std::make_unique<CaptureSession>(*manager, host, options);
        host.session = session.get();
        start(session->startCamera()).wait();
        settle();
    }
    ~SessionRig() {
        session.reset();
        settle();
        start(manager->stop()).wait();
        settle();
        PrintPollerGate::setInstance(nullptr);
        installNativeCameraSides();
    }

    RecordingWebcam* webcam() { return qobject_cast<RecordingWebcam*>(strategy->last.data()); }
    static void settle() { CameraScreenRig::settle(); }
    void advance(int ms) {
        clock.clock.advance(ms);
        settle();
    }

    TempHome home;
    ScopedFakeClock clock;
    CountingGate gate;
    SyntheticCameraPlugin webcams;
    TestStrategy* strategy = nullptr;
    std::unique_ptr<CameraManager> manager;
    RecordingHost host;
    std::unique_ptr<CaptureSession> session;
};

}  // namespace

// The capture machinery both camera screens share: the countdown, every
// end of a capture, what refuses one, a close in the middle, and the idle
// time-out held back around a run.
class TestCaptureSession : public QObject {
    Q_OBJECT
private slots:
    void init() { PreferenceStore::resetInstances(); }

    // Whole seconds on the booth's clock; the picture is taken when the
    // last second is over, after one second for a countdown of 0. A press
    // during the countdown changes nothing.
    void theCountdown_data() {
        QTest::addColumn<int>("duration");
        QTest::addColumn<bool>("busyFromPress");
        QTest::addColumn<QList<int>>("shown");  // the seconds at the press and after each second
        QTest::addColumn<QList<bool>>("busy");
        QTest::newRow("3 s") << 3 << false << QList<int>{3, 2, 1, 0}
                             << QList<bool>{true, true, true};
        QTest::newRow("1 s") << 1 << false << QList<int>{1, 0} << QList<bool>{true};
        QTest::newRow("0 s: no digit, idle until the picture")
            << 0 << false << QList<int>{0, 0} << QList<bool>{false};
        QTest::newRow("0 s, busy from the press")
            << 0 << true << QList<int>{0, 0} << QList<bool>{true};
    }
    void theCountdown() {
        QFETCH(int, duration);
        QFETCH(bool, busyFromPress);
        QFETCH(QList<int>, shown);
        QFETCH(QList<bool>, busy);
        CaptureSession::Options options;
        options.busyFromPress = busyFromPress;
        SessionRig rig(options);
        rig.session->setCountdownDuration(duration);
        rig.webcam()->holdPicture = true;
        rig.session->startCountdown();
        const qint64 token = rig.session->countdownToken();
        QCOMPARE(token, Clock::instance().nowMillis());
        for (int second = 0; second < shown.size() - 1; ++second) {
            QCOMPARE(rig.session->remainingSeconds(), shown.at(second));
            QCOMPARE(rig.session->isBusy(), busy.at(second));
            rig.advance(999);
            if (busy.at(second)) rig.session->startCountdown();
            QCOMPARE(rig.session->countdownToken(), token);
            QCOMPARE(rig.webcam()->pictures, 0);
            rig.advance(1);
        }
        QCOMPARE(rig.session->remainingSeconds(), shown.last());
        QVERIFY(spinUntil([&] { return rig.webcam()->pictures == 1; }));
        QVERIFY(rig.session->isCapturing());
        emit rig.webcam()->releasePicture();
        QVERIFY(spinUntil([&] { return !rig.session->isCapturing(); }));
        QCOMPARE(rig.host.events, (QStringList{"ready", "beginning", "picture"}));
    }

    // Every end of a capture: the flash for its time, the print poller held
    // throughout and resumed once, the busy state cleared unless the photo
    // went on with the next screen, and the failures told to the host.
    void everyEndOfACapture_data() {
        QTest::addColumn<QString>("exit");
        QTest::addColumn<bool>("holdsPoller");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<bool>("capturingAfter");
        const QStringList taken{"beginning", "picture"};
        QTest::newRow("kept") << "kept" << true << taken << false;
        QTest::newRow("kept, the poller left alone") << "kept" << false << taken << false;
        QTest::newRow("dropped") << "dropped" << true << taken << false;
        QTest::newRow("handed over: still capturing") << "handed over" << true << taken << true;
        QTest::newRow("no picture")
            << "no picture" << true << QStringList{"beginning", "missing"} << false;
        QTest::newRow("the camera throws")
            << "camera throws" << true
            << QStringList{"beginning", "crashed: scripted picture failure"} << false;
        QTest::newRow("the host throws")
            << "host throws" << true
            << QStringList{"beginning", "picture", "crashed: scripted host failure"} << false;
    }
    void everyEndOfACapture() {
        QFETCH(QString, exit);
        QFETCH(bool, holdsPoller);
        QFETCH(QStringList, events);
        QFETCH(bool, capturingAfter);
        CaptureSession::Options options;
        options.flashMs = 80;
        options.holdsPrintPoller = holdsPoller;
        SessionRig rig(options);
        RecordingWebcam* webcam = rig.webcam();
        QVERIFY(webcam);
        if (exit == "dropped") rig.host.outcome = ShotOutcome::dropped;
        if (exit == "handed over") rig.host.outcome = ShotOutcome::handedOver;
        if (exit == "no picture") webcam->scriptedPicture.emplace();
        if (exit == "camera throws") webcam->pictureThrows = true;
        if (exit == "host throws") rig.host.throws = true;
        webcam->holdPicture = true;
        rig.host.events.clear();

        start(rig.session->capture());
        QVERIFY(rig.session->isCapturing());
        QVERIFY(rig.session->isBusy());
        QVERIFY(rig.session->isFlashing());
        QCOMPARE(rig.gate.paused(), holdsPoller);
        rig.advance(79);
        QVERIFY(rig.session->isFlashing());
        rig.advance(1);
        QVERIFY(!rig.session->isFlashing());
        // A second capture while this one runs: nothing.
        start(rig.session->capture());
        QVERIFY(spinUntil([&] { return webcam->pictures == 1; }));
        emit webcam->releasePicture();
        QVERIFY(spinUntil([&] { return rig.host.events.size() == events.size(); }));
        rig.settle();
        QCOMPARE(rig.host.events, events);
        QCOMPARE(webcam->pictures, 1);
        if (events.contains("picture")) QVERIFY(rig.host.capturingWhileTaken);
        QCOMPARE(rig.session->isCapturing(), capturingAfter);
        QCOMPARE(rig.gate.holds, holdsPoller ? 1 : 0);
        QVERIFY(!rig.gate.paused());
        // The camera stays started for the next shot.
        QCOMPARE(rig.manager->status().state, CameraState::ready);
    }

    // Nothing at all without a ready camera or when the host refuses; the
    // countdown then just ends.
    void aCaptureIsRefused_data() {
        QTest::addColumn<QString>("reason");
        QTest::newRow("the camera stopped") << "camera stopped";
        QTest::newRow("the host refuses") << "host refuses";
    }
    void aCaptureIsRefused() {
        QFETCH(QString, reason);
        CaptureSession::Options options;
        options.holdsPrintPoller = true;
        SessionRig rig(options);
        rig.session->startCountdown();
        QCOMPARE(rig.session->remainingSeconds(), 3);
        if (reason == "camera stopped") start(rig.manager->stop()).wait();
        if (reason == "host refuses") rig.host.shootable = false;
        rig.host.events.clear();
        QSignalSpy changes(rig.session.get(), &CaptureSession::changed);
        rig.advance(3000);
        QCOMPARE(rig.session->remainingSeconds(), 0);
        QVERIFY(!rig.session->isBusy());
        QVERIFY(!rig.session->isFlashing());
        QCOMPARE(rig.gate.holds, 0);
        QCOMPARE(rig.host.events, QStringList());
        QCOMPARE(changes.size(), 3);  // the three seconds, no capture
        // A refusing host also keeps the shutter from counting.
        rig.session->startCountdown();
        QCOMPARE(rig.session->isCounting(), reason == "camera stopped");
    }

    // A session closed during its countdown stops the camera and changes
    // nothing more: no capture, no digit, no signal.
    void aCloseDuringTheCountdown() {
        SessionRig rig;
        rig.session->startCountdown();
        rig.advance(1000);
        QCOMPARE(rig.session->remainingSeconds(), 2);
        QSignalSpy changes(rig.session.get(), &CaptureSession::changed);
        rig.session->close();
        QVERIFY(spinUntil([&] { return rig.manager->status().state == CameraState::off; }));
        rig.advance(5000);
        QCOMPARE(rig.session->remainingSeconds(), 2);
        QCOMPARE(changes.size(), 0);
        QVERIFY(!rig.session->isCapturing());
        rig.session->startCountdown();
        QCOMPARE(rig.session->remainingSeconds(), 2);
    }

    // An idle time-out that falls due in a countdown or a capture is held
    // back and starts over once the run has ended; one that fell due at
    // rest passes; a photo handed on, or a closed session, restarts nothing.
    void theIdleTimeOutAroundARun_data() {
        QTest::addColumn<QString>("due");  // rest, countdown, capture
        QTest::addColumn<QString>("exit");
        QTest::addColumn<bool>("restarted");
        QTest::newRow("at rest") << "rest"
                                 << "kept" << false;
        QTest::newRow("in the countdown, the shot kept") << "countdown"
                                                         << "kept" << true;
        QTest::newRow("in the capture, the shot kept") << "capture"
                                                       << "kept" << true;
        QTest::newRow("in the capture, no picture") << "capture"
                                                    << "no picture" << true;
        QTest::newRow("in the capture, handed over") << "capture"
                                                     << "handed over" << false;
        QTest::newRow("in the capture, closed") << "capture"
                                                << "closed" << false;
    }
    void theIdleTimeOutAroundARun() {
        QFETCH(QString, due);
        QFETCH(QString, exit);
        QFETCH(bool, restarted);
        SessionRig rig;
        RecordingWebcam* webcam = rig.webcam();
        webcam->holdPicture = true;
        if (exit == "no picture") webcam->scriptedPicture.emplace();
        if (exit == "handed over") rig.host.outcome = ShotOutcome::handedOver;
        if (due == "rest") QVERIFY(!rig.session->holdIdleTimeout());
        rig.session->startCountdown();
        if (due == "countdown") {
            rig.advance(1000);
            QVERIFY(rig.session->holdIdleTimeout());
        }
        rig.advance(due == "countdown" ? 2000 : 3000);
        QVERIFY(spinUntil([&] { return webcam->pictures == 1; }));
        if (due == "capture") QVERIFY(rig.session->holdIdleTimeout());
        QVERIFY(!rig.host.events.contains("idle restarted"));
        if (exit == "closed") rig.session->close();
        emit webcam->releasePicture();
        QVERIFY(spinUntil([&] { return rig.host.events.size() >= 3; }));
        rig.settle();
        QCOMPARE(rig.host.events.count("idle restarted"), restarted ? 1 : 0);
        // Held once, restarted once: the next shot restarts nothing.
        if (exit != "handed over" && exit != "closed") {
            webcam->holdPicture = false;
            webcam->scriptedPicture.reset();
            rig.session->startCountdown();
            rig.advance(3000);
            QVERIFY(spinUntil([&] { return webcam->pictures == 2 && !rig.session->isBusy(); }));
            rig.settle();
            QCOMPARE(rig.host.events.count("idle restarted"), restarted ? 1 : 0);
        }
    }
};

LUMORA_TEST_MAIN(TestCaptureSession)
#include "tst_capture_session.moc"
