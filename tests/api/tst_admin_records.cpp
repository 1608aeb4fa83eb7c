/*
 * Table-driven Qt tests for how the admin records are read from JSON and how a product save
 * request is written back to JSON. In most tests a row gives an input text and an expected text.
 * readAndDescribe parses the input, runs the record's fromJson, and flattens the result through
 * the matching describe overload, and compareOutcome checks it against the expected text. A read
 * rejected with RecordReadError becomes the plain word "fails", so accepted and rejected inputs
 * share one table. The save body test goes the other way: it fills a request from flags and checks
 * the keys, values and leading key order of toJson.
 */
#include <QTest>

#include "api/admin_records.h"
#include "api/product_save_request.h"
#include "support/json_helpers.h"
#include "support/test_main.h"

namespace {

// Records turned into JSON for comparing with the tables: nothing is null,
// dates are milliseconds since the epoch.
Json opt(const std::optional<QString>& v) { return v ? Json(jsonKey(*v)) : Json(nullptr); }
// An empty optional becomes JSON null, so a row can tell a field that was not read from one that
// was read as 0, false or empty text.
Json opt(const std::optional<qint64>& v) { return v ? Json(*v) : Json(nullptr); }
Json opt(const std::optional<bool>& v) { return v ? Json(*v) : Json(nullptr); }
// Milliseconds since the epoch name an instant, so a date read as local time and one read as UTC
// compare equal when they mean the same moment.
Json opt(const std::optional<QDateTime>& v) { return v ? Json(v->toMSecsSinceEpoch()) : Json(nullptr); }
Json texts(const QStringList& list) {
    Json out = Json::array();
    for (const QString& t : list) out.push_back(jsonKey(t));
    return out;
}

// Each tag shrinks to the pair of tagDesc and logoUrl. Other tag keys, such as tag and logo in the
// "full" row, do not show up here, so a row can only prove that they are accepted or rejected.
Json describe(const AppModel& m) {
    Json tags = Json::array();
    for (const AppModelTag& t : m.tagList) tags.push_back(Json::array({opt(t.tagDesc), opt(t.logoUrl)}));
    Json out = Json::object();
    out["modelId"] = m.modelId;
    out["modelName"] = jsonKey(m.modelName);
    out["drawCost"] = m.drawCost;
    out["modelType"] = jsonKey(m.modelType);
    out["category"] = m.category;
    out["tagList"] = tags;
    return out;
}

// The two lists are reduced to their length, with null for a list that was not read. An empty list
// gives 0, which keeps it apart from an absent one.
Json describe(const ProductDetail& d) {
    Json out = Json::object();
    out["name"] = opt(d.name);
    out["password"] = opt(d.password);
    out["status"] = opt(d.status);
    out["serviceProductId"] = opt(d.serviceProductId);
    out["enablePrint"] = opt(d.enablePrint);
    out["startTime"] = opt(d.startTime);
    out["endTime"] = opt(d.endTime);
    out["appModelList"] = d.appModelList ? Json(d.appModelList->size()) : Json(nullptr);
    out["styleList"] = d.styleList ? Json(d.styleList->size()) : Json(nullptr);
    return out;
}

// The password goes in without opt because its JSON kind matters: the rows expect text to stay
// text and a number to stay a number.
Json describe(const ProductSummary& s) {
    Json out = Json::object();
    out["productId"] = opt(s.productId);
    out["password"] = s.password;
    out["status"] = opt(s.status);
    out["startTime"] = opt(s.startTime);
    return out;
}

Json describe(const TemplateStyle& s) {
    Json out = Json::object();
    out["styleId"] = s.styleId;
    out["styleName"] = jsonKey(s.styleName);
    out["clipType"] = opt(s.clipType);
    out["gridType"] = opt(s.gridType);
    out["printerList"] = texts(s.printerList);
    out["exampleImage"] = opt(s.exampleImage);
    return out;
}

// Categories become pairs of number and name in the order the record holds them, so the rows check
// that order as well.
Json describe(const ServiceProduct& p) {
    Json categories = Json::array();
    for (const auto& [number, name] : p.categories) categories.push_back(Json::array({number, jsonKey(name)}));
    Json out = Json::object();
    out["serviceProductId"] = p.serviceProductId;
    out["name"] = jsonKey(p.name);
    out["categories"] = categories;
    out["duration"] = p.duration;
    out["price"] = p.price;
    return out;
}

Json describe(const TenantImageDrawTask& t) {
    Json out = Json::object();
    out["id"] = opt(t.id);
    out["aiWorkflowId"] = opt(t.aiWorkflowId);
    out["prompt"] = opt(t.prompt);
    out["drawStatus"] = opt(t.drawStatus);
    out["seed"] = opt(t.seed);
    return out;
}

// Each aspect ratio is written as a name and value pair, with null for a part that was not read.
Json describe(const TenantImageDrawConfigs& c) {
    Json ratios = Json::array();
    for (const AspectRatioOption& o : c.aspectRatios) ratios.push_back(Json::array({opt(o.name), opt(o.value)}));
    Json out = Json::object();
    out["aspectRatios"] = ratios;
    out["styles"] = texts(c.styles);
    return out;
}

// Reads input with Record's reader; "fails" when the read fails.
template <typename Record>
QString readAndDescribe(const QString& input) {
    // Only RecordReadError turns into "fails". Any other exception leaves this function, so an
    // unexpected kind of error is not mistaken for a rejected record.
    try {
        return QString::fromStdString(describe(Record::fromJson(Json::parse(input.toStdString()))).dump());
    } catch (const RecordReadError&) {
        return QStringLiteral("fails");
    }
}

// Compares as parsed JSON unless "fails" is expected.
void compareOutcome(const QString& actual, const QString& expected) {
    // The word "fails" is not valid JSON, so as soon as either side holds it the two are compared
    // as plain text. This also gives a readable message when a read succeeds that should have
    // failed, or the reverse.
    if (expected == QLatin1String("fails") || actual == QLatin1String("fails")) {
        QCOMPARE(actual, expected);
        return;
    }
    LUMORA_COMPARE_JSON(parseJson(actual.toUtf8()), parseJson(expected.toUtf8()));
}

// The result depends on the time zone of the machine running the test, so expected values for
// dates without a zone are worked out here instead of being written as fixed numbers.
qint64 localMillis(int y, int mo, int d, int h, int mi, int s) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::LocalTime).toMSecsSinceEpoch();
}

// Lets a row name just the fields it cares about. For example {"name":"42"} becomes an object of
// nine keys with name "42" and the other eight null, and {} means that nothing was read.
QString withDetailDefaults(const QString& fields) {
    Json out = Json::parse(R"({"name":null,"password":null,"status":null,"serviceProductId":null,"enablePrint":null,
                               "startTime":null,"endTime":null,"appModelList":null,"styleList":null})");
    const Json given = Json::parse(fields.toStdString());
    // Given keys overwrite the defaults. A key that is not among the nine would be added and then
    // have no partner in the described record.
    for (const auto& [key, value] : given.items()) out[key] = value;
    return QString::fromStdString(out.dump());
}

}  // namespace

// Qt Test finds the private slots through the meta-object and runs a test once for each row its
// slot of the same name plus _data adds. Renaming one of the pair without the other cuts the test
// off from its rows.
class TestAdminRecords : public QObject {
    Q_OBJECT
private slots:
    // The shared rules as the event details apply them.
    void productDetail_data() {
        // Columns must be declared before the first row, and the values streamed into a row must
        // follow their order and types. The names and types must also match the QFETCH calls in
        // the test slot.
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        // The instant expected for 08:30 on 1 March 2025 in local time, used by the two rows whose
        // date text has no zone.
        const qint64 march = localMillis(2025, 3, 1, 8, 30, 0);
        // Number texts are accepted here, even with a leading blank: "123" gives 123 and " 7"
        // gives 7.
        QTest::newRow("lenient numeric texts") << R"({"password":"123","status":" 7","serviceProductId":12})"
                                               << withDetailDefaults(R"({"password":123,"status":7,"serviceProductId":12})");
        // A value that is no integer leaves these fields null without failing the read: the text
        // "x", the real 2.5 and the boolean true.
        QTest::newRow("lenient junk is nothing") << R"({"password":"x","status":2.5,"serviceProductId":true})"
                                                 << withDetailDefaults("{}");
        QTest::newRow("text of a number") << R"({"name":42})" << withDetailDefaults(R"({"name":"42"})");
        QTest::newRow("null is absent") << R"({"name":null,"enablePrint":null,"appModelList":null})"
                                        << withDetailDefaults("{}");
        QTest::newRow("boolean") << R"({"enablePrint":true})" << withDetailDefaults(R"({"enablePrint":true})");
        // Booleans are strict, unlike the numeric fields above: neither 1 nor "true" stands in for
        // true.
        QTest::newRow("number for a boolean fails") << R"({"enablePrint":1})" << "fails";
        QTest::newRow("text for a boolean fails") << R"({"enablePrint":"true"})" << "fails";
        QTest::newRow("date as milliseconds") << R"({"startTime":1740817800000})"
                                              << withDetailDefaults(R"({"startTime":1740817800000})");
        QTest::newRow("date with a blank") << R"({"startTime":"2025-03-01 08:30:00"})"
                                           << withDetailDefaults(QString(R"({"startTime":%1})").arg(march));
        QTest::newRow("date with T") << R"({"endTime":"2025-03-01T08:30:00"})"
                                     << withDetailDefaults(QString(R"({"endTime":%1})").arg(march));
        // The trailing Z fixes the zone, so the expected number is constant: 08:30 UTC on that day
        // is 1740817800000 whatever the local zone.
        QTest::newRow("date in UTC") << R"({"endTime":"2025-03-01T08:30:00Z"})"
                                     << withDetailDefaults(R"({"endTime":1740817800000})");
        QTest::newRow("junk date is nothing") << R"({"startTime":"next Friday","endTime":1.5})" << withDetailDefaults("{}");
        // Two entries give length 2, while the empty list gives 0 and not null.
        QTest::newRow("record lists") << R"({"appModelList":[{"modelId":1},{"modelId":2}],"styleList":[]})"
                                      << withDetailDefaults(R"({"appModelList":2,"styleList":0})");
        // A present value of the wrong kind is an error for a list, whereas null counts as absent.
        QTest::newRow("list that is not a list fails") << R"({"styleList":{"styleId":1}})" << "fails";
        QTest::newRow("entry that is not an object fails") << R"({"appModelList":[{"modelId":1},7]})" << "fails";
        // The lenient number rule does not reach into the nested models: modelId as the text "1"
        // makes the whole read fail.
        QTest::newRow("nested strict integer fails") << R"({"appModelList":[{"modelId":"1"}]})" << "fails";
        // Read, checked and dropped.
        QTest::newRow("dropped lenient keys never fail") << R"({"productId":"x","orgId":1.5,"printImageNum":"n"})"
                                                         << withDetailDefaults("{}");
        // wxModelList does not appear in the described record, yet its entries are still read
        // strictly: 2.0 is a real number in JSON, so it is refused as drawCost although its value
        // is whole.
        QTest::newRow("dropped model list is checked") << R"({"wxModelList":[{"drawCost":2.0}]})" << "fails";
        QTest::newRow("not an object fails") << R"([1])" << "fails";
    }
    void productDetail() {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        compareOutcome(readAndDescribe<ProductDetail>(input), expected);
    }

    void productSummary_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        // The leading zeros of "004512" must survive, which a conversion to a number would lose.
        // The start time also stays text here, while ProductDetail turns it into a date.
        QTest::newRow("kinds as they come")
            << R"({"productId":12,"password":"004512","status":1,"startTime":"2025-03-01 08:00:00"})"
            << R"({"productId":12,"password":"004512","status":1,"startTime":"2025-03-01 08:00:00"})";
        // The two fields treat a number differently: the password keeps its JSON kind, but
        // startTime becomes the text "1740817800000".
        QTest::newRow("numeric password stays a number") << R"({"password":654321,"startTime":1740817800000})"
                                                         << R"({"productId":null,"password":654321,"status":null,"startTime":"1740817800000"})";
        // Ids in the summary are strict, unlike serviceProductId in the details: both "12" and
        // 12.0 are refused.
        QTest::newRow("text productId fails") << R"({"productId":"12"})" << "fails";
        QTest::newRow("real productId fails") << R"({"productId":12.0})" << "fails";
        QTest::newRow("text orgId fails") << R"({"productId":1,"orgId":"3"})" << "fails";
        QTest::newRow("text flag fails") << R"({"productId":1,"test":"false"})" << "fails";
        // The counts are not part of the described record, so this row shows only that a real, a
        // padded text and junk do not make the read fail.
        QTest::newRow("counts are lenient") << R"({"productId":1,"drawImageNum":3.9,"printImageNum":" 7 ","wxPrintQuota":"x"})"
                                            << R"({"productId":1,"password":null,"status":null,"startTime":null})";
        QTest::newRow("sub-objects are checked") << R"({"productId":1,"org":{"orgId":"9"}})" << "fails";
        QTest::newRow("plan flag is checked") << R"({"productId":1,"serviceProduct":{"free":1}})" << "fails";
        QTest::newRow("creator id is checked") << R"({"productId":1,"creator":{"userId":1.5}})" << "fails";
        // A sub-object is checked only when it really is an object. The text "x" and the list [1]
        // are passed over, whereas an object with a bad id inside fails in the rows above.
        QTest::newRow("sub-objects of another kind are skipped") << R"({"productId":1,"org":"x","creator":[1]})"
                                                                << R"({"productId":1,"password":null,"status":null,"startTime":null})";
    }
    void productSummary() {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        compareOutcome(readAndDescribe<ProductSummary>(input), expected);
    }

    void appModel_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        // Missing keys fall back to values and not to null; the model type becomes "NONE" and the
        // category 1.
        QTest::newRow("defaults") << "{}"
                                  << R"({"modelId":0,"modelName":"","drawCost":0,"modelType":"NONE","category":1,"tagList":[]})";
        QTest::newRow("full") << R"({"modelId":5,"modelName":"星光","drawCost":2,"modelType":"FACE","category":3,"tagList":[{"tagDesc":"热门","logoUrl":"t.png","tag":1,"logo":"k"}]})"
                              << R"({"modelId":5,"modelName":"星光","drawCost":2,"modelType":"FACE","category":3,"tagList":[["热门","t.png"]]})";
        QTest::newRow("text id fails") << R"({"modelId":"5"})" << "fails";
        QTest::newRow("real cost fails") << R"({"drawCost":1.5})" << "fails";
        QTest::newRow("text tag fails") << R"({"tagList":[{"tag":"1"}]})" << "fails";
        QTest::newRow("tag that is not an object fails") << R"({"tagList":["hot"]})" << "fails";
    }
    void appModel() {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        compareOutcome(readAndDescribe<AppModel>(input), expected);
    }

    void templateStyle_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        // Numbers turn into text for gridType and inside printerList, and exampleImage takes the
        // url from its object.
        QTest::newRow("texts as they stand")
            << R"({"styleId":7,"styleName":"水彩","clipType":"HORIZONTAL","gridType":2,"printerList":["DNP",5],"exampleImage":{"url":"e.jpg"}})"
            << R"({"styleId":7,"styleName":"水彩","clipType":"HORIZONTAL","gridType":"2","printerList":["DNP","5"],"exampleImage":"e.jpg"})";
        // When an object carries both desc and code, desc wins.
        QTest::newRow("objects give desc")
            << R"({"clipType":{"desc":"横向","code":3},"gridType":{"desc":"四格","code":4}})"
            << R"({"styleId":0,"styleName":"","clipType":"横向","gridType":"四格","printerList":[],"exampleImage":null})";
        // Without desc the grid type falls back to its code, so {"code":3} gives "3". A bare
        // number gives no clipType, although gridType accepts one, and a bare text is no
        // exampleImage. A printerList that is not a list ends up empty instead of failing.
        QTest::newRow("grid code without desc, numeric clip")
            << R"({"clipType":3,"gridType":{"code":3},"printerList":"DNP","exampleImage":"e.jpg"})"
            << R"({"styleId":0,"styleName":"","clipType":null,"gridType":"3","printerList":[],"exampleImage":null})";
        QTest::newRow("qrCodeShow is checked") << R"({"qrCodeShow":"1"})" << "fails";
        QTest::newRow("text style id fails") << R"({"styleId":"7"})" << "fails";
    }
    void templateStyle() {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        compareOutcome(readAndDescribe<TemplateStyle>(input), expected);
    }

    void serviceProduct_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        // Category keys are collected at any depth shown here: 3 at the top, 1 inside a list
        // within an item, and 3 again in the second item. The result holds each number once, with
        // 1 before 3, each paired with its name. The price text "12.5" becomes the number 12.5.
        QTest::newRow("category walk")
            << R"({"serviceProductId":3,"name":"套餐","category":3,"items":[{"x":[{"category":1}]},{"category":3}],"serviceDuration":30,"price":"12.5"})"
            << R"({"serviceProductId":3,"name":"套餐","categories":[[1,"第一类"],[3,"第三类"]],"duration":30,"price":12.5})";
        // The numbers 9 and 0 and the text "x" are dropped without an error, while the text "2"
        // counts as 2, so one category is left.
        QTest::newRow("out of range and junk categories")
            << R"({"category":9,"a":{"category":"x"},"b":[{"category":"2"},{"category":0}]})"
            << R"({"serviceProductId":0,"name":"","categories":[[2,"第二类"]],"duration":0,"price":0})";
        // With no serviceProductId, id is taken ahead of productId, giving 7 and not 8. Likewise
        // duration is used when serviceDuration is missing.
        QTest::newRow("id and duration fallbacks, no price") << R"({"id":7,"productId":8,"duration":15})"
                                                            << R"({"serviceProductId":7,"name":"","categories":[],"duration":15,"price":0})";
        // A null orderPrice is passed over, but price is present and ends the search even though
        // "abc" is no number. The result is 0, and the 9 under amount is not used.
        QTest::newRow("first present price wins") << R"({"orderPrice":null,"price":"abc","amount":9})"
                                                  << R"({"serviceProductId":0,"name":"","categories":[],"duration":0,"price":0})";
        QTest::newRow("numeric price") << R"({"salePrice":99})"
                                       << R"({"serviceProductId":0,"name":"","categories":[],"duration":0,"price":99.0})";
        QTest::newRow("text id fails") << R"({"serviceProductId":"3"})" << "fails";
        QTest::newRow("text duration fails") << R"({"id":1,"serviceDuration":"30"})" << "fails";
    }
    void serviceProduct() {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        compareOutcome(readAndDescribe<ServiceProduct>(input), expected);
    }

    void imageDrawTask_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("loose integers") << R"({"id":"42","aiWorkflowId":5486,"prompt":"金色","drawStatus":" 2"})"
                                        << R"({"id":42,"aiWorkflowId":5486,"prompt":"金色","drawStatus":2,"seed":null})";
        // Even a whole real such as 4.0 is not taken as an integer, and here it leaves the id null
        // instead of failing.
        QTest::newRow("real and junk are nothing") << R"({"id":4.0,"seed":"s","drawStatus":true})"
                                                   << R"({"id":null,"aiWorkflowId":null,"prompt":null,"drawStatus":null,"seed":null})";
    }
    void imageDrawTask() {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        compareOutcome(readAndDescribe<TenantImageDrawTask>(input), expected);
    }

    void imageDrawConfigs_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("options") << R"({"aspectRatios":[{"name":"竖版 3:4","value":"3:4"}],"styles":["国风",2]})"
                                 << R"({"aspectRatios":[["竖版 3:4","3:4"]],"styles":["国风","2"]})";
        // A value of the wrong kind gives an empty list here, whereas a wrong entry inside a real
        // list fails in the next row.
        QTest::newRow("not lists give empty") << R"({"aspectRatios":"3:4","styles":"国风"})"
                                              << R"({"aspectRatios":[],"styles":[]})";
        QTest::newRow("entry that is not an object fails") << R"({"aspectRatios":["3:4"]})" << "fails";
    }
    void imageDrawConfigs() {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        compareOutcome(readAndDescribe<TenantImageDrawConfigs>(input), expected);
    }

    void printerGroup() {
        const PrinterGroup group = PrinterGroup::fromJson(Json::parse(R"({"brand":"DNP","itemList":["DS620",820]})"));
        // value_or keeps a missing brand an ordinary comparison failure, since reading an empty
        // optional directly would not be valid.
        QCOMPARE(group.brand.value_or(QString()), QStringLiteral("DNP"));
        QCOMPARE(group.itemList, (QStringList{"DS620", "820"}));
    }

    // The save body's key rules, compared as parsed objects.
    void saveBody_data() {
        // The three flags steer how saveBody fills the request; expected is the whole body that
        // must come out.
        QTest::addColumn<bool>("editing");
        QTest::addColumn<bool>("printing");
        QTest::addColumn<bool>("images");
        QTest::addColumn<QString>("expected");
        // An object fragment without braces, holding the keys that are equal in all rows. Each row
        // adds the braces, enablePrint, wxPrintQuota and its optional keys. The test slot never
        // sets enable2cCharge, test or coordinate, so their values here come from the request
        // itself.
        const QString common = R"("appModelList":[3,5],"enable2cCharge":false,"enableAr":true,"intro":"欢迎","location":"厅",)"
                               R"("name":"婚礼","password":482913,"protagonist":"A & B","serviceProductId":9,)"
                               R"("startTime":"2025-03-01 08:30:00","styleList":[101],"test":false,"time":"2025-03-01 00:00:00","coordinate":"1,1")";
        // Neither productId nor the four image keys are expected: when unset they are left out of
        // the body, not written as null.
        QTest::newRow("create without images, printing off")
            << false << false << false << "{" + common + R"(,"enablePrint":false,"wxPrintQuota":0})";
        QTest::newRow("edit with images and printing")
            << true << true << true
            << "{" + common + R"(,"enablePrint":true,"wxPrintQuota":40,"productId":77,"adQrcode":"k/ad.png","banner":"k/b.png","mainImage":"k/m.png","wxPopup":"k/p.png"})";
        // The request still carries a quota of 40, but with printing off the body must say 0.
        QTest::newRow("quota dropped while printing is off")
            << true << false << true
            << "{" + common + R"(,"enablePrint":false,"wxPrintQuota":0,"productId":77,"adQrcode":"k/ad.png","banner":"k/b.png","mainImage":"k/m.png","wxPopup":"k/p.png"})";
    }
    void saveBody() {
        QFETCH(bool, editing);
        QFETCH(bool, printing);
        QFETCH(bool, images);
        QFETCH(QString, expected);
        ProductSaveRequest request;
        request.appModelList = {3, 5};
        request.enableAr = true;
        request.enablePrint = printing;
        request.intro = "欢迎";
        request.location = "厅";
        request.name = "婚礼";
        request.password = 482913;
        request.protagonist = "A & B";
        request.serviceProductId = 9;
        // The expected text has no zone, so the date is built in local time and must be written
        // with the same clock reading, 08:30:00.
        request.startTime = QDateTime(QDate(2025, 3, 1), QTime(8, 30), Qt::LocalTime);
        request.time = QDateTime(QDate(2025, 3, 1), QTime(0, 0), Qt::LocalTime);
        request.styleList = {101};
        // Set in every row, so that the rows with printing off show the quota being replaced by 0.
        request.wxPrintQuota = 40;
        // Setting productId is the only thing that sets an edit apart from a create in this test.
        if (editing) request.productId = 77;
        if (images) {
            request.adQrcode = "k/ad.png";
            request.banner = "k/b.png";
            request.mainImage = "k/m.png";
            request.wxPopup = "k/p.png";
        }
        const Json body = request.toJson();
        LUMORA_COMPARE_JSON(body, parseJson(expected.toUtf8()));

        // The fifteen keys that are always there lead, in this order.
        QStringList keys;
        // Order is checked separately because the expected texts put enablePrint and wxPrintQuota
        // after the other common keys. A body sorted by name would have coordinate in second
        // place, so it would fail this check; keys beyond the first fifteen may come in any order.
        for (auto it = body.begin(); it != body.end(); ++it) keys << QString::fromStdString(it.key());
        QCOMPARE(keys.mid(0, 15), (QStringList{"appModelList", "enable2cCharge", "enableAr", "enablePrint", "intro",
                                               "location", "name", "password", "protagonist", "serviceProductId",
                                               "startTime", "styleList", "test", "time", "wxPrintQuota"}));
    }
};

// The class with Q_OBJECT is defined in this source file, so its generated moc code is included
// below, after the full class definition it needs.
LUMORA_TEST_MAIN(TestAdminRecords)
#include "tst_admin_records.moc"
