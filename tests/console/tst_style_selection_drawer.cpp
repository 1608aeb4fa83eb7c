/*
 * Drives the frame picker against a loopback backend and checks the requests it sends, the rows
 * and labels it shows and the list it hands back. Tests fill a PickerFixture with styles and
 * printer groups, start openStyles, then tap, type and choose through the fixture. What the drawer
 * returns reaches the test through the shared holder from made, which the coroutine fills once the
 * drawer closes. Backend data has to be in place before the drawer opens, because opening it
 * already asks for the page and the groups. Replies come in asynchronously, so checks that depend
 * on them wait first.
 */
#include <QLineEdit>

#include "app/app_localizations.h"
#include "console/picker_labels.h"
#include "picker_fixture.h"
#include "support/test_main.h"

namespace {

using Opened = std::shared_ptr<std::optional<std::optional<QList<TemplateStyle>>>>;

// The outer optional is empty while the drawer is open; the inner one is the drawer's own result,
// which may hold no list. The coroutine keeps its own shared pointer, so the holder outlives a
// test that returns with the drawer still open.
Opened made() { return std::make_shared<std::optional<std::optional<QList<TemplateStyle>>>>(); }

// Callers drop the returned task: a QCoro task starts at once and runs on by itself after its
// first suspension. The parameters are taken by value because the coroutine may resume after the
// caller's arguments are gone.
QCoro::Task<> openStyles(Opened out, QList<TemplateStyle> initial, qint64 serviceProductId,
                         QString title = QStringLiteral("选择相框")) {
    auto drawer = PaginatedStyleSelectionDrawer::open(title, initial, serviceProductId);
    // Storing this result fills the outer optional even when the result itself is empty, so
    // out->has_value() means "closed", not "confirmed".
    const std::optional<QList<TemplateStyle>> result = co_await drawer;
    *out = result;
}

// Keys in extra are merged last, so they would replace the id or name given here; without extra
// the record carries no tags.
Json styleRecord(int id, const QString& name, const Json& extra = Json::object()) {
    Json record{{"styleId", id}, {"styleName", name.toStdString()}};
    record.update(extra);
    return record;
}

}  // namespace

class TestStyleSelectionDrawer : public QObject {
    Q_OBJECT
private slots:
    // What a page request carries: keys without a value are left out, the
    // clip filter goes as a number, the name trimmed.
    void requestBody_data() {
        QTest::addColumn<qint64>("serviceProductId");
        // Compared with the dumped request character for character, so key order and spacing
        // count, not only the values.
        QTest::addColumn<QString>("expected");
        QTest::newRow("no product")
            << qint64(0)
            << R"({"page":1,"size":20,"styleName":"粉彩","clipType":2,"printer":"DS620A","gridType":3})";
        QTest::newRow("with product")
            << qint64(5)
            << R"({"page":1,"size":20,"styleName":"粉彩","clipType":2,"printer":"DS620A","gridType":3,"serviceProductId":5})";
    }
    void requestBody() {
        QFETCH(qint64, serviceProductId);
        QFETCH(QString, expected);
        PickerFixture f;
        f.groups = Json::parse(R"([{"brand":"DNP","itemList":["DS620A","DS-RX1HS"]}])");
        PaginatedPicker* picker = f.open([&] { openStyles(made(), {}, serviceProductId); });
        auto* drawer = qobject_cast<PaginatedStyleSelectionDrawer*>(picker);
        QVERIFY(drawer);
        // The printer entries come from a request of their own. Two models plus the "all" entry
        // make 3, and DS620A can only be chosen below once they are there.
        QVERIFY(f.waitFor([&] { return drawer->printerList()->entries().size() == 3; }));
        // Taken before any filter is chosen, so it shows the bare request: product 0 leaves its
        // key out, product 5 sends it.
        const Json first = f.lastRequest(PickerFixture::kStyles);
        QCOMPARE(first.contains("serviceProductId"), serviceProductId > 0);
        QVERIFY(!first.contains("gridType") && !first.contains("clipType") &&
                !first.contains("styleName"));
        // The clip entry's value is the string "2" and the grid entry's the int 3, yet the
        // expected text has both as bare numbers.
        f.choose(drawer->clipTypeList(), QStringLiteral("2"));
        f.choose(drawer->gridTypeList(), 3);
        f.choose(drawer->printerList(), QStringLiteral("DS620A"));
        // type and press name no widget, so the search field needs the focus first.
        drawer->searchField()->setFocus();
        f.type("  粉彩 ");
        f.press(Qt::Key_Return);
        // Without this wait lastRequest could still hold the body of an earlier choice.
        f.waitLoaded(drawer);
        QCOMPARE(jsonDump(f.lastRequest(PickerFixture::kStyles)), expected);
        // Back to "all": the key goes again.
        f.choose(drawer->gridTypeList(), QVariant());
        f.waitLoaded(drawer);
        QVERIFY(!f.lastRequest(PickerFixture::kStyles).contains("gridType"));
    }

    // Filters never touch the selection; groups become "【brand】model"
    // items in order, "其他" without a brand, nothing for an empty group.
    void filtersKeepTheSelection() {
        PickerFixture f;
        f.groups = Json::parse(
            R"([{"brand":"DNP","itemList":["DS620A"]},{"itemList":["QW410"]},{"brand":"Epson","itemList":[]}])");
        // Gives ids 21, 22 and 23 with the names 相框 1 to 相框 3, so id 21 is the one checked by name
        // at the end.
        for (int i = 1; i <= 3; ++i)
            f.styles.push_back(styleRecord(20 + i, QStringLiteral("相框 %1").arg(i)));
        Opened out = made();
        PaginatedPicker* picker = f.open([&] { openStyles(out, {}, 5); });
        auto* drawer = qobject_cast<PaginatedStyleSelectionDrawer*>(picker);
        QVERIFY(drawer);
        QVERIFY(f.waitFor([&] { return drawer->printerList()->entries().size() == 3; }));
        QStringList labels;
        for (const auto& entry : drawer->printerList()->entries()) labels << entry.text;
        QCOMPARE(labels, (QStringList{"全部打印机型号", "【DNP】DS620A", "【其他】QW410"}));
        // Tapped against the list order, 22 before 21, so the result below shows that the order of
        // selection is kept.
        f.tap(f.rowOf(drawer, 22));
        f.tap(f.rowOf(drawer, 21));
        f.choose(drawer->printerList(), QStringLiteral("QW410"));
        f.waitLoaded(drawer);
        f.choose(drawer->clipTypeList(), QStringLiteral("3"));
        f.waitLoaded(drawer);
        QVERIFY(f.snackBars.isEmpty());
        QCOMPARE(drawer->confirmButton()->text(), QString("确认选中的 2 项"));
        f.tap(drawer->confirmButton());
        f.settle();
        // This also turns true for a drawer closed without a list, hence the separate check of the
        // inner optional next.
        QVERIFY(f.waitFor([&] { return out->has_value(); }));
        QVERIFY(out->value());
        QCOMPARE(out->value()->size(), 2);
        QCOMPARE(out->value()->at(0).styleId, 22);
        QCOMPARE(out->value()->at(1).styleName, QString("相框 1"));
    }

    // A failed printer-group request leaves only "all printers"; a failed
    // page shows the empty text with page 1 of 1.
    void failures() {
        PickerFixture f;
        // Both handlers replace the fixture's answers before the drawer opens and sends its
        // requests.
        f.backend.handle(PickerFixture::kGroups, [](const LoopbackRequest&) {
            return LoopbackReply::envelope(500, "down");
        });
        // Fails differently from the groups: their reply is an envelope with an error code, this
        // one cannot be parsed as JSON at all.
        f.backend.handle(PickerFixture::kStyles, [](const LoopbackRequest&) {
            return LoopbackReply::text("not json", 502);
        });
        PaginatedPicker* picker = f.open([&] { openStyles(made(), {}, 0); });
        auto* drawer = qobject_cast<PaginatedStyleSelectionDrawer*>(picker);
        QVERIFY(drawer);
        QCOMPARE(drawer->printerList()->entries().size(), 1);
        QVERIFY(drawer->emptyLabel()->isVisible());
        QCOMPARE(drawer->emptyLabel()->text(), QString("没有匹配的相框"));
        QCOMPARE(drawer->pagerText(), QString("页 1 / 1 (共 0 项)"));
    }

    // The page and the printer groups, refused together for a login the
    // backend forgot, bring up one verification and both come once
    // verified. Closed unverified, the list says why and the printer list
    // offers all printers only; Apply asks again and brings both.
    void forgottenLogin_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("verify");
        QTest::newRow("zh, verified") << "zh" << true;
        QTest::newRow("en, verified") << "en" << true;
        QTest::newRow("zh, closed") << "zh" << false;
        QTest::newRow("en, closed") << "en" << false;
    }
    void forgottenLogin() {
        QFETCH(QString, language);
        QFETCH(bool, verify);
        PickerFixture f(language);
        QVERIFY(f.started);
        f.groups = Json::parse(R"([{"brand":"DNP","itemList":["DS620A","DS-RX1HS"]}])");
        for (int id : {1, 2})
            f.styles.push_back(styleRecord(id, QStringLiteral("相框 %1").arg(id)));
        ForgetfulAdmin admin(f.backend);
        // Reads f.styles at each request, whereas the groups reply below is built once, so
        // f.groups must be filled before it.
        admin.answer(PickerFixture::kStyles, [&f](const LoopbackRequest& r) {
            return PickerFixture::pageOf(f.styles, r.json);
        });
        admin.answer(PickerFixture::kGroups, LoopbackReply::envelope(0, "ok", f.groups));
        Opened out = made();
        openStyles(out, {}, 5);
        AdminConsoleDialog* form = verificationShown(f);
        QVERIFY(form);
        // Both refused requests wait on the same form: two callers, one dialog.
        QVERIFY(f.waitFor([] { return AdminConsoleDialog::verificationCallers() == 2; }));
        // openStyles hands out no pointer to the drawer, so it is looked up by type.
        auto* drawer = f.app->findChild<PaginatedStyleSelectionDrawer*>();
        QVERIFY(drawer);
        QCOMPARE(drawer->emptyLabel()->text(), sessionLostText(language));
        answerVerification(f, form, verify);
        if (!verify) {
            f.settle();
            QVERIFY(drawer->emptyLabel()->isVisible());
            QCOMPARE(drawer->emptyLabel()->text(), sessionLostText(language));
            QCOMPARE(drawer->printerList()->entries().size(), 1);
            // Still 1: closing the form does not send the groups request again by itself.
            QCOMPARE(f.backend.requestCount(PickerFixture::kGroups), 1);
            QVERIFY(!f.shot("console_style_picker_session_lost_" + language).isEmpty());
            f.tap(drawer->applyButton());
            form = verificationShown(f);
            QVERIFY(form);
            answerVerification(f, form, true);
        }
        QVERIFY(f.waitFor([&] {
            return drawer->rows().size() == 2 && drawer->printerList()->entries().size() == 3;
        }));
        // Verified at once, the page is asked twice: refused, then repeated. Closed first, it is
        // asked three times: refused, refused again on Apply, then repeated after the second form.
        QCOMPARE(f.backend.requestCount(PickerFixture::kStyles), verify ? 2 : 3);
        // 2 on both roads: after a closed form, Apply leads to just one more groups request, and
        // that one is answered.
        QCOMPARE(f.backend.requestCount(PickerFixture::kGroups), 2);
        QCOMPARE(verificationsAsked(f), verify ? 1 : 2);
        // The repeated request must still carry the product; a lost key would read as the default
        // 0.
        QCOMPARE(f.lastRequest(PickerFixture::kStyles).value("serviceProductId", 0), 5);
        // Verifying must not close the drawer, so the outer optional is still empty.
        QVERIFY(!out->has_value());
    }

    void filterItems() {
        const AppLocalizationsEn english;
        QStringList grid;
        for (const auto& item : PickerLabels::gridTypeFilterItems(&english)) grid << item.text;
        QCOMPARE(grid, (QStringList{"全部宫格类型", "Single Grid", "2-Grid", "3-Grid", "4-Grid"}));
        // Without localizations the labels fall back to Chinese; index 0 is the "all" entry, so
        // the first real type is at 1.
        QCOMPARE(PickerLabels::gridTypeFilterItems(nullptr).at(1).text, QString("一宫格"));
        QStringList clip;
        // Joined as text=value; the "all" entry's value converts to an empty string, so its line
        // ends in a bare "=".
        for (const auto& item : PickerLabels::clipTypeFilterItems(&english))
            clip << item.text + "=" + item.value.toString();
        QCOMPARE(clip, (QStringList{"All Clip Types=", "No Crop=1", "Vertical Crop=2",
                                    "Horizontal Crop=3"}));
    }

    void screenshots_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("zh") << "zh";
        QTest::newRow("en") << "en";
    }
    void screenshots() {
        QFETCH(QString, language);
        PickerFixture f(language);
        f.groups = Json::parse(
            R"([{"brand":"DNP","itemList":["DS620A","DS-RX1HS"]},{"brand":"Citizen","itemList":["CX-02"]}])");
        // The four records vary the tags: gridType as an object with desc, as a plain name and
        // missing, and printer lists of two, one and none.
        f.styles.push_back(styleRecord(
            1, "粉彩花环 · 竖版双联",
            Json::parse(
                R"({"clipType":"纵向切","gridType":{"desc":"二宫格"},"printerList":["DS620A","DS-RX1HS"]})")));
        f.styles.push_back(styleRecord(
            2, "金色婚礼四宫格",
            Json::parse(R"({"clipType":"不裁剪","gridType":"FOUR","printerList":["CX-02"]})")));
        f.styles.push_back(styleRecord(3, "简约白边", Json::parse(R"({"gridType":"ONE"})")));
        f.styles.push_back(styleRecord(4, "无标签相框"));
        PaginatedPicker* drawer = f.open([&] {
            openStyles(
                made(), {}, 5,
                language == "zh" ? QStringLiteral("选择相框") : QStringLiteral("Choose Frame"));
        });
        QVERIFY(drawer);
        // Selects one row so the screenshot shows both selected and unselected rows.
        f.tap(f.rowOf(drawer, 2));
        QVERIFY(!f.shot("console_style_picker_" + language).isEmpty());
    }
};

LUMORA_TEST_MAIN(TestStyleSelectionDrawer)
#include "tst_style_selection_drawer.moc"
