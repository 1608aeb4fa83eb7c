// Finger scrolling in the booth's window on a real X display with a window
// manager. The pointer is dragged and tapped through the X server, as a
// touch screen that reports a mouse sends a finger: a drag from a card,
// button or field to 300 px above it (the view follows, so it ends on the
// control it began on) scrolls the view and nothing under it acts; once the
// view is still, a tap acts at once. Run by xvfb_walk.sh on a private Xvfb
// server with openbox.

#include <QScrollArea>
#include <QScrollBar>

#include "../guest/guest_fixture.h"
#include "app/ui/touch_scroll.h"
#include "console/ui/activity_card.h"
#include "console/ui/console_controls.h"
#include "console/ui/console_widgets.h"
#include "console/ui/create_activity_screen.h"
#include "console/ui/logs_screen.h"
#include "console/ui/manage_activity_screen.h"
#include "guest/ui/guest_widgets.h"
#include "guest/ui/history_screen.h"
#include "multigrid/ui/multi_grid_template_screen.h"
#include "printing/hardware_service.h"
#include "support/recording_platform.h"
#include "support/screenshot.h"
#include "support/synthetic_camera_plugin.h"
#include "support/test_main.h"
#include "support/x_walk.h"

namespace {

using xwalk::waitFor;

// Pixels the pointer moves up in a drag. placeLow asks for this much room above the control and
// this much left to scroll, and the test expects at least half of it, 150, on the scroll bar.
constexpr int kTravel = 300;

// Templates with ids 1 to count and 1 + id % 4 slots each, so cards differ in shape: id 3 gets
// four slots, id 4 only one. Slots are 260 high and start 300 apart from y 40, which leaves a gap
// of 40 around each.
Json stripStyles(int count) {
    Json records = Json::array();
    for (int id = 1; id <= count; ++id) {
        Json grid = Json::array();
        for (int slot = 0; slot < 1 + id % 4; ++slot) {
            grid.push_back({{"location", {{"x", 50}, {"y", 40 + 300 * slot}}},
                            {"size", {{"width", 500}, {"height", 260}}}});
        }
        // The height follows the slot count: four slots give 40 + 300 * 4 = 1240, and the last
        // slot ends at 940 + 260 = 1200, inside it.
        records.push_back({{"id", id},
                           {"styleName", QStringLiteral("Strip %1").arg(id).toStdString()},
                           {"gridList", grid},
                           {"size", {{"width", 600}, {"height", 40 + 300 * int(grid.size())}}}});
    }
    return records;
}

// Printable records without a draw id: a reprint asks nothing of a printer
// and says at once why it cannot be sent.
Json historyPage(int count) {
    // Ids run from 701 and the minutes from 11, so 30 records end at 730 and 21:40. A count above
    // 49 would give minutes past 59.
    Json content = Json::array();
    for (int i = 1; i <= count; ++i) {
        content.push_back({{"resultId", std::to_string(700 + i)},
                           {"createTime", "2026-03-07 21:" + std::to_string(10 + i)}});
    }
    return {{"content", content}, {"cursor", "nomore"}};
}

// The product list the event form loads. open() waits for the form view after scripting this
// answer, and both event form cases use it.
const char* kProducts = R"({"code":0,"data":{"records":[
    {"serviceProductId":5,"name":"婚礼全天套餐","serviceDuration":24,"orderPrice":"1999"}]}})";

// The view widget scrolls in.
QAbstractScrollArea* viewAround(QWidget* widget) {
    // Climbs from the widget to the first ancestor that is the viewport of a scroll area. Being a
    // child of the area is not enough, since an area can have children beside its viewport that do
    // not scroll. Null when no such area is found.
    for (QWidget* w = widget; w; w = w->parentWidget()) {
        if (auto* area = qobject_cast<QAbstractScrollArea*>(w->parentWidget());
            area && area->viewport() == w) {
            return area;
        }
    }
    return nullptr;
}

// One scrolling view of the booth, opened: where a drag begins, what a tap
// hits once the view is still, and whether anything under the pointer acted.
struct View {
    // Stays null when open() gives up early; the test takes that as a view that did not open.
    QAbstractScrollArea* area = nullptr;
    // In order of preference.
    QList<QWidget*> dragFrom;
    // Called only after the drag, because which control is in sight depends on where the glide
    // stopped. May return null when nothing suitable is shown.
    std::function<QWidget*()> tapOn;
    // Reads the booth's state at the moment of the call: it must be false after the drag and turn
    // true after the tap.
    std::function<bool()> acted;
};

// Whether the middle of widget, where a tap hits it, is in sight.
bool middleShown(QAbstractScrollArea* area, QWidget* widget) {
    // Both rectangles are compared in window coordinates, so the viewport's corner is mapped there
    // first.
    const QRect viewport(area->viewport()->mapTo(area->window(), QPoint()),
                         area->viewport()->size());
    // isVisible() stays true for a control scrolled out of sight, so the position has to be
    // checked as well. The 10 px cut from top and bottom keep a tap off the very edge of the view.
    return widget->isVisible() &&
           viewport.adjusted(0, 10, 0, -10)
               .contains(widget->mapTo(area->window(), widget->rect().center()));
}

// Scrolls so that widget's middle lies low enough in the view for a drag of
// kTravel upwards; false when the view cannot.
bool placeLow(QAbstractScrollArea* area, QWidget* widget) {
    // Has a side effect even when it returns false: the view stays where the attempt scrolled it.
    QScrollBar* bar = area->verticalScrollBar();
    const int middle = widget->mapTo(area->viewport(), widget->rect().center()).y();
    const int wanted = area->viewport()->height() - 80;
    // Raising the bar by n moves the content up by n. With a viewport 600 high, wanted is 520; a
    // middle at 900 then needs the bar 380 further on.
    bar->setValue(bar->value() + middle - wanted);
    // Measured again because the bar clamps its value to its range, so a control near the start or
    // end of the content may not reach the wanted height.
    const int now = widget->mapTo(area->viewport(), widget->rect().center()).y();
    // Two conditions: the drag starts and ends inside the viewport, with 20 px to spare at the
    // top, and the bar still has 300 px to go. Without the second, a view near its end would stop
    // short of following the pointer.
    return now > kTravel + 20 && now < area->viewport()->height() - 10 &&
           bar->maximum() - bar->value() >= kTravel;
}

// A base class, not a member, so that its constructor runs before ScrollBooth's members and the
// hardware service has its platform by the time the GuestBooth is built.
struct PlatformReady {
    PlatformReady() {
        // The service is a singleton that outlives one data row, while a ScrollBooth is built for
        // each, so the platform is set up only the first time.
        if (!HardwareService::instance().hasPlatform()) HardwareService::instance().initPlatform();
    }
};

// The booth's window at 1280 x 800 against the fake backend, with a
// synthetic webcam for the strip camera and a recording keyboard.
struct ScrollBooth : PlatformReady {
    explicit ScrollBooth(const QString& language) : booth(language, QSize(1280, 800)) {
        webcams.cameras = {SyntheticCamera{}};
        // The plugin holds a pointer to a member of this object; the destructor has to take it
        // back.
        CameraPlugin::setInstance(&webcams);
        // Home fetches the strip templates the picker shows.
        booth.api.backend.handle(
            QStringLiteral("/api/app/b/product/style/list"), [](const LoopbackRequest&) {
                // A standing handler, set before the route to home below. The 24 templates are the
                // number open() waits for.
                return LoopbackReply::envelope(0, "success",
                                               Json::object({{"records", stripStyles(24)}}));
            });
        booth.runUntil([this] { return booth.hardware.hasFinishedStartup(); });
        // Collects the texts of all snack bars from here on; the history view tells from this list
        // whether a reprint button acted.
        QObject::connect(&booth.overlay(), &OverlayHost::snackBarRequested,
                         [this](const QString& text) { snacks << text; });
        booth.router().go(QStringLiteral("/home"));
        booth.settle();
    }
    // Leaves the open screen and lets the event loop run before the camera plugin is cleared. This
    // must happen here: webcams is declared after booth, so it is destroyed first, and the booth
    // would otherwise outlive the plugin it was given.
    ~ScrollBooth() {
        booth.router().go(QStringLiteral("/home"));
        booth.settle();
        QTest::qWait(200);
        CameraPlugin::setInstance(nullptr);
    }
    // Each branch prepares the backend's answer or the files, goes to the screen, waits until the
    // expected number of items is there, and only then fills in the view. A failed wait or a wrong
    // count returns it empty. A name that matches no branch opens the event form.
    View open(const QString& name) {
        View view;
        if (name == "strip templates") {
            booth.router().go(QStringLiteral("/multi-grid/templates"));
            booth.settle();
            if (!booth.runUntil([&] { return booth.multiGrid.templates().size() == 24; }))
                return view;
            booth.settle();
            auto* picker = booth.screen<MultiGridTemplateScreen>();
            if (!picker || picker->cards().size() != 24) return view;
            view.area = picker->scrollArea();
            for (TemplateCard* card : picker->cards()) view.dragFrom << card;
            // Asks the router's current screen again instead of keeping picker, so a screen that
            // has been left yields null, not a stale card.
            view.tapOn = [this, area = view.area] {
                auto* shown = booth.screen<MultiGridTemplateScreen>();
                for (TemplateCard* card : shown ? shown->cards() : QList<TemplateCard*>()) {
                    if (middleShown(area, card)) return static_cast<QWidget*>(card);
                }
                return static_cast<QWidget*>(nullptr);
            };
            view.acted = [this] {
                return booth.router().currentPath() != "/multi-grid/templates" ||
                       booth.multiGrid.selectedTemplate().has_value();
            };
        } else if (name == "history") {
            // Scripted before the route changes, so the answer is ready when the screen asks.
            booth.api.backend.script(QStringLiteral("/api/app/b/product/image/printable/cursor"),
                                     {LoopbackReply::envelope(0, "ok", historyPage(30))});
            booth.router().go(QStringLiteral("/history"));
            booth.settle();
            auto* history = booth.screen<HistoryScreen>();
            // The request count is checked too: before the first request goes out, nothing is
            // loading either, and the wait would end too early.
            if (!history || !booth.runUntil([&] {
                    return booth.api.backend.requestCount(
                               QStringLiteral("/api/app/b/product/image/printable/cursor")) >= 1 &&
                           !booth.wedding.isLoadingHistory();
                })) {
                return view;
            }
            booth.settle();
            if (history->cards().size() != 30) return view;
            view.area = history->scrollArea();
            for (HistoryCard* card : history->cards()) view.dragFrom << card->reprintButton();
            view.tapOn = [this, area = view.area] {
                auto* shown = booth.screen<HistoryScreen>();
                for (HistoryCard* card : shown ? shown->cards() : QList<HistoryCard*>()) {
                    if (middleShown(area, card->reprintButton()))
                        return static_cast<QWidget*>(card->reprintButton());
                }
                return static_cast<QWidget*>(nullptr);
            };
            // Any snack bar since the booth was built counts, so one shown before the drag would
            // fail the test as well.
            view.acted = [this] { return !snacks.isEmpty(); };
        } else if (name == "event list") {
            Json records = Json::array();
            for (int id = 1; id <= 12; ++id) records.push_back({{"productId", id}, {"status", 0}});
            booth.api.backend.script(
                QStringLiteral("/gm/product/queryPage"),
                {LoopbackReply::json({{"code", 0}, {"data", {{"records", records}}}})});
            booth.router().push(QStringLiteral("/manage_activity"));
            auto* list = booth.screen<ManageActivityScreen>();
            if (!list || !booth.runUntil([&] { return !list->isLoading(); })) return view;
            booth.settle();
            if (list->cards().size() != 12) return view;
            view.area = list->listArea();
            for (ActivityCard* card : list->cards())
                view.dragFrom << card->actionButton(ActivityCard::Action::edit);
            view.tapOn = [this, area = view.area] {
                auto* shown = booth.screen<ManageActivityScreen>();
                for (ActivityCard* card : shown ? shown->cards() : QList<ActivityCard*>()) {
                    QWidget* edit = card->actionButton(ActivityCard::Action::edit);
                    if (middleShown(area, edit)) return edit;
                }
                return static_cast<QWidget*>(nullptr);
            };
            // An edit can show itself in two ways, by leaving the list or by opening a dialog over
            // it; either counts.
            view.acted = [this] {
                return booth.router().currentPath() != "/manage_activity" ||
                       booth.overlay().topDialog();
            };
        } else if (name == "log files") {
            // Forty days of logs beside today's.
            const QString folder = LogService::instance().logDirectory();
            // Months of 28 days keep the dates valid and distinct: day 27 gives 01-28, day 28
            // gives 02-01, day 40 gives 02-13. With today's file that makes the 41 rows awaited
            // below.
            for (int day = 1; day <= 40; ++day) {
                QFile file(QStringLiteral("%1/app_2024-%2-%3.log")
                               .arg(folder)
                               .arg(1 + day / 28, 2, 10, QChar('0'))
                               .arg(1 + day % 28, 2, 10, QChar('0')));
                if (!file.open(QIODevice::WriteOnly) || file.write("[I] a day of the booth\n") <= 0)
                    return view;
            }
            booth.router().push(QStringLiteral("/logs"));
            auto* logs = booth.screen<LogsScreen>();
            if (!logs || !booth.runUntil(
                             [&] { return !logs->isLoading() && logs->fileRows().size() == 41; })) {
                return view;
            }
            booth.settle();
            view.area = viewAround(logs->fileRows().first());
            for (QAbstractButton* row : logs->fileRows()) view.dragFrom << row;
            // The selection before the drag, kept by path; an empty path stands for no selection.
            // acted() compares against it, and also counts a closed log screen as an action.
            const QString chosen = logs->selectedFile().value_or(QFileInfo()).filePath();
            view.tapOn = [this, area = view.area] {
                auto* shown = booth.screen<LogsScreen>();
                for (QAbstractButton* row : shown ? shown->fileRows() : QList<QAbstractButton*>()) {
                    if (middleShown(area, row)) return static_cast<QWidget*>(row);
                }
                return static_cast<QWidget*>(nullptr);
            };
            view.acted = [this, chosen] {
                auto* shown = booth.screen<LogsScreen>();
                return !shown || shown->selectedFile().value_or(QFileInfo()).filePath() != chosen;
            };
        } else {
            booth.api.backend.script(QStringLiteral("/gm/service/product/select/list"),
                                     {LoopbackReply::json(Json::parse(kProducts))});
            booth.router().push(QStringLiteral("/create_activity"));
            auto* form = booth.screen<CreateActivityScreen>();
            if (!form ||
                !booth.runUntil([&] { return form->view() == CreateActivityScreen::View::form; })) {
                return view;
            }
            booth.settle();
            view.area = form->formArea();
            // Only "event form switch" picks the switch; the other name, "event form time", falls
            // to the start time row.
            QWidget* control = name == "event form switch"
                                   ? static_cast<QWidget*>(form->miniProgramSwitch())
                                   : form->startTimeRow();
            view.dragFrom << control;
            // The form has one control to test, so it is returned even if the glide has carried it
            // out of sight; the test then scrolls back to it.
            view.tapOn = [control] { return control; };
            const bool switchedOn = form->miniProgramSwitch()->isOn();
            // Covers both controls and a stray one: the switch changed, a dialog opened, or the
            // on-screen keyboard was called.
            view.acted = [this, form, switchedOn] {
                return form->miniProgramSwitch()->isOn() != switchedOn ||
                       booth.overlay().topDialog() || !keyboard.calls.isEmpty();
            };
        }
        return view;
    }

    GuestBooth booth;
    SyntheticCameraPlugin webcams;
    RecordingOnScreenKeyboard keyboard;
    QStringList snacks;
};

}  // namespace

class TestTouchScrollXvfb : public QObject {
    Q_OBJECT
private slots:
    // Six controls in two languages, twelve rows; the first column is the name open() branches on.
    void dragScrollsTapActs_data() {
        QTest::addColumn<QString>("view");
        QTest::addColumn<QString>("language");
        for (const char* language : {"zh", "en"}) {
            QTest::addRow("strip template picker, a card, %s", language)
                << "strip templates" << language;
            QTest::addRow("history grid, a card's reprint button, %s", language)
                << "history" << language;
            QTest::addRow("event form, a switch, %s", language) << "event form switch" << language;
            QTest::addRow("event form, the start time row, %s", language)
                << "event form time" << language;
            QTest::addRow("event list, an edit button, %s", language) << "event list" << language;
            QTest::addRow("log viewer's file list, a file, %s", language)
                << "log files" << language;
        }
    }
    void dragScrollsTapActs() {
        QFETCH(QString, view);
        QFETCH(QString, language);
        ScrollBooth rig(language);
        const View shown = rig.open(view);
        QVERIFY2(shown.area && !shown.dragFrom.isEmpty(), "the view did not open");
        // Tries the controls in order and stops at the first that fits. Since placeLow scrolls,
        // the view is then already in place for that control.
        const auto low =
            std::find_if(shown.dragFrom.begin(), shown.dragFrom.end(),
                         [&](QWidget* control) { return placeLow(shown.area, control); });
        QVERIFY2(low != shown.dragFrom.end(), "no room for the drag");
        QWidget* dragFrom = *low;
        rig.booth.settle(0);
        QScrollBar* bar = shown.area->verticalScrollBar();
        // Read after placeLow has scrolled, so it is the position the drag starts from, and the
        // one to return to for the tap.
        const int before = bar->value();

        const QPoint from = xwalk::centre(dragFrom);
        QVERIFY(xwalk::xDrag(from, from - QPoint(0, kTravel)));
        const TouchScroll* touch = TouchScroll::of(shown.area);
        QVERIFY(touch);
        // The glide goes on after the pointer is let go. Both the distance and the tap need a view
        // at rest.
        QVERIFY(waitFor([&] { return !touch->isMoving(); }, 30000));
        rig.booth.settle();
        // The view followed the pointer (then glided on): the pointer was let
        // go on the control it began on, which did not act.
        QVERIFY2(bar->value() >= before + kTravel / 2,
                 qPrintable(QString("scrolled from %1 to %2").arg(before).arg(bar->value())));
        // Checked after settling, so that an action queued by the release has had its chance to
        // show.
        QVERIFY(!shown.acted());
        QVERIFY(!saveScreenshot(rig.booth.app.get(),
                                "touch_scroll_" + QString(view).replace(' ', '_') + "_" + language)
                     .isEmpty());

        QWidget* target = shown.tapOn();
        QVERIFY2(target, "nothing to tap in view");
        if (!middleShown(shown.area, target)) {
            // The drag's own control, carried off by the glide.
            shown.area->verticalScrollBar()->setValue(before);
            QVERIFY(middleShown(shown.area, target));
        }
        QVERIFY(xwalk::xClick(target));
        rig.booth.settle();
        // Waits instead of checking once, as the result of a tap may need more turns of the event
        // loop.
        QVERIFY(waitFor([&] { return shown.acted(); }, 20000));
    }
};

LUMORA_TEST_MAIN(TestTouchScrollXvfb)
#include "tst_touch_scroll_xvfb.moc"
