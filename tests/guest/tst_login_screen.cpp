/*
 * Types access codes into the login screen of a GuestBooth and checks what follows: the request,
 * the values stored, the screen shown next, and how a refusal looks and goes away. A typical case
 * sets the backend's answer for the login path, presses six pad keys, waits for the error text or
 * the home screen, and then moves the fake clock past the pause that follows a refusal. Further
 * cases cover the toolbar with its dialogs, the language toggle and the way back to the desktop.
 * Preferences and secrets are reached through shared instances, which are reset before each case.
 */
#include <QImage>
#include <QLabel>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "console/ui/console_widgets.h"
#include "console/ui/operator_dialog.h"
#include "guest/ui/home_screen.h"
#include "guest/ui/home_widgets.h"
#include "guest/ui/login_screen.h"
#include "guest/ui/login_widgets.h"
#include "guest/ui/support_dialog.h"
#include "guest_fixture.h"
#include "support/screenshot.h"
#include "support/test_main.h"

namespace {

const QString kLoginPath = QStringLiteral("/api/app/b/auth/login");
const QString kBindPath = QStringLiteral("/api/app/b/device/bind");
// Six different digits, so a lost or swapped key press shows in the comparisons. The sixth digit
// sends the login; there is no confirm key.
const QString kCode = QStringLiteral("246810");

Json parse(const QString& text) {
    Json value = Json::parse(text.toStdString(), nullptr, false);
    // With exceptions switched off, parse() returns a discarded value for bad text. That is a
    // mistake in the test data and not in the screen, so the run is aborted.
    if (value.is_discarded()) qFatal("bad fixture JSON: %s", qPrintable(text));
    return value;
}

// Null once another screen is shown. The pointer has to be fetched again after the route has
// changed.
LoginScreen* loginOf(GuestBooth& booth) { return booth.screen<LoginScreen>(); }

// Presses the pad keys of digits, as a finger would (a press is enough).
void pressDigits(LoginScreen* login, const QString& digits) {
    for (const QChar d : digits) {
        PadKey* key = login->padKey(QStringLiteral("pad_") + d);
        // On failure this leaves the helper only; the calling case goes on, marked as failed.
        QVERIFY(key);
        QTest::mousePress(key, Qt::LeftButton);
        QTest::mouseRelease(key, Qt::LeftButton);
    }
}

// How red the window shows a widget's area through the busy layer: the
// largest excess of red over green and blue of its pixels.
int redness(GuestBooth& booth, QWidget* widget, QRect area = QRect()) {
    QWidget* window = booth.app.get();
    // The whole window is grabbed, not the widget alone, so that the busy layer lying over it is
    // in the picture.
    const QImage shot = window->grab().toImage();
    // A null area means the whole widget.
    if (area.isNull()) area = widget->rect();
    const QRect shown(widget->mapTo(window, area.topLeft()), area.size());
    const qreal dpr = shot.devicePixelRatio();
    // The lowest excess there can be, red 0 against 255, so the first pixel already replaces it.
    int most = -255;
    for (int y = shown.top(); y <= shown.bottom(); ++y) {
        for (int x = shown.left(); x <= shown.right(); ++x) {
            // The grab is measured in device pixels: at a ratio of 2 the window point (10, 20) is
            // pixel (20, 40).
            const QColor c = shot.pixelColor(QPoint(x, y) * dpr);
            // Grey and white give 0 and pure red gives 255, so brightness alone does not count as
            // red.
            most = std::max(most, c.red() - std::max(c.green(), c.blue()));
        }
    }
    return most;
}

// A missing key reads as the text "null", which lets the data tables name an absent value like any
// other.
QString secret(const QString& key) {
    return PreferenceStore::secrets().getString(key).value_or("null");
}
QString preference(const QString& key) {
    return PreferenceStore::instance().getString(key).value_or("null");
}

// A window control whose first two steps take a moment: the screen must
// wait for each before the next.
class SlowWindowControl : public RecordingWindowControl {
public:
    // The call is recorded after the sleep, so it appears in calls when the step is finished and
    // not when it starts.
    QCoro::Task<> setAlwaysOnTop(bool on) override {
        co_await Clock::instance().sleep(100);
        co_await RecordingWindowControl::setAlwaysOnTop(on);
    }
    QCoro::Task<> setFullScreen(bool on) override {
        co_await Clock::instance().sleep(100);
        co_await RecordingWindowControl::setFullScreen(on);
    }
};

}  // namespace

// Each case and data row builds a GuestBooth of its own. Time in it stands still until the case
// advances the fake clock, which is why the length of the refusal pause can be checked to the
// millisecond.
class TestLoginScreen : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this before each case and again before each data row, so none of them works on
    // the store instances the one before it used.
    void init() { PreferenceStore::resetInstances(); }

    // Six presses send one login without the old session; what it returned
    // is stored and the booth goes home, coming from the login.
    void sixDigitsLogIn() {
        GuestBooth booth;
        ApiFixture& f = booth.api;
        // The old session is stored before init(), so that the client has one it must leave out of
        // the login.
        PreferenceStore::secrets().setString("session_cookie", "LUMORA_SESSION=stale");
        f.run(f.api().init());
        // Starts as true, so the check below passes only if the handler ran and found the cookie
        // gone.
        bool cookieKeptDuringLogin = true;
        f.backend.handle(kLoginPath, [&](const LoopbackRequest&) {
            // Looked up while the request is being answered: the old cookie must be out of the
            // store by then, not just replaced afterwards.
            cookieKeptDuringLogin = PreferenceStore::secrets().contains("session_cookie");
            LoopbackReply reply =
                LoopbackReply::envelope(0, "ok", parse(R"({"productId": 123, "name": "婚礼"})"));
            reply.withCookie("LUMORA_SESSION=fresh; Path=/");
            return reply;
        });
        LoginScreen* login = loginOf(booth);
        QVERIFY(login);
        pressDigits(login, kCode);
        // A seventh press right after the sixth, and one on the busy layer.
        pressDigits(login, "7");
        // The sixth press has started the login, so the 7 was dropped and the code still has six
        // digits.
        QCOMPARE(login->code(), kCode);
        QVERIFY(booth.runUntil([&] { return booth.screen<HomeScreen>() != nullptr; }));

        QCOMPARE(f.backend.requestCount(kLoginPath), 1);
        const LoopbackRequest request = f.backend.requestsTo(kLoginPath).first();
        QVERIFY(!request.header("Cookie").contains("stale"));
        QVERIFY(!cookieKeptDuringLogin);
        // The code travels as a JSON number; a text would make get() throw.
        QCOMPARE(request.json["password"].get<qint64>(), 246810);
        QCOMPARE(secret("loginCode"), kCode);
        // The record is stored under a key that ends in the code. Both sides are parsed and dumped
        // again, so that spacing does not matter.
        QCOMPARE(jsonDump(parse(secret("auth_info_" + kCode))),
                 jsonDump(parse(R"({"productId": 123, "name": "婚礼"})")));
        QCOMPARE(booth.wedding.loginCode(), kCode);
        QCOMPARE(preference("productId"), QString("123"));
        QVERIFY(booth.screen<HomeScreen>()->fromLogin());
    }

    // A cloud print pull that comes up while the typed code logs in waits
    // for that login: one login in all, and the pull goes with its session.
    void pullBesideTheTypedCodeMakesOneLogin() {
        GuestBooth booth;
        ApiFixture& f = booth.api;
        PreferenceStore::secrets().setString("session_cookie", "LUMORA_SESSION=stale");
        // A code from an earlier login lies in the store. The password check below shows that the
        // typed code was sent and not this one.
        PreferenceStore::secrets().setString("loginCode", "135790");
        f.run(f.api().init());
        // Shared, because the handler and the replies held back both use the gate.
        auto gate = std::make_shared<ReplyGate>();
        f.backend.handle(kLoginPath, [&](const LoopbackRequest&) {
            LoopbackReply reply = LoopbackReply::envelope(0, "ok", parse(R"({"productId": 123})"));
            reply.withCookie("LUMORA_SESSION=fresh; Path=/");
            // While the gate is shut the login's reply is held back; once it is open, a login
            // would be answered at once.
            return gate->isOpen() ? reply : LoopbackReply::heldBy(gate, reply);
        });
        const QString pullPath = QStringLiteral("/api/app/b/print/task/pull");
        f.backend.handle(pullPath, [](const LoopbackRequest& request) {
            // Only the new session is accepted, so a pull sent with the old cookie would get a
            // 401.
            return request.header("Cookie") == "LUMORA_SESSION=fresh" ? LoopbackReply::envelope(0, "success")
                                                                      : LoopbackReply::envelope(401, "用户未登录");
        });
        pressDigits(loginOf(booth), kCode);
        // The login must have reached the backend and be waiting there before the pull starts, or
        // the two would not overlap.
        QVERIFY(booth.runUntil([&] { return gate->waiting() == 1; }));
        // Started without waiting for its end, since it is to hang on a login that finishes only
        // when the gate opens.
        const auto pull = f.loop.start(f.api().pullPrintTask());
        // Goes on once the pull has shown its hand: it was either sent or logged as waiting for
        // the login. The log text is matched word for word, so a change to that message has to be
        // made here too.
        QVERIFY(booth.runUntil([&] {
            return f.backend.requestCount(pullPath) > 0 || f.logText().contains("等待登录完成后再发送: POST " + pullPath);
        }));
        gate->open();
        QVERIFY(booth.runUntil([&] { return pull->done && booth.screen<HomeScreen>() != nullptr; }));
        // Checked before the value is read, and it prints the error if there is one.
        QVERIFY2(!pull->error, qPrintable(pull->errorText()));
        QCOMPARE((*pull->value)["code"].get<int>(), 0);
        QCOMPARE(f.backend.requestCount(kLoginPath), 1);
        QCOMPARE(f.backend.requestsTo(kLoginPath).first().json["password"].get<qint64>(), 246810);
        // Looks at each pull that arrived, so one sent early with the old cookie would be found
        // even if a repeat succeeded.
        for (const LoopbackRequest& request : f.backend.requestsTo(pullPath)) {
            QCOMPARE(request.header("Cookie"), QByteArray("LUMORA_SESSION=fresh"));
        }
        QCOMPARE(secret("session_cookie"), QString("LUMORA_SESSION=fresh"));
    }

    // The event id is kept exactly as sent; a login without one removes the
    // previous event's.
    void productId_data() {
        QTest::addColumn<QString>("data");  // JSON text; "absent": no "data"
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("authInfo");
        QTest::newRow("a number") << R"({"productId": 123})"
                                  << "123"
                                  << R"({"productId": 123})";
        // One below the largest signed 64-bit number. A double would round it to
        // 9223372036854775808, so the row fails if the id passes through floating point on its
        // way.
        QTest::newRow("a 19-digit id") << R"({"productId": 9223372036854775806})"
                                       << "9223372036854775806"
                                       << R"({"productId": 9223372036854775806})";
        // Too large for a signed 64-bit number but within the unsigned range; a double would round
        // it to 18446744073709551616.
        QTest::newRow("beyond signed 64 bits") << R"({"productId": 18446744073709551610})"
                                               << "18446744073709551610"
                                               << R"({"productId": 18446744073709551610})";
        // An id sent as text is stored without its quotes.
        QTest::newRow("a text") << R"({"productId": "P-77"})"
                                << "P-77"
                                << R"({"productId": "P-77"})";
        QTest::newRow("none: the old one goes") << R"({"name": "x"})"
                                                << "null"
                                                << R"({"name": "x"})";
        QTest::newRow("null: the old one goes") << R"({"productId": null})"
                                                << "null"
                                                << R"({"productId": null})";
        QTest::newRow("no data: an empty record") << "absent"
                                                  << "null"
                                                  << "{}";
    }
    void productId() {
        QFETCH(QString, data);
        QFETCH(QString, stored);
        QFETCH(QString, authInfo);
        GuestBooth booth;
        // An older event's id is in the store from the start, so the rows that expect "null" pass
        // only if the login removes it.
        PreferenceStore::instance().setString("productId", "old-event");
        // For "absent" the reply has a code of 0 and no data field at all. That still counts as a
        // login, and the record stored for it is an empty object.
        booth.api.backend.script(
            kLoginPath, {data == "absent" ? LoopbackReply::json(parse(R"({"code": 0})"))
                                          : LoopbackReply::envelope(0, "ok", parse(data))});
        pressDigits(loginOf(booth), kCode);
        QVERIFY(booth.runUntil([&] { return booth.screen<HomeScreen>() != nullptr; }));
        QCOMPARE(preference("productId"), stored);
        QCOMPARE(jsonDump(parse(secret("auth_info_" + kCode))), jsonDump(parse(authInfo)));
    }

    // A refused code: its message in red, the sixth dot red for a second in
    // which digits are dropped, then an empty code; the next digit clears
    // the message.
    void refusedCode_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("zh") << "zh"
                            << "口令错误，请重试"
                            << "口令错误，请重试";
        // The backend answers in Chinese here too; on an English booth the known message is shown
        // in English.
        QTest::newRow("en: a known keyword") << "en"
                                             << "口令错误，请重试"
                                             << "Invalid access code";
        // Without a message the screen falls back to a general text in its own language.
        QTest::newRow("no message") << "en"
                                    << ""
                                    << "Login failed";
    }
    void refusedCode() {
        QFETCH(QString, language);
        QFETCH(QString, message);
        QFETCH(QString, shown);
        GuestBooth booth(language);
        Json refusal = Json::object({{"code", 1001}});
        // For an empty message the field is left out altogether, not sent as an empty text.
        if (!message.isEmpty()) refusal["message"] = message.toStdString();
        booth.api.backend.script(kLoginPath, {LoopbackReply::json(refusal)});
        LoginScreen* login = loginOf(booth);
        pressDigits(login, kCode);
        QVERIFY(booth.runUntil([&] { return !login->errorText().isEmpty(); }));
        QCoreApplication::processEvents();
        QCOMPARE(login->errorText(), shown);
        QCOMPARE(login->errorLabel()->text(), shown);
        // The error is already shown while the screen still counts as submitting; that state lasts
        // until the pause is over.
        QVERIFY(login->isSubmitting());
        QVERIFY(login->busyLayer()->isVisible());
        // Dots are counted from 0, so index 5 is the sixth.
        QVERIFY(login->codeDots()->isRed(5));
        QVERIFY(!login->codeDots()->isRed(4));
        // The guest sees both through the busy layer during the pause: the
        // sixth dot red (the fifth stays white) and the message in red.
        const int dot = CodeDots::kDot + 2 * CodeDots::kGap;
        // A dot takes its own width plus a gap on either side. The sixth therefore starts after
        // five such steps and its own left gap, and moving the area back by one step gives the
        // fifth.
        const QRect sixth(5 * dot + CodeDots::kGap, CodeDots::kGap, CodeDots::kDot, CodeDots::kDot);
        const int redDot = redness(booth, login->codeDots(), sixth);
        const int whiteDot = redness(booth, login->codeDots(), sixth.translated(-dot, 0));
        const int text = redness(booth, login->errorLabel());
        // The layer weakens the colours under it, so an excess above 30 is enough for the red dot,
        // while the white one must stay below 10. The message has thin strokes and needs no more
        // than a trace of red.
        QVERIFY2(redDot > 30 && whiteDot < 10 && text > 0,
                 qPrintable(QString("sixth dot %1, fifth dot %2, message %3")
                                .arg(redDot)
                                .arg(whiteDot)
                                .arg(text)));
        touchTap(login->padKey("pad_1"));  // lands on the busy layer
        login->appendDigit("1");           // and the pad refuses it too
        QCOMPARE(login->code(), kCode);

        // The pause is 1000 ms: after 999 the code is still there, and one more millisecond clears
        // it.
        booth.api.clock.clock.advance(999);
        QCOMPARE(login->code(), kCode);
        booth.api.clock.clock.advance(1);
        QCoreApplication::processEvents();
        QCOMPARE(login->code(), QString());
        QVERIFY(!login->isSubmitting());
        QVERIFY(!login->busyLayer()->isVisible());
        // The message outlasts the pause; the code, the red dot and the busy layer do not.
        QCOMPARE(login->errorText(), shown);
        for (int i = 0; i < 6; ++i)
            QVERIFY(!login->codeDots()->isFilled(i) && !login->codeDots()->isRed(i));
        QVERIFY(booth.screen<LoginScreen>());
        // A refused code must not be kept as the login code.
        QCOMPARE(secret("loginCode"), QString("null"));

        pressDigits(login, "4");
        QCOMPARE(login->code(), QString("4"));
        QCOMPARE(login->errorText(), QString());
    }

    // Anything that goes wrong in the login itself: one text, nothing stored.
    void loginFailures_data() {
        QTest::addColumn<QString>("failure");
        QTest::newRow("data is a list") << "list";
        QTest::newRow("no network") << "offline";
        QTest::newRow("server failure") << "http 500";
    }
    void loginFailures() {
        QFETCH(QString, failure);
        GuestBooth booth("en");
        if (failure == "list") {
            // The code says success, but data is a list where a record is expected, so the login
            // still has to fail.
            booth.api.backend.script(kLoginPath,
                                     {LoopbackReply::envelope(0, "ok", parse("[1, 2]"))});
        } else if (failure == "offline") {
            // No server listens on this port, so the connection itself fails and no reply comes.
            booth.api.resetApi(QStringLiteral("https://127.0.0.1:%1").arg(unusedLoopbackPort()));
        } else {
            booth.api.backend.script(kLoginPath, {LoopbackReply::text("down", 500)});
        }
        LoginScreen* login = loginOf(booth);
        pressDigits(login, kCode);
        // The busy layer's spinner keeps the loop from idling: the pause is
        // moved along by hand.
        QVERIFY(booth.runUntil([&] { return !login->errorText().isEmpty(); }));
        // These failures take the same pause as a refusal; the code is emptied and the pad free
        // again only after it.
        booth.api.clock.clock.advance(LoginScreen::kRefusalPauseMs);
        QCOMPARE(login->errorText(), QString("Network error or config exception"));
        QVERIFY(!login->isSubmitting());
        QCOMPARE(login->code(), QString());
        // Neither the code nor a record for it may be left behind by a login that failed.
        QCOMPARE(secret("loginCode"), QString("null"));
        QCOMPARE(secret("auth_info_" + kCode), QString("null"));
        QVERIFY(booth.screen<LoginScreen>());
    }

    // The screen goes while the login runs: nothing crashes, nothing more
    // happens on its behalf.
    void closedWhileSubmitting() {
        GuestBooth booth;
        booth.api.backend.handle(kLoginPath, [&](const LoopbackRequest&) {
            // The route changes while the request is being answered, so the reply comes back to a
            // screen that has already been left.
            booth.router().go("/selection");
            return LoopbackReply::envelope(0, "ok", parse(R"({"productId": 5})"));
        });
        pressDigits(loginOf(booth), kCode);
        QVERIFY(booth.runUntil([&] { return booth.api.backend.requestCount(kLoginPath) == 1; }));
        // The condition is never true, so the loop runs to its limit. This gives a late effect of
        // the reply time to show.
        booth.api.loop.runUntil([] { return false; }, 300);
        QCOMPARE(booth.router().currentPath(), QString("/selection"));
        // The backend accepted the code, yet nothing is stored, because the screen that asked is
        // gone.
        QCOMPARE(secret("loginCode"), QString("null"));
    }

    void backspaceAndDigits_data() {
        QTest::addColumn<QStringList>("keys");  // a digit or "<" (backspace)
        QTest::addColumn<QString>("code");
        QTest::newRow("backspace on nothing") << QStringList{"<"} << "";
        QTest::newRow("type and take back") << QStringList{"1", "2", "<", "3"} << "13";
        // The second backspace finds an empty code and does nothing, so the 5 stands alone.
        QTest::newRow("more backspaces than digits") << QStringList{"9", "<", "<", "5"} << "5";
    }
    void backspaceAndDigits() {
        QFETCH(QStringList, keys);
        QFETCH(QString, code);
        GuestBooth booth;
        LoginScreen* login = loginOf(booth);
        for (const QString& k : keys) {
            // No release is sent: the press by itself has to type.
            QTest::mousePress(login->padKey(k == "<" ? QString("pad_backspace") : "pad_" + k),
                              Qt::LeftButton);
        }
        QCOMPARE(login->code(), code);
        // The dots are compared after pending events have run.
        QCoreApplication::processEvents();
        QCOMPARE(login->codeDots()->length(), int(code.size()));
    }

    // An error text stays through a backspace on an empty code, and goes with
    // a backspace that removes a digit.
    void backspaceKeepsOrClearsTheError() {
        GuestBooth booth;
        LoginScreen* login = loginOf(booth);
        booth.api.backend.script(kLoginPath, {LoopbackReply::envelope(7, "过期")});
        pressDigits(login, kCode);
        QVERIFY(booth.runUntil([&] { return !login->errorText().isEmpty(); }));
        booth.api.clock.clock.advance(LoginScreen::kRefusalPauseMs);
        QVERIFY(!login->isSubmitting());
        // The pause has emptied the code, so there is no digit to remove and the message stays.
        login->deleteLastDigit();
        QCOMPARE(login->errorText(), QString("过期"));
        // The first of these digits already clears the message; the backspace that follows takes
        // the 2 and leaves "1".
        pressDigits(login, "12");
        QCOMPARE(login->errorText(), QString());
        login->deleteLastDigit();
        QCOMPARE(login->code(), QString("1"));
    }

    // Touch, keyboard and the remote reach the same pad: a finger press, and
    // Enter on a focused key.
    void touchAndKeysType() {
        GuestBooth booth;
        LoginScreen* login = loginOf(booth);
        touchTap(login->padKey("pad_4"));
        touchTap(login->padKey("pad_2"));
        QCOMPARE(login->code(), QString("42"));
        // Enter works on the key that has the focus, so the 9 is focused first. Return and the
        // keypad's Enter then type one 9 each: "42" becomes "4299".
        login->padKey("pad_9")->setFocus();
        pressKey(Qt::Key_Return);
        pressKey(Qt::Key_Enter);
        QCOMPARE(login->code(), QString("4299"));
        // The screen takes no digit or Backspace keys of its own.
        pressKey(Qt::Key_5);
        pressKey(Qt::Key_Backspace);
        QCOMPARE(login->code(), QString("4299"));
        // The pad's own backspace key, once focused, does remove a digit on Return.
        login->padKey("pad_backspace")->setFocus();
        pressKey(Qt::Key_Return);
        QCOMPARE(login->code(), QString("429"));
    }

    // By touch alone: the code by finger presses on the pad, then a tile.
    void touchAlone() {
        GuestBooth booth;
        booth.api.backend.script(kLoginPath,
                                 {LoopbackReply::envelope(0, "ok", parse(R"({"productId": 9})"))});
        LoginScreen* login = loginOf(booth);
        // The sixth tap sends the login, with no further button to press.
        for (const QChar d : kCode) touchTap(login->padKey(QStringLiteral("pad_") + d));
        QVERIFY(booth.runUntil([&] { return booth.screen<HomeScreen>() != nullptr; }));
        QCOMPARE(secret("loginCode"), kCode);
        QCoreApplication::processEvents();
        touchTap(booth.screen<HomeScreen>()->tile(1));
        QCOMPARE(booth.router().currentPath(), QString("/multi-grid/templates"));
        // A login made by fingers alone must not switch the booth to keyboard mode.
        QVERIFY(!InputModality::instance().isKeyboard());
    }

    // While the code is checked the layer takes every key: no digit, no
    // focus move.
    void busyLayerTakesKeys() {
        GuestBooth booth;
        // The answer never comes, so the screen stays busy for the rest of the case and the layer
        // cannot go away in between.
        booth.api.backend.handle(kLoginPath, [](const LoopbackRequest&) {
            return LoopbackReply::withFault(LoopbackReply::Fault::NeverAnswer);
        });
        LoginScreen* login = loginOf(booth);
        login->padKey("pad_1")->setFocus();
        // Six presses of Return on the focused 1 make the code "111111", and the sixth starts the
        // login.
        for (int i = 0; i < 6; ++i) pressKey(Qt::Key_Return);
        QCoreApplication::processEvents();
        QVERIFY(login->isSubmitting());
        QCOMPARE(QApplication::focusWidget(), login->busyLayer());
        // Tab and Down could move the focus, Return could press a key and Escape could leave the
        // screen. After these four the layer still has the focus and the code is the same.
        for (Qt::Key key : {Qt::Key_Tab, Qt::Key_Down, Qt::Key_Return, Qt::Key_Escape})
            pressKey(key);
        QCOMPARE(QApplication::focusWidget(), login->busyLayer());
        QCOMPARE(login->code(), QString("111111"));
    }

    // Binding the device turns "User Login" into "Events" and "Authorized"
    // on the screen that is shown.
    void toolbarFollowsTheBinding() {
        GuestBooth booth;
        LoginScreen* login = loginOf(booth);
        // Finds hidden buttons too, so a false result means the button is gone and not merely
        // hidden.
        auto has = [&](const char* name) {
            return login->toolbar()->findChild<QWidget*>(name) != nullptr;
        };
        // Stricter than has(): the button must exist and be shown.
        auto visible = [&](const char* name) {
            auto* w = login->toolbar()->findChild<QWidget*>(name);
            return w && w->isVisible();
        };
        QVERIFY(visible("toolbar_user_login"));
        QVERIFY(!has("toolbar_events"));
        booth.api.backend.script(kBindPath, {LoopbackReply::envelope(0, "ok", Json::object())});
        QCOMPARE(booth.api.run(booth.wedding.bindDevice("operator", "secret-pw")).value,
                 std::optional<bool>(true));
        // Runs the pending deferred deletions now, so that a button waiting to be deleted is no
        // longer found below.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(visible("toolbar_events"));
        QVERIFY(visible("toolbar_authorized"));
        QVERIFY(!has("toolbar_user_login"));
        // The authorized mark shows a state and offers no action, so the focus must not stop
        // there.
        QCOMPARE(login->toolbar()->findChild<QWidget*>("toolbar_authorized")->focusPolicy(),
                 Qt::NoFocus);
    }

    // The operator buttons open the binding dialog and the admin console
    // under their barrier labels; each closes from its own close button.
    void operatorDialogs_data() {
        QTest::addColumn<bool>("bound");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("barrier");
        QTest::newRow("User Login") << false << "toolbar_user_login"
                                    << "BindDeviceDialog"
                                    << "Bind";
        // The class name and the barrier label are compared as exact texts. The console opened by
        // Events is expected under the label "UserLogin", while the dialog of the User Login
        // button has the label "Bind".
        QTest::newRow("Events") << true << "toolbar_events"
                                << "AdminConsoleDialog"
                                << "UserLogin";
    }
    void operatorDialogs() {
        QFETCH(bool, bound);
        QFETCH(QString, button);
        QFETCH(QString, name);
        QFETCH(QString, barrier);
        GuestBooth booth("en");
        // The bound state is put into the store and read by loadLoginState(), so no binding
        // request is needed.
        if (bound) {
            PreferenceStore::instance().setBool("isDeviceBound", true);
            booth.api.run(booth.wedding.loadLoginState());
        }
        // Old toolbar buttons waiting for deletion are removed first, so that findChild() cannot
        // return one of them.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        auto* control = loginOf(booth)->toolbar()->findChild<QAbstractButton*>(button);
        QVERIFY(control);
        QTest::mouseClick(control, Qt::LeftButton);
        booth.settle();
        DialogRoute* route = booth.overlay().topDialog();
        QVERIFY(route);
        // Both dialogs share this base class, which offers the close button; the class name
        // checked below tells which of them was opened.
        auto* dialog = qobject_cast<OperatorDialog*>(route->content());
        QVERIFY(dialog);
        QCOMPARE(QString(dialog->metaObject()->className()), name);
        // The label belongs to the widget around the content, not to the dialog itself.
        QCOMPARE(route->content()->parentWidget()->accessibleName(), barrier);
        QTest::mouseClick(dialog->closeButton(), Qt::LeftButton);
        booth.settle();
        QVERIFY(booth.overlay().dialogs().isEmpty());
    }

    // The support QR: the file copied at binding, else the booth's own.
    void supportQr_data() {
        QTest::addColumn<QString>("file");  // "png", "garbage", "missing", "none"
        QTest::addColumn<QString>("source");
        QTest::newRow("a picture") << "png"
                                   << "file";
        QTest::newRow("a file that is no picture") << "garbage"
                                                   << "asset";
        QTest::newRow("a missing file") << "missing"
                                        << "asset";
        QTest::newRow("no path") << "none"
                                 << "asset";
    }
    void supportQr() {
        QFETCH(QString, file);
        QFETCH(QString, source);
        QTemporaryDir dir;
        // In the "missing" row this path is stored without a file being written to it.
        const QString path = dir.filePath("support_qr.png");
        if (file == "png") {
            QImage qr(60, 60, QImage::Format_RGB32);
            qr.fill(Qt::darkGreen);
            qr.save(path);
        } else if (file == "garbage") {
            // The name ends in .png but the contents are plain text, so the file exists and still
            // fails to load as a picture.
            QFile out(path);
            out.open(QIODevice::WriteOnly);
            out.write("not a picture");
        }
        GuestBooth booth;
        // The path must be in the store before loadLoginState() reads it; the "none" row leaves it
        // out.
        if (file != "none") PreferenceStore::instance().setString("supportQrPath", path);
        booth.api.run(booth.wedding.loadLoginState());
        QTest::mouseClick(loginOf(booth)->toolbar()->findChild<QAbstractButton*>("toolbar_support"),
                          Qt::LeftButton);
        booth.settle();
        auto* support = booth.topDialog<SupportDialog>();
        QVERIFY(support);
        // A stored path is not enough: unless the file loads as a picture, the source is the
        // built-in one, and a code is shown in any of these rows.
        QCOMPARE(support->qrSource(), source);
        QVERIFY(!support->qrImage().isNull());
        // The point (30, 30) is the middle of the 60 by 60 picture. PNG keeps colours exactly, so
        // no tolerance is needed here.
        if (file == "png") QCOMPARE(support->qrImage().pixelColor(30, 30), QColor(Qt::darkGreen));
        // The close button has the focus from the start, so the dialog can be closed by keys as
        // well.
        QCOMPARE(QApplication::focusWidget(), support->closeButton());
        DialogRoute* route = booth.overlay().topDialog();
        QCOMPARE(route->content()->parentWidget()->accessibleName(), QString("Support"));
        // The barrier closes it.
        tapAt(booth.app.get(), QPoint(5, 5));
        QVERIFY(booth.overlay().dialogs().isEmpty());
    }

    // The toggle offers the other language and stores the choice.
    void languageToggle() {
        GuestBooth booth;
        LoginScreen* login = loginOf(booth);
        // Looked up on each call, since a change of language may replace the button and leave a
        // kept pointer dangling.
        auto toggle = [&] {
            return login->toolbar()->findChild<QAbstractButton*>("toolbar_language");
        };
        // The button names the language it switches to: English on a Chinese booth, and the
        // reverse after the click.
        QCOMPARE(toggle()->text(), QString("English"));
        QTest::mouseClick(toggle(), Qt::LeftButton);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(booth.locale.locale(), QString("en"));
        // Stored under "app_locale", besides taking effect at once.
        QCOMPARE(PreferenceStore::instance().getString("app_locale").value_or(""), QString("en"));
        QCOMPARE(toggle()->text(), QString("中文"));
        QCOMPARE(login->titleLabel()->text(), QString("AI LUMORA"));
        QTest::mouseClick(toggle(), Qt::LeftButton);
        QCOMPARE(booth.locale.locale(), QString("zh"));
    }

    // An error shown before the language toggle follows it where it has
    // both languages; a backend message of its own stays as it came.
    void errorFollowsTheLanguage_data() {
        QTest::addColumn<QString>("language");
        // "network", "full disk" (the login cannot be stored), or the
        // refusal's message ("-": none)
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        // The last two columns are the text before the toggle and after it. Known messages and the
        // screen's own texts change in both directions, while an unknown message is the same in
        // both columns.
        QTest::newRow("zh, known keyword") << "zh"
                                           << "口令错误，请重试"
                                           << "口令错误，请重试"
                                           << "Invalid access code";
        QTest::newRow("en, known keyword") << "en"
                                           << "口令已过期"
                                           << "Access code has expired"
                                           << "口令已过期";
        QTest::newRow("zh, no message") << "zh"
                                        << "-"
                                        << "登录失败"
                                        << "Login failed";
        QTest::newRow("en, network") << "en"
                                     << "network"
                                     << "Network error or config exception"
                                     << "网络错误或配置异常";
        QTest::newRow("zh, full disk") << "zh"
                                       << "full disk"
                                       << "存储空间不足"
                                       << "Not enough storage space";
        QTest::newRow("en, full disk") << "en"
                                       << "full disk"
                                       << "Not enough storage space"
                                       << "存储空间不足";
        QTest::newRow("zh, a message of its own") << "zh"
                                                  << "设备已停用"
                                                  << "设备已停用"
                                                  << "设备已停用";
    }
    void errorFollowsTheLanguage() {
        QFETCH(QString, language);
        QFETCH(QString, failure);
        QFETCH(QString, before);
        QFETCH(QString, after);
        GuestBooth booth(language);
        // The flag is shared by the whole test program, and a failed QVERIFY leaves the case
        // early. The guard switches it off on each way out, so that later cases can write again.
        const auto writable = qScopeGuard([] { PreferenceStore::setFullDiskForTests(false); });
        if (failure == "network") {
            booth.api.backend.script(kLoginPath, {LoopbackReply::text("down", 500)});
        } else if (failure == "full disk") {
            booth.api.backend.script(
                kLoginPath, {LoopbackReply::envelope(0, "ok", parse(R"({"productId": 123})"))});
            // Switched on after the booth is built: the backend accepts the code, and it is the
            // storing of the login that fails.
            PreferenceStore::setFullDiskForTests(true);
        } else {
            Json refusal = Json::object({{"code", 1001}});
            // A "-" leaves the message field out, which is not the same as a message that reads
            // "-".
            if (failure != "-") refusal["message"] = failure.toStdString();
            booth.api.backend.script(kLoginPath, {LoopbackReply::json(refusal)});
        }
        LoginScreen* login = loginOf(booth);
        pressDigits(login, kCode);
        QVERIFY(booth.runUntil([&] { return !login->errorText().isEmpty(); }));
        // Writing has to work again before the toggle, which stores the language chosen.
        PreferenceStore::setFullDiskForTests(false);
        // Ends the pause, so the text is checked as it stays on screen, with the code already
        // emptied.
        booth.api.clock.clock.advance(LoginScreen::kRefusalPauseMs);
        QCoreApplication::processEvents();
        QCOMPARE(login->errorLabel()->text(), before);
        // Fetches the button anew for each click and then clears away widgets replaced by the
        // change.
        auto toggle = [&] {
            QTest::mouseClick(login->toolbar()->findChild<QAbstractButton*>("toolbar_language"),
                              Qt::LeftButton);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
        };
        toggle();
        // The shown text alone would not do for this: the screen has to know what went wrong to
        // word it again in the other language.
        QCOMPARE(login->errorText(), after);
        QCOMPARE(login->errorLabel()->text(), after);
        QVERIFY(login->codeDots()->length() == 0);
        // Switching back must give the first wording again, so nothing may be lost by the first
        // change.
        toggle();
        QCOMPARE(login->errorLabel()->text(), before);
        // The next digit still clears it.
        pressDigits(login, "1");
        QCoreApplication::processEvents();
        QCOMPARE(login->errorLabel()->text(), QString());
    }

    // Back to the desktop: each window step waits for the one before.
    void returnToDesktop() {
        GuestBooth booth;
        SlowWindowControl slow;
        // Replaces the window control after the booth is built, so that the desktop button works
        // on the slow one.
        setKioskWindow(&slow, booth.app.get());
        QTest::mouseClick(loginOf(booth)->toolbar()->findChild<QAbstractButton*>("toolbar_desktop"),
                          Qt::LeftButton);
        // The first step is still in its 100 ms sleep, so nothing has been recorded yet.
        QVERIFY(slow.calls.isEmpty());
        // Ends the first sleep. The second step starts its own only now, so it is not in the list
        // yet; had both started together, both would be recorded here.
        booth.api.clock.clock.advance(100);
        QCOMPARE(slow.calls, QStringList{"setAlwaysOnTop off"});
        // At 200 ms the second step ends, and minimize, which has no delay here, follows at once.
        booth.api.clock.clock.advance(100);
        QCOMPARE(slow.calls, (QStringList{"setAlwaysOnTop off", "setFullScreen off", "minimize"}));
        QVERIFY(booth.screen<LoginScreen>());
        // The control is a local object, so it is taken off before it goes out of scope.
        setKioskWindow(nullptr, nullptr);
    }

    void screenshots_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("zh") << "zh";
        QTest::newRow("en") << "en";
    }
    void screenshots() {
        QFETCH(QString, language);
        GuestBooth booth(language, QSize(1920, 1080));
        LoginScreen* login = loginOf(booth);
        // Names the picture after the state and the language, such as "login_empty_zh".
        auto shot = [&](const QString& state) {
            QTest::qWait(150);  // the dots' easing
            QVERIFY(!saveScreenshot(booth.app.get(), "login_" + state + "_" + language).isEmpty());
        };
        shot("empty");
        pressDigits(login, "135");
        shot("three_digits");

        // Without an answer the screen stays busy for as long as the picture takes.
        booth.api.backend.handle(kLoginPath, [](const LoopbackRequest&) {
            return LoopbackReply::withFault(LoopbackReply::Fault::NeverAnswer);
        });
        // The three digits typed before are still there, so these make six and send "135790".
        pressDigits(login, "790");
        QCoreApplication::processEvents();
        QVERIFY(login->isSubmitting());
        shot("busy");
        // Leaves the login that never ends and brings up a new screen; the old pointer must not be
        // used after this, so it is fetched again.
        booth.router().go("/login");
        login = loginOf(booth);

        booth.api.backend.handle(kLoginPath, [](const LoopbackRequest&) {
            return LoopbackReply::envelope(1001, "口令错误，请确认后重试");
        });
        pressDigits(login, "135790");
        QVERIFY(booth.runUntil([&] { return !login->errorText().isEmpty(); }));
        QCoreApplication::processEvents();
        QVERIFY(login->busyLayer()->isVisible());
        // The wait inside shot() is real time and leaves the fake clock alone, so the pause is
        // still running when the picture is taken.
        shot("refused_pause");
        booth.api.clock.clock.advance(LoginScreen::kRefusalPauseMs);
        shot("refused");

        QTest::mouseClick(login->toolbar()->findChild<QAbstractButton*>("toolbar_support"),
                          Qt::LeftButton);
        booth.settle();
        // Set just before the picture, so that it shows the dialog in keyboard mode; the presses
        // before it were made by mouse.
        InputModality::instance().setMode(InputModality::Mode::keyboard);
        shot("support_dialog");
    }
};

// The moc output has to come after the class, which is defined in this source file and not in a
// header.
LUMORA_TEST_MAIN(TestLoginScreen)
#include "tst_login_screen.moc"
