/*
 * Drives the template picker through a real window: style records are scripted on a loopback
 * backend, the window is routed to the picker, and the resulting cards, chips, messages, focus and
 * route are compared. PickerRig holds the state these tests share, namely the backend fixture, the
 * two providers and the window, and each test that needs a screen builds a fresh one. Replies have
 * to be scripted before open(), because opening the screen may start the load at once. One table
 * test leaves the screen out and checks chooseArea() by itself.
 */
#include <QBuffer>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QTest>

#include "../api/api_fixture.h"
#include "../frames/frame_fixtures.h"
#include "app/kiosk_button.h"
#include "app/network_image_cache.h"
#include "app/ui/network_picture.h"
#include "strip_screen_fixture.h"
#include "support/screenshot.h"
#include "support/test_main.h"

using namespace FrameFixtures;

namespace {

const QString kStylesPath = QStringLiteral("/api/app/b/product/style/list");

Json slotJson(int x, int y, int w, int h) {
    return Json::object({{"location", Json::object({{"x", x}, {"y", y}})},
                         {"size", Json::object({{"width", w}, {"height", h}})}});
}

// A style record with the given slot heights (each 500 wide).
Json style(int id, const std::string& name, QList<int> heights, const std::string& example = "") {
    Json grid = Json::array();
    // Slots are stacked with 40 above, between and below them. Heights {600, 600} put the slots at
    // y 40 and 680 and leave y at 1320, which becomes the height of the whole strip.
    int y = 40;
    for (int h : heights) {
        grid.push_back(slotJson(50, y, 500, h));
        y += h + 40;
    }
    Json record = Json::object({{"id", id},
                                {"styleName", name},
                                {"gridList", grid},
                                {"size", Json::object({{"width", 600}, {"height", y}})}});
    if (!example.empty()) record["exampleImageUrl"] = example;
    return record;
}

// A strip sample: coloured photo areas on a light card.
QByteArray samplePicture(int slotCount, const QColor& accent) {
    // Each photo area takes 260 rows, 240 of colour and 20 of gap; the extra 150 make room for the
    // caption. Two slots give a height of 670: the areas end at row 520 and the caption box starts
    // at 550.
    QImage image(300, 150 + 260 * slotCount, QImage::Format_RGB32);
    image.fill(QColor(0xF6, 0xF1, 0xEA));
    QPainter p(&image);
    for (int i = 0; i < slotCount; ++i) {
        p.fillRect(QRect(20, 20 + 260 * i, 260, 240), accent.lighter(100 + 25 * i));
    }
    p.setPen(accent.darker(150));
    p.setFont(QFont("Noto Sans CJK SC", 28, QFont::Bold));
    p.drawText(QRect(0, image.height() - 120, 300, 100), Qt::AlignCenter, "LOVE");
    p.end();
    return encode(image, "PNG");
}

// The picker in its window with the backend's style list.
struct PickerRig {
    // The members are already built when this body runs, so the window can be given pointers to
    // the providers. An inactive window gives just a warning here, although the key and focus
    // checks in the tests depend on an active one.
    explicit PickerRig(const QString& language = QStringLiteral("zh")) {
        window = std::make_unique<StripTestWindow>(nullptr, &wedding, &strip, language);
        window->resize(1920, 1080);
        window->show();
        window->activateWindow();
        if (!QTest::qWaitForWindowActive(window.get())) qWarning("the test window is not active");
        InputModality::instance().setMode(InputModality::Mode::keyboard);
    }
    // The window goes first, while the providers it points to still exist, and settle() then lets
    // pending work run out. InputModality is one shared instance, so it must not be left in
    // keyboard mode for whatever runs next.
    ~PickerRig() {
        window.reset();
        settle();
        InputModality::instance().setMode(InputModality::Mode::touch);
    }
    void answer(const Json& records) {
        f.backend.script(kStylesPath, {LoopbackReply::envelope(
                                          0, "success", Json::object({{"records", records}}))});
    }
    // Goes to the picker and waits until the provider has stopped loading. The first settle() lets
    // the route change take effect before isLoading() is read; the second lets the screen catch up
    // with the outcome. A failed load ends the wait too, so the failure tests can use this as
    // well. Returns null if another screen is current.
    MultiGridTemplateScreen* open() {
        window->router().go("/multi-grid/templates");
        settle();
        spinUntil([this] { return !strip.isLoading(); });
        settle();
        return screen();
    }
    MultiGridTemplateScreen* screen() {
        return qobject_cast<MultiGridTemplateScreen*>(window->router().currentScreen());
    }
    QString path() { return window->router().currentPath(); }
    static void settle() { CameraScreenRig::settle(); }
    void back() {
        pressKey(window.get(), Qt::Key_Escape);
        settle();
    }
    // Index of the focused card. Focus on another widget, or nowhere, makes the cast null and
    // gives -1; -2 means that the picker is not the current screen.
    int focusedCard() {
        MultiGridTemplateScreen* s = screen();
        return s ? int(s->cards().indexOf(qobject_cast<TemplateCard*>(QApplication::focusWidget())))
                 : -2;
    }

    // Members are destroyed in reverse order, so the window has to stay below the providers and
    // the fixture that it uses.
    ApiFixture f;
    WeddingProvider wedding;
    MultiGridProvider strip;
    std::unique_ptr<StripTestWindow> window;
};

}  // namespace

// The template picker: what its area shows, its cards, the filter, the
// back cycle and the keypad.
class TestMultiGridTemplateScreen : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before each test function and each data row, so preferences are reset
    // between the rows of one table too.
    void init() { PreferenceStore::resetInstances(); }

    // The rows pin down this rule: while loading, the spinner shows, unless the app is offline
    // with a cached list to show instead. Once loading has ended, an error online gives the error
    // area even with a cache, an error offline without a cache gives the notice, and the remaining
    // cases give the list, even if there is nothing in it.
    void chooseArea_data() {
        QTest::addColumn<bool>("loading");
        QTest::addColumn<bool>("online");
        QTest::addColumn<bool>("hasCache");
        QTest::addColumn<bool>("error");
        QTest::addColumn<int>("area");
        const int spinner = int(TemplateArea::spinner), list = int(TemplateArea::list),
                  error = int(TemplateArea::error), offline = int(TemplateArea::offlineNotice);
        // loading, online, cache, error
        QTest::newRow("loading online") << true << true << false << false << spinner;
        QTest::newRow("loading online, cached") << true << true << true << false << spinner;
        QTest::newRow("loading online, cached, error") << true << true << true << true << spinner;
        QTest::newRow("loading offline, nothing cached")
            << true << false << false << false << spinner;
        QTest::newRow("loading offline, nothing cached, error")
            << true << false << false << true << spinner;
        QTest::newRow("loading offline, cached") << true << false << true << false << list;
        QTest::newRow("loading offline, cached, error") << true << false << true << true << list;
        QTest::newRow("online, no error") << false << true << false << false << list;
        QTest::newRow("online, cached, no error") << false << true << true << false << list;
        QTest::newRow("online error") << false << true << false << true << error;
        QTest::newRow("online error, cached") << false << true << true << true << error;
        QTest::newRow("offline, nothing cached, no error")
            << false << false << false << false << list;
        QTest::newRow("offline error, cached") << false << false << true << true << list;
        QTest::newRow("offline error, nothing cached")
            << false << false << false << true << offline;
    }
    void chooseArea() {
        QFETCH(bool, loading);
        QFETCH(bool, online);
        QFETCH(bool, hasCache);
        QFETCH(bool, error);
        QFETCH(int, area);
        // The leading :: is needed: inside the class the plain name finds this slot, which takes
        // no arguments.
        QCOMPARE(int(::chooseArea(loading, online, hasCache, error)), area);
    }

    // Cards in list order, none for a template without a usable slot, and
    // the name or "Template #<id>".
    void cardsShowTheUsableTemplates() {
        PickerRig rig;
        QVERIFY2(rig.f.started, qPrintable(rig.f.backend.errorText()));
        // Record 13 has a 400 high slot and one of height 0, and the flat one is enough to keep
        // its card out. Record 12 has no name, so its title is built from the id.
        rig.answer(Json::array({style(11, "Duo", {600, 600}), style(12, "", {500}),
                                style(13, "Flat", {400, 0}), style(14, "Trio", {300, 300, 300})}));
        MultiGridTemplateScreen* screen = rig.open();
        QVERIFY(screen);
        QCOMPARE(int(screen->area()), int(TemplateArea::list));
        QStringList titles;
        for (TemplateCard* card : screen->cards()) titles << card->title();
        QCOMPARE(titles, (QStringList{"Duo", "Template #12", "Trio"}));
        // Whatever the filter, the flat template never shows.
        tapWidget(screen->chips().at(2));  // 2-Grid
        rig.settle();
        titles.clear();
        for (TemplateCard* card : screen->cards()) titles << card->title();
        // The chip keeps templates with two slots, so the one-slot #12 and the three-slot Trio go.
        // Flat has two gridList entries as well and would turn up here if its zero height were
        // overlooked.
        QCOMPARE(titles, QStringList{"Duo"});
        QCOMPARE(rig.strip.gridFilter(), std::optional<int>(2));
    }

    // The cards take as many columns as the screen's width holds: on a
    // 1280-wide screen a fourth card is no longer cut off at the edge; the
    // columns follow a resize.
    void cardsFitTheScreensWidth() {
        PickerRig rig;
        QVERIFY2(rig.f.started, qPrintable(rig.f.backend.errorText()));
        Json styles = Json::array();
        for (int i = 0; i < 5; ++i) styles.push_back(style(21 + i, "S" + std::to_string(i), {600}));
        rig.answer(styles);
        MultiGridTemplateScreen* screen = rig.open();
        QVERIFY(screen);
        QCOMPARE(screen->cards().size(), 5);
        // Cards in one row share the same y, so counting the cards that have the first card's y
        // gives the number of columns.
        const auto rows = [screen] {
            QList<int> tops;
            for (TemplateCard* card : screen->cards()) tops << card->y();
            return tops;
        };
        const auto insideViewport = [screen] {
            const QWidget* viewport = screen->findChild<QScrollArea*>()->viewport();
            for (TemplateCard* card : screen->cards()) {
                // QRect::right() is left + width - 1, so a card that just fits a 1000 wide
                // viewport has right() 999 and passes, while 1000 fails. mapTo() needs the
                // viewport to be an ancestor of the card.
                const QRect box(card->mapTo(viewport, QPoint(0, 0)), card->size());
                if (box.right() >= viewport->width() || box.left() < 0) return false;
            }
            return true;
        };
        QCOMPARE(rows().count(rows().first()), 4);
        QVERIFY(insideViewport());
        rig.window->resize(1280, 800);
        rig.settle();
        // The new layout may arrive some time after the resize, so the column count is polled
        // before the positions are checked.
        QTRY_COMPARE(rows().count(rows().first()), 3);
        QVERIFY(insideViewport());
        rig.window->resize(1920, 1080);
        rig.settle();
        QTRY_COMPARE(rows().count(rows().first()), 4);
    }

    // With three cards: back focuses 1, 2, 3, arms, then leaves.
    void theBackCycle() {
        PickerRig rig;
        rig.answer(Json::array({style(1, "A", {500}), style(2, "B", {500}), style(3, "C", {500})}));
        MultiGridTemplateScreen* screen = rig.open();
        QVERIFY(screen);
        QCOMPARE(screen->cards().size(), 3);
        QTRY_COMPARE(rig.focusedCard(), 0);  // the first card gets the focus
        // Takes the focus off card 0, so the next back has to start at the first card instead of
        // stepping on to the second.
        screen->backButton()->setFocus();    // no card focused
        rig.back();
        QCOMPARE(rig.focusedCard(), 0);
        QVERIFY(!screen->exitArmed());
        rig.back();
        QCOMPARE(rig.focusedCard(), 1);
        rig.back();
        QCOMPARE(rig.focusedCard(), 2);
        // The last card keeps the focus while the exit is armed, so focus alone cannot tell the
        // two states apart and exitArmed() has to be asked.
        rig.back();
        QVERIFY(screen->exitArmed());
        QCOMPARE(rig.focusedCard(), 2);
        QCOMPARE(rig.path(), QString("/multi-grid/templates"));
        rig.back();
        QCOMPARE(rig.path(), QString("/home"));
    }

    // A filter change disarms the exit and focuses the new list's first card.
    void aFilterChangeDisarms() {
        PickerRig rig;
        rig.answer(Json::array({style(1, "One", {500}), style(2, "Two A", {400, 400}),
                                style(3, "Two B", {400, 400})}));
        MultiGridTemplateScreen* screen = rig.open();
        QVERIFY(screen);
        QTRY_COMPARE(rig.focusedCard(), 0);
        // From card 0, two presses step to cards 1 and 2 and the third arms the exit.
        rig.back();
        rig.back();
        rig.back();
        QVERIFY(screen->exitArmed());
        // Return acts on the focused widget, so the chip needs the focus first. That also takes it
        // off the cards, and the check for card 0 below shows the new list claiming it.
        screen->chips().at(2)->setFocus();
        pressKey(rig.window.get(), Qt::Key_Return);  // "2-Grid" by the keypad
        rig.settle();
        QVERIFY(!screen->exitArmed());
        QCOMPARE(screen->cards().size(), 2);
        QTRY_COMPARE(rig.focusedCard(), 0);
        QCOMPARE(screen->cards().at(0)->title(), QString("Two A"));
        // One press from the first card merely steps to the second. Had the exit stayed armed, the
        // route would now be /home.
        rig.back();
        QCOMPARE(rig.path(), QString("/multi-grid/templates"));
    }

    // A filter without templates says so; back then leaves at once.
    void anEmptyFilter() {
        PickerRig rig;
        rig.answer(Json::array({style(1, "One", {500})}));
        MultiGridTemplateScreen* screen = rig.open();
        QVERIFY(screen);
        tapWidget(screen->chips().at(3));  // 3-Grid
        rig.settle();
        QVERIFY(screen->cards().isEmpty());
        QVERIFY(screen->emptyLabel()->isVisible());
        QCOMPARE(screen->emptyLabel()->text(),
                 QString("No templates available for this grid type"));
        // With no cards there is nothing to step through and no arming press, so a single back is
        // enough.
        screen->chips().at(3)->setFocus();
        rig.back();
        QCOMPARE(rig.path(), QString("/home"));
    }

    // A cached list is shown at once on "All", without asking the backend.
    void aCachedListOpensOnAll() {
        PickerRig rig;
        rig.answer(Json::array({style(1, "One", {500}), style(2, "Two", {400, 400})}));
        // Fills the provider's list before the screen exists. This is the one request counted
        // below; opening the picker must not add a second.
        QVERIFY(rig.f.run(rig.strip.fetchTemplates()).done);
        // Leftovers of an earlier visit, which opening the screen has to clear. If the filter
        // survived, one card would show instead of two.
        rig.strip.setGridFilter(2);
        rig.strip.setErrorMessage(QStringLiteral("an old failure"));
        MultiGridTemplateScreen* screen = rig.open();
        QVERIFY(screen);
        QCOMPARE(rig.f.backend.requestCount(kStylesPath), 1);
        QCOMPARE(rig.strip.gridFilter(), std::nullopt);
        QCOMPARE(rig.strip.errorMessage(), std::nullopt);
        QCOMPARE(screen->cards().size(), 2);
        QCOMPARE(screen->chips().at(0)->style(), KioskButton::Style::filled);
        QCOMPARE(screen->chips().at(2)->style(), KioskButton::Style::outlined);
    }

    // A failed load online: the error with Retry, which loads again; offline
    // with nothing cached: the offline notice and its way home.
    void aFailedLoad_data() {
        QTest::addColumn<bool>("offline");
        QTest::newRow("online") << false;
        QTest::newRow("offline") << true;
    }
    void aFailedLoad() {
        QFETCH(bool, offline);
        PickerRig rig;
        rig.wedding.setOfflineMode(offline);
        // Replies are used in order: the first request fails with code 7 and the text the screen
        // shows, and the one made by Retry succeeds. Here the records are the envelope's data
        // itself, without the "records" object that answer() puts around them, and are expected to
        // load just the same.
        rig.f.backend.script(
            kStylesPath,
            {LoopbackReply::envelope(7, "活动已结束"),
             LoopbackReply::envelope(0, "success", Json::array({style(5, "Back", {500})}))});
        MultiGridTemplateScreen* screen = rig.open();
        QVERIFY(screen);
        if (!offline) {
            QCOMPARE(int(screen->area()), int(TemplateArea::error));
            QVERIFY(screen->retryButton()->isVisible());
            QCOMPARE(screen->messageLabel()->text(), QString("活动已结束"));
            tapWidget(screen->retryButton());
            // The tap does not wait for the reply, so the provider's list is watched before the
            // screen is looked at.
            QVERIFY(spinUntil([&] { return !rig.strip.templates().isEmpty(); }));
            rig.settle();
            QCOMPARE(int(screen->area()), int(TemplateArea::list));
            QCOMPARE(screen->cards().size(), 1);
            QCOMPARE(rig.f.backend.requestCount(kStylesPath), 2);
        } else {
            QCOMPARE(int(screen->area()), int(TemplateArea::offlineNotice));
            QVERIFY(!screen->retryButton()->isVisible());
            QVERIFY(screen->homeButton()->isVisible());
            QCOMPARE(screen->homeButton()->text(), QString("返回首页"));
            tapWidget(screen->homeButton());
            rig.settle();
            QCOMPARE(rig.path(), QString("/home"));
        }
    }

    // A card picked by the keypad starts its strip and opens the camera; a
    // back request never pops the picker but goes home.
    void pickingAndLeaving() {
        PickerRig rig;
        rig.answer(Json::array({style(1, "One", {500}), style(2, "Two", {400, 400})}));
        MultiGridTemplateScreen* screen = rig.open();
        QVERIFY(screen);
        QTRY_COMPARE(rig.focusedCard(), 0);
        pressKey(rig.window.get(), Qt::Key_Right);
        QCOMPARE(rig.focusedCard(), 1);
        pressKey(rig.window.get(), Qt::Key_F1);  // the keypad's confirm key
        rig.settle();
        QCOMPARE(rig.path(), QString("/multi-grid/camera"));
        QVERIFY(rig.strip.selectedTemplate());
        // Card 1 holds style 2, and its two slots become two entries in shots().
        QCOMPARE(rig.strip.selectedTemplate()->styleId, 2);
        QCOMPARE(rig.strip.shots().size(), 2);

        rig.window->router().go("/multi-grid/templates");
        rig.settle();
        // The false result means that nothing was popped, not that the request was dropped: once
        // things settle, the route has changed.
        QVERIFY(!rig.window->router().pop());
        rig.settle();
        QCOMPARE(rig.path(), QString("/home"));
    }

    // Focus stays on the same card when the state holder notifies again.
    void focusSurvivesARebuild() {
        PickerRig rig;
        rig.answer(Json::array({style(1, "One", {500}), style(2, "Two", {400, 400})}));
        MultiGridTemplateScreen* screen = rig.open();
        QVERIFY(screen);
        QTRY_COMPARE(rig.focusedCard(), 0);
        pressKey(rig.window.get(), Qt::Key_Right);
        // The pointer is kept to compare identity, not just position. A rebuild that replaced the
        // cards with equal new ones would fail here even if it focused the right index.
        TemplateCard* second = screen->cards().at(1);
        rig.strip.clearError();  // a notification: the screen rebuilds
        rig.settle();
        QCOMPARE(screen->cards().at(1), second);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(second));
    }

    void screenshots_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("zh") << "zh";
        QTest::newRow("en") << "en";
    }
    void screenshots() {
        QFETCH(QString, language);
        {
            PickerRig rig(language);
            // The picture cache is one shared instance. It is pointed into this rig's home and has
            // to be set back before the rig goes away at the end of the block.
            NetworkImageCache::instance().setDirectory(rig.f.home.path() + "/images");
            const QList<QColor> accents{QColor(0xEC, 0x48, 0x99), QColor(0x25, 0x63, 0xEB),
                                        QColor(0x7C, 0x3A, 0xED), QColor(0xB4, 0x53, 0x09),
                                        QColor(0x10, 0xB9, 0x81)};
            Json records = Json::array();
            // Slot counts, matched by index with accents and names, so the three lists must stay
            // equally long. The ids run from 40 to 44, and the last record has no name, which
            // brings the "Template #44" title into the screenshot.
            const QList<int> counts{2, 3, 4, 2, 1};
            const char* names[] = {"双格甜蜜 Sweet Duo", "三格胶片 Film Trio",
                                   "四格漫画 Comic Four", "婚礼纪念 Wedding Day Memories Forever",
                                   ""};
            for (int i = 0; i < counts.size(); ++i) {
                const QString path = QStringLiteral("/files/sample-%1.png").arg(i);
                rig.f.backend.script(
                    path,
                    {LoopbackReply::file(samplePicture(counts.at(i), accents.at(i)), "image/png")});
                QList<int> heights;
                for (int k = 0; k < counts.at(i); ++k) heights << 400;
                records.push_back(style(40 + i, names[i], heights,
                                        (rig.f.backend.origin() + path).toStdString()));
            }
            rig.answer(records);
            MultiGridTemplateScreen* screen = rig.open();
            QVERIFY(screen);
            QTRY_COMPARE(rig.focusedCard(), 0);
            pressKey(rig.window.get(), Qt::Key_Right);
            // Sample pictures load separately from the style list. Waiting until none is loading
            // keeps unfinished cards out of the saved image.
            QVERIFY(spinUntil([&] {
                for (TemplateCard* card : screen->cards())
                    if (card->picture()->isLoading()) return false;
                return true;
            }));
            rig.f.clock->advance(400);
            rig.settle();
            QVERIFY(!saveScreenshot(rig.window.get(), "strip_templates_" + language).isEmpty());
            NetworkImageCache::instance().setDirectory(QString());
        }
        {
            // The first rig is destroyed at the end of its block, before this one is built, so two
            // windows do not compete for activation and the shared input mode is set anew.
            PickerRig rig(language);
            rig.wedding.setOfflineMode(true);
            rig.f.backend.script(kStylesPath, {LoopbackReply::envelope(7, "网络异常")});
            MultiGridTemplateScreen* screen = rig.open();
            QVERIFY(screen);
            QCOMPARE(int(screen->area()), int(TemplateArea::offlineNotice));
            QVERIFY(
                !saveScreenshot(rig.window.get(), "strip_templates_offline_" + language).isEmpty());
        }
    }
};

// The Q_OBJECT class is defined in a .cpp, so its .moc has to be included after it; without that
// the meta-object is undefined and linking fails.
LUMORA_TEST_MAIN(TestMultiGridTemplateScreen)
#include "tst_multi_grid_template_screen.moc"
