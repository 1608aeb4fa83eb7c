/*
 * Drives the camera settings bar through mouse taps, direct calls and resizes, then checks the
 * state it leaves in its host, in the widgets and in the preference store. Tests that need the
 * whole screen build a CameraScreenRig and reach the overlay through the opened CameraScreen.
 * Those about the popup's arithmetic or the bar's height put the overlay on a FakeHost, whose
 * change callback refreshes it. Further tests call the shared slider, option list and DSLR naming
 * helpers directly, and the last one saves pictures. The preference store is shared by the
 * process, so it is reset before each test row.
 */
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVariantAnimation>

#include "camera/ui/camera_backdrop.h"
#include "camera/ui/camera_capture_layers.h"
#include "camera/ui/camera_crop_overlay.h"
#include "camera/ui/camera_preview_view.h"
#include "camera/ui/camera_settings_overlay.h"
#include "camera/ui/camera_settings_views.h"
#include "app/ui/kiosk_style.h"
#include "camera_screen_fixture.h"
#include "support/screenshot.h"
#include "support/test_main.h"

using Kind = TestStrategy::Kind;

namespace {

// A screen as the overlay sees it, recording what the overlay asks.
class FakeHost : public CameraSettingsHost {
public:
    bool open = false;
    ConfigMenu menu = ConfigMenu::none;
    int countdown = 3;
    bool preview = false, capture = false;
    // Holds one entry per report, even when the value is unchanged, so a clamped press at the end
    // of the range can still be counted.
    QList<int> countdownCalls;
    int rotations = 0;
    // Called after the panel or the countdown is set, so the overlay can read the new state back.
    // It may be empty, and the mirror and rotate calls do not use it.
    std::function<void()> changed;

    bool settingsPanelOpen() const override { return open; }
    ConfigMenu openMenu() const override { return menu; }
    // A closed panel cannot keep a menu: whatever menu is passed with false becomes none. Both
    // fields are set before the callback, so a refresh never sees half of the change.
    void setSettingsPanel(bool o, ConfigMenu m) override {
        open = o;
        menu = o ? m : ConfigMenu::none;
        if (changed) changed();
    }
    int countdownDuration() const override { return countdown; }
    bool previewMirrored() const override { return preview; }
    bool captureMirrored() const override { return capture; }
    // With no adapter, the overlay on this host runs without an active camera.
    CameraAdapter* activeAdapter() const override { return nullptr; }
    void togglePreviewMirror() override { preview = !preview; }
    void toggleCaptureMirror() override { capture = !capture; }
    void rotatePreview() override { ++rotations; }
    // The new value is stored before the callback runs, so the refreshed label shows it: a plus at
    // 3 records 4, stores 4 and then refreshes.
    void onCountdownChanged(int seconds) override {
        countdownCalls << seconds;
        countdown = seconds;
        if (changed) changed();
    }
};

// Clicks and then lets the rig settle, so callers can check the result on the next line. The point
// (-1, -1) stands for "no position given" and becomes the widget's centre.
void tap(QWidget* widget, QPoint at = QPoint(-1, -1)) {
    if (at == QPoint(-1, -1)) at = widget->rect().center();
    QTest::mouseClick(widget, Qt::LeftButton, {}, at);
    CameraScreenRig::settle();
}

// Gives the buttons' short names in bar order. Object names start with "settings_", which is 9
// characters, so "settings_zoom" becomes "zoom".
QStringList names(const QList<SideBarButton*>& buttons) {
    QStringList out;
    for (const SideBarButton* b : buttons) out << b->objectName().mid(9);
    return out;
}

// The overlay alone in a plain window. Members are destroyed in reverse order, so the window,
// which deletes the overlay as its child, goes while the host the overlay refers to still exists.
struct OverlayOnFakeHost {
    OverlayOnFakeHost() {
        window.resize(1920, 1080);
        overlay = new CameraSettingsOverlay(host, nullptr, &window);
        overlay->resize(window.size());
        // Set only once the overlay exists, because the callback uses the pointer. The lambda
        // holds this, so the struct must stay where it was built.
        host.changed = [this] { overlay->refresh(); };
        window.show();
    }
    FakeHost host;
    QWidget window;
    CameraSettingsOverlay* overlay;
};

}  // namespace

// The operator's settings bar and its shared views.
class TestCameraSettingsOverlay : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this before each test function and each data row, so a mirror or turn stored by
    // one row is not carried into the next.
    void init() { PreferenceStore::resetInstances(); }

    void theBarsButtons_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QStringList>("buttons");
        QTest::addColumn<QString>("badge");
        QTest::newRow("webcam") << int(Kind::webcam)
                                << QStringList{"zoom", "preview_mirror", "capture_mirror", "rotate",
                                               "badge", "timer"}
                                << KioskStyle::kGreenAccent.name();
        QTest::newRow("DSLR") << int(Kind::dslr)
                              << QStringList{"preview_mirror", "capture_mirror", "rotate", "badge",
                                             "timer"}
                              << KioskStyle::kPurpleAccent.name();
    }
    void theBarsButtons() {
        QFETCH(int, kind);
        QFETCH(QStringList, buttons);
        QFETCH(QString, badge);
        CameraScreenRig rig{Kind(kind)};
        CameraScreen* screen = rig.open();
        CameraSettingsOverlay* overlay = screen->settingsOverlay();
        QVERIFY(overlay->isVisible());
        QCOMPARE(names(overlay->barButtons()), buttons);
        tap(overlay->toggleButton());
        QVERIFY(screen->settingsPanelOpen());
        // The index comes from the expected list, which the comparison above has shown to match
        // the bar: 4 for the webcam, 3 for the DSLR, which has no zoom button.
        SideBarButton* badgeButton = overlay->barButtons()[buttons.indexOf("badge")];
        QCOMPARE(badgeButton->fixedColor()->name(), badge);
        // The zoom and the badge take the focus but do nothing.
        for (SideBarButton* button : overlay->barButtons()) {
            if (!button->isInert()) continue;
            button->setFocus();
            QCOMPARE(QApplication::focusWidget(), button);
            // Both ways in are tried, the mouse click and the direct activate() call, since either
            // could open a menu or close the bar.
            tap(button);
            button->activate();
            QCOMPARE(screen->openMenu(), ConfigMenu::none);
            QVERIFY(screen->settingsPanelOpen());
        }
        QCOMPARE(screen->previewQuarterTurns(), 0);
        // The camera lost: the overlay goes, its state stays.
        start(rig.manager->stop()).wait();
        rig.settle();
        QVERIFY(!overlay->isVisible());
        QVERIFY(screen->settingsPanelOpen());
    }

    // The mirror buttons show their switch; each change is stored.
    void mirrorAndTurnButtons() {
        CameraScreenRig rig;
        CameraScreen* screen = rig.open();
        CameraSettingsOverlay* overlay = screen->settingsOverlay();
        tap(overlay->toggleButton());
        // Looks a button up by object name instead of by position, so these checks do not depend
        // on the bar's order. An unknown name gives null.
        auto button = [&](const char* name) {
            return overlay->findChild<SideBarButton*>(QString("settings_") + name);
        };
        QVERIFY(button("preview_mirror")->isOutlined());
        QVERIFY(!button("preview_mirror")->fixedColor());
        tap(button("preview_mirror"));
        tap(button("capture_mirror"));
        tap(button("rotate"));
        QVERIFY(screen->previewMirrored() && screen->captureMirrored());
        QCOMPARE(screen->previewQuarterTurns(), 1);
        QCOMPARE(*button("preview_mirror")->fixedColor(), KioskStyle::kBlue);
        QVERIFY(!button("preview_mirror")->isOutlined());
        QCOMPARE(*button("capture_mirror")->fixedColor(), KioskStyle::kOrangeAccent);
        PreferenceStore& store = PreferenceStore::instance();
        // Compared as optionals, so a key that was never written fails the test instead of passing
        // as a default.
        QCOMPARE(store.getBool("preview_mirrored"), std::optional<bool>(true));
        QCOMPARE(store.getBool("capture_mirrored"), std::optional<bool>(true));
        QCOMPARE(store.getInt("preview_quarter_turns"), std::optional<qint64>(1));
        QVERIFY(screen->preview()->mirror());
        QVERIFY(screen->settingsPanelOpen());  // the bar stays as it is
    }

    // Plus and minus always report, clamped; the slider reports whole seconds.
    void theTimerPopup_data() {
        QTest::addColumn<int>("countdown");
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("reported");
        QTest::addColumn<QString>("label");
        QTest::newRow("plus at 10") << 10 << "plus" << 10 << "10s";
        QTest::newRow("minus at 1") << 1 << "minus" << 1 << "1s";
        QTest::newRow("plus at 3") << 3 << "plus" << 4 << "4s";
        // Dragged values are cut down, not rounded: 4.7 gives 4 and 9.99 gives 9.
        QTest::newRow("dragged to 4.7") << 3 << "drag 4.7" << 4 << "4s";
        QTest::newRow("dragged to 9.99") << 3 << "drag 9.99" << 9 << "9s";
    }
    void theTimerPopup() {
        QFETCH(int, countdown);
        QFETCH(QString, action);
        QFETCH(int, reported);
        QFETCH(QString, label);
        OverlayOnFakeHost rig;
        // Writing the field does not notify the overlay. The setSettingsPanel call that follows
        // does, and that refresh brings in both the countdown and the timer popup.
        rig.host.countdown = countdown;
        rig.host.setSettingsPanel(true, ConfigMenu::timer);
        QVERIFY(rig.overlay->popup()->isVisible());
        QVERIFY(rig.overlay->timerButton()->isActive());
        SettingSlider* slider = rig.overlay->timerSlider();
        QCOMPARE(slider->label(), QString::number(countdown) + "s");
        if (action == "plus") tap(slider->plusButton());
        if (action == "minus") tap(slider->minusButton());
        if (action.startsWith("drag")) {
            VerticalSlider* track = slider->slider();
            // Skips the five characters of "drag ", so "drag 4.7" yields 4.7.
            const double wanted = action.mid(5).toDouble();
            // The press's position for the wanted value (max at the top).
            int y = 0;
            // Values fall from top to bottom, so the first pixel at or below the wanted value is
            // the closest one from below. If none matches, y stays 0 and the tolerance check has
            // to catch it.
            for (int py = 0; py < track->height(); ++py) {
                if (track->valueAt(py) <= wanted) {
                    y = py;
                    break;
                }
            }
            // The tolerance also protects the expected whole second: for 4.7 the pixel's value
            // lies above 4.6, and for 9.99 above 9.89, so cutting it down still gives 4 and 9.
            QVERIFY(std::abs(track->valueAt(y) - wanted) < 0.1);
            QTest::mousePress(track, Qt::LeftButton, {}, QPoint(track->width() / 2, y));
            QTest::mouseRelease(track, Qt::LeftButton, {}, QPoint(track->width() / 2, y));
        }
        // Exactly one report per action: the press and release of a drag together must not count
        // twice, and a clamped plus or minus must not be dropped.
        QCOMPARE(rig.host.countdownCalls.size(), 1);
        QCOMPARE(rig.host.countdownCalls.last(), reported);
        QCOMPARE(slider->label(), label);
        QVERIFY(slider->slider()->focusPolicy() == Qt::NoFocus);
    }

    // Closing the bar closes its popup; reopening never brings it back.
    void reopeningShowsNoPopup() {
        CameraScreenRig rig;
        CameraScreen* screen = rig.open();
        CameraSettingsOverlay* overlay = screen->settingsOverlay();
        tap(overlay->toggleButton());
        tap(overlay->timerButton());
        QCOMPARE(screen->openMenu(), ConfigMenu::timer);
        QVERIFY(overlay->popup()->isVisible());
        tap(overlay->timerButton());  // the timer button again: no popup
        QCOMPARE(screen->openMenu(), ConfigMenu::none);
        // Opens the popup once more, so that the bar is closed while a menu is showing, which is
        // the case that could bring it back.
        tap(overlay->timerButton());
        tap(overlay->toggleButton());
        QVERIFY(!screen->settingsPanelOpen());
        QVERIFY(!overlay->popup()->isVisible());
        tap(overlay->toggleButton());
        QVERIFY(screen->settingsPanelOpen());
        QCOMPARE(screen->openMenu(), ConfigMenu::none);
        QVERIFY(!overlay->popup()->isVisible());
        QVERIFY(!overlay->timerButton()->isActive());
    }

    // With the bar open the shutter still counts down and leaves the bar
    // open; the shutter and the viewfinder's close are out of the focus
    // chain; a tap anywhere else closes the bar.
    void theShutterWhileTheBarIsOpen() {
        CameraScreenRig rig;
        CameraScreen* screen = rig.open();
        CameraSettingsOverlay* overlay = screen->settingsOverlay();
        tap(overlay->toggleButton());
        tap(overlay->timerButton());
        QCOMPARE(screen->shutter()->focusPolicy(), Qt::NoFocus);
        QCOMPARE(screen->cropOverlay()->closeButton()->focusPolicy(), Qt::NoFocus);
        tap(screen->shutter());
        QCOMPARE(screen->remainingSeconds(), 3);
        QVERIFY(screen->settingsPanelOpen());
        QCOMPARE(screen->openMenu(), ConfigMenu::timer);
        tap(overlay->barrier(), QPoint(900, 500));
        QVERIFY(!screen->settingsPanelOpen());
        QCOMPARE(screen->openMenu(), ConfigMenu::none);
        // Closing the bar puts the shutter back in the focus chain, so the keyboard can reach it
        // again.
        QCOMPARE(screen->shutter()->focusPolicy(), Qt::StrongFocus);
        QCOMPARE(screen->remainingSeconds(), 3);  // the tap went no further
    }

    // The bar's 300 ms ease-in-out, and its height limit on a short screen.
    void theBarAnimatesAndScrolls() {
        OverlayOnFakeHost rig;
        QVariantAnimation* animation = rig.overlay->barAnimation();
        QCOMPARE(animation->duration(), 300);
        const QEasingCurve curve = animation->easingCurve();
        QCOMPARE(curve.type(), QEasingCurve::BezierSpline);
        // The type alone would match any Bezier curve, so the control points are compared as well.
        QCOMPARE(curve.toCubicSpline(), CameraSettingsOverlay::barCurve().toCubicSpline());
        // InOutCubic at a quarter is 4 × 0.25³ = 0.0625, about 0.067 away from 0.1291, so a
        // tolerance of 0.01 tells the two curves apart.
        QVERIFY(std::abs(curve.valueForProgress(0.25) - 0.1291) < 0.01);  // not InOutCubic's 0.0625
        rig.overlay->resize(800, 400);
        QCOMPARE(rig.overlay->maxBarHeight(), 240);
        rig.host.setSettingsPanel(true, ConfigMenu::none);
        // An animation that never started is also Stopped, so this wait proves nothing alone. The
        // height check after it shows that the bar really moved.
        QVERIFY(spinUntil([&] { return animation->state() == QAbstractAnimation::Stopped; }, 3000));
        QCOMPARE(rig.overlay->barHeight(), 240);
        // A scroll range above zero means the buttons need more than the 240 pixels allowed, so
        // the rest is reached by scrolling.
        QVERIFY(rig.overlay->barScroll()->verticalScrollBar()->maximum() > 0);
        rig.host.setSettingsPanel(false, ConfigMenu::none);
        QVERIFY(spinUntil([&] { return animation->state() == QAbstractAnimation::Stopped; }, 3000));
        QCOMPARE(rig.overlay->barHeight(), 0);
    }

    // ---- the shared views ----

    void anEmptyRangeIsNotAdjustable() {
        SettingSlider* none = buildSettingSlider(0xE425, "x", {}, 1, 1, 1, 1);
        QVERIFY(!none->isAdjustable());
        QCOMPARE(none->findChild<QLabel*>("setting_not_adjustable")->text(), QString("不可调"));
        delete none;
        // NaN equals nothing, not even itself, so putting it in place of the first 1 keeps the
        // range from counting as empty and the slider stays adjustable.
        SettingSlider* nan = buildSettingSlider(0xE425, "x", {}, std::nan(""), 1, 1, 1);
        QVERIFY(nan->isAdjustable());
        delete nan;
    }

    // The row whose text equals the first argument is the current one, here "1/125" at index 1.
    // Activating a row passes its text to the callback at once, so picked is read without
    // settling.
    void theOptionList() {
        QStringList picked;
        QWidget* list = showSettingOptionsDialog("1/125", [&picked](QString o) { picked << o; },
                                                 {"1/60", "1/125", "1/250"}, "快门速度");
        const auto rows = list->findChildren<SettingOptionRow*>();
        QCOMPARE(rows.size(), 3);
        QCOMPARE(list->width(), 280);
        QVERIFY(rows[1]->isCurrent() && !rows[0]->isCurrent());
        QCOMPARE(rows[2]->focusPolicy(), Qt::StrongFocus);
        rows[2]->activate();
        QCOMPARE(picked, QStringList{"1/250"});
        delete list;
    }

    void dslrNames_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("glyph");
        QTest::addColumn<QString>("title");
        using namespace KioskStyle;
        QTest::newRow("iso") << "main/ISOSpeed" << int(Glyph::iso) << "ISO";
        QTest::newRow("shutter") << "capturesettings/shutterspeed" << int(Glyph::shutterSpeed)
                                 << "Shutter Speed";
        QTest::newRow("f-number") << "capturesettings/f-number" << int(Glyph::aperture) << "Aperture";
        QTest::newRow("white balance") << "imgsettings/WhiteBalance" << int(Glyph::whiteBalance)
                                       << "White Balance";
        QTest::newRow("exposure compensation")
            << "capturesettings/exposurecompensation" << int(Glyph::exposure) << "Exposure Compensation";
        // This key contains both "iso" and "exposurecompensation". It pins the order of the
        // matching: the ISO test has to win, or the row would get the exposure glyph and title.
        QTest::newRow("iso before exposure")
            << "isoexposurecompensation" << int(Glyph::iso) << "ISO";
        QTest::newRow("image format") << "imageformat" << int(Glyph::image) << "Image Format";
        QTest::newRow("focus mode") << "focusmode" << int(Glyph::focusMode) << "Focus Mode";
        // A key that matches nothing gets the general settings glyph, and its title is the last
        // part of the path in capitals: "settings/drivemode" gives "DRIVEMODE".
        QTest::newRow("anything else") << "settings/drivemode" << int(Glyph::settings) << "DRIVEMODE";
    }
    void dslrNames() {
        QFETCH(QString, key);
        QFETCH(int, glyph);
        QFETCH(QString, title);
        // The English texts are passed in directly, so the expected titles do not depend on the
        // language in use.
        AppLocalizationsEn en;
        QCOMPARE(int(dslrSettingIcon(key)), glyph);
        QCOMPARE(dslrSettingTitle(key, &en), title);
        QVERIFY(isNotRawImageFormat("JPEG L"));
        // A combined format counts as raw as soon as it contains raw, even with a JPEG beside it
        // and in lower case.
        QVERIFY(!isNotRawImageFormat("raw + jpeg"));
    }

    // ---- how it looks ----

    void screenshots_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("zh") << "zh";
        QTest::newRow("en") << "en";
    }
    void screenshots() {
        QFETCH(QString, language);
        {
            CameraScreenRig rig(Kind::webcam, language);
            CameraScreen* screen = rig.open();
            rig.webcams.lastController()->pushFrame(CaptureImages::scene(1920, 1080));
            tap(screen->settingsOverlay()->toggleButton());
            tap(screen->settingsOverlay()->timerButton());
            // The picture must show the bar at its full height, so the opening animation has to
            // end first.
            QVERIFY(spinUntil([&] {
                return screen->settingsOverlay()->barAnimation()->state() == QAbstractAnimation::Stopped;
            }));
            // Moves the rig on by one backdrop refresh interval before the picture is taken.
            rig.advance(CameraBackdrop::kRefreshMs);
            QVERIFY(!saveScreenshot(rig.window.get(), "camera_screen_settings_timer_" + language).isEmpty());
        }
        {
            CameraScreenRig rig(Kind::dslr, language);
            CameraScreen* screen = rig.open();
            rig.dslrController.setFrame(CaptureImages::jpeg(CaptureImages::scene(960, 640)));
            QVERIFY(spinUntil([&] {
                // The cast gives null while the preview holds some other widget, so the wait
                // covers both the live view's arrival and its first shown frame.
                auto* live = qobject_cast<DslrLiveView*>(screen->preview()->content());
                return live && !live->shownFrame().isNull();
            }));
            InputModality::instance().setMode(InputModality::Mode::keyboard);
            tap(screen->settingsOverlay()->toggleButton());
            // Index 1 is capture_mirror here, because the DSLR bar starts with preview_mirror. The
            // focus is set after the tap so that the picture shows it on this button.
            screen->settingsOverlay()->barButtons()[1]->setFocus();
            QVERIFY(spinUntil([&] {
                return screen->settingsOverlay()->barAnimation()->state() == QAbstractAnimation::Stopped;
            }));
            rig.advance(400);
            QVERIFY(!saveScreenshot(rig.window.get(), "camera_screen_dslr_settings_" + language).isEmpty());
        }
    }
};

LUMORA_TEST_MAIN(TestCameraSettingsOverlay)
#include "tst_camera_settings_overlay.moc"
