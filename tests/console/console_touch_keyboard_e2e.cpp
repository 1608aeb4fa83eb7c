// The device binding and the verification dialogs by touch alone, on a real
// X display of a small kiosk's size (1280x800) with openbox, with Qt's
// virtual keyboard as the booth chooses it: a tap on a field brings the
// keyboard up above the full-screen, always-on-top kiosk window, the field
// and the dialog's button stay in view above it, taps on its keys type, a
// tap on the button sends the form, and closing the keyboard puts the focus
// where the dialog's rules say. Taps go in through the X server (xdotool).
// Run by xvfb_walk.sh once per language: "chinese" or "english" as the
// argument. With the keyboard open, a finger's tap (a press, small moves
// and the release, the booth's event loop running meanwhile) on the
// dialogs' buttons and the event form's sends once, one row of
// oneTapSends or eventFormSavesByOneTap per run, against the fake backend.
#include <QDateTime>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QInputMethod>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QWindow>

#include "api/api_service.h"
#include "app/app_paths.h"
#include "app/app_router.h"
#include "app/overlay_host.h"
#include "app/preference_store.h"
#include "console/admin_session_rules.h"
#include "console/ui/activity_form_text_field.h"
#include "console/ui/admin_console_dialog.h"
#include "console/ui/bind_device_dialog.h"
#include "console/ui/console_widgets.h"
#include "console/ui/create_activity_screen.h"
#include "guest/ui/login_screen.h"
#include "guest/ui/login_widgets.h"
#include "keyboard_panel.h"
#include "platform/booth_module.h"
#include "platform/on_screen_keyboard.h"
#include "shell/kiosk_app.h"
#include "shell/startup.h"
#include "support/fake_backend.h"
#include "support/temp_home.h"
#include "support/x_walk.h"

namespace {

using xwalk::waitFor;

bool xTapAt(QPoint at) {
    const bool sent = QProcess::execute(QStringLiteral("xdotool"),
                                        {QStringLiteral("mousemove"), QString::number(at.x()),
                                         QString::number(at.y()), QStringLiteral("click"), QStringLiteral("1")}) == 0;
    xwalk::settle(60);
    return sent;
}

// A finger's tap: the press, a few small moves and, 300 ms later, the release.
bool xTapSlowly(const QWidget* widget) { return xwalk::xTouchTap(widget, 300); }

using KeyboardPanel::keyCentre;

bool tapKeys(const QString& text) {
    for (const QChar c : text) {
        const QPoint at = keyCentre(QString(c));
        if (at.isNull() || !xTapAt(at)) return false;
    }
    return true;
}

// The keyboard's panel on the screen.
QRect keyboardArea(const QScreen* screen) {
    const int height = int(QGuiApplication::inputMethod()->keyboardRectangle().height());
    return {0, screen->geometry().bottom() + 1 - height, screen->geometry().width(), height};
}

// Whether all of widget is shown, none of it scrolled out of its dialog, and
// above the keyboard's panel.
bool shownAboveKeyboard(const QWidget* widget) {
    const QRect rect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
    return rect.bottom() < keyboardArea(widget->screen()).top() &&
           widget->visibleRegion().boundingRect().size() == widget->size();
}

QString placesOf(const QWidget* field, const QWidget* button) {
    const auto place = [](const QWidget* widget) {
        const QRect rect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
        const QRect shown = widget->visibleRegion().boundingRect();
        return QStringLiteral("%1: %2,%3 %4x%5 (%6x%7 shown)")
            .arg(widget->objectName())
            .arg(rect.x())
            .arg(rect.y())
            .arg(rect.width())
            .arg(rect.height())
            .arg(shown.width())
            .arg(shown.height());
    };
    return place(field) + QStringLiteral("; ") + place(button) +
           QStringLiteral("; keyboard from y %1").arg(keyboardArea(field->screen()).top());
}

// The field being edited and the button that sends the form, both in view
// above the keyboard once the dialog has moved.
#define VERIFY_SHOWN_ABOVE_KEYBOARD(field, button)                                                         \
    QVERIFY2(waitFor([&] { return shownAboveKeyboard(field) && shownAboveKeyboard(button); }, 5000), \
             qPrintable(placesOf(field, button)))

// The share of pixels that differ between two grabs of the same rectangle.
double changedShare(const QImage& a, const QImage& b) {
    if (a.size() != b.size() || a.isNull()) return 0;
    qint64 changed = 0;
    for (int y = 0; y < a.height(); y += 2) {
        for (int x = 0; x < a.width(); x += 2) changed += a.pixel(x, y) != b.pixel(x, y);
    }
    return double(changed) / (double(a.width() / 2) * double(a.height() / 2));
}

QString saveScreen(QScreen* screen, const QString& name) {
    const QString dir = QStringLiteral(LUMORA_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    return screen->grabWindow(0).save(path, "PNG") ? path : QString();
}

}  // namespace

template <typename Dialog>
Dialog* topDialog(KioskApp* window) {
    DialogRoute* route = window->overlay()->topDialog();
    return route ? qobject_cast<Dialog*>(route->content()) : nullptr;
}

namespace {

const char* kProducts = R"({"code":0,"data":{"records":[
    {"serviceProductId":5,"name":"婚礼全天套餐","serviceDuration":24,"orderPrice":"1999"}]}})";

// The booth against the fake backend (its requests recorded), at the login
// screen, in language, bound or not. What the backend answers is scripted
// before start.
struct TapBooth {
    bool start(const QString& language, bool bound) {
        if (!backend.start()) return fail(backend.errorText());
        home.writeSettings(QStringLiteral(R"({"appBaseUrl": "%1", "adminBaseUrl": "%2"})")
                               .arg(backend.origin(), backend.adminOrigin())
                               .toUtf8());
        PreferenceStore::instance().setString(QStringLiteral("app_locale"), language);
        if (bound) PreferenceStore::instance().setBool(QStringLiteral("isDeviceBound"), true);
        ApiService::resetInstance();
        window = xwalk::startBooth(booth, FakeBackend::caPem());
        if (!window) return fail(QStringLiteral("the booth did not come up full screen"));
        if (window->screen()->size() != QSize(1280, 800))
            return fail(QStringLiteral("not a 1280x800 screen"));
        login = qobject_cast<LoginScreen*>(window->router()->currentScreen());
        return login || fail(QStringLiteral("the booth did not open the login screen"));
    }
    // Once it is shown.
    QWidget* toolbarButton(const char* name) const {
        QWidget* button = nullptr;
        waitFor([&] {
            button = login->toolbar()->findChild<QWidget*>(QString::fromLatin1(name));
            return button && button->isVisible();
        });
        return button;
    }
    bool fail(const QString& why) {
        error = why;
        return false;
    }

    TempHome home;
    FakeBackend backend;
    BoothStartup booth;
    KioskApp* window = nullptr;
    LoginScreen* login = nullptr;
    QString error;
};

}  // namespace

class TestConsoleTouchKeyboardE2e : public QObject {
    Q_OBJECT
private slots:
    void chinese() { walkByTouch(QStringLiteral("zh")); }
    void english() { walkByTouch(QStringLiteral("en")); }

    // One row per run: the booth starts once in a process.
    void oneTapSends_data() {
        QTest::addColumn<bool>("verify");
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("holdMs");
        for (const bool verify : {false, true}) {
            for (const QString& language : {QStringLiteral("en"), QStringLiteral("zh")}) {
                for (const int holdMs : {60, 300}) {
                    QTest::addRow("%s_%s_%dms", verify ? "verify" : "bind", qPrintable(language),
                                  holdMs)
                        << verify << language << holdMs;
                }
            }
        }
    }

    // The keyboard open on the password: a finger's tap beside the fields
    // closes it and sends nothing; then, the keyboard open again, one tap
    // on the dialog's button sends the form once. The keyboard's panel
    // hides at the press, as the focus leaves the field for the button.
    void oneTapSends() {
        QFETCH(bool, verify);
        QFETCH(QString, language);
        QFETCH(int, holdMs);
        TapBooth rig;
        const QString path =
            verify ? QStringLiteral("/gm/account/login") : QStringLiteral("/api/app/b/device/bind");
        LoopbackReply accepted =
            LoopbackReply::envelope(0, QStringLiteral("success"), Json::object());
        if (verify) accepted.withCookie("GMSESSION=touch-tap; Path=/; Secure; HttpOnly");
        rig.backend.script(path, {accepted});
        QVERIFY2(rig.start(language, verify), qPrintable(rig.error));
        QVERIFY(xwalk::xTouchTap(
            rig.toolbarButton(verify ? "toolbar_events" : "toolbar_user_login"), 80));
        OperatorDialog* dialog = nullptr;
        QVERIFY(waitFor([&] {
            dialog = topDialog<OperatorDialog>(rig.window);
            return dialog && !rig.window->overlay()->isTransitioning() && dialog->holdsFocus();
        }));
        ConsoleFieldCell* name = nullptr;
        ConsoleFieldCell* password = nullptr;
        QWidget* button = nullptr;
        if (auto* admin = qobject_cast<AdminConsoleDialog*>(dialog)) {
            name = admin->loginNameCell();
            password = admin->passwordCell();
            button = admin->verifyButton();
        } else if (auto* bind = qobject_cast<BindDeviceDialog*>(dialog)) {
            name = bind->accountCell();
            password = bind->passwordCell();
            button = bind->loginButton();
        }
        QVERIFY2(name && button, "not the dialog the toolbar button opens");
        QCOMPARE(verify, qobject_cast<AdminConsoleDialog*>(dialog) != nullptr);
        const QRect resting = dialog->geometry();
        name->setText(QStringLiteral("demo"));
        password->setText(QStringLiteral("secret"));

        const auto openKeyboard = [&] {
            QVERIFY(xwalk::xTouchTap(password->lineEdit(), 80));
            QVERIFY2(waitFor([] { return KeyboardPanel::settled(); }, 30000),
                     "no keyboard came up for the password");
            QVERIFY(password->isEditing());
            VERIFY_SHOWN_ABOVE_KEYBOARD(password, button);
            QVERIFY(dialog->geometry().top() < resting.top());
        };
        openKeyboard();
        if (QTest::currentTestFailed()) return;

        // Beside the fields, on the panel's left margin: the keyboard closes,
        // and the focus goes to the button, which is not pressed.
        const QPoint beside(dialog->mapToGlobal(QPoint(8, 0)).x(), xwalk::centre(password).y());
        QVERIFY(dialog->geometry().contains(dialog->parentWidget()->mapFromGlobal(beside)));
        QVERIFY(xwalk::xTouchTap(beside, holdMs));
        QVERIFY(waitFor([] { return OnScreenKeyboard::instance().bottomInset() == 0; }, 10000));
        QVERIFY(waitFor([&] { return QApplication::focusWidget() == button; }, 5000));
        QVERIFY(waitFor([&] { return dialog->geometry() == resting; }, 5000));
        xwalk::settle(300);
        QCOMPARE(rig.backend.requestCount(path), 0);
        QCOMPARE(topDialog<OperatorDialog>(rig.window), dialog);

        openKeyboard();
        if (QTest::currentTestFailed()) return;
        QVERIFY(xwalk::xTouchTap(button, holdMs));
        QVERIFY2(waitFor([&] { return rig.backend.requestCount(path) > 0; }, 15000),
                 "the tap sent nothing");
        if (auto* admin = qobject_cast<AdminConsoleDialog*>(dialog)) {
            QVERIFY2(waitFor([&] { return admin->isVerified(); }, 15000),
                     qPrintable(admin->errorText()));
        } else {
            QVERIFY(waitFor([&] { return rig.window->overlay()->dialogs().isEmpty(); }, 15000));
        }
        // Long enough for a second press or the keyboard's Enter to have gone out.
        xwalk::settle(500);
        QCOMPARE(rig.backend.requestCount(path), 1);
        QCOMPARE(jsonText(rig.backend.requestsTo(path).first().json.value("userName", "")),
                 QStringLiteral("demo"));
    }

    void eventFormSavesByOneTap_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("holdMs");
        QTest::addRow("zh_60ms") << QStringLiteral("zh") << 60;
        QTest::addRow("en_300ms") << QStringLiteral("en") << 300;
    }

    // The event form scrolled to its button with the keyboard open on the
    // event's name: one tap on "save" saves (here: says what the form
    // lacks), though the keyboard closes at the press.
    void eventFormSavesByOneTap() {
        QFETCH(QString, language);
        QFETCH(int, holdMs);
        TapBooth rig;
        rig.backend.script(QStringLiteral("/gm/service/product/select/list"),
                           {LoopbackReply::json(Json::parse(kProducts))});
        // An operator verified a minute ago.
        QVERIFY(
            PreferenceStore::instance().setInt(AdminSessionRules::kLastAuthTimestampKey,
                                               QDateTime::currentMSecsSinceEpoch() - 60 * 1000));
        QVERIFY(PreferenceStore::instance().setString(AdminSessionRules::kSavedLoginAccountKey,
                                                      "demo"));
        QVERIFY(
            PreferenceStore::secrets().setString("admin_session_cookie", "GMSESSION=touch-tap"));
        QVERIFY2(rig.start(language, true), qPrintable(rig.error));
        QStringList snacks;
        QObject::connect(rig.window->overlay(), &OverlayHost::snackBarRequested,
                         [&](const QString& text) { snacks << text; });
        QVERIFY(xwalk::xTouchTap(rig.toolbarButton("toolbar_events"), 80));
        AdminConsoleDialog* admin = nullptr;
        QVERIFY(waitFor([&] {
            admin = topDialog<AdminConsoleDialog>(rig.window);
            return admin && admin->isVerified() && !rig.window->overlay()->isTransitioning();
        }));
        QVERIFY(xwalk::xTouchTap(admin->card(AdminConsoleDialog::Card::createEvent), 80));
        CreateActivityScreen* form = nullptr;
        QVERIFY(waitFor([&] {
            form = qobject_cast<CreateActivityScreen*>(rig.window->router()->currentScreen());
            return form && form->view() == CreateActivityScreen::View::form &&
                   !form->isLoadingProducts();
        }));
        xwalk::settle(400);

        ActivityFormTextField* name = form->nameField();
        QVERIFY(xwalk::xTouchTap(name->lineEdit(), 80));
        QVERIFY2(waitFor([] { return KeyboardPanel::settled(); }, 30000),
                 "no keyboard came up for the name");
        QVERIFY(tapKeys(QStringLiteral("party")));
        // The keyboard starts the name with a capital.
        const auto typed = [&] {
            return name->text().compare(QLatin1String("party"), Qt::CaseInsensitive) == 0;
        };
        QVERIFY2(waitFor(typed, 10000), qPrintable(name->text()));
        // Down to the button, above the keyboard, as a finger scrolls there.
        QScrollBar* bar = form->formArea()->verticalScrollBar();
        bar->setValue(bar->maximum());
        QVERIFY2(waitFor([&] { return shownAboveKeyboard(form->saveButton()); }, 5000),
                 qPrintable(placesOf(name, form->saveButton())));
        QVERIFY(snacks.isEmpty());

        QVERIFY(xwalk::xTouchTap(form->saveButton(), holdMs));
        QVERIFY2(waitFor([&] { return !snacks.isEmpty(); }, 10000), "the tap did not save");
        QVERIFY(waitFor([] { return OnScreenKeyboard::instance().bottomInset() == 0; }, 10000));
    }

private:
    void walkByTouch(const QString& language) {
        const bool zh = language == QLatin1String("zh");
        TempHome home;
        QTemporaryDir state;
        QVERIFY(state.isValid());
        xwalk::DemoProcess demo;
        QVERIFY2(demo.start(QStringLiteral(LUMORA_DEMO_BACKEND_PATH), state.path(), QStringLiteral("271828")),
                 qPrintable(demo.output));
        home.writeSettings(demo.settings());
        QVERIFY(PreferenceStore::instance().setString(QStringLiteral("app_locale"), language));
        ApiService::resetInstance();

        BoothStartup booth;
        KioskApp* window = xwalk::startBooth(booth, demo.caPem);
        QVERIFY2(window, "the booth did not come up full screen");
        QVERIFY(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QScreen* screen = window->screen();
        QCOMPARE(screen->size(), QSize(1280, 800));
        auto* login = qobject_cast<LoginScreen*>(window->router()->currentScreen());
        QVERIFY(login);

        auto* userLogin = login->toolbar()->findChild<QWidget*>(QStringLiteral("toolbar_user_login"));
        QVERIFY(userLogin);
        QVERIFY(waitFor([&] { return userLogin->isVisible(); }));
        QVERIFY(xwalk::xClick(userLogin));
        BindDeviceDialog* bind = nullptr;
        QVERIFY(waitFor([&] {
            bind = topDialog<BindDeviceDialog>(window);
            return bind && !window->overlay()->isTransitioning() && bind->holdsFocus();
        }));
        QCOMPARE(bind->accountCell()->label(), zh ? QString("账户名称") : QString("Account Name"));
        const QRect resting = bind->geometry();
        const QImage before = screen->grabWindow(0).toImage();

        // A tap on the account field: the keyboard comes up, over the kiosk.
        QVERIFY(!QGuiApplication::inputMethod()->isVisible());
        QVERIFY(xwalk::xClick(bind->accountCell()->lineEdit()));
        QVERIFY2(waitFor([] { return KeyboardPanel::settled(); }, 30000), "no keyboard came up");
        QVERIFY(bind->accountCell()->isEditing());
        const QRectF panel = QGuiApplication::inputMethod()->keyboardRectangle();
        QVERIFY(panel.height() > 100);
        // The field and "Login Now" stay in view: the dialog moved up, clear
        // of the panel, and scrolled where it had to grow shorter.
        VERIFY_SHOWN_ABOVE_KEYBOARD(bind->accountCell(), bind->loginButton());
        QVERIFY(bind->geometry().top() < resting.top());

        QVERIFY(tapKeys(QStringLiteral("demo")));
        QVERIFY2(waitFor([&] { return bind->accountCell()->text() == QLatin1String("demo"); }, 10000),
                 qPrintable(bind->accountCell()->text()));
        // The X server shows the panel where the kiosk drew its login screen.
        const QRect keyboard = keyboardArea(screen);
        QImage shown;
        QVERIFY2(waitFor([&] {
                     shown = screen->grabWindow(0).toImage();
                     return changedShare(before.copy(keyboard), shown.copy(keyboard)) > 0.5;
                 }, 10000),
                 "the keyboard's panel is not seen above the kiosk window");
        QVERIFY(!saveScreen(screen, QStringLiteral("touch_keyboard_bind_account_") + language).isEmpty());

        // The keyboard's action key: the keyboard closes, and 150 ms later the
        // password cell has the focus (the account is filled).
        const QPoint enter = keyCentre(QStringLiteral("\n"));
        QVERIFY(!enter.isNull());
        QVERIFY(xTapAt(enter));
        QVERIFY(waitFor([] { return OnScreenKeyboard::instance().bottomInset() == 0; }, 10000));
        QVERIFY(waitFor([&] { return QApplication::focusWidget() == bind->passwordCell(); }, 5000));
        QVERIFY(waitFor([&] { return bind->geometry() == resting; }, 5000));
        QCOMPARE(bind->accountCell()->text(), QString("demo"));

        // The password by touch, then closed by a tap beside the fields: the
        // focus goes to "Login Now" once both are filled.
        QVERIFY(xwalk::xClick(bind->passwordCell()->lineEdit()));
        QVERIFY2(waitFor([] { return KeyboardPanel::settled(); }, 30000),
                 "no keyboard came up for the password");
        VERIFY_SHOWN_ABOVE_KEYBOARD(bind->passwordCell(), bind->loginButton());
        QVERIFY(tapKeys(QStringLiteral("secret")));
        QVERIFY(waitFor([&] { return bind->passwordCell()->text() == QLatin1String("secret"); }, 10000));
        QVERIFY(!saveScreen(screen, QStringLiteral("touch_keyboard_bind_password_") + language).isEmpty());
        // A tap from one field to the other: Qt's panel hides and shows again
        // on the way, which is no closing: the focus stays where it was tapped.
        QVERIFY(shownAboveKeyboard(bind->accountCell()));
        QVERIFY(xTapSlowly(bind->accountCell()->lineEdit()));
        QVERIFY(waitFor([&] { return bind->accountCell()->isEditing(); }, 10000));
        QVERIFY(waitFor([] { return QGuiApplication::inputMethod()->isVisible(); }, 10000));
        // Long enough for a closing to have been reported and acted on.
        xwalk::settle(QtOnScreenKeyboard::kReopenGraceMs + OperatorDialog::kFocusRestoreDelayMs + 300);
        QVERIFY(bind->accountCell()->isEditing());
        QVERIFY(OnScreenKeyboard::instance().bottomInset() > 0);
        VERIFY_SHOWN_ABOVE_KEYBOARD(bind->accountCell(), bind->loginButton());

        // The panel's left margin beside the password cell holds no control.
        const QPoint beside(bind->mapToGlobal(QPoint(8, 0)).x(), xwalk::centre(bind->passwordCell()).y());
        QVERIFY(bind->geometry().contains(bind->parentWidget()->mapFromGlobal(beside)));
        QVERIFY(xTapAt(beside));
        QVERIFY(waitFor([] { return !QGuiApplication::inputMethod()->isVisible(); }, 10000));
        QVERIFY(waitFor([&] { return QApplication::focusWidget() == bind->loginButton(); }, 5000));
        QVERIFY(waitFor([&] { return bind->geometry() == resting; }, 5000));
        QVERIFY(window->overlay()->topDialog() && window->overlay()->topDialog()->content() == bind);

        // With the operator's password, a finger's tap on "Login Now" binds.
        bind->passwordCell()->setText(demo.operatorPassword);
        QVERIFY(xTapSlowly(bind->loginButton()));
        QVERIFY(waitFor([&] { return window->overlay()->dialogs().isEmpty(); }, 15000));

        // The verification dialog: "Events" on the toolbar, then the login
        // name and the password with the keyboard open.
        QWidget* events = nullptr;
        QVERIFY(waitFor([&] {
            events = login->toolbar()->findChild<QWidget*>(QStringLiteral("toolbar_events"));
            return events && events->isVisible();
        }));
        QVERIFY(xwalk::xClick(events));
        AdminConsoleDialog* admin = nullptr;
        QVERIFY(waitFor([&] {
            admin = topDialog<AdminConsoleDialog>(window);
            return admin && !window->overlay()->isTransitioning() && admin->holdsFocus();
        }));
        QCOMPARE(admin->verifyButton()->text(), zh ? QString("立即验证") : QString("Verify Now"));
        admin->loginNameCell()->setText({});
        QVERIFY(xwalk::xClick(admin->loginNameCell()->lineEdit()));
        QVERIFY2(waitFor([] { return KeyboardPanel::settled(); }, 30000),
                 "no keyboard came up for the login name");
        VERIFY_SHOWN_ABOVE_KEYBOARD(admin->loginNameCell(), admin->verifyButton());
        QVERIFY(tapKeys(QStringLiteral("demo")));
        QVERIFY(waitFor([&] { return admin->loginNameCell()->text() == QLatin1String("demo"); }, 10000));
        QVERIFY(!saveScreen(screen, QStringLiteral("touch_keyboard_verify_name_") + language).isEmpty());

        QVERIFY(xTapSlowly(admin->passwordCell()->lineEdit()));
        QVERIFY(waitFor([&] { return admin->passwordCell()->isEditing(); }, 10000));
        QVERIFY2(waitFor([] { return KeyboardPanel::settled(); }, 30000),
                 "no keyboard came up for the password");
        VERIFY_SHOWN_ABOVE_KEYBOARD(admin->passwordCell(), admin->verifyButton());
        QVERIFY(tapKeys(QStringLiteral("secret")));
        QVERIFY(waitFor([&] { return admin->passwordCell()->text() == QLatin1String("secret"); }, 10000));
        QVERIFY(!saveScreen(screen, QStringLiteral("touch_keyboard_verify_password_") + language).isEmpty());

        // A finger's tap on "Verify Now" with the keyboard still open.
        admin->passwordCell()->setText(demo.operatorPassword);
        QVERIFY(OnScreenKeyboard::instance().bottomInset() > 0);
        QVERIFY(xTapSlowly(admin->verifyButton()));
        QVERIFY2(waitFor([&] { return admin->isVerified(); }, 15000), qPrintable(admin->errorText()));
    }
};

// As the booth's main: the input method is chosen before the application
// exists.
int main(int argc, char** argv) {
    OnScreenKeyboard::chooseInputMethod();
    QApplication app(argc, argv);
    AppPaths::applyIdentity();
    BoothModule::setDirectory(LUMORA_BINARY_DIR "/src/shell");
    TestConsoleTouchKeyboardE2e test;
    const int code = QTest::qExec(&test, argc, argv);
    OnScreenKeyboard::releasePanel();
    return code;
}

#include "console_touch_keyboard_e2e.moc"
