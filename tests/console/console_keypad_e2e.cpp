// The operator console by keys alone, on a real X display with a window
// manager, against the demo backend running as its own process: bind the
// booth, verify as administrator, open "Manage Events", open an event's
// form and back out to the login screen. Keys go in through the X server
// (xdotool), as a USB keypad's would. Run by xvfb_walk.sh under xvfb-run
// with openbox.
#include <QAbstractButton>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>

#include "api/api_service.h"
#include "api/app_http_overrides.h"
#include "app/app_router.h"
#include "app/overlay_host.h"
#include "app/preference_store.h"
#include "console/ui/activity_card.h"
#include "console/ui/activity_form_text_field.h"
#include "console/ui/admin_console_dialog.h"
#include "console/ui/bind_device_dialog.h"
#include "console/ui/console_widgets.h"
#include "console/ui/create_activity_screen.h"
#include "console/ui/manage_activity_screen.h"
#include "guest/ui/login_screen.h"
#include "guest/ui/login_widgets.h"
#include "shell/kiosk_app.h"
#include "shell/startup.h"
#include "support/screenshot.h"
#include "support/temp_home.h"
#include "support/test_main.h"

namespace {

bool waitFor(const std::function<bool()>& predicate, int ms = 10000) {
    QElapsedTimer timer;
    timer.start();
    while (!predicate()) {
        if (timer.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// A key through the X server to the focused window.
bool xKey(const QString& name) {
    const bool sent = QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), name}) == 0;
    QTest::qWait(60);
    return sent;
}

// Text typed key by key through the X server.
bool xType(const QString& text) {
    const bool sent = QProcess::execute(QStringLiteral("xdotool"),
                                        {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"),
                                         text}) == 0;
    QTest::qWait(100);
    return sent;
}

QPoint centre(const QWidget* widget) { return widget->mapToGlobal(widget->rect().center()); }

// Moves the focus to target with the arrow keys, one key at a time towards
// it, as an operator with a keypad would.
bool arrowTo(QWidget* target) {
    for (int step = 0; step < 40; ++step) {
        QWidget* focus = QApplication::focusWidget();
        if (focus == target || (focus && target->isAncestorOf(focus))) return true;
        QString key = QStringLiteral("Down");
        if (focus) {
            const QPoint delta = centre(target) - centre(focus);
            if (std::abs(delta.y()) > std::max(target->height(), focus->height()) / 2) {
                key = delta.y() > 0 ? QStringLiteral("Down") : QStringLiteral("Up");
            } else {
                key = delta.x() > 0 ? QStringLiteral("Right") : QStringLiteral("Left");
            }
        }
        if (!xKey(key)) return false;
        waitFor([&] { return QApplication::focusWidget() != focus; }, 1500);
    }
    return QApplication::focusWidget() == target;
}

// Fills a field cell by keys: Enter starts editing, the text is typed and
// Enter submits it.
bool fillCell(ConsoleFieldCell* cell, const QString& text) {
    if (!arrowTo(cell)) return false;
    if (!xKey(QStringLiteral("Return"))) return false;
    if (!waitFor([&] { return cell->isEditing(); }, 3000)) return false;
    if (!xType(text)) return false;
    if (!waitFor([&] { return cell->text() == text; }, 3000)) return false;
    return xKey(QStringLiteral("Return"));
}

template <typename T>
T* topDialog(KioskApp* window) {
    DialogRoute* route = window->overlay()->topDialog();
    return route ? qobject_cast<T*>(route->content()) : nullptr;
}

// The demo backend as its own process, and what it prints at start.
struct DemoProcess {
    QProcess process;
    QString origin;
    QString operatorPassword;
    QByteArray caPem;

    bool start(const QString& stateDir, QString* why) {
        process.setProgram(QStringLiteral(LUMORA_DEMO_BACKEND_PATH));
        process.setArguments({QStringLiteral("--state-dir"), stateDir, QStringLiteral("--code"),
                              QStringLiteral("271828")});
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start();
        if (!process.waitForStarted(10000)) {
            *why = process.errorString();
            return false;
        }
        QString caPath;
        QByteArray out;
        QElapsedTimer timer;
        timer.start();
        while (operatorPassword.isEmpty() && timer.elapsed() < 30000) {
            if (!process.waitForReadyRead(500) && process.state() != QProcess::Running) break;
            out += process.readAllStandardOutput();
            // Whole lines only: a line may arrive in pieces.
            const QByteArray complete = out.left(out.lastIndexOf('\n') + 1);
            for (const QString& line : QString::fromUtf8(complete).split(QLatin1Char('\n'))) {
                if (line.startsWith(QLatin1String("CA certificate: "))) caPath = line.mid(16).trimmed();
                if (line.startsWith(QLatin1String("Listening: "))) origin = line.mid(11).trimmed();
                if (line.startsWith(QLatin1String("Demo operator: "))) {
                    const qsizetype slash = line.lastIndexOf(QLatin1String(" / "));
                    if (slash > 0) operatorPassword = line.mid(slash + 3).trimmed();
                }
            }
        }
        QFile ca(caPath);
        if (origin.isEmpty() || operatorPassword.isEmpty() || !ca.open(QIODevice::ReadOnly)) {
            *why = QStringLiteral("the demo backend printed: ") + QString::fromUtf8(out) +
                   QString::fromUtf8(process.readAllStandardError());
            return false;
        }
        caPem = ca.readAll();
        return true;
    }
    ~DemoProcess() {
        if (process.state() == QProcess::NotRunning) return;
        process.terminate();
        if (!process.waitForFinished(5000)) process.kill();
        process.waitForFinished(2000);
    }
};

}  // namespace

class TestConsoleKeypadE2e : public QObject {
    Q_OBJECT
private slots:
    void bindVerifyManageEditAndBack() {
        TempHome home;
        QTemporaryDir state;
        QVERIFY(state.isValid());
        DemoProcess demo;
        QString why;
        QVERIFY2(demo.start(state.path(), &why), qPrintable(why));
        home.writeSettings(QStringLiteral(R"({"appBaseUrl": "%1", "adminBaseUrl": "%1"})")
                               .arg(demo.origin)
                               .toUtf8());
        ApiService::resetInstance();

        BoothStartup booth;
        bool started = false;
        connect(&booth, &BoothStartup::started, this, [&] { started = true; });
        booth.run();
        // The booth trusts its built-in root; this run trusts the demo's CA.
        AppHttpOverrides::install(demo.caPem);
        QVERIFY(waitFor([&] { return started; }, 20000));
        KioskApp* window = booth.window();
        QVERIFY(QTest::qWaitForWindowActive(window, 10000));
        QVERIFY(waitFor([&] { return window->width() == window->screen()->size().width(); }, 30000));
        auto* login = qobject_cast<LoginScreen*>(window->router()->currentScreen());
        QVERIFY(login);

        // Bind: "User Login" on the toolbar, the account and the password.
        auto* userLogin = login->toolbar()->findChild<QWidget*>(QStringLiteral("toolbar_user_login"));
        QVERIFY(userLogin);
        QVERIFY(arrowTo(userLogin));
        QVERIFY(xKey(QStringLiteral("Return")));
        QVERIFY(waitFor([&] { return topDialog<BindDeviceDialog>(window) != nullptr; }));
        auto* bind = topDialog<BindDeviceDialog>(window);
        QVERIFY(waitFor([&] { return bind->holdsFocus(); }));
        QVERIFY(fillCell(bind->accountCell(), QStringLiteral("demo")));
        // The account's Enter moves on to the password cell.
        QVERIFY(waitFor([&] { return QApplication::focusWidget() == bind->passwordCell(); }, 3000));
        QVERIFY(fillCell(bind->passwordCell(), demo.operatorPassword));
        QVERIFY(waitFor([&] { return window->overlay()->dialogs().isEmpty(); }, 15000));
        QVERIFY(PreferenceStore::instance().getBool(QStringLiteral("isDeviceBound")).value_or(false));

        // Verify: "Events" on the toolbar, the login name and the password.
        QWidget* events = nullptr;
        QVERIFY(waitFor([&] {
            events = login->toolbar()->findChild<QWidget*>(QStringLiteral("toolbar_events"));
            return events && events->isVisible();
        }));
        QVERIFY(arrowTo(events));
        QVERIFY(xKey(QStringLiteral("Return")));
        QVERIFY(waitFor([&] { return topDialog<AdminConsoleDialog>(window) != nullptr; }));
        QPointer<AdminConsoleDialog> admin = topDialog<AdminConsoleDialog>(window);
        QVERIFY(waitFor([&] { return admin->holdsFocus(); }));
        QVERIFY(fillCell(admin->loginNameCell(), QStringLiteral("demo")));
        QVERIFY(waitFor([&] { return QApplication::focusWidget() == admin->passwordCell(); }, 3000));
        QVERIFY(fillCell(admin->passwordCell(), demo.operatorPassword));
        QVERIFY(waitFor([&] { return admin->isVerified(); }, 15000));
        QCOMPARE(admin->editionLevel(), 2);

        // "Manage Events" lists the demo events.
        ConsoleCard* manage = admin->card(AdminConsoleDialog::Card::manageEvents);
        QVERIFY(waitFor([&] { return manage->isVisible(); }));
        QVERIFY(arrowTo(manage));
        QVERIFY(xKey(QStringLiteral("Return")));
        QVERIFY(waitFor([&] { return window->router()->currentPath() == QLatin1String("/manage_activity"); }));
        auto* list = qobject_cast<ManageActivityScreen*>(window->router()->currentScreen());
        QVERIFY(list);
        QVERIFY(waitFor([&] { return !list->isLoading() && !list->cards().isEmpty(); }, 15000));
        QVERIFY(!list->errorText());

        // An event's form: the edit button of the first card.
        ConsoleButton* edit = list->cards().first()->actionButton(ActivityCard::Action::edit);
        QVERIFY(edit);
        QVERIFY(arrowTo(edit));
        QVERIFY(xKey(QStringLiteral("Return")));
        QVERIFY(waitFor([&] { return window->router()->currentPath() == QLatin1String("/create_activity"); }));
        auto* form = qobject_cast<CreateActivityScreen*>(window->router()->currentScreen());
        QVERIFY(form);
        QVERIFY(waitFor([&] { return form->view() == CreateActivityScreen::View::form; }, 15000));
        QVERIFY(!form->nameField()->text().isEmpty());

        // Back out: the form, the list, then the console dialog closes.
        QVERIFY(arrowTo(form->backButton()));
        QVERIFY(xKey(QStringLiteral("Return")));
        QVERIFY(waitFor([&] { return window->router()->currentPath() == QLatin1String("/manage_activity"); }));
        list = qobject_cast<ManageActivityScreen*>(window->router()->currentScreen());
        QVERIFY(list);
        QVERIFY(arrowTo(list->backButton()));
        QVERIFY(xKey(QStringLiteral("Return")));
        QVERIFY(waitFor([&] { return window->router()->currentPath() == QLatin1String("/login"); }));
        QVERIFY(waitFor([&] { return admin && topDialog<AdminConsoleDialog>(window) == admin; }));
        QVERIFY(xKey(QStringLiteral("Escape")));
        QVERIFY(waitFor([&] { return window->overlay()->dialogs().isEmpty(); }));
        QVERIFY(qobject_cast<LoginScreen*>(window->router()->currentScreen()));
    }
};

LUMORA_TEST_MAIN(TestConsoleKeypadE2e)
#include "console_keypad_e2e.moc"
