/*
 * Runs the event form against a scripted backend and checks its model and frame rows: which picker
 * opens, what a confirmed or closed picker leaves in the form, and which snack bars appear. The
 * fixture supplies products, event detail, models and frames, and opens the screen through the
 * router. A test taps a row's button, works in the drawer and then compares the ids held by the
 * form with the cards on screen. The form's lists change first and the cards follow in the event
 * loop, so events are processed before cards are counted.
 */
#include <QScrollArea>
#include <QScrollBar>

#include "console/ui/activity_models_frames.h"
#include "console/ui/create_activity_screen.h"
#include "picker_fixture.h"
#include "support/test_main.h"

namespace {

const QString kDetailPath = QStringLiteral("/gm/product/detail");
const QString kProductsPath = QStringLiteral("/gm/service/product/select/list");

// The two products differ on purpose. Product 5 names its categories in two shapes, 2 as a plain
// number and 5 as a text inside "detail", and gives its price as a text. Product 6 has a numeric
// price and no categories at all, which leads to the default ones.
const char* kProducts = R"({"code":0,"data":{"records":[
    {"serviceProductId":5,"name":"婚礼全天套餐","serviceDuration":24,"orderPrice":"1999",
     "modelCategories":[{"category":2},{"detail":{"category":"5"}}]},
    {"serviceProductId":6,"name":"两小时快拍","serviceDuration":2,"orderPrice":299.5}]}})";

AppModel model(qint64 id, qint64 category = 2) {
    AppModel m;
    m.modelId = id;
    m.modelName = QStringLiteral("模型 %1").arg(id);
    m.category = category;
    return m;
}

TemplateStyle frame(qint64 id) {
    TemplateStyle s;
    s.styleId = id;
    s.styleName = QStringLiteral("相框 %1").arg(id);
    return s;
}

struct FormFixture : PickerFixture {
    explicit FormFixture(const QString& language = QStringLiteral("zh")) : PickerFixture(language) {
        backend.script(kProductsPath, {LoopbackReply::json(Json::parse(kProducts))});
        // The detail is read when the request arrives, not when the handler is set, so a test can
        // fill it in after building the fixture, as long as it does so before open(id).
        backend.handle(kDetailPath, [this](const LoopbackRequest&) {
            return LoopbackReply::envelope(0, "ok", detail);
        });
        // The picker offers models 31 to 33 and frames 41 to 43. These stay clear of the ids 11
        // and 21 that the event detail already holds, so an id in the form tells where it came
        // from.
        for (int i = 1; i <= 3; ++i)
            models.push_back(modelRecord(30 + i, QStringLiteral("新模型 %1").arg(i)));
        for (int i = 1; i <= 3; ++i) {
            styles.push_back(Json{{"styleId", 40 + i},
                                  {"styleName", QStringLiteral("新相框 %1").arg(i).toStdString()}});
        }
    }
    // With an id the route carries "productId" and the screen opens that event; without one it
    // opens an empty form. It returns once the form view is up, so callers may use the rows at
    // once.
    CreateActivityScreen* open(std::optional<qint64> id = std::nullopt) {
        QVariantMap extra;
        if (id) extra.insert("productId", *id);
        router().push("/create_activity", extra);
        screen = qobject_cast<CreateActivityScreen*>(router().currentScreen());
        waitFor([&] { return screen->view() == CreateActivityScreen::View::form; });
        settle(0);
        return screen;
    }
    ActivityModelsFrames* rows() const { return screen->modelsFrames(); }
    // Null both when no dialog is open and when the top one is something other than a picker,
    // which is how the tests state that a tap opened nothing.
    PaginatedPicker* topDrawer() {
        DialogRoute* top = overlay().topDialog();
        return top ? qobject_cast<PaginatedPicker*>(top->content()) : nullptr;
    }
    PaginatedPicker* openDrawer(QAbstractButton* select) {
        // The base class must be named here, because the open() above hides the one in
        // PickerFixture.
        return PickerFixture::open([&] { tap(select); });
    }
    QList<qint64> modelIds() const {
        QList<qint64> ids;
        for (const AppModel& m : screen->form().appModelList) ids << m.modelId;
        return ids;
    }
    QList<qint64> frameIds() const {
        QList<qint64> ids;
        for (const TemplateStyle& s : screen->form().styleList) ids << s.styleId;
        return ids;
    }

    Json detail;
    QPointer<CreateActivityScreen> screen;
};

const char* kEffectiveDetail =
    R"({"name":"Alex & Sam 的婚礼","password":123456,"status":1,"serviceProductId":5,
    "startTime":"2025-05-01 09:30:00","endTime":"2025-05-02 12:00:00",
    "appModelList":[{"modelId":11,"modelName":"星光","category":2}],"styleList":[{"styleId":21,"styleName":"粉彩"}]})";

}  // namespace

class TestActivityModelsFrames : public QObject {
    Q_OBJECT
private slots:
    // A locked event: the model button and the model cards' remove buttons
    // only warn; frames can still be picked and removed.
    void lockedEvent() {
        FormFixture f;
        f.detail = Json::parse(kEffectiveDetail);
        f.open(7);
        QVERIFY(f.screen->form().isLocked);
        QCOMPARE(f.rows()->modelCards().size(), 1);
        f.tap(f.rows()->modelSelectButton());
        f.settle();
        QVERIFY(!f.topDrawer());
        f.tap(f.rows()->modelCards()[0]->removeButton());
        QCOMPARE(f.modelIds(), (QList<qint64>{11}));
        // One warning from the select button and one from the remove button; the model list itself
        // is unchanged.
        QCOMPARE(f.snackBars.size(), 2);
        for (const auto& bar : f.snackBars) QCOMPARE(bar.second, SnackBarTone::lockWarning);

        PaginatedPicker* drawer = f.openDrawer(f.rows()->frameSelectButton());
        QVERIFY(drawer);
        // The frames are requested for product 5, the one named in the event's detail.
        QCOMPARE(jsonDump(f.lastRequest(PickerFixture::kStyles)["serviceProductId"]),
                 QString(R"(5)"));
        QVERIFY(f.rowOf(drawer, 41));
        f.tap(f.rowOf(drawer, 41));
        f.tap(drawer->confirmButton());
        f.settle();
        // Closing the drawer and handing its result to the form takes some turns of the event
        // loop, so the ids are waited for. The picked frame joins at the end: 21 stays first and
        // 41 follows.
        QVERIFY(f.waitFor([&] { return f.frameIds().size() == 2; }));
        QCOMPARE(f.frameIds(), (QList<qint64>{21, 41}));
        QApplication::processEvents();
        QCOMPARE(f.rows()->frameCards().size(), 2);
        // The first card belongs to frame 21. Removing it works although the event is locked, and
        // 41 remains.
        f.tap(f.rows()->frameCards()[0]->removeButton());
        QApplication::processEvents();
        QCOMPARE(f.frameIds(), (QList<qint64>{41}));
    }

    // The product's categories go to the picker as they are; a product
    // without any falls back to the eight defaults with the orange snack.
    void categoriesOfTheProduct_data() {
        QTest::addColumn<qint64>("product");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<bool>("snack");
        QTest::newRow("2 and 5") << qint64(5) << QStringList{"第二类", "第五类"} << false;
        QTest::newRow("none") << qint64(6) << QStringList{"第一类", "第二类", "第三类", "第四类",
                                                          "第五类", "第六类", "第七类", "第八类"}
                              << true;
    }
    void categoriesOfTheProduct() {
        QFETCH(qint64, product);
        QFETCH(QStringList, expected);
        QFETCH(bool, snack);
        FormFixture f;
        f.open();
        f.screen->chooseProduct(product);
        auto* drawer = qobject_cast<PaginatedModelSelectionDrawer*>(
            f.openDrawer(f.rows()->modelSelectButton()));
        QVERIFY(drawer);
        QStringList names;
        for (const auto& entry : drawer->categoryList()->entries()) names << entry.text;
        QCOMPARE(names, expected);
        // With no model chosen yet the picker starts on the first category it offers: 2 for
        // product 5, and 1 for product 6 with its defaults.
        QCOMPARE(drawer->selectedCategory(), product == 5 ? 2 : 1);
        QCOMPARE(f.snackBars.size(), snack ? 1 : 0);
        if (snack) {
            QCOMPARE(f.snackBars[0].first, QString("该产品未返回任何分类数据，已回退到默认分类"));
            QCOMPARE(f.snackBars[0].second, SnackBarTone::warning);
        }
    }

    // A picker closed without confirming keeps the list; confirming nothing
    // empties it; the status and cards follow.
    void pickerResults() {
        FormFixture f;
        f.open();
        f.screen->chooseProduct(5);
        // Both models are of category 5, the second one product 5 offers. The picker opening on 5
        // therefore shows that it follows the chosen models and not the first entry in its list,
        // which would be 2.
        f.screen->setChosenModels({model(11, 5), model(12, 5)});
        QApplication::processEvents();
        QCOMPARE(f.rows()->modelStatusText(), QString("已选 2 项"));
        QCOMPARE(f.rows()->modelCards().size(), 2);
        QCOMPARE(f.rows()->frameStatusText(), QString("未选择"));

        auto* drawer = qobject_cast<PaginatedModelSelectionDrawer*>(
            f.openDrawer(f.rows()->modelSelectButton()));
        QVERIFY(drawer);
        QCOMPARE(drawer->selectedCategory(), 5);  // the first model's
        QCOMPARE(drawer->selection().size(), 2);
        f.tap(drawer->closeButton());
        f.settle();
        QVERIFY(!f.topDrawer());
        QCOMPARE(f.modelIds(), (QList<qint64>{11, 12}));

        drawer = qobject_cast<PaginatedModelSelectionDrawer*>(
            f.openDrawer(f.rows()->modelSelectButton()));
        QVERIFY(drawer);
        // Another category clears the selection; confirming it empties the list.
        f.choose(drawer->categoryList(), 2);
        // The new category has to load before the button is read. Its count then says 0, since
        // models 11 and 12 were dropped with the change of category.
        f.waitLoaded(drawer);
        QCOMPARE(drawer->confirmButton()->text(), QString("确认选中的 0 项"));
        f.tap(drawer->confirmButton());
        f.settle();
        QVERIFY(f.waitFor([&] { return f.modelIds().isEmpty(); }));
        QApplication::processEvents();
        QCOMPARE(f.rows()->modelStatusText(), QString("未选择"));
        QVERIFY(f.rows()->modelCards().isEmpty());
    }

    void noProductChosen() {
        FormFixture f;
        f.open();
        // Neither button may open a drawer while there is no product to ask for. The two messages
        // differ in wording, so the compared list also shows that each button gave its own, in the
        // order of the taps.
        f.tap(f.rows()->modelSelectButton());
        f.tap(f.rows()->frameSelectButton());
        f.settle();
        QVERIFY(!f.topDrawer());
        QCOMPARE(f.snackTexts(), (QStringList{"请先选择产品", "请先选择产品/活动"}));
        QCOMPARE(f.snackBars[0].second, SnackBarTone::error);
    }

    void screenshots_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("zh") << "zh";
        QTest::newRow("en") << "en";
    }
    void screenshots() {
        // The row names are the language codes themselves, so the tag serves as the language and
        // the column needs no fetching.
        FormFixture f(QTest::currentDataTag());
        f.open();
        f.screen->chooseProduct(5);
        QList<AppModel> models;
        for (int i = 1; i <= 9; ++i) models << model(i, 2);
        // One overlong name among nine cards shows in the picture how a card copes with it.
        models[0].modelName = QStringLiteral("星光婚纱梦幻白超长名字");
        f.screen->setChosenModels(models);
        f.screen->setChosenFrames({frame(21), frame(22), frame(23)});
        QApplication::processEvents();
        f.settle(0);
        QScrollBar* bar = f.screen->formArea()->verticalScrollBar();
        bar->setValue(bar->maximum());
        f.settle(0);
        // Scrolled to the end a second time, because the maximum can grow while the layout settles
        // after the first move; a single jump could stop short of the last rows.
        bar->setValue(bar->maximum());
        f.settle(0);
        QVERIFY(
            !f.shot(QStringLiteral("console_event_models_") + QTest::currentDataTag()).isEmpty());
    }
};

LUMORA_TEST_MAIN(TestActivityModelsFrames)
#include "tst_activity_models_frames.moc"
