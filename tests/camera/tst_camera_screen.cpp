/*
 * Drives the camera screen inside a rig, on a clock that the tests advance by hand. A typical run
 * stores preferences or scripts the webcam, opens the screen, presses the shutter key and runs the
 * countdown out second by second. Holding the picture freezes a capture midway, so a test can look
 * at it or act on it before emitting releasePicture. Work that the clock does not move is waited
 * for with spinUntil or waitCaptureEnd. Outcomes are read from the screen, the router, the session
 * in rig.wedding, the print gate and the log or console text.
 */
#include <QSignalSpy>
#include <QTest>

#include "../session/session_fixture.h"
#include "app/idle_timeout_wrapper.h"
#include "app/usb_key_shortcut_wrapper.h"
#include "camera/ui/camera_backdrop.h"
#include "camera/ui/camera_capture_layers.h"
#include "camera/ui/camera_crop_overlay.h"
#include "camera/ui/camera_error_overlay.h"
#include "camera/ui/camera_preview_view.h"
#include "camera_screen_fixture.h"
#include "support/screenshot.h"
#include "support/test_main.h"

using Kind = TestStrategy::Kind;

namespace {

// One 300 x 400 cell, a 3:4 shape, which is also the ratio of the 270 x 360 crop expected further
// down. The tests for leaving and for failed captures use the style's presence to tell whether the
// session was reset.
const Json kStyle = Json::parse(R"({"styleId": 7, "gridList": [{"width": 300, "height": 400}]})");

// Stores each member with the setter of its JSON type, so a row can put a wrong type under a key
// on purpose: 3 is stored as an integer, "3" as a string and 0.0 as a double. An empty text
// returns before the parse, since it is not valid JSON and would throw. A null, array or object
// value would throw in the last branch. Call it before rig.open(), as the screen loads its
// settings while it starts.
void writePrefs(const QString& json) {
    if (json.isEmpty()) return;
    const Json prefs = Json::parse(json.toStdString());
    PreferenceStore& store = PreferenceStore::instance();
    for (const auto& [key, value] : prefs.items()) {
        const QString k = QString::fromStdString(key);
        if (value.is_boolean()) store.setBool(k, value.get<bool>());
        else if (value.is_number_integer()) store.setInt(k, value.get<qint64>());
        else if (value.is_number_float()) store.setDouble(k, value.get<double>());
        else store.setString(k, QString::fromStdString(value.get<std::string>()));
    }
}

// The key to the focused control (or the window), as a keypad sends it.
void key(CameraScreenRig& rig, Qt::Key k) {
    QWidget* target = QApplication::focusWidget();
    // No widget has the focus in some states, and a key click needs a target, so the window takes
    // it.
    if (!target) target = rig.window.get();
    QTest::keyClick(target, k);
    CameraScreenRig::settle();
}

void tap(QWidget* widget) {
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    CameraScreenRig::settle();
}

// Runs the countdown out and waits for the capture to begin.
void countDown(CameraScreenRig& rig, CameraScreen* screen) {
    // Moves the clock only, in as many one-second steps as the screen's own setting: three by
    // default, seven with a saved 7. The shutter must have been pressed before. A caller that
    // needs the capture under way then spins until the webcam has counted one picture.
    for (int i = 0; i < screen->countdownDuration(); ++i) rig.advance(1000);
}

}  // namespace

// The camera screen: start with the saved settings, leave, count down and
// capture, and the capture's every way out.
class TestCameraScreen : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before every test function and every data row, so settings written by one
    // row do not reach the next and "empty store" really starts from the defaults.
    void init() { PreferenceStore::resetInstances(); }

    // ---- start ----

    void startWithTheSavedSettings_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("prefs");
        QTest::addColumn<QVariant>("width");  // the start option; null when unset
        QTest::addColumn<bool>("isFront");
        // The values of the zoom calls the adapter should have recorded, in order; an empty list
        // means that no call was made. The exposures column works the same way.
        QTest::addColumn<QList<double>>("zooms");
        QTest::addColumn<QList<double>>("exposures");
        QTest::addColumn<int>("turns");
        QTest::addColumn<int>("countdown");
        QTest::addColumn<bool>("loadError");
        const QList<double> none;
        QTest::newRow("empty store") << int(Kind::webcam) << "" << QVariant() << false << none
                                     << none << 0 << 3 << false;
        // Each saved value differs from its default, so a setting that was not loaded shows up in
        // its column. The mirrored flag is stored too, but no column checks it.
        QTest::newRow("what the strip camera saved")
            << int(Kind::webcam)
            << R"({"camera_zoom": 0.5, "camera_res_width": 1280, "camera_res_height": 720,
                   "is_front_camera": true, "preview_quarter_turns": 3, "countdown_duration": 7,
                   "preview_mirrored": true})"
            << QVariant(1280) << true << QList<double>{0.5} << none << 3 << 7 << false;
        // Written as 0.0 and not 0, because the JSON type decides the setter and a zoom belongs in
        // the store as a double.
        QTest::newRow("zoom 0: no zoom call") << int(Kind::webcam) << R"({"camera_zoom": 0.0})"
                                              << QVariant() << false << none << none << 0 << 3
                                              << false;
        QTest::newRow("exposure 1.5 on the webcam: no call")
            << int(Kind::webcam) << R"({"camera_exposure": 1.5})" << QVariant() << false << none
            << none << 0 << 3 << false;
        QTest::newRow("exposure 1.5 on the built-in camera: one call")
            << int(Kind::internal) << R"({"camera_exposure": 1.5})" << QVariant() << false << none
            << QList<double>{1.5} << 0 << 3 << false;
        // One bad key spoils the whole load: the turns are text, and the well-typed countdown of 7
        // and zoom of 0.5 are dropped as well, leaving 3 seconds and no zoom call.
        QTest::newRow("a wrong-typed key: all defaults")
            << int(Kind::webcam)
            << R"({"countdown_duration": 7, "camera_zoom": 0.5, "preview_quarter_turns": "3"})"
            << QVariant() << false << none << none << 0 << 3 << true;
    }
    void startWithTheSavedSettings() {
        QFETCH(int, kind);
        QFETCH(QString, prefs);
        QFETCH(QVariant, width);
        QFETCH(bool, isFront);
        QFETCH(QList<double>, zooms);
        QFETCH(QList<double>, exposures);
        QFETCH(int, turns);
        QFETCH(int, countdown);
        QFETCH(bool, loadError);
        CameraScreenRig rig{Kind(kind)};
        writePrefs(prefs);
        // Must exist before the screen opens, since a load error is printed during the start.
        ConsoleCapture console;
        CameraScreen* screen = rig.open();
        QVERIFY(screen);
        QCOMPARE(screen->previewQuarterTurns(), turns);
        QCOMPARE(screen->countdownDuration(), countdown);
        QCOMPARE(console.linesStartingWith("Error loading settings: ").size(), loadError ? 1 : 0);
        if (Kind(kind) == Kind::webcam) {
            RecordingWebcam* webcam = rig.webcam();
            QVERIFY(webcam && webcam->options);
            const QVariantMap& options = *webcam->options;
            QCOMPARE(options.value("isFront").toBool(), isFront);
            QCOMPARE(options.value("enableLiveView"), QVariant(true));
            // value() gives an invalid QVariant for a missing key, which looks the same as an
            // unset size. Presence is therefore checked separately: both keys must be there even
            // when their values are null.
            QVERIFY(options.contains("width") && options.contains("height"));
            QCOMPARE(options.value("width"), width);
            // Width and height go together: either both carry a size or both are null.
            QCOMPARE(options.value("height").isNull(), width.isNull());
            QCOMPARE(webcam->zooms, zooms);
            QCOMPARE(webcam->exposures, exposures);
        } else {
            // The cast gives null when the strategy opened some other adapter, and the next check
            // then ends the row.
            auto* internal = dynamic_cast<StartingInternalAdapter*>(rig.strategy->last.data());
            QVERIFY(internal);
            QCOMPARE(internal->exposures, exposures);
            // The 1.5 is fixed in the expected text, so another row for the built-in camera with a
            // different exposure would need this line to take its value from the row.
            QCOMPARE(console.linesStartingWith("[CameraScreen] 正在后台恢复曝光补偿: 1.5").size(), 1);
        }
        // After the start the shutter holds the focus, whichever adapter was opened. The keypad
        // tests build on this.
        QCOMPARE(QApplication::focusWidget(), screen->shutter());
    }

    // Turning wraps around: 3 + 1 quarter turns give 0, not 4. The screen's value and the stored
    // one are checked right after the call, the preview widget's only once the rig has settled.
    void rotatingFromThreeGivesNone() {
        CameraScreenRig rig;
        writePrefs(R"({"preview_quarter_turns": 3})");
        CameraScreen* screen = rig.open();
        screen->rotatePreview();
        QCOMPARE(screen->previewQuarterTurns(), 0);
        QCOMPARE(PreferenceStore::instance().getInt("preview_quarter_turns"), std::optional<qint64>(0));
        rig.settle();
        QCOMPARE(screen->preview()->quarterTurns(), 0);
    }

    // The DSLR's saved properties are set again in the adapter's key order;
    // empty ones are skipped; a damaged one ends the restore with its line.
    void dslrSettingsAreRestoredInOrder_data() {
        QTest::addColumn<QString>("prefs");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<bool>("failure");
        // The expected order can come only from the adapter's key list. The JSON names imageformat
        // first, yet iso must be set first because it leads that list. Whitebalance is in the list
        // but has no saved value, so it makes no call.
        QTest::newRow("in key order, empty skipped")
            << R"({"dslr_config_imageformat": "JPEG L", "dslr_config_shutterspeed": "",
                   "dslr_config_iso": "400"})"
            << QStringList{"iso=400", "imageformat=JPEG L"} << false;
        // The restore follows the key list: iso is set, the numeric shutterspeed then ends it, and
        // imageformat, which comes later in the list, is not set although its value is good.
        QTest::newRow("a number where a text belongs")
            << R"({"dslr_config_iso": "800", "dslr_config_shutterspeed": 5,
                   "dslr_config_imageformat": "RAW"})"
            << QStringList{"iso=800"} << true;
    }
    void dslrSettingsAreRestoredInOrder() {
        QFETCH(QString, prefs);
        QFETCH(QStringList, calls);
        QFETCH(bool, failure);
        CameraScreenRig rig(Kind::dslr);
        // This order is what the rows' call lists are measured against.
        rig.dslr.setConfigOptionsForTesting({"iso", "shutterspeed", "whitebalance", "imageformat"},
                                            {});
        QStringList seen;
        // Plays the native side of the channel. Only setConfigValue calls are recorded, as
        // "key=value"; any other method is answered too but leaves no trace in the list.
        dslrCameraChannel().setNativeHandler([&seen](const QString& method, const QVariant& args) {
            const QVariantMap map = args.toMap();
            if (method == "setConfigValue")
                seen << map.value("key").toString() + "=" + map.value("value").toString();
            return QVariant(map.value("value"));
        });
        writePrefs(prefs);
        ConsoleCapture console;
        CameraScreen* screen = rig.open();
        // Waits for at least the expected number of calls. The settle and the exact comparison
        // that follow then catch a surplus call that arrives late.
        QVERIFY(spinUntil([&] { return seen.size() >= calls.size(); }, 3000));
        rig.settle();
        QCOMPARE(seen, calls);
        QCOMPARE(screen->listenedAdapter(), static_cast<CameraAdapter*>(&rig.dslr));
        QCOMPARE(console.linesStartingWith("[CameraScreen] 后台恢复设置异常: ").size(), failure ? 1 : 0);
    }

    // ---- leaving ----

    void leave_data() {
        QTest::addColumn<QString>("state");    // rest, counting, capturing
        QTest::addColumn<QString>("trigger");  // back key, back request, idle, close
        QTest::addColumn<bool>("alone");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("reset");
        QTest::addColumn<QString>("line");
        // Builds the row's tag from its own values, so tags cannot drift from the data. The
        // language is added for English because "counting, back key" occurs in both languages and
        // would otherwise give the same tag twice.
        auto row = [](const char* state, const char* trigger, bool alone, const char* path,
                      bool reset, const char* line, const char* language = "zh") {
            QTest::newRow(qPrintable(QString("%1, %2%3%4")
                                         .arg(state, trigger, alone ? ", alone" : "",
                                              QString(language) == "en" ? ", en" : "")))
                << QString(state) << QString(trigger) << alone << QString(language) << QString(path)
                << reset << QString::fromUtf8(line);
        };
        const char* back = "[CameraScreen] 正在倒计时或拍照中，屏蔽物理返回操作";
        const char* request = "[CameraScreen] 正在倒计时或拍照中，屏蔽滑动/逻辑返回操作";
        const char* close = "[CameraScreen] 正在倒计时或拍照中，屏蔽关闭按钮操作";
        // At rest every trigger leads to /home. The back key, the back request and the idle
        // time-out also drop the chosen style, while the close button keeps it.
        row("rest", "back key", false, "/home", true, "");
        row("rest", "back key", true, "/home", true, "");
        row("rest", "back request", false, "/home", true, "");
        row("rest", "back request", true, "/home", true, "");
        row("rest", "idle", false, "/home", true, "");
        row("rest", "close", false, "/home", false, "");
        // During a countdown or capture nothing leaves the screen or touches the style. Both kinds
        // of back and the close button each log their own line; the idle time-out is ignored
        // without one.
        row("counting", "back key", false, "/camera", false, back);
        row("counting", "back key", false, "/camera", false,
            "[CameraScreen] 正在倒计时或拍照中，屏蔽物理返回操作 (EN)", "en");
        row("counting", "back request", true, "/camera", false, request);
        row("counting", "idle", false, "/camera", false, "");
        row("counting", "close", false, "/camera", false, close);
        row("capturing", "back key", false, "/camera", false, back);
        row("capturing", "back request", false, "/camera", false, request);
        row("capturing", "idle", false, "/camera", false, "");
        row("capturing", "close", false, "/camera", false, close);
    }
    void leave() {
        QFETCH(QString, state);
        QFETCH(QString, trigger);
        QFETCH(bool, alone);
        QFETCH(QString, language);
        QFETCH(QString, path);
        QFETCH(bool, reset);
        QFETCH(QString, line);
        CameraScreenRig rig(Kind::webcam, language);
        rig.wedding.setSelectedStyle(kStyle);
        CameraScreen* screen = rig.open(alone);
        QVERIFY(screen);
        // Set before the shutter key, so that the capture is still open when the trigger comes.
        if (state == "capturing") rig.webcam()->holdPicture = true;
        // The shutter key counts as input: a time-out due a second later
        // starts over with it and cannot fall due during the countdown.
        if (trigger == "idle" && state == "counting") rig.advance(CameraScreen::kIdleTimeoutMs - 1000);
        if (state != "rest") key(rig, Qt::Key_F1);
        if (state == "capturing") {
            countDown(rig, screen);
            QVERIFY(spinUntil([&] { return rig.webcam()->pictures == 1; }));
            QVERIFY(screen->isCapturing());
        }
        // A row without an expected line skips the log check below; the count of a control
        // character only fills the variable.
        const int before = logCount(line.isEmpty() ? "\x01" : line);

        if (trigger == "back key") key(rig, Qt::Key_Escape);
        if (trigger == "back request") rig.router().pop();
        // Completes the full time-out since the screen opened, but only one second has passed
        // since the shutter key. Two of the countdown's three seconds are left, so staying on
        // /camera here shows that the key restarted the timer.
        if (trigger == "idle" && state == "counting") rig.advance(1000);
        if (trigger == "idle" && state != "counting") rig.stall(CameraScreen::kIdleTimeoutMs);
        if (trigger == "close") tap(screen->cropOverlay()->closeButton());
        rig.settle();

        QCOMPARE(rig.router().currentPath(), path);
        // A missing style is the sign that the session was reset; it was set before the screen
        // opened.
        QCOMPARE(!rig.wedding.selectedStyle().has_value(), reset);
        // Compares with the count taken just before the trigger, so lines logged earlier do not
        // matter and a line logged twice fails.
        if (!line.isEmpty()) QCOMPARE(logCount(line), before + 1);
        // A held picture would keep the capture open, so it is let go before the rig is torn down.
        if (state == "capturing") emit rig.webcam()->releasePicture();
        rig.waitCaptureEnd(screen);
    }

    // ---- countdown and capture ----

    void aCountdownEndsInOnePicture() {
        CameraScreenRig rig;
        rig.wedding.setSelectedStyle(kStyle);
        CameraScreen* screen = rig.open();
        const int session = rig.wedding.sessionCounter();
        tap(screen->shutter());
        QCOMPARE(screen->remainingSeconds(), 3);
        QVERIFY(screen->countdownLayer()->isVisible());
        QCOMPARE(screen->countdownLayer()->seconds(), 3);
        const qint64 token = screen->countdownToken();
        // The token is the clock's time at the press. Time has to pass before the second tap
        // below, or a restarted countdown would get the same token and go unnoticed.
        QCOMPARE(token, Clock::instance().nowMillis());
        rig.advance(999);
        QCOMPARE(screen->remainingSeconds(), 3);
        tap(screen->shutter());  // a second press changes nothing
        QCOMPARE(screen->countdownToken(), token);
        // 999 + 1 ms make the first full second since the first press, so the second tap did not
        // move the tick either.
        rig.advance(1);
        QCOMPARE(screen->remainingSeconds(), 2);
        QVERIFY(screen->shutter()->isCounting());
        rig.advance(1000);
        QCOMPARE(screen->remainingSeconds(), 1);
        QCOMPARE(rig.webcam()->pictures, 0);
        // Held, so the capture's state can be seen while it runs.
        rig.webcam()->holdPicture = true;
        rig.advance(1000);
        QCOMPARE(screen->remainingSeconds(), 0);
        QVERIFY(spinUntil([&] { return rig.webcam()->pictures == 1; }));
        QVERIFY(screen->isCapturing());
        // The print gate is held for as long as the capture runs, and is checked again after its
        // end.
        QVERIFY(rig.gate.paused());
        key(rig, Qt::Key_F1);  // and a press during the capture: no new countdown
        QCOMPARE(screen->remainingSeconds(), 0);
        QCOMPARE(rig.webcam()->pictures, 1);
        emit rig.webcam()->releasePicture();
        QVERIFY(rig.waitCaptureEnd(screen));
        QCOMPARE(rig.router().currentPath(), QString("/confirm"));
        // The camera is released for the next screen (the adapter is gone).
        QVERIFY(spinUntil([&] { return rig.webcam() == nullptr; }));
        QVERIFY(screen->isCapturing());  // stays set under the confirm screen
        // One hold for the whole run: neither the second tap nor the key press during the capture
        // started another.
        QCOMPARE(rig.gate.holds, 1);
        QVERIFY(!rig.gate.paused());
        QCOMPARE(rig.manager->status().state, CameraState::off);

        // The synthetic still is 640 x 480; the 16:9 preview shows 640 x 360
        // of it, and its 3:4 hole 270 x 360.
        QCOMPARE(rig.wedding.sessionCounter(), session + 1);
        // The numbers follow from the shapes: 640 x 9 / 16 = 360 for the height, then 360 x 3 / 4
        // = 270 for the width.
        QCOMPARE(rig.wedding.displayImage().size(), QSize(270, 360));
        QCOMPARE(rig.wedding.photoWidth(), std::optional<int>(270));
        QVERIFY(rig.wedding.thumbnailBytes());
        // The thumbnail keeps the crop's size here, as the crop is this small.
        QCOMPARE(JpegCodec::readSize(*rig.wedding.thumbnailBytes()), std::optional<QSize>(QSize(270, 360)));
        // The session first holds an empty placeholder, so having a value is not enough; the bytes
        // must also have arrived from the later encoding.
        QVERIFY(spinUntil([&] { return rig.wedding.photoBytes() && !rig.wedding.photoBytes()->isEmpty(); }));
        QVERIFY(JpegCodec::looksLikeJpeg(*rig.wedding.photoBytes()));
    }

    // Checks both sides of the limit: at 49 ms the flash still shows, at 50 ms the processing
    // layer takes its place. The picture is held so that the capture cannot end and take the
    // layers away in between.
    void theFlashLastsFiftyMilliseconds() {
        CameraScreenRig rig;
        CameraScreen* screen = rig.open();
        rig.webcam()->holdPicture = true;
        key(rig, Qt::Key_F1);
        countDown(rig, screen);
        QVERIFY(screen->showFlash());
        QVERIFY(screen->flashLayer()->isVisible());
        QVERIFY(!screen->processingLayer()->isVisible());
        rig.advance(49);
        QVERIFY(screen->showFlash());
        rig.advance(1);
        QVERIFY(!screen->showFlash());
        QVERIFY(screen->processingLayer()->isVisible());
        QVERIFY(screen->shutter()->isCapturing());
        emit rig.webcam()->releasePicture();
        rig.waitCaptureEnd(screen);
    }

    // Changes the token under a running countdown, as if a newer one had replaced it. The
    // countdown must notice the mismatch, log it once and stop. Five seconds are more than the
    // default three, so the missing picture shows that it stopped and was not merely late.
    void aStaleCountdownStopsItself() {
        CameraScreenRig rig;
        CameraScreen* screen = rig.open();
        key(rig, Qt::Key_F1);
        CameraScreenTestAccess::setCountdownToken(*screen, screen->countdownToken() + 1);
        ConsoleCapture console;
        rig.advance(5000);
        QCOMPARE(console.linesStartingWith("[Countdown] 令牌已失效，终止老旧倒计时递归。").size(), 1);
        QCOMPARE(rig.webcam()->pictures, 0);
    }

    // No camera when the countdown ends: nothing at all, and the shutter
    // works again at once.
    void withoutACameraTheCountdownJustEnds() {
        CameraScreenRig rig;
        CameraScreen* screen = rig.open();
        key(rig, Qt::Key_F1);
        // Stopped after the key press, so the camera disappears while the countdown is already
        // running.
        start(rig.manager->stop()).wait();
        const int lines = logCount("[CameraScreen] 🎬 开始拍照流程...");
        countDown(rig, screen);
        QCOMPARE(screen->remainingSeconds(), 0);
        QVERIFY(!screen->isCapturing());
        QVERIFY(!screen->showFlash());
        // The check for a camera comes before the print gate is held, so there is nothing to
        // resume afterwards.
        QCOMPARE(rig.gate.holds, 0);
        QCOMPARE(logCount("[CameraScreen] 🎬 开始拍照流程..."), lines);
        key(rig, Qt::Key_F1);
        QCOMPARE(screen->remainingSeconds(), 3);
    }

    // Every way out of a capture resumes the print poller and hands nothing
    // to the session before the hand-off; a capture that brought nothing is
    // told to the guest in red for 3 s.
    void everyWayOutOfACapture_data() {
        QTest::addColumn<QString>("exit");
        QTest::addColumn<QString>("line");  // in the log file or on the console
        QTest::addColumn<bool>("closed");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("snack");
        const char* none =
            "[CameraScreen] ❌ 拍照失败：capture() 返回 null。这通常意味着单反通讯超时、断连或 DCC 报错。";
        // Only the two rows where the camera answers with nothing expect a message to the guest.
        // The other failures are logged but show no snack bar.
        QTest::newRow("the camera answers none")
            << "none" << none << false << "zh" << "拍照失败，请重试";
        QTest::newRow("the camera answers none, en")
            << "none" << QString(none) + " (EN)" << false << "en" << "Capture failed, please try again";
        // Here the picture itself succeeds; the camera is stopped while it is still held.
        QTest::newRow("the adapter is gone after the picture")
            << "lost" << "[CameraScreen] ❌ 异常：拍照成功后适配器丢失。" << false << "zh" << "";
        QTest::newRow("undecodable bytes") << "garbage" << "[CameraScreen] 图像处理失败" << false << "zh" << "";
        QTest::newRow("a truncated JPEG") << "truncated" << "[CameraScreen] 图像处理失败" << false << "zh" << "";
        QTest::newRow("the picture throws")
            << "throw" << "[CameraScreen] 💥 拍照全链路流程崩溃: scripted picture failure" << false << "zh" << "";
        // What follows "close:" names the moment of leaving. "picture" is arranged by releasing
        // the held picture late; "crop" and "thumbnail" are step names that the pipeline's hook is
        // compared with.
        QTest::newRow("closed during the picture") << "close:picture" << "" << true << "zh" << "";
        QTest::newRow("closed during the crop") << "close:crop" << "" << true << "zh" << "";
        QTest::newRow("closed during the thumbnail") << "close:thumbnail" << "" << true << "zh" << "";
    }
    // Sets up one way out, presses the shutter, lets the capture reach the point the row names and
    // then disturbs it there. Afterwards all rows must agree on the essentials: one hold and one
    // resume of the print gate, the same session number, no display image and the chosen style
    // still set. Only then does the check split into rows that left the screen and rows that
    // stayed on it.
    void everyWayOutOfACapture() {
        QFETCH(QString, exit);
        QFETCH(QString, line);
        QFETCH(bool, closed);
        QFETCH(QString, language);
        QFETCH(QString, snack);
        CameraScreenRig rig(Kind::webcam, language);
        QStringList snacks;
        connect(&rig.window->overlay(), &OverlayHost::snackBarRequested, this,
                [&](const QString& text, SnackBarTone tone) {
                    // The tone is added to the text, so a message with the right words in another
                    // tone fails the comparison.
                    snacks << text + (tone == SnackBarTone::error ? " (red)" : "");
                });
        rig.wedding.setSelectedStyle(kStyle);
        CameraScreen* screen = rig.open();
        RecordingWebcam* webcam = rig.webcam();
        const int session = rig.wedding.sessionCounter();
        // A pair for stopping the pipeline inside a step: "entered" tells the test that the step
        // was reached, "proceed" keeps it there until the test allows it to go on.
        QSemaphore entered, proceed;
        // emplace() fills the script with a default-built value. That differs from leaving it
        // unset, where the webcam delivers its ordinary synthetic still.
        if (exit == "none") webcam->scriptedPicture.emplace();  // a capture that brings no picture
        if (exit == "garbage") webcam->scriptedPicture = QByteArray("not a picture at all");
        if (exit == "truncated") {
            // Half of a real JPEG still begins like one, so it gets past a look at the first bytes
            // and fails in the decoding, unlike the garbage row.
            const QByteArray whole = CaptureImages::jpeg(CaptureImages::bands(640, 480));
            webcam->scriptedPicture = whole.left(whole.size() / 2);
        }
        if (exit == "throw") webcam->pictureThrows = true;
        // Held, so the capture's state can be seen while it runs.
        webcam->holdPicture = true;
        if (exit.startsWith("close:") && exit != "close:picture") {
            // The prefix "close:" has six characters, so "close:crop" gives "crop". The hook keeps
            // its own copy of the name.
            const QByteArray step = exit.mid(6).toLatin1();
            CapturePipeline::setStepHookForTests([&, step](const char* now) {
                if (step != now) return;
                entered.release();
                // Blocks the thread that calls the hook. This works only because the step runs off
                // the test's thread, which has to stay free to leave the screen and release the
                // semaphore.
                proceed.acquire();
            });
        }
        ConsoleCapture console;
        const int logged = line.isEmpty() ? 0 : logCount(line);
        key(rig, Qt::Key_F1);
        countDown(rig, screen);
        QVERIFY(spinUntil([&] { return webcam->pictures == 1; }));
        QVERIFY(screen->isCapturing());
        QVERIFY(rig.gate.paused());
        // These two rows must act while the picture is still held, so they release it themselves
        // further down.
        if (exit != "lost" && exit != "close:picture") emit webcam->releasePicture();
        if (exit == "lost") {
            QVERIFY(spinUntil([&] { return webcam->pictures == 1; }));
            start(rig.manager->stop()).wait();
            // A sound JPEG is scripted so that the only thing wrong is the lost adapter. It takes
            // effect because the picture is still held at this point.
            webcam->scriptedPicture = CaptureImages::jpeg(CaptureImages::bands(640, 480));
            emit webcam->releasePicture();
        }
        if (exit == "close:picture") {
            QVERIFY(spinUntil([&] { return webcam->pictures == 1; }));
            // Goes to the path directly. A back request would be refused during a capture, as the
            // leave rows show.
            rig.router().go("/home");
            rig.settle();
            emit webcam->releasePicture();
        }
        if (closed && exit != "close:picture") {
            // Leaving before the step was reached would test another moment. The order is: step
            // entered, screen left, step allowed to finish.
            QVERIFY(spinUntil([&] { return entered.available() > 0; }));
            rig.router().go("/home");
            rig.settle();
            proceed.release();
        }
        // The resumed print gate marks the capture's end in every row, also where the screen has
        // already been left.
        QVERIFY(spinUntil([&] { return !rig.gate.paused(); }));
        // Gives late effects time to appear before the counts are checked for exactly one.
        rig.settle(50);
        QCOMPARE(rig.gate.holds, 1);
        QCOMPARE(rig.gate.resumes, 1);
        // The session number rises only with a successful hand-off, so an unchanged one shows that
        // nothing was handed over.
        QCOMPARE(rig.wedding.sessionCounter(), session);
        QVERIFY(rig.wedding.displayImage().isNull());
        QVERIFY(rig.wedding.selectedStyle().has_value());
        if (closed) {
            QCOMPARE(rig.router().currentPath(), QString("/home"));
            QCOMPARE(snacks, QStringList());
        } else {
            QCOMPARE(rig.router().currentPath(), QString("/camera"));
            QVERIFY(!screen->isCapturing());
            // Some of the expected lines go to the log file and others to the console, so either
            // place will do.
            const bool inLog = logCount(line) == logged + 1;
            const bool onConsole = !console.linesStartingWith(line).isEmpty();
            QVERIFY2(inLog || onConsole, qPrintable(line));
            QCOMPARE(snacks, snack.isEmpty() ? QStringList() : QStringList{snack + " (red)"});
            if (!snack.isEmpty()) {
                QCOMPARE(rig.window->overlay().currentSnackBarText(), snack);
                // One millisecond before the limit the message still stands, and the next one
                // removes it.
                rig.advance(kCaptureFailedSnackMs - 1);
                QCOMPARE(rig.window->overlay().currentSnackBarText(), snack);
                rig.advance(1);
                QCOMPARE(rig.window->overlay().currentSnackBarText(), QString());
            }
            // Back at the live preview: the shutter works again.
            if (exit != "lost") {
                key(rig, Qt::Key_F1);
                QCOMPARE(screen->remainingSeconds(), 3);
            }
        }
    }

    // The full-size photo lands later, as JPEG, PNG offline or when the JPEG
    // fails, and only in the session it was taken for.
    void theFullPhotoLandsLater_data() {
        QTest::addColumn<QString>("case_");
        QTest::addColumn<QString>("format");  // jpeg, png, placeholder
        QTest::newRow("online: JPEG") << "online" << "jpeg";
        QTest::newRow("offline: PNG") << "offline" << "png";
        QTest::newRow("the JPEG fails: PNG") << "jpeg fails" << "png";
        QTest::newRow("both fail: the placeholder stays") << "both fail" << "placeholder";
        // The encoding does finish here; its result must be refused because the session it belongs
        // to is over.
        QTest::newRow("a reset before it lands: dropped") << "reset" << "placeholder";
    }
    void theFullPhotoLandsLater() {
        QFETCH(QString, case_);
        QFETCH(QString, format);
        CameraScreenRig rig;
        QSemaphore release;
        // Atomic because the encoder counts on its own thread while the test reads the value in a
        // wait loop.
        QAtomicInt encodes = 0;
        if (case_ == "offline") rig.wedding.setOfflineMode(true);
        if (case_ == "jpeg fails" || case_ == "both fail") {
            const bool pngFails = case_ == "both fail";
            // An encoder reports failure by returning no bytes. A default-built Encoder leaves the
            // PNG side as it is, which is why the "jpeg fails" row still ends with a real PNG.
            CapturePipeline::setEncodersForTests(
                [](const QImage&) { return QByteArray(); },
                pngFails ? CapturePipeline::Encoder([](const QImage&) { return QByteArray(); })
                         : CapturePipeline::Encoder());
        }
        if (case_ == "reset") {
            CapturePipeline::setEncodersForTests(
                [&](const QImage& image) {
                    // Holds the encoding back until the test has reset the session. Without this
                    // the photo could land first and the row would pass or fail by chance.
                    release.acquire();
                    ++encodes;
                    return JpegCodec::encode(image, 90);
                },
                {});
        }
        CameraScreen* screen = rig.open();
        ConsoleCapture console;
        key(rig, Qt::Key_F1);
        countDown(rig, screen);
        QVERIFY(spinUntil([&] { return rig.router().currentPath() == "/confirm"; }));
        if (case_ == "reset") {
            rig.wedding.resetSession();
            // Released only after the reset. The counter rises before the encoding itself is done,
            // so reaching 1 shows that the encoder got through the gate, not that its result has
            // arrived; the wait below covers the rest.
            release.release();
            QVERIFY(spinUntil([&] { return encodes == 1; }));
        }
        if (format == "placeholder") {
            // The condition is never true, so this simply keeps events running for 300 ms and
            // gives a photo that should not arrive the chance to do so.
            spinUntil([] { return false; }, 300);
            // The placeholder is a present but empty byte array, so both halves are checked.
            QVERIFY(rig.wedding.photoBytes());
            QVERIFY(rig.wedding.photoBytes()->isEmpty());
        } else {
            // Reads the value without asking whether it is there: the hand-off sets the
            // placeholder before /confirm opens.
            QVERIFY(spinUntil([&] { return !rig.wedding.photoBytes()->isEmpty(); }));
            const QByteArray bytes = *rig.wedding.photoBytes();
            QCOMPARE(JpegCodec::looksLikeJpeg(bytes), format == "jpeg");
            // A PNG file begins with the byte 0x89 and the letters PNG. The hex escape ends by
            // itself before the P, which is not a hex digit.
            QCOMPARE(bytes.startsWith("\x89PNG"), format == "png");
            // The stored photo must have the pixel size of the image on display, whichever format
            // was used.
            QCOMPARE(QImage::fromData(bytes).size(), rig.wedding.displayImage().size());
        }
        if (case_ == "jpeg fails")
            QCOMPARE(console.linesStartingWith("[CameraScreen] 后台编码 JPEG 失败: 后台处理返回空数据").size(), 1);
        if (case_ == "both fail")
            QCOMPARE(console.linesStartingWith("[CameraScreen] 原生 PNG 回退也失败: ").size(), 1);
        if (case_ == "reset")
            QCOMPARE(console.linesStartingWith("[WeddingProvider] ⚡ 抛弃过期的异步编码照片").size(), 1);
    }

    // An idle time-out that fell due during a capture starts over once the
    // capture has failed.
    void theIdleTimeOutStartsOverAfterAFailedCapture() {
        CameraScreenRig rig;
        CameraScreen* screen = rig.open();
        rig.webcam()->holdPicture = true;
        rig.webcam()->scriptedPicture.emplace();  // a capture that brings no picture
        key(rig, Qt::Key_F1);
        countDown(rig, screen);
        // A whole time-out passes while the picture is held, and the screen must still stay where
        // it is.
        rig.stall(CameraScreen::kIdleTimeoutMs);
        QCOMPARE(rig.router().currentPath(), QString("/camera"));
        emit rig.webcam()->releasePicture();
        QVERIFY(rig.waitCaptureEnd(screen));
        // Counts a full new period from the failed capture: one millisecond short of it the screen
        // stays, and the next one sends the guest home.
        rig.advance(CameraScreen::kIdleTimeoutMs - 1);
        QCOMPARE(rig.router().currentPath(), QString("/camera"));
        rig.advance(1);
        QCOMPARE(rig.router().currentPath(), QString("/home"));
    }

    // A key press restarts the idle time-out like a tap: a keypad guest is
    // not sent home while shooting. A direction key, and the shutter key
    // whose countdown ends in a failed capture.
    void keysRestartTheIdleTimeOut_data() {
        QTest::addColumn<int>("pressed");
        QTest::newRow("a direction key") << int(Qt::Key_Left);
        QTest::newRow("the shutter key") << int(Qt::Key_F1);
    }
    void keysRestartTheIdleTimeOut() {
        QFETCH(int, pressed);
        CameraScreenRig rig;
        CameraScreen* screen = rig.open();
        rig.webcam()->scriptedPicture.emplace();  // a capture that brings no picture
        // Leaves one second of the first period. If the key did not restart the timer, the
        // advances below would run past its end and the screen would be gone before the check.
        rig.advance(CameraScreen::kIdleTimeoutMs - 1000);
        key(rig, Qt::Key(pressed));
        if (pressed == Qt::Key_F1) {
            countDown(rig, screen);
            QVERIFY(rig.waitCaptureEnd(screen));
            // The countdown has already used 3000 ms (3 x 1000) of the period that began with the
            // key, so only the rest is added. The period therefore counts from the key press and
            // not from the failed capture. The 3000 relies on the default countdown, as no
            // preference is stored.
            rig.advance(CameraScreen::kIdleTimeoutMs - 3000 - 1);
        } else {
            rig.advance(CameraScreen::kIdleTimeoutMs - 1);
        }
        QCOMPARE(rig.router().currentPath(), QString("/camera"));
        rig.advance(1);
        QCOMPARE(rig.router().currentPath(), QString("/home"));
    }

    // Enter starts the countdown while nothing or the shutter has the
    // focus and reaches a focused control otherwise; the shutter key always
    // counts down.
    void theKeypadStartsTheCountdown_data() {
        QTest::addColumn<QString>("focus");  // none, shutter, toggle
        QTest::addColumn<int>("pressed");
        QTest::addColumn<bool>("counting");
        QTest::addColumn<bool>("panelOpen");
        QTest::newRow("Enter, nothing focused") << "none" << int(Qt::Key_Return) << true << false;
        QTest::newRow("Enter on the shutter") << "shutter" << int(Qt::Key_Return) << true << false;
        QTest::newRow("Select on the shutter") << "shutter" << int(Qt::Key_Select) << true << false;
        // With the toggle focused, Enter belongs to the toggle and opens the panel. The F1 row
        // below has the same focus but counts down and leaves the panel closed.
        QTest::newRow("Enter on the settings toggle") << "toggle" << int(Qt::Key_Return) << false
                                                      << true;
        QTest::newRow("F1 on the settings toggle") << "toggle" << int(Qt::Key_F1) << true << false;
    }
    void theKeypadStartsTheCountdown() {
        QFETCH(QString, focus);
        QFETCH(int, pressed);
        QFETCH(bool, counting);
        QFETCH(bool, panelOpen);
        CameraScreenRig rig;
        CameraScreen* screen = rig.open();
        InputModality::instance().setMode(InputModality::Mode::keyboard);
        if (focus == "none") {
            // The shutter has the focus after the start, so it must be cleared first. Focusing the
            // key wrapper then keeps key presses inside the screen without any control being
            // selected.
            QApplication::focusWidget()->clearFocus();
            screen->keyWrapper()->setFocus();
        }
        if (focus == "toggle") screen->settingsOverlay()->toggleButton()->setFocus();
        rig.settle();
        key(rig, Qt::Key(pressed));
        QCOMPARE(screen->isCounting(), counting);
        QCOMPARE(screen->settingsPanelOpen(), panelOpen);
    }

    // The viewfinder's shape and the crop's size hint, by adapter.
    void theViewfinderFollowsThePreview_data() {
        QTest::addColumn<QString>("adapter");
        QTest::addColumn<int>("turns");
        QTest::addColumn<double>("aspect");
        QTest::addColumn<QSize>("hint");
        // Without an adapter the shape is a square, even with a turn. The hint in this row is not
        // compared, as there is no adapter to ask.
        QTest::newRow("none") << "none" << 1 << 1.0 << QSize(960, 640);
        QTest::newRow("built-in") << "internal" << 0 << 16.0 / 9 << QSize(1920, 1080);
        // An odd number of quarter turns swaps the sides of the viewfinder, 16:9 becoming 9:16.
        // The size hint stays unturned, here and in the other turned rows.
        QTest::newRow("built-in, turned") << "internal" << 1 << 9.0 / 16 << QSize(1920, 1080);
        QTest::newRow("webcam 1280x720") << "webcam" << 0 << 1280.0 / 720 << QSize(1280, 720);
        QTest::newRow("webcam, turned") << "webcam" << 3 << 720.0 / 1280 << QSize(1280, 720);
        QTest::newRow("webcam not started") << "webcam off" << 0 << 1.0 << QSize(1920, 1080);
        // A plain division would give 0 / 720 = 0, so the shape falls back to 1.0. The hint passes
        // the reported size on as it is, zero included.
        QTest::newRow("webcam with a zero side") << "webcam zero" << 0 << 1.0 << QSize(0, 720);
        QTest::newRow("UVC default") << "uvc" << 0 << 1280.0 / 720 << QSize(1280, 720);
        // 960 / 640 = 1.5, and turned 640 / 960.
        QTest::newRow("DSLR") << "dslr" << 0 << 1.5 << QSize(960, 640);
        QTest::newRow("DSLR, turned") << "dslr" << 1 << 640.0 / 960 << QSize(960, 640);
    }
    void theViewfinderFollowsThePreview() {
        QFETCH(QString, adapter);
        QFETCH(int, turns);
        QFETCH(double, aspect);
        QFETCH(QSize, hint);
        ScopedFakeClock clock;
        SyntheticCameraPlugin plugin;
        SyntheticCamera camera;
        camera.previewSizes[ResolutionPreset::veryHigh] =
            adapter == "webcam zero" ? QSizeF(0, 720) : QSizeF(1280, 720);
        plugin.cameras = {camera};
        WindowsCameraAdapter webcam(plugin);
        StartingInternalAdapter internal;
        StartingUvcAdapter uvc;
        ScriptedDslrController controller;
        WindowsHardware hardware(controller, [] { return nullptr; });
        // The adapter reaches the hardware through a reference, so the hardware is declared first
        // and is destroyed after it. The same holds for the plugin and the webcam adapter.
        DslrCameraAdapter dslr([&hardware]() -> WindowsHardware& { return hardware; });
        CameraAdapter* chosen = nullptr;
        // The prefix matches all three webcam rows; only "webcam off" skips the start, to see what
        // an adapter without a preview size gives.
        if (adapter.startsWith("webcam")) {
            chosen = &webcam;
            if (adapter != "webcam off") QVERIFY(*start(webcam.initialize(std::nullopt)).wait());
        }
        if (adapter == "internal") chosen = &internal;
        if (adapter == "uvc") chosen = &uvc;
        if (adapter == "dslr") chosen = &dslr;
        // QCOMPARE compares doubles with a tolerance, so quotients such as 16.0 / 9 need not match
        // to the last bit.
        QCOMPARE(CapturePipeline::viewfinderAspect(chosen, turns), aspect);
        if (chosen) QCOMPARE(CapturePipeline::previewSizeHint(chosen), hint);
        // Waits for the webcam to close before the plugin and the clock go out of scope; this also
        // covers the row that never started it.
        if (adapter.startsWith("webcam")) start(webcam.dispose()).wait();
    }

    // ---- how it looks ----

    void screenshots_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("zh") << "zh";
        QTest::newRow("en") << "en";
    }
    // Takes four pictures in a single run, in the order a guest would see them: live preview,
    // countdown, processing and failed capture. Each stage starts from the state the one before
    // has left, so they cannot be reordered.
    void screenshots() {
        QFETCH(QString, language);
        CameraScreenRig rig(Kind::webcam, language);
        CameraScreen* screen = rig.open();
        auto controller = rig.webcams.lastController();
        QVERIFY(controller);
        // The preview needs a frame before the first picture, or there would be no scene to show.
        controller->pushFrame(CaptureImages::scene(1920, 1080));
        rig.settle(50);
        QVERIFY(!saveScreenshot(rig.window.get(), "camera_screen_live_" + language).isEmpty());

        rig.webcam()->holdPicture = true;
        key(rig, Qt::Key_F1);
        // One second in, the picture shows the countdown at 2; the two seconds added below bring
        // it to its end.
        rig.advance(1000);
        QVERIFY(!saveScreenshot(rig.window.get(), "camera_screen_countdown_" + language).isEmpty());
        rig.advance(2000);
        // The flash covers the start of the capture, so it has to run out before the processing
        // layer shows. The backdrop then gets one refresh interval of its own.
        rig.advance(CameraScreen::kFlashMs);
        rig.advance(CameraBackdrop::kRefreshMs);
        QVERIFY(screen->processingLayer()->isVisible());
        QCOMPARE(screen->processingLayer()->text(),
                 language == "en" ? QString("Processing photo...") : QString("正在处理照片..."));
        QVERIFY(!saveScreenshot(rig.window.get(), "camera_screen_processing_" + language).isEmpty());
        // The camera brings nothing: back at the preview, told in red.
        rig.webcam()->scriptedPicture.emplace();  // a capture that brings no picture
        emit rig.webcam()->releasePicture();
        QVERIFY(rig.waitCaptureEnd(screen));
        // A new frame for the preview that the screen has returned to.
        controller->pushFrame(CaptureImages::scene(1920, 1080));
        rig.settle(50);
        QVERIFY(!rig.window->overlay().currentSnackBarText().isEmpty());
        QVERIFY(!saveScreenshot(rig.window.get(), "camera_screen_capture_failed_" + language).isEmpty());
    }
};

// The include that follows brings in the generated meta-object code, which a Q_OBJECT class
// defined in a .cpp file needs in that same file.
LUMORA_TEST_MAIN(TestCameraScreen)
#include "tst_camera_screen.moc"
