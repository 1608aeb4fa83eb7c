/*
 * Drives the print monitor screen inside a booth whose backend is a scripted loopback server, and
 * checks what it shows and what it sends. A test scripts the queue answers first, then opens the
 * screen, which fetches the queue; later refreshes come from advancing the booth's clock by
 * kRefreshMs rather than from waiting. What the user sees is read from the cards, panel, dialogs
 * and snack bars, and what was sent is read from the backend's request counts. Conditions are
 * polled with runUntil because answers arrive through the event loop. Two table tests at the start
 * call the screen's static helpers and need no booth.
 */
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QVariantAnimation>

#include "app/ui/kiosk_style.h"
#include "print_screens_fixture.h"
#include "printing/print_chain.h"
#include "printing/ui/print_monitor_screen.h"
#include "printing/ui/printer_dialog_controls.h"
#include "support/json_helpers.h"
#include "support/test_main.h"

using namespace PrintScreensFixture;

namespace {

// The queue is fetched from here. Its request count tells the tests which fetch they are at: 1
// after opening, 2 after the first refresh.
const QString kQuery = QStringLiteral("/api/app/b/print/task/query/cursor");
// Cancelling a task reports to this path, so a count of 0 proves that nothing was cancelled.
const QString kCollect = QStringLiteral("/api/app/b/print/task/collect/status");

// toStdString() gives UTF-8, so the Chinese texts in the test JSON reach the parser intact.
Json parse(const QString& text) { return Json::parse(text.toStdString()); }

// Wraps data, itself JSON text, in a successful envelope (code 0). Both shapes of data are used
// below: a bare array and an object with "records".
LoopbackReply queueAnswer(const QString& data) {
    return LoopbackReply::envelope(0, "ok", parse(data));
}

// A booth resting on /home, so that a test can script the backend before the monitor screen
// exists. The screen fetches as soon as it opens; answers scripted after open() would miss that
// first request.
struct MonitorBooth : PrintBooth {
    explicit MonitorBooth(const QString& language = QStringLiteral("zh")) : PrintBooth(language) {
        booth.router().go("/home");
        booth.settle();
    }
    // Opens the screen and returns it with its first answer taken in. The request count alone
    // would not do: it rises when the request reaches the backend, before the answer is back, so
    // isLoading() is waited for as well.
    PrintMonitorScreen* open() {
        booth.router().go("/print_monitor");
        booth.settle();
        auto* screen = booth.screen<PrintMonitorScreen>();
        booth.runUntil(
            [&] { return booth.api.backend.requestCount(kQuery) >= 1 && !screen->isLoading(); });
        booth.settle(0);
        return screen;
    }
    // Answers the cancel dialog on top: true clicks its confirm button, false the one that keeps
    // the task. A failed QVERIFY in here returns from this helper, not from the calling test, so
    // the caller goes on to its own checks.
    void confirmCancel(bool confirm) {
        booth.settle();
        QWidget* top =
            booth.overlay().topDialog() ? booth.overlay().topDialog()->content() : nullptr;
        // Without this check a missing dialog would end in a null dereference two lines on.
        QVERIFY(top);
        QTest::mouseClick(top->findChild<QWidget*>(confirm ? "cancel_confirm" : "cancel_keep"),
                          Qt::LeftButton);
        booth.settle();
    }
};

// Ten tasks waiting, 101 to 110, behind 100, which is being printed.
Json tenWaiting(const QString& coverUrl) {
    // The printing task comes first and is the one with a cover, so the panel has a current print
    // with a preview. With the ten after it the list holds 11 tasks.
    Json tasks = Json::array(
        {{{"printId", 100}, {"printStatus", "PRINTING"}, {"coverUrl", coverUrl.toStdString()}}});
    for (int id = 101; id <= 110; ++id) {
        tasks.push_back({{"printId", id},
                         {"printStatus", "PENDING"},
                         {"gmtCreated", "2024-05-01T10:" + std::to_string(id - 50) + ":00"}});
    }
    return tasks;
}

// The queue as a refresh finds it after a change; "same" changes nothing.
Json changed(Json tasks, const QString& change) {
    // Finds a task by id in the local copy; tasks is taken by value, so the caller's first answer
    // stays as it was. The id must be in the list: erasing or writing through end() is undefined.
    // All ids used below come from tenWaiting().
    const auto at = [&](int id) {
        return std::find_if(tasks.begin(), tasks.end(),
                            [id](const Json& task) { return task["printId"] == id; });
    };
    // Each name matches at most one of these lines, and "same" matches none. Starting from 11
    // tasks, a task that leaves makes 10 and an arrival makes 12.
    if (change == "above leaves") tasks.erase(at(102));
    if (change == "in sight leaves") tasks.erase(at(107));
    if (change == "own leaves") tasks.erase(at(108));
    if (change == "last leaves") tasks.erase(at(110));
    // The newcomer goes before even the printing task, so everything already listed moves down by
    // one place.
    if (change == "arrives on top")
        tasks.insert(tasks.begin(), Json{{"printId", 111}, {"printStatus", "PENDING"}});
    // Now 100 and 108 are both printing. 100 still comes first, and the place test expects the
    // panel's preview to stay untouched.
    if (change == "own status") (*at(108))["printStatus"] = "PRINTING";
    return tasks;
}

using PrintScreensFixture::listOf;
using PrintScreensFixture::placeIn;

// Whether widget is wholly in sight in the area's view.
bool wholeInSight(QScrollArea* area, QWidget* widget) {
    // The top edge is measured in the viewport, so a negative value means cut off above. With a
    // viewport 400 high, a card 100 high is whole at 300 but not at 301.
    const int top = placeIn(area, widget);
    return widget->isVisible() && top >= 0 && top + widget->height() <= area->viewport()->height();
}

}  // namespace

// Each test slot with a _data twin runs once per row of that table. Tests that need a screen build
// their own MonitorBooth, so scripts and request counts start afresh in each run.
class TestPrintMonitorScreen : public QObject {
    Q_OBJECT
private slots:
    // The status rule: code, label and kind, in Chinese and English.
    void statusRule_data() {
        // The task is raw JSON, then come the labels expected in the two languages. The kind names
        // the one flag that must be set; "other" matches none of the four, so such a row demands
        // that all of them are false.
        QTest::addColumn<QString>("task");
        QTest::addColumn<QString>("zh");
        QTest::addColumn<QString>("en");
        QTest::addColumn<QString>("kind");
        // A task without any status counts as pending instead of being an unknown one.
        QTest::newRow("no status") << R"({"printId": 1})"
                                   << "待打印"
                                   << "Pending"
                                   << "pending";
        QTest::newRow("text PENDING") << R"({"printStatus": "PENDING"})"
                                      << "待打印"
                                      << "Pending"
                                      << "pending";
        QTest::newRow("text PRINTING") << R"({"printStatus": "PRINTING"})"
                                       << "打印中"
                                       << "Printing"
                                       << "printing";
        QTest::newRow("text FAILED") << R"({"printStatus": "FAILED"})"
                                     << "打印失败"
                                     << "Failed"
                                     << "failed";
        // An unknown status falls back to the backend's own description, which is shown
        // untranslated: the English label is Chinese here too.
        QTest::newRow("text with desc") << R"({"printStatus": "WAITING", "desc": "排队"})"
                                        << "排队"
                                        << "排队"
                                        << "other";
        QTest::newRow("map name PRINTING, no desc") << R"({"printStatus": {"name": "PRINTING"}})"
                                                    << "打印中"
                                                    << "Printing"
                                                    << "printing";
        // A known code beats the description: "坏了" is not shown, and the label follows the
        // language.
        QTest::newRow("map code FAILED with desc")
            << R"({"printStatus": {"code": "FAILED", "desc": "坏了"}})"
            << "打印失败"
            << "Failed"
            << "failed";
        // The name means nothing here, so the description decides the kind. The label stays the
        // backend's text, in English as well.
        QTest::newRow("map label reads failed")
            << R"({"printStatus": {"name": "X", "desc": "打印失败"}})"
            << "打印失败"
            << "打印失败"
            << "failed";
        // A status that is neither text nor a map is shown as its own text and sets no flag.
        QTest::newRow("a number") << R"({"printStatus": 3})"
                                  << "3"
                                  << "3"
                                  << "other";
        // Finished tasks, which a backend may list although not asked for.
        QTest::newRow("text SUCCESS") << R"({"printStatus": "SUCCESS"})"
                                      << "已完成"
                                      << "Completed"
                                      << "finished";
        // For a finished task the description gives way to the localized label, unlike the unknown
        // status above, where it is what gets shown.
        QTest::newRow("text SUCCESS with a desc")
            << R"({"printStatus": "SUCCESS", "desc": "打印成功"})"
            << "已完成"
            << "Completed"
            << "finished";
        QTest::newRow("map name SUCCESS, no desc") << R"({"printStatus": {"name": "SUCCESS"}})"
                                                   << "已完成"
                                                   << "Completed"
                                                   << "finished";
        // The code is in lower case here and still counts as finished.
        QTest::newRow("map code completed with desc")
            << R"({"printStatus": {"code": "completed", "desc": "已打印"}})"
            << "已完成"
            << "Completed"
            << "finished";
        // With an unknown name the description can mark a task as finished. Unlike the failed case
        // above, the label is then the localized one and not the raw "DONE".
        QTest::newRow("map desc DONE") << R"({"printStatus": {"name": "X", "desc": "DONE"}})"
                                       << "已完成"
                                       << "Completed"
                                       << "finished";
        // The name is looked at before the description. Were it the other way round, a task still
        // in the printer would read as completed.
        QTest::newRow("PRINTING whose desc says done")
            << R"({"printStatus": {"name": "PRINTING", "desc": "SUCCESS"}})"
            << "打印中"
            << "Printing"
            << "printing";
    }
    void statusRule() {
        QFETCH(QString, task);
        QFETCH(QString, zh);
        QFETCH(QString, en);
        QFETCH(QString, kind);
        const AppLocalizationsZh chinese;
        const AppLocalizationsEn english;
        // statusOf() is static and takes the language as an argument, so both are tried without a
        // booth. The flags are checked on the Chinese result, the labels on both.
        const PrintTaskStatus s = PrintMonitorScreen::statusOf(parse(task), &chinese);
        QCOMPARE(s.label, zh);
        QCOMPARE(PrintMonitorScreen::statusOf(parse(task), &english).label, en);
        QCOMPARE(s.pending, kind == "pending");
        QCOMPARE(s.failed, kind == "failed");
        QCOMPARE(s.printing, kind == "printing");
        QCOMPARE(s.finished, kind == "finished");
    }

    void creationTime_data() {
        QTest::addColumn<QString>("task");
        QTest::addColumn<QString>("shown");
        // The "T" between date and time becomes a space.
        QTest::newRow("19 characters") << R"({"gmtCreated": "2024-05-01T10:20:30"})"
                                       << "2024-05-01 10:20:30";
        // The fraction and the zone mark are cut off and the hour stays 10, so no shift to local
        // time takes place.
        QTest::newRow("with .000Z") << R"({"gmtCreated": "2024-05-01T10:20:30.000Z"})"
                                    << "2024-05-01 10:20:30";
        // Without gmtCreated the time is taken from createTime.
        QTest::newRow("createTime") << R"({"createTime": "2024-05-02T08:00:00"})"
                                    << "2024-05-02 08:00:00";
        // With neither key there is a localized text instead of an empty line.
        QTest::newRow("none") << R"({})"
                              << "未知时间";
    }
    void creationTime() {
        QFETCH(QString, task);
        QFETCH(QString, shown);
        const AppLocalizationsZh chinese;
        QCOMPARE(PrintMonitorScreen::creationTime(parse(task), &chinese), shown);
    }

    // A "records" answer is listed, an item without printId is not, and
    // the panel shows the printing task.
    void queueIsListed() {
        MonitorBooth f;
        // Four entries, two of them usable: the second has no printId and the last is not an
        // object. The ids come as a number and as a string, and both forms must be accepted.
        f.booth.api.backend.script(kQuery, {queueAnswer(R"({"records": [
            {"printId": 11, "printStatus": "PENDING", "printPages": 2},
            {"printStatus": "PENDING"},
            {"printId": "12", "printStatus": {"name": "PRINTING"}},
            "not a task"]})")});
        auto* screen = f.open();
        // The unusable entries are missing from the queue itself, not just from the cards, so code
        // working on queue() can count on an id.
        QCOMPARE(screen->queue().size(), 2);
        QCOMPARE(screen->taskCards().size(), 2);
        // The printing task is the second one listed, so the panel picks it by status and not by
        // position.
        QCOMPARE(screen->panelHeadline(), QString("打印中"));
        QVERIFY(screen->panelCancelButton());
        // Nothing has the focus at first.
        QWidget* focus = QApplication::focusWidget();
        QVERIFY(!focus || !screen->isAncestorOf(focus));
    }

    // The selected task drops out of the next answer: the panel falls back
    // to the printing task, then to idle.
    void selectedTaskGone() {
        MonitorBooth f;
        // One answer for opening and one for each of the two refreshes: both tasks, then just the
        // printing one, then none.
        f.booth.api.backend.script(
            kQuery,
            {queueAnswer(
                 R"([{"printId": 11, "printStatus": "PENDING"}, {"printId": 12, "printStatus": "PRINTING"}])"),
             queueAnswer(R"([{"printId": 12, "printStatus": "PRINTING"}])"), queueAnswer(R"([])")});
        auto* screen = f.open();
        // Space on the focused card selects it.
        FocusableCard* pending = screen->findChild<FocusableCard*>("task_card_11");
        QVERIFY(pending);
        // The key press goes to the widget with the focus, so the card must have it first.
        pending->setFocus(Qt::TabFocusReason);
        pressKey(Qt::Key_Space);
        f.booth.settle(0);
        QVERIFY(screen->selectedTask());
        // With 11 selected the panel leaves the printing task 12 and shows the waiting one, with
        // its cancel.
        QCOMPARE(screen->panelHeadline(), QString("排队中"));
        QVERIFY(screen->panelText().contains("取消打印"));
        // The refresh timer runs on the booth's clock, so a whole interval passes here without the
        // test waiting for it.
        f.booth.api.clock->advance(PrintMonitorScreen::kRefreshMs);
        // The count shows that the request was sent, the size that its answer was taken in.
        // Checking the panel after the count alone could still see the old queue.
        QVERIFY(f.booth.runUntil([&] {
            return f.booth.api.backend.requestCount(kQuery) == 2 && screen->queue().size() == 1;
        }));
        f.booth.settle(0);
        // The selection is dropped together with its task; kept, it would point to a task that is
        // no longer in the queue.
        QVERIFY(!screen->selectedTask());
        QCOMPARE(screen->panelHeadline(), QString("打印中"));
        f.booth.api.clock->advance(PrintMonitorScreen::kRefreshMs);
        QVERIFY(f.booth.runUntil([&] {
            return f.booth.api.backend.requestCount(kQuery) == 3 && screen->queue().isEmpty();
        }));
        f.booth.settle(0);
        QCOMPARE(screen->panelHeadline(), QString("空闲中"));
        // An empty queue has a label of its own in place of the cards.
        QVERIFY(screen->findChild<QLabel*>("queue_empty"));
    }

    // A failed task shows its reason and offers no cancel.
    void failedTaskReason() {
        MonitorBooth f;
        f.booth.api.backend.script(
            kQuery,
            {queueAnswer(
                R"([{"printId": 13, "printStatus": "FAILED", "printError": "用户主动取消"}])")});
        auto* screen = f.open();
        FocusableCard* card = screen->findChild<FocusableCard*>("task_card_13");
        QVERIFY(card);
        // The card puts its own prefix before the backend's printError text.
        QCOMPARE(card->findChild<QLabel*>("task_reason")->text(), QString("原因: 用户主动取消"));
        // A card's cancel is found by the task's id, so a null result means that this task offers
        // none.
        QVERIFY(!screen->findChild<QWidget*>("task_cancel_13"));
        touchTap(card);
        f.booth.settle(0);
        // Nothing is being printed here, and tapping the card brings its failure to the panel.
        QCOMPARE(screen->panelHeadline(), QString("打印失败"));
        QVERIFY(!screen->panelCancelButton());
        QVERIFY(screen->panelText().contains("原因: 用户主动取消"));
    }

    // A task the answer lists as finished reads as finished in the booth's
    // language, is never the current print, offers no cancel, and
    // activating it sends nothing.
    void finishedTask_data() {
        // The card and the panel word the same state differently: label is what the card reads,
        // headline what the panel reads.
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("headline");
        QTest::newRow("zh") << "zh"
                            << "已完成"
                            << "打印完成";
        QTest::newRow("en") << "en"
                            << "Completed"
                            << "Printed";
    }
    void finishedTask() {
        QFETCH(QString, language);
        QFETCH(QString, label);
        QFETCH(QString, headline);
        MonitorBooth f(language);
        f.booth.api.backend.serveFile("/files/cover.jpg", portraitBytes(), "image/jpeg");
        const QString url = f.booth.api.backend.origin() + "/files/cover.jpg";
        // Tasks 31 and 32 give the finished status as text and as a map. Task 33 is pending and
        // serves as the counterpart: its cancel must be there while theirs are not.
        f.booth.api.backend.script(kQuery, {queueAnswer(QStringLiteral(R"([
            {"printId": 31, "printStatus": "SUCCESS", "printPages": 1, "gmtCreated": "2024-05-01T10:20:30", "coverUrl": "%1"},
            {"printId": 32, "printStatus": {"name": "SUCCESS", "desc": "打印成功"}, "printPages": 2, "gmtCreated": "2024-05-01T10:21:02"},
            {"printId": 33, "printStatus": "PENDING", "printPages": 1, "gmtCreated": "2024-05-01T10:22:10", "coverUrl": "%1"}])")
                                                            .arg(url))});
        HardwareProviderTestAccess::set(f.booth.hardware, true, "DNP");
        auto* screen = f.open();
        // Nothing is being printed: a finished task is not the current one.
        QCOMPARE(screen->panelHeadline(), language == "zh" ? QString("空闲中") : QString("Idle"));
        for (const char* id : {"31", "32"}) {
            FocusableCard* card = screen->findChild<FocusableCard*>(QString("task_card_") + id);
            QVERIFY(card);
            QCOMPARE(card->findChild<QLabel*>("task_label")->text(), label);
            QVERIFY(!screen->findChild<QWidget*>(QString("task_cancel_") + id));
        }
        // Shows that the lookup by name does find a cancel where one is offered, which gives the
        // two checks above their meaning.
        QVERIFY(screen->findChild<QWidget*>("task_cancel_33"));

        // Picked by touch, then activated by the keyboard once more.
        FocusableCard* finished = screen->findChild<FocusableCard*>("task_card_31");
        touchTap(finished);
        f.booth.settle(0);
        QVERIFY(screen->selectedTask());
        QCOMPARE(screen->panelHeadline(), headline);
        QVERIFY(!screen->panelCancelButton());
        const QString panel = screen->panelText();
        // The words of both languages are tried whatever the booth's language is, along with the
        // raw status code. The right headlines pass: "Printed" does not contain "Printing", nor
        // "打印完成" the text "打印中".
        for (const char* wrong : {"打印中", "Printing", "SUCCESS", "取消", "Cancel"})
            QVERIFY2(!panel.contains(wrong), qPrintable(panel));
        screen->findChild<FocusableCard*>("task_card_31")->setFocus(Qt::TabFocusReason);
        // Return and Space both activate a focused control, so each is tried; neither may open the
        // cancel dialog.
        pressKey(Qt::Key_Return);
        pressKey(Qt::Key_Space);
        f.booth.settle();
        QVERIFY(!f.booth.overlay().topDialog());
        // The keys brought the focus frame, which fades in.
        QVERIFY(f.booth.runUntil([&] {
            const auto views = screen->findChildren<MonitorImageView*>();
            const auto cards = screen->findChildren<FocusableCard*>();
            // The picture must not catch a cover still loading or a card halfway through its fade.
            // Task 32 has no cover, so the views are asked just not to be loading, rather than to
            // be showing an image.
            return std::all_of(views.begin(), views.end(),
                               [](MonitorImageView* v) {
                                   return v->phase() != MonitorImageView::Phase::loading;
                               }) &&
                   std::none_of(cards.begin(), cards.end(),
                                [](FocusableCard* c) { return c->isChangingLook(); });
        }));
        f.booth.settle(0);
        QTest::qWait(100);
        QVERIFY(!saveScreenshot(f.booth.app.get(), "print_monitor_finished_" + language).isEmpty());
        // The condition is never true, so the loop runs for the full 200 ms. A request sent by
        // mistake gets that time to reach the backend before the count is read.
        f.booth.api.loop.runUntil([] { return false; }, 200);
        QCOMPARE(f.booth.api.backend.requestCount(kCollect), 0);
    }

    // A pending task that comes out while the cancel dialog is open: the
    // confirmation sends nothing and says the print is done.
    void finishedWhileAskingToCancel() {
        MonitorBooth f;
        f.booth.api.backend.script(kQuery,
                                   {queueAnswer(R"([{"printId": 12, "printStatus": "PENDING"}])"),
                                    queueAnswer(R"([{"printId": 12, "printStatus": "SUCCESS"}])")});
        // The report would be accepted if it were sent, so the zero count at the end comes from
        // the screen holding it back.
        f.booth.api.backend.handle(
            kCollect, [](const LoopbackRequest&) { return LoopbackReply::envelope(0, "ok"); });
        auto* screen = f.open();
        // The dialog opens while the task is still pending; the status changes underneath it with
        // the next refresh.
        QTest::mouseClick(screen->findChild<QWidget*>("task_cancel_12"), Qt::LeftButton);
        f.booth.settle();
        QVERIFY(f.booth.overlay().topDialog());
        f.booth.api.clock->advance(PrintMonitorScreen::kRefreshMs);
        // Waits until the finished status is in the queue, since confirming before that would be
        // an ordinary cancel. No language is passed because just the flag is read.
        QVERIFY(f.booth.runUntil([&] {
            return f.booth.api.backend.requestCount(kQuery) == 2 && !screen->queue().isEmpty() &&
                   PrintMonitorScreen::statusOf(screen->queue().first(), nullptr).finished;
        }));
        // The dialog is still open after the refresh, and its confirm button must go by the task's
        // status of now, not by the one it had when the dialog opened.
        f.confirmCancel(true);
        QVERIFY(f.booth.runUntil([&] {
            return f.booth.overlay().currentSnackBarText() == "该打印任务已完成，无需取消";
        }));
        // The snack bar is already up, but a report could still be on its way; the loop runs 200
        // ms more before the count is trusted.
        f.booth.api.loop.runUntil([] { return false; }, 200);
        QCOMPARE(f.booth.api.backend.requestCount(kCollect), 0);
    }

    // A card's look change (the focus frame arriving, the selection moving
    // to it) fades over 200 ms from the look it had, instead of swapping.
    void cardsFadeTheirLook_data() {
        QTest::addColumn<bool>("byFocus");
        QTest::newRow("focus arrives") << true;
        QTest::newRow("selected by a tap") << false;
    }
    void cardsFadeTheirLook() {
        QFETCH(bool, byFocus);
        MonitorBooth f;
        // Task 11 is printing and thus the current one, so 12 begins neither selected nor focused,
        // and either change gives it a new look.
        f.booth.api.backend.script(
            kQuery, {queueAnswer(
                        R"([{"printId": 11, "printStatus": "PRINTING"}, {"printId": 12, "printStatus": "FAILED"}])")});
        auto* screen = f.open();
        // The mode is set before the old colour is sampled, so that the change of mode itself is
        // not part of the difference measured.
        InputModality::instance().setMode(byFocus ? InputModality::Mode::keyboard
                                                  : InputModality::Mode::touch);
        // Looks the card up anew at each use and passes over hidden ones, so that the colour is
        // read from the card on screen now.
        auto card = [&] {
            for (FocusableCard* c : screen->taskCards())
                if (c->objectName() == "task_card_12" && !c->isHidden()) return c;
            // The cast gives this return the same type as the one above, which a lambda without a
            // declared return type requires.
            return static_cast<FocusableCard*>(nullptr);
        };
        QVERIFY(card());
        QTest::qWait(50);  // painted: the old look was on screen
        // A point on the border, which both changes recolour.
        auto edge = [&] {
            // One pixel in from the left at half height lies on the straight part of the border,
            // away from the corners.
            FocusableCard* c = card();
            return c->grab().toImage().pixelColor(1, c->height() / 2);
        };
        // The old colour has to be taken before the change; the first frame of the fade is
        // compared with it.
        const QColor before = edge();
        QVERIFY(!card()->isChangingLook());
        if (byFocus) {
            card()->setFocus(Qt::TabFocusReason);
        } else {
            touchTap(card());
        }
        // Just the events already due are handled, with no wait for the fade to end, as it must
        // still be running at the checks that follow.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        FocusableCard* changed = card();
        QVERIFY(changed);
        if (byFocus) QVERIFY(changed->isFocusedLook());
        QVERIFY(changed->isChangingLook());
        QVariantAnimation* animation = changed->lookAnimation();
        QCOMPARE(animation->duration(), FocusableCard::kLookChangeMs);
        // Paused, the animation stands still while its time is set by hand, so the three colours
        // do not depend on how fast the test runs.
        animation->pause();
        // At time 0 the card must look exactly as before. A different colour here would be a
        // visible jump at the start of the fade.
        animation->setCurrentTime(0);
        QCOMPARE(edge(), before);
        // With a fade of 200 ms this is 100 ms, where the colour must differ from both ends. A
        // plain swap would match one of them.
        animation->setCurrentTime(FocusableCard::kLookChangeMs / 2);
        const QColor halfway = edge();
        // Reaching the full duration stops the animation, even a paused one, so the card no longer
        // counts as changing.
        animation->setCurrentTime(FocusableCard::kLookChangeMs);
        QVERIFY(!changed->isChangingLook());
        const QColor after = edge();
        QVERIFY2(after != before, qPrintable(after.name(QColor::HexArgb)));
        QVERIFY2(halfway != before && halfway != after,
                 qPrintable(before.name(QColor::HexArgb) + " " + halfway.name(QColor::HexArgb) +
                            " " + after.name(QColor::HexArgb)));
        const QColor expected = byFocus ? KioskStyle::kBlue : KioskStyle::kCyan;
        // Building the colours from rgb() drops their alpha, so just red, green and blue are
        // compared.
        QCOMPARE(QColor(after.rgb()), QColor(expected.rgb()));
        // The modality is reached through a shared instance, not through the booth, so touch is
        // put back for the tests that follow.
        InputModality::instance().setMode(InputModality::Mode::touch);
    }

    // Cancel: confirmed it reports the task failed by the user; refused it
    // says why; dismissed it sends nothing.
    void cancel_data() {
        // The answer is what the backend would say to the report, and how is the way the dialog is
        // left. For keep and barrier no snack text is checked, so that column is empty.
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("answer");  // ok, refused
        QTest::addColumn<QString>("how");     // confirm, keep, barrier
        QTest::addColumn<QString>("snack");
        QTest::newRow("confirmed") << "zh"
                                   << "ok"
                                   << "confirm"
                                   << "打印任务已取消";
        QTest::newRow("confirmed in English") << "en"
                                              << "ok"
                                              << "confirm"
                                              << "Print task cancelled";
        // The backend's message is shown behind the localized prefix, with the "Exception: " that
        // the error's text carries.
        QTest::newRow("refused") << "zh"
                                 << "refused"
                                 << "confirm"
                                 << "取消失败: Exception: 任务已开始";
        QTest::newRow("kept") << "zh"
                              << "ok"
                              << "keep"
                              << "";
        QTest::newRow("barrier tap") << "zh"
                                     << "ok"
                                     << "barrier"
                                     << "";
    }
    void cancel() {
        QFETCH(QString, language);
        QFETCH(QString, answer);
        QFETCH(QString, how);
        QFETCH(QString, snack);
        MonitorBooth f(language);
        // The id is a string here, and the report below must carry it as the string "12", not as a
        // number.
        f.booth.api.backend.script(
            kQuery, {queueAnswer(R"([{"printId": "12", "printStatus": "PENDING"}])")});
        // A refusal is an envelope with code 1, whose message is what the user gets to read.
        const LoopbackReply reply = answer == "ok" ? LoopbackReply::envelope(0, "ok")
                                                   : LoopbackReply::envelope(1, "任务已开始");
        // The handler keeps its own copy of the reply. The booth was declared earlier and so is
        // destroyed later than the local variable, which a reference would outlive.
        f.booth.api.backend.handle(kCollect, [reply](const LoopbackRequest&) { return reply; });
        auto* screen = f.open();
        QWidget* cancel = screen->findChild<QWidget*>("task_cancel_12");
        QVERIFY(cancel);
        QTest::mouseClick(cancel, Qt::LeftButton);
        f.booth.settle();
        QVERIFY(f.booth.overlay().topDialog());
        // Taken before the dialog is answered, so the fetch that follows a cancel can be told from
        // those before it.
        const int queries = f.booth.api.backend.requestCount(kQuery);
        if (how == "barrier") {
            // The corner of the window is outside the dialog, so the tap lands on the barrier
            // around it.
            tapAt(f.booth.app.get(), QPoint(5, 5));
            f.booth.settle();
        } else {
            f.confirmCancel(how == "confirm");
        }
        QVERIFY(!f.booth.overlay().topDialog());
        // Leaving the dialog either way must send nothing. Time is given for a stray report to
        // arrive, and the test ends before the checks that need one.
        if (how != "confirm") {
            f.booth.api.loop.runUntil([] { return false; }, 200);
            QCOMPARE(f.booth.api.backend.requestCount(kCollect), 0);
            return;
        }
        QVERIFY(f.booth.runUntil([&] { return f.booth.overlay().currentSnackBarText() == snack; }));
        // A cancel is reported as a print that did not succeed, with the reason in the booth's
        // language. A finished job and a cancelled one differ here by the success flag.
        const Json expected =
            Json::object({{"printId", "12"},
                          {"success", false},
                          {"printError", language == "en" ? "Cancelled by user" : "用户主动取消"}});
        LUMORA_COMPARE_JSON(f.booth.api.backend.requestsTo(kCollect).first().json, expected);
        QCOMPARE(f.booth.overlay().currentSnackBarTone(),
                 answer == "ok" ? SnackBarTone::success : SnackBarTone::error);
        // After an accepted cancel the queue is fetched again at once: the clock was not advanced,
        // so this one extra request does not come from the refresh timer.
        if (answer == "ok") {
            QVERIFY(f.booth.runUntil(
                [&] { return f.booth.api.backend.requestCount(kQuery) == queries + 1; }));
        }
    }

    // Only the latest request's answer lands: a slow older one arriving
    // last would show a cancelled task again. An answer after closing
    // changes nothing.
    void lateAnswers() {
        MonitorBooth f;
        // The streamed reply takes the raw body, so the envelope that queueAnswer() would add is
        // written out here.
        const QByteArray slowBody = dumpJson(Json::object(
            {{"code", 0},
             {"message", "ok"},
             {"data",
              Json::array({Json::object({{"printId", 12}, {"printStatus", "PENDING"}})})}}));
        LoopbackReply slow = LoopbackReply::streamed(slowBody, "application/json", 8, 60);
        // Answers are handed out in order: the slow one to the request made on opening, the empty
        // one to the fetch called by hand.
        f.booth.api.backend.script(kQuery, {slow, queueAnswer("[]")});
        // open() is not used because it waits for loading to end, and the second request must go
        // out while the first is still unanswered.
        f.booth.router().go("/print_monitor");
        f.booth.settle(0);
        auto* screen = f.booth.screen<PrintMonitorScreen>();
        QVERIFY(screen);
        // The first request must have reached the backend before the second is made, or the two
        // could get each other's answers.
        QVERIFY(f.booth.runUntil([&] { return f.booth.api.backend.requestCount(kQuery) == 1; }));
        screen->fetchQueue();  // the newer request, answered at once
        // Loading ends with the newer answer, although the older one is still coming in.
        QVERIFY(f.booth.runUntil([&] { return !screen->isLoading(); }));
        QVERIFY(screen->queue().isEmpty());
        // Let the slow one arrive.
        f.booth.api.loop.runUntil([] { return false; }, 1500);
        // The same check as before the wait. Had the old answer been taken, task 12 would be back
        // in the queue.
        QVERIFY(screen->queue().isEmpty());
        QCOMPARE(screen->panelHeadline(), QString("空闲中"));

        // The refresh sends a request that gets the slow answer, and the screen is left before it
        // arrives. The old screen pointer is not used from here on, as leaving the route may have
        // destroyed the screen.
        f.booth.api.backend.script(kQuery, {slow});
        f.booth.api.clock->advance(PrintMonitorScreen::kRefreshMs);
        f.booth.router().go("/home");
        f.booth.api.loop.runUntil([] { return false; }, 1500);
        // What matters is getting here: the answer has come in after the screen was closed,
        // without a crash and without a change of route.
        QCOMPARE(f.booth.router().currentPath(), QString("/home"));
    }

    // The listener card toggles the switch's flag; the switch takes no focus.
    void listenerSwitch() {
        MonitorBooth f;
        f.booth.api.backend.script(kQuery, {queueAnswer("[]")});
        auto* screen = f.open();
        auto* switcher = screen->findChild<QAbstractButton*>("listener_switch");
        QVERIFY(switcher);
        // The card around the switch is the stop for the keyboard; a switch that took the focus
        // too would make it two stops for one setting.
        QCOMPARE(switcher->focusPolicy(), Qt::NoFocus);
        QVERIFY(!switcher->isChecked());
        screen->listenerCard()->setFocus(Qt::TabFocusReason);
        pressKey(Qt::Key_Space);
        // The hardware's flag is waited for first, and the switch is then expected to follow it.
        QVERIFY(f.booth.runUntil([&] { return f.booth.hardware.isNetworkPrintListenerEnabled(); }));
        f.booth.settle(0);
        QVERIFY(switcher->isChecked());
        // A click on the switch itself works as well and turns the listener off again, so both
        // ways lead to the same flag.
        QTest::mouseClick(switcher, Qt::LeftButton);
        QVERIFY(
            f.booth.runUntil([&] { return !f.booth.hardware.isNetworkPrintListenerEnabled(); }));
    }

    // Back pops when there is something below, else goes home; a refused
    // pop goes home too.
    void goingBack() {
        MonitorBooth f;
        f.booth.api.backend.script(kQuery, {queueAnswer("[]")});
        auto* screen = f.open();
        // go() left nothing below the monitor, so back has to go home instead of popping.
        touchTap(screen->backButton());
        f.booth.settle();
        QCOMPARE(f.booth.router().currentPath(), QString("/home"));
        // push() keeps /home underneath, which makes the stack two deep and gives back something
        // to pop.
        f.booth.router().push("/print_monitor");
        f.booth.settle();
        QCOMPARE(f.booth.router().stack().size(), 2);
        f.booth.screen<PrintMonitorScreen>()->goBack();
        f.booth.settle();
        QCOMPARE(f.booth.router().currentPath(), QString("/home"));
        // One entry is left, so the monitor is gone from the stack and not lying under a second
        // /home.
        QCOMPARE(f.booth.router().stack().size(), 1);
        f.booth.router().go("/print_monitor");
        f.booth.settle();
        // With a single entry the router's own pop is refused and returns false, yet the booth
        // must end up at home, so the refusal itself leads there.
        QVERIFY(!f.booth.router().pop());
        f.booth.settle();
        QCOMPARE(f.booth.router().currentPath(), QString("/home"));
    }

    // While a guest's print waits for the job the printer is on, the
    // printer card says so, in the booth's language; the line goes when the
    // print has its turn.
    void aWaitingPrintShowsOnTheStatusLine_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("line");
        QTest::newRow("zh") << "zh"
                            << "等待当前打印任务完成...";
        QTest::newRow("en") << "en"
                            << "Waiting for the current print job to finish...";
    }
    void aWaitingPrintShowsOnTheStatusLine() {
        QFETCH(QString, language);
        QFETCH(QString, line);
        MonitorBooth f(language);
        f.booth.api.backend.script(kQuery, {queueAnswer("[]")});
        HardwareProviderTestAccess::set(f.booth.hardware, true, "DNP");
        auto* screen = f.open();
        QCOMPARE(screen->printerWaitingText(), QString());
        // Held, the printer keeps the first job unfinished, so the guest's print that comes after
        // it has something to wait for.
        f.printer.hold();
        // The result is kept in a variable although it is not read; this job is there to occupy
        // the printer.
        auto other = f.printer.printImageAuto("/other/job.jpg", std::nullopt, 1, std::nullopt);
        PrintChainRequest guest;
        guest.logTag = QStringLiteral("[PrintScreen] ");
        guest.bytes = portraitBytes();
        guest.brand = QStringLiteral("DNP");
        // Goes through the chain that guests' prints use. The call returns at once with a future,
        // which stays unready until the print has had its turn.
        auto print = PrintChain::printHere(std::move(guest));
        QVERIFY(f.booth.runUntil([&] { return !screen->printerWaitingText().isEmpty(); }));
        QCOMPARE(screen->printerWaitingText(), line);
        f.booth.settle(0);
        QTest::qWait(100);
        QVERIFY(!saveScreenshot(f.booth.app.get(), "print_monitor_waiting_" + language).isEmpty());
        // Lets the first job finish; the guest's print then runs, and the waiting line must be
        // gone by the time its future is ready.
        f.printer.release();
        QVERIFY(f.booth.runUntil([&] { return print.isReady(); }));
        QCOMPARE(screen->printerWaitingText(), QString());
        // One call from the other job and one from the guest: waiting delayed the print but
        // neither dropped nor repeated it.
        QCOMPARE(f.printer.calls().size(), 2);
    }

    // Ten tasks waiting, the view scrolled down to the eighth (108): two
    // refreshes later it is where it was, the same card, whatever came or
    // left; no other card moved by more than the place of one that left, and
    // the current task's preview was not made again.
    void aRefreshKeepsThePlace_data() {
        QTest::addColumn<QString>("change");
        QTest::newRow("the same answer") << "same";
        QTest::newRow("a task above the view gone") << "above leaves";
        QTest::newRow("a task in sight above it gone") << "in sight leaves";
        QTest::newRow("a new task on top") << "arrives on top";
        QTest::newRow("its own task printing now") << "own status";
    }
    void aRefreshKeepsThePlace() {
        QFETCH(QString, change);
        MonitorBooth f;
        // A fixed window size makes the cards in view the same on each run. Eleven cards do not
        // fit in it, which is what gives the list something to scroll.
        f.booth.app->resize(1280, 800);
        f.booth.api.backend.serveFile("/files/cover.jpg", portraitBytes(), "image/jpeg");
        const Json first = tenWaiting(f.booth.api.backend.origin() + "/files/cover.jpg");
        // Opening takes the first answer and the first refresh the changed one. The second refresh
        // is expected to find the changed queue as well, so nothing more may move then.
        f.booth.api.backend.script(kQuery,
                                   {LoopbackReply::envelope(0, "ok", first),
                                    LoopbackReply::envelope(0, "ok", changed(first, change))});
        auto* screen = f.open();
        // The covers are waited for before any position is measured, so that the refreshes are the
        // sole cause of later differences.
        QVERIFY(f.booth.runUntil([&] {
            const auto views = screen->findChildren<MonitorImageView*>();
            return !views.isEmpty() && std::all_of(views.begin(), views.end(), [](auto* v) {
                return v->phase() != MonitorImageView::Phase::loading;
            });
        }));
        f.booth.settle(0);
        // Created after the first answer was taken, so its count is the number of refreshes.
        QSignalSpy taken(screen, &PrintMonitorScreen::queueTaken);
        const auto card = [&](const char* id) {
            return screen->findChild<FocusableCard*>(QString("task_card_") + id);
        };
        // A QPointer turns null when its widget is deleted, so it can tell an updated card from
        // one that was made again under the same name.
        const QPointer<FocusableCard> eighth = card("108");
        QVERIFY(eighth);
        QScrollArea* list = listOf(eighth);
        QVERIFY(list);
        // Scrolled to the very end, the list has 108 wholly in view, as the next check confirms.
        list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
        QVERIFY(wholeInSight(list, eighth));
        const int place = placeIn(list, eighth);
        // The row is worth running just if 102 lies entirely above the view; otherwise its leaving
        // would be a change in sight.
        if (change == "above leaves")
            QVERIFY(placeIn(list, card("102")) + card("102")->height() < 0);
        if (change == "in sight leaves") QVERIFY(wholeInSight(list, card("107")));
        QHash<QString, QPointer<FocusableCard>> cards;
        QHash<QString, int> places;
        int slot = 0;
        for (FocusableCard* c : screen->taskCards()) {
            cards.insert(c->objectName(), c);
            places.insert(c->objectName(), placeIn(list, c));
            // The allowance is the tallest row plus 10. With rows 90 high it is 100: a card may
            // move by 100 when one leaves or arrives, but not by 101.
            slot = std::max(slot, c->parentWidget()->height() + 10);
        }
        // The search starts from the widget around the panel's headline, so it finds the panel's
        // preview and not the cover on a card.
        const QPointer<MonitorImageView> preview = screen->findChild<QWidget*>("panel_headline")
                                                       ->parentWidget()
                                                       ->findChild<MonitorImageView*>();
        QVERIFY(preview);

        for (int refresh = 1; refresh <= 2; ++refresh) {
            f.booth.api.clock->advance(PrintMonitorScreen::kRefreshMs);
            QVERIFY(f.booth.runUntil([&] { return taken.count() >= refresh; }));
            f.booth.settle(0);
            FocusableCard* now = card("108");
            QVERIFY(now);
            // The list is looked up again from the card found now, so the measurements belong to
            // what is on screen after the refresh.
            list = listOf(now);
            QVERIFY2(wholeInSight(list, now), qPrintable(QString("at %1 of %2, was at %3")
                                                             .arg(placeIn(list, now))
                                                             .arg(list->viewport()->height())
                                                             .arg(place)));
            // Being in sight is not enough: the card must be at the very same height, or a
            // reader's finger would meet another task.
            QCOMPARE(placeIn(list, now), place);
            // The cast is needed because QCOMPARE wants the same type on both sides, and the JSON
            // array's size is unsigned.
            QCOMPARE(screen->taskCards().size(), int(changed(first, change).size()));
            for (FocusableCard* c : screen->taskCards()) {
                const QString name = c->objectName();
                // The task that arrived on top has no earlier place to compare with.
                if (!cards.contains(name)) continue;
                // The distance is taken from the place before the first refresh, so small shifts
                // that add up over the two refreshes would show.
                QVERIFY2(std::abs(placeIn(list, c) - places.value(name)) <= slot, qPrintable(name));
                // Updated in place, not made again.
                QVERIFY2(cards.value(name) == c, qPrintable(name));
            }
            // The QPointer is null if the preview was deleted. An unchanged widget that went back
            // to loading would still flicker, hence the check on its phase as well.
            QVERIFY2(preview, "the preview was made again");
            QCOMPARE(preview->phase(), MonitorImageView::Phase::shown);
        }
        QCOMPARE(card("108")->findChild<QLabel*>("task_label")->text(),
                 change == "own status" ? QString("打印中") : QString("待打印"));
        // A task that has started printing loses its cancel, while its card remains the same one.
        QCOMPARE(bool(screen->findChild<QWidget*>("task_cancel_108")), change != "own status");
    }

    // In keyboard mode the focused card or cancel of a task still listed
    // keeps the focus and stays in view across two refreshes; when its task
    // leaves, the card that takes its place has the focus.
    void aRefreshKeepsTheFocus_data() {
        QTest::addColumn<QString>("focused");
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("focusAfter");
        QTest::newRow("a card, its task still waiting") << "task_card_108"
                                                        << "same"
                                                        << "task_card_108";
        QTest::newRow("a card, its task printing now") << "task_card_108"
                                                       << "own status"
                                                       << "task_card_108";
        QTest::newRow("a cancel, its task still waiting") << "task_cancel_108"
                                                          << "same"
                                                          << "task_cancel_108";
        // The cancel goes away when the task starts printing, so the focus moves to the card of
        // the same task instead of getting lost.
        QTest::newRow("a cancel, its task printing now") << "task_cancel_108"
                                                         << "own status"
                                                         << "task_card_108";
        // 109 moves up into the gap that 108 leaves, so the focus stays at the same spot in the
        // list.
        QTest::newRow("a card, its task gone") << "task_card_108"
                                               << "own leaves"
                                               << "task_card_109";
        // Nothing comes after the last card, so the focus steps back to the one before it.
        QTest::newRow("the last card, its task gone") << "task_card_110"
                                                      << "last leaves"
                                                      << "task_card_109";
    }
    void aRefreshKeepsTheFocus() {
        QFETCH(QString, focused);
        QFETCH(QString, change);
        QFETCH(QString, focusAfter);
        MonitorBooth f;
        f.booth.app->resize(1280, 800);
        // Without a cover address there is no image to wait for in this test.
        const Json first = tenWaiting(QString());
        f.booth.api.backend.script(kQuery,
                                   {LoopbackReply::envelope(0, "ok", first),
                                    LoopbackReply::envelope(0, "ok", changed(first, change))});
        auto* screen = f.open();
        QSignalSpy taken(screen, &PrintMonitorScreen::queueTaken);
        // Set before the focus is given, as the focused look checked at the end belongs to
        // keyboard use.
        InputModality::instance().setMode(InputModality::Mode::keyboard);
        QWidget* start = screen->findChild<QWidget*>(focused);
        QVERIFY(start);
        KeyboardNavigation::focusControl(start, Qt::TabFocusReason);
        f.booth.settle(0);
        QCOMPARE(QApplication::focusWidget(), start);
        // A list that is still at the top would make the test empty: the refresh could rebuild it
        // and lose no scroll position.
        QVERIFY(listOf(start)->verticalScrollBar()->value() > 0);
        for (int refresh = 1; refresh <= 2; ++refresh) {
            f.booth.api.clock->advance(PrintMonitorScreen::kRefreshMs);
            // For the rows where something changes, the first refresh brings the change and the
            // second must leave the focus where the first put it.
            QVERIFY(f.booth.runUntil([&] { return taken.count() >= refresh; }));
            f.booth.settle(0);
            QWidget* focus = QApplication::focusWidget();
            QVERIFY2(focus, "nothing has the focus");
            QCOMPARE(focus->objectName(), focusAfter);
            QVERIFY2(wholeInSight(listOf(focus), focus),
                     qPrintable(QString::number(placeIn(listOf(focus), focus))));
            // The cancel is not a FocusableCard, so the cast gives null for it and just cards are
            // asked for their focus frame.
            if (auto* card = qobject_cast<FocusableCard*>(focus)) QVERIFY(card->isFocusedLook());
        }
    }

    void screenshots_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("zh") << "zh";
        QTest::newRow("en") << "en";
    }
    void screenshots() {
        QFETCH(QString, language);
        MonitorBooth f(language);
        QImage cover(300, 450, QImage::Format_RGB32);
        cover.fill(QColor(230, 200, 170));
        f.booth.api.backend.serveFile("/files/cover.jpg", portraitBytes(), "image/jpeg");
        const QString url = f.booth.api.backend.origin() + "/files/cover.jpg";
        // One task each in print, waiting and failed, so that a single picture shows the three
        // looks. The null desc checks that a name alone is enough, and the long error text has to
        // fit on its card.
        f.booth.api.backend.script(kQuery, {queueAnswer(QStringLiteral(R"([
            {"printId": 21, "printStatus": {"name": "PRINTING", "desc": null}, "printPages": 2, "gmtCreated": "2024-05-01T10:20:30.000Z", "coverUrl": "%1"},
            {"printId": 22, "printStatus": "PENDING", "printPages": 1, "gmtCreated": "2024-05-01T10:21:02", "coverUrl": "%1"},
            {"printId": 23, "printStatus": "FAILED", "printError": "打印机缺纸，请装入相纸", "gmtCreated": "2024-05-01T10:05:44"}])")
                                                            .arg(url))});
        HardwareProviderTestAccess::set(f.booth.hardware, true, "DNP");
        auto* screen = f.open();
        QVERIFY(f.booth.runUntil([&] {
            const auto views = screen->findChildren<MonitorImageView*>();
            // The list of views must not be empty, since all_of is true for an empty range and the
            // wait would end before any view exists.
            return !views.isEmpty() &&
                   std::all_of(views.begin(), views.end(), [](MonitorImageView* v) {
                       return v->phase() != MonitorImageView::Phase::loading;
                   });
        }));
        f.booth.settle(0);
        QTest::qWait(100);
        // An empty result means that no picture was saved. The image is not compared with
        // anything; it is there to be looked at.
        QVERIFY(!saveScreenshot(f.booth.app.get(), "print_monitor_" + language).isEmpty());
    }
};

// The class with Q_OBJECT lives in a .cpp, so its moc file has to be included after it, below;
// without that its slots would not be found.
LUMORA_TEST_MAIN(TestPrintMonitorScreen)
#include "tst_print_monitor_screen.moc"
