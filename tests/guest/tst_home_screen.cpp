/*
 * Drives the real home screen inside a simulated booth and checks which tile has the focus, what
 * is stored, which route opens and what is drawn. Most tests build their own GuestBooth, prepare
 * preferences, login data or backend replies in it, and then enter home through goHome, which also
 * delivers the events of the first frame. Setup therefore has to come before that call, and checks
 * come after it. Results are read from the router, the preference store, the overlay's dialogs and
 * the widgets themselves. The two tests of the blur and of the background's steps work without a
 * booth.
 */
#include <QLabel>
#include <QPainter>
#include <QSignalSpy>

#include "../session/session_fixture.h"
#include "app/usb_key_shortcut_wrapper.h"
#include "guest/ui/camera_status_dialog.h"
#include "guest/ui/exit_dialog.h"
#include "guest/ui/home_screen.h"
#include "guest/ui/home_status_bar.h"
#include "guest/ui/home_widgets.h"
#include "app/image_blur.h"
#include "guest/ui/uvc_config_notice_dialog.h"
#include "guest_fixture.h"
#include "support/screenshot.h"
#include "support/test_main.h"

namespace {

// Parsing runs with exceptions off, so malformed text comes back as a discarded value. qFatal then
// ends the whole run, because a broken fixture would make the later comparisons meaningless.
Json parse(const QString& text) {
    Json value = Json::parse(text.toStdString(), nullptr, false);
    if (value.is_discarded()) qFatal("bad fixture JSON: %s", qPrintable(text));
    return value;
}

// -100 stands for an absent key. It lies outside the tile indices and also differs from the stored
// -1 that restoredFocus tries, so "nothing stored" cannot be mistaken for a bad value.
qint64 storedIndex() {
    return PreferenceStore::instance().getInt(HomeScreen::kFocusKey).value_or(-100);
}

// Goes home as a flow does, and lets the first frame pass.
HomeScreen* goHome(GuestBooth& booth, bool fromLogin = false, const QString& query = QString()) {
    // The query becomes part of the path, while fromLogin travels in the separate argument map,
    // which stays empty for an ordinary visit.
    booth.router().go("/home" + query,
                      fromLogin ? QVariantMap{{"fromLogin", true}} : QVariantMap());
    // Callers read the focus and the stored index right after this function returns, so the events
    // queued by the navigation have to be delivered here.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    return booth.screen<HomeScreen>();
}

// Returns text so that a failed comparison prints either the tile number or "none". The cast gives
// null both when no widget has the focus and when the focus is on something other than a tile.
QString focusedTile() {
    auto* tile = qobject_cast<ModeTile*>(QApplication::focusWidget());
    return tile ? QString::number(tile->index()) : QString("none");
}

}  // namespace

// Qt Test calls a slot once for each row of the slot with the same name plus _data, and QFETCH
// reads the columns of the current row by name. A column's name and type must therefore match in
// both places.
class TestHomeScreen : public QObject {
    Q_OBJECT
private slots:
    void isEventActive_data() {
        // The rows fix an order of precedence: a status in the product, then one at the top level,
        // then the text. Only 0 and 1 decide as numbers; any other value leaves the decision to
        // statusDesc, and without a text that says otherwise the event counts as active.
        QTest::addColumn<QString>("record");  // JSON text; "none": no record
        QTest::addColumn<bool>("active");
        QTest::newRow("no record") << "none" << true;
        QTest::newRow("nothing about the status") << "{}" << true;
        QTest::newRow("product status 0") << R"({"product": {"status": 0}})" << false;
        QTest::newRow("product status 1 wins over the text")
            << R"({"product": {"status": 1, "statusDesc": "未生效"}})" << true;
        QTest::newRow("text status \"1\"") << R"({"product": {"status": "1"}})" << true;
        QTest::newRow("text status \"0\"") << R"({"product": {"status": "0"}})" << false;
        QTest::newRow("no status, 已生效") << R"({"product": {"statusDesc": "已生效"}})" << true;
        // The text here is longer than the bare 未生效 of the other rows and must still count as
        // inactive, so comparing for equality would not be enough.
        QTest::newRow("no status, 未生效")
            << R"({"product": {"statusDesc": "活动未生效"}})" << false;
        QTest::newRow("other number falls back to the text")
            << R"({"product": {"status": 2, "statusDesc": "未生效"}})" << false;
        QTest::newRow("other number, no text") << R"({"product": {"status": 5}})" << true;
        QTest::newRow("a text that is no number falls back")
            << R"({"product": {"status": "soon", "statusDesc": "未生效"}})" << false;
        QTest::newRow("top-level status when the product has none")
            << R"({"product": {}, "status": 0})" << false;
        QTest::newRow("product's status before the record's")
            << R"({"product": {"status": 1}, "status": 0})" << true;
        QTest::newRow("top-level text") << R"({"statusDesc": "未生效"})" << false;
        // A product that is a number must be passed over without an error, and the top-level
        // status 0 then decides.
        QTest::newRow("product not a map") << R"({"product": 7, "status": 0})" << false;
    }
    void isEventActive() {
        QFETCH(QString, record);
        QFETCH(bool, active);
        // "none" is not valid JSON and would stop the run in parse, so it is turned into an empty
        // optional first. That case is distinct from "{}", a record that exists but says nothing.
        const std::optional<Json> value =
            record == "none" ? std::nullopt : std::optional<Json>(parse(record));
        QCOMPARE(HomeScreen::isEventActive(value), active);
    }

    // Which tile has the focus after the first frame, and what is stored.
    void restoredFocus_data() {
        QTest::addColumn<int>("stored");  // -100: nothing stored
        QTest::addColumn<bool>("fromLogin");
        QTest::addColumn<int>("focused");
        QTest::newRow("nothing stored") << -100 << false << 0;
        QTest::newRow("stored 1") << 1 << false << 1;
        QTest::newRow("stored 3") << 3 << false << 3;
        QTest::newRow("stored 4") << 4 << false << 4;
        QTest::newRow("from the login: 0 whatever was stored") << 3 << true << 0;
        // Index 2 lies within the range of tiles but is not shown, so a plain range check would
        // wrongly accept it. The focus falls back to 0 as it does for 7 and -1.
        QTest::newRow("stored 2, the hidden live camera") << 2 << false << 0;
        QTest::newRow("stored 7") << 7 << false << 0;
        QTest::newRow("stored -1") << -1 << false << 0;
    }
    void restoredFocus() {
        QFETCH(int, stored);
        QFETCH(bool, fromLogin);
        QFETCH(int, focused);
        GuestBooth booth;
        // The value has to be in place before home opens and restores the focus. For -100 the key
        // is left unset instead of being written.
        if (stored != -100) PreferenceStore::instance().setInt(HomeScreen::kFocusKey, stored);
        HomeScreen* home = goHome(booth, fromLogin);
        QVERIFY(home);
        QCOMPARE(home->focusIndex(), focused);
        QCOMPARE(focusedTile(), QString::number(focused));
        // The restored index is also written back, so a bad value does not survive the visit: with
        // 7 stored, tile 0 gets the focus and the store then holds 0.
        QCOMPARE(storedIndex(), qint64(focused));
    }

    // A screen pushed over home in the turn home opened keeps the keys: no
    // hidden tile takes the focus (Enter would open its mode). Back home,
    // the restored tile gets it.
    void pushedOverBeforeTheFirstFrame() {
        GuestBooth booth;
        PreferenceStore::instance().setInt(HomeScreen::kFocusKey, 3);
        // goHome is not used here because it would let the first frame pass. The push has to
        // follow in the same turn, before home has given a tile the focus.
        booth.router().go("/home");
        QVERIFY(booth.router().push("/logs"));
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        // Home now lies beneath /logs, so it is looked up in the widget tree. The stack size of 2
        // confirms first that both routes are present.
        auto* home = qobject_cast<HomeScreen*>(booth.router().stack().size() == 2
                                                   ? booth.app->findChild<HomeScreen*>()
                                                   : nullptr);
        QVERIFY(home);
        QVERIFY(!home->isVisible());
        QWidget* focus = QApplication::focusWidget();
        QVERIFY2(!focus || !home->isAncestorOf(focus), qPrintable(focusedTile()));
        // Had the hidden tile 3 taken the focus, this key would open its mode and the path would
        // no longer be /logs.
        pressKey(Qt::Key_Return);
        QCOMPARE(booth.router().currentPath(), QString("/logs"));
        QVERIFY(booth.router().pop());
        QCoreApplication::processEvents();
        QCOMPARE(booth.router().currentPath(), QString("/home"));
        QCOMPARE(focusedTile(), QString("3"));
    }

    // The back keys step through the tiles shown and store every step.
    void backKeysCycleTheTiles_data() {
        QTest::addColumn<int>("key");
        QTest::newRow("Escape") << int(Qt::Key_Escape);
        QTest::newRow("Backspace") << int(Qt::Key_Backspace);
        QTest::newRow("remote back") << int(Qt::Key_Back);
    }
    void backKeysCycleTheTiles() {
        QFETCH(int, key);
        GuestBooth booth;
        // Coming from the login forces the focus to tile 0, which gives the four steps a known
        // start.
        goHome(booth, true);
        QList<qint64> steps;
        for (int i = 0; i < 4; ++i) {
            pressKey(Qt::Key(key));
            steps << storedIndex();
            QCOMPARE(focusedTile(), QString::number(steps.last()));
        }
        // From 0 the keys lead to 1, then past the hidden 2 to 3, then to 4 and around to 0. Four
        // presses cover the whole cycle, and the loop has checked after each one that the focus
        // and the stored index agree.
        QCOMPARE(steps, (QList<qint64>{1, 3, 4, 0}));
        QCOMPARE(booth.router().currentPath(), QString("/home"));
    }

    // After the arrows moved the focus, F1 opens the remembered mode and
    // Enter the focused tile.
    void f1VersusEnter_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("route");
        QTest::newRow("F1: the remembered AI camera") << int(Qt::Key_F1) << "/selection";
        QTest::newRow("Enter: the focused photobooth")
            << int(Qt::Key_Return) << "/multi-grid/templates";
        QTest::newRow("numpad Enter: the focused photobooth")
            << int(Qt::Key_Enter) << "/multi-grid/templates";
    }
    void f1VersusEnter() {
        QFETCH(int, key);
        QFETCH(QString, route);
        GuestBooth booth;
        HomeScreen* home = goHome(booth, true);
        QCOMPARE(focusedTile(), QString("0"));
        pressKey(Qt::Key_Down);
        QCOMPARE(focusedTile(), QString("1"));
        // The arrow moves only the widget focus, here to tile 1, while focusIndex stays at 0. The
        // two kinds of key are told apart by this difference: F1 follows focusIndex to /selection,
        // Enter follows the focused tile.
        QCOMPARE(home->focusIndex(), 0);
        QVERIFY(InputModality::instance().isKeyboard());
        pressKey(Qt::Key(key));
        QCOMPARE(booth.router().currentPath(), route);
    }

    // With nothing focused an arrow wakes the AI camera card; Enter then
    // opens it, numpad Enter does not open anything by itself.
    void arrowWakesTheFocus() {
        GuestBooth booth;
        HomeScreen* home = goHome(booth);
        QApplication::focusWidget()->clearFocus();
        // The key wrapper takes the focus so that key presses still reach the home screen although
        // no tile is focused.
        home->keyWrapper()->setFocus();
        pressKey(Qt::Key_Enter);
        QCOMPARE(booth.router().currentPath(), QString("/home"));
        // The first arrow only brings the focus back to tile 0. Were it treated as a step from 0,
        // another tile would end up focused.
        pressKey(Qt::Key_Right);
        QCOMPARE(focusedTile(), QString("0"));
    }

    // The tiles reset the session in this order, set or clear offline mode
    // and open their flow; touch does the same as a click.
    void tiles_data() {
        QTest::addColumn<int>("tile");
        QTest::addColumn<bool>("touch");
        QTest::addColumn<bool>("offline");
        QTest::addColumn<QString>("route");
        QTest::addColumn<QStringList>("calls");
        const QStringList single{"resetSession", "clearPhotos", "offline", "go"};
        // The flows that use the grid also reset the multi-grid provider, after the offline
        // setting and before the move, so that the next screen starts from a clean selection.
        const QStringList strip{"resetSession", "clearPhotos", "offline", "multiGrid.reset", "go"};
        QTest::newRow("AI camera") << 0 << false << false << "/selection" << single;
        QTest::newRow("AI camera by touch") << 0 << true << false << "/selection" << single;
        QTest::newRow("photobooth") << 1 << false << false << "/multi-grid/templates" << strip;
        QTest::newRow("offline") << 3 << false << true << "/multi-grid/templates" << strip;
        QTest::newRow("offline by touch") << 3 << true << true << "/multi-grid/templates" << strip;
        // The monitor leaves the session alone: the only recorded call is the move, and the
        // offline mode set beforehand must still be on.
        QTest::newRow("print monitor")
            << 4 << true << true << "/print_monitor" << QStringList{"go"};
    }
    void tiles() {
        QFETCH(int, tile);
        QFETCH(bool, touch);
        QFETCH(bool, offline);
        QFETCH(QString, route);
        QFETCH(QStringList, calls);
        GuestBooth booth;
        // A session under way: a photo, and the other offline setting.
        booth.wedding.setCapturedPhoto("photo", "thumb", QImage(), 8);
        // Starting from the opposite setting makes the tile's own setting a visible change. For
        // the AI camera, which expects false, the session starts offline; for tile 4 it starts
        // with the expected true, since that tile must not touch it.
        booth.wedding.setOfflineMode(tile == 4 ? true : !offline);
        HomeScreen* home = goHome(booth);
        // The template fetch of the first frame has had its answer.
        QVERIFY(booth.runUntil(
            [&] { return booth.api.backend.requestCount("/api/app/b/product/style/list") >= 1; }));
        // The condition is never true, so the loop runs for its full time. A late template answer
        // would otherwise reach the recorders connected below and look like a step of the tile.
        booth.api.loop.runUntil([] { return false; }, 200);
        QStringList seen;
        int counter = booth.wedding.sessionCounter();
        bool offlineBefore = booth.wedding.isOfflineMode();
        // The provider has one signal for several changes, so the step is worked out from the
        // state. Resetting and clearing both move the session counter; if the photo is still there
        // it was the reset, and if it is gone it was the clearing. This is why a photo is put in
        // beforehand.
        connect(&booth.wedding, &WeddingProvider::changed, this, [&] {
            if (booth.wedding.sessionCounter() != counter) {
                counter = booth.wedding.sessionCounter();
                seen << (booth.wedding.photoBytes() ? "resetSession" : "clearPhotos");
            } else if (booth.wedding.isOfflineMode() != offlineBefore) {
                offlineBefore = booth.wedding.isOfflineMode();
                seen << "offline";
            }
        });
        // Only before the move: the picker it opens then loads its list.
        connect(&booth.multiGrid, &MultiGridProvider::changed, this, [&] {
            if (!seen.contains("go")) seen << "multiGrid.reset";
        });
        connect(&booth.router(), &AppRouter::locationChanged, this, [&] { seen << "go"; });
        if (touch) {
            touchTap(home->tile(tile));
        } else {
            QTest::mouseClick(home->tile(tile), Qt::LeftButton);
        }
        // Comparing the whole list checks the order as well as the absence of extra or repeated
        // steps.
        QCOMPARE(seen, calls);
        QCOMPARE(booth.router().currentPath(), route);
        QCOMPARE(booth.wedding.isOfflineMode(), offline);
        // A tap chooses the tile but stores nothing.
        QCOMPARE(storedIndex(), qint64(0));
    }

    // The route cannot be popped: the refusal asks whether to leave.
    void refusedPopOpensTheExitDialog() {
        GuestBooth booth("en");
        goHome(booth);
        // The pop reports its refusal at once, while the dialog is opened by a queued event. The
        // events therefore have to be processed before the dialog can be found.
        QVERIFY(!booth.router().pop());
        QVERIFY(booth.overlay().dialogs().isEmpty());  // queued, not inside the question
        QCoreApplication::processEvents();
        booth.settle();
        auto* dialog = booth.topDialog<ExitDialog>();
        QVERIFY(dialog);
        QCOMPARE(QApplication::focusWidget(), dialog->cancelButton());
        QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
        QVERIFY(booth.overlay().dialogs().isEmpty());
        QVERIFY(booth.window.calls.isEmpty());

        booth.router().pop();
        QCoreApplication::processEvents();
        booth.settle();
        QTest::mouseClick(booth.topDialog<ExitDialog>()->confirmButton(), Qt::LeftButton);
        QVERIFY(booth.overlay().dialogs().isEmpty());
        // Confirming minimizes the window and leaves the route at /home. The single entry also
        // shows that the earlier cancel made no window call.
        QCOMPARE(booth.window.calls, QStringList{"minimize"});
        QCOMPARE(booth.router().currentPath(), QString("/home"));
    }

    // The footer, the layouts and the event's status.
    void layouts_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("record");
        QTest::addColumn<bool>("compact");
        QTest::addColumn<bool>("banner");
        QTest::newRow("wide, running")
            << QSize(1920, 1080) << R"({"product": {"status": 1}})" << false << false;
        // The layout follows the window's width and not its orientation: 1080 wide is still the
        // wide layout, 700 is compact.
        QTest::newRow("portrait kiosk is wide") << QSize(1080, 1920) << "{}" << false << false;
        QTest::newRow("wide, inactive")
            << QSize(1920, 1080) << R"({"product": {"status": 0}})" << false << true;
        QTest::newRow("compact, inactive")
            << QSize(700, 1000) << R"({"product": {"status": 0}})" << true << true;
        QTest::newRow("low window: the panel shrinks")
            << QSize(1280, 600) << R"({"product": {"status": 0}})" << false << true;
    }
    void layouts() {
        QFETCH(QSize, size);
        QFETCH(QString, record);
        QFETCH(bool, compact);
        QFETCH(bool, banner);
        GuestBooth booth("en", size);
        booth.api.run(booth.wedding.setAuthInfo("246810", parse(record)));
        HomeScreen* home = goHome(booth);
        QCOMPARE(home->isCompact(), compact);
        QCOMPARE(home->footerText(), QString("ID: TEST-DEVICE-1 | V1.0.0+1"));
        QCOMPARE(home->findChild<QLabel*>("home_footer")->text(), home->footerText());
        QCOMPARE(home->findChild<QWidget*>("inactive_banner")->isVisible(), banner);
        QCOMPARE(home->findChild<QWidget*>("inactive_chip")->isVisible(), banner && !compact);
        QCOMPARE(home->findChild<QWidget*>("home_logo")->isVisible(), !compact);
        const QRect panel = home->panel()->geometry();
        QCOMPARE(panel.width(), compact ? size.width() : HomeScreen::kPanelWidth);
        // QRect::right() is the last pixel inside the rectangle, so a panel flush with a 1920 wide
        // window ends at 1919.
        QCOMPARE(panel.right(), size.width() - 1);
        QVERIFY(home->panel()->hasBackdrop());
        // Everything in the panel fits, shrunk when needed.
        for (QWidget* w :
             {static_cast<QWidget*>(home->tile(0)), static_cast<QWidget*>(home->statusBar())}) {
            // The widget may be nested deeper in the panel, so its origin is mapped into the
            // panel's coordinates before the two rectangles are compared.
            const QRect inPanel(w->mapTo(home->panel(), QPoint(0, 0)), w->size());
            QVERIFY2(home->panel()->rect().contains(inPanel), qPrintable(w->objectName()));
        }
        // Of the sizes in the table only the 600 high window is below 800, so only there may the
        // scale drop under 1. The others must keep full size.
        QCOMPARE(home->panelScale() < 1.0, size.height() < 800);
    }

    // The event's picture behind the tiles, the default one while it loads
    // and in place of one that fails.
    void background_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("served");
        QTest::addColumn<bool>("defaultShown");
        QTest::newRow("the event's picture") << "/files/main.jpg" << true << false;
        QTest::newRow("a picture that fails") << "/files/missing.jpg" << false << true;
        QTest::newRow("no picture") << "" << false << true;
    }
    void background() {
        QFETCH(QString, url);
        QFETCH(bool, served);
        QFETCH(bool, defaultShown);
        GuestBooth booth;
        QImage main(64, 40, QImage::Format_RGB32);
        main.fill(QColor(10, 200, 30));
        if (served) booth.api.backend.serveFile(url, encodeImage(main, "JPG"), "image/jpeg");
        Json record = Json::object();
        if (!url.isEmpty()) record["product"] = Json::object({{"mainImageUrl", url.toStdString()}});
        booth.api.run(booth.wedding.setAuthInfo("246810", record));
        HomeScreen* home = goHome(booth);
        if (url.isEmpty()) {
            QVERIFY(!home->backgroundUrl());
        } else {
            QCOMPARE(home->backgroundUrl().value_or(""), booth.api.backend.origin() + url);
        }
        // The default must be showing even when the event's picture will be served, because that
        // picture has yet to arrive.
        QVERIFY(home->showsDefaultBackground());
        // The result is not checked here but by the comparison below. In the failing rows the wait
        // is expected to run out, and its 1500 gives a wrongly replaced picture time to appear.
        booth.runUntil([&] { return !home->showsDefaultBackground(); }, served ? 20000 : 1500);
        QCOMPARE(home->showsDefaultBackground(), defaultShown);
        QVERIFY(!home->background()->picture().isNull());
        // The source has a green value of 200. JPEG is lossy, so a lower bound is checked instead
        // of the exact colour.
        if (!defaultShown)
            QCOMPARE(home->background()->picture().pixelColor(5, 5).green() > 150, true);
    }

    // The breathing only moves the cached picture: a worker draws a step once
    // the edge moved by half a pixel, and none while a panel covers it all.
    void breathingSteps() {
        QWidget window;
        window.resize(1080, 1920);
        auto* background = new BreathingBackground(&window);
        background->resize(1080, 1920);
        QImage picture(64, 40, QImage::Format_RGB32);
        picture.fill(QColor(30, 90, 200));
        background->setPicture(picture);
        window.show();
        const qint64 cache = background->cachedPicture().cacheKey();
        QCOMPARE(background->shownScale(), 1.0);
        // Scaling is about the centre, so the edge of the 1920 high widget is 960 px away and
        // moves by 960 * 0.4 / 960 = 0.4 px, less than the half pixel that a step needs.
        background->setScale(1.0 + 0.4 / 960);  // 0.4 px at the edge: no step
        QTest::qWait(100);
        QCOMPARE(background->shownScale(), 1.0);
        background->setScale(1.03);
        // The step is drawn by a worker, so the shown scale follows setScale with a delay and has
        // to be polled. At 1.03 the edge has moved by 960 * 0.03 = 28.8 px.
        QTRY_COMPARE(background->shownScale(), 1.03);
        // An unchanged cache key means that the step reused the cached picture and did not prepare
        // it again.
        QCOMPARE(background->cachedPicture().cacheKey(), cache);

        background->setCovered(background->rect());
        // Going from 1.03 to 1.01 would move the edge by about 19 px, far more than a step needs,
        // so only the cover can explain that the shown scale stays.
        background->setScale(1.01);
        QTest::qWait(100);
        QCOMPARE(background->shownScale(), 1.03);
    }

    // The home screen breathes between 1 and 1.05 on its cached picture.
    void breathingRange() {
        GuestBooth booth;
        HomeScreen* home = goHome(booth);
        BreathingBackground* background = home->background();
        const qint64 cache = background->cachedPicture().cacheKey();
        QTest::qWait(300);
        QVERIFY(background->scale() >= 1.0 && background->scale() <= 1.05);
        QCOMPARE(background->cachedPicture().cacheKey(), cache);
        QCOMPARE(background->cachedPicture().size(), background->size());
    }

    // After the first frame the event's templates are asked for; once held,
    // a later visit does not ask again.
    void templatesPrefetched() {
        GuestBooth booth;
        const Json styles = parse(R"([{"styleId": 7, "gridType": 2,
                                       "gridList": [{"x": 0, "y": 0, "width": 10, "height": 10}]}])");
        booth.api.backend.handle("/api/app/b/product/style/list", [styles](const LoopbackRequest&) {
            return LoopbackReply::envelope(0, "ok", styles);
        });
        goHome(booth);
        QVERIFY(booth.runUntil(
            [&] { return booth.api.backend.requestCount("/api/app/b/product/style/list") >= 1; }));
        // The answer has to be taken in before the second visit, since only templates already held
        // keep home from asking again.
        booth.settle();
        goHome(booth);
        // Waits out the full time so that a second request, if there were one, would be included
        // in the count.
        booth.api.loop.runUntil([] { return false; }, 200);
        QCOMPARE(booth.api.backend.requestCount("/api/app/b/product/style/list"), 1);
    }

    // "showUvcDialog=true" shows the camera notice, which only its button
    // closes, once its countdown has run out.
    void uvcNotice_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("shown");
        QTest::newRow("true") << "?showUvcDialog=true" << true;
        QTest::newRow("1") << "?showUvcDialog=1" << false;
        QTest::newRow("none") << "" << false;
    }
    void uvcNotice() {
        QFETCH(QString, query);
        QFETCH(bool, shown);
        GuestBooth booth("en");
        goHome(booth, false, query);
        booth.settle();
        auto* notice = booth.topDialog<UvcConfigNoticeDialog>();
        QCOMPARE(notice != nullptr, shown);
        if (!shown) return;
        // A tap outside, Escape and a click on the button that is still disabled are tried in
        // turn, and none of them may close the notice.
        tapAt(booth.app.get(), QPoint(5, 5));
        pressKey(Qt::Key_Escape);
        QTest::mouseClick(notice->confirmButton(), Qt::LeftButton);
        QVERIFY(booth.topDialog<UvcConfigNoticeDialog>());
        // The countdown follows the test's clock and needs no real waiting. It starts at 5
        // seconds: after 4000 ms one is left and the button is still disabled, and the next 1000
        // ms enable it.
        booth.api.clock.clock.advance(4000);
        QCOMPARE(notice->secondsLeft(), 1);
        QVERIFY(!notice->confirmButton()->isEnabled());
        booth.api.clock.clock.advance(1000);
        QVERIFY(notice->confirmButton()->isEnabled());
        QTest::mouseClick(notice->confirmButton(), Qt::LeftButton);
        QVERIFY(booth.overlay().dialogs().isEmpty());
    }

    void blurKeepsSizeAndSoftens() {
        QImage sharp(200, 100, QImage::Format_RGB32);
        sharp.fill(Qt::black);
        // The painter is a temporary that ends with this statement, so painting on the image is
        // finished before the blur reads it. Columns 0 to 99 become white and the rest stays
        // black.
        QPainter(&sharp).fillRect(0, 0, 100, 100, Qt::white);
        const QImage soft = blurredImage(sharp, 20);
        QCOMPARE(soft.size(), sharp.size());
        // The hard edge at x = 100 becomes a ramp.
        const int middle = qGray(soft.pixel(100, 50));
        QVERIFY2(middle > 60 && middle < 200, qPrintable(QString::number(middle)));
        // Column 2 is far from the black half but close to the image's border. It must stay
        // bright, so the blur may not mix in darkness from beyond the border.
        QVERIFY(qGray(soft.pixel(2, 50)) > 200);
        QCOMPARE(blurredImage(sharp, 4, QSize(50, 20)).size(), QSize(50, 20));
    }

    void screenshots_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("zh") << "zh";
        QTest::newRow("en") << "en";
    }
    void screenshots() {
        QFETCH(QString, language);
        // QVERIFY returns from the function it stands in, which here is the lambda. A failed save
        // marks the test as failed, but the remaining shots are still attempted.
        auto shot = [&](GuestBooth& booth, const QString& state) {
            QTest::qWait(250);  // the focus easing
            QVERIFY(!saveScreenshot(booth.app.get(), "home_" + state + "_" + language).isEmpty());
        };
        {
            GuestBooth booth(language, QSize(1920, 1080));
            booth.api.run(
                booth.wedding.setAuthInfo("246810", parse(R"({"product": {"status": 1}})")));
            booth.camera.probing = false;
            booth.camera.set({CameraState::ready, CameraType::dslr, {}});
            goHome(booth, true);
            // The input mode is set before each shot of this booth, so the mouse clicks and key
            // presses in between do not decide how the focus is drawn.
            InputModality::instance().setMode(InputModality::Mode::keyboard);
            shot(booth, "wide");
            QTest::mouseClick(booth.screen<HomeScreen>()->statusBar()->cameraControl(),
                              Qt::LeftButton);
            booth.settle();
            InputModality::instance().setMode(InputModality::Mode::keyboard);
            shot(booth, "camera_status_dialog");
            pressKey(Qt::Key_Return);
            // Home refuses to be popped, and that refusal is what brings up the exit dialog for
            // the next shot.
            booth.router().pop();
            QCoreApplication::processEvents();
            booth.settle();
            InputModality::instance().setMode(InputModality::Mode::keyboard);
            shot(booth, "exit_dialog");
        }
        {
            // Each window size has a booth in a scope of its own, so the previous one is destroyed
            // before the next is built.
            GuestBooth booth(language, QSize(1080, 1920));
            booth.api.run(
                booth.wedding.setAuthInfo("246810", parse(R"({"product": {"status": 0}})")));
            goHome(booth);
            shot(booth, "inactive");
        }
        {
            GuestBooth booth(language, QSize(700, 1200));
            goHome(booth);
            shot(booth, "compact");
        }
    }
};

// The class with Q_OBJECT is defined in this .cpp file, so the moc output has to be included after
// it; without that include its meta-object code would be missing at link time.
LUMORA_TEST_MAIN(TestHomeScreen)
#include "tst_home_screen.moc"

