/*
 * Drives the whole camera screen through a test rig and checks the error dialog in two situations:
 * no camera was found, or a working DSLR lost its session. Probe delays run on the rig's own
 * clock, so a test moves time on by hand and can look at the screen in the middle of a probe. Taps
 * go to the real buttons, and their effect is read from the manager's status, the probe and start
 * counters, the router's path and the guest's session.
 */
#include <QTest>

#include "camera/camera_status.h"
#include "camera/ui/camera_backdrop.h"
#include "camera/ui/camera_crop_overlay.h"
#include "camera/ui/camera_error_overlay.h"
#include "camera_screen_fixture.h"
#include "support/screenshot.h"
#include "support/test_main.h"

using Kind = TestStrategy::Kind;

namespace {

// The point (-1, -1) stands for the widget's centre, since a default argument cannot depend on the
// widget. Settling afterwards lets the work queued by the click run before the caller checks
// anything.
void tap(QWidget* widget, QPoint at = QPoint(-1, -1)) {
    if (at == QPoint(-1, -1)) at = widget->rect().center();
    QTest::mouseClick(widget, Qt::LeftButton, {}, at);
    CameraScreenRig::settle();
}

// The screen with no camera to find: the probe takes 500 ms on the
// booth's clock and ends with the no-camera status.
CameraScreen* openWithoutACamera(CameraScreenRig& rig) {
    // Has to be set before the screen opens, because opening it starts the probe that uses the
    // delay.
    rig.strategy->delayMs = 500;
    CameraScreen* screen = rig.open(false, false);
    rig.settle();
    rig.advance(500);
    return screen;
}

}  // namespace

// The camera screen's error dialog.
class TestCameraErrorOverlay : public QObject {
    Q_OBJECT
private slots:
    // Runs before each test and each data row, so that preferences held by one rig, such as the
    // language, do not reach the next.
    void init() { PreferenceStore::resetInstances(); }

    void itsTexts_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("texts");  // title, close, retry, hint
        QTest::newRow("zh") << "zh" << QStringList{"相机异常", "关闭", "重试连接", "请检查相机连接"};
        QTest::newRow("en") << "en"
                            << QStringList{"Camera Error", "Close", "Retry Connection",
                                           "Please check camera connection"};
    }
    void itsTexts() {
        QFETCH(QString, language);
        QFETCH(QStringList, texts);
        CameraScreenRig rig(Kind::none, language);
        CameraScreen* screen = openWithoutACamera(rig);
        CameraErrorOverlay* dialog = screen->errorOverlay();
        QCOMPARE(rig.manager->status().state, CameraState::error);
        QVERIFY(dialog->isVisible());
        QCOMPARE(QStringList({dialog->title(), dialog->closeButton()->text(),
                              dialog->retryButton()->text(), dialog->hint()}),
                 texts);
        // The camera's own text, Chinese in both languages.
        QCOMPARE(dialog->message(), CameraStatus::noCameraMessage());
        QVERIFY(qobject_cast<KioskButton*>(dialog->closeButton()));
        QCOMPARE(dialog->closeButton()->style(), KioskButton::Style::outlined);
        QCOMPARE(dialog->retryButton()->style(), KioskButton::Style::filled);
        QCOMPARE(dialog->card()->width(), 460);
        // It lies under the settings and the shutter, over the viewfinder.
        QWidget* layers = dialog->parentWidget();
        // Among sibling widgets, a later place in the children list means painted on top, so
        // comparing indexes gives the stacking order without looking at pixels.
        const int at = layers->children().indexOf(dialog);
        QVERIFY(at > layers->children().indexOf(screen->cropOverlay()));
        QVERIFY(at < layers->children().indexOf(screen->settingsOverlay()));

        // Gives the backdrop one refresh period so that the screenshot shows it drawn.
        rig.advance(CameraBackdrop::kRefreshMs);
        QVERIFY(!saveScreenshot(rig.window.get(), "camera_screen_error_" + language).isEmpty());
    }

    // Taps on the backdrop or the card change nothing.
    void tapsOnTheDialogDoNothing() {
        CameraScreenRig rig(Kind::none);
        CameraScreen* screen = openWithoutACamera(rig);
        CameraErrorOverlay* dialog = screen->errorOverlay();
        // Taken after the opening probe has ended, so any increase could only come from the taps
        // below.
        const int probes = rig.strategy->probes;
        tap(dialog, QPoint(200, 200));
        tap(dialog->card(), QPoint(30, 30));
        QVERIFY(dialog->isVisible());
        QCOMPARE(rig.router().currentPath(), QString("/camera"));
        QCOMPARE(rig.strategy->probes, probes);
    }

    // Retry probes again: the dialog goes for the probe and comes back.
    void retryWithoutACamera() {
        CameraScreenRig rig(Kind::none);
        CameraScreen* screen = openWithoutACamera(rig);
        CameraErrorOverlay* dialog = screen->errorOverlay();
        tap(dialog->retryButton());
        // The clock has not moved since the tap, so the second probe is still inside its 500 ms
        // and the dialog must be gone.
        QVERIFY(!dialog->isVisible());
        // One probe from opening the screen and one from the retry.
        QCOMPARE(rig.strategy->probes, 2);
        rig.advance(500);
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->message(), CameraStatus::noCameraMessage());
    }

    // A DSLR that stops answering after it was ready: the dialog says so in
    // the guest's language, and its retry opens the camera again.
    void aLostCameraShowsTheDialogAndRetryOpensItAgain_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("message");
        QTest::newRow("zh") << "zh"
                            << "相机无响应，连接已断开";
        QTest::newRow("en") << "en"
                            << "The camera stopped responding and was disconnected";
    }
    void aLostCameraShowsTheDialogAndRetryOpensItAgain() {
        QFETCH(QString, language);
        QFETCH(QString, message);
        CameraScreenRig rig(Kind::dslr, language);
        CameraScreen* screen = rig.open();
        QVERIFY(rig.dslr.isInitialized());
        CameraErrorOverlay* dialog = screen->errorOverlay();
        QVERIFY(!dialog->isVisible());

        // Raised by the controller while the camera is ready, so the error comes from a running
        // session and not from a probe.
        emit rig.dslrController.sessionLost();
        rig.settle();
        QCOMPARE(rig.manager->status().state, CameraState::error);
        QVERIFY(!rig.dslr.isInitialized());
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->message(), message);
        QVERIFY(!screen->settingsOverlay()->isVisible());
        rig.advance(CameraBackdrop::kRefreshMs);
        QVERIFY(
            !saveScreenshot(rig.window.get(), "camera_screen_error_lost_" + language).isEmpty());

        tap(dialog->retryButton());
        // Waits on the state instead of moving the clock, as the reopened DSLR has to pass through
        // its start before it is ready.
        QVERIFY(spinUntil([&] { return rig.manager->status().state == CameraState::ready; }));
        rig.settle();
        QVERIFY(!dialog->isVisible());
        QVERIFY(rig.dslr.isInitialized());
        // The first call came from opening the screen, the second from the retry; a higher count
        // would mean that the loss itself had also started the camera.
        QCOMPARE(rig.dslrController.initializeCalls, 2);
    }

    // Close leaves for "/home" at once and keeps the guest's session.
    void closeKeepsTheSession() {
        CameraScreenRig rig(Kind::none);
        // A chosen style serves as the guest's data: together with the session counter it shows
        // whether leaving the screen reset anything.
        rig.wedding.setSelectedStyle(Json::parse(R"({"styleId": 3})"));
        const int session = rig.wedding.sessionCounter();
        CameraScreen* screen = openWithoutACamera(rig);
        tap(screen->errorOverlay()->closeButton());
        // Checked without advancing the clock, so a delayed change of page would fail here.
        QCOMPARE(rig.router().currentPath(), QString("/home"));
        QCOMPARE(rig.wedding.sessionCounter(), session);
        QVERIFY(rig.wedding.selectedStyle().has_value());
    }
};

LUMORA_TEST_MAIN(TestCameraErrorOverlay)
#include "tst_camera_error_overlay.moc"
