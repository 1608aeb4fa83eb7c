/*
 * Checks a settings panel inside the printer connection dialog by putting a printer state into the
 * booth, opening the dialog and looking for the panel among its children. The panel shows for one
 * exact brand word and goes away with the connection. Its two tiles are used by touch and by
 * keyboard, and each opens a hint without changing or storing a setting. One test saves pictures
 * of the hint in both languages.
 */
#include "app/preference_store.h"
#include "print_screens_fixture.h"
#include "printing/ui/epson_print_config_panel.h"
#include "printing/ui/printer_connection_dialog.h"
#include "support/test_main.h"

using namespace PrintScreensFixture;

namespace {

// The close callback has to exist before the dialog, but its route is known only once the overlay
// shows it. Both therefore share a pointer that is filled in afterwards. It is a QPointer, so
// closing after the route is gone does nothing.
PrinterConnectionDialog* openDialog(GuestBooth& booth) {
    auto route = std::make_shared<QPointer<DialogRoute>>();
    auto* dialog = new PrinterConnectionDialog(&booth.hardware, [route] {
        if (*route) (*route)->close();
    });
    *route = booth.overlay().showDialog(dialog, {});
    booth.settle();
    return dialog;
}

}  // namespace

class TestEpsonPrintConfigPanel : public QObject {
    Q_OBJECT
private slots:
    // Only the brand word "Epson" itself shows the panel, in either mode.
    void shownForEpsonOnly_data() {
        // A text column cannot hold an absent value, so the test body turns "-" into an empty
        // optional.
        QTest::addColumn<QString>("brand");  // "-" for none
        QTest::addColumn<bool>("usb");
        QTest::addColumn<bool>("shown");
        QTest::newRow("Epson, USB") << "Epson" << true << true;
        QTest::newRow("Epson, connected network printer") << "Epson" << false << true;
        QTest::newRow("EPSON") << "EPSON" << true << false;
        QTest::newRow("a model name") << "Epson L8050" << true << false;
        QTest::newRow("no brand") << "-" << true << false;
    }
    void shownForEpsonOnly() {
        QFETCH(QString, brand);
        QFETCH(bool, usb);
        QFETCH(bool, shown);
        PrintBooth f;
        // The state is put in place before the dialog opens, so the dialog is built for it.
        HardwareProviderTestAccess::set(f.booth.hardware, true,
                                        brand == "-" ? std::nullopt : std::optional<QString>(brand),
                                        usb);
        auto* dialog = openDialog(f.booth);
        auto* panel = dialog->findChild<EpsonPrintConfigPanel*>();
        QVERIFY(panel);
        // The panel exists in each row, even for another brand or none; what varies is whether it
        // and its heading can be seen.
        QCOMPARE(panel->isVisible(), shown);
        QCOMPARE(dialog->contentTexts().contains("打印配置"), shown);
        if (shown) {
            QCOMPARE(panel->tiles().size(), 2);
            QCOMPARE(panel->tiles()[0]->title(), QString("快速打印"));
            QCOMPARE(panel->tiles()[1]->title(), QString("高精度打印"));
        }
        // Disconnected: the chooser has no connected section, so no panel.
        HardwareProviderTestAccess::set(f.booth.hardware, false,
                                        brand == "-" ? std::nullopt : std::optional<QString>(brand), false);
        // The dialog stays open while the state changes under it, so this checks that it rebuilds
        // its content. Here the panel must be gone as an object, not merely hidden.
        f.booth.settle(0);
        QVERIFY(!dialog->content()->findChild<EpsonPrintConfigPanel*>());
    }

    // Either tile opens the same hint; it changes no setting, and closing
    // it returns to the connection dialog.
    void aTileOpensTheHint() {
        PrintBooth f;
        HardwareProviderTestAccess::set(f.booth.hardware, true, "Epson", true);
        // Remembered before a tile is used, to be compared at the end after both tiles.
        const QString mediaType = f.booth.hardware.epsonPrintType();
        auto* dialog = openDialog(f.booth);
        auto* panel = dialog->findChild<EpsonPrintConfigPanel*>();
        touchTap(panel->tiles()[0]);
        f.booth.settle();
        auto* hint = f.booth.topDialog<EpsonPrintHintDialog>();
        QVERIFY(hint);
        QVERIFY(hint->bodyText().startsWith(
            "在 Windows 平台下，请直接通过系统的控制面板进行设置：\n\n前往「控制面板」"));
        QVERIFY(hint->bodyText().endsWith("您的系统级设置将在打印时自动生效。"));
        QTest::mouseClick(hint->button(), Qt::LeftButton);
        f.booth.settle();
        QCOMPARE(f.booth.topDialog<PrinterConnectionDialog>(), dialog);

        // The second tile by key.
        InputModality::instance().setMode(InputModality::Mode::keyboard);
        // Focus is given with the Tab reason and in keyboard mode, as if the operator had moved
        // there by key.
        panel->tiles()[1]->setFocus(Qt::TabFocusReason);
        // The focus animation runs on real time: on a busy machine it may take
        // longer than its nominal length.
        QTRY_VERIFY_WITH_TIMEOUT(panel->tiles()[1]->focusProgress() > 0.99, 5000);
        pressKey(Qt::Key_Return);
        f.booth.settle();
        QVERIFY(f.booth.topDialog<EpsonPrintHintDialog>());
        QCOMPARE(f.booth.hardware.epsonPrintType(), mediaType);
        // The value alone could be equal because it was written back unchanged; the absent key
        // shows that nothing was stored.
        QVERIFY(!PreferenceStore::instance().contains("hardware.epsonPrintType"));
    }

    void screenshots_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("zh") << "zh";
        QTest::newRow("en") << "en";
    }
    void screenshots() {
        QFETCH(QString, language);
        PrintBooth f(language);
        HardwareProviderTestAccess::set(f.booth.hardware, true, "Epson", true);
        f.booth.router().go("/home");
        f.booth.settle();
        auto* dialog = openDialog(f.booth);
        // Opened by a direct call, as how a tile reaches the hint is checked in the test above.
        dialog->findChild<EpsonPrintConfigPanel*>()->showHint();
        f.booth.settle();
        // Real time for painting and running animations to finish before the picture is taken.
        QTest::qWait(100);
        QVERIFY(!saveScreenshot(f.booth.app.get(), "epson_hint_dialog_" + language).isEmpty());
    }
};

LUMORA_TEST_MAIN(TestEpsonPrintConfigPanel)
#include "tst_epson_print_config_panel.moc"
