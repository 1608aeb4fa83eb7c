/*
 * Drives the AI frame generator screen against a scripted loopback backend and checks what it
 * sends, what it tells the operator and what state it keeps. GeneratorFixture registers the
 * replies for the options, the task page and the poll results, then opens the screen through the
 * router and waits for both first loads. The tests act through the screen's own methods and
 * compare request counts, snack bars, tasks and cards. Replies have to be registered before the
 * action that asks for them, and opening the screen is already such an action. Where the login is
 * lost, a ForgetfulAdmin sits over the same backend and the verification dialog has to be answered
 * before the waiting requests can end.
 */
#include <QBuffer>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTemporaryDir>

#include "console/ui/ai_frame_generator_screen.h"
#include "console/ui/ai_frame_task_card.h"
#include "console/ui/console_controls.h"
#include "console/ui/console_widgets.h"
#include "console/ui/network_image_view.h"
#include "console_fixture.h"
#include "live_allocations.h"
#include "support/test_main.h"

namespace {

// These paths register the replies and later count the requests, so both sides of a check refer to
// the same endpoint.
const QString kConfigs = QStringLiteral("/gm/tenant/image/draw/configs");
const QString kPage = QStringLiteral("/gm/tenant/image/draw/findPage");
const QString kSubmit = QStringLiteral("/gm/tenant/image/draw/submit");
const QString kResult = QStringLiteral("/gm/tenant/image/draw/result");
const QString kUpload = QStringLiteral("/gm/file/upload");

// Builds one entry of the task page. In these tests status 0 and 1 belong to cards that go on
// polling, 2 to a task given a picture address and 3 to one given a reason; those two extra fields
// are added by the test that needs them.
Json taskRecord(int id, int status, const QString& prompt = QStringLiteral("海边婚礼")) {
    return Json{{"id", id},
                {"prompt", prompt.toStdString()},
                {"style", "二宫格"},
                {"aspectRatio", "3:4"},
                {"drawStatus", status}};
}

struct GeneratorFixture : ConsoleFixture {
    // Registers the replies but does not open the screen, so a test can still change them or the
    // page first. Ids count down from 100: three tasks give 100, 99 and 98, the highest in front.
    explicit GeneratorFixture(
        const QString& language = QStringLiteral("zh"), int taskCount = 3,
        const char* configs =
            R"({"aspectRatios":[{"name":"竖版","value":"3:4"},{"name":"方形","value":"1:1"}],"styles":["二宫格","四宫格"]})")
        : ConsoleFixture(language) {
        backend.script(kConfigs, {LoopbackReply::envelope(0, "ok", Json::parse(configs))});
        for (int i = 0; i < taskCount; ++i) page.push_back(taskRecord(100 - i, 1));
        // The page is read when a request arrives, not when the handler is registered, so a test
        // may replace it before opening. The handler holds the fixture's address, so the fixture
        // must stay where it was built.
        backend.handle(kPage, [this](const LoopbackRequest&) {
            return LoopbackReply::envelope(0, "ok", Json{{"content", page}});
        });
        // Status 1 leaves a task running, so polls during a test do not finish a card behind its
        // back.
        backend.handle(kResult, [](const LoopbackRequest&) {
            return LoopbackReply::envelope(0, "ok", Json{{"drawStatus", 1}});
        });
    }
    // Opens the screen by its route and returns once neither the options nor the tasks are
    // loading. It suits a screen whose first requests get answered; when they are refused for a
    // lost login, the options go on loading until the verification is answered, so that test
    // pushes the route itself.
    AiFrameGeneratorScreen* open() {
        router().push("/ai_frame_generator");
        screen = qobject_cast<AiFrameGeneratorScreen*>(router().currentScreen());
        screen->setFilePicker(picker.picker());
        waitFor([&] { return !screen->isLoadingConfigs() && !screen->isLoadingTasks(); });
        // Lets queued events run so that the cards are in place before a test reads them.
        QApplication::processEvents();
        return screen;
    }
    // Writes a real 300 by 200 picture into the temporary directory, so an upload has an existing
    // file to read. The file goes away with the fixture.
    QString png(const QString& name) {
        QImage image(300, 200, QImage::Format_ARGB32);
        image.fill(QColor(0xF4, 0x8F, 0xB1));
        const QString path = dir.filePath(name);
        image.save(path, "PNG");
        return path;
    }
    void setPrompt(const QString& text) { screen->promptField()->setPlainText(text); }

    // The content of the task page as the backend would give it. A submission does not add to it,
    // so a reload brings back just what the test put here.
    Json page = Json::array();
    QTemporaryDir dir;
    ScriptedFilePicker picker;
    // Owned by the router's side, not by the fixture; the guarded pointer turns null if the screen
    // is destroyed.
    QPointer<AiFrameGeneratorScreen> screen;
};

// Whether a label inside the screen shows text.
bool shownText(QWidget* screen, const QString& text) {
    // The text must match in full, and a hidden label does not count, nor does one whose parent is
    // hidden. A message that was set but is not on show therefore gives false.
    for (QLabel* label : screen->findChildren<QLabel*>()) {
        if (label->isVisible() && label->text() == text) return true;
    }
    return false;
}

}  // namespace

// Each test slot builds its own fixture, so no backend reply or screen state passes from one data
// row to the next.
class TestAiFrameGeneratorScreen : public QObject {
    Q_OBJECT
private slots:
    void submitChecks_data() {
        QTest::addColumn<QString>("configs");
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<QString>("warning");
        QTest::addColumn<bool>("ratioSelected");
        const QString full =
            R"({"aspectRatios":[{"name":"竖版","value":"3:4"}],"styles":["二宫格"]})";
        // The options are complete here, so the three spaces in the prompt are the sole reason to
        // refuse.
        QTest::newRow("blank prompt") << full << "   "
                                      << "请输入具体的 AI 提示词" << true;
        // The ratio is still preselected although the missing style stops the submission, so the
        // two choices are made independently.
        QTest::newRow("no styles")
            << R"({"aspectRatios":[{"name":"竖版","value":"3:4"}],"styles":[]})"
            << "海边"
            << "请选择画面比例与风格" << true;
        // The data is a list instead of an object, which has to be taken as no options at all.
        QTest::newRow("no configs") << "[]"
                                    << "海边"
                                    << "请选择画面比例与风格" << false;
        // A first ratio without a value is no ratio: nothing is selected.
        QTest::newRow("first ratio without a value")
            << R"({"aspectRatios":[{"name":"竖版"},{"name":"方形","value":"1:1"}],"styles":["二宫格"]})"
            << "海边"
            << "请选择画面比例与风格" << false;
        // The second ratio is complete, yet it is not picked in place of the first.
        QTest::newRow("first ratio with an empty value")
            << R"({"aspectRatios":[{"name":"竖版","value":""},{"name":"方形","value":"1:1"}],"styles":["二宫格"]})"
            << "海边"
            << "请选择画面比例与风格" << false;
    }
    void submitChecks() {
        QFETCH(QString, configs);
        QFETCH(QString, prompt);
        QFETCH(QString, warning);
        QFETCH(bool, ratioSelected);
        // The fixture takes a plain character pointer, so the bytes need a named owner that
        // outlives the constructor call.
        const QByteArray text = configs.toUtf8();
        GeneratorFixture f("zh", 3, text.constData());
        f.open();
        QCOMPARE(f.screen->selectedAspectRatio().has_value(), ratioSelected);
        // The list must show what the screen holds: an empty text exactly when no ratio is
        // selected.
        QCOMPARE(f.screen->ratioList()->currentText().isEmpty(), !ratioSelected);
        f.setPrompt(prompt);
        f.run(f.screen->submitTask());
        QCOMPARE(f.snackTexts().last(), warning);
        QCOMPARE(f.snackBars.last().second, SnackBarTone::warning);
        // The check happens before sending, so the backend must not have seen a submission.
        QCOMPARE(f.backend.requestCount(kSubmit), 0);
    }

    // An answer with an id puts the new task in front without asking the
    // backend, and the other cards keep their state; one without an id
    // reloads page 1.
    void submitAnswers() {
        GeneratorFixture f;
        // The replies are used in order: the first submission gets the id 555, the second a text
        // that is not a number.
        f.backend.script(kSubmit, {LoopbackReply::envelope(0, "ok", "555"),
                                   LoopbackReply::envelope(0, "ok", "no number")});
        f.open();
        // These pointers are kept to prove later that the same card objects survive, not merely
        // cards with equal content.
        const QList<AiFrameTaskCard*> before = f.screen->cards();
        QCOMPARE(before.size(), 3);
        // Counted after opening, so the first page load is not mistaken for a reload.
        const int pages = f.backend.requestCount(kPage);
        f.screen->selectStyle("四宫格");
        f.setPrompt("  粉色晚霞  ");
        f.run(f.screen->submitTask());
        // The comparison is on the dumped text, so an extra field would fail it too. It shows the
        // prompt trimmed, the chosen style used in place of the preselected one, and no source
        // image when there is no reference.
        QCOMPARE(
            jsonDump(f.backend.requestsTo(kSubmit)[0].json),
            QString(
                R"({"aiWorkflowId":5486,"prompt":"粉色晚霞","style":"四宫格","aspectRatio":"3:4"})"));
        QCOMPARE(f.backend.requestCount(kPage), pages);
        QCOMPARE(f.screen->tasks().size(), 4);
        QCOMPARE(f.screen->tasks()[0].id, 555);
        QCOMPARE(f.screen->tasks()[0].drawStatus, 0);
        QCOMPARE(f.screen->tasks()[0].aiWorkflowId, 5486);
        QVERIFY(f.screen->promptField()->toPlainText().isEmpty());
        QApplication::processEvents();
        const QList<AiFrameTaskCard*> after = f.screen->cards();
        QCOMPARE(after.size(), 4);
        QCOMPARE(after[0]->task().id, 555);
        QVERIFY(after[0]->isPolling());
        // The old cards move down one place, so after[1] must be the very object that was
        // before[0]. A rebuilt card would lose its polling state.
        for (int i = 0; i < 3; ++i) QCOMPARE(after[i + 1], before[i]);
        QCOMPARE(f.screen->headerText(), QString("生成任务列表 (4 条)"));

        f.setPrompt("again");
        f.run(f.screen->submitTask());
        // The submission can end before the reload does, so both the extra page request and the
        // end of loading are waited for.
        QVERIFY(f.waitFor([&] {
            return f.backend.requestCount(kPage) == pages + 1 && !f.screen->isLoadingTasks();
        }));
        QCOMPARE(f.backend.requestsTo(kPage).last().query.queryItemValue("page"), QString("1"));
        // The backend's page still holds its three tasks, so the reload replaces the list of four
        // and the task 555, which was added on the screen alone, is gone.
        QCOMPARE(f.screen->tasks().size(), 3);
    }

    // Each new task in front lays the kept cards out anew; the grid's old
    // layout items go then, so every card is held by one item alone.
    void gridLeavesNoLayoutItems() {
        GeneratorFixture f;
        f.backend.script(kSubmit, {LoopbackReply::envelope(0, "ok", "201"),
                                   LoopbackReply::envelope(0, "ok", "202"),
                                   LoopbackReply::envelope(0, "ok", "203")});
        f.open();
        // A widget placed in a sample grid makes the layout create an item of its own concrete
        // class. That item's vtable address then serves to recognise items of the same class among
        // raw heap blocks.
        QWidget holder;
        QGridLayout sample(&holder);
        sample.addWidget(new QWidget(&holder), 0, 0);
        const void* widgetItem = LiveAllocations::vtableOf(sample.itemAt(0));
        // Recording is tied to the scope because a failing check returns from the test early, and
        // it must stop then too. It starts after the screen and the sample are built, so their
        // allocations are not part of the count.
        struct Census {
            Census() { LiveAllocations::start(); }
            ~Census() { LiveAllocations::stop(); }
        } census;
        // Three submissions on top of three tasks lead to six cards, and each one lays out the
        // grid again.
        for (int i = 0; i < 3; ++i) {
            f.setPrompt("海边");
            f.run(f.screen->submitTask());
            QApplication::processEvents();
        }
        QList<QWidget*> cards;
        for (AiFrameTaskCard* card : f.screen->cards()) cards << card;
        QCOMPARE(cards.size(), 6);
        int items = 0;
        LiveAllocations::forEach([&](const void* block) {
            // The vtable has to match before the block is cast; any other block is not a layout
            // item, and calling widget() on it would be undefined behaviour.
            if (LiveAllocations::vtableOf(block) != widgetItem) return;
            // Adds one for an item holding one of the screen's cards and nothing for other items.
            // If old items were left behind, the layouts of 4, 5 and 6 cards would add up to 15
            // instead of 6.
            items += cards.contains(static_cast<const QLayoutItem*>(block)->widget());
        });
        // The count means something only if the record of allocations is complete.
        QVERIFY(!LiveAllocations::overflowed());
        QCOMPARE(items, 6);
    }

    // A refusal shows the backend's message behind a prefix, keeps the prompt so that the operator
    // need not type it again, and frees the button for another try.
    void refusedSubmission() {
        GeneratorFixture f;
        f.backend.script(kSubmit, {LoopbackReply::envelope(1, "余额不足")});
        f.open();
        f.setPrompt("海边");
        f.run(f.screen->submitTask());
        QCOMPARE(f.snackTexts().last(), QString("提交失败: 余额不足"));
        QCOMPARE(f.screen->promptField()->toPlainText(), QString("海边"));
        QVERIFY(f.screen->generateButton()->isEnabled());
    }

    // The answer carries no total, so a next page is judged by the number of tasks: 10 fill a page
    // and enable the button, 9 do not.
    void pager_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("nextOn");
        QTest::newRow("10 tasks") << 10 << true;
        QTest::newRow("9 tasks") << 9 << false;
        QTest::newRow("none") << 0 << false;
    }
    void pager() {
        QFETCH(int, count);
        QFETCH(bool, nextOn);
        GeneratorFixture f("zh", count);
        f.open();
        QCOMPARE(f.screen->hasNextPage(), nextOn);
        QCOMPARE(f.screen->nextButton()->isEnabled(), nextOn);
        QVERIFY(!f.screen->previousButton()->isEnabled());
        QCOMPARE(f.screen->cards().size(), count);
        // With no next page there is nothing to turn to, so the rows with 9 tasks and none end
        // here.
        if (!nextOn) return;
        f.tap(f.screen->nextButton());
        QVERIFY(f.waitFor([&] { return !f.screen->isLoadingTasks() && f.screen->page() == 2; }));
        // The handler gives the same ten tasks for any page, so the page number is checked in the
        // request rather than by the cards.
        QCOMPARE(f.backend.requestsTo(kPage).last().query.queryItemValue("page"), QString("2"));
        QVERIFY(f.screen->previousButton()->isEnabled());
    }

    // A refused reference upload keeps the earlier picture and reference
    // together and says so; a good one sets both.
    void referenceUpload() {
        GeneratorFixture f;
        f.backend.script(kUpload, {LoopbackReply::envelope(0, "ok", Json{{"key", "refs/a.png"}}),
                                   LoopbackReply::envelope(413, "文件太大")});
        f.open();
        const QString first = f.png("a.png");
        f.picker.choose(first);
        f.run(f.screen->uploadReferenceImage());
        QCOMPARE(f.screen->referenceImagePath(), first);
        QCOMPARE(f.screen->referenceImageUrl(), QString("refs/a.png"));
        QCOMPARE(f.snackTexts().last(), QString("参考图上传成功！"));
        // A different file is chosen, so a path replaced in spite of the refusal would show up
        // below.
        f.picker.choose(f.png("b.png"));
        f.run(f.screen->uploadReferenceImage());
        QCOMPARE(f.screen->referenceImagePath(), first);
        QCOMPARE(f.screen->referenceImageUrl(), QString("refs/a.png"));
        QCOMPARE(f.snackTexts().last(), QString("上传参考图失败: 文件太大"));
        QCOMPARE(f.snackBars.last().second, SnackBarTone::error);
        // The refused upload must also release the busy state that blocks the button.
        QVERIFY(f.screen->generateButton()->isEnabled());
        // The reference goes with a submission; removed, it does not.
        f.backend.script(kSubmit, {LoopbackReply::envelope(0, "ok", "9")});
        f.setPrompt("p");
        f.run(f.screen->submitTask());
        QCOMPARE(jsonDump(f.backend.requestsTo(kSubmit)[0].json["sourceImage"]),
                 QString(R"("refs/a.png")"));
        f.screen->removeReference();
        // The prompt is set again because a successful submission empties it, and an empty prompt
        // would stop the second one before it is sent.
        f.setPrompt("p");
        f.run(f.screen->submitTask());
        // Without a reference the field is left out altogether, not sent as null or empty.
        QVERIFY(!f.backend.requestsTo(kSubmit)[1].json.contains("sourceImage"));
    }

    // An answer with code 0 that names no stored file stored nothing: the
    // earlier reference stays, and the operator is told the upload failed.
    void referenceNamingNoFile_data() {
        QTest::addColumn<QString>("data");
        QTest::newRow("empty map") << "{}";
        QTest::newRow("empty key and address") << R"({"key":"","url":""})";
        QTest::newRow("a list") << "[]";
        QTest::newRow("blank key") << R"({"key":" ","url":null})";
        QTest::newRow("url not a text") << R"({"url":{"href":"a.png"}})";
    }
    void referenceNamingNoFile() {
        QFETCH(QString, data);
        GeneratorFixture f;
        // The first reply stores a good reference, so the second upload has something it could
        // wrongly overwrite.
        f.backend.script(kUpload,
                         {LoopbackReply::envelope(0, "ok", Json{{"key", "refs/a.png"}}),
                          LoopbackReply::envelope(0, "ok", Json::parse(data.toStdString()))});
        f.open();
        const QString first = f.png("a.png");
        f.picker.choose(first);
        f.run(f.screen->uploadReferenceImage());
        f.picker.choose(f.png("b.png"));
        f.run(f.screen->uploadReferenceImage());
        QCOMPARE(f.screen->referenceImagePath(), first);
        QCOMPARE(f.screen->referenceImageUrl(), QString("refs/a.png"));
        QCOMPARE(f.snackTexts().last(), QString("上传参考图失败: 服务器未返回图片地址"));
        QCOMPARE(f.snackBars.last().second, SnackBarTone::error);
    }

    // The backend forgot the console's login before the workspace opened:
    // the options and the task page, refused together, bring up one
    // verification, and once verified both are asked for again and show.
    // Closed unverified, the list says why, and a refresh asks again and
    // then brings the options too.
    void forgottenLoginAtEntry_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("verify");
        QTest::newRow("zh, verified") << "zh" << true;
        QTest::newRow("en, verified") << "en" << true;
        QTest::newRow("zh, closed") << "zh" << false;
        QTest::newRow("en, closed") << "en" << false;
    }
    void forgottenLoginAtEntry() {
        QFETCH(QString, language);
        QFETCH(bool, verify);
        GeneratorFixture f(language);
        QVERIFY(f.started);
        // Here the login is forgotten from the start, while the later tests pass false and switch
        // it on themselves. The answers registered below are given once the operator has verified.
        ForgetfulAdmin admin(f.backend);
        admin.answer(
            kConfigs,
            LoopbackReply::envelope(
                0, "ok",
                Json::parse(
                    R"({"aspectRatios":[{"name":"竖版","value":"3:4"}],"styles":["二宫格"]})")));
        admin.answer(kPage, [&f](const LoopbackRequest&) {
            return LoopbackReply::envelope(0, "ok", Json{{"content", f.page}});
        });
        admin.answer(kResult, LoopbackReply::envelope(0, "ok", Json{{"drawStatus", 1}}));
        f.router().push("/ai_frame_generator");
        f.screen = qobject_cast<AiFrameGeneratorScreen*>(f.router().currentScreen());
        QVERIFY(f.screen);
        AdminConsoleDialog* form = verificationShown(f);
        QVERIFY(form);
        // The options and the task page each wait on the same dialog, hence two callers.
        QVERIFY(f.waitFor([] { return AdminConsoleDialog::verificationCallers() == 2; }));
        QCOMPARE(form->errorText(), sessionLostText(language));
        // The two loads show the refusal differently: the options stay pending under the
        // verification, while the list has already stopped loading and shows the reason in place
        // of cards.
        QVERIFY(f.screen->isLoadingConfigs());
        QVERIFY(!f.screen->isLoadingTasks());
        QVERIFY(shownText(f.screen, sessionLostText(language)));
        QVERIFY(f.screen->cards().isEmpty());

        answerVerification(f, form, verify);
        if (!verify) {
            QVERIFY(f.waitFor([&] { return !f.screen->isLoadingConfigs(); }));
            f.settle();
            QVERIFY(shownText(f.screen, sessionLostText(language)));
            QCOMPARE(f.snackTexts().last(), sessionLostText(language));
            QCOMPARE(f.snackBars.last().second, SnackBarTone::error);
            QVERIFY(!f.screen->selectedAspectRatio());
            // Closing the dialog must not send anything again, so each path still has its single
            // refused request.
            QCOMPARE(f.backend.requestCount(kConfigs), 1);
            QCOMPARE(f.backend.requestCount(kPage), 1);
            QVERIFY(!f.shot("console_ai_frames_session_lost_" + language).isEmpty());
            // Refreshing the list is refused as well and brings up a second verification, which is
            // answered this time.
            f.screen->loadTaskPage();
            form = verificationShown(f);
            QVERIFY(form);
            answerVerification(f, form, true);
        }
        QVERIFY(f.waitFor([&] {
            return !f.screen->isLoadingConfigs() && !f.screen->isLoadingTasks() &&
                   f.screen->cards().size() == 3;
        }));
        // Verified at once, there is one dialog and two requests for each path, one refused and
        // one answered. Closed first, there are two dialogs and three page requests: refused at
        // entry, refused at the refresh, then answered. The options still need just two.
        QCOMPARE(verificationsAsked(f), verify ? 1 : 2);
        QCOMPARE(f.backend.requestCount(kConfigs), 2);
        QCOMPARE(f.backend.requestCount(kPage), verify ? 2 : 3);
        QCOMPARE(f.screen->selectedAspectRatio(), QString("3:4"));
        QCOMPARE(f.screen->selectedStyle(), QString("二宫格"));
        QVERIFY(!shownText(f.screen, sessionLostText(language)));
        QCOMPARE(f.router().currentScreen(), f.screen.data());
    }

    // The backend forgot the login while the operator worked: a refused
    // reference upload or submission waits under the verification and,
    // once verified, goes again as it was (nothing was stored or started);
    // closed unverified, it fails saying why and the form stays as it was.
    void forgottenLoginMidway_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("request");
        QTest::addColumn<bool>("verify");
        QTest::addColumn<QString>("failure");
        QTest::newRow("upload, verified") << "zh"
                                          << "upload" << true << "";
        QTest::newRow("upload, closed zh")
            << "zh"
            << "upload" << false << "上传参考图失败: 后台登录已失效，请重新验证";
        QTest::newRow("upload, closed en")
            << "en"
            << "upload" << false
            << "Failed to upload reference image: Session expired, please verify again";
        QTest::newRow("submit, verified") << "en"
                                          << "submit" << true << "";
        QTest::newRow("submit, closed zh")
            << "zh"
            << "submit" << false << "提交失败: 后台登录已失效，请重新验证";
        QTest::newRow("submit, closed en")
            << "en"
            << "submit" << false << "Submission failed: Session expired, please verify again";
    }
    void forgottenLoginMidway() {
        QFETCH(QString, language);
        QFETCH(QString, request);
        QFETCH(bool, verify);
        QFETCH(QString, failure);
        // With no tasks there are no cards whose polls could join the verification, and the list
        // can be compared with an empty one afterwards.
        GeneratorFixture f(language, 0);
        QVERIFY(f.started);
        ForgetfulAdmin admin(f.backend, false);
        admin.answer(
            kConfigs,
            LoopbackReply::envelope(
                0, "ok",
                Json::parse(
                    R"({"aspectRatios":[{"name":"竖版","value":"3:4"}],"styles":["二宫格"]})")));
        admin.answer(kPage, [&f](const LoopbackRequest&) {
            return LoopbackReply::envelope(0, "ok", Json{{"content", f.page}});
        });
        admin.answer(kUpload, LoopbackReply::envelope(0, "ok", Json{{"key", "refs/a.png"}}));
        admin.answer(kSubmit, LoopbackReply::envelope(0, "ok", "555"));
        f.open();
        *admin.forgotten = true;
        const QString png = f.png("a.png");
        if (request == "upload") {
            f.picker.choose(png);
            // Started without waiting for it to end, because it stays pending until the dialog is
            // answered below.
            f.screen->uploadReferenceImage();
        } else {
            f.setPrompt("  海边婚礼  ");
            f.screen->submitTask();
        }
        AdminConsoleDialog* form = verificationShown(f);
        QVERIFY(form);
        QCOMPARE(form->errorText(), sessionLostText(language));
        // The request counts as still running while the dialog is open, which keeps the button off
        // and prevents a second submission beside it.
        QVERIFY(request == "upload" ? f.screen->isUploading() : f.screen->isSubmitting());
        QVERIFY(!f.screen->generateButton()->isEnabled());
        answerVerification(f, form, verify);
        QVERIFY(f.waitFor([&] { return !f.screen->isUploading() && !f.screen->isSubmitting(); }));
        f.settle();
        const QString path = request == "upload" ? kUpload : kSubmit;
        // Verified, the request goes out twice, once refused and once answered; closed, the
        // refused one is all there is.
        QCOMPARE(f.backend.requestCount(path), verify ? 2 : 1);
        QCOMPARE(verificationsAsked(f), 1);
        QVERIFY(f.screen->generateButton()->isEnabled());
        if (!verify) {
            QCOMPARE(f.snackTexts().last(), failure);
            QCOMPARE(f.snackBars.last().second, SnackBarTone::error);
            QVERIFY(!f.screen->referenceImageUrl());
            QVERIFY(!f.screen->referenceImagePath());
            // The field keeps the text as typed, with its spaces, since trimming applies to what
            // is sent and not to the field. In the upload rows nothing was typed.
            QCOMPARE(f.screen->promptField()->toPlainText(),
                     request == "submit" ? QString("  海边婚礼  ") : QString());
            QVERIFY(f.screen->tasks().isEmpty());
            return;
        }
        if (request == "upload") {
            QCOMPARE(f.screen->referenceImagePath(), png);
            QCOMPARE(f.screen->referenceImageUrl(), QString("refs/a.png"));
            QCOMPARE(f.snackTexts().last(), language == "en"
                                                ? QString("Reference image uploaded successfully!")
                                                : QString("参考图上传成功！"));
            return;
        }
        const QList<LoopbackRequest> sent = f.backend.requestsTo(kSubmit);
        // The repeated submission must carry the same body as the refused one, not one built anew
        // from a form that may have changed.
        QCOMPARE(jsonDump(sent.last().json), jsonDump(sent.first().json));
        QCOMPARE(jsonDump(sent.last().json["prompt"]), QString(R"("海边婚礼")"));
        // Two submissions went out, but the refused one must not leave a task behind.
        QCOMPARE(f.screen->tasks().size(), 1);
        QCOMPARE(f.screen->tasks()[0].id, 555);
        QVERIFY(f.screen->promptField()->toPlainText().isEmpty());
    }

    // The running tasks' polls refused together bring up one verification;
    // once verified the cards poll on. Closed unverified, each card stops
    // polling and says why instead of waiting.
    void pollsAfterForgottenLogin_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("verify");
        QTest::newRow("zh, verified") << "zh" << true;
        QTest::newRow("zh, closed") << "zh" << false;
        QTest::newRow("en, closed") << "en" << false;
    }
    void pollsAfterForgottenLogin() {
        QFETCH(QString, language);
        QFETCH(bool, verify);
        GeneratorFixture f(language, 3);
        QVERIFY(f.started);
        ForgetfulAdmin admin(f.backend, false);
        admin.answer(kPage, [&f](const LoopbackRequest&) {
            return LoopbackReply::envelope(0, "ok", Json{{"content", f.page}});
        });
        admin.answer(kResult, LoopbackReply::envelope(0, "ok", Json{{"drawStatus", 1}}));
        f.open();
        // The card pointers are taken before the login is lost, so the checks below follow the
        // same cards through the refusal.
        const QList<AiFrameTaskCard*> cards = f.screen->cards();
        QCOMPARE(cards.size(), 3);
        *admin.forgotten = true;
        f.settle(3000);
        AdminConsoleDialog* form = verificationShown(f);
        QVERIFY(form);
        QVERIFY(f.waitFor([] { return AdminConsoleDialog::verificationCallers() == 3; }));
        // One poll per card, and none is repeated while the dialog is open. The refusal is not
        // booked as a miss either, so waiting for the operator does not use up a card's misses.
        QCOMPARE(f.backend.requestCount(kResult), 3);
        for (AiFrameTaskCard* card : cards) QCOMPARE(card->missCount(), 0);
        answerVerification(f, form, verify);
        QCOMPARE(verificationsAsked(f), 1);
        if (verify) {
            f.settle(3000);
            // Three refused polls and three sent after the verification make six.
            QVERIFY(f.waitFor([&] { return f.backend.requestCount(kResult) == 6; }));
            f.settle(0);
            for (AiFrameTaskCard* card : cards) {
                QVERIFY(card->isPolling());
                QCOMPARE(card->progressText(), language == "en"
                                                   ? QString("AI is generating the frame...")
                                                   : QString("AI 正在加速绘制创作中..."));
            }
            return;
        }
        // The cards are told of the closed dialog asynchronously, so the test waits until none of
        // them is polling.
        QVERIFY(f.waitFor([&] {
            return std::none_of(cards.cbegin(), cards.cend(),
                                [](AiFrameTaskCard* c) { return c->isPolling(); });
        }));
        f.settle();
        for (AiFrameTaskCard* card : cards)
            QCOMPARE(card->progressText(), sessionLostText(language));
        QVERIFY(shownText(f.screen, sessionLostText(language)));
        QVERIFY(!f.shot("console_ai_frames_polls_session_lost_" + language).isEmpty());
        // Two more waits of the length that brought the first polls must add no request and open
        // no new dialog.
        f.settle(3000);
        f.settle(3000);
        QCOMPARE(f.backend.requestCount(kResult), 3);
        QVERIFY(!AdminConsoleDialog::openVerification());
    }

    void screenshots_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("zh") << "zh";
        QTest::newRow("en") << "en";
    }
    void screenshots() {
        QFETCH(QString, language);
        // Starts with an empty page, which is replaced below before the screen opens and asks for
        // it.
        GeneratorFixture f(language, 0);
        QImage image(300, 400, QImage::Format_ARGB32);
        QLinearGradient ground(0, 0, 300, 400);
        ground.setColorAt(0, QColor(0xFC, 0xE4, 0xEC));
        ground.setColorAt(1, QColor(0xB3, 0x88, 0xFF));
        QPainter p(&image);
        // The fill covers the whole picture, which matters because a new QImage has undefined
        // pixels.
        p.fillRect(image.rect(), ground);
        // The painter is ended before the image is saved, so that the drawing is finished and the
        // image is free again.
        p.end();
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        // The picture is served by the loopback backend itself, so the shot does not depend on an
        // outside server.
        f.backend.serveFile("/files/done.png", bytes, "image/png");
        // One task for each status from 0 to 3, so a single shot shows all four kinds of card. The
        // entry at index 2 gets the picture address and the one at index 3 the reason.
        f.page = Json::array(
            {taskRecord(1, 0, "浪漫海滩婚礼，粉色晚霞背景"), taskRecord(2, 1, "森系花环，清新绿色"),
             taskRecord(3, 2, "金色奢华边框，高清细节"), taskRecord(4, 3, "星空主题")});
        f.page[2]["targetImageUrl"] = (f.backend.origin() + "/files/done.png").toStdString();
        f.page[3]["reason"] = "内容审核未通过，请修改提示词";
        f.open();
        // The picture arrives after the task list, so the shot waits for it; otherwise it could
        // catch the card still loading.
        f.waitFor([&] {
            auto cards = f.screen->cards();
            return cards.size() == 4 && cards[2]->findChild<NetworkImageView*>()->state() ==
                                            NetworkImageView::State::loaded;
        });
        f.setPrompt(language == "zh" ? "浪漫海滩婚礼，粉色晚霞背景"
                                     : "Romantic beach wedding, pink sunset");
        f.settle(0);
        QVERIFY(!f.shot("console_ai_frames_" + language).isEmpty());
        ScreenBase* viewer = f.screen->cards()[2]->openViewer();
        QVERIFY(viewer);
        f.settle();
        // The viewer has an image view of its own with its own loading state, so the card's loaded
        // picture says nothing about it. The cast relies on the card opening a FrameImageViewer.
        f.waitFor([&] {
            return static_cast<FrameImageViewer*>(viewer)->image()->state() ==
                   NetworkImageView::State::loaded;
        });
        QVERIFY(!f.shot("console_dialog_frame_viewer_" + language).isEmpty());
    }
};

// The test class is declared in a source file, so the moc output has to be included here for its
// Q_OBJECT code to be compiled in.
LUMORA_TEST_MAIN(TestAiFrameGeneratorScreen)
#include "tst_ai_frame_generator_screen.moc"
