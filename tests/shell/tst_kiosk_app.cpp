#include <functional>
#include <memory>

#include <QLabel>
#include <QSignalSpy>

#include "app/app_context.h"
#include "app/app_router.h"
#include "app/event_buses.h"
#include "app/input_modality.h"
#include "app/kiosk_button.h"
#include "app/locale_provider.h"
#include "app/overlay_host.h"
#include "app/process_exit.h"
#include "shell/kiosk_app.h"
#include "shell/kiosk_app_state.h"
#include "support/placeholder_screen.h"
#include "guest/ui/home_screen.h"
#include "guest/ui/login_screen.h"
#include "shell/printer_error_dialog.h"
#include "shell/route_table.h"
#include "shell/usb_disconnected_dialog.h"
#include "platform/method_channel.h"
#include "printing/hardware_service.h"
#include "printing/print_turns.h"
#include "support/fake_clock.h"
#include "support/recording_window_control.h"
#include "support/screenshot.h"
#include "support/temp_home.h"
#include "support/test_main.h"

namespace {

// A started main window in a temporary home with a fake clock.
struct Booth {
    explicit Booth(const QString& language = QStringLiteral("zh"),
                   const std::function<void()>& beforeStart = {})
        : locale(language) {
        if (beforeStart) beforeStart();
        app = std::make_unique<KioskApp>();
        auto* context = new AppContext;
        context->provideValue(&locale);
        app->start(context);
        app->resize(1920, 1080);
        app->show();
        QCoreApplication::processEvents();
    }
    ~Booth() { ProcessExit::setExitFunction(nullptr); }

    AppRouter& router() { return *app->router(); }
    OverlayHost& overlay() { return *app->overlay(); }
    PlaceholderScreen* screen() { return qobject_cast<PlaceholderScreen*>(router().currentScreen()); }
    // The arguments the current screen was built with.
    QVariantMap arguments() {
        if (auto* home = qobject_cast<HomeScreen*>(router().currentScreen())) {
            return {{"fromLogin", home->fromLogin()}, {"showUvcDialog", home->showUvcDialog()}};
        }
        return screen() ? screen()->arguments() : QVariantMap();
    }

    int usbDialogs() {
        int count = 0;
        for (DialogRoute* route : overlay().dialogs()) {
            if (qobject_cast<UsbDisconnectedDialog*>(route->content())) ++count;
        }
        return count;
    }
    void settle() { clock->advance(OverlayHost::kTransitionMs); }

    TempHome home;
    ScopedFakeClock clock;
    LocaleProvider locale;
    std::unique_ptr<KioskApp> app;
};

// A tap on whatever is shown at pos, as the window system would deliver it.
void tapAt(QWidget* window, QPoint pos) {
    QWidget* target = window->childAt(pos);
    if (!target) target = window;
    QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(window, pos));
}

void printerEvent(const QString& status, const QString& port = QStringLiteral("usb")) {
    HardwareService::instance().platform().reportPrinterConnection(
        {{QStringLiteral("status"), status}, {QStringLiteral("port"), port}});
}

void cameraEvent(HotplugEventType type) {
    HardwareEventBus::instance().add({CameraType::dslr, type});
    QCoreApplication::processEvents();
}

// One step of a device-watch scenario: "<source> detach|attach",
// "wait <ms>" or "expect <number of USB dialogs>".
void runStep(Booth& booth, const QString& step) {
    const QStringList words = step.split(' ');
    if (words[0] == "wait") {
        booth.clock->advance(words[1].toInt());
    } else if (words[0] == "expect") {
        QCOMPARE(booth.usbDialogs(), words[1].toInt());
    } else {
        const bool detach = words[1] == "detach";
        if (words[0] == "printer") {
            printerEvent(detach ? "detached" : "attached");
        } else if (words[0] == "printer-status") {
            printerEvent(words[1]);
        } else if (words[0] == "network-printer") {
            printerEvent(detach ? "detached" : "attached", "network");
        } else if (words[0] == "camera") {
            cameraEvent(detach ? HotplugEventType::disconnected : HotplugEventType::connected);
        } else if (words[0] == "device") {
            const auto answer = deviceChannel().invokeFromNative(detach ? "onUsbDeviceDetached"
                                                                        : "onUsbDeviceAttached");
            QVERIFY(answer.has_value());
            QVERIFY(answer->isNull());
        } else {
            QFAIL(qPrintable("unknown step " + step));
        }
    }
}

}  // namespace

class TestKioskApp : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        if (!HardwareService::instance().hasPlatform()) HardwareService::instance().initPlatform();
    }

    void routeTableInOrder() {
        Booth booth;
        QCOMPARE(booth.router().paths(),
                 (QStringList{"/manage_activity", "/admin_webview", "/create_activity", "/login",
                              "/home", "/camera", "/confirm", "/selection", "/generating", "/print",
                              "/offline-process", "/history", "/print_monitor",
                              "/multi-grid/templates", "/multi-grid/camera", "/multi-grid/review",
                              "/multi-grid/stitching", "/multi-grid/result", "/logs",
                              "/live-camera", "/ai_frame_generator", "/config_frame"}));
        QCOMPARE(booth.router().currentLocation(), QString("/login"));
        QVERIFY(qobject_cast<LoginScreen*>(booth.router().currentScreen()));
        QCOMPARE(booth.app->windowTitle(), QString("Lumora Android"));
    }

    void routeArguments_data() {
        QTest::addColumn<QString>("location");
        QTest::addColumn<QVariantMap>("extra");
        QTest::addColumn<QVariantMap>("expected");
        const QVariantMap none;
        auto home = [](bool fromLogin, bool uvc) {
            return QVariantMap{{"fromLogin", fromLogin}, {"showUvcDialog", uvc}};
        };
        QTest::newRow("home fromLogin true") << "/home" << QVariantMap{{"fromLogin", true}} << home(true, false);
        QTest::newRow("home fromLogin text") << "/home" << QVariantMap{{"fromLogin", "true"}} << home(false, false);
        QTest::newRow("home fromLogin 1") << "/home" << QVariantMap{{"fromLogin", 1}} << home(false, false);
        QTest::newRow("home no extra") << "/home" << none << home(false, false);
        QTest::newRow("home uvc true") << "/home?showUvcDialog=true" << none << home(false, true);
        QTest::newRow("home uvc 1") << "/home?showUvcDialog=1" << none << home(false, false);
        QTest::newRow("home uvc TRUE") << "/home?showUvcDialog=TRUE" << none << home(false, false);
        QTest::newRow("home both") << "/home?showUvcDialog=true" << QVariantMap{{"fromLogin", true}}
                                   << home(true, true);
    }
    void routeArguments() {
        QFETCH(QString, location);
        QFETCH(QVariantMap, extra);
        QFETCH(QVariantMap, expected);
        Booth booth;
        QVERIFY(booth.router().push(location, extra));
        const QVariantMap actual = booth.arguments();
        QCOMPARE(actual.keys(), expected.keys());
        for (const QString& key : expected.keys()) {
            QCOMPARE(actual[key].isNull(), expected[key].isNull());
            if (!expected[key].isNull()) QCOMPARE(actual[key].toString(), expected[key].toString());
        }
    }

    void createActivityProductId_data() {
        QTest::addColumn<QVariantMap>("extra");
        QTest::addColumn<QVariant>("expected");  // null: create mode
        QTest::newRow("edit 42") << QVariantMap{{"productId", 42}} << QVariant(qint64(42));
        QTest::newRow("edit null") << QVariantMap{{"productId", QVariant()}} << QVariant();
        QTest::newRow("create") << QVariantMap() << QVariant();
        // A text id would have been a type failure; it creates a new event instead.
        QTest::newRow("text id") << QVariantMap{{"productId", "42"}} << QVariant();
    }
    void createActivityProductId() {
        QFETCH(QVariantMap, extra);
        QFETCH(QVariant, expected);
        const auto id = ::createActivityProductId(RouteState::parse("/create_activity", extra));
        QCOMPARE(id.has_value(), !expected.isNull());
        if (id) QCOMPARE(*id, expected.toLongLong());
    }

    void languageSwitchKeepsTheRoute() {
        Booth booth;
        QVERIFY(booth.router().push("/logs"));
        ScreenBase* before = booth.router().currentScreen();
        const auto texts = [before] {
            QStringList all;
            for (const QLabel* label : before->findChildren<QLabel*>()) all << label->text();
            return all;
        };
        const QStringList chinese = texts();
        booth.locale.setLocale("en");
        QCOMPARE(booth.router().currentLocation(), QString("/logs"));
        QCOMPARE(booth.router().stack().size(), 2);
        QCOMPARE(booth.router().currentScreen(), before);  // the same screen, not a rebuilt one
        QVERIFY(texts() != chinese);
        QVERIFY(booth.router().pop());
        auto* login = qobject_cast<LoginScreen*>(booth.router().currentScreen());
        QVERIFY(login);
        QCOMPARE(login->titleLabel()->text(), QString("AI LUMORA"));
    }

    void disconnectDebounce_data() {
        QTest::addColumn<QStringList>("steps");
        QTest::newRow("printer reconnect within 2 s")
            << QStringList{"printer detach", "wait 1500", "printer attach", "wait 5000", "expect 0"};
        QTest::newRow("printer connected status cancels")
            << QStringList{"printer-status disconnected", "wait 1999", "printer-status connected",
                           "wait 5000", "expect 0"};
        QTest::newRow("two printer detaches restart the window")
            << QStringList{"printer detach", "wait 1500", "printer detach", "wait 1999", "expect 0",
                           "wait 1", "expect 1"};
        QTest::newRow("network printer is not watched")
            << QStringList{"network-printer detach", "wait 5000", "expect 0"};
        QTest::newRow("camera reconnect within 2 s")
            << QStringList{"camera detach", "wait 1500", "camera attach", "wait 5000", "expect 0"};
        QTest::newRow("two camera detaches give one dialog")
            << QStringList{"camera detach", "wait 1500", "camera detach", "wait 2000", "expect 1",
                           "wait 5000", "expect 1"};
        QTest::newRow("device reconnect within 2 s")
            << QStringList{"device detach", "wait 1500", "device attach", "wait 5000", "expect 0"};
        QTest::newRow("device detach confirmed at 2 s")
            << QStringList{"device detach", "wait 1999", "expect 0", "wait 1", "expect 1"};
        QTest::newRow("reconnect after the dialog changes nothing")
            << QStringList{"device detach", "wait 2000", "device attach", "wait 5000", "expect 1"};
        QTest::newRow("sources debounce on their own")
            << QStringList{"device detach", "wait 1000", "camera attach", "printer attach",
                           "wait 1000", "expect 1"};
        QTest::newRow("camera and printer together give one dialog")
            << QStringList{"camera detach", "printer detach", "wait 2000", "expect 1",
                           "device detach", "wait 5000", "expect 1"};
    }
    void disconnectDebounce() {
        QFETCH(QStringList, steps);
        Booth booth;
        for (const QString& step : steps) {
            runStep(booth, step);
            if (QTest::currentTestFailed()) {
                qWarning() << "failed at step" << step;
                return;
            }
        }
    }

    void disconnectBeforeTheWindowIsShownOnceItExists() {
        TempHome home;
        ScopedFakeClock clock;
        QVERIFY(!rootNavigatorKey().currentContext());
        MethodChannel channel("test/device");
        KioskAppState state;
        KioskAppState::Sources sources;
        sources.deviceChannel = &channel;
        sources.hardware = &HardwareService::instance().platform();
        state.start(sources);
        QSignalSpy shown(&state, &KioskAppState::usbDialogShown);

        channel.invokeFromNative("onUsbDeviceDetached");
        clock->advance(2000);
        QCOMPARE(shown.count(), 0);
        QVERIFY(!state.disconnectDialogShown());
        QVERIFY(state.disconnectDialogPending());

        QWidget window;
        window.resize(1280, 800);
        OverlayHost overlay(&window);
        overlay.makeRoot();
        QCOMPARE(shown.count(), 1);
        QVERIFY(state.disconnectDialogShown());
        QCOMPARE(overlay.dialogs().size(), 1);
        QVERIFY(qobject_cast<UsbDisconnectedDialog*>(overlay.dialogs()[0]->content()));

        channel.invokeFromNative("onUsbDeviceDetached");
        clock->advance(2000);
        QCOMPARE(overlay.dialogs().size(), 1);
        state.dispose();
    }

    void usbDialogLeavesOnlyByExiting_data() {
        QTest::addColumn<int>("key");  // 0: tap the button
        QTest::newRow("Escape") << int(Qt::Key_Escape);
        QTest::newRow("remote back") << int(Qt::Key_Back);
        QTest::newRow("exit button") << 0;
    }
    void usbDialogLeavesOnlyByExiting() {
        QFETCH(int, key);
        Booth booth;
        QList<int> exits;
        ProcessExit::setExitFunction([&](int code) { exits << code; });
        runStep(booth, "device detach");
        booth.clock->advance(2000);
        booth.settle();
        QCOMPARE(booth.usbDialogs(), 1);
        auto* dialog = qobject_cast<UsbDisconnectedDialog*>(booth.overlay().topDialog()->content());

        // Tapping the barrier does nothing.
        tapAt(booth.app.get(), QPoint(10, 10));
        QCOMPARE(booth.usbDialogs(), 1);
        QVERIFY(exits.isEmpty());

        if (key) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
        } else {
            QTest::mouseClick(dialog->exitButton(), Qt::LeftButton);
        }
        QCOMPARE(exits, QList<int>{0});
        QCOMPARE(booth.usbDialogs(), 1);
    }

    void remoteReachesTheExitButton() {
        Booth booth;
        QList<int> exits;
        ProcessExit::setExitFunction([&](int code) { exits << code; });
        runStep(booth, "camera detach");
        booth.clock->advance(2000);
        booth.settle();
        auto* dialog = qobject_cast<UsbDisconnectedDialog*>(booth.overlay().topDialog()->content());
        QVERIFY(dialog);
        // Nothing inside is focused until an arrow key picks the button.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QVERIFY(exits.isEmpty());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        QCOMPARE(QApplication::focusWidget(), dialog->exitButton());
        QVERIFY(InputModality::instance().isKeyboard());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(exits, QList<int>{0});
    }

    void printerErrorStacksAboveTheUsbDialog() {
        Booth booth;
        ProcessExit::setExitFunction([](int) {});
        runStep(booth, "printer detach");
        booth.clock->advance(2000);
        AppEventBus::instance().post("打印失败: 打印机缺纸");
        AppEventBus::instance().post("打印任务执行超时（超过10分钟未完成）");
        QCoreApplication::processEvents();
        booth.settle();
        const QList<DialogRoute*> dialogs = booth.overlay().dialogs();
        QCOMPARE(dialogs.size(), 3);
        QVERIFY(qobject_cast<UsbDisconnectedDialog*>(dialogs[0]->content()));
        auto* top = qobject_cast<PrinterErrorDialog*>(dialogs[2]->content());
        QVERIFY(top);
        QCOMPARE(top->message(), QString("打印任务执行超时（超过10分钟未完成）"));
        QCOMPARE(qobject_cast<PrinterErrorDialog*>(dialogs[1]->content())->message(),
                 QString("打印失败: 打印机缺纸"));

        QTest::mouseClick(top->okButton(), Qt::LeftButton);
        QCOMPARE(booth.overlay().dialogs().size(), 2);
        // The barrier of a printer error closes it; the USB dialog stays.
        tapAt(booth.app.get(), QPoint(10, 10));
        QCOMPARE(booth.overlay().dialogs().size(), 1);
        tapAt(booth.app.get(), QPoint(10, 10));
        QCOMPARE(booth.usbDialogs(), 1);
    }

    // A print that waited and did not come out is named in the printer
    // error dialog that is open (the fault that stopped it, most often),
    // else in one of its own; in the booth's language.
    void anUnprintedPrintIsNamedInThePrinterErrorDialog_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("faultOpen");
        QTest::addColumn<QString>("text");
        QTest::newRow("beside the fault")
            << "zh" << true
            << "⚠️ 未能打印：照片打印 2 份（结果编号 r-77，14:05:09 提交）。原因：Paper End。"
               "照片未标记为已打印，可在重新打印中再次打印。";
        QTest::newRow("on its own, English")
            << "en" << false
            << "⚠️ Not printed: photo strip, 2 copies (result r-77, asked at 14:05:09). Reason: "
               "Paper End. It is not marked printed and can be printed again from the reprint "
               "history.";
    }
    void anUnprintedPrintIsNamedInThePrinterErrorDialog() {
        QFETCH(QString, language);
        QFETCH(bool, faultOpen);
        QFETCH(QString, text);
        Booth booth(language);
        if (faultOpen) {
            AppEventBus::instance().post("打印失败: 打印机缺纸");
            QCoreApplication::processEvents();
        }
        UnprintedPrint unprinted;
        unprinted.print.flow = faultOpen ? PrintFlow::guestPrint : PrintFlow::stripPrint;
        unprinted.print.resultId = "r-77";
        unprinted.print.copies = 2;
        unprinted.print.askedAt = QDateTime(QDate(2026, 6, 6), QTime(14, 5, 9));
        unprinted.reason = "Paper End";
        PrintTurns::instance().tellUnprinted(unprinted);
        booth.settle();
        QCOMPARE(booth.overlay().dialogs().size(), 1);
        auto* dialog = qobject_cast<PrinterErrorDialog*>(booth.overlay().topDialog()->content());
        QVERIFY(dialog);
        QCOMPARE(dialog, booth.app->state()->printerErrorDialog());
        QCOMPARE(dialog->message(), faultOpen ? QString("打印失败: 打印机缺纸") : QString());
        QCOMPARE(dialog->unprintedTexts(), QStringList{text});
        QVERIFY(!saveScreenshot(booth.app.get(), QStringLiteral("printer_error_dialog_unprinted_") +
                                                     (faultOpen ? "fault_" : "") + language)
                     .isEmpty());

        // A second one joins it; once closed, the next comes in a new one.
        unprinted.print.resultId = "r-78";
        PrintTurns::instance().tellUnprinted(unprinted);
        QCOMPARE(dialog->unprinted().size(), 2);
        QCOMPARE(dialog->unprinted().last().print.resultId, QString("r-78"));
        QTest::mouseClick(dialog->okButton(), Qt::LeftButton);
        booth.settle();
        QCOMPARE(booth.overlay().dialogs().size(), 0);
        PrintTurns::instance().tellUnprinted(unprinted);
        booth.settle();
        QCOMPARE(booth.overlay().dialogs().size(), 1);
        auto* next = qobject_cast<PrinterErrorDialog*>(booth.overlay().topDialog()->content());
        QVERIFY(next);
        QCOMPARE(next->message(), QString());
        QCOMPARE(next->unprinted().size(), 1);
    }

    // A long outage names the first prints and counts the rest, so the
    // dialog and its OK stay on the screen.
    void manyUnprintedPrintsAreCounted() {
        Booth booth;
        UnprintedPrint unprinted;
        unprinted.print.resultId = "r-1";
        unprinted.print.copies = 1;
        unprinted.print.askedAt = QDateTime(QDate(2026, 6, 6), QTime(14, 5, 9));
        unprinted.reason = "Paper End";
        const int total = PrinterErrorDialog::kShownUnprinted + 7;
        for (int i = 1; i <= total; ++i) {
            unprinted.print.resultId = "r-" + QString::number(i);
            PrintTurns::instance().tellUnprinted(unprinted);
            booth.settle();
        }
        QCOMPARE(booth.overlay().dialogs().size(), 1);
        auto* dialog = qobject_cast<PrinterErrorDialog*>(booth.overlay().topDialog()->content());
        QVERIFY(dialog);
        QCOMPARE(dialog->unprinted().size(), total);
        QCOMPARE(dialog->unprintedTexts().size(), PrinterErrorDialog::kShownUnprinted);
        QVERIFY(dialog->unprintedTexts().first().contains("r-1"));
        QCOMPARE(dialog->moreUnprintedText(), QString("另有 7 张照片未能打印，日志中有每一张的记录。"));
        const QRect screen = booth.app->rect();
        const QRect ok(dialog->okButton()->mapTo(booth.app.get(), QPoint(0, 0)),
                       dialog->okButton()->size());
        QVERIFY2(screen.contains(ok), "the dialog's OK is off the screen");
    }

    // Prints the last run left waiting when it quit are told once, at the
    // next start, in the printer error dialog.
    void printsLeftAtTheLastQuitAreToldAtStart() {
        WaitingPrint print;
        print.resultId = "r-quit";
        print.copies = 1;
        print.askedAt = QDateTime(QDate(2026, 6, 6), QTime(21, 30, 0));
        Booth booth("zh", [&] {
            PrintTurns::Ticket waiting = PrintTurns::instance().join(print);
            PrintTurns::instance().keepWaitingAtQuit();
        });
        booth.settle();
        QCOMPARE(booth.overlay().dialogs().size(), 1);
        auto* dialog = qobject_cast<PrinterErrorDialog*>(booth.overlay().topDialog()->content());
        QVERIFY(dialog);
        QCOMPARE(dialog->unprintedTexts(),
                 QStringList{"⚠️ 未能打印：照片打印 1 份（结果编号 r-quit，21:30:00 提交）。"
                             "原因：程序在等待打印机时退出，本次打印未发起。"
                             "照片未标记为已打印，可在重新打印中再次打印。"});
        QVERIFY(!QFile::exists(PrintTurns::leftAtQuitPath()));
    }

    void printerErrorClosesOnBack() {
        Booth booth;
        AppEventBus::instance().post("打印异常: 打印机离线");
        QCoreApplication::processEvents();
        QCOMPARE(booth.overlay().dialogs().size(), 1);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QCOMPARE(booth.overlay().dialogs().size(), 0);
        QCOMPARE(booth.router().currentLocation(), QString("/login"));
    }

    void windowRestoreTurnsKioskFormBackOn() {
        TempHome home;
        RecordingWindowControl window;
        KioskAppState state;
        KioskAppState::Sources sources;
        sources.window = &window;
        state.start(sources);
        window.simulateRestoreFromTaskBar();
        QCOMPARE(window.calls, (QStringList{"setFullScreen on", "setAlwaysOnTop on"}));
        state.dispose();
        window.calls.clear();
        window.simulateRestoreFromTaskBar();
        window.simulateActivation();
        QVERIFY(window.calls.isEmpty());
    }

    // How the window left kiosk form, and how the window manager brings it
    // back: the kiosk returns full screen and on top, except over a window
    // the booth itself shows in front of it (on-top off, nothing else).
    void windowComesBack_data() {
        QTest::addColumn<QStringList>("away");
        QTest::addColumn<QString>("back");
        QTest::addColumn<bool>("kioskForm");
        const QStringList desktop{"setAlwaysOnTop off", "setFullScreen off", "minimize"};
        const QStringList handOver{"setAlwaysOnTop off"};
        QTest::newRow("return to desktop, restored") << desktop << "restore" << true;
        QTest::newRow("return to desktop, activated") << desktop << "activate" << true;
        QTest::newRow("exit dialog, restored") << QStringList{"minimize"} << "restore" << true;
        QTest::newRow("browser launched, activated")
            << QStringList{"setAlwaysOnTop off", "lower"} << "activate" << true;
        QTest::newRow("file dialog, activated") << handOver << "activate" << false;
        QTest::newRow("file dialog, restored") << handOver << "restore" << false;
        QTest::newRow("file dialog closed, activated")
            << QStringList{"setAlwaysOnTop off", "setAlwaysOnTop on"} << "activate" << false;
    }
    void windowComesBack() {
        QFETCH(QStringList, away);
        QFETCH(QString, back);
        QFETCH(bool, kioskForm);
        TempHome home;
        RecordingWindowControl window;
        window.fullScreen = window.alwaysOnTop = window.visible = true;
        KioskAppState state;
        KioskAppState::Sources sources;
        sources.window = &window;
        state.start(sources);
        for (const QString& step : away) {
            if (step == "setAlwaysOnTop off") window.setAlwaysOnTop(false);
            if (step == "setAlwaysOnTop on") window.setAlwaysOnTop(true);
            if (step == "setFullScreen off") window.setFullScreen(false);
            if (step == "minimize") window.minimize();
            if (step == "lower") window.lower();
        }
        const bool formBefore = window.fullScreen && window.alwaysOnTop;
        window.calls.clear();
        if (back == "restore") {
            window.simulateRestoreFromTaskBar();
        } else {
            window.simulateActivation();
        }
        if (kioskForm) {
            QCOMPARE(window.calls, (QStringList{"setFullScreen on", "setAlwaysOnTop on"}));
            QVERIFY(window.fullScreen && window.alwaysOnTop);
        } else {
            QCOMPARE(window.calls, QStringList());
            QCOMPARE(window.fullScreen && window.alwaysOnTop, formBefore);
        }
    }

    void disposedStateIgnoresEverything() {
        TempHome home;
        ScopedFakeClock clock;
        QWidget window;
        OverlayHost overlay(&window);
        overlay.makeRoot();
        MethodChannel channel("test/device");
        KioskAppState state;
        KioskAppState::Sources sources;
        sources.deviceChannel = &channel;
        state.start(sources);
        channel.invokeFromNative("onUsbDeviceDetached");
        QVERIFY(state.isDeviceDebouncePending());
        state.dispose();
        QVERIFY(!state.isDeviceDebouncePending());
        clock->advance(5000);
        AppEventBus::instance().post("打印失败: x");
        QCoreApplication::processEvents();
        QCOMPARE(overlay.dialogs().size(), 0);
        // The channel handler stays installed and still answers.
        const auto answer = channel.invokeFromNative("onUsbDeviceDetached");
        QVERIFY(answer && answer->isNull());
    }

    void dialogScreenshots_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("zh") << "zh";
        QTest::newRow("en") << "en";
    }
    void dialogScreenshots() {
        QFETCH(QString, language);
        Booth booth(language);
        ProcessExit::setExitFunction([](int) {});
        runStep(booth, "device detach");
        booth.clock->advance(2000);
        booth.settle();
        QVERIFY(!saveScreenshot(booth.app.get(), "usb_disconnected_dialog_" + language).isEmpty());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);  // the remote picks the button
        QVERIFY(!saveScreenshot(booth.app.get(), "usb_disconnected_dialog_focused_" + language).isEmpty());
        AppEventBus::instance().post(language == "en" ? "打印失败: Printer is out of paper"
                                                      : "打印失败: 打印机缺纸，请补充相纸后重试");
        QCoreApplication::processEvents();
        booth.settle();
        QVERIFY(!saveScreenshot(booth.app.get(), "printer_error_dialog_" + language).isEmpty());
    }
};

LUMORA_TEST_MAIN(TestKioskApp)
#include "tst_kiosk_app.moc"
