/*
 * Drives the guest selection screen end to end against a loopback backend and checks what it
 * requests, shows, focuses, paints and navigates to. Each test slot that needs the screen builds
 * its own GuestBooth, arranges handlers, styles, photo or offline mode, then opens "/selection"
 * and waits for the model and style loads before asserting. That order matters, because the screen
 * picks its first model and style from what is in place when it opens. Results are read from three
 * sides: the screen's widgets, the state held in booth.wedding, and the requests the backend
 * recorded. Expected ids follow from the number scheme of the served models and styles.
 */
#include <QDir>
#include <QSignalSpy>

#include "app/usb_key_shortcut_wrapper.h"
#include "guest/ui/guest_widgets.h"
#include "guest/ui/selection_screen.h"
#include "guest/ui/selection_widgets.h"
#include "guest/ui/style_preview.h"
#include "road_fixture.h"
#include "support/screenshot.h"
#include "support/test_main.h"

namespace {

// Both the handlers and the request log are keyed by this path, so a test that serves models and
// one that counts requests must use the same constant.
const QString kModelsPath = QStringLiteral("/api/app/b/product/model/list");
const QString kStylesPath = QStringLiteral("/api/app/b/product/style/list");

// Two models per category, named after it, with served pictures.
void serveModelsByGender(GuestBooth& booth) {
    // The index is the gender code sent in the request, so the order of the names below is part of
    // the fixture. Ids are 100 + code * 10 + position: code 1 gives 110 and 111, code 2 gives 120
    // and 121. Tests compare against these numbers directly.
    QList<Json> all[7];
    const char* names[] = {"女士", "合影", "男士", "女孩", "男孩", "女长辈", "男长辈"};
    for (int g = 0; g < 7; ++g) {
        for (int i = 0; i < 2; ++i)
            all[g] << Road::model(booth, 100 + g * 10 + i, QString::fromUtf8(names[g]) + QString::number(i + 1));
    }
    // The lists are captured by value, because the handler is called long after this function has
    // returned. The clamp keeps an out-of-range code inside the array, and a request without a
    // gender is answered as code 0.
    booth.api.backend.handle(kModelsPath, [all](const LoopbackRequest& request) {
        const int g = std::clamp(int(request.json.value("gender", 0)), 0, 6);
        Json list = Json::array();
        for (const Json& m : all[g]) list.push_back(m);
        return LoopbackReply::envelope(0, "success", list);
    });
}

// Returns the codes in the order the requests arrived. A request without a gender shows as -1
// here, so it can't pass for code 0, even though the handler above answers it as 0.
QList<int> requestedGenders(GuestBooth& booth) {
    QList<int> out;
    for (const LoopbackRequest& r : booth.api.backend.requestsTo(kModelsPath)) out << int(r.json.value("gender", -1));
    return out;
}

// Compares ids as JSON text: the number 110 becomes "110", while a string value would keep its
// quotes. A missing key gives "null" and an empty optional gives "none", so a failed comparison
// shows which case occurred.
QString idOf(const std::optional<Json>& record, const char* key) {
    return record ? QString::fromStdString(record->value(key, Json()).dump()) : QString("none");
}

// Returns after the first frame, when loads may still be running. Callers follow it with
// catalogueLoaded() or another wait before they look at cards or choices.
SelectionScreen* openSelection(GuestBooth& booth) {
    booth.router().go("/selection");
    Road::firstFrame();
    return booth.screen<SelectionScreen>();
}

// Runs until the catalogue loads of the first frame are over.
bool catalogueLoaded(GuestBooth& booth) {
    // The condition also holds when no load has begun, so this is only meaningful after something
    // that starts one, such as openSelection() or selectCategory().
    return booth.runUntil([&] { return !booth.wedding.isLoadingModels() && !booth.wedding.isLoadingStyles(); });
}

// The three styles differ only in id and name. Id 1 comes first, which is why tests expect "1" as
// the style chosen on opening.
QList<Json> threeStyles(GuestBooth& booth) {
    return {Road::style(booth, 1, "Pastel", QSize(1200, 1800), QRect(100, 140, 1000, 1333)),
            Road::style(booth, 2, "Comic", QSize(1200, 1800), QRect(100, 140, 1000, 1333)),
            Road::style(booth, 3, "Vintage", QSize(1200, 1800), QRect(100, 140, 1000, 1333))};
}

// True means that no picture is still on its way, not that each one arrived: a failed picture also
// ends the wait. A test that needs the image itself must check for State::loaded afterwards. An
// empty list counts as done.
bool picturesLoaded(const QList<SelectionCard*>& cards) {
    for (SelectionCard* card : cards) {
        if (card->picture()->state() == NetworkPicture::State::loading || card->picture()->isLoading()) return false;
    }
    return true;
}

// QList<ModelCard*> does not convert to a list of base pointers by itself, so the range
// constructor converts pointer by pointer. The cards stay owned by the screen.
template <class Card>
QList<SelectionCard*> asCards(const QList<Card*>& cards) {
    return QList<SelectionCard*>(cards.begin(), cards.end());
}

}  // namespace

class TestSelectionScreen : public QObject {
    Q_OBJECT
private slots:
    // The input mode lives in a singleton that outlasts the booth, and screenshots() switches it
    // to keyboard. Qt Test calls cleanup() after each test function and data row, also after a
    // failure, so the next one starts in touch mode.
    void cleanup() { InputModality::instance().setMode(InputModality::Mode::touch); }

    // A holder made at start has code 1: the couple tab, no age chips, and
    // the couple models asked for and listed, the first one chosen.
    void freshSessionOpensOnTheCoupleTab() {
        GuestBooth booth;
        serveModelsByGender(booth);
        WeddingProviderTestAccess::setStyles(booth.wedding, threeStyles(booth));
        SelectionScreen* screen = openSelection(booth);
        QVERIFY(screen);
        QVERIFY(catalogueLoaded(booth));
        Road::firstFrame();
        QCOMPARE(screen->categoryId(), QString("couple"));
        QVERIFY(!screen->chipRow()->isVisible());
        // Comparing the whole list checks the number of requests as well as the code: a second
        // load on opening would give {1, 1} and fail.
        QCOMPARE(requestedGenders(booth), QList<int>{1});
        QCOMPARE(booth.wedding.selectedGender(), 1);
        QCOMPARE(screen->modelCards().size(), 2);
        // The first model of code 1: 100 + 1 * 10 + 0 = 110.
        QCOMPARE(idOf(booth.wedding.selectedModel(), "modelId"), QString("110"));
        QCOMPARE(idOf(booth.wedding.selectedStyle(), "styleId"), QString("1"));
        for (CategoryTab* tab : screen->tabs()) QCOMPARE(tab->isChosen(), tab->id() == "couple");
        // The male tab then shows its age chips with "adult" chosen.
        QTest::mouseClick(screen->tabs()[0], Qt::LeftButton);
        // The click changes the category and so starts another model load. Without this wait the
        // choice below could still be the couple model.
        QVERIFY(catalogueLoaded(booth));
        Road::firstFrame();
        QVERIFY(screen->chipRow()->isVisible());
        QCOMPARE(screen->chips().size(), 3);
        // Chip values are gender codes, and 2 is the adult one under this tab. The same code gives
        // the model id expected next: 100 + 2 * 10 + 0 = 120.
        for (OptionChip* chip : screen->chips()) QCOMPARE(chip->isChosen(), chip->value() == 2);
        QCOMPARE(idOf(booth.wedding.selectedModel(), "modelId"), QString("120"));
    }

    // The screen opens with the first model card focused, also when the
    // models were preloaded and arrive in the same frame as the styles: the
    // style grid's first focus must not take it from them.
    void firstModelCardHoldsTheFocusOnOpening_data() {
        QTest::addColumn<bool>("preloaded");
        QTest::newRow("models fetched on opening") << false;
        QTest::newRow("models preloaded") << true;
    }
    void firstModelCardHoldsTheFocusOnOpening() {
        QFETCH(bool, preloaded);
        GuestBooth booth;
        // The handler is installed for the preloaded row too, so an unwanted request would be
        // answered normally and then show up in requestedGenders().
        serveModelsByGender(booth);
        WeddingProviderTestAccess::setStyles(booth.wedding, threeStyles(booth));
        if (preloaded) {
            // As the preload after login leaves them for the session's code.
            WeddingProviderTestAccess::setModels(
                booth.wedding, 1,
                {Road::model(booth, 110, "合影1"), Road::model(booth, 111, "合影2")});
        }
        SelectionScreen* screen = openSelection(booth);
        QVERIFY(screen);
        QVERIFY(catalogueLoaded(booth));
        Road::firstFrame();
        // Preloaded models for the session's code must be used as they are, so that row expects no
        // request at all. The other row expects exactly one, for code 1.
        QCOMPARE(requestedGenders(booth), preloaded ? QList<int>{} : QList<int>{1});
        QCOMPARE(screen->modelCards().size(), 2);
        QWidget* focused = QApplication::focusWidget();
        // The message names the widget that took the focus, which is the quickest lead when this
        // fails.
        QVERIFY2(focused == screen->modelCards()[0],
                 qPrintable(focused ? focused->objectName() : QString("no focus")));
        QCOMPARE(idOf(booth.wedding.selectedModel(), "modelId"), QString("110"));
        QCOMPARE(idOf(booth.wedding.selectedStyle(), "styleId"), QString("1"));
    }

    // Cards hold pictures the size they are drawn at, never the stored size.
    void cardPicturesAreDecodedAtCardSize() {
        GuestBooth booth;
        serveModelsByGender(booth);
        WeddingProviderTestAccess::setStyles(booth.wedding, threeStyles(booth));
        SelectionScreen* screen = openSelection(booth);
        QVERIFY(catalogueLoaded(booth));
        QList<SelectionCard*> cards = asCards(screen->modelCards()) + asCards(screen->styleCards());
        // The end of the catalogue loads only means the records are there. The pictures are
        // fetched separately and need their own wait.
        QVERIFY(booth.runUntil([&] { return picturesLoaded(cards); }));
        for (SelectionCard* card : cards) {
            // picturesLoaded() lets failed pictures through, so the state is checked before the
            // image size. A null image would otherwise pass the size test below.
            QCOMPARE(card->picture()->state(), NetworkPicture::State::loaded);
            const QSize held = card->picture()->image().size();
            const QSize shown = card->pictureRect().size();
            // One pixel of slack per side allows for rounding. The served pictures may be far
            // larger, so an image kept at its stored size would exceed this.
            QVERIFY2(held.width() <= shown.width() + 1 && held.height() <= shown.height() + 1,
                     qPrintable(QString("%1x%2 held for %3x%4").arg(held.width()).arg(held.height())
                                    .arg(shown.width()).arg(shown.height())));
        }
    }

    // The back key steps through the models (offline: the styles) before it
    // leaves; with nothing listed it opens the confirm screen, but only for
    // a photo held: without one it does nothing there.
    void backKeys_data() {
        QTest::addColumn<QString>("setup");  // "three models", "no models", "loading", "offline styles"
        QTest::addColumn<bool>("photo");
        QTest::addColumn<QStringList>("after");  // the choice or route after each back key ("stays")
        // Model 1 is chosen on opening. The first two keys move to 2 and 3, the third stays on 3
        // but marks the end of the cycle, and the fourth leaves for home.
        QTest::newRow("three models") << "three models" << false
                                      << QStringList{"model 2", "model 3", "model 3 end", "/home"};
        QTest::newRow("no models, a photo") << "no models" << true << QStringList{"/confirm"};
        // Two "stays" entries check that a refused key leaves no state behind that would let the
        // second one through.
        QTest::newRow("no models, no photo") << "no models" << false << QStringList{"stays", "stays"};
        QTest::newRow("a list loading, a photo") << "loading" << true << QStringList{"/confirm"};
        QTest::newRow("a list loading, no photo") << "loading" << false << QStringList{"stays"};
        QTest::newRow("offline: the styles, a photo")
            << "offline styles" << true << QStringList{"style 2", "style 3", "style 3 end", "/confirm"};
        // The fourth key repeats "style 3 end": without a photo the end of the cycle is a place to
        // stay, not a way out.
        QTest::newRow("offline: the styles, no photo")
            << "offline styles" << false << QStringList{"style 2", "style 3", "style 3 end", "style 3 end"};
    }
    void backKeys() {
        QFETCH(QString, setup);
        QFETCH(bool, photo);
        QFETCH(QStringList, after);
        GuestBooth booth;
        const bool offline = setup == "offline styles";
        booth.wedding.setOfflineMode(offline);
        // The photo has to be held before the screen opens, because the rows are about a session
        // that arrives with one.
        if (photo) Road::capturePhoto(booth.wedding);
        WeddingProviderTestAccess::setStyles(booth.wedding, threeStyles(booth));
        QList<Json> models;
        if (setup == "three models") {
            for (int i = 1; i <= 3; ++i) models << Road::model(booth, i, QString("M%1").arg(i), false);
        }
        if (setup == "loading") {
            // The request is accepted but never answered, so isLoadingModels() stays true for the
            // whole row.
            booth.api.backend.script(kModelsPath, {LoopbackReply::withFault(LoopbackReply::Fault::NeverAnswer)});
        } else {
            // Only the "three models" setup fills the list. The "no models" and offline setups get
            // a successful answer with an empty array, not an error.
            Json list = Json::array();
            for (const Json& m : models) list.push_back(m);
            booth.api.backend.handle(kModelsPath,
                                     [list](const LoopbackRequest&) { return LoopbackReply::envelope(0, "ok", list); });
        }
        SelectionScreen* screen = openSelection(booth);
        // With a request that never ends, catalogueLoaded() could not become true. This setup
        // waits for the load to have started instead.
        if (setup == "loading") {
            QVERIFY(booth.runUntil([&] { return booth.wedding.isLoadingModels(); }));
        } else {
            QVERIFY(catalogueLoaded(booth));
        }
        Road::firstFrame();
        QStringList seen;
        for (int i = 0; i < after.size(); ++i) {
            pressKey(Qt::Key_Escape);
            Road::firstFrame();
            // The route is checked first, because leaving the screen ends the walk and the screen
            // pointer must not be used after that. Leaving too early makes the list shorter than
            // expected, so the final comparison fails.
            if (booth.router().currentPath() != "/selection") {
                seen << booth.router().currentPath();
                break;
            }
            // The expected entry selects the check here: with nothing listed there is no choice or
            // focused card to read, only the unchanged route and a stack that has not grown.
            if (after[i] == "stays") {
                seen << "stays";
                QCOMPARE(booth.router().stack().size(), 1);
                continue;
            }
            const QString choice = offline ? "style " + idOf(booth.wedding.selectedStyle(), "styleId")
                                           : "model " + idOf(booth.wedding.selectedModel(), "modelId");
            // The suffix separates arriving at the last card from pressing back again on it, as
            // the id is 3 both times.
            seen << choice + (screen->cycleEndReached() ? " end" : "");
            // The chosen card holds the focus as it moves.
            QWidget* focused = QApplication::focusWidget();
            auto* card = qobject_cast<SelectionCard*>(focused);
            QVERIFY2(card, qPrintable(focused ? focused->objectName() : QString("no focus")));
            QVERIFY(card->isChosen());
        }
        // Compared as a whole, so a failure shows the first step at which the walk went wrong.
        QCOMPARE(seen, after);
        // Forward steps push; the way home replaces the stack.
        if (after.last() == "/confirm") QCOMPARE(booth.router().stack().size(), 2);
        if (after.last() == "/home") QCOMPARE(booth.router().stack().size(), 1);
    }

    // Where continuing goes: the camera without a photo, the print screen
    // with one, the offline process after the composite offline.
    void continueRoutes_data() {
        QTest::addColumn<bool>("offline");
        QTest::addColumn<bool>("photo");
        QTest::addColumn<QString>("route");
        QTest::newRow("no photo") << false << false << "/camera";
        // The clock is never advanced in this test, so a countdown that applied without a photo
        // would keep the button disabled and the route would stay "/selection".
        QTest::newRow("no photo, offline: the countdown does not hold it") << true << false << "/camera";
        QTest::newRow("photo online") << false << true << "/print";
    }
    void continueRoutes() {
        QFETCH(bool, offline);
        QFETCH(bool, photo);
        QFETCH(QString, route);
        GuestBooth booth;
        booth.wedding.setOfflineMode(offline);
        WeddingProviderTestAccess::setStyles(booth.wedding, threeStyles(booth));
        const Json list = Json::array({Road::model(booth, 7, "M7", false)});
        booth.api.backend.handle(kModelsPath,
                                 [list](const LoopbackRequest&) { return LoopbackReply::envelope(0, "ok", list); });
        // Must come before the screen opens, since the button text and the route both depend on
        // the photo held.
        if (photo) Road::capturePhoto(booth.wedding);
        SelectionScreen* screen = openSelection(booth);
        QVERIFY(catalogueLoaded(booth));
        Road::firstFrame();
        QVERIFY(screen->isReady());
        QCOMPARE(screen->continueButton()->text(),
                 photo ? QString("生成照片") : QString("下一步 (去拍照)"));
        QTest::mouseClick(screen->continueButton(), Qt::LeftButton);
        QCOMPARE(booth.router().currentPath(), route);
        // The next screen is pushed on top of the selection, so the guest can come back to it.
        QCOMPARE(booth.router().stack().size(), 2);
    }

    // Offline with a photo: three seconds of waiting, then the preview is
    // painted at the style's resolution (a style 1800 wide shown 600 wide:
    // three times the box) with only loaded pictures, kept as the
    // composite, and the offline process follows; one tap, one composite.
    void offlineContinueWaitsThenPaintsTheComposite() {
        // One style: the preview has the whole width, its box is 600 wide.
        GuestBooth booth("zh", QSize(664, 700));
        booth.wedding.setOfflineMode(true);
        // The band is the style's top layer, in a colour that occurs nowhere else in the setup.
        // Finding it in the composite shows that the layer was painted.
        const QString band = Road::serve(booth, "top.png", Road::topLayer(QSize(1800, 1200), QColor(220, 20, 60)));
        WeddingProviderTestAccess::setStyles(
            booth.wedding, {Road::style(booth, 9, "Offline", QSize(1800, 1200), QRect(300, 200, 1200, 800), band)});
        // The original is kept to compare its centre with the composite. Its 1200x800 matches the
        // slot exactly, so it needs neither cropping nor stretching.
        const QImage photo = Road::capturePhoto(booth.wedding, QSize(1200, 800));
        // Must exist before the export, as it can only collect lines printed while it is alive.
        ConsoleCapture console;
        SelectionScreen* screen = openSelection(booth);
        Road::firstFrame();
        QVERIFY(!screen->stylePanel()->isVisibleTo(screen) && !screen->modelPanel()->isVisibleTo(screen));
        // This fixes the ratio expected later: a style 1800 wide in a box 600 wide gives 1800 /
        // 600 = 3.
        QCOMPARE(screen->preview()->boxRect().width(), 600.0);

        FakeClock& clock = booth.api.clock.clock;
        QStringList labels;
        // Each round reads the label first, then tries the click and the key while the button is
        // locked, and only then moves the clock by one second. Advancing first would lose the "3
        // s" label.
        for (int second = 0; second < 3; ++second) {
            labels << screen->continueButton()->text();
            QVERIFY(!screen->continueButton()->isEnabled());
            QTest::mouseClick(screen->continueButton(), Qt::LeftButton);
            pressKey(Qt::Key_F1);
            QCOMPARE(booth.router().currentPath(), QString("/selection"));
            clock.advance(1000);
            Road::firstFrame();
        }
        QCOMPARE(labels, (QStringList{"请等待 3 s", "请等待 2 s", "请等待 1 s"}));
        QCOMPARE(screen->continueButton()->text(), QString("确认即可 (Confirm)"));
        QVERIFY(screen->continueButton()->isEnabled());

        QSignalSpy composites(&booth.wedding, &WeddingProvider::changed);
        // The second click lands while the first export is still running, which isExporting()
        // confirms right after. It must not start another one.
        QTest::mouseClick(screen->continueButton(), Qt::LeftButton);
        QTest::mouseClick(screen->continueButton(), Qt::LeftButton);
        QVERIFY(screen->isExporting());
        QVERIFY(booth.runUntil([&] { return booth.router().currentPath() != "/selection"; }));
        QCOMPARE(booth.router().currentPath(), QString("/offline-process"));
        // Checks the ratio and the count together: a second export would print a second line.
        QCOMPARE(console.linesStartingWith("[SelectionScreen] Captured preview image. Ratio: "),
                 QStringList{"[SelectionScreen] Captured preview image. Ratio: 3"});
        // Decoding the stored bytes as PNG tests what later steps receive, not what the widget
        // shows.
        const QImage composite = QImage::fromData(*booth.wedding.stitchedBytes(), "PNG");
        QCOMPARE(composite.size(), QSize(1800, 1200));
        // The photo fills its slot, the top layer lies over everything, and
        // nothing else is drawn: no spinner, no icon.
        const QColor inSlot = composite.pixelColor(900, 600);
        const QColor photoCentre = photo.pixelColor(600, 400);
        QVERIFY2(std::abs(inSlot.red() - photoCentre.red()) < 24 && std::abs(inSlot.blue() - photoCentre.blue()) < 24,
                 qPrintable(inSlot.name() + " vs " + photoCentre.name()));
        // Near the top edge, above the slot, where only the band can give this colour.
        QCOMPARE(composite.pixelColor(900, 20), QColor(220, 20, 60));
        // x = 150 lies left of the slot, which starts at 300, and below the band, so the plain
        // white background must show.
        QCOMPARE(composite.pixelColor(150, 600), QColor(Qt::white));
        // One composite, one offline path: one file, one record.
        QVERIFY(booth.runUntil([&] { return booth.router().currentPath() == "/print"; }));
        QCOMPARE(booth.wedding.recentResults().size(), 1);
        QCOMPARE(QDir(booth.api.home.documents()).entryList({"offline_*.jpg"}).size(), 1);
    }

    // Only "size" gives the box its shape; anything unusable gives 0.75.
    void aspectRatio_data() {
        QTest::addColumn<QString>("style");
        QTest::addColumn<double>("aspect");
        QTest::newRow("no style") << "none" << 0.75;
        // Width and height at the top level are ignored, although they would give 1.5. Only the
        // nested "size" object counts.
        QTest::newRow("no size") << R"({"width": 1800, "height": 1200})" << 0.75;
        QTest::newRow("a text that is no number") << R"({"size": {"width": "abc", "height": 1200}})" << 0.75;
        QTest::newRow("height 0") << R"({"size": {"width": 1800, "height": 0}})" << 0.75;
        QTest::newRow("width 0") << R"({"size": {"width": 0, "height": 1200}})" << 0.75;
        // A plain division would give -600 / 1200 = -0.5, which no box can have, so the fallback
        // applies.
        QTest::newRow("a negative width") << R"({"size": {"width": -600, "height": 1200}})" << 0.75;
        QTest::newRow("numbers") << R"({"size": {"width": 1800, "height": 1200}})" << 1.5;
        // Numbers stored as text are accepted: 1200 / 1800 is about 0.667, clearly apart from the
        // fallback 0.75.
        QTest::newRow("numeric texts") << R"({"size": {"width": "1200", "height": "1800"}})" << 1200.0 / 1800;
    }
    void aspectRatio() {
        QFETCH(QString, style);
        QFETCH(double, aspect);
        // "none" is a marker for an empty optional and is never parsed. The other rows are JSON
        // text.
        const std::optional<Json> record =
            style == "none" ? std::nullopt : std::optional<Json>(Json::parse(style.toStdString()));
        QCOMPARE(StylePreview::aspectRatio(record), aspect);
        StylePreview preview;
        // The square widget has a shape unlike the tested ones, so the box must take its
        // proportions from the style. The tolerance below allows for rounding in the layout.
        preview.resize(800, 800);
        StylePreview::Inputs inputs;
        inputs.style = record;
        preview.setInputs(inputs);
        const QRectF box = preview.boxRect();
        QVERIFY(qAbs(box.width() / box.height() - aspect) < 0.01);
    }

    // With one style there is no style panel; it is chosen and previewed.
    void oneStyleHasNoStylePanel() {
        GuestBooth booth;
        WeddingProviderTestAccess::setStyles(booth.wedding, {threeStyles(booth).first()});
        booth.api.backend.script(kModelsPath,
                                 {LoopbackReply::envelope(0, "ok", Json::array({Road::model(booth, 7, "M7")}))});
        SelectionScreen* screen = openSelection(booth);
        QVERIFY(catalogueLoaded(booth));
        Road::firstFrame();
        // Checked next to the model panel, which is visible, so the missing style panel can't be
        // explained by a screen that isn't shown.
        QVERIFY(!screen->stylePanel()->isVisible());
        QVERIFY(screen->modelPanel()->isVisible());
        QCOMPARE(idOf(booth.wedding.selectedStyle(), "styleId"), QString("1"));
        // The provider's choice and the preview's input are separate values, and both must hold
        // the single style.
        QCOMPARE(idOf(screen->preview()->inputs().style, "styleId"), QString("1"));
    }

    // A tab chosen while a model list loads is served when the load ends:
    // the tab, the session's code and the list agree.
    void tabSwitchedDuringAModelLoad() {
        GuestBooth booth;
        serveModelsByGender(booth);
        WeddingProviderTestAccess::setStyles(booth.wedding, threeStyles(booth));
        SelectionScreen* screen = openSelection(booth);
        QVERIFY(catalogueLoaded(booth));
        screen->selectCategory("male");
        // Confirms that the male load is still open. If it had already ended, the next choice
        // would be an ordinary switch and the test would prove nothing.
        QVERIFY(booth.wedding.isLoadingModels());
        screen->selectCategory("female");
        // The tab follows the choice at once, before the list for it has been requested.
        QCOMPARE(screen->categoryId(), QString("female"));
        QVERIFY(catalogueLoaded(booth));
        Road::firstFrame();
        QCOMPARE(screen->categoryId(), QString("female"));
        QCOMPARE(booth.wedding.selectedGender(), 0);
        // Code 1 from opening, 2 for male, 0 for female. The last one is asked for after the male
        // load ends, so the later choice is neither dropped nor overtaken.
        QCOMPARE(requestedGenders(booth), (QList<int>{1, 2, 0}));
        QCOMPARE(idOf(booth.wedding.selectedModel(), "modelId"), QString("100"));
        QCOMPARE(screen->modelCards().size(), 2);
        // The record on the card is checked as well as the provider's choice, because a late male
        // list would show 120 here while the tab says female.
        QCOMPARE(screen->modelCards()[0]->record()["modelId"].get<int>(), 100);
        for (OptionChip* chip : screen->chips()) QCOMPARE(chip->isChosen(), chip->value() == 0);
    }

    // A pop is refused and goes home.
    void popGoesHome() {
        GuestBooth booth;
        booth.router().go("/home");
        booth.router().push("/selection");
        Road::firstFrame();
        // pop() returns false although "/home" lies below, since the screen handles leaving
        // itself. The move home is seen one frame later.
        QVERIFY(!booth.router().pop());
        Road::firstFrame();
        QCOMPARE(booth.router().currentPath(), QString("/home"));
        // One entry shows that home replaced the stack and was not pushed over the selection.
        QCOMPARE(booth.router().stack().size(), 1);
    }

    void screenshots_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("zh") << "zh";
        QTest::newRow("en") << "en";
    }
    void screenshots() {
        QFETCH(QString, language);
        {
            // Online: the female tab, models and styles with pictures, the
            // preview with the model in the slot under the top layer.
            GuestBooth booth(language);
            serveModelsByGender(booth);
            QList<Json> styles = threeStyles(booth);
            // Replaces the first style's layer before the styles are handed over, as that style is
            // chosen on opening and so appears in the preview.
            styles[0]["backImageUrl"] =
                Road::serve(booth, "layer.png", Road::topLayer(QSize(1200, 1800), QColor(236, 72, 153))).toStdString();
            WeddingProviderTestAccess::setStyles(booth.wedding, styles);
            SelectionScreen* screen = openSelection(booth);
            QVERIFY(catalogueLoaded(booth));
            screen->selectCategory("female");
            QVERIFY(catalogueLoaded(booth));
            Road::firstFrame();
            // Cards and preview load their pictures separately. All of them must be finished, or
            // the image would depend on timing.
            QVERIFY(booth.runUntil([&] {
                return picturesLoaded(asCards(screen->modelCards())) && picturesLoaded(asCards(screen->styleCards())) &&
                       !screen->preview()->modelPicture()->isLoading() && !screen->preview()->framePicture()->isLoading();
            }));
            // Keyboard mode is set before the focus moves to the second style card, which is not
            // the chosen one, so focus and choice can be told apart in the image.
            InputModality::instance().setMode(InputModality::Mode::keyboard);
            screen->styleCards()[1]->setFocus();
            QTest::qWait(300);
            QVERIFY(!saveScreenshot(booth.app.get(), "selection_online_" + language).isEmpty());
        }
        {
            // Offline with a photo, counting down.
            GuestBooth booth(language);
            booth.wedding.setOfflineMode(true);
            QList<Json> styles = threeStyles(booth);
            WeddingProviderTestAccess::setStyles(booth.wedding, styles);
            Road::capturePhoto(booth.wedding);
            SelectionScreen* screen = openSelection(booth);
            Road::firstFrame();
            // One of the three seconds passes, so the button is caught in the middle of the
            // countdown.
            booth.api.clock.clock.advance(1000);
            QVERIFY(booth.runUntil([&] { return !screen->preview()->photoPicture()->isLoading() &&
                                                picturesLoaded(asCards(screen->styleCards())); }));
            // Guards the subject of the image: had the countdown run out, the screenshot would
            // show the confirm button under a countdown name.
            QVERIFY(screen->countdownSeconds() > 0);
            QTest::qWait(250);
            QVERIFY(!saveScreenshot(booth.app.get(), "selection_offline_countdown_" + language).isEmpty());
        }
        {
            // A two-photo style before a photo: the placeholder tagged in its
            // first slot, the model beside it.
            GuestBooth booth(language);
            serveModelsByGender(booth);
            // The single slot is left empty, and the two slots come from gridList. They span 60 to
            // 560 and 640 to 1140 of a width of 1200, leaving margins of 60 and a gap of 80.
            Json two = Road::style(booth, 20, "Strip", QSize(1200, 900), QRect(0, 0, 0, 0));
            two["gridType"] = 2;
            two["gridList"] = Json::array({Json::object({{"x", 60}, {"y", 120}, {"width", 500}, {"height", 660}}),
                                           Json::object({{"x", 640}, {"y", 120}, {"width", 500}, {"height", 660}})});
            // The second style keeps the style panel on screen, which is hidden when there is only
            // one.
            WeddingProviderTestAccess::setStyles(booth.wedding, {two, threeStyles(booth)[1]});
            SelectionScreen* screen = openSelection(booth);
            QVERIFY(catalogueLoaded(booth));
            Road::firstFrame();
            QVERIFY(booth.runUntil([&] { return !screen->preview()->modelPicture()->isLoading() &&
                                                picturesLoaded(asCards(screen->styleCards())) &&
                                                picturesLoaded(asCards(screen->modelCards())); }));
            QCOMPARE(idOf(booth.wedding.selectedStyle(), "styleId"), QString("20"));
            QTest::qWait(250);
            QVERIFY(!saveScreenshot(booth.app.get(), "selection_two_slot_" + language).isEmpty());
        }
    }
};

// The Q_OBJECT class is defined in a .cpp, so its moc output must be included below, after the
// class, or the test slots would not link.
LUMORA_TEST_MAIN(TestSelectionScreen)
#include "tst_selection_screen.moc"
