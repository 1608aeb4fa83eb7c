/*
 * Takes the admin console dialog through login, logout, remembered sessions, repeated verification
 * and the ways into the console, with a loopback backend and recorded window and launcher calls.
 * The backend accepts one password and answers with a session cookie. The dialog keeps login time,
 * name, edition and region in the preference store and the cookie in the secret store, and the
 * tests read or fill both directly. A remembered login must be written before open(). The
 * verification asked for after a refused request is shared through static functions of the dialog,
 * so a test that starts one also ends it.
 */
#include <QLabel>

#include "app/preference_store.h"
#include "console/admin_session_rules.h"
#include "console/ui/admin_console_dialog.h"
#include "console/ui/console_alert.h"
#include "console/ui/console_widgets.h"
#include "console/ui/manage_activity_screen.h"
#include "console_fixture.h"
#include "support/test_main.h"

namespace {

const QString kLoginPath = QStringLiteral("/gm/account/login");
const QString kPassword = QStringLiteral("open sesame 1");
// In milliseconds, the unit of the clock and of the stored login time.
constexpr qint64 kMinute = 60 * 1000;

struct AdminFixture : ConsoleFixture {
    explicit AdminFixture(const QString& language = QStringLiteral("zh")) : ConsoleFixture(language) {
        backend.handle(kLoginPath, [this](const LoopbackRequest& request) {
            // The backend compares MD5 hex digests, so a dialog that sent the password as typed
            // would be refused. A request without the field counts as an empty password and is
            // refused too. The refusal is worded in Chinese whatever the app's language, which the
            // tests of the localised message rely on.
            if (request.json.value("password", "") != ApiService::md5Hex(kPassword).toStdString()) {
                return LoopbackReply::envelope(1001, "密码错误");
            }
            LoopbackReply reply = LoopbackReply::envelope(0, "success", loginData);
            // Only a successful login carries this cookie. Its value differs from the one
            // rememberLogin() stores, so a handler can tell a fresh session from a remembered one.
            reply.withCookie("GMSESSION=admin-session-value-1; Path=/; HttpOnly");
            return reply;
        });
    }

    AdminConsoleDialog* open() {
        dialog = show(new AdminConsoleDialog);
        settle(0);
        return dialog;
    }
    // Asks whether the dialog still has a route, not whether it can be seen: a dialog hidden
    // beneath a pushed screen still counts as open.
    bool isOpen() const { return dialog && OverlayHost::routeOf(dialog) != nullptr; }
    // Fills the cells and calls login() directly, with no key or tap, so the helper itself does
    // not move the focus. It returns when the dialog is no longer busy, after a success and a
    // refusal alike, and the caller has to check which it was.
    void login(const QString& name, const QString& password = kPassword) {
        dialog->loginNameCell()->setText(name);
        dialog->passwordCell()->setText(password);
        dialog->login();
        QVERIFY(waitFor([&] { return !dialog->isBusy(); }));
        settle(0);
    }
    // Leaves behind what an earlier successful login would have stored, dated agoMs before the
    // fixture clock's present time. A negative value dates it in the future. Without the cookie
    // the login time is there but no session belongs to it.
    void rememberLogin(qint64 agoMs, bool withCookie = true) {
        PreferenceStore::instance().setInt(AdminSessionRules::kLastAuthTimestampKey, clock->nowMillis() - agoMs);
        PreferenceStore::instance().setString(AdminSessionRules::kSavedLoginAccountKey, "operator");
        PreferenceStore::instance().setInt(AdminSessionRules::kSavedEditionKey, 3);
        PreferenceStore::instance().setString(AdminSessionRules::kSavedCityKey, "上海");
        if (withCookie) PreferenceStore::secrets().setString("admin_session_cookie", "GMSESSION=kept-session-value");
    }
    ConsoleAlert* topAlert() {
        DialogRoute* top = overlay().topDialog();
        return top ? qobject_cast<ConsoleAlert*>(top->content()) : nullptr;
    }

    // Sent as the data of a successful login and read when the request arrives, so a test may
    // replace it up to that point.
    Json loginData = Json::object({{"editionAuthorized", 2}, {"cityAuthorized", "全国"}});
    // Becomes null when the dialog is deleted, which lets isOpen() be asked after a close.
    QPointer<AdminConsoleDialog> dialog;
};

// What one caller of verifyAgain gets, once it has it.
QCoro::Task<> askAgain(std::shared_ptr<std::optional<bool>> outcome,
                       std::optional<QString> sentWith = std::nullopt) {
    // The caller may have moved on while this waits, so the outcome is a shared pointer and both
    // parameters are taken by value into the coroutine. The optional stays unset until the
    // verification ends, which keeps "still waiting" apart from false, the answer for a form
    // closed unverified.
    const bool verified = co_await AdminConsoleDialog::verifyAgain(std::move(sentWith));
    *outcome = verified;
}

}  // namespace

class TestAdminConsoleDialog : public QObject {
    Q_OBJECT
private slots:
    void screenshots_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("zh") << "zh";
        QTest::newRow("en") << "en";
    }
    void screenshots() {
        QFETCH(QString, language);
        AdminFixture f(language);
        QVERIFY(f.started);
        InputModality::instance().setMode(InputModality::Mode::keyboard);
        f.open();
        // The wrong password comes first so that the picture of the form includes its error line.
        f.login("operator", "wrong");
        f.settle();
        QVERIFY(!f.shot("console_admin_verify_" + language).isEmpty());
        f.login("operator");
        QVERIFY(f.dialog->isVerified());
        f.settle();
        QVERIFY(!f.shot("console_admin_menu_" + language).isEmpty());

        f.dialog->showRemoteUnsupportedDialog();
        f.settle();
        QVERIFY(f.topAlert());
        QVERIFY(!f.shot("console_dialog_remote_unsupported_" + language).isEmpty());
        // Closed before the next dialog opens, so that topAlert() finds the chooser on top.
        f.topAlert()->closeDialog();
        f.settle();
        f.dialog->openConsole();
        f.settle();
        QCOMPARE(f.topAlert()->objectName(), QString("OpenConsoleChooser"));
        QVERIFY(!f.shot("console_dialog_open_console_" + language).isEmpty());
    }

    void rememberedFor30Minutes_data() {
        QTest::addColumn<qint64>("ago");
        QTest::addColumn<bool>("cookie");
        QTest::addColumn<bool>("console");
        QTest::newRow("29 minutes") << 29 * kMinute << true << true;
        // The limit is exclusive. 30 minutes are 1,800,000 ms: a login 1,799,999 ms old still
        // opens the console, and one of exactly 1,800,000 ms asks for the password.
        QTest::newRow("just under 30") << 30 * kMinute - 1 << true << true;
        QTest::newRow("30 minutes") << 30 * kMinute << true << false;
        // A login time ahead of the clock, as after the clock was set back, is not taken as
        // recent. Otherwise the login would stay valid until the clock had caught up and 30
        // minutes more had passed.
        QTest::newRow("a time in the future") << -kMinute << true << false;
        QTest::newRow("no cookie") << 5 * kMinute << false << false;
    }
    void rememberedFor30Minutes() {
        QFETCH(qint64, ago);
        QFETCH(bool, cookie);
        QFETCH(bool, console);
        AdminFixture f;
        QVERIFY(f.started);
        f.rememberLogin(ago, cookie);
        f.open();
        QCOMPARE(f.dialog->isVerified(), console);
        // Nothing is asked of the backend either way.
        QCOMPARE(f.backend.requests().size(), 0);
        QCOMPARE(f.dialog->loginNameCell()->text(), QString("operator"));
        if (console) {
            // The focus goes where the operator will act next: to the first card when verified,
            // otherwise to the password, since the name is already filled in. Edition 3 and the
            // region come from the store, as no request was made.
            QCOMPARE(f.focus(), f.dialog->card(AdminConsoleDialog::Card::createEvent));
            QCOMPARE(f.dialog->editionLevel(), 3);
            QCOMPARE(f.dialog->badgeTexts(), (QStringList{"上海", "旗舰版"}));
            QVERIFY(PreferenceStore::instance().contains(AdminSessionRules::kLastAuthTimestampKey));
        } else {
            QCOMPARE(f.focus(), f.dialog->passwordCell());
            // A login that no longer counts is erased by the opening itself: its time, the stored
            // cookie and the cookie the API service holds. Nothing is left that a later request
            // could still send.
            QVERIFY(!PreferenceStore::instance().contains(AdminSessionRules::kLastAuthTimestampKey));
            QVERIFY(!PreferenceStore::secrets().contains("admin_session_cookie"));
            QVERIFY(!f.api().adminSessionCookie());
        }
    }

    // A backend that no longer knows the remembered login (it was
    // restarted) answers the console's first request "not logged in": the
    // operator is asked for the password again, over the list, and the list
    // loads once verified. Closed unverified, the list's Reload asks again.
    void forgottenLoginAsksAgain_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("zh, code 401") << "zh" << R"({"code":401,"message":"请先登录后台"})";
        QTest::newRow("en, not-logged-in message") << "en" << R"({"code":5001,"message":"用户未登录"})";
    }
    void forgottenLoginAsksAgain() {
        QFETCH(QString, language);
        QFETCH(QString, refusal);
        AdminFixture f(language);
        QVERIFY(f.started);
        const Json refused = Json::parse(refusal.toStdString());
        f.backend.handle("/gm/product/queryPage", [refused](const LoopbackRequest& request) {
            // The remembered cookie has another value than the one a login hands out, so requests
            // are refused until the operator has verified again and answered with the list after
            // that.
            if (!request.header("Cookie").contains("admin-session-value-1")) return LoopbackReply::json(refused);
            return LoopbackReply::json(Json::parse(R"({"code":0,"data":{"records":[
                {"productId":7,"name":"Alex & Sam 的婚礼","status":0,"password":"482913",
                 "startTime":"2025-05-01 09:30:00","endTime":"2025-05-02 09:30:00"}]}})"));
        });
        // Five minutes is well within the limit, so the dialog opens verified and the refusal can
        // only come from the backend.
        f.rememberLogin(5 * kMinute);
        f.open();
        QVERIFY(f.dialog->isVerified());
        f.tap(f.dialog->card(AdminConsoleDialog::Card::manageEvents));
        auto* list = qobject_cast<ManageActivityScreen*>(f.router().currentScreen());
        QVERIFY(list);
        QVERIFY(f.waitFor([&] { return AdminConsoleDialog::openVerification() != nullptr; }));
        f.settle();
        AdminConsoleDialog* again = AdminConsoleDialog::openVerification();
        const QString expired = language == "en" ? "Session expired, please verify again" : "后台登录已失效，请重新验证";
        QCOMPARE(again->purpose(), AdminConsoleDialog::Purpose::verifyAgain);
        QVERIFY(!again->isVerified());
        QCOMPARE(again->errorText(), expired);
        QCOMPARE(again->loginNameCell()->text(), QString("operator"));
        QCOMPARE(f.focus(), again->passwordCell());
        // The list keeps the same message beneath the form, so the reason is still on screen once
        // the form is closed.
        QCOMPARE(list->body(), ManageActivityScreen::Body::error);
        QCOMPARE(list->errorText(), std::optional<QString>(expired));
        // The lost session is forgotten: the next console opening asks too.
        QVERIFY(!PreferenceStore::instance().contains(AdminSessionRules::kLastAuthTimestampKey));
        QVERIFY(!PreferenceStore::secrets().contains("admin_session_cookie"));
        QVERIFY(!f.shot("console_admin_verify_again_" + language).isEmpty());

        // Closed without verifying: the list's Reload asks again.
        f.tap(again->closeButton());
        f.settle();
        QVERIFY(!AdminConsoleDialog::openVerification());
        QCOMPARE(list->body(), ManageActivityScreen::Body::error);
        // Closing the form sends nothing: the request refused at the start is still the only one.
        QCOMPARE(f.backend.requestCount("/gm/product/queryPage"), 1);
        // The wrapped text is not cut off.
        QLabel* shown = nullptr;
        for (QLabel* label : list->findChildren<QLabel*>()) {
            // Hidden labels may hold the same text, so only a visible one is measured.
            // heightForWidth() gives the height the wrapped text needs at the label's present
            // width; a smaller label would cut off its last line.
            if (label->text() == expired && label->isVisible()) shown = label;
        }
        QVERIFY(shown);
        QVERIFY(shown->height() >= shown->heightForWidth(shown->width()));
        QVERIFY(!f.shot("console_events_session_lost_" + language).isEmpty());
        f.tap(list->reloadButton());
        QVERIFY(f.waitFor([&] { return AdminConsoleDialog::openVerification() != nullptr; }));
        QCOMPARE(f.backend.requestCount("/gm/product/queryPage"), 2);
        f.settle();
        // The earlier form was closed, so the pointer is fetched anew before it is used again.
        again = AdminConsoleDialog::openVerification();

        // A wrong password keeps the form; the right one loads the list.
        again->passwordCell()->setText("wrong");
        again->login();
        QVERIFY(f.waitFor([&] { return !again->isBusy(); }));
        QCOMPARE(again->errorText(), language == "en" ? QString("Incorrect password") : QString("密码错误"));
        again->passwordCell()->setText(kPassword);
        again->login();
        // All three conditions are needed: the form closes before the repeated request has been
        // answered, and the list still shows its error until the rows arrive.
        QVERIFY(f.waitFor([&] { return !AdminConsoleDialog::openVerification() && !list->isLoading() &&
                                       list->body() == ManageActivityScreen::Body::list; }));
        // The first request came from opening the list, the second from Reload and the third after
        // the right password. The wrong password in between set off none, and the operator did not
        // have to press Reload again.
        QCOMPARE(f.backend.requestCount("/gm/product/queryPage"), 3);
        QCOMPARE(list->cards().size(), 1);
        QVERIFY(PreferenceStore::instance().contains(AdminSessionRules::kLastAuthTimestampKey));
        QCOMPARE(f.router().currentPath(), QString("/manage_activity"));
    }

    // Requests refused together share one verification: one form, and each
    // caller gets its outcome, also one that comes after the form closed
    // but before the verification has ended. The next refusal asks anew.
    void verificationIsShared_data() {
        QTest::addColumn<bool>("verify");
        QTest::newRow("verified") << true;
        QTest::newRow("closed unverified") << false;
    }
    void verificationIsShared() {
        QFETCH(bool, verify);
        AdminFixture f;
        QVERIFY(f.started);
        QList<std::shared_ptr<std::optional<bool>>> outcomes;
        for (int i = 0; i < 3; ++i) outcomes << std::make_shared<std::optional<bool>>();
        // The returned tasks are dropped on purpose: a QCoro task starts at once and runs on
        // without its handle. Both calls happen before the event loop turns, so they are waiting
        // together when the form appears.
        askAgain(outcomes[0]);
        askAgain(outcomes[1]);
        QPointer<AdminConsoleDialog> form = verificationShown(f);
        QVERIFY(form);
        QCOMPARE(form->purpose(), AdminConsoleDialog::Purpose::verifyAgain);
        // Two callers wait, yet the verification was asked for once and neither has an outcome.
        QCOMPARE(AdminConsoleDialog::verificationCallers(), 2);
        QVERIFY(!*outcomes[0] && !*outcomes[1]);
        QCOMPARE(verificationsAsked(f), 1);

        // Closed as a verification or the close button ends it, nothing
        // run after: the next refusal comes before the verification ended.
        OverlayHost::routeOf(form)->close(verify ? QVariant(true) : QVariant());
        askAgain(outcomes[2]);
        // The late caller has joined the verification that is ending: three callers are counted
        // although the form is already closed.
        QCOMPARE(AdminConsoleDialog::verificationCallers(), 3);
        QVERIFY(f.waitFor([&] {
            return std::all_of(outcomes.cbegin(), outcomes.cend(),
                               [](const auto& o) { return o->has_value(); });
        }));
        // The first star follows the shared pointer, the second reads the optional. All three get
        // the same answer, true for a close with a true result and false for a close without one,
        // and no second form was opened for the late one.
        for (const auto& outcome : outcomes) QCOMPARE(**outcome, verify);
        QCOMPARE(verificationsAsked(f), 1);
        // Back at zero once every caller has been served, which is the state from which the next
        // refusal starts a verification of its own.
        QCOMPARE(AdminConsoleDialog::verificationCallers(), 0);
        f.settle();
        QVERIFY(!AdminConsoleDialog::openVerification());

        // Over: a later refusal gets a form of its own, and it stays open.
        auto later = std::make_shared<std::optional<bool>>();
        askAgain(later);
        AdminConsoleDialog* again = verificationShown(f);
        QVERIFY(again);
        // The old form is held by a QPointer. If it has been deleted by now this compares with
        // null, and if not, with another object.
        QVERIFY(again != form.data());
        QCOMPARE(verificationsAsked(f), 2);
        // Settling gives anything left over from the first verification the chance to run. It must
        // not close the second form or answer its caller.
        f.settle();
        QCOMPARE(AdminConsoleDialog::openVerification(), again);
        QVERIFY(!*later);
        f.tap(again->closeButton());
        QVERIFY(f.waitFor([&] { return later->has_value(); }));
        QCOMPARE(**later, false);
        QVERIFY(!AdminConsoleDialog::openVerification());
    }

    // A refusal of a request sent before another verification renewed the
    // login asks nothing: the request only needs to go again.
    void renewedLoginIsNotAskedFor() {
        AdminFixture f;
        QVERIFY(f.started);
        // The API service already holds a newer cookie than the one the refused request was sent
        // with. Comparing the two is enough to answer true, with no form shown and the new cookie
        // left as it is.
        f.api().setAdminSessionCookie("GMSESSION=admin-session-value-2");
        auto outcome = std::make_shared<std::optional<bool>>();
        askAgain(outcome, QStringLiteral("GMSESSION=admin-session-value-1"));
        QVERIFY(f.waitFor([&] { return outcome->has_value(); }));
        QCOMPARE(**outcome, true);
        QCOMPARE(verificationsAsked(f), 0);
        QCOMPARE(f.api().adminSessionCookie(),
                 std::optional<QString>("GMSESSION=admin-session-value-2"));
        // Refused under the session held now: that one is lost too.
        askAgain(outcome, QStringLiteral("GMSESSION=admin-session-value-2"));
        QVERIFY(verificationShown(f));
        // Here the refused cookie is the current one, so it is dropped as soon as the verification
        // starts instead of being sent again.
        QVERIFY(!f.api().adminSessionCookie());
        f.tap(AdminConsoleDialog::openVerification()->closeButton());
        // The outcome still holds true from the first call and cannot tell when the second has
        // ended, so the wait looks at the form.
        QVERIFY(f.waitFor([&] { return !AdminConsoleDialog::openVerification(); }));
    }

    void editionAndRegionChips_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("data");
        QTest::addColumn<int>("level");
        QTest::addColumn<QStringList>("chips");
        QTest::newRow("2 as a number") << "zh" << R"({"editionAuthorized":2})" << 2 << QStringList{"标准版"};
        QTest::newRow("2 as a text") << "en" << R"({"editionAuthorized":"2"})" << 2 << QStringList{"Standard"};
        // Only a whole number counts, sent as a number or as a text. "2.5" is not cut down to 2
        // but falls back to level 1, just like letters or a missing value.
        QTest::newRow("a decimal") << "zh" << R"({"editionAuthorized":"2.5"})" << 1 << QStringList{"免费版"};
        QTest::newRow("letters") << "zh" << R"({"editionAuthorized":"x"})" << 1 << QStringList{"免费版"};
        QTest::newRow("missing") << "en" << R"({})" << 1 << QStringList{"Free"};
        // Levels 0 and 4 are kept as they are and stored, but no edition chip belongs to them.
        // Falling back to 1 is for values that cannot be read, not for numbers without a name.
        QTest::newRow("0") << "zh" << R"({"editionAuthorized":0})" << 0 << QStringList{};
        QTest::newRow("4") << "zh" << R"({"editionAuthorized":4})" << 4 << QStringList{};
        // The region is trimmed and its chip stands before that of the edition. A region of blanks
        // alone, as in the next row, gives no chip.
        QTest::newRow("flagship in a region") << "zh" << R"({"editionAuthorized":3,"cityAuthorized":" 杭州 "})" << 3
                                              << QStringList{"杭州", "旗舰版"};
        QTest::newRow("blank region") << "zh" << R"({"editionAuthorized":1,"cityAuthorized":"   "})" << 1
                                      << QStringList{"免费版"};
        // The backend's word for the whole country is replaced by a label in the app's language.
        // Edition 0 adds no chip, so the region stands alone.
        QTest::newRow("nationwide zh") << "zh" << R"({"editionAuthorized":0,"cityAuthorized":"全国"})" << 0
                                       << QStringList{"全国/通用"};
        QTest::newRow("nationwide en") << "en" << R"({"editionAuthorized":0,"cityAuthorized":"全国"})" << 0
                                       << QStringList{"Nationwide / General"};
        // The whole data part is a JSON text here. The login still succeeds and gets the defaults:
        // level 1 and no region.
        QTest::newRow("data not a map") << "zh" << R"("yes")" << 1 << QStringList{"免费版"};
    }
    void editionAndRegionChips() {
        QFETCH(QString, language);
        QFETCH(QString, data);
        QFETCH(int, level);
        QFETCH(QStringList, chips);
        AdminFixture f(language);
        QVERIFY(f.started);
        // Replaced before the login, because the handler sends whatever this holds when the
        // request comes.
        f.loginData = Json::parse(data.toStdString());
        f.open();
        f.login(" operator ");
        QVERIFY(f.dialog->isVerified());
        QCOMPARE(f.dialog->editionLevel(), level);
        QCOMPARE(f.dialog->badgeTexts(), chips);
        // Stored for the next opening, the name trimmed.
        QCOMPARE(PreferenceStore::instance().getInt(AdminSessionRules::kSavedEditionKey), std::optional<qint64>(level));
        QCOMPARE(PreferenceStore::instance().getString(AdminSessionRules::kSavedLoginAccountKey),
                 std::optional<QString>("operator"));
        QCOMPARE(PreferenceStore::instance().getInt(AdminSessionRules::kLastAuthTimestampKey),
                 std::optional<qint64>(f.clock->nowMillis()));
        QCOMPARE(f.focus(), f.dialog->card(AdminConsoleDialog::Card::createEvent));
    }

    void failedLoginShowsTheLocalisedMessage_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("shown");
        QTest::newRow("zh") << "zh" << "密码错误";
        QTest::newRow("en") << "en" << "Incorrect password";
    }
    void failedLoginShowsTheLocalisedMessage() {
        QFETCH(QString, language);
        QFETCH(QString, shown);
        AdminFixture f(language);
        QVERIFY(f.started);
        f.open();
        // The focus is first put on the button, so finding it on the name cell afterwards shows
        // that the failed login moved it there. The password stays as typed, ready to be
        // corrected.
        KeyboardNavigation::focusControl(f.dialog->verifyButton(), Qt::OtherFocusReason);
        f.login("operator", "wrong");
        QVERIFY(!f.dialog->isVerified());
        QCOMPARE(f.dialog->errorText(), shown);
        QCOMPARE(f.dialog->passwordCell()->text(), QString("wrong"));
        QCOMPARE(f.focus(), f.dialog->loginNameCell());
        QVERIFY(!PreferenceStore::instance().contains(AdminSessionRules::kLastAuthTimestampKey));
    }

    void logoutAndTheNextOpening() {
        AdminFixture f;
        QVERIFY(f.started);
        f.open();
        f.login("operator");
        QVERIFY(f.dialog->isVerified());
        f.dialog->logout();
        // The logout ends some time after the call, so the change of state is waited for before
        // focus and cells are read.
        QVERIFY(f.waitFor([&] { return !f.dialog->isVerified(); }));
        QApplication::processEvents();
        // After a logout the focus is on the name, although it is still filled in, because another
        // operator may be next. The next opening starts at the password instead.
        QCOMPARE(f.focus(), f.dialog->loginNameCell());
        QCOMPARE(f.dialog->passwordCell()->text(), QString());
        QCOMPARE(f.dialog->loginNameCell()->text(), QString("operator"));
        QCOMPARE(f.snackBars.last(), qMakePair(QString("已安全退出后台运维管理登录"), SnackBarTone::success));
        QVERIFY(!PreferenceStore::secrets().contains("admin_session_cookie"));
        // The name, edition and region stay for the next opening.
        QVERIFY(PreferenceStore::instance().contains(AdminSessionRules::kSavedEditionKey));
        f.dialog->closeButton()->click();
        f.settle();
        // This builds a new dialog and points the fixture's pointer at it, so the checks below
        // read what was restored from the store, not what the old dialog still held.
        f.open();
        QVERIFY(!f.dialog->isVerified());
        QCOMPARE(f.dialog->loginNameCell()->text(), QString("operator"));
        QCOMPARE(f.focus(), f.dialog->passwordCell());
    }

    // A remote cannot drive the AI frame generator, the frame configuration
    // or the admin page: Enter explains that, a tap opens them.
    void keypadReplacementOnTheCards() {
        AdminFixture f;
        QVERIFY(f.started);
        f.rememberLogin(kMinute);
        f.open();
        ConsoleCard* aiFrame = f.dialog->card(AdminConsoleDialog::Card::aiFrame);
        KeyboardNavigation::focusControl(aiFrame, Qt::OtherFocusReason);
        f.press(Qt::Key_Return);
        f.settle();
        QVERIFY(f.topAlert());
        QCOMPARE(f.topAlert()->title(), QString("不支持遥控器操作"));
        // The path has not changed: Enter only explained, and the card's screen was not opened
        // behind the alert.
        QCOMPARE(f.router().currentPath(), QString("/login"));
        f.topAlert()->closeDialog();
        f.settle();
        f.tap(aiFrame);
        QCOMPARE(f.router().currentPath(), QString("/ai_frame_generator"));
        // The dialog waits beneath the pushed screen and comes back with it.
        QVERIFY(f.isOpen());
        QVERIFY(!f.dialog->isVisible());
        // While hidden the dialog must not hold the focus scope, or keys meant for the pushed
        // screen would be caught by it. After the pop the focus returns to the very card that was
        // tapped.
        QCOMPARE(f.overlay().focusScope(), nullptr);
        QVERIFY(f.router().pop());
        f.settle(0);
        QVERIFY(f.dialog->isVisible());
        QCOMPARE(f.focus(), aiFrame);
        // Enter on a card without a replacement acts like a tap.
        KeyboardNavigation::focusControl(f.dialog->card(AdminConsoleDialog::Card::manageEvents), Qt::OtherFocusReason);
        f.press(Qt::Key_Return);
        QCOMPARE(f.router().currentPath(), QString("/manage_activity"));
    }

    void browserWay_data() {
        QTest::addColumn<bool>("opens");
        QTest::newRow("launched") << true;
        QTest::newRow("launch fails") << false;
    }
    void browserWay() {
        QFETCH(bool, opens);
        AdminFixture f;
        QVERIFY(f.started);
        f.rememberLogin(kMinute);
        f.open();
        f.launcher.launchResult = opens;
        QStringList stateAtLaunch;
        // Records the window's state at the moment the browser is started. The call list read
        // afterwards could not show whether the window had stepped aside before the launch or only
        // after it; a kiosk window still on top would cover the browser.
        f.launcher.onLaunch = [&] {
            stateAtLaunch << QString("onTop %1 minimized %2 lowered %3")
                                 .arg(f.window.alwaysOnTop)
                                 .arg(f.window.minimized)
                                 .arg(f.window.lowered);
        };
        f.tap(f.dialog->card(AdminConsoleDialog::Card::openConsole));
        f.settle();
        QVERIFY(!f.isOpen());
        ConsoleAlert* chooser = f.topAlert();
        QVERIFY(chooser);
        // Emptied here so that the list compared below begins with the tap on the browser button
        // and holds nothing from the window's start.
        f.window.calls.clear();
        f.tap(chooser->findChild<ConsoleButton*>("browserButton"));
        QVERIFY(f.waitFor([&] { return !f.launcher.launched.isEmpty(); }));
        f.settle();
        QCOMPARE(f.launcher.launched.first(), QUrl(f.backend.adminOrigin() + "/activities/manager"));
        // Below the browser, not minimised: closing the browser shows the
        // booth again, which the shell then puts back into kiosk form.
        QCOMPARE(stateAtLaunch, QStringList{"onTop 0 minimized 0 lowered 1"});
        if (opens) {
            // After a successful launch the window only gives up its place on top and goes below.
            // The calls that restore the kiosk appear only in the other row, followed by one error
            // snack bar.
            QCOMPARE(f.window.calls, (QStringList{"setAlwaysOnTop off", "lower"}));
            QVERIFY(!f.window.isHandedOver());
            QVERIFY(f.snackBars.isEmpty());
        } else {
            // The kiosk returns by itself.
            QCOMPARE(f.window.calls,
                     (QStringList{"setAlwaysOnTop off", "lower", "restore", "show",
                                  "setFullScreen on", "setAlwaysOnTop on", "focus"}));
            QVERIFY(!f.window.minimized && f.window.alwaysOnTop && f.window.fullScreen);
            QCOMPARE(f.snackBars.size(), 1);
            QCOMPARE(f.snackBars.first().second, SnackBarTone::error);
        }
        // Holds for both rows: even after a failed launch neither the chooser nor the dialog comes
        // back over the restored kiosk.
        QCOMPARE(f.overlay().dialogs().size(), 0);
    }

    void inAppWayLeavesTheLoginScreenBehind() {
        AdminFixture f;
        QVERIFY(f.started);
        f.rememberLogin(kMinute);
        f.open();
        f.dialog->openConsole();
        f.settle();
        f.tap(f.topAlert()->findChild<ConsoleButton*>("inAppButton"));
        f.settle();
        QCOMPARE(f.router().currentPath(), QString("/admin_webview"));
        // The address travels as the route's extra value, built from the origin of this test's
        // backend and the same path the browser way opens.
        QCOMPARE(f.router().stack().last().extra.value("url").toString(), f.backend.adminOrigin() + "/activities/manager");
        // The web view refuses the pop and closes itself on the next turn.
        QVERIFY(!f.router().pop());
        f.settle();
        // Leaving the web view leads straight to the login screen. The admin dialog and the
        // chooser were closed on the way in, so no dialog comes back with it.
        QCOMPARE(f.router().currentPath(), QString("/login"));
        QCOMPARE(f.overlay().dialogs().size(), 0);
    }
};

LUMORA_TEST_MAIN(TestAdminConsoleDialog)
#include "tst_admin_console_dialog.moc"
