// The device binding and the verification dialogs by touch alone, on a real
// X display of a small kiosk's size (1280x800) with openbox, with Qt's
// virtual keyboard as the booth chooses it: a tap on a field brings the
// keyboard up above the full-screen, always-on-top kiosk window, the field
// and the dialog's button stay in view above it, taps on its keys type, a
// tap on the button sends the form, and closing the keyboard puts the focus
// where the dialog's rules say. Taps go in through the X server (xdotool).
// Run by xvfb_walk.sh once per language: "chinese" or "english" as the
// argument.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QInputMethod>
#include <QScreen>
#include <QTemporaryDir>
#include <QWindow>

#include "api/api_service.h"
#include "app/app_paths.h"
#include "app/app_router.h"
#include "app/overlay_host.h"
#include "app/preference_store.h"
#include "console/ui/admin_console_dialog.h"
#include "console/ui/bind_device_dialog.h"
#include "console/ui/console_widgets.h"
#include "guest/ui/login_screen.h"
#include "guest/ui/login_widgets.h"
#include "platform/booth_module.h"
#include "platform/on_screen_keyboard.h"
#include "shell/kiosk_app.h"
#include "shell/startup.h"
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

// A finger's tap: the press and, a moment later, the release.
bool xTapSlowly(const QWidget* widget) {
    const QPoint at = xwalk::centre(widget);
    const bool sent = QProcess::execute(QStringLiteral("xdotool"),
                                        {QStringLiteral("mousemove"), QString::number(at.x()),
                                         QString::number(at.y()), QStringLiteral("mousedown"), QStringLiteral("1"),
                                         QStringLiteral("sleep"), QStringLiteral("0.3"), QStringLiteral("mouseup"),
                                         QStringLiteral("1")}) == 0;
    xwalk::settle(60);
    return sent;
}

// The virtual keyboard's own window: Qt draws its panel there, apart from
// the kiosk window.
QWindow* keyboardWindow() {
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (QByteArray(window->metaObject()->className()).contains("InputView") && window->isVisible())
            return window;
    }
    return nullptr;
}

// The middle of the keyboard's key that types text, in screen pixels; null
// while the panel is not shown. The keys are QML items: read through their
// properties, summing positions up the item tree.
QPoint keyCentre(const QString& text) {
    QWindow* window = keyboardWindow();
    if (!window) return {};
    for (QObject* key : window->findChildren<QObject*>()) {
        if (!key->property("key").isValid() || key->property("text").toString() != text) continue;
        if (!key->property("visible").toBool()) continue;
        QPointF at(key->property("width").toDouble() / 2, key->property("height").toDouble() / 2);
        for (QObject* item = key; item && item->property("x").isValid();
             item = item->property("parent").value<QObject*>()) {
            at += QPointF(item->property("x").toDouble(), item->property("y").toDouble());
        }
        return window->position() + at.toPoint();
    }
    return {};
}

// Whether the panel is up and has stopped moving in.
bool keyboardSettled() {
    if (!QGuiApplication::inputMethod()->isVisible() || OnScreenKeyboard::instance().bottomInset() <= 0) return false;
    const QPoint first = keyCentre(QStringLiteral("a"));
    xwalk::settle(100);
    return !first.isNull() && keyCentre(QStringLiteral("a")) == first;
}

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

class TestConsoleTouchKeyboardE2e : public QObject {
    Q_OBJECT
private slots:
    void chinese() { walkByTouch(QStringLiteral("zh")); }
    void english() { walkByTouch(QStringLiteral("en")); }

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
        QVERIFY2(waitFor([] { return keyboardSettled(); }, 30000), "no keyboard came up");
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
        QVERIFY2(waitFor([] { return keyboardSettled(); }, 30000), "no keyboard came up for the password");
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
        QVERIFY2(waitFor([] { return keyboardSettled(); }, 30000), "no keyboard came up for the login name");
        VERIFY_SHOWN_ABOVE_KEYBOARD(admin->loginNameCell(), admin->verifyButton());
        QVERIFY(tapKeys(QStringLiteral("demo")));
        QVERIFY(waitFor([&] { return admin->loginNameCell()->text() == QLatin1String("demo"); }, 10000));
        QVERIFY(!saveScreen(screen, QStringLiteral("touch_keyboard_verify_name_") + language).isEmpty());

        QVERIFY(xTapSlowly(admin->passwordCell()->lineEdit()));
        QVERIFY(waitFor([&] { return admin->passwordCell()->isEditing(); }, 10000));
        QVERIFY2(waitFor([] { return keyboardSettled(); }, 30000), "no keyboard came up for the password");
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
