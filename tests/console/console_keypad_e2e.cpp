// The operator console by keys alone, on a real X display with a window
// manager, against the demo backend running as its own process: bind the
// booth, verify as administrator, open "Manage Events", open an event's
// form and back out to the login screen. On the way the first event's
// photo wall opens in the admin web view. Keys go in through the X server
// (xdotool), as a USB keypad's would. Run by xvfb_walk.sh on a private Xvfb
// server with openbox.
#include <QAbstractButton>
#include <QDir>
#include <QImage>
#include <QScreen>
#include <QTemporaryDir>

#include "api/api_service.h"
#include "app/app_router.h"
#include "app/overlay_host.h"
#include "app/preference_store.h"
#include "console/ui/activity_card.h"
#include "console/ui/activity_form_text_field.h"
#include "console/ui/admin_web_view_screen.h"
#include "console/ui/admin_console_dialog.h"
#include "console/ui/bind_device_dialog.h"
#include "console/ui/console_widgets.h"
#include "console/ui/create_activity_screen.h"
#include "console/ui/manage_activity_screen.h"
#include "guest/ui/login_screen.h"
#include "guest/ui/login_widgets.h"
#include "platform/web_view_module.h"
#include "shell/kiosk_app.h"
#include "shell/startup.h"
#include "support/temp_home.h"
#include "support/test_main.h"
#include "support/x_walk.h"

namespace {

using xwalk::arrowTo;
using xwalk::waitFor;
using xwalk::xKey;
using xwalk::xType;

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

}  // namespace

class TestConsoleKeypadE2e : public QObject {
    Q_OBJECT
private slots:
    void bindVerifyManageEditAndBack() {
        TempHome home;
        QTemporaryDir state;
        QVERIFY(state.isValid());
        xwalk::DemoProcess demo;
        QVERIFY2(demo.start(QStringLiteral(LUMORA_DEMO_BACKEND_PATH), state.path(), QStringLiteral("271828")),
                 qPrintable(demo.output));
        // The admin pages load Qt WebEngine from its module in the build.
        WebViewModule::setDirectory(QStringLiteral(LUMORA_WEBENGINE_MODULE_DIR));
        home.writeSettings(demo.settings());
        ApiService::resetInstance();

        BoothStartup booth;
        KioskApp* window = xwalk::startBooth(booth, demo.caPem);
        QVERIFY2(window, "the booth did not come up full screen");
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

        // The first event's photo wall in the admin web view, on Qt WebEngine
        // against the demo's page; its close button leads back to the list.
        ConsoleButton* wall = list->cards().first()->actionButton(ActivityCard::Action::photoWall);
        QVERIFY(wall);
        QVERIFY(arrowTo(wall));
        QVERIFY(xKey(QStringLiteral("Return")));
        QVERIFY(waitFor([&] { return window->router()->currentPath() == QLatin1String("/admin_webview"); }));
        auto* web = qobject_cast<AdminWebViewScreen*>(window->router()->currentScreen());
        QVERIFY(web);
        // The kiosk leaves always-on-top and stays full screen, undecorated.
        const auto fullScreen = [&] {
            return window->isFullScreen() && window->frameGeometry() == window->screen()->geometry();
        };
        QVERIFY2(waitFor(fullScreen, 5000), "the kiosk left full screen for the web view");
        QVERIFY2(waitFor([&] { return web->webView()->isInitialized() && !web->isLoading(); }, 60000),
                 "the admin web view did not load its page");
        QCOMPARE(web->webView()->control()->currentUrl().path(), QString("/photo_wall_carousel.html"));
        // The page as the X server shows it (Chromium paints outside the
        // widget grab): its light heading on the dark page, once painted.
        QImage shown;
        const auto painted = [&] {
            shown = window->screen()->grabWindow(0).toImage();
            bool dark = false, light = false;
            for (int y = 0; y < shown.height() / 3; y += 4)
                for (int x = 0; x < shown.width() / 3; x += 4) {
                    const int grey = qGray(shown.pixel(x, y));
                    dark = dark || grey < 60;
                    light = light || grey > 200;
                }
            return dark && light;
        };
        QVERIFY2(waitFor(painted, 20000), "the photo wall page was not painted");
        QDir().mkpath(QStringLiteral(LUMORA_SCREENSHOT_DIR));
        shown.save(QStringLiteral(LUMORA_SCREENSHOT_DIR "/console_walk_photo_wall.png"));
        QVERIFY(xwalk::xClick(web->closeButton()));
        QVERIFY(waitFor([&] { return window->router()->currentPath() == QLatin1String("/manage_activity"); }));
        QVERIFY2(waitFor(fullScreen, 5000), "the kiosk left full screen when the web view closed");
        list = qobject_cast<ManageActivityScreen*>(window->router()->currentScreen());
        QVERIFY(list);
        QVERIFY(waitFor([&] { return !list->isLoading() && !list->cards().isEmpty(); }, 15000));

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
