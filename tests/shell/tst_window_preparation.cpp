#include <qcoro/qcorotask.h>

#include "api/ui/update_dialog.h"
#include "shell/startup.h"
#include "support/recording_window_control.h"
#include "support/test_main.h"

class TestWindowPreparation : public QObject {
    Q_OBJECT
private slots:
    void preparationOrder_data() {
        QTest::addColumn<bool>("fullScreen");
        QTest::addColumn<bool>("maximized");
        QTest::addColumn<bool>("minimized");
        QTest::addColumn<QStringList>("expected");
        const QString ready = "waitUntilReadyToShow";
        const QStringList tail = {"setAlwaysOnTop on", "setFullScreen on", "show", "focus"};
        QTest::newRow("normal") << false << false << false << (QStringList{ready} + tail);
        // Full screen is left first so that it is applied after always on top.
        QTest::newRow("full screen") << true << false << false
                                     << (QStringList{ready, "setFullScreen off"} + tail);
        QTest::newRow("maximised") << false << true << false
                                   << (QStringList{ready, "unmaximize"} + tail);
        QTest::newRow("minimised") << false << false << true << (QStringList{ready, "restore"} + tail);
        QTest::newRow("maximised and minimised")
            << false << true << true << (QStringList{ready, "unmaximize", "restore"} + tail);
        QTest::newRow("all three")
            << true << true << true
            << (QStringList{ready, "setFullScreen off", "unmaximize", "restore"} + tail);
    }
    void preparationOrder() {
        QFETCH(bool, fullScreen);
        QFETCH(bool, maximized);
        QFETCH(bool, minimized);
        QFETCH(QStringList, expected);
        RecordingWindowControl window;
        window.fullScreen = fullScreen;
        window.maximized = maximized;
        window.minimized = minimized;
        QCoro::waitFor(prepareWindow(window));
        QCOMPARE(window.calls, expected);
        QVERIFY(window.alwaysOnTop);
        QVERIFY(window.fullScreen);
        QVERIFY(!window.minimized);
        QVERIFY(window.visible);
        QVERIFY(window.focused);
    }

    void showAndFocusRestoresAMinimisedWindowFirst() {
        RecordingWindowControl window;
        window.minimized = true;
        QCoro::waitFor(showAndFocusWindow(window));
        QCOMPARE(window.calls, (QStringList{"restore", "show", "focus"}));
        window.calls.clear();
        QCoro::waitFor(showAndFocusWindow(window));
        QCOMPARE(window.calls, (QStringList{"show", "focus"}));
    }

    // The update dialog opens its download page outside the kiosk: the window
    // must get out of the way first (below the page, not minimised), and come
    // back whole when nothing opened (a forced update dialog would otherwise
    // hide the booth for good).
    void updateLaunchLeavesAndRestoresTheKiosk_data() {
        QTest::addColumn<bool>("opens");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<bool>("backInKioskForm");
        const QStringList leave = {"setAlwaysOnTop off", "lower"};
        QTest::newRow("opened") << true << leave << false;
        QTest::newRow("failed to open")
            << false
            << (leave +
                QStringList{"restore", "show", "setFullScreen on", "setAlwaysOnTop on", "focus"})
            << true;
    }
    void updateLaunchLeavesAndRestoresTheKiosk() {
        QFETCH(bool, opens);
        QFETCH(QStringList, expected);
        QFETCH(bool, backInKioskForm);
        // The kiosk as window preparation left it.
        RecordingWindowControl window;
        window.fullScreen = window.alwaysOnTop = window.visible = window.focused = true;
        QList<QUrl> opened;
        installUpdateLaunchHooks(window, [&](const QUrl& url) {
            opened << url;
            // The kiosk has already stepped aside when the page opens.
            return opens && window.lowered && !window.alwaysOnTop;
        });
        UpdateInfo info;
        info.versionName = "2.0";
        info.versionCode = 200;
        info.downloadUrl = "https://downloads.example.com/booth.exe";
        info.forceUpdate = true;
        UpdateDialog dialog(info);
        dialog.startUpdate();
        UpdateDialog::setLaunchHooks({});
        QCOMPARE(opened, QList<QUrl>{QUrl(info.downloadUrl)});
        QCOMPARE(window.calls, expected);
        // Below the page, not minimised: nothing would bring it back.
        QVERIFY(!window.minimized);
        QCOMPARE(window.lowered, !backInKioskForm);
        QCOMPARE(window.alwaysOnTop, backInKioskForm);
        // (The page's window takes the focus from a lowered kiosk; this
        // recording control has no other window to give it to.)
        if (backInKioskForm) QVERIFY(window.focused);
        QVERIFY(window.visible);
        QVERIFY(window.fullScreen);
    }
};

LUMORA_TEST_MAIN(TestWindowPreparation)
#include "tst_window_preparation.moc"
