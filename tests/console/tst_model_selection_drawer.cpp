/*
 * Tests the paginated model picker through its own widgets, with backend answers supplied by the
 * test fixture. Most tests start the openModels coroutine, which stays suspended while the drawer
 * is open and then writes the result into a shared slot; meanwhile the test taps, types and waits
 * for loads, and reads the slot, the last request or the rows. A load must be waited for before
 * rows or request bodies are checked, because they change only once it has run. One test shows a
 * bare picker and answers its page loads by hand to control their order, and the label checks need
 * no window at all.
 */
#include <QFuture>
#include <QLineEdit>
#include <QPromise>
#include <qcoro/qcorofuture.h>

#include "app/app_localizations.h"
#include "console/picker_labels.h"
#include "picker_fixture.h"
#include "support/test_main.h"

namespace {

using Opened = std::shared_ptr<std::optional<std::optional<QList<AppModel>>>>;

// The slot has three states: the outer optional is empty while the drawer is open, an empty inner
// optional means it closed without a value, and a list is the confirmed choice. The parameters are
// taken by value because the callers don't await the task: the coroutine frame must own its copies
// once the caller's arguments are gone. For the same reason the slot is a shared pointer, so tests
// that ignore the result can pass a temporary.
QCoro::Task<> openModels(Opened out, QList<AppModel> initial, std::map<int, QString> categories,
                         std::optional<int> initialCategory,
                         QString title = QStringLiteral("选择AI模型")) {
    auto drawer = PaginatedModelSelectionDrawer::open(title, initial, categories, initialCategory);
    // Control returns to the test here; the rest runs only when the drawer closes.
    const std::optional<QList<AppModel>> result = co_await drawer;
    *out = result;
}

// Without a name the id supplies one, so model(7) is called "model 7". The category is not set
// here.
AppModel model(qint64 id, const QString& name = {}) {
    AppModel m;
    m.modelId = id;
    m.modelName = name.isEmpty() ? QStringLiteral("model %1").arg(id) : name;
    return m;
}

// Keeps the list order, so comparing the ids also checks the order of the selection.
QList<qint64> idsOf(const QList<AppModel>& models) {
    QList<qint64> ids;
    for (const AppModel& m : models) ids << m.modelId;
    return ids;
}

// A std::map iterates by key, so 2 is the first category. Tests rely on that when they pass no
// initial category, or one that is no key.
const std::map<int, QString> kTwoCategories{{2, QStringLiteral("第二类")},
                                            {5, QStringLiteral("第五类")}};

}  // namespace

// Qt Test runs each slot once per row of its _data partner, where it has one. Tests that need a
// window build their own fixture, so no selection, request count or snack bar carries over between
// them.
class TestModelSelectionDrawer : public QObject {
    Q_OBJECT
private slots:
    // The drawer stands at the right edge, 800 wide and as high as the
    // window, and slides in from one full width to the right in 300 ms on
    // the booth's clock.
    void slidesInFromTheRight() {
        PickerFixture f;
        Opened out = std::make_shared<std::optional<std::optional<QList<AppModel>>>>();
        openModels(out, {}, kTwoCategories, std::nullopt);
        QApplication::processEvents();
        DialogRoute* route = f.overlay().topDialog();
        QVERIFY(route);
        QWidget* drawer = route->content();
        // This parent carries the route's name and also receives the barrier tap below. The tap at
        // (20, 20) lands left of the drawer only while the host is wider than 820.
        QCOMPARE(drawer->parentWidget()->accessibleName(), QString("ModelSelection"));
        const int host = f.app->width();
        QCOMPARE(drawer->width(), PaginatedPicker::kWidth);
        QCOMPARE(drawer->height(), f.app->height());
        QCOMPARE(drawer->x(), host);
        f.clock->advance(150);
        // Half of the 300 ms has passed, so half of the 800 should be showing: x near host - 400.
        // The slack of 40 accepts host - 440 to host - 360, which leaves the exact easing open.
        QVERIFY2(qAbs(drawer->x() - (host - PaginatedPicker::kWidth / 2)) <= 40,
                 qPrintable(QString::number(drawer->x())));
        f.clock->advance(150);
        QCOMPARE(drawer->x(), host - PaginatedPicker::kWidth);
        QCOMPARE(drawer->geometry().top(), 0);
        // The barrier takes the black at 54 %; a tap on it closes without a value.
        QTest::mouseClick(drawer->parentWidget(), Qt::LeftButton, {}, QPoint(20, 20));
        f.settle();
        QVERIFY(f.waitFor([&] { return out->has_value(); }));
        // The outer optional is filled and the inner one empty: closed, but nothing chosen.
        QVERIFY(!out->value());
    }

    // The rows sit on the edges of the page size of 20. An empty list still counts as one page, 20
    // items fill exactly one, and 21 need a second.
    void pager_data() {
        QTest::addColumn<int>("total");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("nextOn");
        QTest::newRow("none") << 0 << "页 1 / 1 (共 0 项)" << false;
        QTest::newRow("exactly one page") << 20 << "页 1 / 1 (共 20 项)" << false;
        QTest::newRow("one more") << 21 << "页 1 / 2 (共 21 项)" << true;
    }
    void pager() {
        QFETCH(int, total);
        QFETCH(QString, label);
        QFETCH(bool, nextOn);
        PickerFixture f;
        for (int i = 1; i <= total; ++i)
            f.models.push_back(modelRecord(i, QStringLiteral("模型 %1").arg(i)));
        // The callback starts the drawer and open() hands back the picker. The result slot is a
        // temporary because this test never reads it.
        PaginatedPicker* drawer = f.open([] {
            openModels(std::make_shared<std::optional<std::optional<QList<AppModel>>>>(), {},
                       kTwoCategories, std::nullopt);
        });
        QVERIFY(drawer);
        QCOMPARE(drawer->pagerText(), label);
        QVERIFY(!drawer->previousButton()->isEnabled());
        QCOMPARE(drawer->nextButton()->isEnabled(), nextOn);
        QCOMPARE(drawer->emptyLabel()->isVisible(), total == 0);
        QCOMPARE(drawer->rows().size(), std::min(total, 20));
        // Only the row with 21 items has a second page; the others end here.
        if (!nextOn) return;
        f.tap(drawer->nextButton());
        // The tap only starts the load. Checked too early, the rows would still be the 20 of page
        // 1 instead of the single one left over.
        f.waitLoaded(drawer);
        QCOMPARE(jsonDump(f.lastRequest(PickerFixture::kModels)["page"]), QString(R"(2)"));
        QCOMPARE(drawer->rows().size(), 1);
        QCOMPARE(drawer->pagerText(), QString("页 2 / 2 (共 21 项)"));
        QVERIFY(drawer->previousButton()->isEnabled());
        QVERIFY(!drawer->nextButton()->isEnabled());
    }

    // The initial models come first in their order; equal ids are one entry
    // (the later record wins, the place stays); a re-picked model moves last;
    // picked models carry the category they were listed under.
    void selectionOrder() {
        PickerFixture f;
        for (int i = 1; i <= 4; ++i)
            f.models.push_back(modelRecord(10 + i, QStringLiteral("模型 %1").arg(i)));
        Opened out = std::make_shared<std::optional<std::optional<QList<AppModel>>>>();
        PaginatedPicker* drawer = f.open([&] {
            openModels(out,
                       {model(12, "first"), model(0, "no id A"), model(12, "first again"),
                        model(0, "no id B")},
                       kTwoCategories, 5);
        });
        QVERIFY(drawer);
        // 5 is a key of the map, so the very first load already asks for it.
        QCOMPARE(jsonDump(f.lastRequest(PickerFixture::kModels)["category"]), QString(R"(5)"));
        // Four initial models shrink to two entries: 12 "first again", then 0 "no id B". Id 0 is
        // merged like any other id and stays selected although no row shows it.
        QCOMPARE(drawer->confirmButton()->text(), QString("确认选中的 2 项"));
        QVERIFY(f.rowOf(drawer, 12)->isSelected());
        // The selection starts as 12, 0. The taps turn it into 12, 0, 11, then 0, 11, then 0, 11,
        // 14, and last 0, 11, 14, 12, which is the count of 4 on the button and the order in the
        // result.
        f.tap(f.rowOf(drawer, 11));  // picked
        f.tap(f.rowOf(drawer, 12));  // deselected
        f.tap(f.rowOf(drawer, 14));
        f.tap(f.rowOf(drawer, 12));  // picked again: now last
        QApplication::processEvents();
        QCOMPARE(drawer->confirmButton()->text(), QString("确认选中的 4 项"));
        f.tap(drawer->confirmButton());
        f.settle();
        QVERIFY(f.waitFor([&] { return out->has_value(); }));
        // Guards the dereference below: a failed QVERIFY leaves the function, so an empty inner
        // optional is never read.
        QVERIFY(out->value());
        const QList<AppModel> chosen = *out->value();
        QCOMPARE(idsOf(chosen), (QList<qint64>{0, 11, 14, 12}));
        QCOMPARE(chosen[0].modelName, QString("no id B"));
        QCOMPARE(chosen[1].category, 5);
        // Deselecting 12 dropped the initial record. Picking it again took the listed one, so the
        // name is that of the row and not "first again".
        QCOMPARE(chosen[3].modelName, QString("模型 2"));
    }

    // Another category clears the selection with the orange snack bar; the
    // same one again reloads page 1 and keeps it.
    void categoryRule() {
        PickerFixture f;
        f.models.push_back(modelRecord(1, "A"));
        PaginatedModelSelectionDrawer* drawer = nullptr;
        f.open([&] {
            openModels(std::make_shared<std::optional<std::optional<QList<AppModel>>>>(),
                       {model(7)}, kTwoCategories, 99);
        });
        // The category members belong to the derived drawer, while the picker pointer used
        // elsewhere is of the base type. The cast yields null if the top dialog holds something
        // else.
        drawer = qobject_cast<PaginatedModelSelectionDrawer*>(f.overlay().topDialog()->content());
        QVERIFY(drawer);
        QCOMPARE(drawer->selectedCategory(), 2);  // 99 is no key: the first one
        QCOMPARE(drawer->categoryList()->entries().size(), 2);
        // Taken after the opening load, so the comparison below counts only the reload caused by
        // choosing the current category again.
        const int before = f.backend.requestCount(PickerFixture::kModels);
        f.choose(drawer->categoryList(), 2);
        f.waitLoaded(drawer);
        QCOMPARE(f.backend.requestCount(PickerFixture::kModels), before + 1);
        // Model 7 is not among the backend's models, so it survives the reload because the
        // selection is kept apart from the listed page.
        QCOMPARE(drawer->selection().size(), 1);
        QVERIFY(f.snackBars.isEmpty());
        // The current category is 2 and one model is picked, so this is the case that clears the
        // selection and warns.
        f.choose(drawer->categoryList(), 5);
        f.waitLoaded(drawer);
        QCOMPARE(drawer->selection().size(), 0);
        QCOMPARE(f.snackBars.size(), 1);
        QCOMPARE(f.snackBars[0].first, QString("已切换类型，清空了其他类型的选择"));
        QCOMPARE(f.snackBars[0].second, SnackBarTone::warning);
        QCOMPARE(jsonDump(f.lastRequest(PickerFixture::kModels)["category"]), QString(R"(5)"));
        // Nothing picked: switching shows nothing.
        f.choose(drawer->categoryList(), 2);
        f.waitLoaded(drawer);
        QCOMPARE(f.snackBars.size(), 1);
    }

    // Text is trimmed before it is sent. If nothing is left, the key is omitted altogether instead
    // of going out as an empty string.
    void searchText_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("sent");  // empty: no "modelName"
        QTest::newRow("blanks only") << "   "
                                     << "";
        QTest::newRow("trimmed") << "  star  "
                                 << "star";
    }
    void searchText() {
        QFETCH(QString, typed);
        QFETCH(QString, sent);
        PickerFixture f;
        PaginatedPicker* drawer = f.open([&] {
            openModels(std::make_shared<std::optional<std::optional<QList<AppModel>>>>(), {}, {},
                       std::nullopt);
        });
        QVERIFY(drawer);
        // No categories: none is sent and the list has no items.
        QVERIFY(!f.lastRequest(PickerFixture::kModels).contains("category"));
        // The search field must have the focus from the start, because the typing below goes to
        // the focused widget without a tap first.
        QCOMPARE(f.focus(), drawer->searchField());
        f.type(typed);
        f.press(Qt::Key_Return);
        f.waitLoaded(drawer);
        // Read only after the load has ended, so this is the body sent by Enter and not the one
        // from opening the drawer.
        const Json body = f.lastRequest(PickerFixture::kModels);
        QCOMPARE(body.contains("modelName"), !sent.isEmpty());
        if (!sent.isEmpty())
            QCOMPARE(QString::fromStdString(body["modelName"].get<std::string>()), sent);
        QCOMPARE(jsonDump(body["page"]), QString("1"));
        QCOMPARE(jsonDump(body["size"]), QString("20"));
        // Enter moves on to the Apply button.
        QCOMPARE(f.focus(), drawer->applyButton());
    }

    // Loads overlap: the answer of an older load that arrives last is dropped.
    void staleAnswerIgnored() {
        PickerFixture f;
        auto* picker = new PaginatedPicker;
        // Holds one promise per load in the order the loads began: index 0 is the older load,
        // index 1 the newer.
        QList<std::shared_ptr<QPromise<PickerPage>>> pending;
        // Each load stays suspended until the test finishes its promise. The captured reference is
        // used only before the first co_await, since a lambda's captures live in the lambda object
        // and not in the coroutine frame.
        picker->setPageSource([&pending](int, QString) -> QCoro::Task<PickerPage> {
            auto promise = std::make_shared<QPromise<PickerPage>>();
            // QFuture relies on this to know that the computation has begun.
            promise->start();
            pending << promise;
            QFuture<PickerPage> future = promise->future();
            const PickerPage page = co_await future;
            co_return page;
        });
        f.show(picker);
        picker->loadPage(1);
        picker->searchField()->setText("new");
        picker->loadPage(1);
        // Two entries prove that the second load did not wait for the first, and that neither
        // showing the picker nor setting the text began a load of its own.
        QCOMPARE(pending.size(), 2);
        // Id and total get the same number, so a stale answer would show up in both: 1 is the old
        // load, 2 the new one.
        auto answer = [](qint64 id, qint64 total) {
            PickerPage page;
            page.total = total;
            page.items << PickerEntry{id, QVariant()};
            return page;
        };
        pending[1]->addResult(answer(2, 2));
        pending[1]->finish();
        // The newest answer alone ends the loading state, although the older load is still open.
        QVERIFY(f.waitFor([&] { return !picker->isLoading(); }));
        pending[0]->addResult(answer(1, 1));
        pending[0]->finish();
        // The late answer should change nothing, so there is no condition to wait for. Several
        // rounds of events let its coroutine resume; without them the checks could pass before it
        // arrived.
        for (int i = 0; i < 10; ++i) QApplication::processEvents();
        QCOMPARE(picker->pageItems().size(), 1);
        QCOMPARE(picker->pageItems()[0].id, 2);
        QCOMPARE(picker->total(), 2);
    }

    // Each row gives the expected label under Chinese, under English and with a null localisation.
    // Text that isn't recognised comes back unchanged in all three.
    void labels_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("zh");
        QTest::addColumn<QString>("en");
        QTest::addColumn<QString>("none");  // without a localisation
        QTest::newRow("category") << "category"
                                  << "第三类"
                                  << "第三类"
                                  << "Category 3"
                                  << "第三类";
        QTest::newRow("unknown category") << "category"
                                          << "VIP"
                                          << "VIP"
                                          << "VIP"
                                          << "VIP";
        QTest::newRow("tag") << "tag"
                             << "全家福"
                             << "全家福"
                             << "Family"
                             << "全家福";
        // Has no English label, so the Chinese text stays even under English.
        QTest::newRow("tag partly") << "tag"
                                    << "成年女士"
                                    << "成年女士"
                                    << "成年女士"
                                    << "成年女士";
        // The null case is not the same as Chinese: "one" becomes 单宫格 with the localisation but
        // 一宫格 without it.
        QTest::newRow("grid one") << "grid"
                                  << "one"
                                  << "单宫格"
                                  << "Single Grid"
                                  << "一宫格";
        QTest::newRow("grid ONE") << "grid"
                                  << "ONE"
                                  << "单宫格"
                                  << "Single Grid"
                                  << "一宫格";
        QTest::newRow("grid 4") << "grid"
                                << "四宫格"
                                << "四宫格"
                                << "4-Grid"
                                << "四宫格";
        // Together with "ONE" this shows that the English number words match in any case.
        QTest::newRow("grid six") << "grid"
                                  << "Six"
                                  << "六宫格"
                                  << "6-Grid"
                                  << "六宫格";
        // A bare digit is not taken as a grid type, so it is passed through.
        QTest::newRow("grid 5") << "grid"
                                << "5"
                                << "5"
                                << "5"
                                << "5";
        QTest::newRow("grid unknown keeps case") << "grid"
                                                 << "Mixed"
                                                 << "Mixed"
                                                 << "Mixed"
                                                 << "Mixed";
        QTest::newRow("clip") << "clip"
                              << "纵向切"
                              << "纵向切"
                              << "Vertical Crop"
                              << "纵向切";
    }
    void labels() {
        QFETCH(QString, kind);
        QFETCH(QString, text);
        QFETCH(QString, zh);
        QFETCH(QString, en);
        QFETCH(QString, none);
        const AppLocalizationsZh chinese;
        const AppLocalizationsEn english;
        // "grid" has no branch of its own and is the fall-through, so a new kind of row needs its
        // own branch here.
        auto label = [&](const AppLocalizations* l10n) {
            if (kind == "category") return PickerLabels::categoryLabel(text, l10n);
            if (kind == "tag") return PickerLabels::tagLabel(text, l10n);
            if (kind == "clip") return PickerLabels::clipTypeLabel(text, l10n);
            return PickerLabels::gridTypeLabel(text, l10n);
        };
        QCOMPARE(label(&chinese), zh);
        QCOMPARE(label(&english), en);
        QCOMPARE(label(nullptr), none);
    }

    // The backend forgot the console's login: a refused page asks for the
    // password over the drawer and shows once verified; closed unverified,
    // the list says why and Apply asks again. The picks stay either way.
    void pageAfterForgottenLogin_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("verify");
        QTest::newRow("zh, verified") << "zh" << true;
        QTest::newRow("zh, closed") << "zh" << false;
        QTest::newRow("en, closed") << "en" << false;
    }
    void pageAfterForgottenLogin() {
        QFETCH(QString, language);
        QFETCH(bool, verify);
        PickerFixture f(language);
        QVERIFY(f.started);
        for (int id : {11, 12, 13})
            f.models.push_back(modelRecord(id, QStringLiteral("模型 %1").arg(id)));
        // Set up before the drawer opens, so that already the first page request is refused.
        ForgetfulAdmin admin(f.backend);
        admin.answer(PickerFixture::kModels, [&f](const LoopbackRequest& r) {
            return PickerFixture::pageOf(f.models, r.json);
        });
        Opened out = std::make_shared<std::optional<std::optional<QList<AppModel>>>>();
        openModels(out, {model(7)}, kTwoCategories, std::nullopt);
        AdminConsoleDialog* form = verificationShown(f);
        QVERIFY(form);
        // The verification form lies over the drawer, so the drawer is looked up in the app's
        // widget tree and not as the top dialog.
        auto* drawer = f.app->findChild<PaginatedModelSelectionDrawer*>();
        QVERIFY(drawer);
        QCOMPARE(form->errorText(), sessionLostText(language));
        QVERIFY(f.waitFor([&] { return !drawer->isLoading(); }));
        answerVerification(f, form, verify);
        if (!verify) {
            QVERIFY(drawer->emptyLabel()->isVisible());
            QCOMPARE(drawer->emptyLabel()->text(), sessionLostText(language));
            // Closing the form does not send the page request again, and the drawer itself stays
            // open with no result yet.
            QCOMPARE(f.backend.requestCount(PickerFixture::kModels), 1);
            QVERIFY(!out->has_value());
            QVERIFY(!f.shot("console_model_picker_session_lost_" + language).isEmpty());
            // Apply sends a second request, which is refused as well and brings the form back;
            // this time it is verified.
            f.tap(drawer->applyButton());
            form = verificationShown(f);
            QVERIFY(form);
            answerVerification(f, form, true);
        }
        QVERIFY(f.waitFor([&] { return drawer->rows().size() == 3; }));
        // Verified at once: one refused request and one repeat, 2 in all with one form. Closed
        // first: the refused one, the refused Apply and the repeat, 3 in all with two forms.
        QCOMPARE(f.backend.requestCount(PickerFixture::kModels), verify ? 2 : 3);
        QCOMPARE(verificationsAsked(f), verify ? 1 : 2);
        QVERIFY(!drawer->emptyLabel()->isVisible());
        // No initial category was given, so the first key, 2, is used. The fallback of 0 makes a
        // missing key fail the comparison.
        QCOMPARE(f.lastRequest(PickerFixture::kModels).value("category", 0), 2);
        f.tap(f.rowOf(drawer, 12));
        f.tap(drawer->confirmButton());
        QVERIFY(f.waitFor([&] { return out->has_value(); }));
        // 7 was selected before the login was lost and is still there; 12, picked afterwards,
        // follows it.
        QCOMPARE(idsOf(*out->value()), (QList<qint64>{7, 12}));
    }

    void screenshots_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("zh") << "zh";
        QTest::newRow("en") << "en";
    }
    // The first three models vary in tags and name length, and the plain ones up to 23 fill page 1
    // and spill onto a second. Model 2 starts out selected and row 1 is tapped, so the picture
    // shows picked and unpicked rows together. The image is only required to be non-empty; its
    // content isn't compared here.
    void screenshots() {
        QFETCH(QString, language);
        PickerFixture f(language);
        f.models.push_back(
            modelRecord(1, "星光婚纱 · 梦幻白", 35,
                        Json::parse(R"([{"tagDesc":"婚纱"},{"tagDesc":"成年女"}])")));
        f.models.push_back(
            modelRecord(2, "复古胶片情侣写真，一段很长的名字用来看看两行以后怎样被截断显示在行里",
                        42, Json::parse(R"([{"tagDesc":"情侣"},{"tagDesc":"写真"}])")));
        f.models.push_back(modelRecord(3, "宝宝周岁", 28, Json::parse(R"([{"tagDesc":"宝宝"}])")));
        for (int i = 4; i <= 23; ++i)
            f.models.push_back(modelRecord(i, QStringLiteral("模型 %1").arg(i), 30));
        PaginatedPicker* drawer = f.open([&] {
            openModels(std::make_shared<std::optional<std::optional<QList<AppModel>>>>(),
                       {model(2)}, kTwoCategories, 2,
                       language == "zh" ? QStringLiteral("选择AI模型")
                                        : QStringLiteral("Choose AI Model"));
        });
        QVERIFY(drawer);
        if (language == "en") QCOMPARE(drawer->pagerText(), QString("Page 1 / 2 (Total 23 items)"));
        f.tap(f.rowOf(drawer, 1));
        f.press(Qt::Key_Down);  // keyboard mode: the focus ring shows
        QVERIFY(!f.shot("console_model_picker_" + language).isEmpty());
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so its generated .moc has to be included
// below, after the class definition.
LUMORA_TEST_MAIN(TestModelSelectionDrawer)
#include "tst_model_selection_drawer.moc"
