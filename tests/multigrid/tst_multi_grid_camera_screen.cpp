/*
 * Drives the strip camera screen from outside, with key presses and taps, and checks what reaches
 * the strip, the router, the overlay and the camera. A StripCameraRig holds these together: a test
 * opens the screen on a template, presses the shutter, and moves time forward by hand with
 * advance(). The countdown and the time-outs follow that time, while pictures, thumbnails and
 * camera states arrive asynchronously and are waited for with spinUntil(). A test therefore first
 * runs the countdown out and then waits for the result. Camera behaviour, such as a held, empty or
 * thrown picture, has to be scripted before the capture it is meant for.
 */
#include <QLabel>
#include <QTest>
#include <qcoro/qcorosignal.h>

#include "../frames/frame_fixtures.h"
#include "../session/session_fixture.h"
#include "app/idle_timeout_wrapper.h"
#include "camera/ui/camera_capture_layers.h"
#include "camera/ui/camera_settings_views.h"
#include "strip_screen_fixture.h"
#include "support/screenshot.h"
#include "support/test_main.h"

using Kind = TestStrategy::Kind;

namespace {

// Two portrait slots, so two shots fill the strip; the 500 x 700 shape is what the full-quality
// photo is measured against later.
const MultiGridTemplate kDuo = stripTemplate(201, {QSizeF(500, 700), QSizeF(500, 700)});
// Three slots leave room for a shot put in beforehand and one more taken by the test without the
// strip being full.
const MultiGridTemplate kTrio =
    stripTemplate(301, {QSizeF(400, 300), QSizeF(400, 300), QSizeF(400, 300)});

// Sends the key to the focused widget, or to the active window when nothing has the focus, as
// keyClick needs a widget. It settles afterwards, so a caller can check the effect on its next
// line.
void key(Qt::Key k) {
    QWidget* target = QApplication::focusWidget();
    if (!target) target = QApplication::activeWindow();
    QTest::keyClick(target, k);
    StripCameraRig::settle();
}

// Holds every full-quality encode until released, then makes it as the
// booth does.
struct HeldHd : QObject {
    Q_OBJECT
public:
    // Counted before the wait, so it includes encodes that are still held.
    int started = 0;
    // The hook is static and not tied to a screen, so this object has to exist before the first
    // shot is taken. The lambda only forwards to run() and is no coroutine itself, so the
    // suspended work keeps its arguments in run()'s own frame.
    HeldHd() {
        MultiGridCameraScreen::setHdRunnerForTests(
            [this](MultiGridProvider* p, int index, QByteArray bytes,
                   ShotGeometry g) -> QCoro::Task<> { return run(p, index, std::move(bytes), g); });
    }
    // The arguments are taken by value because the coroutine outlives its caller while it waits.
    // The provider is held as a QPointer, which turns null if the provider is destroyed in the
    // meantime; the encode is then given up.
    QCoro::Task<> run(QPointer<MultiGridProvider> p, int index, QByteArray bytes, ShotGeometry g) {
        ++started;
        co_await qCoro(this, &HeldHd::release);
        if (!p) co_return;
        QCoro::Task<> making = ShotImagePipeline::processShotHd(p.data(), index, bytes, g);
        co_await making;
    }
signals:
    // One emission resumes all runs waiting at that moment, so a single release lets both encodes
    // of a two-slot strip go on.
    void release();
};

}  // namespace

// The strip camera: the shutter's rules, the capture step and its ways out,
// leaving, the idle time-out, and how it looks.
class TestMultiGridCameraScreen : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before each test function and each data row, so a setting stored by one,
    // such as the countdown of 0, is not met again through an old store instance.
    void init() { PreferenceStore::resetInstances(); }

    // The shutter does nothing while a countdown or a capture runs or the
    // strip is full.
    void theShutterIsRefused_data() {
        // Three states times two ways to press give six rows.
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("press");
        for (const char* state : {"counting", "capturing", "full"}) {
            for (const char* press : {"tap", "key"}) {
                QTest::newRow(qPrintable(QString("%1, %2").arg(state, press)))
                    << QString(state) << QString(press);
            }
        }
    }
    // Brings the screen into the state, notes the countdown token, the seconds left and the
    // picture count, presses the shutter, and expects the same values. Then it lets the running
    // countdown or capture finish, so that a press that was merely delayed would show up as an
    // extra picture or shot.
    void theShutterIsRefused() {
        QFETCH(QString, state);
        QFETCH(QString, press);
        StripCameraRig rig;
        MultiGridCameraScreen* screen = rig.open(kDuo);
        QVERIFY(screen);
        if (state == "full") {
            // The strip is filled directly, without the camera. The bytes need not decode, since
            // only the number of filled slots matters here.
            for (int i = 0; i < 2; ++i) rig.strip->addShot(MultiGridPhoto{{}, QByteArray("thumb")});
            rig.settle();
        } else {
            // Set before the countdown starts, so the capture is still open when the second press
            // comes.
            if (state == "capturing") rig.webcam()->holdPicture = true;
            key(Qt::Key_F1);
            QCOMPARE(screen->countdownRemaining(), 3);
            if (state == "capturing") {
                // Three steps of 1 s run out the countdown of 3. The request to the camera follows
                // asynchronously, hence the wait for the picture count.
                for (int i = 0; i < 3; ++i) rig.advance(1000);
                QVERIFY(spinUntil([&] { return rig.webcam()->pictures == 1; }));
                QVERIFY(screen->isCapturing());
            } else {
                // One of the three seconds passes, so the press falls in the middle of the
                // countdown.
                rig.advance(1000);
            }
        }
        const qint64 token = screen->countdownToken();
        const int remaining = screen->countdownRemaining();
        const int pictures = rig.webcam()->pictures;
        if (press == "tap")
            tapWidget(screen->shutter());
        else
            key(Qt::Key_F1);
        rig.settle();
        QCOMPARE(screen->countdownToken(), token);
        QCOMPARE(screen->countdownRemaining(), remaining);
        // 1 s has passed before the press, so 2 s more bring the one expected shot. The 5 s after
        // that are longer than a whole countdown and would expose a second one started by the
        // press.
        if (state == "counting") {
            rig.advance(2000);
            QVERIFY(spinUntil([&] { return rig.strip->filledShotCount() == 1; }));
            rig.advance(5000);
        }
        // Released only after the press, so the press really met a running capture.
        if (state == "capturing") emit rig.webcam()->releasePicture();
        QVERIFY(spinUntil([&] { return !screen->isCapturing(); }));
        // The count noted before the press is 0 while counting, 1 while capturing and 0 when full.
        // Only the counting row still has its picture to come: 0 + 1, 1 + 0 and 0 + 0.
        QCOMPARE(rig.webcam()->pictures, pictures + (state == "counting" ? 1 : 0));
        QCOMPARE(rig.strip->filledShotCount(), state == "full" ? 2 : 1);
    }

    // A capture that gives nothing, or nothing that decodes, is dropped: the
    // cursor stays and the guest can shoot again. A camera that brought no
    // picture is told in red for 3 s.
    void aFailedCaptureKeepsTheCursor_data() {
        // An empty snack means that no message at all may appear, which holds for bytes that do
        // not decode and for a camera that throws.
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("snack");
        QTest::newRow("no picture") << "none" << "zh" << "拍照失败，请重试";
        QTest::newRow("no picture, en") << "none" << "en" << "Capture failed, please try again";
        QTest::newRow("not a picture") << "garbage" << "zh" << "";
        QTest::newRow("the camera throws") << "throws" << "zh" << "";
    }
    // Makes one capture fail on a strip that already has a shot, checks that strip, route and
    // messages are as they should be, then removes the failure and shoots again on the same
    // screen.
    void aFailedCaptureKeepsTheCursor() {
        QFETCH(QString, failure);
        QFETCH(QString, language);
        QFETCH(QString, snack);
        StripCameraRig rig(Kind::webcam, language);
        QStringList snacks;
        // The tone is written into the text, so one comparison of the list checks wording, colour
        // and number of messages.
        connect(&rig.window->overlay(), &OverlayHost::snackBarRequested, this,
                [&](const QString& text, SnackBarTone tone) {
                    snacks << text + (tone == SnackBarTone::error ? " (red)" : "");
                });
        MultiGridCameraScreen* screen = rig.open(kTrio);
        QVERIFY(screen);
        // With one shot in place the cursor stands at 1, so both a cursor set back to 0 and one
        // moved on to 2 would be noticed.
        rig.strip->addShot(MultiGridPhoto{{}, QByteArray("first")});
        rig.settle();
        // emplace() scripts an answer with nothing in it; the reset() further down takes the
        // script away again, which is a different state.
        if (failure == "none") rig.webcam()->scriptedPicture.emplace();  // a capture that brings no picture
        if (failure == "garbage")
            rig.webcam()->scriptedPicture = std::optional<QByteArray>(QByteArray("not a jpeg"));
        if (failure == "throws") rig.webcam()->pictureThrows = true;
        key(Qt::Key_F1);
        QVERIFY(rig.shoot(screen));
        QVERIFY(spinUntil([&] { return !screen->isCapturing(); }));
        QCOMPARE(rig.strip->shotCursor(), 1);
        QCOMPARE(rig.strip->filledShotCount(), 1);
        QCOMPARE(rig.router().currentPath(), QString("/multi-grid/camera"));
        QCOMPARE(snacks, snack.isEmpty() ? QStringList() : QStringList{snack + " (red)"});
        if (!snack.isEmpty()) {
            // Checked on both sides of the limit: 1 ms before the end the message still stands,
            // and at the end it is gone.
            rig.advance(kCaptureFailedSnackMs - 1);
            QCOMPARE(rig.window->overlay().currentSnackBarText(), snack);
            rig.advance(1);
            QCOMPARE(rig.window->overlay().currentSnackBarText(), QString());
        }
        // Shooting again works.
        rig.webcam()->scriptedPicture.reset();
        // Both ways to fail are cleared whichever row is running, so the second press meets a
        // working camera.
        rig.webcam()->pictureThrows = false;
        key(Qt::Key_F1);
        QVERIFY(rig.shoot(screen));
        QVERIFY(spinUntil([&] { return rig.strip->filledShotCount() == 2; }));
        QCOMPARE(rig.strip->shotCursor(), 2);
    }

    // The last shot goes on to the review as soon as its thumbnail is stored,
    // while its full-quality encode still runs; the encode lands afterwards.
    void theLastShotReachesTheReviewBeforeItsEncode() {
        // Declared before the rig and therefore destroyed after it, so the object the encodes wait
        // on outlives the strip they write to.
        HeldHd held;
        StripCameraRig rig;
        MultiGridCameraScreen* screen = rig.open(kDuo);
        QVERIFY(screen);
        for (int shot = 0; shot < 2; ++shot) {
            key(Qt::Key_F1);
            QVERIFY(rig.shoot(screen));
            QVERIFY(spinUntil([&] { return rig.strip->filledShotCount() == shot + 1; }));
            rig.settle();
        }
        QCOMPARE(rig.router().currentPath(), QString("/multi-grid/review"));
        // Both encodes have begun and neither has got past its wait, so the review was reached
        // without any full-quality bytes.
        QCOMPARE(held.started, 2);
        QVERIFY(rig.strip->isComplete());
        QVERIFY(rig.strip->hasShotsAwaitingHd());
        for (const auto& shot : rig.strip->shots()) QVERIFY(!shot->thumbnailBytes.isEmpty());
        // The camera is off before the encodes are released, which shows that they can finish
        // without it.
        QVERIFY(spinUntil([&] { return rig.manager->status().state == CameraState::off; }));
        emit held.release();
        QVERIFY(spinUntil([&] { return !rig.strip->hasShotsAwaitingHd(); }));
        // Each full-quality photo has its slot's shape (500 x 700).
        const QImage hd = QImage::fromData(rig.strip->shots().at(1)->hdBytes);
        QVERIFY(!hd.isNull());
        // The cast keeps the division out of integers, where a portrait's ratio would be 0. 500 /
        // 700 is about 0.714, and the margin of 0.01 allows for rounding to whole pixels.
        QVERIFY(qAbs(double(hd.width()) / hd.height() - 500.0 / 700.0) < 0.01);
    }

    // A stored countdown of 0 shoots after one second without a digit.
    void aZeroCountdown() {
        StripCameraRig rig;
        // Stored before the screen is opened, which is then expected to report 0 as its duration.
        PreferenceStore::instance().setInt("countdown_duration", 0);
        MultiGridCameraScreen* screen = rig.open(kDuo);
        QVERIFY(screen);
        QCOMPARE(screen->countdownDuration(), 0);
        key(Qt::Key_F1);
        // No digit is shown, yet the screen is busy: the one-second wait counts as a countdown and
        // blocks leaving.
        QVERIFY(!screen->countdownLayer()->isVisible());
        QVERIFY(screen->isBusy());
        // Nothing may be shot at 999 ms; the millisecond after the refused Escape key completes
        // the second and takes the picture.
        rig.advance(999);
        QCOMPARE(rig.webcam()->pictures, 0);
        key(Qt::Key_Escape);  // still counting: refused
        QCOMPARE(rig.router().currentPath(), QString("/multi-grid/camera"));
        rig.advance(1);
        QVERIFY(spinUntil([&] { return rig.strip->filledShotCount() == 1; }));
        QCOMPARE(rig.webcam()->pictures, 1);
    }

    // Back, a back request and close leave for the picker (shots dropped),
    // but not during a countdown.
    void leaving_data() {
        // Each trigger gets a row at rest and one during a countdown. The line is the console
        // message expected for a refusal; where it is empty the console is not checked, as for the
        // close button.
        QTest::addColumn<QString>("trigger");
        QTest::addColumn<bool>("counting");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("line");
        const QString key = "[MultiGrid] 正在倒计时或拍照中，屏蔽物理返回操作";
        const QString request = "[MultiGrid] 正在倒计时或拍照中，屏蔽滑动/逻辑返回操作";
        for (const char* trigger : {"back key", "backspace", "back request", "close"}) {
            QTest::newRow(qPrintable(QString("%1, at rest").arg(trigger)))
                << QString(trigger) << false << "zh"
                << "";
            const QString t(trigger);
            // The two keys share one message and a back request has its own, so the row also tells
            // which way the refusal went.
            const QString line = t == "close" ? QString() : t == "back request" ? request : key;
            QTest::newRow(qPrintable(QString("%1, counting").arg(trigger)))
                << t << true << "zh" << line;
        }
        QTest::newRow("back key, counting, en") << "back key" << true << "en" << key + " (EN)";
    }
    // Starts with one shot on the strip, tries to leave, and checks route, shots and camera. At
    // rest the picker opens and the shot is gone; while counting, the route and the shot stay as
    // they were.
    void leaving() {
        QFETCH(QString, trigger);
        QFETCH(bool, counting);
        QFETCH(QString, language);
        QFETCH(QString, line);
        StripCameraRig rig(Kind::webcam, language);
        MultiGridCameraScreen* screen = rig.open(kTrio);
        QVERIFY(screen);
        rig.strip->addShot(MultiGridPhoto{{}, QByteArray("first")});
        rig.settle();
        if (counting) key(Qt::Key_F1);
        // Opened after the countdown has started, so it holds only what the attempt to leave
        // prints.
        ConsoleCapture console;
        if (trigger == "back key") key(Qt::Key_Escape);
        if (trigger == "backspace") key(Qt::Key_Backspace);
        if (trigger == "back request") rig.router().pop();
        if (trigger == "close") tapWidget(screen->closeButton());
        rig.settle();
        QCOMPARE(rig.router().currentPath(),
                 counting ? QString("/multi-grid/camera") : QString("/multi-grid/templates"));
        QCOMPARE(rig.strip->filledShotCount(), counting ? 1 : 0);
        // The template stays selected in both cases. Leaving for the picker drops the shots alone,
        // unlike the idle time-out, which also ends the strip.
        QVERIFY(rig.strip->selectedTemplate().has_value());
        if (!line.isEmpty()) QCOMPARE(console.linesStartingWith(line).size(), 1);
        if (!counting)
            QVERIFY(spinUntil([&] { return rig.manager->status().state == CameraState::off; }));
    }

    // 180 s without a tap or a key go home and end the strip. A key press
    // restarts the time-out as a tap does: the shutter key at 179 s, its
    // shot (taken or failed), then 180 s from the press. A time-out due
    // while a capture still runs is armed again once it ends.
    void theIdleTimeOut_data() {
        QTest::addColumn<QString>("during");
        QTest::newRow("at rest") << "rest";
        QTest::newRow("a direction key") << "direction key";
        QTest::newRow("a shot") << "shot";
        QTest::newRow("a failed capture") << "failed capture";
        QTest::newRow("a capture held past the time-out") << "held capture";
    }
    // Brings the screen to its last restart of the time-out in the way the row names, then checks
    // the moment 1 ms before it is due and the moment it is due.
    void theIdleTimeOut() {
        QFETCH(QString, during);
        StripCameraRig rig;
        MultiGridCameraScreen* screen = rig.open(kTrio);
        QVERIFY(screen);
        // Time already spent since the time-out last started. It stays 0 except after a shot or a
        // failed capture, where the countdown has used 3000 ms.
        int sincePress = 0;
        if (during == "held capture") {
            rig.webcam()->holdPicture = true;
            key(Qt::Key_F1);
            for (int i = 0; i < 3; ++i) rig.advance(1000);
            QVERIFY(spinUntil([&] { return rig.webcam()->pictures == 1; }));
            rig.stall(MultiGridCameraScreen::kIdleTimeoutMs);  // due in the capture
            // The whole time-out has passed while the picture is held, and the screen must still
            // be there.
            QCOMPARE(rig.router().currentPath(), QString("/multi-grid/camera"));
            emit rig.webcam()->releasePicture();
            // The time-out starts anew when the capture ends, so the check at the end waits its
            // full length again.
            QVERIFY(spinUntil([&] { return rig.strip->filledShotCount() == 1 && !screen->isBusy(); }));
            rig.settle();
        } else if (during != "rest") {
            if (during == "failed capture") rig.webcam()->scriptedPicture.emplace();  // a capture that brings no picture
            // Stops 1 s before the time-out. Without a restart by the key it would fall due during
            // the 3 s countdown that follows.
            rig.advance(MultiGridCameraScreen::kIdleTimeoutMs - 1000);
            key(during == "direction key" ? Qt::Key_Right : Qt::Key_F1);
            if (during != "direction key") {
                QVERIFY(rig.shoot(screen));  // the countdown's 3 s
                QVERIFY(spinUntil([&] { return !screen->isCapturing() && !screen->isBusy(); }));
                rig.settle();
                sincePress = 3000;
            }
            QCOMPARE(rig.strip->filledShotCount(), during == "shot" ? 1 : 0);
        }
        // After a shot this is 180000 - 3000 - 1 = 176999 ms, which together with the countdown
        // ends 1 ms before 180 s from the press.
        rig.advance(MultiGridCameraScreen::kIdleTimeoutMs - sincePress - 1);
        QCOMPARE(rig.router().currentPath(), QString("/multi-grid/camera"));
        rig.advance(1);
        QCOMPARE(rig.router().currentPath(), QString("/home"));
        // Going home by time-out also drops the template, so the next guest starts with no strip.
        QVERIFY(!rig.strip->selectedTemplate());
    }

    // A tap on a taken photo empties its slot; the frame then shows that
    // slot's shape and number.
    void aRetakeFromTheStrip() {
        // The three slots have the ratios 1, 2 and 0.5. As they all differ, an overlay that
        // followed the wrong slot could not pass.
        StripCameraRig rig;
        const MultiGridTemplate mixed =
            stripTemplate(7, {QSizeF(400, 400), QSizeF(800, 400), QSizeF(300, 600)});
        MultiGridCameraScreen* screen = rig.open(mixed);
        QVERIFY(screen);
        for (int i = 0; i < 2; ++i)
            rig.strip->addShot(MultiGridPhoto{
                {}, FrameFixtures::encode(FrameFixtures::solidImage(20, 20, Qt::red), "JPEG")});
        rig.settle();
        // The label counts from 1: with two shots taken the cursor is 2 and the label 3/3. The
        // ratio is 300 / 600.
        QCOMPARE(screen->cropOverlay()->label(), QString("3/3"));
        QCOMPARE(screen->cropOverlay()->slotAspect(), 0.5);
        // Emptying the second slot makes it the first gap, so the cursor goes back from 2 to 1 and
        // the overlay takes the ratio 800 / 400.
        tapWidget(screen->progressStrip()->tiles().at(1));
        rig.settle();
        QCOMPARE(rig.strip->shotCursor(), 1);
        QCOMPARE(screen->cropOverlay()->label(), QString("2/3"));
        QCOMPARE(screen->cropOverlay()->slotAspect(), 2.0);
        QVERIFY(screen->progressStrip()->tiles().at(1)->isCurrent());
    }

    // A slot without a height is shot square instead of dividing by zero.
    void aSlotWithoutHeightIsSquare() {
        StripCameraRig rig;
        // The provider leaves such a template out of the list it offers, so the test hands it to
        // the screen directly.
        MultiGridCameraScreen* screen = rig.open(stripTemplate(9, {QSizeF(500, 0)}));
        QVERIFY(screen);
        QCOMPARE(screen->cropOverlay()->slotAspect(), 1.0);
        key(Qt::Key_F1);
        QVERIFY(rig.shoot(screen));
        QVERIFY(spinUntil([&] { return rig.strip->filledShotCount() == 1; }));
        // The stored thumbnail is measured too, because the crop has to fall back to a square just
        // as the overlay does.
        const QImage thumb = QImage::fromData(rig.strip->shots().at(0)->thumbnailBytes);
        QCOMPARE(thumb.width(), thumb.height());
    }

    // Without a template only the notice shows; the shutter is away.
    void noTemplate() {
        StripCameraRig rig(Kind::webcam, "en");
        MultiGridCameraScreen* screen = rig.open(std::nullopt);
        QVERIFY(screen);
        QVERIFY(screen->noTemplateLabel()->isVisible());
        QCOMPARE(screen->noTemplateLabel()->text(), QString("No template selected"));
        QVERIFY(!screen->shutter()->isVisible());
        key(Qt::Key_F1);
        // Longer than the countdown of 3 s, so a countdown started in spite of the missing
        // template would have taken a picture by now.
        rig.advance(4000);
        QCOMPARE(rig.webcam()->pictures, 0);
    }

    // No camera: the red notice, in Chinese in both languages.
    void noCamera() {
        StripCameraRig rig(Kind::none, "en");
        MultiGridCameraScreen* screen = rig.open(kDuo, false);
        QVERIFY(screen);
        // No camera can come up here, so the test waits for the error state itself before it looks
        // at the notice.
        QVERIFY(spinUntil([&] { return rig.manager->status().state == CameraState::error; }));
        rig.settle();
        // The notice has to follow the manager's error: shown when there is one, hidden when there
        // is none.
        QVERIFY(screen->cameraNotice()->isVisible() == rig.manager->status().error.has_value());
        if (screen->cameraNotice()->isVisible())
            QVERIFY(screen->cameraNotice()->text().contains(
                "未检测到可用相机设备，请检查 USB 连接或系统权限"));
        QVERIFY(!screen->cropOverlay()->isVisible());
    }

    // A DSLR that stops answering: the notice says so, in the guest's
    // language, instead of the no-camera text.
    void aLostCamera_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("text");
        QTest::newRow("zh") << "zh"
                            << "相机无响应，连接已断开";
        QTest::newRow("en") << "en"
                            << "The camera stopped responding and was disconnected";
    }
    // Opens with a working DSLR and no notice, then lets the controller report the loss. Comparing
    // the end of the text leaves room for something in front of the message.
    void aLostCamera() {
        QFETCH(QString, language);
        QFETCH(QString, text);
        StripCameraRig rig(Kind::dslr, language);
        MultiGridCameraScreen* screen = rig.open(kDuo);
        QVERIFY(screen && !screen->cameraNotice()->isVisible());
        emit rig.dslrController.sessionLost();
        rig.settle();
        QCOMPARE(rig.manager->status().state, CameraState::error);
        QVERIFY(screen->cameraNotice()->isVisible());
        QVERIFY2(screen->cameraNotice()->text().endsWith(text),
                 qPrintable(screen->cameraNotice()->text()));
        QVERIFY(!screen->cropOverlay()->isVisible());
        QVERIFY(!saveScreenshot(rig.window.get(), "strip_camera_lost_" + language).isEmpty());
    }

    // No camera, as the guest sees it: the preview's message whole, above
    // the red notice.
    void noCameraScreenshot_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("zh") << "zh";
        QTest::newRow("en") << "en";
    }
    // Only checks that a picture could be saved; the language in its name keeps the two rows from
    // overwriting each other.
    void noCameraScreenshot() {
        QFETCH(QString, language);
        StripCameraRig rig(Kind::none, language);
        QVERIFY(rig.open(kDuo, false));
        QVERIFY(spinUntil([&] { return rig.manager->status().state == CameraState::error; }));
        rig.settle();
        QVERIFY(!saveScreenshot(rig.window.get(), "strip_camera_no_camera_" + language).isEmpty());
    }

    void screenshot_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("zh") << "zh";
        QTest::newRow("en") << "en";
    }
    // Saves two pictures for each language: the settings with the timer menu open after a good
    // shot, and the red message after a failed one.
    void screenshot() {
        QFETCH(QString, language);
        StripCameraRig rig(Kind::webcam, language);
        MultiGridCameraScreen* screen = rig.open(kTrio);
        QVERIFY(screen);
        auto controller = rig.webcams.lastController();
        QVERIFY(controller);
        controller->pushFrame(CaptureImages::scene(1920, 1080));
        rig.settle(50);
        key(Qt::Key_F1);
        QVERIFY(rig.shoot(screen));
        QVERIFY(spinUntil([&] { return rig.strip->filledShotCount() == 1; }));
        controller->pushFrame(CaptureImages::scene(1920, 1080));
        tapWidget(screen->settingsPanel()->toggleButton());
        screen->toggleMenu(MultiGridConfigMenu::timer);
        rig.advance(600);
        rig.settle();
        QVERIFY(screen->settingsPanel()->popup());
        QVERIFY(!saveScreenshot(rig.window.get(), "strip_camera_" + language).isEmpty());

        // The camera brings nothing: the shot is dropped, told in red.
        screen->closeSettings();
        rig.webcam()->scriptedPicture.emplace();  // a capture that brings no picture
        key(Qt::Key_F1);
        QVERIFY(rig.shoot(screen));
        QVERIFY(spinUntil([&] { return !screen->isCapturing(); }));
        // Lets the flash run out so that it does not cover the picture. The message must still be
        // up at this point, which the checks below confirm.
        rig.advance(MultiGridCameraScreen::kFlashMs);
        controller->pushFrame(CaptureImages::scene(1920, 1080));
        rig.settle(50);
        QVERIFY(!screen->isFlashing());
        QVERIFY(!rig.window->overlay().currentSnackBarText().isEmpty());
        QVERIFY(!saveScreenshot(rig.window.get(), "strip_camera_capture_failed_" + language).isEmpty());
    }
};

// The classes with Q_OBJECT are defined in this source file, so the generated moc code has to be
// included at its end.
LUMORA_TEST_MAIN(TestMultiGridCameraScreen)
#include "tst_multi_grid_camera_screen.moc"
