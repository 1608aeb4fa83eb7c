/*
 * Checks how the UI-side Canon controller creates workers through a factory, pairs replies with
 * requests and retires a worker that falls silent. The first group of tests hands it a scripted
 * transport whose signals arrive through the event loop, while a fake clock moves the watchdogs
 * without real waiting. The second group runs the real worker thread against a fake SDK, twice
 * with a whole camera manager on top. Both factories leave their findings in members of the test
 * class, such as whether the previous worker had ended when the next one was made.
 */
#include <QPointer>
#include <QSignalSpy>

#include "app/app_paths.h"
#include "camera/camera_manager.h"
#include "camera/canon_camera_controller.h"
#include "camera/canon_worker_transport.h"
#include "camera/dslr_camera_adapter.h"
#include "camera/windows_hardware.h"
#include "camera_fixtures.h"
#include "support/fake_clock.h"
#include "support/synthetic_camera_plugin.h"
#include "support/temp_home.h"
#include "support/test_main.h"

namespace {

// What a scripted worker saw; outlives the worker.
struct TransportRecord {
    // Commands in the order they arrived; lastId() reads the id from the end of this list.
    QList<QVariantMap> sent;
    bool stopRequested = false;
    bool abandoned = false;
};

// A worker stand-in that answers what the test tells it to.
class ScriptedTransport : public CanonWorkerTransport {
public:
    // Set to false to leave the handshake unanswered, so that only its time limit can end the
    // start.
    bool readyOnStart = true;
    // Set to false to play a worker stuck in a call: the stop request is recorded, but ended is
    // not emitted.
    bool endsOnStop = true;
    // Shared with the test's own list, because the controller owns the transport and may destroy
    // it before the test looks at what happened.
    std::shared_ptr<TransportRecord> record = std::make_shared<TransportRecord>();
    // Every command of every worker, kept by the test.
    QList<QVariantMap>* journal = nullptr;
    // Answers for commands, by name; a command without one gets no reply.
    QMap<QString, QVariantMap> answers;

    // The signal is queued, so start() returns to the controller before ready arrives, much as it
    // would from another thread.
    void start() override {
        if (readyOnStart) later([this] { emit ready(); });
    }
    // Records the command before looking for an answer, so a test can wait for an unanswered
    // command to be sent and only then move the clock.
    void send(const QVariantMap& command) override {
        record->sent.append(command);
        if (journal) journal->append(command);
        const QString name = command.value("command").toString();
        if (answers.contains(name)) {
            QVariantMap reply = answers.value(name);
            // The canned answer carries no id. The copy takes the id of this very command,
            // otherwise the controller could not match it to a request.
            reply.insert("id", command.value("id"));
            later([this, reply] { emit message(reply); });
        }
    }
    void requestStop() override {
        record->stopRequested = true;
        if (endsOnStop) end();
    }
    bool hasEnded() const override { return m_ended; }
    void abandon() override { record->abandoned = true; }

    // The flag is checked inside the queued call, not before it. A test may call end() itself and
    // the controller may then request a stop; both calls can be queued, yet ended is emitted once.
    void end() {
        later([this] {
            if (m_ended) return;
            m_ended = true;
            emit ended();
        });
    }
    // Delivers a message exactly as given. No id is filled in, so the test chooses whether it
    // matches a request, and frames go without one.
    void push(const QVariantMap& message) {
        later([this, message] { emit this->message(message); });
    }
    // The id of the newest command, or -1 when nothing was sent. Read it right after the command
    // in question, before another one replaces it.
    int lastId() const {
        return record->sent.isEmpty() ? -1 : record->sent.last().value("id").toInt();
    }

private:
    // Runs fn on a later turn of the event loop. With this object as the context, a call still
    // queued when the transport is destroyed is dropped instead of touching a dead object.
    void later(std::function<void()> fn) {
        QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
    }
    bool m_ended = false;
};

// Builds a reply with a type and at most one more field; without a key the value is ignored. For
// example, answer("initializeResult", "success", false) gives a type and success = false, and
// send() adds the id later.
QVariantMap answer(const char* type, const char* key = nullptr, QVariant value = {}) {
    QVariantMap map{{"type", QString::fromLatin1(type)}};
    if (key) map.insert(QString::fromLatin1(key), value);
    return map;
}

// Settings for the real worker thread. The frame interval is set after the scaling, so it is
// exactly 10 ms whatever the factor makes of the default.
CanonWorkerConfig fakeConfig() {
    CanonWorkerConfig config;
    config.libraryPath = FakeEdsdk::path();
    config.downloadDir = AppPaths::privateTempDir();
    config.timings = CanonWorkerTimings{}.scaled(0.02);
    config.timings.frameIntervalMs = 10;
    return config;
}

}  // namespace

// The UI side of the Canon worker: handshake, request ids, watchdogs and
// the worker's end.
class TestCanonController : public QObject {
    Q_OBJECT
private slots:
    // Clearing m_made deletes no transport: it holds guarded pointers, and the controllers own the
    // objects. m_threadsMade is not reset here but in threaded().
    void init() {
        m_home = std::make_unique<TempHome>();
        LogService::instance().init();
        m_sdk.configure();
        m_made.clear();
        m_journal.clear();
        m_records.clear();
    }
    // The order matters. A thread still blocked in a fake SDK call cannot finish until the hang is
    // released, so that comes before the wait for the threads. The temporary home goes last, when
    // no worker should need its folders any more.
    void cleanup() {
        m_sdk.releaseHang();
        spinUntil([] { return CanonThreadTransport::runningThreadCount() == 0; });
        m_home.reset();
    }

    // ---- the protocol, against a scripted worker ----

    void repliesAreMatchedByTheirIds() {
        ScopedFakeClock clock;
        CanonCameraController controller({}, scripted());
        start(controller.ensureIsolate()).wait();
        ScriptedTransport& worker = *m_made.last();
        // The worker is already up, so each command is sent by the time start() returns and
        // lastId() gives its id at once.
        auto connected = start(controller.sendCommand("isPhysicalConnected"));
        const int first = worker.lastId();
        auto liveView = start(controller.sendCommand("startLiveView"));
        const int second = worker.lastId();
        // The replies come back in the wrong order, with a stray one between them. Matching by
        // order would confuse the two requests, and matching by type would let the stray id 99
        // answer the connection check with false.
        worker.push({{"type", "startLiveViewResult"}, {"success", true}, {"id", second}});
        worker.push({{"type", "isPhysicalConnectedResult"},
                     {"connected", false},
                     {"id", 99}});  // not asked
        worker.push({{"type", "isPhysicalConnectedResult"}, {"connected", true}, {"id", first}});
        QCOMPARE(liveView.wait()->toBool(), true);
        QCOMPARE(connected.wait()->toBool(), true);
        // The stray reply must neither leave an entry behind nor use one up.
        QCOMPARE(controller.pendingRequestCount(), 0);
    }

    // The worker does answer here, with success = false. The start therefore finishes with a plain
    // false, without any help from a watchdog.
    void aRefusedSessionLeavesTheControllerUninitialised() {
        ScopedFakeClock clock;
        CanonCameraController controller({}, scripted([](ScriptedTransport& t) {
                                             t.answers["initialize"] =
                                                 answer("initializeResult", "success", false);
                                         }));
        QCOMPARE(*start(controller.initialize()).wait(), false);
        QVERIFY(!controller.isInitialized());
    }

    // Live View and a capture need an open session. Without one they answer false and no picture
    // straight away, and the empty m_made proves that the factory was not called.
    void commandsBeforeASessionStartNoWorker() {
        ScopedFakeClock clock;
        CanonCameraController controller({}, scripted());
        QCOMPARE(*start(controller.startLiveView()).wait(), false);
        QVERIFY(!start(controller.capture()).wait()->has_value());
        QVERIFY(m_made.isEmpty());
    }

    // Each check gets its own short-lived worker, so two checks make two workers. The journal
    // spans both and holds just the two checks; the second has id 1, where a counter restarted for
    // every worker would repeat the first id.
    void requestIdsKeepGrowingAcrossWorkers() {
        ScopedFakeClock clock;
        CanonCameraController controller({}, scripted([](ScriptedTransport& t) {
                                             t.answers["isPhysicalConnected"] = answer(
                                                 "isPhysicalConnectedResult", "connected", false);
                                         }));
        QCOMPARE(*start(controller.isPhysicalConnected()).wait(), false);
        QVERIFY(!controller.hasWorker());  // a temporary worker for the check only
        QCOMPARE(*start(controller.isPhysicalConnected()).wait(), false);
        QCOMPARE(m_made.size(), 2);
        QCOMPARE(m_journal.size(), 2);
        QCOMPARE(m_journal.last().value("id").toInt(), 1);
    }

    // Limits are in milliseconds of the fake clock, so even the 25-second row needs no such wait.
    void eachCommandHasItsWatchdog_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("limitMs");
        QTest::newRow("initialize") << "initialize" << 15000;
        QTest::newRow("isPhysicalConnected") << "isPhysicalConnected" << 15000;
        QTest::newRow("capture") << "capture" << 25000;
        QTest::newRow("startLiveView") << "startLiveView" << 5000;
    }
    // The command under test is left without an answer, so only its watchdog can finish it. The
    // session, where one is needed, is opened first with a scripted success.
    void eachCommandHasItsWatchdog() {
        QFETCH(QString, command);
        QFETCH(int, limitMs);
        ScopedFakeClock clock;
        // Without a session these two are refused before a worker is asked, and there would be no
        // watchdog to measure.
        const bool needsSession = command == "capture" || command == "startLiveView";
        CanonCameraController controller({}, scripted([needsSession](ScriptedTransport& t) {
                                             if (needsSession)
                                                 t.answers["initialize"] =
                                                     answer("initializeResult", "success", true);
                                         }));
        if (needsSession) QVERIFY(*start(controller.initialize()).wait());
        // A capture yields an optional path and the other commands a bool, hence two holders. One
        // stays idle in every row and counts as not done.
        Running<bool> answered;
        if (command == "initialize") answered = start(controller.initialize());
        if (command == "isPhysicalConnected") answered = start(controller.isPhysicalConnected());
        if (command == "startLiveView") answered = start(controller.startLiveView());
        Running<std::optional<QString>> picture;
        if (command == "capture") picture = start(controller.capture());
        auto done = [&] { return answered.done() || picture.done(); };
        // Wait until the command has reached the worker before moving the clock, or the time could
        // pass before its watchdog is running. With a session it is the second command after
        // initialize, otherwise the first.
        QVERIFY(spinUntil([&] { return m_records.last()->sent.size() == (needsSession ? 2 : 1); }));

        // Pins the limit to the millisecond: for startLiveView nothing may happen at 4999, and the
        // answer must come at 5000.
        clock->advance(limitMs - 1);
        QVERIFY(!done());
        clock->advance(1);
        QVERIFY(spinUntil(done));
        if (answered.done()) QCOMPARE(*answered.value(), false);
        if (picture.done()) QVERIFY(!picture.value()->has_value());
        // The worker that did not answer is retired.
        QVERIFY(m_records.last()->stopRequested);
        QVERIFY(!controller.hasWorker());
        QVERIFY(!controller.isInitialized());
        QVERIFY(!controller.isUnusable());  // it ended when told
    }

    // Covers a worker that ends by itself with a request still open. No time is advanced, so the
    // answer must come from the ended signal and not from the capture's watchdog.
    void aWorkerThatEndsAnswersItsRequestsWithNone() {
        ScopedFakeClock clock;
        CanonCameraController controller({}, scripted([](ScriptedTransport& t) {
                                             t.answers["initialize"] =
                                                 answer("initializeResult", "success", true);
                                         }));
        QVERIFY(*start(controller.initialize()).wait());
        // A frame has to be in place first; otherwise the empty frame checked at the end would
        // prove nothing.
        m_made.last()->push({{"type", "liveViewFrame"}, {"bytes", QByteArray("jpeg")}});
        QVERIFY(spinUntil([&] { return !controller.liveViewFrame().isEmpty(); }));
        auto picture = start(controller.capture());
        m_made.last()->end();
        QVERIFY(!picture.wait()->has_value());
        QVERIFY(!controller.isInitialized());
        QVERIFY(controller.liveViewFrame().isEmpty());
    }

    // Unlike a refused command, a failed handshake reaches the caller as an error with a text. The
    // limit is 5000 ms: still waiting at 4999, failed one millisecond later.
    void aHandshakeThatNeverComesFailsTheStart() {
        ScopedFakeClock clock;
        CanonCameraController controller(
            {}, scripted([](ScriptedTransport& t) { t.readyOnStart = false; }));
        auto starting = start(controller.ensureIsolate());
        clock->advance(4999);
        QVERIFY(!starting.done());
        clock->advance(1);
        starting.wait();
        QCOMPARE(errorText(starting.error()), QStringLiteral("CanonIsolate 启动握手超时"));
        QVERIFY(m_records.last()->stopRequested);
        QVERIFY(!controller.hasWorker());
    }

    // Two limits run one after the other. At 15 s the check's watchdog answers false and asks the
    // worker to stop; after 5 s more without an end, the transport is abandoned and the controller
    // declares itself unusable.
    void aWorkerThatDoesNotEndIsLeftBehindAndTheDslrStaysOff() {
        ScopedFakeClock clock;
        CanonCameraController controller(
            {}, scripted([](ScriptedTransport& t) { t.endsOnStop = false; }));
        auto connected = start(controller.isPhysicalConnected());
        QVERIFY(
            spinUntil([&] { return !m_records.isEmpty() && !m_records.last()->sent.isEmpty(); }));
        clock->advance(15000);
        QCOMPARE(*connected.wait(), false);
        clock->advance(5000);
        QVERIFY(spinUntil([&] { return controller.isUnusable(); }));
        QVERIFY(m_records.last()->abandoned);
        // From here on a check answers false without calling the factory, as the count of workers
        // confirms.
        QCOMPARE(*start(controller.isPhysicalConnected()).wait(), false);
        QCOMPARE(m_made.size(), 1);  // no new worker behind the stuck one
    }

    // Follows a release that is still in flight while other calls arrive. The scripted worker
    // leaves "dispose" unanswered, so the test decides when the release completes.
    void disposeClearsFirstAndAStartWaitsForIt() {
        ScopedFakeClock clock;
        CanonCameraController controller({}, scripted([](ScriptedTransport& t) {
                                             t.answers["initialize"] =
                                                 answer("initializeResult", "success", true);
                                         }));
        QVERIFY(*start(controller.initialize()).wait());
        ScriptedTransport* first = m_made.last();
        first->push({{"type", "liveViewFrame"}, {"bytes", QByteArray("jpeg")}});
        QVERIFY(spinUntil([&] { return !controller.liveViewFrame().isEmpty(); }));

        auto disposing = start(controller.dispose());  // "dispose" gets no reply yet
        // Read without turning the event loop in between: the session flag and the last frame are
        // cleared as dispose begins, not when the worker confirms it.
        QVERIFY(!controller.isInitialized());
        QVERIFY(controller.liveViewFrame().isEmpty());
        // A command sent during the release gets an invalid value as its answer instead of
        // waiting.
        QVERIFY(!start(controller.sendCommand("isPhysicalConnected")).wait()->isValid());
        auto restarting = start(controller.initialize());
        // Gives the event loop real time to run, so a second worker made too early would show up
        // in the count.
        QTest::qWait(20);
        QCOMPARE(m_made.size(), 1);  // waits for the release in flight
        // The check above was turned away unsent, so the worker's last command is still dispose
        // and lastId() is the id the release waits for.
        first->push({{"type", "disposeResult"}, {"id", first->lastId()}});
        QVERIFY(*restarting.wait());
        QVERIFY(disposing.done());
        QCOMPARE(m_made.size(), 2);
        // Set by the factory at the moment the second worker was made, so it shows the order even
        // though both steps are over by now.
        QVERIFY(m_firstEndedBeforeSecond);
    }

    // ---- with the worker thread and the fake SDK ----

    void concurrentStartsShareOneWorker() {
        // The second start is issued before the first has been waited for. Both must join the same
        // handshake and finish without an error, with a single thread made and running.
        CanonCameraController controller(fakeConfig(), threaded());
        auto a = start(controller.ensureIsolate());
        auto b = start(controller.ensureIsolate());
        QVERIFY(a.wait() && b.wait());
        QVERIFY(!a.error() && !b.error());
        QCOMPARE(m_threadsMade, 1);
        QCOMPARE(CanonThreadTransport::runningThreadCount(), 1);
        start(controller.dispose()).wait();
        QVERIFY(spinUntil([] { return CanonThreadTransport::runningThreadCount() == 0; }));
    }

    // A check that finds nothing must still tidy up: the SDK is terminated once, no reference
    // stays alive and the thread ends without a dispose from the caller.
    void noCameraLeavesNoThread() {
        m_sdk.configure({{"cameras", 0}});
        CanonCameraController controller(fakeConfig(), threaded());
        QCOMPARE(*start(controller.isPhysicalConnected()).wait(), false);
        QVERIFY(!controller.hasWorker());
        QVERIFY(spinUntil([] { return CanonThreadTransport::runningThreadCount() == 0; }));
        QCOMPARE(m_sdk.report()["terminations"].get<int>(), 1);
        QCOMPARE(m_sdk.liveRefs(), 0);
    }

    // The new start is issued while the release is still running. It must wait for the old thread
    // to end and then get its own: two threads are made in all, but one runs at a time.
    void aStartRightAfterAStopIsServedByANewWorker() {
        CanonCameraController controller(fakeConfig(), threaded());
        QVERIFY(*start(controller.initialize()).wait());
        QVERIFY(*start(controller.startLiveView()).wait());
        auto stopping = start(controller.dispose());
        auto starting = start(controller.initialize());
        QVERIFY(starting.wait().value_or(false));
        QVERIFY(stopping.done());
        QCOMPARE(m_threadsMade, 2);
        QVERIFY(m_firstEndedBeforeSecond);
        QCOMPARE(CanonThreadTransport::runningThreadCount(), 1);
        QVERIFY(controller.isInitialized());
        start(controller.dispose()).wait();
        QVERIFY(spinUntil([] { return CanonThreadTransport::runningThreadCount() == 0; }));
        QCOMPARE(m_sdk.liveRefs(), 0);
    }

    void aHangPastTheWatchdogStillServesTheWebcam() {
        ScopedFakeClock clock;
        m_sdk.configure({{"hangOn", "EdsOpenSession"}});
        CanonCameraController controller(fakeConfig(), threaded());
        WindowsHardware hardware(controller, [] { return nullptr; });
        DslrCameraAdapter dslr([&hardware]() -> WindowsHardware& { return hardware; });
        SyntheticCameraPlugin webcams;
        webcams.cameras = {SyntheticCamera{}};
        CameraStrategies strategies;
        // The DSLR is listed before the webcam and is tried first. The start therefore hangs in
        // the DSLR and moves on to the webcam once the watchdog has answered.
        strategies.push_back(std::make_unique<DslrCameraStrategy>(
            [&hardware]() -> WindowsHardware& { return hardware; }, &dslr));
        strategies.push_back(std::make_unique<WindowsCameraStrategy>(&webcams));
        CameraManager manager(std::move(strategies));

        auto started = start(manager.start());
        // The thread must really be inside the blocked call before the clock moves, because the
        // real worker runs in its own time.
        QVERIFY(spinUntil([&] { return m_sdk.report()["hung"] == 1; }));
        clock->advance(15000);  // the session's watchdog
        QVERIFY(spinUntil([&] { return started.done(); }));
        QCOMPARE(*started.value(), true);
        QCOMPARE(manager.status().type, std::optional(CameraType::uvc));
        // The webcam is already in use while this second limit runs, 20 s after the start in
        // total; giving up on the stuck thread does not hold the user up.
        clock->advance(5000);  // the stuck worker does not end
        QVERIFY(spinUntil([&] { return controller.isUnusable(); }));
        QCOMPARE(CanonThreadTransport::abandonedThreadCount(), 1);

        // Later starts skip the DSLR at once and keep the webcam.
        auto again = start(manager.start());
        QVERIFY(again.wait().value_or(false));
        QCOMPARE(manager.status().type, std::optional(CameraType::uvc));
        start(manager.stop()).wait();

        // If the call ever returns, the abandoned worker still cleans up.
        m_sdk.releaseHang();
        QVERIFY(spinUntil([] { return CanonThreadTransport::abandonedThreadCount() == 0; }));
        QVERIFY(spinUntil([] { return CanonThreadTransport::runningThreadCount() == 0; }));
        QVERIFY(spinUntil([&] { return m_sdk.liveRefs() == 0; }));
    }

    // One hung command after the start: the watchdog retires the worker,
    // and the camera that said ready goes to the error status (the screens
    // show the error and offer a retry) instead of failing every later shot.
    // Once the call returns and the old worker ends, a retry opens a new
    // session on a fresh worker.
    void aHungCommandMovesTheReadyCameraToTheError() {
        ScopedFakeClock clock;
        m_sdk.configure({{"hangOn", "EdsSendCommand"}});  // the shutter, first sent by a shot
        CanonCameraController controller(fakeConfig(), threaded());
        WindowsHardware hardware(controller, [] { return nullptr; });
        DslrCameraAdapter dslr([&hardware]() -> WindowsHardware& { return hardware; });
        // Has no cameras, so no webcam can step in and hide the loss of the DSLR.
        SyntheticCameraPlugin noWebcams;
        CameraStrategies strategies;
        strategies.push_back(std::make_unique<DslrCameraStrategy>(
            [&hardware]() -> WindowsHardware& { return hardware; }, &dslr));
        strategies.push_back(std::make_unique<WindowsCameraStrategy>(&noWebcams));
        CameraManager manager(std::move(strategies));
        QSignalSpy statuses(&manager, &CameraManager::statusChanged);

        QVERIFY(start(manager.start()).wait().value_or(false));
        QCOMPARE(manager.status().type, std::optional(CameraType::dslr));
        auto shot = start(manager.capture());
        QVERIFY(spinUntil([&] { return m_sdk.report()["hung"] == 1; }));
        // Drops the changes recorded during the start, so what is left comes from the hung shot.
        statuses.clear();
        clock->advance(25000);  // the capture's watchdog
        QVERIFY(spinUntil([&] { return shot.done(); }));
        // The first test says that the shot finished, the second that it brought no picture.
        QVERIFY(shot.value() && !shot.value()->has_value());
        QCOMPARE(manager.status().state, CameraState::error);
        QCOMPARE(manager.status().error.value_or(""), CameraStatus::lostMessage());
        QVERIFY(!manager.activeAdapter());
        QVERIFY(!dslr.isInitialized());
        QVERIFY(!statuses.isEmpty());
        QCOMPARE(statuses.last().first().value<CameraStatus>().state, CameraState::error);
        QCOMPARE(logCount("[CameraManager] ❌ 相机已无响应，连接断开: CameraType.dslr"), 1);

        // The clock has not been moved past the 5 s allowed for ending. The worker therefore still
        // ends in time, and the controller stays usable, unlike in the test before.
        m_sdk.releaseHang();
        QVERIFY(spinUntil([] { return CanonThreadTransport::runningThreadCount() == 0; }));
        QVERIFY(!controller.isUnusable());
        auto retry = start(manager.start());
        QVERIFY(retry.wait().value_or(false));
        QCOMPARE(manager.status().type, std::optional(CameraType::dslr));
        QCOMPARE(m_threadsMade, 2);
        // The outer optional belongs to the wait, the inner one to the capture. Both are checked
        // before the bytes are read.
        const std::optional<std::optional<QByteArray>> again = start(manager.capture()).wait();
        QVERIFY(again && *again && !(*again)->isEmpty());
        start(manager.stop()).wait();
        QVERIFY(spinUntil([] { return CanonThreadTransport::runningThreadCount() == 0; }));
    }

private:
    // Returns a factory that prepares each worker in the same way. The setup runs before the
    // controller receives the transport, so switches like readyOnStart are in place when start()
    // is called.
    CanonCameraController::TransportFactory scripted(
        std::function<void(ScriptedTransport&)> setup = {}) {
        return [this, setup](const CanonWorkerConfig&) -> std::unique_ptr<CanonWorkerTransport> {
            auto transport = std::make_unique<ScriptedTransport>();
            transport->journal = &m_journal;
            m_records.append(transport->record);
            if (setup) setup(*transport);
            // Must run before the append, while the last entry is still the previous worker. No
            // previous worker, or one already destroyed, counts as ended.
            m_firstEndedBeforeSecond =
                m_made.isEmpty() || !m_made.last() || m_made.last()->hasEnded();
            m_made.append(transport.get());
            return transport;
        };
    }
    // Counts the threads from the moment the factory is built, so one test should build it only
    // once.
    CanonCameraController::TransportFactory threaded() {
        m_threadsMade = 0;
        return [this](const CanonWorkerConfig& config) -> std::unique_ptr<CanonWorkerTransport> {
            // Read before the new transport exists, so a count above zero means that an earlier
            // thread is still running.
            m_firstEndedBeforeSecond = CanonThreadTransport::runningThreadCount() == 0;
            ++m_threadsMade;
            return std::make_unique<CanonThreadTransport>(config);
        };
    }

    FakeEdsdk m_sdk;
    std::unique_ptr<TempHome> m_home;
    // Guarded pointers turn null when the controller destroys a worker. To inspect a retired
    // worker use m_records, which stays valid.
    QList<QPointer<ScriptedTransport>> m_made;
    QList<QVariantMap> m_journal;
    QList<std::shared_ptr<TransportRecord>> m_records;
    int m_threadsMade = 0;
    bool m_firstEndedBeforeSecond = false;
};

LUMORA_TEST_MAIN(TestCanonController)
#include "tst_canon_controller.moc"
