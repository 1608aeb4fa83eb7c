// The kiosk window's ways out and back on a real X display with openbox:
// the login's "返回桌面" and the home exit dialog's "确定退出" pressed
// through the X server, the window brought back the way a task bar does,
// and the window manager's view of it read with xprop. Run by
// kiosk_window_check.sh inside its xvfb-run with openbox.
#include <QAbstractButton>
#include <QFileDialog>
#include <QProcess>
#include <QScreen>

#include "app/app_router.h"
#include "app/file_picker.h"
#include "app/overlay_host.h"
#include "console/ui/admin_console_dialog.h"
#include "console/ui/console_alert.h"
#include "console/ui/console_widgets.h"
#include "guest/ui/exit_dialog.h"
#include "guest/ui/home_screen.h"
#include "guest/ui/login_screen.h"
#include "shell/kiosk_app.h"
#include "shell/startup.h"
#include "support/recording_platform.h"
#include "support/test_main.h"
#include "support/x_walk.h"

namespace {

using xwalk::waitFor;

QString xprop(WId window, const QString& property) {
    QProcess process;
    process.start(QStringLiteral("xprop"),
                  {QStringLiteral("-id"), QString::number(window), property});
    process.waitForFinished(5000);
    return QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError())
        .trimmed();
}

QString netWmState(WId window) { return xprop(window, QStringLiteral("_NET_WM_STATE")); }

bool isHidden(WId window) {
    return netWmState(window).contains(QLatin1String("_NET_WM_STATE_HIDDEN"));
}

// Above, full screen, not hidden, as the window manager has it.
bool inKioskForm(WId window) {
    const QString state = netWmState(window);
    return state.contains(QLatin1String("_NET_WM_STATE_ABOVE")) &&
           state.contains(QLatin1String("_NET_WM_STATE_FULLSCREEN")) &&
           !state.contains(QLatin1String("_NET_WM_STATE_HIDDEN"));
}

bool xdotool(const QStringList& arguments) {
    return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
}

QString xdotoolOutput(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    process.waitForFinished(5000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

WId activeWindow() { return xdotoolOutput({QStringLiteral("getactivewindow")}).toULongLong(); }

// The managed windows from the bottom of the stack to its top.
QList<WId> stacking() {
    QProcess process;
    process.start(QStringLiteral("xprop"),
                  {QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST_STACKING")});
    process.waitForFinished(5000);
    const QString text = QString::fromUtf8(process.readAllStandardOutput());
    QList<WId> windows;
    const qsizetype hash = text.indexOf(QLatin1Char('#'));
    if (hash < 0) return windows;
    for (const QString& part : text.mid(hash + 1).split(QLatin1Char(','), Qt::SkipEmptyParts))
        windows << part.trimmed().toULongLong(nullptr, 16);
    return windows;
}

// The stack as "kiosk", "browser" or the window's id, bottom first.
QString stackingText(WId kiosk, WId browser) {
    QStringList names;
    for (WId window : stacking()) {
        names << (window == kiosk     ? QStringLiteral("kiosk")
                  : window == browser ? QStringLiteral("browser")
                                      : QString::number(window));
    }
    return names.join(QLatin1Char(' '));
}

}  // namespace

class KioskWindowProbe : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        m_window = xwalk::startBooth(m_booth);
        QVERIFY2(m_window, "the booth did not come up full screen");
        m_wid = m_window->windowHandle()->winId();
        QVERIFY2(waitFor([&] { return inKioskForm(m_wid); }, 20000), qPrintable(netWmState(m_wid)));
    }

    // Each way the booth minimises itself, then a restore the way a task bar
    // does it (the window manager's activation) or by mapping the window.
    void minimiseAndRestore_data() {
        QTest::addColumn<QString>("away");
        QTest::addColumn<QString>("back");
        QTest::newRow("return to desktop, activated") << "desktop"
                                                      << "windowactivate";
        QTest::newRow("return to desktop, mapped") << "desktop"
                                                   << "windowmap";
        QTest::newRow("exit dialog, activated") << "exit"
                                                << "windowactivate";
        QTest::newRow("exit dialog, mapped") << "exit"
                                             << "windowmap";
    }
    void minimiseAndRestore() {
        QFETCH(QString, away);
        QFETCH(QString, back);
        QVERIFY2(waitFor([&] { return inKioskForm(m_wid); }, 10000),
                 qPrintable("not in kiosk form at the start: " + netWmState(m_wid)));
        AppRouter* router = m_window->router();
        if (away == QLatin1String("desktop")) {
            router->go(QStringLiteral("/login"));
            auto* login = qobject_cast<LoginScreen*>(router->currentScreen());
            QVERIFY(login);
            auto* button = login->findChild<QAbstractButton*>(QStringLiteral("toolbar_desktop"));
            QVERIFY(button);
            xwalk::settle(300);
            QVERIFY(xwalk::xClick(button));
        } else {
            router->go(QStringLiteral("/home"));
            auto* home = qobject_cast<HomeScreen*>(router->currentScreen());
            QVERIFY(home);
            xwalk::settle(300);
            home->showExitDialog();
            xwalk::settle(OverlayHost::kTransitionMs + 200);
            auto* dialog = m_window->findChild<ExitDialog*>();
            QVERIFY(dialog);
            QVERIFY(xwalk::xClick(dialog->confirmButton()));
        }
        QVERIFY2(waitFor([&] { return isHidden(m_wid); }, 10000),
                 qPrintable("not minimised: " + netWmState(m_wid)));
        xwalk::settle(500);
        QVERIFY(xdotool({back, QString::number(m_wid)}));
        QVERIFY2(waitFor([&] { return inKioskForm(m_wid); }, 10000),
                 qPrintable("not back in kiosk form: " + netWmState(m_wid)));
        // And it stays so once the window manager has acted on everything.
        xwalk::settle(1500);
        QVERIFY2(inKioskForm(m_wid), qPrintable("kiosk form lost again: " + netWmState(m_wid)));
        QCOMPARE(m_window->size(), m_window->screen()->size());
    }

    // The admin console page opened in the browser: the kiosk steps below
    // the browser's window without minimising; once that window closes the
    // kiosk is active again and back in kiosk form.
    void browserLaunchAndBack() {
        QVERIFY2(waitFor([&] { return inKioskForm(m_wid); }, 10000),
                 qPrintable("not in kiosk form at the start: " + netWmState(m_wid)));
        m_window->router()->go(QStringLiteral("/login"));
        // The browser: a window of another program, opened when launched.
        QProcess browser;
        RecordingUrlLauncher launcher;
        launcher.onLaunch = [&] {
            browser.start(QStringLiteral("xmessage"),
                          {QStringLiteral("-title"), QStringLiteral("Launched browser"),
                           QStringLiteral("-geometry"), QStringLiteral("600x300+100+100"),
                           QStringLiteral("the admin console page")});
        };
        ConsoleAlert* chooser = OpenConsoleChooser::show();
        QVERIFY(chooser);
        xwalk::settle(OverlayHost::kTransitionMs + 200);
        QVERIFY(xwalk::xClick(chooser->findChild<ConsoleButton*>(QStringLiteral("browserButton"))));
        QVERIFY(waitFor([&] { return !launcher.launched.isEmpty(); }, 5000));
        QVERIFY(browser.waitForStarted(5000));
        WId launched = 0;
        QVERIFY(waitFor(
            [&] {
                launched =
                    xdotoolOutput({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                   QStringLiteral("--name"), QStringLiteral("^Launched browser$")})
                        .section(QLatin1Char('\n'), 0, 0)
                        .toULongLong();
                return launched != 0;
            },
            10000));
        // The browser in front and active, the kiosk below it, neither
        // minimised nor on top.
        QVERIFY2(waitFor(
                     [&] {
                         const QList<WId> order = stacking();
                         return activeWindow() == launched && order.indexOf(m_wid) >= 0 &&
                                order.indexOf(m_wid) < order.indexOf(launched);
                     },
                     10000),
                 qPrintable(QStringLiteral("the browser is not in front: active %1, stacking %2")
                                .arg(activeWindow())
                                .arg(stackingText(m_wid, launched))));
        const QString aside = netWmState(m_wid);
        QVERIFY2(!aside.contains(QLatin1String("_NET_WM_STATE_HIDDEN")), qPrintable(aside));
        QVERIFY2(!aside.contains(QLatin1String("_NET_WM_STATE_ABOVE")), qPrintable(aside));

        // The booth has seen the browser take over (Qt lets a focus change
        // settle for a moment before it tells of it).
        QVERIFY(waitFor([&] { return !m_window->windowHandle()->isActive(); }, 10000));

        // The operator closes the browser.
        browser.terminate();
        QVERIFY(browser.waitForFinished(5000));
        QVERIFY2(waitFor([&] { return inKioskForm(m_wid) && activeWindow() == m_wid; }, 10000),
                 qPrintable(
                     QStringLiteral("not back in kiosk form: %1, active %2 (kiosk %3), stacking %4")
                         .arg(netWmState(m_wid))
                         .arg(activeWindow())
                         .arg(m_wid)
                         .arg(stackingText(m_wid, launched))));
        xwalk::settle(1500);
        QVERIFY2(inKioskForm(m_wid), qPrintable("kiosk form lost again: " + netWmState(m_wid)));
        QCOMPARE(m_window->size(), m_window->screen()->size());
    }

    // With the booth's own file dialog open, the kiosk made active again
    // (another program in between) stays off top; it is back on top once
    // the dialog has closed.
    void fileDialogKeepsItsPlace() {
        QVERIFY2(waitFor([&] { return inKioskForm(m_wid); }, 10000),
                 qPrintable("not in kiosk form at the start: " + netWmState(m_wid)));
        pickFileLoweringTopmost(PickFileType::image);
        QFileDialog* dialog = nullptr;
        QVERIFY(waitFor(
            [&] {
                dialog = m_window->findChild<QFileDialog*>();
                return dialog && dialog->isVisible() && dialog->windowHandle() &&
                       dialog->windowHandle()->isExposed();
            },
            10000));
        const WId dialogWid = dialog->windowHandle()->winId();
        QProcess other;
        other.start(QStringLiteral("xmessage"),
                    {QStringLiteral("-title"), QStringLiteral("Another program"),
                     QStringLiteral("another program")});
        QVERIFY(other.waitForStarted(5000));
        QVERIFY(waitFor([&] { return !m_window->windowHandle()->isActive(); }, 10000));
        QVERIFY(xdotool({QStringLiteral("windowactivate"), QString::number(m_wid)}));
        QVERIFY(waitFor([&] { return m_window->windowHandle()->isActive(); }, 10000));
        xwalk::settle(1000);
        const QString held = netWmState(m_wid);
        QVERIFY2(!held.contains(QLatin1String("_NET_WM_STATE_ABOVE")), qPrintable(held));
        const QList<WId> order = stacking();
        QVERIFY2(
            order.indexOf(m_wid) < order.indexOf(dialogWid),
            qPrintable("the kiosk lies over its file dialog: " + stackingText(m_wid, dialogWid)));
        other.terminate();
        other.waitForFinished(5000);
        dialog->reject();
        QVERIFY2(waitFor([&] { return inKioskForm(m_wid); }, 10000),
                 qPrintable("not back in kiosk form: " + netWmState(m_wid)));
    }

private:
    BoothStartup m_booth;
    KioskApp* m_window = nullptr;
    WId m_wid = 0;
};

LUMORA_TEST_MAIN(KioskWindowProbe)
#include "kiosk_window_probe.moc"
