/*
 * Drives the create and edit form for an activity from the outside: it opens the screen through
 * the router, taps and types as an operator would, and checks the widgets, the form state and the
 * JSON that reaches a scripted loopback backend. A test builds its own FormFixture, sets what the
 * backend will answer, then opens the form without an id to create or with one to edit. Replies
 * arrive through waitFor, while animations and notes are moved on by the fixture's clock. Answers
 * must be in place before the form opens, because opening it already sends requests. Some tests
 * call the rule functions directly and need no screen.
 */
#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>

#include "app/keyboard_navigation.h"
#include "app/preference_store.h"
#include "console/admin_session_rules.h"
#include "console/activity_form.h"
#include "console/console_settings.h"
#include "console/ui/activity_form_text_field.h"
#include "console/ui/admin_console_dialog.h"
#include "console/ui/console_alert.h"
#include "console/ui/console_controls.h"
#include "console/ui/console_widgets.h"
#include "console/ui/create_activity_screen.h"
#include "console/ui/date_time_dialogs.h"
#include "console/ui/image_slot_tile.h"
#include "console/ui/network_image_view.h"
#include "console_fixture.h"
#include "platform/on_screen_keyboard.h"
#include "support/json_helpers.h"
#include "support/snack_bar_checks.h"
#include "support/test_main.h"

namespace {

// These paths key both the scripted answers and the request counts, so a changed route has to be
// changed here or the counts stay at zero.
const QString kDetailPath = QStringLiteral("/gm/product/detail");
const QString kProductsPath = QStringLiteral("/gm/service/product/select/list");
const QString kSavePath = QStringLiteral("/gm/product/save");
const QString kUploadPath = QStringLiteral("/gm/file/upload");
// Written without a trailing slash, while the settings file below gets one. Expected addresses are
// built as this plus "/img/a.png", so a doubled slash in the code under test shows up as a
// mismatch.
const QString kStorage = QStringLiteral("https://oss.test.example");

// The two prices differ in type on purpose of coverage: "1999" is text and 299.5 a number. The
// durations 24 and 2 feed the end time checks, and the order matters because a test picks the
// second menu entry by index to get product 6.
const char* kProducts = R"({"code":0,"data":{"records":[
    {"serviceProductId":5,"name":"婚礼全天套餐","serviceDuration":24,"orderPrice":"1999"},
    {"serviceProductId":6,"name":"两小时快拍","serviceDuration":2,"orderPrice":299.5}]}})";

// Local time, as the expected start texts and the "startTime" members are written without a zone
// offset.
QDateTime at(int y, int m, int d, int h, int min) { return QDateTime(QDate(y, m, d), QTime(h, min), Qt::LocalTime); }

// Draws a plain picture and encodes it in memory, so uploads and served files need no image on
// disk in the source tree. The white ellipse, inset by 10 pixels, keeps the result from being one
// flat colour.
QByteArray pngBytes(QColor color, QSize size = {120, 90}) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(color);
    QPainter p(&image);
    p.setPen(Qt::white);
    p.drawEllipse(image.rect().adjusted(10, 10, -10, -10));
    // The painter has to let go of the image before it is saved; it would otherwise still be
    // active on it while the PNG is written.
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Sets just the id and a name. The save bodies carry models as bare ids, for example [11], so
// nothing else is needed here; frame() below works the same way for styles.
AppModel model(qint64 id) {
    AppModel m;
    m.modelId = id;
    m.modelName = QStringLiteral("model %1").arg(id);
    return m;
}

TemplateStyle frame(qint64 id) {
    TemplateStyle s;
    s.styleId = id;
    s.styleName = QStringLiteral("frame %1").arg(id);
    return s;
}

// Prepares settings and backend answers in the constructor, so that they exist before a test opens
// the screen. The detail handler reads the fixture's members at the moment of each request, which
// lets a test assign detail after construction, or change it between a first load and a reload.
struct FormFixture : ConsoleFixture {
    explicit FormFixture(const QString& language = QStringLiteral("zh")) : ConsoleFixture(language) {
        home.writeSettings(QByteArray(R"({"objectStorageBaseUrl":")") + kStorage.toUtf8() + "/\"}");
        backend.script(kProductsPath, {LoopbackReply::json(Json::parse(kProducts))});
        backend.handle(kDetailPath, [this](const LoopbackRequest&) {
            // A null detail stands for an event the backend refuses to give: the answer is then
            // code 500 with detailRefusal as its message. Any parsed object is sent back with code
            // 0.
            return detail.is_null() ? LoopbackReply::envelope(500, detailRefusal) : LoopbackReply::envelope(0, "ok", detail);
        });
    }
    // Pushes the route and returns once the screen has left its loading view, whether it ended in
    // the form or the failed view. An id puts the screen in edit mode through the "productId"
    // entry; without one the map stays empty and the screen creates. A test whose load is held up
    // by a verification dialog can't use this, as the wait would not end in time.
    CreateActivityScreen* open(std::optional<qint64> id = std::nullopt) {
        QVariantMap extra;
        if (id) extra.insert("productId", *id);
        router().push("/create_activity", extra);
        screen = qobject_cast<CreateActivityScreen*>(router().currentScreen());
        screen->setFilePicker(picker.picker());
        // QVERIFY contains a bare return, which would not compile in a function that returns a
        // pointer, so it sits in a lambda of its own. A timeout is therefore recorded as a failure
        // but does not stop this function; callers check the view themselves where it matters.
        [&] { QVERIFY(waitFor([&] { return screen->view() != CreateActivityScreen::View::loading; })); }();
        settle(0);
        return screen;
    }
    // The form as an operator leaves it, ready to create an event: typed
    // texts, a start, a product, one model and one frame.
    void fillCreatable(const QString& name = QStringLiteral("  春季答谢会  "),
                       const QString& password = QStringLiteral("482913"));
    void chooseStart(const QDateTime& start);
    // Gives the body of the first save request, even when a second one followed. With no request
    // yet, value(0) yields a default-made one instead of reading past the end.
    Json savedBody() { return backend.requestsTo(kSavePath).value(0).json; }
    // Null has two meanings here: no dialog is open, or the top one holds content of another type.
    ConsoleAlert* topAlert() {
        DialogRoute* top = overlay().topDialog();
        return top ? qobject_cast<ConsoleAlert*>(top->content()) : nullptr;
    }

    // Left null by default, so an edit test that sets no detail gets the refusal. Create tests
    // never read it.
    Json detail;
    QString detailRefusal = QStringLiteral("活动不存在");
    ScriptedFilePicker picker;
    // A QPointer, because a successful save closes the form: it turns null if the screen is
    // deleted, where a raw pointer would dangle.
    QPointer<CreateActivityScreen> screen;
};

// Types into a form field as an operator would: Enter, the text, Enter.
void typeInto(FormFixture& f, ActivityFormTextField* field, const QString& text) {
    field->lineEdit()->setFocus();
    f.press(Qt::Key_Return);
    // With everything selected the typed text replaces the old value; without this, a field that
    // already holds text would end up with both.
    field->lineEdit()->selectAll();
    f.type(text);
    f.press(Qt::Key_Return);
}

// Shared by the tests that need a locked event. Status 1 locks it even though statusDesc is empty.
// The five-digit password, the empty wxPopup and the full http address in mainImage are edge cases
// that editBody follows into the saved body. The stored endTime is 12:00 on the 2nd, not start
// plus 24 hours (09:30), and the bodies expected from a save have no end time in them.
const char* kEffectiveDetail = R"({"name":"Alex & Sam 的婚礼","password":12345,"status":1,"statusDesc":"",
    "intro":"欢迎光临","protagonist":"Alex & Sam","serviceProductId":5,"startTime":"2025-05-01 09:30:00",
    "endTime":"2025-05-02 12:00:00","enablePrint":true,"wxPrintQuota":2,"banner":"img/banner.png",
    "mainImage":"http:\/\/127.0.0.1:9/main.png","wxPopup":"","adQrcode":"ad/qr.png",
    "appModelList":[{"modelId":11,"modelName":"星光"}],"styleList":[{"styleId":21,"styleName":"粉彩"}]})";

// The default name has spaces on both sides: the saved body is expected to hold it trimmed, while
// the form keeps it as typed. Printing and the mini program stay off, so a test that wants them
// must tap the switches afterwards.
void FormFixture::fillCreatable(const QString& name, const QString& password) {
    typeInto(*this, screen->nameField(), name);
    typeInto(*this, screen->passwordField(), password);
    // The product has to come before the models and frames, since choosing a different product
    // empties both lists. In the other order the save would stop at the missing model.
    screen->chooseProduct(5);
    screen->setChosenModels({model(11)});
    screen->setChosenFrames({frame(21)});
    chooseStart(at(2024, 5, 1, 9, 30));
}

// Goes through the real dialogs: confirming the date picker brings up the time picker, and the
// start is set after the second OK. The settle calls between the steps let one dialog leave and
// the next arrive before topDialog() is read. A failed QVERIFY leaves just this helper, not the
// test that called it.
void FormFixture::chooseStart(const QDateTime& start) {
    tap(screen->startTimeRow());
    settle();
    auto* dates = qobject_cast<DatePickerDialog*>(overlay().topDialog()->content());
    QVERIFY(dates);
    dates->select(start.date());
    tap(dates->okButton());
    settle();
    auto* times = qobject_cast<TimePickerDialog*>(overlay().topDialog()->content());
    QVERIFY(times);
    times->select(start.time());
    tap(times->okButton());
    settle();
}

}  // namespace

// Qt Test runs each private slot as a test. A slot ending in _data fills a table for the slot of
// the same name, which then runs once per row with a fixture of its own, so no row sees what
// another left behind.
class TestCreateActivityScreen : public QObject {
    Q_OBJECT
private slots:
    // Pins the starting state of create mode: nothing is locked, the mini program and its rows are
    // off, and without a product the price in the button reads 0.00. The two products are there
    // although no event was loaded, because the list is fetched in both modes.
    void createModeOpensEmpty() {
        FormFixture f;
        QVERIFY(f.started);
        f.open();
        QCOMPARE(f.screen->view(), CreateActivityScreen::View::form);
        QCOMPARE(f.screen->titleText(), QString("创建活动"));
        QVERIFY(!f.screen->form().isLocked);
        QVERIFY(!f.screen->lockBanner()->isVisible());
        QVERIFY(!f.screen->nameField()->isLocked());
        QVERIFY(!f.screen->miniProgramSwitch()->isOn());
        QVERIFY(!f.screen->miniProgramRows()->isVisible());
        QCOMPARE(f.screen->form().printQuotaText, QString("0"));
        QCOMPARE(f.screen->startTimeText(), QString("未设置，请选择开始时间"));
        QCOMPARE(f.screen->endTimeText(), QString("未推算（请先选择开始时间和产品）"));
        QCOMPARE(f.screen->saveButtonText(), QString("保存并创建活动 (¥ 0.00)"));
        QCOMPARE(f.screen->productList()->entries().size(), 2);
        // The first section tab holds the focus.
        QCOMPARE(f.focus(), f.screen->sectionTabs().first());
        // Without an id there is no event to ask for. A request here would also be refused, since
        // detail is null.
        QCOMPARE(f.backend.requestCount(kDetailPath), 0);
    }

    // Puts an on-screen keyboard over the password field and expects the form area to shrink and
    // scroll until the whole field is visible, then to get its height back when the keyboard goes.
    void keyboardLeavesTheEditedFieldInView() {
        FormFixture f;
        QVERIFY(f.started);
        f.open();
        ActivityFormTextField* field = f.screen->passwordField();
        QScrollArea* area = f.screen->formArea();
        const int fullHeight = area->viewport()->height();
        f.tap(field->lineEdit());
        QCOMPARE(f.keyboard.calls, QStringList{"show"});
        // A keyboard whose top lies above the field, with room for the field
        // between the form's top and the keyboard.
        const int fieldTop = field->mapTo(f.app.get(), QPoint(0, 0)).y();
        const int areaTop = area->mapTo(f.app.get(), QPoint(0, 0)).y();
        // Example: with the field at y 400 and 50 high, the area at y 100 and a window of 800, the
        // top is max(390, 200) = 390 and the inset 410, which covers the field from 400 to 450.
        // The second operand keeps room for two field heights, so the form has somewhere to move
        // the field to.
        const int keyboardTop = std::max(fieldTop - 10, areaTop + 2 * field->height());
        const int inset = f.app->height() - keyboardTop;
        // Checks the setup, not the screen: if the keyboard's top lay below the field, nothing
        // would be covered and the checks after it would pass without any scrolling.
        QVERIFY2(keyboardTop < fieldTop + field->height(), qPrintable(QString("%1 %2 %3").arg(areaTop).arg(fieldTop).arg(field->height())));
        f.keyboard.setInset(inset);
        f.settle(0);
        QVERIFY(field->lineEdit()->hasFocus());
        QCOMPARE(OnScreenKeyboard::coveredHeight(field), 0);
        // The covered height speaks for the keyboard alone. Comparing the visible region with the
        // full size also catches a field cut off by the edge of the scroll area.
        QCOMPARE(field->visibleRegion().boundingRect().size(), field->size());
        QVERIFY(area->viewport()->height() < fullHeight);
        f.keyboard.setInset(0);
        f.settle(0);
        QCOMPARE(area->viewport()->height(), fullHeight);
    }

    // The rows pin two derived values. The mini program counts as on when the event has a
    // non-empty banner or popup, or has printing on, even if the flags beside it are false. The
    // lock follows from status 1, or from the word for "effective" in statusDesc.
    void fillFromDetail_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<bool>("locked");
        QTest::addColumn<bool>("miniProgram");
        QTest::addColumn<bool>("print");
        QTest::newRow("banner, flags off") << "zh" << R"({"banner":"k/b.png","enablePrint":false,"enableAr":false})"
                                           << false << true << false;
        QTest::newRow("popup only") << "zh" << R"({"wxPopup":"k/p.png"})" << false << true << false;
        QTest::newRow("empty banner") << "zh" << R"({"banner":""})" << false << false << false;
        QTest::newRow("status 1, empty desc") << "zh" << R"({"status":1,"statusDesc":""})" << true << false << false;
        // Both words must be understood whatever language the interface runs in, since the
        // description comes from the backend. The pair of rows crosses interface and word
        // languages to show it.
        QTest::newRow("English UI, Chinese word") << "en" << R"({"status":2,"statusDesc":"已生效"})" << true << false << false;
        QTest::newRow("Chinese UI, English word") << "zh" << R"({"status":2,"statusDesc":"Effective"})" << true << false << false;
        // 未生效 shares its last two characters with 已生效, so a loose search for the shared part would
        // wrongly lock this event.
        QTest::newRow("ineffective") << "en" << R"({"status":0,"statusDesc":"未生效"})" << false << false << false;
        QTest::newRow("printing") << "zh" << R"({"enablePrint":true})" << false << true << true;
    }
    void fillFromDetail() {
        QFETCH(QString, language);
        QFETCH(QString, detail);
        QFETCH(bool, locked);
        QFETCH(bool, miniProgram);
        QFETCH(bool, print);
        FormFixture f(language);
        QVERIFY(f.started);
        f.detail = Json::parse(detail.toStdString());
        f.open(77);
        QCOMPARE(f.screen->view(), CreateActivityScreen::View::form);
        QCOMPARE(f.screen->form().isLocked, locked);
        QCOMPARE(f.screen->lockBanner()->isVisible(), locked);
        QCOMPARE(f.screen->form().miniProgramEnabled, miniProgram);
        QCOMPARE(f.screen->miniProgramSwitch()->isOn(), miniProgram);
        QCOMPARE(f.screen->form().enablePrint, print);
        // The points list hangs on both switches: it is shown while printing and the mini program
        // are on together.
        QCOMPARE(f.screen->printPointsList()->isVisible(), print && miniProgram);
        QCOMPARE(f.screen->titleText(), language == "en" ? QString("Edit Activity Config") : QString("修改活动运维配置"));
        // In edit mode the name is never editable.
        QVERIFY(f.screen->nameField()->isLocked());
    }

    // With detail null the first load is refused. The form must not be savable from that state, as
    // it would send an edit made of empty fields over a real event.
    void failedEditLoadOffersReloadAndNoSave() {
        FormFixture f("en");
        QVERIFY(f.started);
        f.open(77);
        QCOMPARE(f.screen->view(), CreateActivityScreen::View::failed);
        QCOMPARE(f.screen->failureLabel()->text(), QString("活动不存在"));
        QCOMPARE(f.snackBars.last(), qMakePair(QString("活动不存在"), SnackBarTone::error));
        // Called directly rather than by a tap, so that the refusal is shown to lie in
        // saveActivity itself and not merely in a hidden button.
        f.screen->saveActivity();
        f.settle();
        QCOMPARE(f.backend.requestCount(kSavePath), 0);
        // The event arrives on the second try.
        f.detail = Json::parse(R"({"name":"Wedding","password":482913})");
        f.tap(f.screen->reloadButton());
        QVERIFY(f.waitFor([&] { return f.screen->view() == CreateActivityScreen::View::form; }));
        QCOMPARE(f.screen->form().nameText, QString("Wedding"));
        // One refused request and one from Reload; the attempted save in between adds none.
        QCOMPARE(f.backend.requestCount(kDetailPath), 2);
        // Backspace goes back from the failed view, not from the form.
        f.press(Qt::Key_Backspace);
        QCOMPARE(f.router().currentPath(), QString("/create_activity"));
    }

    void generatePassword() {
        // The code is random, so one draw proves little. Were a bad code to turn up once in a
        // thousand draws, 5000 draws would miss it with a chance of about 0.7 percent. The pattern
        // allows 100000 to 999999.
        for (int i = 0; i < 5000; ++i) {
            const QString code = ActivityFormRules::generatePassword();
            QVERIFY2(QRegularExpression("^[1-9][0-9]{5}$").match(code).hasMatch(), qPrintable(code));
        }
        FormFixture f;
        QVERIFY(f.started);
        f.open();
        f.tap(f.screen->generateButton());
        QVERIFY(ActivityFormRules::isValidAccessCode(f.screen->passwordField()->text()));
        // The button must update the form state as well as the field; a save reads the form, so a
        // value shown in the field alone would be lost.
        QCOMPARE(f.screen->form().passwordText, f.screen->passwordField()->text());
    }

    // An effective event: touching a locked setting warns, once per touch,
    // and changes nothing; the images, points and save still work.
    void lockedControls() {
        FormFixture f;
        QVERIFY(f.started);
        f.detail = Json::parse(kEffectiveDetail);
        f.open(77);
        QVERIFY(f.screen->form().isLocked);
        const QString password = f.screen->passwordField()->text();
        // Counts by tone, so other notes raised on the way don't disturb the number. Each
        // comparison adds 1 or 0.
        const auto warnings = [&] {
            int n = 0;
            for (const auto& bar : f.snackBars) n += bar.second == SnackBarTone::lockWarning;
            return n;
        };
        f.tap(f.screen->miniProgramSwitch());
        f.tap(f.screen->printSwitch());
        f.tap(f.screen->productList());
        f.tap(f.screen->generateButton());
        f.tap(f.screen->startTimeRow());
        f.tap(f.screen->passwordField()->lineEdit());
        // One for each of the six taps. The overlay shows one note at a time, so the rest of them
        // wait in its queue while all six are already recorded.
        QCOMPARE(warnings(), 6);
        QVERIFY(f.screen->form().miniProgramEnabled);
        QVERIFY(f.screen->form().enablePrint);
        QCOMPARE(f.screen->passwordField()->text(), password);
        // A drop-down's menu is a ConsoleAlert, so a product list that had opened in spite of the
        // lock would be found here.
        QVERIFY(!f.topAlert());
        QCOMPARE(f.snackBars.first().first, QString("⚠️ 当前活动处于生效状态，该底层配置项已锁定不可更改"));
        // The floating warning lasts 1.5 s.
        QCOMPARE(f.app->overlay()->currentSnackBarTone(), SnackBarTone::lockWarning);
        f.clock->advance(CreateActivityScreen::kLockWarningMs);
        QCOMPARE(f.app->overlay()->currentSnackBarTone(), SnackBarTone::lockWarning);  // the next one of the queue
        // Print points still open.
        f.tap(f.screen->printPointsList());
        f.settle();
        // The tap on the points list must open its menu even now, in contrast to the product list
        // above.
        QVERIFY(f.screen->printPointsList()->menu());
    }

    // The name is read-only in every edit; a tap or Enter on it warns of the
    // lock only when the event is effective, and does nothing otherwise.
    void readOnlyName_data() {
        QTest::addColumn<QString>("detail");
        QTest::addColumn<int>("warnings");
        // Two warnings: one for the tap and one for Enter.
        QTest::newRow("effective") << kEffectiveDetail << 2;
        QTest::newRow("not effective")
            << R"({"name":"Alex & Sam 的婚礼","password":482913,"status":0})" << 0;
    }
    void readOnlyName() {
        QFETCH(QString, detail);
        QFETCH(int, warnings);
        FormFixture f;
        QVERIFY(f.started);
        f.detail = Json::parse(detail.toStdString());
        f.open(77);
        ActivityFormTextField* name = f.screen->nameField();
        QVERIFY(name->isLocked());
        // Drops anything raised while the form loaded, so that the count below covers just the tap
        // and the key.
        f.snackBars.clear();
        f.tap(name->lineEdit());
        // Focus is set explicitly, so the Enter that follows reaches the name field whether or not
        // the tap left focus there.
        KeyboardNavigation::focusControl(name->lineEdit(), Qt::OtherFocusReason);
        f.press(Qt::Key_Return);
        f.settle();
        QCOMPARE(int(f.snackBars.size()), warnings);
        for (const auto& bar : f.snackBars) QCOMPARE(bar.second, SnackBarTone::lockWarning);
        QVERIFY(name->isReadOnly());
        QCOMPARE(name->text(), QString("Alex & Sam 的婚礼"));
    }

    // Turning the mini program off clears AR and printing but just hides the images. Turning it on
    // again brings the images back from the form state, while printing stays off until the
    // operator asks for it.
    void miniProgramOffKeepsTheImages() {
        FormFixture f;
        QVERIFY(f.started);
        f.detail = Json::parse(R"({"name":"A","password":482913,"enableAr":true,"enablePrint":true,"banner":"k/b.png","wxPopup":"k/p.png"})");
        f.open(77);
        f.tap(f.screen->miniProgramSwitch());
        QVERIFY(!f.screen->form().miniProgramEnabled);
        QVERIFY(!f.screen->form().enableAr);
        QVERIFY(!f.screen->form().enablePrint);
        QVERIFY(!f.screen->imageSlot(ImageSlot::banner)->isVisible());
        f.tap(f.screen->miniProgramSwitch());
        QVERIFY(f.screen->form().miniProgramEnabled);
        QVERIFY(!f.screen->form().enablePrint);
        QCOMPARE(f.screen->form().banner, std::optional<QString>("k/b.png"));
        // The tile is checked as well as the form: its address is again built from the kept key
        // and the storage address.
        QCOMPARE(f.screen->imageSlot(ImageSlot::banner)->address(), std::optional<QString>(kStorage + "/k/b.png"));
    }

    // The picker offers 2020-01-01 to 2030-01-01, widened where needed so that today and an
    // already loaded start both stay inside. On 2031-05-02 the end moves to that day; a start of
    // 2019-12-31 pulls the beginning back to it.
    void dateRange_data() {
        QTest::addColumn<QDate>("today");
        QTest::addColumn<QDateTime>("start");
        QTest::addColumn<QDate>("first");
        QTest::addColumn<QDate>("last");
        QTest::newRow("inside") << QDate(2025, 3, 1) << QDateTime() << QDate(2020, 1, 1) << QDate(2030, 1, 1);
        QTest::newRow("today later") << QDate(2031, 5, 2) << QDateTime() << QDate(2020, 1, 1) << QDate(2031, 5, 2);
        QTest::newRow("loaded start earlier") << QDate(2025, 3, 1) << at(2019, 12, 31, 8, 0) << QDate(2019, 12, 31)
                                              << QDate(2030, 1, 1);
    }
    void dateRange() {
        QFETCH(QDate, today);
        QFETCH(QDateTime, start);
        QFETCH(QDate, first);
        QFETCH(QDate, last);
        // The table can't hold "no start" directly, so an invalid QDateTime marks it and becomes
        // nullopt here.
        const auto range = ActivityFormRules::startDateRange(today, start.isValid() ? std::optional(start) : std::nullopt);
        QCOMPARE(range.first, first);
        QCOMPARE(range.last, last);
    }

    // 09:30 and a product of 24 hours end the next day at 09:30; a product of
    // 2 hours ends at 11:30 and empties the chosen models and frames.
    void startTimeAndProduct() {
        // Models and frames are chosen before the start on purpose: setting the start must leave
        // them alone, and the later change of product must empty them.
        FormFixture f;
        QVERIFY(f.started);
        f.open();
        f.screen->chooseProduct(5);
        f.screen->setChosenModels({model(11)});
        f.screen->setChosenFrames({frame(21)});
        f.tap(f.screen->startTimeRow());
        f.settle();
        auto* dates = qobject_cast<DatePickerDialog*>(f.overlay().topDialog()->content());
        QVERIFY(dates);
        QCOMPARE(dates->selectedDate(), QDate(2025, 3, 1));  // today on the fake clock
        // Earlier than the clock's today, which shows that a start in the past may be chosen.
        dates->select(QDate(2024, 5, 1));
        f.tap(dates->okButton());
        f.settle();
        auto* times = qobject_cast<TimePickerDialog*>(f.overlay().topDialog()->content());
        QVERIFY(times);
        // The hour wheel wraps at 24: 9 - 12 + 24 = 21 steps forward from 12 pass midnight and
        // reach 33, which is 9 again. The minutes need no wrap, going from 0 to 30.
        for (int i = 0; i < 9 - 12 + 24; ++i) times->step(true, 1);  // 12:00 -> 09:00
        for (int i = 0; i < 30; ++i) times->step(false, 1);
        QCOMPARE(times->selectedTime(), QTime(9, 30));
        f.tap(times->okButton());
        f.settle();
        QCOMPARE(f.screen->form().startTime, std::optional(at(2024, 5, 1, 9, 30)));
        QCOMPARE(f.screen->startTimeText(), QString("2024-05-01 09:30:00"));
        // 09:30 plus the 24 hours of product 5 crosses into the next day.
        QCOMPARE(f.screen->endTimeText(), QString("2024-05-02 09:30:00"));
        QCOMPARE(f.screen->endTimeNote(), QString("根据产品时长 (24小时) 自动计算，不可修改"));
        QCOMPARE(f.screen->saveButtonText(), QString("保存并创建活动 (¥ 1999.00)"));
        f.tap(f.screen->productList());
        f.settle();
        ConsoleAlert* menu = f.screen->productList()->menu();
        QVERIFY(menu);
        // Entries follow the order of the backend's list, so index 1 is product 6 with its 2
        // hours. Going through the menu, and not chooseProduct, covers the operator's own path.
        f.tap(menu->findChildren<ConsoleButton*>().at(1));
        f.settle();
        QCOMPARE(f.screen->endTimeText(), QString("2024-05-01 11:30:00"));
        QVERIFY(f.screen->form().appModelList.isEmpty());
        QVERIFY(f.screen->form().styleList.isEmpty());
        // Choosing the same product again changes nothing.
        f.screen->setChosenModels({model(12)});
        f.screen->chooseProduct(6);
        QCOMPARE(f.screen->form().appModelList.size(), 1);
        // Cancelling the date picker leaves the start as it was.
        f.tap(f.screen->startTimeRow());
        f.settle();
        f.tap(qobject_cast<DatePickerDialog*>(f.overlay().topDialog()->content())->cancelButton());
        f.settle();
        // Closing the picker by Cancel must neither clear the start nor go on to the time picker's
        // default.
        QCOMPARE(f.screen->form().startTime, std::optional(at(2024, 5, 1, 9, 30)));
    }

    // Tapping a tab scrolls the form over kScrollMs and the selected section follows. Time moves
    // in two halves, so a jump that skipped the animation would already be at its end halfway and
    // fail the second comparison.
    void tabsFollowTheScroll() {
        FormFixture f;
        QVERIFY(f.started);
        f.detail = Json::parse(R"({"name":"A","password":482913,"enablePrint":true,"banner":"k/b.png"})");
        f.open(77);
        QCOMPARE(f.screen->selectedSection(), 0);
        f.tap(f.screen->sectionTabs().at(2));
        f.clock->advance(CreateActivityScreen::kScrollMs / 2);
        QScrollBar* bar = f.screen->formArea()->verticalScrollBar();
        const int halfway = bar->value();
        QVERIFY(halfway > 0);
        f.clock->advance(CreateActivityScreen::kScrollMs / 2);
        QVERIFY(bar->value() > halfway);
        QCOMPARE(f.screen->selectedSection(), 2);
        // Back up: the first section's top at the top of the view.
        f.tap(f.screen->sectionTabs().at(0));
        f.clock->advance(CreateActivityScreen::kScrollMs);
        // Mapping the section into the scrolled widget gives its y in content coordinates, which
        // is the unit of the scroll bar's value. The result does not depend on how far the form is
        // scrolled at the moment.
        QCOMPARE(bar->value(), f.screen->section(0)->mapTo(f.screen->formArea()->widget(), QPoint()).y());
        QCOMPARE(f.screen->selectedSection(), 0);
    }

    // ---- save ----------------------------------------------------------------------

    void createBody() {
        // Covers the full body of a new event: the name is trimmed, the password goes out as a
        // number, and "time" is the start's day at midnight. Texts the operator left blank are
        // sent as 默认, the coordinate as "1,1". There is no productId, since the event does not
        // exist yet.
        FormFixture f;
        QVERIFY(f.started);
        f.backend.script(kSavePath, {LoopbackReply::envelope(0, "ok", 901)});
        f.open();
        f.fillCreatable();
        // The mini program must go on first, because the print switch belongs to it. With printing
        // on, the body carries 1 point although the form opened with 0.
        f.tap(f.screen->miniProgramSwitch());
        f.tap(f.screen->printSwitch());
        f.tap(f.screen->saveButton());
        QVERIFY(f.waitFor([&] { return f.backend.requestCount(kSavePath) == 1; }));
        LUMORA_COMPARE_JSON(f.savedBody(), parseJson(R"({
            "appModelList":[11],"enable2cCharge":false,"enableAr":false,"enablePrint":true,
            "intro":"默认","location":"默认","name":"春季答谢会","password":482913,"protagonist":"默认",
            "serviceProductId":5,"startTime":"2024-05-01 09:30:00","styleList":[21],"test":false,
            "time":"2024-05-01 00:00:00","wxPrintQuota":1,"coordinate":"1,1"})"));
        // Leaving for /login is the sign that the save was accepted; the route stays on the form
        // when it is refused.
        QVERIFY(f.waitFor([&] { return f.router().currentPath() == "/login"; }));
        QCOMPARE(f.snackBars.last(), qMakePair(QString("创建活动成功"), SnackBarTone::success));
    }

    // The note of a save that closed the form over the admin console is
    // read in full: above the console's dialog and its dim layer.
    void savedNoteShowsOverTheConsole_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("note");
        QTest::newRow("zh") << "zh" << "创建活动成功";
        QTest::newRow("en") << "en" << "Activity created successfully";
    }
    void savedNoteShowsOverTheConsole() {
        QFETCH(QString, language);
        QFETCH(QString, note);
        FormFixture f(language);
        QVERIFY(f.started);
        f.backend.script(kSavePath, {LoopbackReply::envelope(0, "ok", 901)});
        // Opens the form from a card of the admin console instead of through open(), so that the
        // console comes back when the form closes. The wait for the loading view is therefore
        // repeated here, and no file picker is set.
        f.screen = f.openFromConsole<CreateActivityScreen>(AdminConsoleDialog::Card::createEvent);
        QVERIFY(f.screen);
        QVERIFY(f.waitFor([&] { return f.screen->view() != CreateActivityScreen::View::loading; }));
        f.settle(0);
        f.fillCreatable();
        f.tap(f.screen->saveButton());
        // Both conditions are needed: the route may have changed before the console's dialog is
        // back on top, and the cover check is about that dialog.
        QVERIFY(f.waitFor([&] { return f.router().currentPath() == "/login" && f.overlay().topDialog(); }));
        f.settle();
        QVERIFY(qobject_cast<AdminConsoleDialog*>(f.overlay().topDialog()->content()));
        QCOMPARE(f.overlay().currentSnackBarText(), note);
        QCOMPARE(f.overlay().currentSnackBarTone(), SnackBarTone::success);
        // The helper answers with a description of what is wrong, so an empty text means the note
        // is uncovered and the same text serves as the failure message.
        QVERIFY2(snackBarCoverProblem(f.overlay()).isEmpty(), qPrintable(snackBarCoverProblem(f.overlay())));
        QVERIFY(!f.shot("console_event_saved_over_console_" + language).isEmpty());
    }

    // The two bodies differ in one member: the loaded event has no location, so it is filled with
    // the word of the interface language, 默认 or Default. The intro and protagonist came with the
    // event and stay as they are in both.
    void editBody_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("expected");
        QTest::newRow("zh") << "zh" << R"({
            "appModelList":[11],"enable2cCharge":false,"enableAr":false,"enablePrint":true,
            "intro":"欢迎光临","location":"默认","name":"Alex & Sam 的婚礼","password":12345,"protagonist":"Alex & Sam",
            "serviceProductId":5,"startTime":"2025-05-01 09:30:00","styleList":[21],"test":false,
            "time":"2025-05-01 00:00:00","wxPrintQuota":3,"adQrcode":"ad/qr.png","banner":"img/banner.png",
            "coordinate":"1,1","mainImage":"http:\/\/127.0.0.1:9/main.png","productId":77})";
        QTest::newRow("en") << "en" << R"({
            "appModelList":[11],"enable2cCharge":false,"enableAr":false,"enablePrint":true,
            "intro":"欢迎光临","location":"Default","name":"Alex & Sam 的婚礼","password":12345,"protagonist":"Alex & Sam",
            "serviceProductId":5,"startTime":"2025-05-01 09:30:00","styleList":[21],"test":false,
            "time":"2025-05-01 00:00:00","wxPrintQuota":3,"adQrcode":"ad/qr.png","banner":"img/banner.png",
            "coordinate":"1,1","mainImage":"http:\/\/127.0.0.1:9/main.png","productId":77})";
    }
    // What the form has no fields for goes back as loaded, the legacy
    // five-digit code unchanged included; the points are what the list shows.
    void editBody() {
        QFETCH(QString, language);
        QFETCH(QString, expected);
        FormFixture f(language);
        QVERIFY(f.started);
        f.backend.script(kSavePath, {LoopbackReply::envelope(0, "ok")});
        f.detail = Json::parse(kEffectiveDetail);
        f.open(77);
        f.tap(f.screen->printPointsList());
        f.settle();
        // The third entry stands for 3 points and replaces the loaded 2, which is why both
        // expected bodies say 3.
        f.tap(f.screen->printPointsList()->menu()->findChildren<ConsoleButton*>().at(2));
        f.settle();
        f.tap(f.screen->saveButton());
        QVERIFY(f.waitFor([&] { return f.backend.requestCount(kSavePath) == 1; }));
        LUMORA_COMPARE_JSON(f.savedBody(), parseJson(expected.toUtf8()));
        QVERIFY(!f.savedBody().contains("wxPopup"));  // empty: no key at all
        QVERIFY(f.waitFor([&] { return f.router().currentPath() == "/login"; }));
    }

    // An event saved without touching the form reaches the backend as it
    // was loaded, settings the form does not show and points outside the
    // list's 1 to 3 included; points the operator chooses replace them.
    void untouchedEditSendsWhatWasLoaded_data() {
        // A row changes a few members of one common event and names just the members of the body
        // that follow from them; the rest is compared with a common body.
        QTest::addColumn<QString>("loaded");    // members over the event below
        QTest::addColumn<QString>("choose");    // the points entry chosen; empty: none
        QTest::addColumn<QString>("shown");     // the points list's text
        QTest::addColumn<QString>("expected");  // members of the body
        QTest::newRow("coordinate, test flag, 5 points")
            << R"({"coordinate":"31.2304,121.4737","test":true,"wxPrintQuota":5})" << "" << "5 枚"
            << R"({"coordinate":"31.2304,121.4737","test":true,"wxPrintQuota":5})";
        // Zero is a loaded value like any other and must not be taken for missing, nor be raised
        // to 1, the list's lowest entry.
        QTest::newRow("0 points") << R"({"wxPrintQuota":0})" << "" << "0 枚"
                                  << R"({"coordinate":"1,1","test":false,"wxPrintQuota":0})";
        QTest::newRow("points chosen") << R"({"wxPrintQuota":5,"test":true})" << "2 枚" << "2 枚"
                                       << R"({"coordinate":"1,1","test":true,"wxPrintQuota":2})";
        // A coordinate of spaces counts as none, so it is sent as "1,1", the same as when the
        // member is absent.
        QTest::newRow("blank coordinate") << R"({"coordinate":"  ","test":false,"wxPrintQuota":3})" << "" << "3 枚"
                                          << R"({"coordinate":"1,1","test":false,"wxPrintQuota":3})";
    }
    void untouchedEditSendsWhatWasLoaded() {
        QFETCH(QString, loaded);
        QFETCH(QString, choose);
        QFETCH(QString, shown);
        QFETCH(QString, expected);
        FormFixture f;
        QVERIFY(f.started);
        f.backend.script(kSavePath, {LoopbackReply::envelope(0, "ok")});
        Json detail = Json::parse(R"({"name":"Alex & Sam 的婚礼","password":482913,"status":0,"intro":"欢迎光临",
            "location":"外滩花园","protagonist":"Alex & Sam","serviceProductId":5,"startTime":"2025-05-01 09:30:00",
            "endTime":"2025-05-02 09:30:00","enablePrint":true,"enableAr":true,"enable2cCharge":true,
            "banner":"img/banner.png","wxPopup":"img/popup.png","mainImage":"img/main.png","adQrcode":"ad/qr.png",
            "appModelList":[{"modelId":11,"modelName":"星光"},{"modelId":12,"modelName":"晨曦"}],
            "styleList":[{"styleId":21,"styleName":"粉彩"}]})");
        const Json changes = Json::parse(loaded.toStdString());
        // Adds or overwrites member by member. For the first row this sets the coordinate, the
        // test flag and 5 points, and leaves the other members alone.
        for (const auto& [key, value] : changes.items()) detail[key] = value;
        f.detail = detail;
        f.open(77);
        if (!choose.isEmpty()) {
            f.tap(f.screen->printPointsList());
            f.settle();
            ConsoleButton* chosen = nullptr;
            // Finds the entry by its text, as the row names it, so the test does not depend on the
            // order of the menu. If none matches, chosen stays null and the check after the loop
            // stops the test.
            for (ConsoleButton* entry : f.screen->printPointsList()->menu()->findChildren<ConsoleButton*>()) {
                if (entry->text() == choose) chosen = entry;
            }
            QVERIFY(chosen);
            f.tap(chosen);
            f.settle();
        }
        QCOMPARE(f.screen->printPointsList()->currentText(), shown);
        f.tap(f.screen->saveButton());
        QVERIFY(f.waitFor([&] { return f.backend.requestCount(kSavePath) == 1; }));
        Json body = Json::parse(R"({"appModelList":[11,12],"enable2cCharge":true,"enableAr":true,"enablePrint":true,
            "intro":"欢迎光临","location":"外滩花园","name":"Alex & Sam 的婚礼","password":482913,
            "protagonist":"Alex & Sam","serviceProductId":5,"startTime":"2025-05-01 09:30:00","styleList":[21],
            "time":"2025-05-01 00:00:00","adQrcode":"ad/qr.png","banner":"img/banner.png","mainImage":"img/main.png",
            "productId":77,"wxPopup":"img/popup.png"})");
        const Json members = Json::parse(expected.toStdString());
        for (const auto& [key, value] : members.items()) body[key] = value;
        const Json sent = f.savedBody();
        // Comparing key by key names the member that differs. It can't notice members that were
        // sent in addition, which the size comparison at the end does: all expected keys are
        // present, so equal sizes leave no room for others.
        for (const auto& [key, value] : body.items()) {
            QVERIFY2(sent.contains(key), key.c_str());
            LUMORA_COMPARE_JSON(sent[key], value);
        }
        QCOMPARE(sent.size(), body.size());
    }

    // The event's details refused as not logged in: the password is asked
    // for again; closed unverified, the reload asks again; verified, the
    // form fills.
    void editLoadAfterForgottenLogin_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("zh") << "zh";
        QTest::newRow("en") << "en";
    }
    // Goes through the refusal twice: once closing the verification and once answering it, so that
    // closing it is shown not to block a later attempt.
    void editLoadAfterForgottenLogin() {
        QFETCH(QString, language);
        FormFixture f(language);
        QVERIFY(f.started);
        // A login hands out a cookie, and the detail handler after it accepts no request without
        // it. This makes the form's success depend on the new login really being used for the next
        // request.
        f.backend.handle("/gm/account/login", [](const LoopbackRequest&) {
            LoopbackReply reply = LoopbackReply::envelope(0, "success", Json::object());
            reply.withCookie("GMSESSION=fresh-session-value; Path=/; HttpOnly");
            return reply;
        });
        f.backend.handle(kDetailPath, [](const LoopbackRequest& request) {
            if (!request.header("Cookie").contains("fresh-session-value")) {
                return LoopbackReply::envelope(401, "请先登录后台");
            }
            return LoopbackReply::envelope(0, "ok", Json::parse(kEffectiveDetail));
        });
        // The test types a password and no account name, so the remembered account has to be
        // stored before the form opens.
        PreferenceStore::instance().setString(AdminSessionRules::kSavedLoginAccountKey, "operator");
        f.open(77);
        QVERIFY(f.waitFor([&] { return AdminConsoleDialog::openVerification() != nullptr; }));
        f.settle();
        const QString expired = language == "en" ? "Session expired, please verify again" : "后台登录已失效，请重新验证";
        QCOMPARE(f.screen->view(), CreateActivityScreen::View::failed);
        QCOMPARE(f.screen->failureLabel()->text(), expired);
        f.tap(AdminConsoleDialog::openVerification()->closeButton());
        f.settle();
        QVERIFY(!f.shot("console_event_form_session_lost_" + language).isEmpty());
        QVERIFY(!AdminConsoleDialog::openVerification());
        f.tap(f.screen->reloadButton());
        QVERIFY(f.waitFor([&] { return AdminConsoleDialog::openVerification() != nullptr; }));
        f.settle();
        AdminConsoleDialog* again = AdminConsoleDialog::openVerification();
        again->passwordCell()->setText("operator-pass");
        again->login();
        QVERIFY(f.waitFor([&] { return f.screen->view() == CreateActivityScreen::View::form; }));
        // The first load and the reload were refused, and the third request, sent after the login,
        // carried the cookie.
        QCOMPARE(f.backend.requestCount(kDetailPath), 3);
        QCOMPARE(f.screen->form().nameText, QString("Alex & Sam 的婚礼"));
    }

    // A save refused as not logged in (the backend forgot the remembered
    // login) asks for the password again and, once verified, sends the
    // form as it stands; nothing typed is lost.
    void saveAfterForgottenLogin() {
        // The save handler refuses until the login's cookie comes with the request, as in the edit
        // test above. The form opens normally, so the lost login is first noticed by the save.
        FormFixture f;
        QVERIFY(f.started);
        f.backend.handle("/gm/account/login", [](const LoopbackRequest&) {
            LoopbackReply reply = LoopbackReply::envelope(0, "success", Json::object());
            reply.withCookie("GMSESSION=fresh-session-value; Path=/; HttpOnly");
            return reply;
        });
        f.backend.handle(kSavePath, [](const LoopbackRequest& request) {
            if (!request.header("Cookie").contains("fresh-session-value")) {
                return LoopbackReply::envelope(401, "请先登录后台");
            }
            return LoopbackReply::envelope(0, "ok", 901);
        });
        PreferenceStore::instance().setString(AdminSessionRules::kSavedLoginAccountKey, "operator");
        f.open();
        f.fillCreatable();
        f.tap(f.screen->saveButton());
        QVERIFY(f.waitFor([&] { return AdminConsoleDialog::openVerification() != nullptr; }));
        f.settle();
        AdminConsoleDialog* again = AdminConsoleDialog::openVerification();
        QCOMPARE(again->errorText(), QString("后台登录已失效，请重新验证"));
        QCOMPARE(f.router().currentPath(), QString("/create_activity"));
        // Still with its outer spaces: the trimming is done for the body and must not write back
        // into the form while the operator may yet go on editing.
        QCOMPARE(f.screen->form().nameText, QString("  春季答谢会  "));
        again->passwordCell()->setText("operator-pass");
        again->login();
        // Nobody taps save again; the second request is sent by the screen itself once the login
        // succeeds.
        QVERIFY(f.waitFor([&] { return f.backend.requestCount(kSavePath) == 2; }));
        // savedBody() returns the refused first request, so this holds the resent body against it
        // and shows that nothing changed in between.
        LUMORA_COMPARE_JSON(f.backend.requestsTo(kSavePath)[1].json, f.savedBody());
        QVERIFY(f.waitFor([&] { return f.router().currentPath() == "/login"; }));
        QVERIFY(!AdminConsoleDialog::openVerification());
        QCOMPARE(f.snackBars.last(), qMakePair(QString("创建活动成功"), SnackBarTone::success));
    }

    // The backend forgot the console's login before the form opened: the
    // product list (and, editing, the event's details refused with it)
    // brings up one verification, and once verified all of it loads.
    // Closed unverified, the form says so: the products failed (and the
    // event shows why with Reload); the next verification of the form, here
    // a refused image upload or the Reload, brings the products too.
    void productsAfterForgottenLogin_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("editing");
        QTest::addColumn<bool>("verify");
        QTest::newRow("create, verified") << "zh" << false << true;
        QTest::newRow("create, closed zh") << "zh" << false << false;
        QTest::newRow("create, closed en") << "en" << false << false;
        QTest::newRow("edit, verified") << "en" << true << true;
        QTest::newRow("edit, closed") << "zh" << true << false;
    }
    // Runs one flow along four paths: creating or editing, with the first verification answered or
    // closed. All of them must end in a filled form with both products, and the request counts
    // show how many attempts that took.
    void productsAfterForgottenLogin() {
        QFETCH(QString, language);
        QFETCH(bool, editing);
        QFETCH(bool, verify);
        FormFixture f(language);
        QVERIFY(f.started);
        ForgetfulAdmin admin(f.backend);
        admin.answer(kProductsPath, LoopbackReply::json(Json::parse(kProducts)));
        admin.answer(kDetailPath, LoopbackReply::envelope(0, "ok", Json::parse(kEffectiveDetail)));
        admin.answer(kUploadPath, LoopbackReply::envelope(0, "ok", Json{{"key", "up/main.png"}}));
        QVariantMap extra;
        if (editing) extra.insert("productId", 77);
        // Pushed by hand because open() waits for the loading view to end, and the view stays on
        // loading for as long as the verification is unanswered.
        f.router().push("/create_activity", extra);
        f.screen = qobject_cast<CreateActivityScreen*>(f.router().currentScreen());
        QVERIFY(f.screen);
        f.screen->setFilePicker(f.picker.picker());
        AdminConsoleDialog* form = verificationShown(f);
        QVERIFY(form);
        // When editing, the product list and the event details are both refused but share one
        // dialog; the number of callers shows that both are waiting on it. When creating, the
        // product list waits alone.
        QVERIFY(f.waitFor(
            [&] { return AdminConsoleDialog::verificationCallers() == (editing ? 2 : 1); }));
        QCOMPARE(form->errorText(), sessionLostText(language));
        QCOMPARE(f.screen->view(), CreateActivityScreen::View::loading);
        answerVerification(f, form, verify);
        const QString productsLost = (language == "en" ? QString("Failed to fetch product list: ")
                                                       : QString("获取产品列表失败: ")) +
                                     sessionLostText(language);
        // After closing, something else has to bring up the next verification. The edit form uses
        // its Reload button, while the create form has none in view and uses an image upload that
        // is refused.
        if (!verify) {
            QVERIFY(
                f.waitFor([&] { return f.screen->view() != CreateActivityScreen::View::loading; }));
            f.settle();
            QVERIFY(f.snackTexts().contains(productsLost));
            QVERIFY(f.screen->serviceProducts().isEmpty());
            QCOMPARE(f.backend.requestCount(kProductsPath), 1);
            if (editing) {
                QCOMPARE(f.screen->view(), CreateActivityScreen::View::failed);
                QCOMPARE(f.screen->failureLabel()->text(), sessionLostText(language));
                f.tap(f.screen->reloadButton());
            } else {
                QCOMPARE(f.screen->view(), CreateActivityScreen::View::form);
                // Notes are shown one after another, and the products' note may be waiting behind
                // another. Up to three rounds, each as long as one note and its transition, bring
                // it up for the screenshot.
                for (int i = 0; i < 3 && f.overlay().currentSnackBarText() != productsLost; ++i)
                    f.settle(OverlayHost::kDefaultSnackBarMs + OverlayHost::kTransitionMs);
                QVERIFY(!f.shot("console_event_form_products_session_lost_" + language).isEmpty());
                const QString picture = f.home.path() + "/main.png";
                QFile file(picture);
                QVERIFY(file.open(QIODevice::WriteOnly));
                file.write(pngBytes(Qt::red));
                file.close();
                f.picker.choose(picture);
                f.screen->uploadProductImage(ImageSlot::mainImage);
            }
            form = verificationShown(f);
            QVERIFY(form);
            answerVerification(f, form, true);
        }
        QVERIFY(f.waitFor([&] {
            return f.screen->view() == CreateActivityScreen::View::form &&
                   f.screen->serviceProducts().size() == 2;
        }));
        // Two on every path: the request that was refused and the one sent after the login. A
        // closed verification does not cause a retry of its own.
        QCOMPARE(f.backend.requestCount(kProductsPath), 2);
        QCOMPARE(verificationsAsked(f), verify ? 1 : 2);
        QCOMPARE(f.screen->productList()->entries().size(), 2);
        if (editing) {
            // Verified at once: refused, then loaded. Closed first: refused, refused again on
            // Reload, then loaded, which makes 3.
            QCOMPARE(f.backend.requestCount(kDetailPath), verify ? 2 : 3);
            QCOMPARE(f.screen->form().nameText, QString("Alex & Sam 的婚礼"));
            // The event holds just the product's id 5; the name comes from the list, so this shows
            // that the list which arrived late was matched to the loaded event.
            QCOMPARE(f.screen->chosenProduct().name, QString("婚礼全天套餐"));
        } else if (!verify) {
            QVERIFY(f.waitFor([&] {
                return f.screen->form().mainImage == std::optional<QString>("up/main.png");
            }));
            // The picture is sent again after the login without the operator picking the file a
            // second time.
            QCOMPARE(f.backend.requestCount(kUploadPath), 2);
        }
        QCOMPARE(f.router().currentScreen(), f.screen.data());
    }

    // The backend forgot the login while the form was open: a refused image
    // upload waits under the verification, its wait kept, and once
    // verified sends the picked file again; closed unverified, it fails
    // saying why, the slot keeps its image and the wait is gone.
    void imageUploadAfterForgottenLogin_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("verify");
        QTest::addColumn<QString>("failure");
        QTest::newRow("verified") << "zh" << true << "";
        QTest::newRow("closed zh") << "zh" << false << "上传失败: 后台登录已失效，请重新验证";
        QTest::newRow("closed en")
            << "en" << false << "Upload failed: Session expired, please verify again";
    }
    void imageUploadAfterForgottenLogin() {
        QFETCH(QString, language);
        QFETCH(bool, verify);
        QFETCH(QString, failure);
        FormFixture f(language);
        QVERIFY(f.started);
        // With false the backend still knows the login, so the form loads in full. The login is
        // dropped further down, once the form is open, which leaves the upload as the first
        // request to be refused.
        ForgetfulAdmin admin(f.backend, false);
        admin.answer(kProductsPath, LoopbackReply::json(Json::parse(kProducts)));
        admin.answer(kDetailPath, LoopbackReply::envelope(0, "ok", Json::parse(kEffectiveDetail)));
        admin.answer(kUploadPath, LoopbackReply::envelope(0, "ok", Json{{"key", "up/new.png"}}));
        f.open(77);
        QCOMPARE(f.screen->view(), CreateActivityScreen::View::form);
        *admin.forgotten = true;
        const QString picture = f.home.path() + "/banner.png";
        QFile file(picture);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(pngBytes(Qt::red));
        file.close();
        f.picker.choose(picture);
        f.screen->uploadProductImage(ImageSlot::banner);
        AdminConsoleDialog* form = verificationShown(f);
        QVERIFY(form);
        // The upload's wait and the verification above it. The wait must not be closed while the
        // question is open, as the upload goes on after the login.
        QVERIFY(f.overlay().dialogs().size() == 2);
        answerVerification(f, form, verify);
        // No open dialogs means that the wait went away together with the verification, on success
        // and on failure alike.
        QVERIFY(
            f.waitFor([&] { return f.overlay().dialogs().isEmpty() && !f.snackBars.isEmpty(); }));
        f.settle();
        QCOMPARE(f.backend.requestCount(kUploadPath), verify ? 2 : 1);
        QCOMPARE(verificationsAsked(f), 1);
        if (verify) {
            QCOMPARE(f.snackTexts().last(), QString("上传成功"));
            QCOMPARE(f.screen->form().banner, std::optional<QString>("up/new.png"));
            return;
        }
        QCOMPARE(f.snackTexts().last(), failure);
        QCOMPARE(f.snackBars.last().second, SnackBarTone::error);
        // A failed upload leaves the key that was loaded with the event, so a later save would not
        // lose the banner.
        QCOMPARE(f.screen->form().banner, std::optional<QString>("img/banner.png"));
    }

    // A row spoils one thing and fills in the rest, so the message must name exactly that. The
    // step is either the name of the missing part or, for the two password rows, the bad password
    // itself.
    void checksInOrder_data() {
        QTest::addColumn<QString>("step");  // what the form lacks
        QTest::addColumn<QString>("text");
        QTest::newRow("blank name") << "name" << "请完善必填信息";
        QTest::newRow("leading zero") << "012345" << "登录口令必须为6位数字且首位不为0";
        QTest::newRow("five digits") << "12345" << "登录口令必须为6位数字且首位不为0";
        QTest::newRow("no start") << "start" << "请设置活动开始时间";
        QTest::newRow("no product") << "product" << "请选择产品";
        QTest::newRow("no model") << "model" << "请至少选择一个AI模型";
        QTest::newRow("no frame") << "frame" << "请至少选择一个相框";
    }
    void checksInOrder() {
        QFETCH(QString, step);
        QFETCH(QString, text);
        FormFixture f;
        QVERIFY(f.started);
        f.open();
        const bool passwordStep = step == "012345" || step == "12345";
        // Three spaces stand for the blank name, which shows that the check looks at the trimmed
        // text and not at the length.
        typeInto(f, f.screen->nameField(), step == "name" ? QString("   ") : QString("婚礼"));
        typeInto(f, f.screen->passwordField(), passwordStep ? step : QString("482913"));
        if (step != "start") f.chooseStart(at(2024, 5, 1, 9, 30));
        // Stands before the models and frames for the same reason as in fillCreatable: a product
        // chosen later would empty them and every row would report a missing model.
        if (step != "product") f.screen->chooseProduct(6);
        if (step != "model") f.screen->setChosenModels({model(11)});
        if (step != "frame") f.screen->setChosenFrames({frame(21)});
        f.tap(f.screen->saveButton());
        f.settle();
        QCOMPARE(f.snackBars.last(), qMakePair(text, SnackBarTone::error));
        QCOMPARE(f.backend.requestCount(kSavePath), 0);
        QCOMPARE(f.router().currentPath(), QString("/create_activity"));
        // The name is also marked at the field itself, in addition to the note.
        if (step == "name") QCOMPARE(f.screen->nameField()->errorText(), std::optional<QString>("该字段不能为空"));
    }

    // The notice of a refused save leaves the save button free to press
    // again, at the end of the form just above the screen's bottom edge.
    void refusedSaveLeavesTheButtonFree_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("zh") << "zh";
        QTest::newRow("en") << "en";
    }
    void refusedSaveLeavesTheButtonFree() {
        QFETCH(QString, language);
        FormFixture f(language);
        QVERIFY(f.started);
        f.backend.script(kSavePath, {LoopbackReply::envelope(7, "名称重复")});
        f.open();
        f.fillCreatable(language == "en" ? "Spring gala" : "春季答谢会", "482913");
        QWidget* save = f.screen->saveButton();
        QScrollBar* scroll = f.screen->formArea()->verticalScrollBar();
        // Moves the button's centre to 60 pixels above the window's bottom edge, the place where a
        // note could cover it. Example: with the centre at y 1300 and a window of 800, the target
        // is 740, so the bar moves on by 560. The scroll bar clamps the value if the form ends
        // earlier.
        scroll->setValue(scroll->value() + save->mapTo(f.app.get(), save->rect().center()).y() -
                         (f.app->height() - 60));
        f.settle();
        f.tap(save);
        QVERIFY(f.waitFor([&] { return !f.screen->isSaving() && !f.snackBars.isEmpty(); }));
        f.settle(0);
        QCOMPARE(f.snackBars.last().second, SnackBarTone::error);
        const QString problem = snackBarProblem(f.overlay(), save);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QVERIFY(!f.shot("console_event_form_refused_" + language).isEmpty());
    }

    // Follows a save from the tap to the backend's refusal: the button is off while the request
    // runs and on again afterwards, and the form keeps what was typed.
    void refusedSaveKeepsTheForm() {
        FormFixture f("en");
        QVERIFY(f.started);
        f.backend.script(kSavePath, {LoopbackReply::envelope(7, "名称重复")});
        f.open();
        f.fillCreatable("Spring gala", "123456");
        f.tap(f.screen->saveButton());
        // Read right after the tap, before any reply is waited for, so the button must be disabled
        // in the tap itself. A second quick tap then can't send the event twice.
        QVERIFY(f.screen->isSaving());
        QVERIFY(!f.screen->saveButton()->isEnabled());
        QVERIFY(f.waitFor([&] { return !f.screen->isSaving(); }));
        QCOMPARE(f.savedBody()["password"].get<qint64>(), 123456);
        QCOMPARE(f.savedBody()["intro"].get<std::string>(), std::string("Default"));
        // Printing off: no points.
        QCOMPARE(f.savedBody()["wxPrintQuota"].get<int>(), 0);
        // The backend's own message is passed on untranslated behind the prefix in the interface
        // language.
        QCOMPARE(f.snackBars.last(), qMakePair(QString("Operation failed: 名称重复"), SnackBarTone::error));
        QCOMPARE(f.router().currentPath(), QString("/create_activity"));
        QCOMPARE(f.screen->form().nameText, QString("Spring gala"));
        QVERIFY(f.screen->saveButton()->isEnabled());
    }

    // ---- image slots -------------------------------------------------------------------

    void slotAddress_data() {
        // Pins the order of choice: an address given by the backend comes first, then a key that
        // is itself an http or https address, then the storage address joined to the key by a
        // single slash. An empty key counts as no image, the same as a missing one.
        QTest::addColumn<QString>("key");      // "<none>": no key
        QTest::addColumn<QString>("address");  // "<none>": no address
        QTest::addColumn<QString>("shown");    // "<none>": "未上传"
        QTest::newRow("relative key") << "img/a.png" << "<none>" << kStorage + "/img/a.png";
        QTest::newRow("key with its slash") << "/img/a.png" << "<none>" << kStorage + "/img/a.png";
        QTest::newRow("full address as key") << "https://cdn.test/a.png" << "<none>" << "https://cdn.test/a.png";
        QTest::newRow("plain http key") << "http://cdn.test/a.png" << "<none>" << "http://cdn.test/a.png";
        QTest::newRow("empty key") << "" << "<none>" << "<none>";
        QTest::newRow("no key") << "<none>" << "<none>" << "<none>";
        QTest::newRow("the address wins") << "img/a.png" << "https://cdn.test/signed.png" << "https://cdn.test/signed.png";
    }
    void slotAddress() {
        QFETCH(QString, key);
        QFETCH(QString, address);
        QFETCH(QString, shown);
        // Tells a missing value from an empty text, which the table could not do with plain
        // strings.
        const auto opt = [](const QString& text) { return text == "<none>" ? std::nullopt : std::optional<QString>(text); };
        QCOMPARE(ActivityFormRules::imageSlotAddress(opt(key), opt(address), kStorage), opt(shown));
    }

    // The setting is accepted as https with a host and without a query; outer spaces and a closing
    // slash are dropped, a path such as /bucket is kept. Anything else gives an empty text, so a
    // storage address over plain http is not used.
    void objectStorageIsHttpsOnly_data() {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("origin");
        QTest::newRow("https with slash") << "https://oss.example.com/" << "https://oss.example.com";
        QTest::newRow("with a path") << " https://oss.example.com/bucket " << "https://oss.example.com/bucket";
        QTest::newRow("http") << "http://oss.example.com" << "";
        QTest::newRow("no host") << "https://" << "";
        QTest::newRow("with a query") << "https://oss.example.com/?a=1" << "";
    }
    void objectStorageIsHttpsOnly() {
        QFETCH(QString, setting);
        QFETCH(QString, origin);
        QCOMPARE(ConsoleSettings::httpsOrigin(setting), origin);
    }

    // One event covers the three outcomes for a tile: an empty key shows 未上传, a relative key is
    // joined to the storage address, and a full address is shown as it is, http included.
    void loadedSlotsShowTheirImages() {
        FormFixture f;
        QVERIFY(f.started);
        f.detail = Json::parse(R"({"name":"A","password":482913,"banner":"img/a.png","mainImage":"",
                                   "wxPopup":"http:\/\/127.0.0.1:9/p.png"})");
        f.open(77);
        QVERIFY(f.screen->imageSlot(ImageSlot::mainImage)->showsNotUploaded());
        QCOMPARE(f.screen->imageSlot(ImageSlot::mainImage)->notUploadedText(), QString("未上传"));
        QCOMPARE(f.screen->imageSlot(ImageSlot::banner)->address(), std::optional<QString>(kStorage + "/img/a.png"));
        QCOMPARE(f.screen->imageSlot(ImageSlot::wxPopup)->address(), std::optional<QString>("http://127.0.0.1:9/p.png"));
    }

    // The rows for code 0 without a usable file matter most: treated as success, they would
    // replace a good image by nothing. Their message comes from the form, so the "ok" or other
    // text in the envelope is not what the operator reads.
    void upload_data() {
        QTest::addColumn<QString>("answer");   // the backend's envelope, or "cancel", "not a picture"
        QTest::addColumn<bool>("stored");
        QTest::addColumn<QString>("snack");    // empty: none
        QTest::newRow("stored") << R"({"code":0,"data":{"key":"up/new.png","url":"URL"}})" << true << "上传成功";
        QTest::newRow("refused") << R"({"code":3,"message":"文件过大"})" << false << "上传失败: 文件过大";
        // Code 0 without a stored file is a failed upload too: only a
        // non-blank text names one.
        const QString none = "上传失败: 服务器未返回图片地址";
        QTest::newRow("no key, no address") << R"({"code":0,"message":"未返回文件","data":{}})" << false << none;
        QTest::newRow("empty key and address") << R"({"code":0,"message":"ok","data":{"key":"","url":""}})" << false
                                               << none;
        QTest::newRow("blank key") << R"({"code":0,"message":"ok","data":{"key":"   ","url":" "}})" << false << none;
        QTest::newRow("key not a text") << R"({"code":0,"message":"ok","data":{"key":17,"url":["x"]}})" << false
                                        << none;
        QTest::newRow("data a list") << R"({"code":0,"message":"ok","data":[]})" << false << none;
        QTest::newRow("no data") << R"({"code":0,"message":"ok"})" << false << none;
        QTest::newRow("cancelled") << "cancel" << false << "";
        QTest::newRow("not a picture") << "not a picture" << false << "上传失败: 所选文件不是可用的图片";
    }
    // The slot keeps its earlier image unless the upload succeeds; the
    // window steps off top for the file dialog and comes back.
    void upload() {
        QFETCH(QString, answer);
        QFETCH(bool, stored);
        QFETCH(QString, snack);
        FormFixture f;
        QVERIFY(f.started);
        f.detail = Json::parse(kEffectiveDetail);  // locked: images still change
        const QString url = f.backend.origin() + "/files/new.png";
        f.backend.serveFile("/files/new.png", pngBytes(Qt::darkCyan), "image/png");
        if (answer.startsWith("{")) {
            // The loopback backend's address is known only while the test runs, so it is put into
            // the row's answer here. The replacement respects case, so the member name "url" is
            // left alone.
            answer.replace("URL", url);
            f.backend.script(kUploadPath, {LoopbackReply::json(Json::parse(answer.toStdString()))});
        }
        f.open(77);
        QVERIFY(f.screen->form().isLocked);
        const QString picture = f.home.path() + "/banner.png";
        QFile file(picture);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The file keeps its .png name but holds bytes that are no picture, so a check by file
        // name alone would let it through.
        file.write(answer == "not a picture" ? QByteArray("PK\x03\x04 not an image") : pngBytes(Qt::red));
        file.close();
        if (answer == "cancel") {
            f.picker.cancel();
        } else {
            f.picker.choose(picture);
        }
        // Forgets what opening the form did to the window, so that the list below holds just the
        // calls around the file dialog.
        f.window.calls.clear();
        f.tap(f.screen->imageSlot(ImageSlot::banner)->uploadButton());
        // For a cancelled pick there is no note to wait for, and "no notes, no dialogs" is true
        // from the start. The picker's call count is what shows that the tap was handled.
        QVERIFY(f.waitFor([&] { return f.snackBars.size() == (snack.isEmpty() ? 0 : 1) && f.picker.calls() == 1 &&
                                       f.overlay().dialogs().isEmpty(); }));
        f.settle();
        QCOMPARE(f.picker.types(), QList<PickFileType>{PickFileType::image});
        // The order is part of the check: a window still on top could cover the file dialog, and
        // one not put back would stay below others. This holds for a cancelled pick too.
        QCOMPARE(f.window.calls, (QStringList{"setAlwaysOnTop off", "setAlwaysOnTop on"}));
        if (!snack.isEmpty()) QCOMPARE(f.snackBars.last().first, snack);
        const bool sent = answer.startsWith("{");
        // A cancelled pick and a file that is not a picture end before anything is sent.
        QCOMPARE(f.backend.requestCount(kUploadPath), sent ? 1 : 0);
        if (sent) {
            const LoopbackRequest request = f.backend.requestsTo(kUploadPath).first();
            QCOMPARE(QString::fromUtf8(request.part("dir")->data), QString("PRODUCT_IMAGE"));
            QVERIFY(request.part("file") && !request.part("file")->data.isEmpty());
        }
        // Key and address change together. Were the old address kept beside the new key, the tile
        // would go on showing the old picture, because the address wins over the key.
        QCOMPARE(f.screen->form().banner, std::optional<QString>(stored ? "up/new.png" : "img/banner.png"));
        QCOMPARE(f.screen->form().bannerImageUrl, stored ? std::optional<QString>(url) : std::nullopt);
        QCOMPARE(f.screen->imageSlot(ImageSlot::banner)->address(),
                 std::optional<QString>(stored ? url : kStorage + "/img/banner.png"));
    }

    // ---- screenshots -------------------------------------------------------------------

    void screenshots_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("zh") << "zh";
        QTest::newRow("en") << "en";
    }
    // Takes pictures of the form and its dialogs in both languages. The checks along the way
    // mainly make sure that the intended state is on screen when a picture is taken.
    void screenshots() {
        QFETCH(QString, language);
        const bool en = language == "en";
        {
            // The braces end this fixture's life before the next one is made, so the locked form
            // starts with an application and a backend of its own.
            FormFixture f(language);
            QVERIFY(f.started);
            f.open();
            InputModality::instance().setMode(InputModality::Mode::keyboard);
            f.fillCreatable(en ? "Spring gala" : "春季答谢会", "482913");
            f.tap(f.screen->miniProgramSwitch());
            KeyboardNavigation::focusControl(f.screen->passwordField()->lineEdit(), Qt::OtherFocusReason);
            f.settle();
            QVERIFY(!f.shot("console_event_form_" + language).isEmpty());

            f.tap(f.screen->productList());
            f.settle();
            QVERIFY(!f.shot("console_dialog_product_list_" + language).isEmpty());
            f.screen->productList()->menu()->closeDialog();
            f.settle();
            f.tap(f.screen->startTimeRow());
            f.settle();
            QVERIFY(!f.shot("console_dialog_date_picker_" + language).isEmpty());
            auto* dates = qobject_cast<DatePickerDialog*>(f.overlay().topDialog()->content());
            // Confirms the date that the picker opened with, which is enough to reach the time
            // picker for its picture. That one is then closed without a choice.
            f.tap(dates->okButton());
            f.settle();
            QVERIFY(!f.shot("console_dialog_time_picker_" + language).isEmpty());
            qobject_cast<TimePickerDialog*>(f.overlay().topDialog()->content())->closeDialog();
            f.settle();
        }
        {
            FormFixture f(language);
            QVERIFY(f.started);
            f.backend.serveFile("/files/banner.png", pngBytes(QColor(0xE9, 0x1E, 0x63), {400, 300}), "image/png");
            Json detail = Json::parse(kEffectiveDetail);
            // The event's banner key would lead to the storage host, which the test can't serve. A
            // given address wins over the key, so the picture comes from the loopback backend.
            detail["bannerImageUrl"] = (f.backend.origin() + "/files/banner.png").toStdString();
            f.detail = detail;
            f.open(77);
            f.settle();
            // The top: the lock banner above the locked core settings.
            QVERIFY(f.screen->lockBanner()->isVisible());
            QVERIFY(!f.shot("console_event_form_locked_" + language).isEmpty());
            f.tap(f.screen->sectionTabs().at(2));
            f.clock->advance(CreateActivityScreen::kScrollMs);
            // The picture arrives over a real local connection, which moving the fake clock does
            // not bring forward. Leaving the loading state is enough here, whether the picture
            // arrived or failed.
            QVERIFY(f.waitFor([&] { return f.screen->imageSlot(ImageSlot::banner)->image()->state() != NetworkImageView::State::loading; }));
            f.settle();
            f.snackBars.clear();
            // What stays open while locked: the images and the print points.
            QVERIFY(!f.shot("console_event_form_locked_images_" + language).isEmpty());
            // The upload's wait, held open by a backend that does not answer.
            f.backend.handle(kUploadPath, [](const LoopbackRequest&) { return LoopbackReply::withFault(LoopbackReply::Fault::NeverAnswer); });
            const QString picture = f.home.path() + "/p.png";
            QFile file(picture);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(pngBytes(Qt::blue));
            file.close();
            f.picker.choose(picture);
            // Called directly, without a tap on the tile. The request stays unanswered, so the
            // wait remains open for as long as the checks and the screenshot need it.
            f.screen->uploadProductImage(ImageSlot::wxPopup);
            QVERIFY(f.waitFor([&] { return f.overlay().topDialog() != nullptr; }));
            f.settle();
            // The wait holds nothing but its ring, and must still show.
            QWidget* wait = f.overlay().topDialog()->content();
            QVERIFY(wait->isVisible() && wait->width() > 0 && wait->height() > 0);
            QVERIFY(!f.shot("console_dialog_upload_progress_" + language).isEmpty());
        }
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so the moc output has to be included after
// it, where the whole class is known; without it the link would fail for lack of the meta-object
// code.
LUMORA_TEST_MAIN(TestCreateActivityScreen)
#include "tst_create_activity_screen.moc"
