/*
 * Tests how the camera manager picks a camera, announces its status, queues overlapping starts and
 * reacts to hotplug events. The first half uses scripted strategies and adapters whose answers are
 * fixed in advance, so the exact sequence of statuses can be compared. The second half runs the
 * real DSLR strategy, controller and worker thread against a fake SDK, with a synthetic webcam as
 * the fallback. There the tests also check what is left behind: SDK references, worker threads and
 * downloaded files.
 */
#include <QDir>
#include <QSignalSpy>

#include "app/app_paths.h"
#include "camera/camera_adapter.h"
#include "camera/camera_manager.h"
#include "camera/canon_camera_controller.h"
#include "camera/canon_worker_transport.h"
#include "camera/dslr_camera_adapter.h"
#include "camera/windows_hardware.h"
#include "camera_fixtures.h"
#include "support/synthetic_camera_plugin.h"
#include "support/temp_home.h"
#include "support/test_main.h"

namespace {

// An adapter whose start answers what the test says.
class ScriptedAdapter : public CameraAdapter {
public:
    // With ready the start answers true, with refuse it answers false, and with fail it throws.
    // The manager has to treat the last two alike and move on to the next camera.
    enum class Start { ready, refuse, fail };
    ScriptedAdapter(CameraType type, Start start) : m_type(type), m_start(start) {}

    int initializeCalls = 0;
    int disposeCalls = 0;
    // Holds what the manager passed to the latest initialize; it stays empty when the manager had
    // no options to give.
    std::optional<QVariantMap> options;

    CameraType cameraType() const override { return m_type; }
    QCoro::Task<bool> initialize(std::optional<QVariantMap> given) override {
        ++initializeCalls;
        options = given;
        // Thrown inside a coroutine, so it is stored in the task and reaches the manager when it
        // awaits the result.
        if (m_start == Start::fail) throw std::runtime_error("scripted start failure");
        co_return m_start == Start::ready;
    }
    QCoro::Task<> dispose() override {
        ++disposeCalls;
        co_return;
    }
    QCoro::Task<std::optional<QByteArray>> takePicture() override {
        co_return QByteArray("picture");
    }
    QCoro::Task<> setResolution(int, int) override { co_return; }
    QCoro::Task<> setExposure(double) override { co_return; }
    QCoro::Task<> setZoom(double) override { co_return; }
    QCoro::Task<> setConfigValue(QString, QString) override { co_return; }
    QCoro::Task<> setFocusPoint(QPointF) override { co_return; }
    QWidget* buildPreview(bool, int, QWidget*) override { return nullptr; }
    std::optional<QSize> currentResolution() const override { return std::nullopt; }
    double zoomValue() const override { return 1.0; }
    double maxZoomFactor() const override { return 1.0; }

private:
    CameraType m_type;
    Start m_start;
};

// A strategy with fixed priority and availability that counts its checks and remembers its
// adapters. The tests keep raw pointers to these objects after handing them to the manager, so
// they may be used only while that manager lives.
class ScriptedStrategy : public CameraProbeStrategy {
public:
    ScriptedStrategy(int priority, CameraType type, ScriptedAdapter::Start start,
                     bool available = true)
        : m_priority(priority), m_type(type), m_start(start), m_available(available) {}

    int checks = 0;
    // Counted from 1; the default 0 never matches, because checks is raised before the comparison.
    int throwOnCheck = 0;  // the nth check fails
    // Watches the adapters without owning them. An entry turns null once its adapter is deleted,
    // so the list's size still tells how many were made, but an entry must be checked before use
    // if its adapter may be gone.
    QList<QPointer<ScriptedAdapter>> made;

    int priority() const override { return m_priority; }
    QString typeName() const override {
        return QStringLiteral("ScriptedStrategy%1").arg(m_priority);
    }
    QCoro::Task<bool> isAvailable() override {
        if (++checks == throwOnCheck) throw std::runtime_error("scripted availability failure");
        co_return m_available;
    }
    std::shared_ptr<CameraAdapter> createAdapter() override {
        auto* adapter = new ScriptedAdapter(m_type, m_start);
        made.append(adapter);
        return shareAdapter(adapter);
    }

private:
    int m_priority;
    CameraType m_type;
    ScriptedAdapter::Start m_start;
    bool m_available;
};

QString stateText(const CameraStatus& status) {
    // Cuts the 12 characters of "CameraState." and, below, the 11 of "CameraType.", so a ready UVC
    // camera reads "ready/uvc". A change of either prefix would shift every expected list in these
    // tests.
    QString text = toText(status.state).mid(12);
    if (status.type) text += "/" + toText(*status.type).mid(11);
    return text;
}

// Every status the manager announced, in short form ("ready/uvc").
class StatusLog {
public:
    // The connection writes through this object's address, so a log has to stay where it was made:
    // a copy would receive nothing.
    explicit StatusLog(CameraManager& manager) {
        QObject::connect(&manager, &CameraManager::statusChanged, &manager,
                         [this](const CameraStatus& status) { seen << stateText(status); });
    }
    QStringList seen;
};

void postHotplug(CameraType type, HotplugEventType event) {
    HardwareEventBus::instance().add({type, event});
    // The condition is never true, so this runs the event loop for the full 50 ms. Tests that
    // expect no reaction need that time, or they would pass before the event was handled.
    spinUntil([] { return false; }, 50);
}

// Written out instead of taken from CameraStatus, so a change of the guest's text fails here.
const QString kNoCamera = QStringLiteral("未检测到可用相机设备，请检查 USB 连接或系统权限");

// The whole DSLR path on the fake SDK, with a scripted webcam behind it.
struct RealStack {
    // The strategies refer to members of this object, which are all constructed before this body
    // runs. The manager is declared last and so is destroyed first, while everything its
    // strategies point to still exists.
    explicit RealStack(QList<SyntheticCamera> webcamList = {SyntheticCamera{}}) {
        webcams.cameras = std::move(webcamList);
        CameraStrategies strategies;
        strategies.push_back(std::make_unique<DslrCameraStrategy>(
            [this]() -> WindowsHardware& { return hardware; }, &dslr));
        strategies.push_back(std::make_unique<UvcCameraStrategy>());
        strategies.push_back(std::make_unique<InternalCameraStrategy>());
        strategies.push_back(std::make_unique<WindowsCameraStrategy>(&webcams));
        manager = std::make_unique<CameraManager>(std::move(strategies));
    }
    ~RealStack() {
        // The order matters: the manager stops using the adapter first, then the controller shuts
        // its worker down. Waiting for the thread count to reach zero keeps a worker of this test
        // from running on into the next.
        start(manager->stop()).wait();
        start(controller.dispose()).wait();
        spinUntil([] { return CanonThreadTransport::runningThreadCount() == 0; });
    }
    static CanonWorkerConfig config() {
        CanonWorkerConfig c;
        c.libraryPath = FakeEdsdk::path();
        c.downloadDir = AppPaths::privateTempDir();
        // Shrinks the worker's waits to a fiftieth, so that timeouts pass quickly. The frame
        // interval is set afterwards, because the scaling would otherwise apply to it too.
        c.timings = CanonWorkerTimings{}.scaled(0.02);
        c.timings.frameIntervalMs = 10;
        return c;
    }

    CanonCameraController controller{config()};
    CountingGate gate;
    WindowsHardware hardware{controller, [this] { return &gate; }};
    DslrCameraAdapter dslr{[this]() -> WindowsHardware& { return hardware; }};
    SyntheticCameraPlugin webcams;
    std::unique_ptr<CameraManager> manager;
};

// Counts the files named canon_* in the folder that config() gives the worker for its downloads;
// zero means each picture was removed after use.
int downloadsLeft() {
    return int(QDir(AppPaths::privateTempDir())
                   .entryList({QStringLiteral("canon_*")}, QDir::Files)
                   .size());
}

}  // namespace

// Which camera the booth uses, and the status every screen reads.
class TestCameraManager : public QObject {
    Q_OBJECT
private slots:
    // Each test and data row gets a fresh home before logging starts, and the fake SDK goes back
    // to its default scenario, so a failing session or missing camera set up by one test does not
    // reach the next.
    void init() {
        m_home = std::make_unique<TempHome>();
        LogService::instance().init();
        m_sdk.configure();
    }
    void cleanup() { m_home.reset(); }

    void strategiesAreTriedByPriority() {
        // Handed over in reverse, so the expected order can only come from the manager's own
        // sorting.
        CameraStrategies reversed = defaultCameraStrategies();
        std::reverse(reversed.begin(), reversed.end());
        CameraManager manager(std::move(reversed));
        QStringList names;
        for (const auto& strategy : manager.strategies()) names << strategy->typeName();
        QCOMPARE(names, QStringList({"DslrCameraStrategy", "UvcCameraStrategy",
                                     "InternalCameraStrategy", "WindowsCameraStrategy"}));
    }

    // Only a real boolean true skips the strategy. The text "yes" and the number 1 must not,
    // although QVariant would convert both to true.
    void skipInternalCountsOnlyWhenExactlyTrue_data() {
        QTest::addColumn<QVariant>("skipInternal");
        QTest::addColumn<bool>("skipped");
        QTest::newRow("true") << QVariant(true) << true;
        QTest::newRow("the text yes") << QVariant("yes") << false;
        QTest::newRow("one") << QVariant(1) << false;
        QTest::newRow("false") << QVariant(false) << false;
        QTest::newRow("missing") << QVariant() << false;
    }
    void skipInternalCountsOnlyWhenExactlyTrue() {
        QFETCH(QVariant, skipInternal);
        QFETCH(bool, skipped);
        SyntheticCameraPlugin webcams;
        webcams.cameras = {SyntheticCamera{}};
        CameraStrategies strategies;
        strategies.push_back(std::make_unique<InternalCameraStrategy>());
        strategies.push_back(std::make_unique<WindowsCameraStrategy>(&webcams));
        CameraManager manager(std::move(strategies));
        QVariantMap options{{"enableLiveView", false}};
        // An invalid variant stands for a missing key, so nothing is inserted and the manager sees
        // no entry at all.
        if (skipInternal.isValid()) options.insert("skipInternal", skipInternal);
        QVERIFY(*start(manager.start(options)).wait());
        // The choice shows only in the log: a skipped strategy leaves the skip line once and no
        // probing line, a tried one the reverse. Both texts have to match the manager's messages
        // exactly.
        QCOMPARE(logCount("[CameraManager] ⏭️ 参数指定跳过内置相机策略"),
                 skipped ? 1 : 0);
        QCOMPARE(logCount("[CameraManager] 🔎 正在尝试探测策略: InternalCameraStrategy..."),
                 skipped ? 0 : 1);
        start(manager.stop()).wait();
    }

    void withoutAnyCameraTheStatusSaysSo() {
        SyntheticCameraPlugin noWebcam;
        CameraStrategies strategies;
        strategies.push_back(std::make_unique<UvcCameraStrategy>());
        strategies.push_back(std::make_unique<InternalCameraStrategy>());
        strategies.push_back(std::make_unique<WindowsCameraStrategy>(&noWebcam));
        CameraManager manager(std::move(strategies));
        // The started task is kept so that an answer of false can be told apart from an exception:
        // finding no camera is a normal result, with the reason in the status.
        const auto started = start(manager.start());
        QCOMPARE(started.wait(), std::optional(false));
        QVERIFY(!started.error());
        QCOMPARE(manager.status().state, CameraState::error);
        QCOMPARE(manager.status().toString(),
                 "CameraStatus(state: CameraState.error, type: null, error: " + kNoCamera + ")");
        // Capturing without a camera still finishes, with an empty result instead of an error or a
        // hang.
        QVERIFY(!start(manager.capture()).wait()->has_value());
    }

    void aCameraThatDoesNotStartHandsOverToTheNext_data() {
        QTest::addColumn<int>("first");
        QTest::newRow("answers false") << int(ScriptedAdapter::Start::refuse);
        QTest::newRow("throws") << int(ScriptedAdapter::Start::fail);
    }
    void aCameraThatDoesNotStartHandsOverToTheNext() {
        QFETCH(int, first);
        auto* dslr = new ScriptedStrategy(10, CameraType::dslr, ScriptedAdapter::Start(first));
        auto* webcam = new ScriptedStrategy(110, CameraType::uvc, ScriptedAdapter::Start::ready);
        CameraStrategies strategies;
        // The webcam goes in first although its priority number is higher; the log below shows
        // that the DSLR, with 10 against 110, is still tried first.
        strategies.emplace_back(webcam);
        strategies.emplace_back(dslr);
        CameraManager manager(std::move(strategies));
        StatusLog log(manager);
        QVERIFY(*start(manager.start()).wait());
        // The handover goes straight from one initializing to the next, so screens never see an
        // error while another camera is still to be tried.
        QCOMPARE(log.seen,
                 QStringList({"off", "initializing/dslr", "initializing/uvc", "ready/uvc"}));
        // A dropped adapter may already be deleted, which leaves a null entry; that counts as no
        // disposal.
        QCOMPARE(dslr->made.first() ? dslr->made.first()->disposeCalls : 0,
                 0);  // dropped, not disposed
        QCOMPARE(manager.activeCameraType(), std::optional(CameraType::uvc));
    }

    void overlappingStartsPassThroughOff() {
        auto* webcam = new ScriptedStrategy(110, CameraType::uvc, ScriptedAdapter::Start::ready);
        CameraStrategies strategies;
        strategies.emplace_back(webcam);
        CameraManager manager(std::move(strategies));
        StatusLog log(manager);
        auto first = start(manager.start());
        auto second = start(manager.start());
        // Waiting for the second is enough: starts run one after another, so by then the first has
        // its value and can be read without a wait.
        QVERIFY(*second.wait() && *first.value());
        // The whole sequence appears twice, unmixed. The second start does not join the first or
        // reuse its camera; it goes back to off and makes a second adapter.
        QCOMPARE(log.seen, QStringList({"off", "initializing/uvc", "ready/uvc", "off",
                                        "initializing/uvc", "ready/uvc"}));
        QCOMPARE(webcam->made.size(), 2);
    }

    void aFailedStartDoesNotBlockTheNext() {
        auto* webcam = new ScriptedStrategy(110, CameraType::uvc, ScriptedAdapter::Start::ready);
        // Makes the first availability check throw. Unlike a throw from an adapter's initialize,
        // which passes to the next camera, this one ends the start with an error.
        webcam->throwOnCheck = 1;
        CameraStrategies strategies;
        strategies.emplace_back(webcam);
        CameraManager manager(std::move(strategies));
        auto first = start(manager.start());
        auto second = start(manager.start());
        // The second start was queued behind the failing one, and would never finish if the error
        // left the queue blocked.
        second.wait();
        QVERIFY(first.error());
        QCOMPARE(second.value(), std::optional(true));
    }

    void optionsAreKeptForLaterStarts() {
        auto* webcam = new ScriptedStrategy(110, CameraType::uvc, ScriptedAdapter::Start::ready);
        CameraStrategies strategies;
        strategies.emplace_back(webcam);
        CameraManager manager(std::move(strategies));
        QVERIFY(*start(manager.start()).wait());
        QVERIFY(!webcam->made.last()->options.has_value());
        QVERIFY(*start(manager.start(QVariantMap{{"isFront", true}})).wait());
        // Started without options after a start that had some: the new adapter must receive the
        // earlier ones, so isFront is still true.
        QVERIFY(*start(manager.start()).wait());
        QCOMPARE(webcam->made.last()->options->value("isFront"), QVariant(true));
    }

    // Events are followed from every start until the next stop.
    void hotplugEventsAreFollowedBetweenStartAndStop() {
        // Never available, so the webcam is always chosen, while its check counter tells how often
        // the manager probed.
        auto* dslr =
            new ScriptedStrategy(10, CameraType::dslr, ScriptedAdapter::Start::ready, false);
        auto* webcam = new ScriptedStrategy(110, CameraType::uvc, ScriptedAdapter::Start::ready);
        CameraStrategies strategies;
        strategies.emplace_back(dslr);
        strategies.emplace_back(webcam);
        CameraManager manager(std::move(strategies));
        QVERIFY(*start(manager.start()).wait());
        start(manager.stop()).wait();
        QVERIFY(!manager.isFollowingHotplug());
        postHotplug(CameraType::dslr, HotplugEventType::connected);
        postHotplug(CameraType::uvc, HotplugEventType::disconnected);
        QCOMPARE(dslr->checks, 1);  // nothing started after the stop
        QCOMPARE(manager.status().state, CameraState::off);

        QVERIFY(*start(manager.start()).wait());
        // Attached after the start has finished, so it holds only what the hotplug events cause.
        StatusLog log(manager);
        postHotplug(CameraType::dslr, HotplugEventType::disconnected);  // not the active type
        QVERIFY(log.seen.isEmpty());
        postHotplug(CameraType::uvc, HotplugEventType::disconnected);
        // A plain start announces off, initializing and ready. Waiting for four entries that end
        // in ready makes sure the restart has run to its end.
        QVERIFY(spinUntil([&] { return log.seen.size() >= 4 && log.seen.last() == "ready/uvc"; }));
        QCOMPARE(log.seen.first(), QStringLiteral("off"));
        // One adapter for each of the two starts and one for the restart after the webcam's event;
        // the DSLR's event made none.
        QCOMPARE(webcam->made.size(), 3);
        start(manager.stop()).wait();
    }

    // ---- the DSLR on the fake SDK ----

    void aDslrWinsOverTheWebcam() {
        {
            RealStack stack;
            QVERIFY(*start(stack.manager->start()).wait(20000));
            QCOMPARE(
                stack.manager->status().toString(),
                QStringLiteral(
                    "CameraStatus(state: CameraState.ready, type: CameraType.dslr, error: null)"));
            QCOMPARE(stack.manager->activeAdapter()->displayName(),
                     std::optional<QString>("Windows DSLR (Canon SDK Native)"));
            QVERIFY(spinUntil([&] { return !stack.dslr.liveViewFrame().isEmpty(); }));
            const auto picture = start(stack.manager->capture()).wait(20000);
            QVERIFY(picture && *picture);
            QCOMPARE(QImage::fromData(**picture, "JPEG").size(), QSize(640, 480));
            QCOMPARE(downloadsLeft(), 0);  // read once, then gone
            // Each hold of the gate during the run must have been matched by a resume.
            QCOMPARE(stack.gate.resumes, stack.gate.holds);
        }
        // Checked outside the inner block, because only the stack's destructor shuts the worker
        // down and lets the SDK references go.
        QCOMPARE(m_sdk.liveRefs(), 0);
        QCOMPARE(CanonThreadTransport::runningThreadCount(), 0);
    }

    void aSessionThatDoesNotOpenFallsBackToTheWebcam() {
        // The camera is found, but opening its session fails with this code, so the manager gets
        // past the availability check before it has to fall back.
        m_sdk.configure({{"sessionCode", 0x7}});
        RealStack stack;
        QVERIFY(*start(stack.manager->start()).wait(20000));
        QCOMPARE(stack.manager->activeCameraType(), std::optional(CameraType::uvc));
        // The webcam can be ready before the DSLR worker has wound down, so the references are
        // counted only once its thread has ended.
        QVERIFY(spinUntil([] { return CanonThreadTransport::runningThreadCount() == 0; }));
        QCOMPARE(m_sdk.liveRefs(), 0);
        QVERIFY(m_sdk.report()["terminations"].get<int>() >= 1);
        QVERIFY(!m_sdk.report()["initialized"].get<bool>());
    }

    void withNeitherCameraTheStartAnswersFalse() {
        m_sdk.configure({{"cameras", 0}});
        // An explicit empty list, since the default argument would supply a webcam.
        RealStack stack(QList<SyntheticCamera>{});
        QCOMPARE(start(stack.manager->start()).wait(20000), std::optional(false));
        QCOMPARE(stack.manager->status().error, std::optional(kNoCamera));
        QVERIFY(spinUntil([] { return CanonThreadTransport::runningThreadCount() == 0; }));
    }

    void aLateOrButtonPictureNeverBecomesTheGuestsPhoto_data() {
        QTest::addColumn<QString>("intruder");
        QTest::newRow("late picture of the shot before") << "late";
        QTest::newRow("taken with the camera's own button") << "button";
    }
    void aLateOrButtonPictureNeverBecomesTheGuestsPhoto() {
        QFETCH(QString, intruder);
        // One value per shot: the first picture is reported after 200 polls, too late for its
        // capture, the second after 3. The first therefore arrives while the second shot is
        // waiting for its own.
        if (intruder == "late") m_sdk.configure({{"eventAfterPollsPerShot", {200, 3}}});
        RealStack stack;
        QVERIFY(*start(stack.manager->start()).wait(20000));
        QString expected = "origin=shutter#1";
        if (intruder == "late") {
            QVERIFY(!start(stack.manager->capture())
                         .wait(20000)
                         ->has_value());  // its picture comes too late
            expected = "origin=shutter#2";
        } else {
            // Queued before the shutter is released, so the camera's own picture is already there
            // when the capture looks for one.
            m_sdk.queueButtonPicture();
        }
        const auto picture = start(stack.manager->capture()).wait(20000);
        QVERIFY(picture && *picture);
        // The fake SDK writes each picture's origin into its bytes, so the test can tell which
        // shot came back. The expected number is 2 in the late case, because the failed capture
        // used up the first.
        QVERIFY2((*picture)->contains(expected.toLatin1()), qPrintable(expected));
        // The intruder is downloaded too, and deleted at once.
        QVERIFY(spinUntil([&] { return m_sdk.report()["downloads"].size() == 2; }));
        QVERIFY(spinUntil([] { return downloadsLeft() == 0; }));
    }

private:
    FakeEdsdk m_sdk;
    std::unique_ptr<TempHome> m_home;
};

LUMORA_TEST_MAIN(TestCameraManager)
#include "tst_camera_manager.moc"
