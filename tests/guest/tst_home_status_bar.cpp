/*
 * Drives the home screen's status bar through a GuestBooth and checks the dot, the text, the
 * camera probes, the dialogs and the routes behind its controls. Camera state comes from one of
 * two sources: the booth's own camera, which a test sets directly and whose starts it counts, or a
 * CameraStack, which puts a real CameraManager over scripted devices. A test sets up the state
 * first, then goes to /home so that the bar is built on it, then lets events run before it reads
 * the controls. Probe times pass on the booth's clock, which the tests move forward themselves.
 */
#include "../session/session_fixture.h"
#include "support/placeholder_screen.h"
#include "camera/camera_manager.h"
#include "camera/camera_probe_strategy.h"
#include "camera/dslr_camera_adapter.h"
#include "camera/dslr_controller.h"
#include "camera/windows_camera_adapter.h"
#include "camera/windows_hardware.h"
#include "support/synthetic_camera_plugin.h"
#include "guest/ui/camera_status_dialog.h"
#include "guest/ui/home_screen.h"
#include "guest/ui/home_status_bar.h"
#include "printing/ui/printer_connection_dialog.h"
#include "guest_fixture.h"
#include "support/test_main.h"

// Sets the printer state the printing side will keep.
struct HardwareProviderTestAccess {
    // Writes the members directly and emits changed() last, so a listener that reads the provider
    // on the signal finds the four new values together and never a half-set state.
    static void set(HardwareProvider& p, bool connected, bool ready, std::optional<QString> message,
                    std::optional<QString> brand) {
        p.m_isConnected = connected;
        p.m_isReady = ready;
        p.m_statusMessage = std::move(message);
        p.m_brand = std::move(brand);
        emit p.changed();
    }
};

namespace {

// "-" stands for no value at all, while an empty string stays a value that is present but empty.
// The printer rows need both: a brand of "-" and a brand of "" take different paths to the same
// "connected" text.
std::optional<QString> optionalText(const QString& text) {
    return text == "-" ? std::nullopt : std::optional<QString>(text);
}

// A DSLR that answers and opens its session at once.
class ReadyDslrController : public DslrController {
public:
    QCoro::Task<bool> isPhysicalConnected() override { co_return true; }
    QCoro::Task<bool> initialize() override { co_return true; }
    QCoro::Task<bool> startLiveView() override { co_return true; }
    QCoro::Task<std::optional<QString>> capture() override { co_return std::nullopt; }
    QCoro::Task<> dispose() override { co_return; }
    QByteArray liveViewFrame() const override { return {}; }
};

// The booth's camera stack behind the bar: the camera manager over a DSLR
// (when asked) and synthetic webcams, fed to the bar as the booth feeds it.
struct CameraStack {
    // Expects the GuestBooth to exist already and the home screen not to be open yet, since the
    // bar has to find this feed when it is built. The lambdas capture this, so the object must
    // stay where it was made; its unique_ptr members and its own destructor rule out copies and
    // moves.
    explicit CameraStack(QList<SyntheticCamera> cameras, bool withDslr = false) {
        webcams.cameras = std::move(cameras);
        CameraStrategies strategies;
        if (withDslr) {
            strategies.push_back(std::make_unique<DslrCameraStrategy>(
                [this]() -> WindowsHardware& { return hardware; }, &dslr));
        }
        strategies.push_back(std::make_unique<WindowsCameraStrategy>(&webcams));
        manager = std::make_unique<CameraManager>(std::move(strategies));
        feed = std::make_unique<CameraManagerFeed>(*manager);
        // Counts entries into initializing, which is how the tests tell one probe from two. The
        // manager is also the context object, so the connection ends with it.
        QObject::connect(manager.get(), &CameraManager::statusChanged, manager.get(),
                         [this](const CameraStatus& status) {
                             if (status.state == CameraState::initializing) ++probes;
                         });
        // Comes last, when the manager, the feed and the counter are in place, because from here
        // on a bar can reach the stack and start a probe.
        CameraStatusFeed::setCurrent(feed.get());
    }
    // Takes the feed away from the booth before it stops the manager, so nothing new reaches the
    // stack while it goes down. The wait is bounded at 200 rounds of up to 5 ms each, so a stop
    // that does not finish cannot hang the test run.
    ~CameraStack() {
        CameraStatusFeed::setCurrent(nullptr);
        bool done = false;
        // The coroutine gets the manager and the flag as parameters, not as captures: captures
        // live in the lambda object, which is a temporary and gone after this statement, while
        // parameters are kept in the coroutine's frame.
        [](CameraManager& m, bool& d) -> QCoro::Task<> {
            co_await m.stop();
            d = true;
        }(*manager, done);
        for (int i = 0; i < 200 && !done; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    // Watches the manager's status, not the bar's, so a caller that goes on to read a control
    // still has to process events. Returns false when the state does not come within the limit,
    // hence the QVERIFY around the calls.
    bool waitFor(CameraState state, GuestBooth& booth) {
        return booth.runUntil([&] { return manager->status().state == state; }, 5000);
    }

    // The order of these members matters. hardware is built from controller, and the manager's
    // strategies hold plain pointers to webcams and dslr, so those come first and, as members are
    // destroyed in reverse, outlive the feed and the manager.
    SyntheticCameraPlugin webcams;
    ReadyDslrController controller;
    WindowsHardware hardware{controller, [] { return nullptr; }};
    DslrCameraAdapter dslr{[this]() -> WindowsHardware& { return hardware; }};
    std::unique_ptr<CameraManager> manager;
    std::unique_ptr<CameraManagerFeed> feed;
    int probes = 0;
};

// A camera whose start never answers at the three listed presets, which holds the manager in
// initializing long enough for a test to look at the bar.
SyntheticCamera hangingCamera() {
    SyntheticCamera camera;
    for (auto preset : {ResolutionPreset::veryHigh, ResolutionPreset::high, ResolutionPreset::medium})
        camera.starts[preset] = SyntheticCamera::Outcome::hang;
    return camera;
}

// Looks the bar up afresh on each call and gives null when no home screen is shown. A pointer from
// an earlier visit should not be kept across a change of route.
HomeStatusBar* barOf(GuestBooth& booth) {
    HomeScreen* home = booth.screen<HomeScreen>();
    return home ? home->statusBar() : nullptr;
}

// Sorts a colour into a rough name so that the rows need not know exact shades. Yellow has to be
// tested before green: (255, 193, 7) has green above 150 and blue below 120, so it would pass as
// green too. A colour that fits no range comes back as its hex name, such as (255, 128, 0) as
// "#ff8000", and so shows up readably in a failed comparison.
QString colourName(const QColor& colour) {
    if (!colour.isValid()) return "none";
    if (colour.red() > 200 && colour.green() < 100) return "red";
    if (colour.red() > 200 && colour.green() > 150) return "yellow";
    if (colour.green() > 150 && colour.blue() < 120) return "green";
    if (colour.blue() > 200) return "blue";
    return colour.name();
}

}  // namespace

// Qt Test runs each private slot as a test and calls the slot of the same name ending in _data
// first to fill its rows. Each test builds its own booth, so no camera or printer state carries
// over from one to the next.
class TestHomeStatusBar : public QObject {
    Q_OBJECT
private slots:
    // The camera and printer controls' dot and text for every state.
    void statusLooks_data() {
        QTest::addColumn<QString>("device");
        QTest::addColumn<QStringList>(
            "state");  // camera: state, type; printer: connected, ready, message, brand
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("colour");
        QTest::addColumn<QString>("text");
        auto camera = [](const char* name, QStringList state, const char* language,
                         const char* colour, const char* text) {
            QTest::newRow(name) << "camera" << state << language << colour
                                << QString::fromUtf8(text);
        };
        auto printer = [](const char* name, QStringList state, const char* language,
                          const char* colour, const char* text) {
            QTest::newRow(name) << "printer" << state << language << colour
                                << QString::fromUtf8(text);
        };
        camera("camera initializing", {"initializing", "-"}, "zh", "yellow", "正在连接");
        // A known type does not show while the camera is connecting, nor in the error row below:
        // the text speaks of the connection only. The type matters once the state is ready.
        camera("camera initializing en", {"initializing", "dslr"}, "en", "yellow", "Connecting");
        camera("camera ready dslr", {"ready", "dslr"}, "zh", "green", "数码相机");
        camera("camera ready uvc en", {"ready", "uvc"}, "en", "green", "USB Camera");
        camera("camera ready internal", {"ready", "internal"}, "zh", "green", "内置摄像头");
        camera("camera ready, no type", {"ready", "-"}, "en", "green", "Connected");
        camera("camera off", {"off", "-"}, "zh", "red", "未连接相机");
        camera("camera error en", {"error", "uvc"}, "en", "red", "Disconnected");
        // The same states, from the camera manager over scripted cameras.
        auto stack = [](const char* name, const char* state, const char* language,
                        const char* colour, const char* text) {
            QTest::newRow(name) << "camera stack" << QStringList{state} << language << colour
                                << QString::fromUtf8(text);
        };
        // This row has a working webcam, so the bar shows off only because the test reads it
        // before any event has run the queued probe.
        stack("stack: off before the first probe", "off", "zh", "red", "未连接相机");
        stack("stack: connecting", "initializing", "en", "yellow", "Connecting");
        stack("stack: webcam ready", "webcam", "zh", "green", "USB摄像头");
        stack("stack: webcam ready en", "webcam", "en", "green", "USB Camera");
        stack("stack: DSLR ready", "dslr", "en", "green", "DSLR Camera");
        stack("stack: no camera", "error", "zh", "red", "未连接相机");
        // Not connected wins over everything else: ready is "1" and there is a printing message
        // and a brand, yet the row expects the red text.
        printer("printer not connected", {"0", "1", "正在打印", "DNP"}, "zh", "red", "未连接");
        // A printing message turns the dot blue and is replaced by the translated word; the sheet
        // number in it is not shown.
        printer("printer printing, not ready", {"1", "0", "正在打印第 2 张", "DNP"}, "en", "blue",
                "Printing");
        printer("printer not ready with a message", {"1", "0", "缺纸", "DNP"}, "zh", "yellow",
                "缺纸");
        printer("printer not ready without one", {"1", "0", "-", "-"}, "en", "yellow", "Not Ready");
        // The known start of the message is translated and the detail after the colon is kept as
        // it came. In Chinese, the next row, the text stays as it is.
        printer("printer with a stopped queue, en", {"1", "0", "打印队列已停止: Unable to open", "DNP"},
                "en", "yellow", "Print queue stopped: Unable to open");
        printer("printer with a stopped queue, zh", {"1", "0", "打印队列已停止", "DNP"}, "zh", "yellow",
                "打印队列已停止");
        printer("printer ready with a brand", {"1", "1", "-", "Citizen"}, "zh", "green", "Citizen");
        printer("printer ready without a brand", {"1", "1", "-", "-"}, "en", "green", "Connected");
        // An empty brand counts as no brand, otherwise the control would stand there without text.
        printer("printer ready with an empty brand", {"1", "1", "", ""}, "zh", "green", "已连接");
    }
    void statusLooks() {
        QFETCH(QString, device);
        QFETCH(QStringList, state);
        QFETCH(QString, language);
        QFETCH(QString, colour);
        QFETCH(QString, text);
        GuestBooth booth(language);
        if (device == "camera stack") {
            QList<SyntheticCamera> cameras;
            // The "error" and "dslr" rows leave the webcam list empty: the first must find
            // nothing, the second must get its camera from the DSLR strategy alone.
            if (state[0] == "webcam" || state[0] == "off") cameras << SyntheticCamera{};
            if (state[0] == "initializing") cameras << hangingCamera();
            // Lives in this block, after the booth, so it is destroyed first and can still run its
            // stop while the booth exists.
            CameraStack camera(cameras, state[0] == "dslr");
            booth.router().go("/home");
            StatusControl* control = barOf(booth)->cameraControl();
            if (state[0] != "off") {
                const CameraState wanted = state[0] == "initializing" ? CameraState::initializing
                                           : state[0] == "error"      ? CameraState::error
                                                                      : CameraState::ready;
                QVERIFY(camera.waitFor(wanted, booth));
                // waitFor returns as soon as the manager has the state; this lets the bar take it
                // over before the control is read.
                QCoreApplication::processEvents();
            }
            QCOMPARE(control->statusText(), text);
            QCOMPARE(colourName(control->dotColour()), colour);
            if (state[0] == "initializing") {
                // Moves the clock on by three limits, as the camera hangs at three presets, and
                // waits for the error, so that the hanging start is over before the stack is torn
                // down.
                booth.api.clock.clock.advance(3 * WindowsCameraAdapter::kLimitMs);
                QVERIFY(camera.waitFor(CameraState::error, booth));
            }
            return;
        }
        // No probe changes what the row sets.
        booth.camera.probing = false;
        booth.router().go("/home");
        HomeStatusBar* bar = barOf(booth);
        QVERIFY(bar);
        StatusControl* control = nullptr;
        if (device == "camera") {
            static const QHash<QString, CameraState> states{
                {"off", CameraState::off},
                {"initializing", CameraState::initializing},
                {"ready", CameraState::ready},
                {"error", CameraState::error}};
            static const QHash<QString, CameraType> types{{"dslr", CameraType::dslr},
                                                          {"uvc", CameraType::uvc},
                                                          {"internal", CameraType::internal}};
            std::optional<CameraType> type;
            // The check keeps "-" as no type. Reading a missing key from this const hash would
            // give a default CameraType, and the row would test a camera type it does not name.
            if (types.contains(state[1])) type = types[state[1]];
            booth.camera.set({states[state[0]], type, {}});
            control = bar->cameraControl();
        } else {
            HardwareProviderTestAccess::set(booth.hardware, state[0] == "1", state[1] == "1",
                                            optionalText(state[2]), optionalText(state[3]));
            control = bar->printerControl();
        }
        QCoreApplication::processEvents();
        QCOMPARE(control->statusText(), text);
        QCOMPARE(colourName(control->dotColour()), colour);
    }

    // Every visit to the home screen with the camera off starts one probe of
    // its own; a probe that finds nothing leaves the error state, and then
    // only a tap probes again.
    void automaticProbe() {
        GuestBooth booth;
        booth.router().go("/home");
        HomeStatusBar* bar = barOf(booth);
        // The bar counts the probe as running from the moment it is queued, although the camera
        // has not been started yet.
        QVERIFY(bar->isCameraProbeRunning());
        QCOMPARE(booth.camera.starts, 0);  // queued, not run while the bar is built
        QCoreApplication::processEvents();
        QCOMPARE(booth.camera.starts, 1);
        QCOMPARE(booth.camera.status().state, CameraState::initializing);
        booth.api.clock.clock.advance(booth.camera.probeMs);
        QCoreApplication::processEvents();
        QCOMPARE(booth.camera.status().state, CameraState::error);
        QVERIFY(!bar->isCameraProbeRunning());
        // Ten more seconds in the error state must not bring another start, which shows that the
        // bar does not retry on a timer.
        booth.api.clock.clock.advance(10000);
        QCoreApplication::processEvents();
        QCOMPARE(booth.camera.starts, 1);

        // A tap in the error state probes; it opens no dialog.
        QTest::mouseClick(bar->cameraControl(), Qt::LeftButton);
        // Read straight after the click with no events processed in between: a tap starts its
        // probe at once, unlike the queued one on a visit.
        QCOMPARE(booth.camera.starts, 2);
        QVERIFY(booth.overlay().dialogs().isEmpty());
        booth.api.clock.clock.advance(booth.camera.probeMs);

        // A capture screen released the camera; back home, one probe more.
        booth.router().go("/selection");
        // Set while another screen is shown, so the third start can only come from the next visit:
        // one for the first visit, one for the tap, one for this return.
        booth.camera.set({CameraState::off, std::nullopt, {}});
        booth.router().go("/home");
        QCoreApplication::processEvents();
        QCOMPARE(booth.camera.starts, 3);
        booth.api.clock.clock.advance(booth.camera.probeMs);
        QCoreApplication::processEvents();
        QCOMPARE(booth.camera.starts, 3);
    }

    // The same through the camera manager: one probe per home visit with the
    // camera off, none after its error, exactly one per tap (a tap's probe
    // passes through off without starting another).
    void probesThroughTheCameraStack() {
        GuestBooth booth;
        CameraStack camera({});
        booth.router().go("/home");
        HomeStatusBar* bar = barOf(booth);
        QVERIFY(camera.waitFor(CameraState::error, booth));
        // Gives an unwanted second probe ten seconds to appear before the count is taken.
        booth.settle(10000);
        QCOMPARE(camera.probes, 1);
        QVERIFY(!bar->isCameraProbeRunning());

        QTest::mouseClick(bar->cameraControl(), Qt::LeftButton);
        // Waits for the count first. The manager is still in error from the probe before, so
        // waiting for the error alone would succeed at once and prove nothing about the tap.
        QVERIFY(booth.runUntil([&] { return camera.probes == 2; }, 5000));
        QVERIFY(camera.waitFor(CameraState::error, booth));
        booth.settle(10000);
        QCOMPARE(camera.probes, 2);
        QVERIFY(booth.overlay().dialogs().isEmpty());

        // A capture screen released the camera; the next visit probes once.
        booth.router().go("/selection");
        bool stopped = false;
        [](CameraManager& m, bool& d) -> QCoro::Task<> {
            co_await m.stop();
            d = true;
        }(*camera.manager, stopped);
        QVERIFY(booth.runUntil([&] { return stopped; }));
        booth.router().go("/home");
        QVERIFY(camera.waitFor(CameraState::error, booth));
        booth.settle(10000);
        QCOMPARE(camera.probes, 3);
    }

    // A ready webcam: the tap shows the dialog, which keeps the status of
    // that moment when the camera goes.
    void theDialogIsASnapshotOfTheCameraStack() {
        GuestBooth booth("en");
        CameraStack camera({SyntheticCamera{}});
        booth.router().go("/home");
        QVERIFY(camera.waitFor(CameraState::ready, booth));
        QCoreApplication::processEvents();
        QTest::mouseClick(barOf(booth)->cameraControl(), Qt::LeftButton);
        booth.settle();
        auto* dialog = booth.topDialog<CameraStatusDialog>();
        QVERIFY(dialog);
        QCOMPARE(dialog->deviceText(), QString("USB Camera"));
        QCOMPARE(dialog->stateText(), QString("Camera Ready"));
        // The camera goes: the bar's next probe ends in an error.
        camera.webcams.cameras.clear();
        bool stopped = false;
        [](CameraManager& m, bool& d) -> QCoro::Task<> {
            co_await m.stop();
            d = true;
        }(*camera.manager, stopped);
        QVERIFY(booth.runUntil([&] { return stopped; }));
        QVERIFY(camera.waitFor(CameraState::error, booth));
        QCoreApplication::processEvents();
        // Two probes: the one that found the webcam, and the one the bar started by itself when
        // the stopped camera went off while the home screen was still there under the dialog.
        QCOMPARE(camera.probes, 2);
        QCOMPARE(dialog->deviceText(), QString("USB Camera"));
        QCOMPARE(dialog->stateText(), QString("Camera Ready"));
    }

    // The error is set before the visit, so the bar is built on a camera that is not off. Only off
    // calls for an automatic probe, and five seconds pass without a start.
    void noProbeWithoutAnOffCamera() {
        GuestBooth booth;
        booth.camera.set({CameraState::error, std::nullopt, QStringLiteral("no camera")});
        booth.router().go("/home");
        booth.settle(5000);
        QCOMPARE(booth.camera.starts, 0);
    }

    // A probe that outlives the home screen leaves nothing behind.
    void probeOutlivesTheScreen() {
        GuestBooth booth;
        booth.router().go("/home");
        QCoreApplication::processEvents();
        QCOMPARE(booth.camera.starts, 1);
        // Leaves while the probe is still running; the clock then ends it with the home screen
        // gone. The error state at the end shows that the probe did finish, so its late result was
        // really delivered.
        booth.router().go("/selection");
        booth.api.clock.clock.advance(booth.camera.probeMs);
        QCoreApplication::processEvents();
        QCOMPARE(booth.camera.status().state, CameraState::error);
    }

    // With the camera ready or connecting a tap shows its status as it was
    // at that moment.
    void cameraDialogIsASnapshot() {
        GuestBooth booth("en");
        booth.camera.set({CameraState::ready, CameraType::dslr, {}});
        booth.router().go("/home");
        QTest::mouseClick(barOf(booth)->cameraControl(), Qt::LeftButton);
        booth.settle();
        auto* dialog = booth.topDialog<CameraStatusDialog>();
        QVERIFY(dialog);
        QCOMPARE(dialog->deviceText(), QString("DSLR Camera"));
        QCOMPARE(dialog->stateText(), QString("Camera Ready"));
        // The focus has to be on the OK button for the Return key below to close the dialog.
        QCOMPARE(QApplication::focusWidget(), dialog->okButton());
        booth.camera.set({CameraState::error, std::nullopt, QStringLiteral("lost")});
        QCoreApplication::processEvents();
        QCOMPARE(dialog->deviceText(), QString("DSLR Camera"));
        QCOMPARE(dialog->stateText(), QString("Camera Ready"));
        // Going from ready to error starts no probe either, although the bar is still on screen
        // behind the dialog.
        QCOMPARE(booth.camera.starts, 0);
        pressKey(Qt::Key_Return);
        QVERIFY(booth.overlay().dialogs().isEmpty());
    }

    void cameraDialogTexts_data() {
        // State and type travel as ints, which leaves -1 free for "no type"; the test casts them
        // back to the enums.
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("type");  // -1: none
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("language");  // "none": no localisation
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("text");
        const int ready = int(CameraState::ready), init = int(CameraState::initializing),
                  err = int(CameraState::error);
        QTest::newRow("ready dslr zh") << ready << int(CameraType::dslr) << ""
                                       << "zh"
                                       << "数码相机"
                                       << "相机已就绪";
        QTest::newRow("ready uvc en") << ready << int(CameraType::uvc) << ""
                                      << "en"
                                      << "USB Camera"
                                      << "Camera Ready";
        QTest::newRow("connecting, no type") << init << -1 << ""
                                             << "en"
                                             << "Unknown Device"
                                             << "Connecting";
        // The camera's own error text is shown untranslated, whatever the language. Without one,
        // as in the next row, the general text for a bad state takes its place.
        QTest::newRow("error with its text") << err << int(CameraType::internal) << "USB 断开"
                                             << "en"
                                             << "Built-in Camera"
                                             << "USB 断开";
        QTest::newRow("error without text") << err << -1 << ""
                                            << "zh"
                                            << "未知设备"
                                            << "状态异常";
        // With no localisation the dialog uses built-in Chinese texts, which differ from the
        // translated ones: the DSLR name carries "(DSLR)", and the connecting text ends in dots.
        QTest::newRow("no localisation: dslr") << ready << int(CameraType::dslr) << ""
                                               << "none"
                                               << "数码相机 (DSLR)"
                                               << "相机已就绪";
        QTest::newRow("no localisation: uvc connecting") << init << int(CameraType::uvc) << ""
                                                         << "none"
                                                         << "USB 外置摄像头 (UVC)"
                                                         << "正在连接...";
        QTest::newRow("no localisation: internal") << err << int(CameraType::internal) << ""
                                                   << "none"
                                                   << "内置摄像头"
                                                   << "状态异常";
    }
    void cameraDialogTexts() {
        QFETCH(int, state);
        QFETCH(int, type);
        QFETCH(QString, error);
        QFETCH(QString, language);
        QFETCH(QString, device);
        QFETCH(QString, text);
        CameraFeedStatus status{CameraState(state), std::nullopt, std::nullopt};
        if (type >= 0) status.type = CameraType(type);
        // An empty column leaves the error unset, so "without text" means no error value and not
        // an empty one.
        if (!error.isEmpty()) status.error = error;
        AppLocalizationsZh zh;
        AppLocalizationsEn en;
        // The casts give both branches the common base pointer type; the two classes' pointers
        // have no common type of their own for the conditional operator.
        const AppLocalizations* l10n = language == "zh" ? static_cast<const AppLocalizations*>(&zh)
                                       : language == "en"
                                           ? static_cast<const AppLocalizations*>(&en)
                                           : nullptr;
        QCOMPARE(CameraStatusDialog::deviceName(status, l10n), device);
        QCOMPARE(CameraStatusDialog::stateText(status, l10n), text);
    }

    // The printer control asks for a scan and a refresh and opens the
    // printer connection dialog; History and Exit go their ways.
    void printerHistoryExit() {
        GuestBooth booth("en");
        // An error, not off, so that opening the home screen starts no camera probe next to the
        // printer work under test.
        booth.camera.set({CameraState::error, std::nullopt, {}});
        booth.router().go("/home");
        // Has to exist before the click, as it must catch the lines that the scan and the refresh
        // write.
        ConsoleCapture console;
        QTest::mouseClick(barOf(booth)->printerControl(), Qt::LeftButton);
        booth.settle();
        auto* dialog = booth.topDialog<PrinterConnectionDialog>();
        QVERIFY(dialog);
        QCOMPARE(dialog->titleText(), QString("Select a Printer"));
        // The scan searched (no USB printer here), and the refresh ran or
        // was skipped because the scan still held the hardware.
        QVERIFY(!console.linesStartingWith("[HardwareProvider] ⚠️ 未检测到外接(USB)打印机").isEmpty());
        // The two counts must add up to one: either the refresh ran (1 + 0) or it was skipped (0 +
        // 1). Which of them happens depends on whether the scan is still busy, so the test accepts
        // both but neither twice nor not at all.
        QCOMPARE(console.linesStartingWith("[HardwareProvider] 正在刷新打印机状态").size() +
                     console.linesStartingWith("[HardwareProvider] 硬件操作正在进行中，跳过 refreshPrinterStatus").size(),
                 1);
        // The last button closes the dialog, which must be gone before the bar's other controls
        // are clicked.
        QTest::mouseClick(dialog->buttons().constLast(), Qt::LeftButton);
        booth.settle();
        QVERIFY(!booth.overlay().topDialog());

        QTest::mouseClick(barOf(booth)->historyControl(), Qt::LeftButton);
        QCOMPARE(booth.router().currentPath(), QString("/history"));
        booth.router().go("/home");
        // The bar is looked up again because the route went to /history and back since the last
        // click.
        QTest::mouseClick(barOf(booth)->exitControl(), Qt::LeftButton);
        QCOMPARE(booth.router().currentPath(), QString("/login"));
    }
};

// The test class is declared in a .cpp file, so the moc output for its Q_OBJECT has to be included
// here, after the class.
LUMORA_TEST_MAIN(TestHomeStatusBar)
#include "tst_home_status_bar.moc"
