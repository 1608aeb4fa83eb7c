/*
 * Runs the event list screen against a loopback backend and checks the requests it sends as well
 * as its cards, dialogs and messages. Pages come from scripted replies, details from a map in
 * ListFixture that a test can change between loads. An event's password arrives by a second
 * request after the page, so a test waits first for isLoading() to end and then for passwords() to
 * fill. Two table tests call ActivityRules directly, and the later tests build on the precedence
 * fixed there.
 */
#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>

#include "console/activity_rules.h"
#include "console/ui/activity_archive_download_dialog.h"
#include "console/ui/activity_form_text_field.h"
#include "console/ui/console_alert.h"
#include "console/ui/console_widgets.h"
#include "console/ui/create_activity_screen.h"
#include "console/ui/manage_activity_screen.h"
#include "console/ui/network_image_view.h"
#include "console_fixture.h"
#include "support/test_main.h"

namespace {

const QString kPagePath = QStringLiteral("/gm/product/queryPage");
const QString kDetailPath = QStringLiteral("/gm/product/detail");
const QString kDelayPath = QStringLiteral("/gm/product/delay");
const QString kCancelPath = QStringLiteral("/gm/product/cancel");

// Makes a picture in memory for the backend to serve: a filled area with a centred text, at a font
// size of a sixth of the height, so 400 pixels give size 66.
QByteArray png(QSize size, QColor color, const QString& text = {}) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(color);
    QPainter p(&image);
    p.setPen(Qt::white);
    p.setFont(QFont("Noto Sans CJK SC", size.height() / 6));
    p.drawText(image.rect(), Qt::AlignCenter, text);
    // Ends the painting before the image is encoded, so that the painter no longer holds it.
    p.end();
    QByteArray bytes;
    // The buffer writes straight into bytes without owning it, so bytes has to be declared first
    // and outlive it.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Wraps the records in a successful reply: code 0, with the list under data.records.
Json page(const Json& records) { return Json::object({{"code", 0}, {"data", Json::object({{"records", records}})}}); }

struct ListFixture : ConsoleFixture {
    explicit ListFixture(const QString& language = QStringLiteral("zh")) : ConsoleFixture(language) {
        // The map is read when a request arrives and not when the handler is set, so tests can
        // fill or change details after the fixture is built. An id that is not in the map is
        // refused with code 404, which is how tests get a failed detail.
        backend.handle(kDetailPath, [this](const LoopbackRequest& request) {
            const qint64 id = request.json.value("productId", qint64(0));
            const auto it = details.find(id);
            if (it == details.end()) return LoopbackReply::envelope(404, "活动不存在");
            return LoopbackReply::envelope(0, "ok", it->second);
        });
    }
    ManageActivityScreen* open(const Json& records) {
        // One reply is enough for tests that reload too: delayAndCancel() counts two page requests
        // after a success and still finds its one card.
        backend.script(kPagePath, {LoopbackReply::json(page(records))});
        return openScripted();
    }
    ManageActivityScreen* openScripted() {
        router().push("/manage_activity");
        screen = qobject_cast<ManageActivityScreen*>(router().currentScreen());
        // QVERIFY contains a plain return, which does not compile in a method that returns a
        // pointer, hence the lambda. A time-out is recorded as a failure, but only the lambda is
        // left and openScripted() goes on.
        [&] { QVERIFY(waitFor([&] { return !screen->isLoading(); })); }();
        settle(0);
        return screen;
    }
    // Waits until every detail asked for has been answered.
    void awaitPasswords(size_t count) {
        // The count is of passwords and not of events, because a refused detail adds no entry. In
        // passwordChain() four requests leave only two.
        QVERIFY(waitFor([&] { return screen->passwords().size() >= count; }));
        QApplication::processEvents();
    }
    // Looks the card up afresh on each call, so tests hold none across a reload. An index past the
    // end gives null.
    ActivityCard* card(int index) { return screen->cards().value(index); }
    // Null both when no dialog is open and when the top one holds something other than a
    // ConsoleAlert.
    ConsoleAlert* topAlert() {
        DialogRoute* top = overlay().topDialog();
        return top ? qobject_cast<ConsoleAlert*>(top->content()) : nullptr;
    }

    // Keyed by productId; the value is sent as the data of the detail reply.
    std::map<qint64, Json> details;
    QPointer<ManageActivityScreen> screen;
};

}  // namespace

class TestManageActivityScreen : public QObject {
    Q_OBJECT
private slots:
    void effectiveAndListed_data() {
        QTest::addColumn<QString>("record");
        QTest::addColumn<bool>("listed");
        QTest::addColumn<bool>("effective");
        // Status 1 decides alone: the event is effective although the word says the opposite.
        QTest::newRow("1 with the ineffective word") << R"({"status":1,"statusDesc":"未生效"})" << true << true;
        QTest::newRow("2 without a word") << R"({"status":2})" << false << false;
        QTest::newRow("no status, no word") << R"({"statusDesc":"进行中"})" << false << false;
        // Unlike status 2, status 0 is listed without any word, though it is not effective.
        QTest::newRow("0 without a word") << R"({"status":0})" << true << false;
        // The word lifts an event that its status alone would leave out, as the row for 2 without
        // a word shows.
        QTest::newRow("2 with the Chinese effective word") << R"({"status":2,"statusDesc":"已生效"})" << true << true;
        QTest::newRow("2 with the English effective word") << R"({"status":2,"statusDesc":"Effective"})" << true << true;
        QTest::newRow("Chinese ineffective word") << R"({"status":3,"statusDesc":"未生效"})" << true << false;
        // The word ends in the same letters as "Effective", and the Chinese one likewise contains
        // "生效", so looking for the effective word inside the text would give the wrong answer.
        QTest::newRow("English ineffective word") << R"({"statusDesc":"Ineffective"})" << true << false;
        QTest::newRow("1 without a word") << R"({"status":1,"statusDesc":""})" << true << true;
    }
    void effectiveAndListed() {
        QFETCH(QString, record);
        QFETCH(bool, listed);
        QFETCH(bool, effective);
        const ProductSummary event = ProductSummary::fromJson(Json::parse(record.toStdString()));
        QCOMPARE(ActivityRules::isListedActivity(event), listed);
        QCOMPARE(ActivityRules::isEffective(event.status, event.statusDesc), effective);
    }

    // The backend's words do not follow the booth's language.
    void cardsInEitherLanguage_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("chip");
        QTest::newRow("zh") << "zh" << "已生效";
        QTest::newRow("en") << "en" << "Effective";
    }
    void cardsInEitherLanguage() {
        QFETCH(QString, language);
        QFETCH(QString, chip);
        ListFixture f(language);
        QVERIFY(f.started);
        f.open(Json::parse(R"([{"productId":1,"name":"A","status":1,"statusDesc":"未生效"},
                               {"productId":2,"name":"B","status":2,"statusDesc":"已生效"},
                               {"productId":3,"name":"C","status":2},
                               {"productId":4,"name":"D","status":0}])"));
        // Four records give three cards, because C has status 2 and no word. Card 2 is therefore D
        // and not C, which the name check at the end confirms.
        QCOMPARE(f.screen->cards().size(), 3);
        // The chip's text follows the effective rule and the booth's language. The record's own
        // word is not simply shown, as for this card it says the opposite.
        QCOMPARE(f.card(0)->statusText(), chip);
        QCOMPARE(f.card(1)->statusText(), chip);
        // An effective event cannot be cancelled.
        QVERIFY(!f.card(0)->actionButton(ActivityCard::Action::cancel));
        QVERIFY(!f.card(1)->actionButton(ActivityCard::Action::cancel));
        QVERIFY(f.card(2)->actionButton(ActivityCard::Action::cancel));
        QCOMPARE(f.card(2)->event().name, std::optional<QString>("D"));
    }

    void passwordFallbacks_data() {
        QTest::addColumn<QString>("record");
        QTest::addColumn<QString>("fetched");  // empty: no detail yet
        QTest::addColumn<bool>("current");     // fetched for the page as it stands
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("copied");  // empty: nothing
        // The rows fix the order in which a password is chosen: one fetched for the current page,
        // the page's own, one fetched earlier, the secret code, and last the loading text.
        QTest::newRow("fetched wins") << R"({"productId":1,"password":"111111"})" << "482913" << true << "482913"
                                      << "482913";
        // A password fetched before the page came may predate a change it shows.
        QTest::newRow("page beats an earlier fetch") << R"({"productId":1,"password":"111111"})" << "482913" << false
                                                     << "111111" << "111111";
        QTest::newRow("earlier fetch beats the secret code") << R"({"productId":1,"secretCode":"S-3"})" << "482913"
                                                             << false << "482913" << "482913";
        QTest::newRow("summary text") << R"({"productId":1,"password":"111111","secretCode":"S"})" << "" << true
                                      << "111111" << "111111";
        QTest::newRow("summary number") << R"({"productId":1,"password":222222})" << "" << true << "222222" << "222222";
        // The secret code is shown in place of a password but is not one, so there is nothing to
        // copy.
        QTest::newRow("secret code") << R"({"productId":1,"secretCode":"S-3"})" << "" << true << "S-3" << "";
        QTest::newRow("nothing yet") << R"({"productId":1})" << "" << true << "加载中..." << "";
        // The text for "no password" is itself a fetched value, so it is shown and copied like a
        // real one.
        QTest::newRow("no password word") << R"({"productId":1})" << "无口令" << true << "无口令" << "无口令";
        QTest::newRow("no id looks up 0") << R"({"password":null})" << "" << true << "加载中..." << "";
    }
    void passwordFallbacks() {
        QFETCH(QString, record);
        QFETCH(QString, fetched);
        QFETCH(bool, current);
        QFETCH(QString, shown);
        QFETCH(QString, copied);
        const ProductSummary event = ProductSummary::fromJson(Json::parse(record.toStdString()));
        ActivityRules::FetchedPasswords passwords;
        // An empty cell leaves the map without an entry, which is not the same as an entry with an
        // empty text. An event without an id would be filed under 0.
        if (!fetched.isEmpty()) passwords[event.productId.value_or(0)] = {fetched, current};
        QCOMPARE(ActivityRules::passwordText(event, passwords, "加载中..."), shown);
        // Nothing to copy becomes a null QString, which compares equal to the empty text in the
        // table.
        QCOMPARE(ActivityRules::copyablePassword(event, passwords).value_or(QString()), copied);
    }

    void passwordChain() {
        ListFixture f;
        QVERIFY(f.started);
        // Event 1 gets its number as text. Event 2 has a detail without a password, so "无口令"
        // replaces the page's 222222. Events 3 and 4 have no entry here, so their details are
        // refused and they keep what the page gave.
        f.details[1] = Json::parse(R"({"name":"A","password":482913})");
        f.details[2] = Json::parse(R"({"name":"B"})");
        // The first page, and the one a reload gets.
        f.backend.script(kPagePath, {LoopbackReply::json(page(Json::parse(R"([{"productId":1,"status":0,"password":"111111"},
                               {"productId":2,"status":0,"password":222222},
                               {"productId":3,"status":0,"secretCode":"S-3"},
                               {"productId":4,"status":0}])"))),
                                     LoopbackReply::json(page(Json::parse(R"([{"productId":1,"status":0},{"productId":3,"status":0}])")))});
        f.openScripted();
        // Both counts are needed: all four details must have been asked for, but only the two that
        // were answered leave a password.
        QVERIFY(f.waitFor([&] { return f.backend.requestCount(kDetailPath) == 4 && f.screen->passwords().size() == 2; }));
        QApplication::processEvents();
        QCOMPARE(f.card(0)->passwordText(), QString("482913"));
        QCOMPARE(f.card(1)->passwordText(), QString("无口令"));
        QCOMPARE(f.card(2)->passwordText(), QString("S-3"));  // its detail was refused
        QCOMPARE(f.card(3)->passwordText(), QString("加载中..."));

        // "无口令" is copied like any password; nothing known, nothing copied.
        f.tap(f.card(1)->passwordChip());
        QVERIFY(f.waitFor([&] { return f.clipboard.texts.size() == 1; }));
        QCOMPARE(f.clipboard.texts, QStringList{"无口令"});
        QCOMPARE(f.snackBars.last(), qMakePair(QString("复制活动登录口令成功：无口令"), SnackBarTone::info));
        // Calls the copy directly, so the check does not hang on whether the chip of a card
        // without a password reacts to a tap.
        f.screen->copyActivityPassword(f.card(3)->event());
        f.settle();
        QCOMPARE(f.clipboard.texts.size(), 1);
        QCOMPARE(f.snackBars.size(), 1);
        // A reload asks again for every listed event's password.
        f.backend.clearRecord();
        f.screen->loadActivities();
        QVERIFY(f.waitFor([&] { return !f.screen->isLoading() && f.backend.requestCount(kDetailPath) == 2; }));
        QList<qint64> asked;
        for (const LoopbackRequest& request : f.backend.requestsTo(kDetailPath)) {
            asked << request.json["productId"].get<qint64>();
        }
        // The detail requests may arrive in any order, so the ids are sorted before they are
        // compared.
        std::sort(asked.begin(), asked.end());
        QCOMPARE(asked, (QList<qint64>{1, 3}));
        // The entry from the first load is still there after the reload but no longer current, so
        // its presence proves nothing. The text cannot tell either, as both fetches give 482913;
        // only the flag shows that the second answer has come.
        QVERIFY(f.waitFor([&] { return f.screen->passwords().at(1).current; }));
        QCOMPARE(f.card(0)->passwordText(), QString("482913"));
    }

    // An access code changed since the list opened shows, and is copied,
    // after "Refresh List"; a code fetched before the page never hides the
    // page's own.
    void changedCodeAfterRefresh_data() {
        QTest::addColumn<bool>("pageHasCode");     // the page's records carry the code
        QTest::addColumn<bool>("detailAnswers");   // the refresh's detail request is answered
        QTest::addColumn<QString>("shown");
        QTest::newRow("fetched again") << false << true << "222222";
        // The refused detail leaves 111111 in place from the first load, and the newer page has to
        // win over it.
        QTest::newRow("the page's code, details refused") << true << false << "222222";
        QTest::newRow("both new") << true << true << "222222";
        // With neither source renewed, the old code stays on the card; it does not fall back to
        // the loading text.
        QTest::newRow("nothing newer known") << false << false << "111111";
    }
    void changedCodeAfterRefresh() {
        QFETCH(bool, pageHasCode);
        QFETCH(bool, detailAnswers);
        QFETCH(QString, shown);
        ListFixture f;
        QVERIFY(f.started);
        // Builds a page with the one event. Without pageHasCode the argument has no effect and
        // both pages are alike, so a new code can then come from the detail only.
        const auto record = [&](const char* code) {
            Json event = Json::object({{"productId", 7}, {"name", "婚礼"}, {"status", 0}});
            if (pageHasCode) event["password"] = code;
            return LoopbackReply::json(page(Json::array({event})));
        };
        f.details[7] = Json::parse(R"({"password":111111})");
        f.backend.script(kPagePath, {record("111111"), record("222222")});
        f.openScripted();
        f.awaitPasswords(1);
        QCOMPARE(f.card(0)->passwordText(), QString("111111"));

        // The code changes on the backend.
        if (detailAnswers) {
            f.details[7] = Json::parse(R"({"password":222222})");
        } else {
            // An empty map makes the next detail request a refusal, while the password fetched
            // before stays known to the screen.
            f.details.clear();
        }
        f.backend.clearRecord();
        f.tap(f.screen->refreshButton());
        QVERIFY(f.waitFor([&] { return !f.screen->isLoading() && f.backend.requestCount(kDetailPath) == 1; }));
        // Waits only where an answer will come. After a refusal the entry never becomes current,
        // and the wait would run into its time-out.
        if (detailAnswers) QVERIFY(f.waitFor([&] { return f.screen->passwords().at(7).current; }));
        f.settle();
        QCOMPARE(f.card(0)->passwordText(), shown);
        f.tap(f.card(0)->passwordChip());
        QVERIFY(f.waitFor([&] { return f.clipboard.texts.size() == 1; }));
        QCOMPARE(f.clipboard.texts, QStringList{shown});
    }

    // Back from a successful edit of the access code, the card shows and
    // copies the saved code without a refresh.
    void savedCodeAfterEdit() {
        ListFixture f;
        QVERIFY(f.started);
        // This detail serves two readers: the list takes the password from it, and the edit form
        // is filled from the other fields as well.
        f.details[7] = Json::parse(R"({"name":"婚礼","password":111111,"status":0,"serviceProductId":5,
            "startTime":"2025-05-01 09:30:00","appModelList":[{"modelId":11,"modelName":"星光"}],
            "styleList":[{"styleId":21,"styleName":"粉彩"}]})");
        // Writes the saved code into the detail map, so a later detail request returns it. The
        // scripted page still says 111111, so the new code cannot come from there.
        f.backend.handle("/gm/product/save", [&f](const LoopbackRequest& request) {
            f.details[request.json["productId"].get<qint64>()]["password"] = request.json["password"];
            return LoopbackReply::envelope(0, "ok");
        });
        f.open(Json::parse(R"([{"productId":7,"name":"婚礼","status":0,"password":"111111"}])"));
        f.awaitPasswords(1);
        QCOMPARE(f.card(0)->passwordText(), QString("111111"));

        f.tap(f.card(0)->actionButton(ActivityCard::Action::edit));
        auto* form = qobject_cast<CreateActivityScreen*>(f.router().currentScreen());
        QVERIFY(form);
        // The form loads its event by a request of its own, so the field is used only once that
        // has finished.
        QVERIFY(f.waitFor([&] { return form->view() == CreateActivityScreen::View::form && form->form().loaded; }));
        f.settle(0);
        ActivityFormTextField* password = form->passwordField();
        password->lineEdit()->setFocus();
        f.press(Qt::Key_Return);
        // Selects the loaded 111111 so that the typed digits replace it and are not added to it.
        password->lineEdit()->selectAll();
        f.type("333333");
        f.press(Qt::Key_Return);
        f.tap(form->saveButton());
        QVERIFY(f.waitFor([&] { return f.router().currentPath() == "/manage_activity"; }));
        // Reading it as a qint64 also checks that the code is sent as a JSON number, though it was
        // typed as text.
        QCOMPARE(f.backend.requestsTo("/gm/product/save").value(0).json["password"].get<qint64>(), 333333);
        QVERIFY(f.waitFor([&] { return f.card(0)->passwordText() == "333333"; }));
        f.tap(f.card(0)->passwordChip());
        QVERIFY(f.waitFor([&] { return f.clipboard.texts.size() == 1; }));
        QCOMPARE(f.clipboard.texts, QStringList{"333333"});
        // Still the one page request from opening the list: the new code reached the card without
        // a reload of the page.
        QCOMPARE(f.backend.requestCount(kPagePath), 1);
    }

    void delayAndCancel_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("reloaded");
        QTest::newRow("delay done") << "delay" << R"({"code":0,"data":true})" << "活动延时成功" << true;
        QTest::newRow("delay refused") << "delay" << R"({"code":3,"message":"余额不足"})" << "余额不足" << false;
        // A refusal without a message needs a text of the screen's own; the row above shows that
        // the backend's message is preferred when there is one.
        QTest::newRow("delay refused silently") << "delay" << R"({"code":3})" << "活动延时失败" << false;
        QTest::newRow("cancel done") << "cancel" << R"({"code":0,"data":true})" << "取消活动成功" << true;
        QTest::newRow("cancel refused") << "cancel" << R"({"code":9,"message":"活动已开始"})" << "活动已开始" << false;
    }
    void delayAndCancel() {
        QFETCH(QString, action);
        QFETCH(QString, answer);
        QFETCH(QString, message);
        QFETCH(bool, reloaded);
        ListFixture f;
        QVERIFY(f.started);
        const QString path = action == "delay" ? kDelayPath : kCancelPath;
        f.backend.script(path, {LoopbackReply::json(Json::parse(answer.toStdString()))});
        f.open(Json::parse(R"([{"productId":7,"name":"婚礼","status":0}])"));
        const ActivityCard::Action kind = action == "delay" ? ActivityCard::Action::delay : ActivityCard::Action::cancel;
        f.tap(f.card(0)->actionButton(kind));
        f.settle();
        ConsoleAlert* confirm = f.topAlert();
        QVERIFY(confirm);
        // Dismissing sends nothing.
        f.tap(confirm->findChild<ConsoleButton*>("dismissButton"));
        f.settle();
        // The dialog is opened a second time after this check, so the request found further down
        // can only come from the confirmation.
        QCOMPARE(f.backend.requestCount(path), 0);
        f.tap(f.card(0)->actionButton(kind));
        f.settle();
        f.tap(f.topAlert()->findChild<ConsoleButton*>("confirmButton"));
        // Checked without waiting: the screen has to count as busy from the moment of the
        // confirmation.
        QVERIFY(f.screen->isLoading());
        QVERIFY(f.waitFor([&] { return !f.screen->isLoading() && !f.snackBars.isEmpty(); }));
        QCOMPARE(f.backend.requestsTo(path).first().json["productId"].get<qint64>(), 7);
        QCOMPARE(f.snackBars.last(), qMakePair(message, SnackBarTone::info));
        // A success loads the page again to show the new state. After a refusal nothing has
        // changed, so the first page request stays the only one.
        QCOMPARE(f.backend.requestCount(kPagePath), reloaded ? 2 : 1);
        QCOMPARE(f.screen->cards().size(), 1);
    }

    // The details of the listed events, refused together for a login the
    // backend forgot after the page came, bring up one verification; once
    // verified every password is asked for again and shows. Closed
    // unverified, the cards keep what they had and the list says why once.
    void passwordsAfterForgottenLogin_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("verify");
        QTest::newRow("zh, verified") << "zh" << true;
        QTest::newRow("zh, closed") << "zh" << false;
        QTest::newRow("en, closed") << "en" << false;
    }
    void passwordsAfterForgottenLogin() {
        QFETCH(QString, language);
        QFETCH(bool, verify);
        ListFixture f(language);
        QVERIFY(f.started);
        ForgetfulAdmin admin(f.backend);
        // Each event gets a password of its own, 482910 plus its id. Event 1 on card 0 thus shows
        // 482911, which is the 482911 + i compared below, so a mix-up between cards would be seen.
        admin.answer(kDetailPath, [](const LoopbackRequest& request) {
            const qint64 id = request.json.value("productId", qint64(0));
            return LoopbackReply::envelope(0, "ok", Json{{"password", 482910 + id}});
        });
        f.open(Json::parse(R"([{"productId":1,"status":0,"password":"111111"},
                               {"productId":2,"status":0,"secretCode":"S-2"},
                               {"productId":3,"status":0}])"));
        AdminConsoleDialog* form = verificationShown(f);
        QVERIFY(form);
        // All three refused requests must be waiting for the one form before it is answered;
        // otherwise a late one might bring up a second form or miss the outcome.
        QVERIFY(f.waitFor([] { return AdminConsoleDialog::verificationCallers() == 3; }));
        QCOMPARE(f.backend.requestCount(kDetailPath), 3);
        answerVerification(f, form, verify);
        QCOMPARE(verificationsAsked(f), 1);
        if (verify) {
            QVERIFY(f.waitFor([&] { return f.screen->passwords().size() == 3; }));
            QApplication::processEvents();
            // Three refused requests and three repeated after the verification.
            QCOMPARE(f.backend.requestCount(kDetailPath), 6);
            for (int i = 0; i < 3; ++i)
                QCOMPARE(f.card(i)->passwordText(), QString::number(482911 + i));
            QVERIFY(!f.snackTexts().contains(sessionLostText(language)));
            return;
        }
        QVERIFY(f.waitFor([&] { return f.snackTexts().contains(sessionLostText(language)); }));
        // Gives a second or third message time to appear before they are counted. Three requests
        // failed, but the operator should be told once.
        f.settle();
        QCOMPARE(f.snackTexts().count(sessionLostText(language)), 1);
        QVERIFY(f.screen->passwords().empty());
        // The three cards show the three fallbacks in turn: the page's password, the secret code,
        // and the loading text where nothing is known.
        QCOMPARE(f.card(0)->passwordText(), QString("111111"));
        QCOMPARE(f.card(1)->passwordText(), QString("S-2"));
        QCOMPARE(f.card(2)->passwordText(),
                 language == "en" ? QString("Loading...") : QString("加载中..."));
        QCOMPARE(f.screen->body(), ManageActivityScreen::Body::list);
        QCOMPARE(f.backend.requestCount(kDetailPath), 3);
        QVERIFY(!f.shot("console_events_passwords_session_lost_" + language).isEmpty());
    }

    // A delay or cancel refused for a login the backend forgot was not
    // carried out: it goes again once the operator is verified. Closed
    // unverified, the list says why and stays as it was.
    void delayAndCancelAfterForgottenLogin_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("verify");
        QTest::addColumn<QString>("message");
        QTest::newRow("delay, verified") << "zh"
                                         << "delay" << true << "活动延时成功";
        // The text has two parts, what failed and why, so the operator knows that the delay was
        // not made and that a new verification is needed.
        QTest::newRow("delay, closed zh")
            << "zh"
            << "delay" << false << "活动延时失败：后台登录已失效，请重新验证";
        QTest::newRow("cancel, verified") << "en"
                                          << "cancel" << true << "Activity cancelled successfully";
        QTest::newRow("cancel, closed en")
            << "en"
            << "cancel" << false
            << "Failed to cancel activity: Session expired, please verify again";
    }
    void delayAndCancelAfterForgottenLogin() {
        QFETCH(QString, language);
        QFETCH(QString, action);
        QFETCH(bool, verify);
        QFETCH(QString, message);
        ListFixture f(language);
        QVERIFY(f.started);
        const QString path = action == "delay" ? kDelayPath : kCancelPath;
        ForgetfulAdmin admin(f.backend);
        admin.answer(path, LoopbackReply::envelope(0, "ok", true));
        f.backend.script(kPagePath, {LoopbackReply::json(page(Json::parse(
                                        R"([{"productId":7,"name":"婚礼","status":0}])")))});
        f.openScripted();
        const ActivityCard::Action kind =
            action == "delay" ? ActivityCard::Action::delay : ActivityCard::Action::cancel;
        f.tap(f.card(0)->actionButton(kind));
        f.settle();
        f.tap(f.topAlert()->findChild<ConsoleButton*>("confirmButton"));
        AdminConsoleDialog* form = verificationShown(f);
        QVERIFY(form);
        // The action is still under way while the form is open, so the screen stays busy until the
        // operator has answered.
        QVERIFY(f.screen->isLoading());
        answerVerification(f, form, verify);
        QVERIFY(f.waitFor([&] { return !f.screen->isLoading() && !f.snackBars.isEmpty(); }));
        f.settle();
        QCOMPARE(f.snackBars.last(), qMakePair(message, SnackBarTone::info));
        // Verified, the request goes out twice: once refused, once repeated. Closed, it is not
        // tried again. The page count below has the same numbers for another reason, namely the
        // reload after a success.
        QCOMPARE(f.backend.requestCount(path), verify ? 2 : 1);
        // Looks at the last request, which after a verification is the repeated one, so it has to
        // carry the same id as the first.
        QCOMPARE(f.backend.requestsTo(path).last().json["productId"].get<qint64>(), 7);
        QCOMPARE(f.backend.requestCount(kPagePath), verify ? 2 : 1);
        QCOMPARE(verificationsAsked(f), 1);
        QCOMPARE(f.screen->cards().size(), 1);
    }

    // An event without an id offers nothing that would reach the backend as event 0.
    void eventWithoutId() {
        ListFixture f;
        QVERIFY(f.started);
        // Built, not parsed from a raw string: moc cannot read a "#" inside one.
        f.open(Json::array({Json::object({{"name", "无编号"}, {"status", 0}, {"secretCode", "a&b=c#d+e"}})}));
        ActivityCard* card = f.card(0);
        // Only the photo wall is left, since it can use the secret code in place of the id.
        QCOMPARE(card->actionButtons().size(), 1);
        QVERIFY(card->actionButton(ActivityCard::Action::photoWall));
        f.settle();
        QCOMPARE(f.backend.requestCount(kDetailPath), 0);
        // Both dialogs are asked for directly, as the card has no buttons for them. The refusal
        // has to come from the screen's methods themselves and not only from the missing buttons.
        QVERIFY(!f.screen->showConfirmDialog(ManageActivityScreen::Confirm::delay, card->event()));
        QVERIFY(!f.screen->showDownloadTypeDialog(card->event()));
        // The photo wall address keeps the secret code one value.
        f.tap(card->actionButton(ActivityCard::Action::photoWall));
        QCOMPARE(f.router().currentPath(), QString("/admin_webview"));
        const QUrl url(f.router().stack().last().extra.value("url").toString());
        // Each special character in the code has to be escaped. A bare "&" would start another
        // parameter, "#" would cut the rest off as a fragment, and "+" may be read as a blank.
        QCOMPARE(url.toString(QUrl::FullyEncoded),
                 f.backend.adminOrigin() + "/photo_wall_carousel.html?productId=a%26b%3Dc%23d%2Be");
        // Decoding gives back the code as it stood in the record, so nothing was lost or escaped
        // twice.
        QCOMPARE(QUrlQuery(url).queryItemValue("productId", QUrl::FullyDecoded), QString("a&b=c#d+e"));
    }

    void photoWallAndEditWithAnId() {
        ListFixture f;
        QVERIFY(f.started);
        f.open(Json::parse(R"([{"productId":42,"name":"婚礼","status":0}])"));
        // With an id at hand, the photo wall address carries the id, here 42.
        f.screen->openPhotoWall(f.card(0)->event());
        QCOMPARE(f.router().stack().last().extra.value("url").toString(),
                 f.backend.adminOrigin() + "/photo_wall_carousel.html?productId=42");
        // The web view refuses the pop and closes itself on the next turn.
        QVERIFY(!f.router().pop());
        QApplication::processEvents();
        QCOMPARE(f.router().currentPath(), QString("/manage_activity"));
        f.tap(f.card(0)->actionButton(ActivityCard::Action::edit));
        QCOMPARE(f.router().currentPath(), QString("/create_activity"));
        QCOMPARE(f.router().stack().last().extra.value("productId").toLongLong(), 42);
    }

    void downloadTypeOpensTheArchive() {
        ListFixture f("en");
        QVERIFY(f.started);
        // A download that is never answered keeps the archive dialog open and unfinished while its
        // title and its request are checked.
        f.backend.handle("/gm/product/image/download", [](const LoopbackRequest&) {
            return LoopbackReply::withFault(LoopbackReply::Fault::NeverAnswer);
        });
        f.open(Json::parse(R"([{"productId":42,"name":"Wedding","status":0}])"));
        f.tap(f.card(0)->actionButton(ActivityCard::Action::download));
        f.settle();
        ConsoleAlert* chooser = f.topAlert();
        QCOMPARE(chooser->title(), QString("Select Download Type"));
        // The row's number is also the value sent: typeRow3 must lead to imageType 3 in the query.
        f.tap(chooser->findChild<QAbstractButton*>("typeRow3"));
        f.settle();
        auto* archive = qobject_cast<ActivityArchiveDownloadDialog*>(f.overlay().topDialog()->content());
        QVERIFY(archive);
        QCOMPARE(archive->title(), QString("Download Submitted for Print"));
        QVERIFY(f.waitFor([&] { return f.backend.requestCount("/gm/product/image/download") == 1; }));
        QCOMPARE(f.backend.requestsTo("/gm/product/image/download").first().query.queryItemValue("imageType"), QString("3"));
    }

    void qrCodeButtonAndDialog() {
        ListFixture f;
        QVERIFY(f.started);
        // The button depends on whether a field is there, not on whether it is usable. Event 1 has
        // none and gets no button, while event 2 has only blanks and gets one. Event 3 holds a
        // bare scheme without a host ("\/" is JSON's escape for a slash), so its dialog opens but
        // has no picture to show.
        f.open(Json::parse(R"([{"productId":1,"status":0},
                               {"productId":2,"status":0,"adQrcode":"   "},
                               {"productId":3,"status":0,"wxPopupUrl":"https:\/\/"}])"));
        QVERIFY(!f.card(0)->qrButton());
        QVERIFY(f.card(1)->qrButton());
        f.tap(f.card(2)->qrButton());
        f.settle();
        ConsoleAlert* dialog = f.topAlert();
        QVERIFY(dialog->findChild<QLabel*>("noQrLabel"));
        QCOMPARE(dialog->findChild<QLabel*>("noQrLabel")->text(), QString("暂无二维码图片"));
    }

    void bodyStates() {
        ListFixture f("en");
        QVERIFY(f.started);
        // The first reply is a refusal, whose message becomes the error text. The second succeeds,
        // but its only event has status 2 and no word, so it is filtered out.
        f.backend.script(kPagePath, {LoopbackReply::envelope(5, "login expired"), LoopbackReply::json(page(Json::parse(R"([{"productId":1,"status":2}])")))});
        f.openScripted();
        QCOMPARE(f.screen->body(), ManageActivityScreen::Body::error);
        QCOMPARE(*f.screen->errorText(), QString("login expired"));
        QVERIFY(f.screen->refreshButton()->isEnabled());
        f.tap(f.screen->reloadButton());
        // Refresh is off while a load runs, so a second one cannot be started from it.
        QVERIFY(!f.screen->refreshButton()->isEnabled());
        QVERIFY(f.waitFor([&] { return !f.screen->isLoading(); }));
        // Every event filtered out: the empty text, not an error.
        QCOMPARE(f.screen->body(), ManageActivityScreen::Body::empty);
        QCOMPARE(f.screen->emptyLabel()->text(), QString("No effective activities found"));
    }

    // Pulled down from the top of the list by a finger's drag (from a card
    // or beside one), the list loads again; a short pull or a push does not.
    void pullToRefresh_data() {
        // The distance in pixels, downwards positive. The point at which a pull counts lies above
        // 60 and no higher than 150.
        QTest::addColumn<int>("travel");
        QTest::addColumn<bool>("reloads");
        QTest::newRow("pulled down far enough") << 150 << true;
        QTest::newRow("pulled down a little") << 60 << false;
        QTest::newRow("pushed up") << -150 << false;
    }
    void pullToRefresh() {
        QFETCH(int, travel);
        QFETCH(bool, reloads);
        ListFixture f;
        QVERIFY(f.started);
        const Json records = Json::parse(R"([{"productId":1,"status":0},{"productId":2,"status":0}])");
        f.backend.script(kPagePath, {LoopbackReply::json(page(records))});
        f.openScripted();
        QCOMPARE(f.screen->cards().size(), 2);
        // The press goes to a card and not to the list behind it, so the drag has to be recognised
        // although a child widget receives the mouse first.
        QWidget* card = f.card(0);
        const QPoint start = card->rect().center();
        QTest::mousePress(card, Qt::LeftButton, {}, start);
        // Moves in four steps with pauses, as a finger would, and not in one jump. For 150 the
        // offsets are 37, 75, 112 and 150, since the division drops the fraction.
        for (int step = 1; step <= 4; ++step) {
            QTest::qWait(20);
            QTest::mouseMove(card, start + QPoint(0, travel * step / 4));
        }
        QTest::mouseRelease(card, Qt::LeftButton, {}, start + QPoint(0, travel));
        QApplication::processEvents();
        if (reloads) QVERIFY(f.waitFor([&] { return f.backend.requestCount(kPagePath) == 2; }));
        QVERIFY(f.waitFor([&] { return !f.screen->isLoading(); }));
        // The number is compared in the rows without a reload too, where a second request would
        // show that the drag was taken for a pull.
        QCOMPARE(f.backend.requestCount(kPagePath), reloads ? 2 : 1);
        // The card under the finger was not tapped.
        QCOMPARE(f.router().currentPath(), QString("/manage_activity"));
        QVERIFY(!f.overlay().topDialog());
    }

    // A record the client cannot read fails the page with a clear text.
    void malformedRecord() {
        ListFixture f;
        QVERIFY(f.started);
        // The first record is sound, yet no part of the page is shown: one id of the wrong type
        // fails the whole load, and the text names the field.
        f.open(Json::parse(R"([{"productId":1,"status":0},{"productId":"two","status":0}])"));
        QCOMPARE(f.screen->body(), ManageActivityScreen::Body::error);
        QCOMPARE(*f.screen->errorText(), QString("服务器返回了无法识别的数据（productId）"));
    }

    void backKeysClose() {
        ListFixture f;
        QVERIFY(f.started);
        // An empty list will do, as there is then no card that could take the key.
        f.open(Json::array());
        f.press(Qt::Key_Backspace);
        QCOMPARE(f.router().currentPath(), QString("/login"));
    }

    void screenshots_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("zh") << "zh";
        QTest::newRow("en") << "en";
    }
    void screenshots() {
        QFETCH(QString, language);
        ListFixture f(language);
        QVERIFY(f.started);
        // The pictures come from the loopback backend too; the records name them by path only.
        f.backend.serveFile("/files/hall.png", png({400, 400}, QColor(0xC2, 0x5B, 0x8A), "♥"), "image/png");
        f.backend.serveFile("/files/qr.png", png({300, 300}, QColor(0x22, 0x22, 0x22), "QR"), "image/png");
        f.details[101] = Json::parse(R"({"password":482913})");
        // A detail without a password still leaves an entry, "无口令", so awaitPasswords(2) below can
        // be met.
        f.details[102] = Json::parse(R"({})");
        f.open(Json::parse(R"([{"productId":101,"name":"Alex & Sam 的婚礼","status":1,"statusDesc":"已生效",
                                "mainImage":"/files/hall.png","qrcode":"/files/qr.png",
                                "startTime":"2025-05-01 09:30:00","endTime":"2025-05-02 09:30:00"},
                               {"productId":102,"name":"春季答谢会","status":0,"statusDesc":"未生效",
                                "startTime":"2025-06-01 18:00:00","endTime":"2025-06-01 22:00:00"}])"));
        f.awaitPasswords(2);
        // The thumbnail is loaded separately from the page, so the picture waits for it; otherwise
        // the shot could catch the card without its image.
        QVERIFY(f.waitFor([&] { return f.card(0)->thumbnail()->state() == NetworkImageView::State::loaded; }));
        // Switches to keyboard use and puts the focus on the password chip, so that the shot
        // includes the look of a focused control.
        InputModality::instance().setMode(InputModality::Mode::keyboard);
        KeyboardNavigation::focusControl(f.card(0)->passwordChip(), Qt::OtherFocusReason);
        f.settle();
        QVERIFY(!f.shot("console_events_" + language).isEmpty());

        // Each dialog is closed before the next one opens, because topAlert() reaches only the
        // topmost.
        f.screen->showConfirmDialog(ManageActivityScreen::Confirm::delay, f.card(1)->event());
        f.settle();
        QVERIFY(!f.shot("console_dialog_delay_confirm_" + language).isEmpty());
        f.topAlert()->closeDialog();
        f.screen->showConfirmDialog(ManageActivityScreen::Confirm::cancel, f.card(1)->event());
        f.settle();
        QVERIFY(!f.shot("console_dialog_cancel_confirm_" + language).isEmpty());
        f.topAlert()->closeDialog();
        f.screen->showDownloadTypeDialog(f.card(1)->event());
        f.settle();
        QVERIFY(!f.shot("console_dialog_download_type_" + language).isEmpty());
        f.topAlert()->closeDialog();
        f.screen->showQrCodeDialog(f.card(0)->event());
        f.settle();
        auto* qr = f.topAlert()->findChild<NetworkImageView*>("qrImage");
        QVERIFY(qr);
        // The QR picture is fetched when the dialog opens, so the shot has to wait for it as well.
        QVERIFY(f.waitFor([&] { return qr->state() == NetworkImageView::State::loaded; }));
        f.settle();
        QVERIFY(!f.shot("console_dialog_qr_code_" + language).isEmpty());
    }
};

LUMORA_TEST_MAIN(TestManageActivityScreen)
#include "tst_manage_activity_screen.moc"
