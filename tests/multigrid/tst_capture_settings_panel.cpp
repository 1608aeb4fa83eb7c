/*
 * Drives the strip camera's settings panel by clicks and checks each change where it lands: on the
 * screen, in PreferenceStore and, for a DSLR, in the calls sent to the native channel. PanelRig
 * extends the strip camera rig, opens the camera on a two-slot template and clicks the toggle so
 * the panel is open when a test starts. The adapter kind decides which buttons exist, so each test
 * picks the kind that has the button it needs. Tests check rig.panel first, since it stays null
 * when the camera screen did not open.
 */
#include <QLabel>
#include <QTest>

#include "../frames/frame_fixtures.h"
#include "camera/ui/camera_capture_layers.h"
#include "camera/ui/camera_preview_view.h"
#include "camera/ui/camera_settings_overlay.h"
#include "camera/ui/camera_settings_views.h"
#include "platform/method_channel.h"
#include "platform/native_camera_channels.h"
#include "strip_screen_fixture.h"
#include "support/test_main.h"

using Kind = TestStrategy::Kind;

namespace {

const MultiGridTemplate kDuo = stripTemplate(201, {QSizeF(500, 700), QSizeF(500, 700)});

QStringList buttonNames(CaptureSettingsPanel* panel) {
    QStringList names;
    for (SideBarButton* b : panel->barButtons())
        names << b->objectName() + (b->isInert() ? "(inert)" : "");
    return names;
}

QStringList optionTexts(QWidget* popup) {
    QStringList texts;
    // Without a pop-up the list is empty, so a comparison fails with a readable message instead of
    // a crash.
    if (!popup) return texts;
    for (SettingOptionRow* row : popup->findChildren<SettingOptionRow*>()) texts << row->text();
    return texts;
}

void tapButton(CaptureSettingsPanel* panel, const QString& name) {
    SideBarButton* b = panel->button(name);
    // QVERIFY2 returns from this helper only. The failure is recorded, but the calling test
    // carries on with its next line, so later checks may fail as well.
    QVERIFY2(b, qPrintable(name));
    QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
    StripCameraRig::settle();
}

// The strip camera with its panel open, on a DSLR whose properties the
// test gives.
struct PanelRig : StripCameraRig {
    explicit PanelRig(Kind kind, QStringList keys = {}, QMap<QString, QStringList> choices = {})
        : StripCameraRig(kind) {
        // The DSLR properties are set before the camera opens below, so the panel finds them when
        // it is built. For other kinds keys and choices are ignored.
        if (kind == Kind::dslr) dslr.setConfigOptionsForTesting(keys, choices);
        // The handler captures this rig and writes to its list, so it must not be called after the
        // rig is gone.
        dslrCameraChannel().setNativeHandler([this](const QString& method, const QVariant& args) {
            const QVariantMap map = args.toMap();
            if (method == "setConfigValue")
                dslrCalls << map.value("key").toString() + "=" + map.value("value").toString();
            // Echoing the value answers a set as if the camera had taken it. A call without a
            // "value" gets an invalid QVariant back.
            return QVariant(map.value("value"));
        });
        screen = open(kDuo);
        if (screen) {
            panel = screen->settingsPanel();
            QTest::mouseClick(panel->toggleButton(), Qt::LeftButton, {},
                              panel->toggleButton()->rect().center());
            settle();
        }
    }
    MultiGridCameraScreen* screen = nullptr;
    CaptureSettingsPanel* panel = nullptr;
    QStringList dslrCalls;
};

}  // namespace

// The strip camera's settings panel: the buttons each adapter gets, what
// each button and pop-up changes and stores, and the DSLR option lists.
class TestCaptureSettingsPanel : public QObject {
    Q_OBJECT
private slots:
    // QTest runs this before each test function and each data row. The tests count on default
    // settings: rotateCycles, for instance, expects its first tap to store 1, which holds only
    // when it starts from 0.
    void init() { PreferenceStore::resetInstances(); }

    void buttonsPerAdapter_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QStringList>("buttons");
        const QStringList tail{"settings_preview_mirror", "settings_capture_mirror",
                               "settings_rotate", "settings_timer"};
        QTest::newRow("Windows camera")
            << int(Kind::webcam) << QStringList{"settings_zoom(inert)"} + tail;
        QTest::newRow("built-in") << int(Kind::internal)
                                  << QStringList{"settings_zoom(inert)", "settings_exposure"} +
                                         tail;
        QTest::newRow("UVC") << int(Kind::uvc)
                             << QStringList{"settings_zoom(inert)", "settings_resolution"} + tail;
        // Each property key becomes a button named "dslr_" plus the key, in the order given and
        // ahead of the shared ones. imageformat has no choices in this test and still gets its
        // button.
        QTest::newRow("DSLR") << int(Kind::dslr)
                              << QStringList{"dslr_iso", "dslr_imageformat",
                                             "settings_badge(inert)", "settings_zoom(inert)"} +
                                     tail;
    }
    void buttonsPerAdapter() {
        QFETCH(int, kind);
        QFETCH(QStringList, buttons);
        // The same properties are passed for each kind, but PanelRig applies them only to the
        // DSLR, so the other rows show no dslr_ buttons.
        PanelRig rig(Kind(kind), {"iso", "imageformat"}, {{"iso", {"100", "200"}}});
        QVERIFY(rig.panel);
        QVERIFY(rig.panel->isVisible());
        QCOMPARE(buttonNames(rig.panel), buttons);
        // The inert zoom opens nothing.
        tapButton(rig.panel, "settings_zoom");
        QCOMPARE(rig.screen->openMenu(), MultiGridConfigMenu::none);
        QVERIFY(!rig.panel->popup());
    }

    // Rotate cycles 0 to 3 and back to 0, stored each time; the preview follows.
    void rotateCycles() {
        PanelRig rig(Kind::webcam);
        QVERIFY(rig.panel);
        QList<int> seen;
        for (int i = 0; i < 4; ++i) {
            tapButton(rig.panel, "settings_rotate");
            // A value that was never stored reads as -1, which can't be mistaken for a turn from 0
            // to 3.
            seen << int(PreferenceStore::instance().getInt("preview_quarter_turns").value_or(-1));
            QCOMPARE(rig.screen->preview()->quarterTurns(), rig.screen->quarterTurns());
        }
        QCOMPARE(seen, (QList<int>{1, 2, 3, 0}));
        tapButton(rig.panel, "settings_preview_mirror");
        tapButton(rig.panel, "settings_capture_mirror");
        tapButton(rig.panel, "settings_capture_mirror");
        QCOMPARE(PreferenceStore::instance().getBool("preview_mirrored"),
                 std::optional<bool>(true));
        // Two taps lead back to false, and the comparison wants a stored false, not a missing
        // entry. The preview mirror, tapped once, stays true, which shows that the two settings
        // are separate.
        QCOMPARE(PreferenceStore::instance().getBool("capture_mirrored"),
                 std::optional<bool>(false));
        QVERIFY(rig.screen->preview()->mirror());
    }

    // The timer slider keeps whole seconds: 4.7 stores 4; plus adds one.
    void theTimerDropsTheFraction() {
        PanelRig rig(Kind::webcam);
        QVERIFY(rig.panel);
        tapButton(rig.panel, "settings_timer");
        QCOMPARE(rig.panel->popupKind(), QString("timer"));
        SettingSlider* slider = rig.panel->popupSlider();
        QVERIFY(slider && slider->isAdjustable());
        VerticalSlider* track = slider->slider();
        // Walks down the track pixel by pixel to a value between 4.5 and 4.99. Rounding would turn
        // such a value into 5 and dropping the fraction gives 4, so only this range tells the two
        // apart.
        int y = 0;
        while (y < track->height() && !(track->valueAt(y) < 4.99 && track->valueAt(y) > 4.5)) ++y;
        QVERIFY(track->valueAt(y) > 4.5);
        // Press and release fall on the same pixel, so no drag shifts the value between them.
        QTest::mousePress(track, Qt::LeftButton, {}, QPoint(track->width() / 2, y));
        QTest::mouseRelease(track, Qt::LeftButton, {}, QPoint(track->width() / 2, y));
        rig.settle();
        QCOMPARE(rig.screen->countdownDuration(), 4);
        QCOMPARE(PreferenceStore::instance().getInt("countdown_duration"),
                 std::optional<qint64>(4));
        QCOMPARE(slider->label(), QString("4s"));
        QTest::mouseClick(slider->plusButton(), Qt::LeftButton, {},
                          slider->plusButton()->rect().center());
        rig.settle();
        QCOMPARE(PreferenceStore::instance().getInt("countdown_duration"),
                 std::optional<qint64>(5));
        QCOMPARE(rig.panel->popupSlider(), slider);  // the same slider, updated in place
        // The open menu's button closes its pop-up again.
        tapButton(rig.panel, "settings_timer");
        QVERIFY(!rig.panel->popup());
    }

    // Menus replace each other; the toggle and a tap elsewhere close the
    // panel and its pop-up.
    void menusAndClosing() {
        // The built-in camera is used because, of the four kinds, it alone has the exposure
        // button.
        PanelRig rig(Kind::internal);
        QVERIFY(rig.panel);
        tapButton(rig.panel, "settings_timer");
        tapButton(rig.panel, "settings_exposure");
        QCOMPARE(rig.panel->popupKind(), QString("exposure"));
        QVERIFY(rig.panel->button("settings_exposure")->isActive());
        QVERIFY(!rig.panel->button("settings_timer")->isActive());
        QVERIFY(rig.panel->popupSlider()->isAdjustable());
        QCOMPARE(rig.panel->popupSlider()->label(), QString("0"));
        // The point must lie on the barrier, clear of the panel and its pop-up, or the click would
        // test something else.
        QTest::mouseClick(rig.panel->barrier(), Qt::LeftButton, {}, QPoint(900, 500));
        rig.settle();
        QVERIFY(!rig.screen->isSettingsOpen());
        QCOMPARE(rig.screen->openMenu(), MultiGridConfigMenu::none);
        QVERIFY(!rig.panel->popup());
        // Focus has to return to the shutter so that keys work it again after the panel closes.
        // The cast is there because QCOMPARE wants both sides of one type.
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(rig.screen->shutter()));
    }

    // An image format list never offers a RAW choice, in any letter case.
    void noRawImageFormats_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QStringList>("choices");
        QTest::addColumn<QStringList>("shown");
        // A choice is dropped when "raw" appears anywhere in it: "RAW+JPEG L" goes although it
        // also has a JPEG, and so does "cr3 raw".
        QTest::newRow("imageformat")
            << "imageformat" << QStringList{"JPEG L", "RAW", "RAW+JPEG L", "cr3 raw", "JPEG S"}
            << QStringList{"JPEG L", "JPEG S"};
        // The key is matched without regard to case and with a path in front, so
        // "main/ImageFormat" is filtered like "imageformat".
        QTest::newRow("a path key in capitals")
            << "main/ImageFormat" << QStringList{"Raw", "Large Fine"} << QStringList{"Large Fine"};
        QTest::newRow("other keys keep every choice")
            << "iso" << QStringList{"100", "RAW"} << QStringList{"100", "RAW"};
    }
    void noRawImageFormats() {
        QFETCH(QString, key);
        QFETCH(QStringList, choices);
        QFETCH(QStringList, shown);
        PanelRig rig(Kind::dslr, {key}, {{key, choices}});
        QVERIFY(rig.panel);
        // The button's name keeps the key as given, with its slash and capitals.
        tapButton(rig.panel, "dslr_" + key);
        QCOMPARE(rig.screen->openDslrKey(), std::optional<QString>(key));
        QCOMPARE(optionTexts(rig.panel->popup()), shown);
        // Its button again keeps the list open.
        tapButton(rig.panel, "dslr_" + key);
        // This differs from the timer button, whose second tap closes its pop-up.
        QVERIFY(rig.panel->popup());
    }

    // A DSLR choice goes to the camera, closes the list and is stored.
    void aDslrChoice() {
        PanelRig rig(Kind::dslr, {"iso", "imageformat"},
                     {{"iso", {"100", "400"}}, {"imageformat", {"JPEG L", "RAW"}}});
        QVERIFY(rig.panel);
        tapButton(rig.panel, "dslr_iso");
        QCOMPARE(optionTexts(rig.panel->popup()), (QStringList{"100", "400"}));
        QList<SettingOptionRow*> rows = rig.panel->popup()->findChildren<SettingOptionRow*>();
        // Row 1 is "400"; the comparison above has already made sure that there are two rows.
        QTest::mouseClick(rows.at(1), Qt::LeftButton, {}, rows.at(1)->rect().center());
        // The choice finishes after the click has returned, so the test waits for the open key to
        // clear before it reads the results.
        QVERIFY(spinUntil([&] { return !rig.screen->openDslrKey(); }));
        rig.settle();
        // Comparing the whole list also shows that the value was sent exactly once and that
        // nothing else was set.
        QCOMPARE(rig.dslrCalls, QStringList{"iso=400"});
        QVERIFY(!rig.panel->popup());
        QCOMPARE(PreferenceStore::instance().getString("dslr_config_iso"),
                 std::optional<QString>("400"));
        // Only the option list closes after a choice; the panel stays open, unlike after a tap on
        // the barrier.
        QVERIFY(rig.screen->isSettingsOpen());
    }

    // A resolution choice goes to the camera, closes the list and is stored.
    void aResolutionChoice() {
        PanelRig rig(Kind::uvc);
        QVERIFY(rig.panel);
        tapButton(rig.panel, "settings_resolution");
        QCOMPARE(rig.panel->popupKind(), QString("resolution"));
        // Calls the screen directly instead of clicking a row, and waits for the task to end.
        // "1280x720" is split at the x and stored as two separate numbers.
        start(rig.screen->chooseResolution("1280x720")).wait();
        QVERIFY(spinUntil([&] { return rig.screen->openMenu() == MultiGridConfigMenu::none; }));
        QCOMPARE(PreferenceStore::instance().getInt("camera_res_width"),
                 std::optional<qint64>(1280));
        QCOMPARE(PreferenceStore::instance().getInt("camera_res_height"),
                 std::optional<qint64>(720));
        QCOMPARE(rig.screen->resolutionHeight(), std::optional<int>(720));
        // An option that is no size changes nothing.
        const std::optional<int> width = rig.screen->resolutionWidth();
        // "wide" has no width and height to read, so the 1280 chosen before must still be there.
        start(rig.screen->chooseResolution("wide")).wait();
        QCOMPARE(rig.screen->resolutionWidth(), width);
    }
};

LUMORA_TEST_MAIN(TestCaptureSettingsPanel)
#include "tst_capture_settings_panel.moc"
