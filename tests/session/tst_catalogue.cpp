/*
 * Checks how a WeddingProvider loads styles and models, fills the image cache from them and binds
 * the device, against a fake backend on the loopback interface. A typical test prepares the
 * backend's answers, creates the provider, starts a task and runs the fixture's loop until the
 * task ends. It then compares what the provider holds with the requests the backend counted. Model
 * ids are derived from the category, so an id in a result tells which request it came from. Lists
 * are flattened to comma-joined ids, which lets a table row state a whole list as one text.
 */
#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include "api/api_fixture.h"
#include "session/wedding_provider.h"
#include "session_fixture.h"
#include "support/small_tmpfs.h"
#include "support/test_main.h"

namespace {

const QString kStylesPath = QStringLiteral("/api/app/b/product/style/list");
const QString kModelsPath = QStringLiteral("/api/app/b/product/model/list");
const QString kBindPath = QStringLiteral("/api/app/b/device/bind");

// Parsing runs with exceptions off, so malformed text comes back as a discarded value. qFatal then
// ends the whole run, because a test that went on with a broken fixture would report a misleading
// failure.
Json parse(const char* text) {
    Json value = Json::parse(text, nullptr, false);
    if (value.is_discarded()) qFatal("bad fixture JSON: %s", text);
    return value;
}

// Styles of every grid type; the one- and two-photo ones share their frame.
Json fourStyles() {
    // The grid type comes as a number, as text and as a map with a code, so rows that expect "1,2"
    // cover those forms too. The empty url in style 1 must not count as a picture: the total of 18
    // in preloadAll() leaves it out.
    return parse(R"([
        {"styleId": 1, "gridType": 1, "styleImageUrl": "/files/frame.png", "exampleImageUrl": "/files/ex1.jpg",
         "imageList": [{"url": "/files/deco.png"}, {"url": ""}]},
        {"styleId": 2, "gridType": "TWO", "styleImageUrl": "/files/frame.png", "backImageUrl": "/files/back2.png"},
        {"styleId": 3, "gridType": 3, "styleImageUrl": "/files/frame3.png"},
        {"styleId": 4, "gridType": {"code": 4}}
    ])");
}

// Two models per category: one with both pictures, one with its logo only.
Json modelsOf(int gender) {
    // Ids are ten times the category, plus one for the second model: category 2 gives 20 and 21,
    // category 0 gives 0 and 1. The category is also part of the file names, so a download can be
    // traced back to its category.
    const std::string g = std::to_string(gender);
    return Json::array({Json::object({{"modelId", gender * 10},
                                      {"modelImage", "/files/m" + g + ".jpg"},
                                      {"logoImageUrl", "/files/logo" + g + ".jpg"}}),
                        Json::object({{"modelId", gender * 10 + 1}, {"logoImageUrl", "/files/logo" + g + "b.jpg"}})});
}

// The reply is computed from the category in the request body instead of being scripted, so it
// stays right whatever order the provider asks in. A request without a category is treated as -1
// and gets the ids -10 and -9, which no test expects.
void serveModels(FakeBackend& backend) {
    backend.handle(kModelsPath, [](const LoopbackRequest& request) {
        return LoopbackReply::envelope(0, "success", modelsOf(request.json.value("gender", -1)));
    });
}

// Joins the values in list order, so a comparison checks the order as well as the content. An
// empty list gives an empty text.
QString ids(const QList<Json>& items, const char* key) {
    QStringList out;
    for (const Json& item : items) out << jsonDump(item.value(key, Json()));
    return out.join(',');
}

// A missing item gives the text "null", which lets a table row express "nothing selected" in the
// same column as an id.
QString idOf(const std::optional<Json>& item, const char* key) {
    return item ? jsonDump(item->value(key, Json())) : QString("null");
}

// Lists the categories in the order the backend holds the requests, repeats included, so a
// needless second request shows up in a comparison. -1 marks a request that named no category.
QList<int> requestedGenders(const FakeBackend& backend) {
    QList<int> genders;
    for (const LoopbackRequest& request : backend.requestsTo(kModelsPath)) genders << request.json.value("gender", -1);
    return genders;
}

}  // namespace

// Qt Test runs a slot once for every row of the slot with the same name plus "_data". Tests that
// need the backend create their own fixture and provider, so no catalogue or cache carries over
// from one row to the next.
class TestCatalogue : public QObject {
    Q_OBJECT
private slots:
    // The provider starts each row with style 900 selected and listed. An expected "900" therefore
    // means that the old value was kept, and an empty list means that the answer replaced it.
    void fetchStyles_data() {
        QTest::addColumn<QByteArray>("answer");  // the reply body
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("styles");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QString>("error");  // "*": any text
        QTest::addColumn<QString>("skipped");  // the warning naming a record left out
        // The same four styles are wrapped in two ways, as a bare array under "data" and as a page
        // with "records" inside "data". Both must give the same result.
        const QByteArray list = QByteArray(R"({"code":0,"data":)") + fourStyles().dump().c_str() + "}";
        const QByteArray page = QByteArray(R"({"code":0,"data":{"records":)") + fourStyles().dump().c_str() + "}}";
        QTest::newRow("one- and two-photo styles kept") << list << 200 << "1,2" << "1" << "null" << "";
        QTest::newRow("a page of styles") << page << 200 << "1,2" << "1" << "null" << "";
        // A successful answer without usable styles empties the list but leaves the selected style
        // alone. A refusal, further down, leaves both as they were.
        QTest::newRow("no data") << QByteArray(R"({"code":0})") << 200 << "" << "900" << "null" << "";
        QTest::newRow("only strips") << QByteArray(R"({"code":0,"data":[{"styleId":3,"gridType":3}]})") << 200 << ""
                                     << "900" << "null" << "";
        QTest::newRow("refused") << QByteArray(R"({"code":401,"message":"活动已结束"})") << 200 << "900" << "900"
                                 << "活动已结束" << "";
        QTest::newRow("refused without a message") << QByteArray(R"({"code":1})") << 200 << "900" << "900"
                                                   << "获取模板失败" << "";
        // One bad record costs only itself.
        QTest::newRow("item not a map") << QByteArray(R"({"code":0,"data":[{"styleId":5},7]})") << 200 << "5"
                                        << "5" << "null" << "#1: template value \"style\" must be a map, not number";
        // The middle record is dropped for its numeric name while its neighbours stay, which gives
        // "1,3". The warning counts records from 0, so the second one is "#1".
        QTest::newRow("a number where the name is text")
            << QByteArray(R"({"code":0,"data":[{"styleId":1},{"styleId":2,"styleName":12},{"styleId":3,"gridType":2}]})")
            << 200 << "1,3" << "1" << "null"
            << "#1 styleId=2: template value \"styleName\" must be a text, not number";
        // The position is counted within the page's records. The warning quotes an id that is
        // text, and adds the style's name when that can be read.
        QTest::newRow("an id that is text, on a page")
            << QByteArray(R"({"code":0,"data":{"records":[{"styleId":"7","styleName":"Spring"},{"styleId":8}]}})")
            << 200 << "8" << "8" << "null"
            << "#0 styleId=\"7\" \"Spring\": template value \"styleId\" must be an integer, not string";
        QTest::newRow("server failure") << QByteArray("down") << 500 << "900" << "900" << "*" << "";
    }
    void fetchStyles() {
        QFETCH(QByteArray, answer);
        QFETCH(int, status);
        QFETCH(QString, styles);
        QFETCH(QString, selected);
        QFETCH(QString, error);
        QFETCH(QString, skipped);
        ApiFixture f;
        QVERIFY(f.started);
        f.backend.script(kStylesPath, {LoopbackReply::text(answer, status, "application/json")});
        WeddingProvider provider;
        WeddingProviderTestAccess::fillCatalogue(provider);
        // Besides clearing the error text this gives the session a photo. The check below makes
        // sure that an error found later was set by fetchStyles().
        provider.setCapturedPhoto("photo", {}, QImage(), 8);  // clears the error text
        QVERIFY(!provider.errorMessage());

        // The task runs up to its first suspension inside startTask(), so the loading flag must
        // already be set before the loop has turned once.
        const auto task = startTask(provider.fetchStyles());
        QVERIFY(provider.isLoadingStyles());
        // The returned task is dropped on purpose. If this call were not ignored, the request
        // count below would be 2.
        provider.fetchStyles();  // ignored while one runs
        QVERIFY(f.loop.runUntil([&] { return task->done; }));
        QVERIFY(!task->error);
        QVERIFY(!provider.isLoadingStyles());
        // Checked after the first task has ended, so it counts requests for the whole load and not
        // just those sent at the start.
        QCOMPARE(f.backend.requestCount(kStylesPath), 1);
        QCOMPARE(ids(provider.styles(), "styleId"), styles);
        QCOMPARE(idOf(provider.selectedStyle(), "styleId"), selected);
        if (error == "*") {
            QVERIFY(!provider.errorMessage().value_or("").isEmpty());
        } else {
            QCOMPARE(provider.errorMessage().value_or("null"), error);
        }
        const QString warning = "[W] ";
        // The log holds other lines as well, so only those about a skipped template are compared.
        // One bad record must give exactly one such line, at warning level.
        const QStringList skips = f.logText().split('\n').filter("跳过无法解析的模板");
        if (skipped.isEmpty()) {
            QCOMPARE(skips, QStringList());
        } else {
            QCOMPARE(skips.size(), 1);
            QVERIFY2(skips[0].startsWith(warning) &&
                         skips[0].endsWith("[WeddingProvider] 跳过无法解析的模板 " + skipped),
                     qPrintable(skips[0]));
        }
    }

    // Offline mode filters what availableStyles() returns and leaves the stored list untouched. Of
    // styles 1 and 2 just the one-photo style 1 remains on offer, while styles() still returns
    // both.
    void availableStylesOffline() {
        ApiFixture f;
        QVERIFY(f.started);
        f.backend.script(kStylesPath, {LoopbackReply::envelope(0, "success", fourStyles())});
        WeddingProvider provider;
        QVERIFY(f.run(provider.fetchStyles()).done);
        QCOMPARE(ids(provider.availableStyles(), "styleId"), QString("1,2"));
        provider.setOfflineMode(true);
        QCOMPARE(ids(provider.availableStyles(), "styleId"), QString("1"));
        QCOMPARE(ids(provider.styles(), "styleId"), QString("1,2"));
    }

    // Before the call the provider lists and selects model 700 under category 1. The rows then ask
    // for category 2 with different contents in the cache.
    void fetchModels_data() {
        QTest::addColumn<QString>("cache");  // "none", "empty" or "models"
        QTest::addColumn<bool>("refused");
        QTest::addColumn<int>("requests");
        QTest::addColumn<QString>("models");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QString>("error");
        QTest::newRow("not cached") << "none" << false << 1 << "20,21" << "20" << "null";
        QTest::newRow("cached with models: no request") << "models" << false << 0 << "99" << "99" << "null";
        // An empty cached list does not count as an answer here: the category is requested again.
        // The preload treats the same state differently and skips it.
        QTest::newRow("cached empty: asked again") << "empty" << false << 1 << "20,21" << "20" << "null";
        // A refusal leaves the list empty, since the old models belong to another category, yet
        // the selected model 700 stays.
        QTest::newRow("refused") << "none" << true << 1 << "" << "700" << "获取模型失败";
    }
    void fetchModels() {
        QFETCH(QString, cache);
        QFETCH(bool, refused);
        QFETCH(int, requests);
        QFETCH(QString, models);
        QFETCH(QString, selected);
        QFETCH(QString, error);
        ApiFixture f;
        QVERIFY(f.started);
        if (refused) {
            // The answer has a code but no message, so the error expected is the provider's own
            // fallback text.
            f.backend.script(kModelsPath, {LoopbackReply::json(Json::object({{"code", 3}}))});
        } else {
            serveModels(f.backend);
        }
        WeddingProvider provider;
        WeddingProviderTestAccess::fillCatalogue(provider);
        if (cache == "models") WeddingProviderTestAccess::cacheModels(provider, 2, {Json::object({{"modelId", 99}})});
        if (cache == "empty") WeddingProviderTestAccess::cacheModels(provider, 2, {});

        const auto task = startTask(provider.fetchModels(2));
        // A category served from the cache finishes inside startTask(), so the loading flag is
        // already down at this point. With a request pending it must be up.
        QCOMPARE(provider.isLoadingModels(), requests > 0);
        QVERIFY(f.loop.runUntil([&] { return task->done; }));
        QVERIFY(!provider.isLoadingModels());
        // The category changes even when the request is refused, so the chosen tab does not jump
        // back on an error.
        QCOMPARE(provider.selectedGender(), 2);
        QCOMPARE(f.backend.requestCount(kModelsPath), requests);
        QCOMPARE(ids(provider.models(), "modelId"), models);
        QCOMPARE(idOf(provider.selectedModel(), "modelId"), selected);
        QCOMPARE(provider.errorMessage().value_or("null"), error);
        // The per-category cache must agree with the list on show. A refused request has no list
        // to compare, so that row is left out.
        if (!refused) QCOMPARE(ids(provider.modelsByGender(2).value(), "modelId"), models);
    }

    // The preload can show a category's models before the screen's own
    // request for them answers: a model the guest tapped meanwhile stays
    // chosen when that answer comes; one the answer does not hold gives way
    // to its first model.
    void aModelChosenWhileItsListLoads_data() {
        // The answer holds models 20 and 21. A tapped id of 21 is therefore in it and 7 is not,
        // and in the second case the first model, 20, takes over.
        QTest::addColumn<int>("tapped");
        QTest::addColumn<bool>("askedAgain");  // the category asked for again during the load
        QTest::addColumn<QString>("selected");
        QTest::newRow("in the answer: kept") << 21 << false << "21";
        QTest::newRow("in the answer, served again from the cache: kept") << 21 << true << "21";
        QTest::newRow("not in the answer: the first") << 7 << false << "20";
        QTest::newRow("not in the answer, served again: the first") << 7 << true << "20";
    }
    void aModelChosenWhileItsListLoads() {
        QFETCH(int, tapped);
        QFETCH(bool, askedAgain);
        QFETCH(QString, selected);
        ApiFixture f;
        QVERIFY(f.started);
        serveModels(f.backend);
        WeddingProvider provider;
        const auto task = startTask(provider.fetchModels(2));
        QVERIFY(provider.isLoadingModels());
        // The model given here has an id and nothing else, unlike the full record in the answer.
        // Keeping the choice thus depends on comparing ids, not whole records.
        provider.setSelectedModel(Json::object({{"modelId", tapped}}));
        // The repeated call must end without waiting, so its task is already done when startTask()
        // returns. It must not disturb the choice made just before.
        if (askedAgain) QVERIFY(startTask(provider.fetchModels(2))->done);
        QVERIFY(f.loop.runUntil([&] { return task->done; }));
        QCOMPARE(ids(provider.models(), "modelId"), QString("20,21"));
        QCOMPARE(idOf(provider.selectedModel(), "modelId"), selected);
    }

    // A category chosen while a list loads is served when that load ends
    // (the latest choice wins), so the tab, the code sent with the render
    // job and the list shown agree.
    void fetchModelsChosenDuringALoad_data() {
        QTest::addColumn<QList<int>>("chosen");  // asked for while the first load runs
        QTest::addColumn<bool>("cached5");       // category 5 already holds a list
        QTest::addColumn<QList<int>>("requested");
        QTest::addColumn<int>("gender");
        QTest::addColumn<QString>("models");
        QTest::newRow("not cached: asked for next") << QList<int>{5} << false << QList<int>{2, 5} << 5 << "50,51";
        QTest::newRow("cached: served from the cache") << QList<int>{5} << true << QList<int>{2} << 5 << "99";
        // Categories 3 and 6 are overtaken before the first load ends, so the backend sees
        // requests for 2 and 5 and none for the two in between.
        QTest::newRow("the latest of several") << QList<int>{3, 6, 5} << false << QList<int>{2, 5} << 5 << "50,51";
        // Choosing the category that is already loading must not lead to a second request for it.
        QTest::newRow("the same category again") << QList<int>{2} << false << QList<int>{2} << 2 << "20,21";
    }
    void fetchModelsChosenDuringALoad() {
        QFETCH(QList<int>, chosen);
        QFETCH(bool, cached5);
        QFETCH(QList<int>, requested);
        QFETCH(int, gender);
        QFETCH(QString, models);
        ApiFixture f;
        QVERIFY(f.started);
        serveModels(f.backend);
        WeddingProvider provider;
        if (cached5) WeddingProviderTestAccess::cacheModels(provider, 5, {Json::object({{"modelId", 99}})});
        QList<bool> loadingWhenNotified;
        // Notes the loading flag as a listener would see it at each notification. The last checks
        // use this to find out when the load was announced as finished.
        connect(&provider, &WeddingProvider::changed, this,
                [&] { loadingWhenNotified << provider.isLoadingModels(); });

        const auto task = startTask(provider.fetchModels(2));
        QVERIFY(provider.isLoadingModels());
        // A call made while a load runs records the choice and returns at once. Serving that
        // choice is left to the first task, which is why the loop below waits for that task alone.
        for (int code : chosen) QVERIFY(startTask(provider.fetchModels(code))->done);
        QVERIFY(f.loop.runUntil([&] { return task->done; }));
        QVERIFY(!task->error);
        QCOMPARE(requestedGenders(f.backend), requested);
        QCOMPARE(provider.selectedGender(), gender);
        QCOMPARE(ids(provider.models(), "modelId"), models);
        // The first id of the expected list is the model that must be selected: "50,51" gives 50.
        QCOMPARE(idOf(provider.selectedModel(), "modelId"), models.section(',', 0, 0));
        QVERIFY(!provider.isLoadingModels());
        // No one hears of the first list once another category was chosen.
        QVERIFY(!loadingWhenNotified.isEmpty());
        // Exactly one notification may show the flag down, and it must be the last. A second one
        // would mean that listeners were told about the list of category 2 before the final one.
        QCOMPARE(loadingWhenNotified.count(false), 1);
        QCOMPARE(loadingWhenNotified.last(), false);
    }

    // The catalogue preload after the selection screen already asked for
    // category 2, and the images it warms the cache with.
    void preloadAll() {
        ApiFixture f;
        QVERIFY(f.started);
        f.backend.script(kStylesPath, {LoopbackReply::envelope(0, "success", fourStyles())});
        serveModels(f.backend);
        // These are 5 style pictures and 3 per category for 7 categories, 26 in total. More are
        // served than the preload should fetch, so an unwanted download succeeds and shows up in
        // the counts.
        QStringList files{"frame.png", "ex1.jpg", "deco.png", "back2.png", "frame3.png"};
        for (int g = 0; g <= 6; ++g) files << QString("m%1.jpg").arg(g) << QString("logo%1.jpg").arg(g) << QString("logo%1b.jpg").arg(g);
        for (const QString& file : files) {
            // One logo is left out so that its download fails. It belongs to a model without a
            // picture of its own, so the preload has to ask for it.
            if (file != "logo6b.jpg") f.backend.serveFile("/files/" + file, "image-" + file.toLatin1(), "image/png");
        }
        ConsoleCapture console;
        WeddingProvider provider;
        QVERIFY(f.run(provider.fetchModels(2)).done);
        // Forgets the waits recorded so far, so the pauses counted below come from the preload.
        f.clock->clearRequestedDelays();

        QVERIFY(f.run(provider.preloadAll()).done);
        // The 2 in front is the earlier request of the selection screen. The preload then goes
        // through 0 to 6 and passes over 2, which already has models.
        QCOMPARE(requestedGenders(f.backend), (QList<int>{2, 0, 1, 3, 4, 5, 6}));
        // One pause belongs to each of the six requested categories; the skipped category 2 adds
        // none.
        QCOMPARE(f.waits().count(WeddingProvider::kModelPreloadPauseMs), 6);
        QCOMPARE(provider.cachedGenders(), (QList<int>{2, 0, 1, 3, 4, 5, 6}));
        // Loading other categories into the cache must not replace the models on show, which
        // belong to category 2.
        QCOMPARE(ids(provider.models(), "modelId"), QString("20,21"));
        QCOMPARE(ids(provider.styles(), "styleId"), QString("1,2"));

        const QString done = "[Preload] Background download session complete.";
        // The task of preloadAll() ends before the image downloads do, so the test waits for the
        // closing console line before it counts anything.
        QVERIFY(f.loop.runUntil([&] { return console.text().contains(done); }));
        // 18 is made up of 4 style pictures (the shared frame, the example, the decoration and the
        // back) and 14 for the models, two for each of 7 categories.
        QCOMPARE(console.linesStartingWith("[Preload] Total unique resources found: "),
                 QStringList{"[Preload] Total unique resources found: 18"});
        // The second number covers each resource not found on disk, the failed one included. That
        // is why it says 18 although 17 files arrived.
        QCOMPARE(console.linesStartingWith(done),
                 QStringList{"[Preload] Background download session complete. [Cached: 0, Downloaded: 18]"});
        // The shared frame once; a model's own picture, else its logo; no strip frame.
        QCOMPARE(f.backend.requestCount("/files/frame.png"), 1);
        QCOMPARE(f.backend.requestCount("/files/m3.jpg"), 1);
        QCOMPARE(f.backend.requestCount("/files/logo3.jpg"), 0);
        QCOMPARE(f.backend.requestCount("/files/logo3b.jpg"), 1);
        QCOMPARE(f.backend.requestCount("/files/frame3.png"), 0);
        const QString missing = f.backend.origin() + "/files/logo6b.jpg";
        QCOMPARE(console.linesStartingWith("[Preload] Failed to download resource: "),
                 QStringList{"[Preload] Failed to download resource: " + missing + ", error: HTTP 404"});
        // A pause after each good download only.
        QCOMPARE(f.waits().count(WeddingProvider::kResourcePreloadPauseMs), 17);
        // The first download is the frame of the first style, so styles come before models.
        // value(0) gives an empty text if no such line exists, which fails the comparison without
        // reading past the end.
        const QString first = f.backend.origin() + "/files/frame.png";
        QCOMPARE(console.linesStartingWith("[Preload] Downloading resource: ").value(0),
                 "[Preload] Downloading resource: " + first);

        // Everything is on disk now but the missing one.
        console.text();
        const int before = int(f.backend.requests().size());
        QVERIFY(f.run(provider.preloadResources()).done);
        // The capture keeps the lines of the first run, so the second run is over when two closing
        // lines are there. Its own line is the one at index 1.
        QVERIFY(f.loop.runUntil([&] { return console.linesStartingWith(done).size() == 2; }));
        QCOMPARE(console.linesStartingWith(done).value(1),
                 QString("[Preload] Background download session complete. [Cached: 17, Downloaded: 1]"));
        // The single extra request is for the logo that failed before: a failed download leaves
        // nothing in the cache that would stop a new attempt.
        QCOMPARE(int(f.backend.requests().size()), before + 1);
    }

    void preloadSkipsCachedCategoriesAndGoesOnAfterFailures() {
        ApiFixture f;
        QVERIFY(f.started);
        f.backend.script(kStylesPath, {LoopbackReply::envelope(0, "success", Json::array())});
        f.backend.handle(kModelsPath, [](const LoopbackRequest& request) {
            const int gender = request.json.value("gender", -1);
            // Three kinds of poor answer are mixed in: a server failure for 3, a refusal for 4 and
            // a successful but empty list for 5. None may stop the categories after it.
            if (gender == 3) return LoopbackReply::text("down", 500);
            if (gender == 4) return LoopbackReply::json(Json::object({{"code", 1}, {"message", "no"}}));
            return LoopbackReply::envelope(0, "success", gender == 5 ? Json::array() : modelsOf(gender));
        });
        ConsoleCapture console;
        WeddingProvider provider;
        // An empty list is enough for the preload to skip category 0, so the requests start at 1.
        WeddingProviderTestAccess::cacheModels(provider, 0, {});
        QVERIFY(f.run(provider.preloadAll()).done);
        QCOMPARE(requestedGenders(f.backend), (QList<int>{1, 2, 3, 4, 5, 6}));
        // The pause follows failed and refused requests too, so six requests give six pauses.
        QCOMPARE(f.waits().count(WeddingProvider::kModelPreloadPauseMs), 6);
        // Refused and failed categories are asked again by the next preload.
        QCOMPARE(provider.cachedGenders(), (QList<int>{0, 1, 2, 5, 6}));
        // The server failure is the one that gets a console line. The refusal of category 4 is
        // passed over without one, hence one line in total and that one for 3.
        QCOMPARE(console.linesStartingWith("Preload failed for gender ").size(), 1);
        QVERIFY(console.linesStartingWith("Preload failed for gender 3: ").size() == 1);
        // Category 1 is the selected one: its models and first model are chosen.
        QCOMPARE(ids(provider.models(), "modelId"), QString("10,11"));
        QCOMPARE(idOf(provider.selectedModel(), "modelId"), QString("10"));
        QVERIFY(f.run(provider.preloadAll()).done);
        // The first six entries belong to the first run. The second asks for 3 and 4 alone,
        // because the empty answer for 5 was stored.
        QCOMPARE(requestedGenders(f.backend).mid(6), (QList<int>{3, 4}));
    }

    void supportQrFileName_data() {
        // The name is a fixed stem plus the extension found in the address. Where the extension
        // does not qualify, "jpg" is used, so the result is a plain file name in each of these
        // rows.
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("name");
        QTest::newRow("png with a query") << "https://cdn.test/help/qr.png?x=1" << "support_qr.png";
        QTest::newRow("upper case") << "https://cdn.test/qr.JPEG" << "support_qr.JPEG";
        // Nine characters is the longest extension kept; with ten the fallback applies. Letter
        // case is preserved, as the row above shows.
        QTest::newRow("nine characters") << "https://cdn.test/qr.abcdefghi" << "support_qr.abcdefghi";
        QTest::newRow("ten characters") << "https://cdn.test/qr.abcdefghij" << "support_qr.jpg";
        QTest::newRow("nothing after the dot") << "https://cdn.test/qr.?v=2" << "support_qr.jpg";
        QTest::newRow("no extension, dots in the host") << "https://127.0.0.1:8443/qr" << "support_qr.jpg";
        // What follows the last dot here is "/etc/passwd". Taken over as an extension it would put
        // separators into the name and point outside the documents folder.
        QTest::newRow("path climbing out") << "https://cdn.test/a.x/../../../../etc/passwd" << "support_qr.jpg";
        QTest::newRow("encoded separators") << "https://cdn.test/a.%2e%2e%2fpasswd" << "support_qr.jpg";
        // A query is cut off before the extension is read, but a fragment is not. "png#top"
        // therefore does not qualify and gives the fallback.
        QTest::newRow("fragment") << "https://cdn.test/qr.png#top" << "support_qr.jpg";
        QTest::newRow("not ASCII") << "https://cdn.test/qr.ｐｎｇ" << "support_qr.jpg";
        // An end anchor in a regular expression can also match just before a final line break.
        // This row makes sure that such a match is not accepted.
        QTest::newRow("line break") << "https://cdn.test/qr.png\n" << "support_qr.jpg";
    }
    void supportQrFileName() {
        QFETCH(QString, address);
        QFETCH(QString, name);
        QCOMPARE(WeddingProvider::supportQrFileName(address), name);
    }

    // The support image is an extra: when its download fails the device is bound all the same and
    // the session shows no error. The failure appears in the console line alone.
    void bindDevice_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("bound");
        QTest::addColumn<QString>("qrFile");  // in the documents folder; empty: none
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("line");
        QTest::newRow("with a support image")
            << QByteArray(R"({"code":0,"data":{"orgName":"Studio","helpWxQrcode":{"url":"/files/help.png?x=1"}}})")
            << true << "support_qr.png" << "null" << "";
        QTest::newRow("without data") << QByteArray(R"({"code":0})") << true << "" << "null" << "";
        QTest::newRow("support image missing")
            << QByteArray(R"({"code":0,"data":{"helpWxQrcode":{"url":"/files/gone.png"}}})") << true << ""
            << "null" << "[bindDevice] ❌ Critical error caught in helpWxQrcode block: HTTP 404";
        QTest::newRow("refused") << QByteArray(R"({"code":1001,"message":"账号或密码错误"})") << false << ""
                                 << "账号或密码错误" << "";
        QTest::newRow("refused without a message") << QByteArray(R"({"code":2})") << false << "" << "绑定失败" << "";
    }
    void bindDevice() {
        QFETCH(QByteArray, answer);
        QFETCH(bool, bound);
        QFETCH(QString, qrFile);
        QFETCH(QString, error);
        QFETCH(QString, line);
        ApiFixture f;
        QVERIFY(f.started);
        QVERIFY(f.run(f.api().init()).done);
        f.backend.script(kBindPath, {LoopbackReply::text(answer, 200, "application/json")});
        f.backend.serveFile("/files/help.png", "new support image", "image/png");
        // An earlier copy is replaced.
        const QDir documents(f.home.documents());
        QVERIFY(documents.mkpath("."));
        // The old copy is placed in every row. Rows without a new image therefore also prove that
        // a file left in the folder is not taken for the support image of this binding.
        QFile old(documents.filePath("support_qr.png"));
        QVERIFY(old.open(QIODevice::WriteOnly) && old.write("old") == 3);
        old.close();

        ConsoleCapture console;
        WeddingProvider provider;
        const auto outcome = f.run(provider.bindDevice("operator", "secret-pass"));
        QVERIFY(outcome.done && !outcome.error);
        QCOMPARE(*outcome.value, bound);
        QCOMPARE(provider.isDeviceBound(), bound);
        // The binding must reach the stored preferences as well as the provider. After a refusal a
        // missing entry counts as false.
        QCOMPARE(PreferenceStore::instance().getBool("isDeviceBound").value_or(false), bound);
        QCOMPARE(provider.errorMessage().value_or("null"), error);
        if (qrFile.isEmpty()) {
            QVERIFY(!provider.supportQrPath());
            QVERIFY(!PreferenceStore::instance().contains("supportQrPath"));
        } else {
            const QString path = documents.filePath(qrFile);
            QCOMPARE(provider.supportQrPath(), std::optional<QString>(path));
            QCOMPARE(PreferenceStore::instance().getString("supportQrPath"), std::optional<QString>(path));
            QFile copy(path);
            QVERIFY(copy.open(QIODevice::ReadOnly));
            QCOMPARE(copy.readAll(), QByteArray("new support image"));
        }
        QCOMPARE(console.linesStartingWith("[bindDevice] ❌"), line.isEmpty() ? QStringList() : QStringList{line});
        // Neither the password nor its MD5 digest may appear on the console, since the digest is
        // derived from the password and is just as confidential.
        QVERIFY(!console.text().contains("secret-pass"));
        QVERIFY(!console.text().contains(ApiService::md5Hex("secret-pass")));
    }

    // On a documents folder that fills up (a small tmpfs, as root) the
    // binding holds, the earlier support image stays whole, and the line
    // names the full disk.
    void aFullDiskKeepsTheEarlierSupportImage() {
        ApiFixture f;
        QVERIFY(f.started);
        // The small file system is mounted on the documents folder, so filling it affects nothing
        // else. Where it cannot be mounted, the next line skips the test.
        SmallTmpfs fs(f.home.documents());
        SKIP_WITHOUT_TMPFS(fs);
        QVERIFY(f.run(f.api().init()).done);
        f.backend.script(kBindPath, {LoopbackReply::text(
            R"({"code":0,"data":{"helpWxQrcode":{"url":"/files/help.png"}}})", 200, "application/json")});
        f.backend.serveFile("/files/help.png", "new support image", "image/png");
        const QString path = QDir(f.home.documents()).filePath("support_qr.png");
        {
            // The block closes the file before the disk is filled, so the old bytes are written
            // out while there is still room.
            QFile old(path);
            QVERIFY(old.open(QIODevice::WriteOnly) && old.write("old") == 3);
        }
        QVERIFY(fs.fill());

        ConsoleCapture console;
        WeddingProvider provider;
        const auto outcome = f.run(provider.bindDevice("operator", "secret-pass"));
        QVERIFY(outcome.done && !outcome.error);
        // A failed write of the image must not undo the binding, and no path may be reported for
        // an image that was not stored.
        QVERIFY(*outcome.value);
        QVERIFY(!provider.supportQrPath());
        QCOMPARE(console.linesStartingWith("[bindDevice] ❌"),
                 QStringList{"[bindDevice] ❌ Critical error caught in helpWxQrcode block: cannot write " +
                             path + ": 存储空间不足"});
        QFile kept(path);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        // The old content survives only if the new image is not written straight over the file:
        // opening it for writing would already have cut it to nothing.
        QCOMPARE(kept.readAll(), QByteArray("old"));
    }

    // An attempt starts without the error of the one before, and a success
    // leaves none.
    void bindingClearsAnEarlierError() {
        ApiFixture f;
        QVERIFY(f.started);
        QVERIFY(f.run(f.api().init()).done);
        // The two answers are used in order: the first attempt is refused, the second succeeds.
        f.backend.script(kBindPath, {LoopbackReply::envelope(1001, "账号或密码错误"), LoopbackReply::envelope(0, "ok")});
        WeddingProvider provider;
        QVERIFY(!*f.run(provider.bindDevice("operator", "wrong")).value);
        QCOMPARE(provider.errorMessage(), std::optional<QString>("账号或密码错误"));

        QList<std::optional<QString>> seen;
        // Records the error text at every notification during the second attempt. Checking just
        // the end state would miss an old error still on show while the attempt runs.
        QObject::connect(&provider, &WeddingProvider::changed, [&] { seen << provider.errorMessage(); });
        QVERIFY(*f.run(provider.bindDevice("operator", "secret-pass")).value);
        QVERIFY(!provider.errorMessage());
        QVERIFY(!seen.isEmpty());
        QVERIFY(!seen.first());  // cleared as the attempt started
    }
};

// The class with Q_OBJECT is defined in this source file, so the output of moc has to be included
// after it for the program to link.
LUMORA_TEST_MAIN(TestCatalogue)
#include "tst_catalogue.moc"
