/*
 * Checks the multi-grid template reader by table, each row pairing JSON text with the outcome it
 * must have. For the reading rows, json() parses the text, MultiGridTemplate::fromJson reads it
 * and describe() flattens the result into one line, which has to equal a line built by expect(). A
 * row therefore states just the fields that differ from an empty record. The refusal rows want a
 * TemplateTypeError that quotes the offending key. The loose number, clip type and grid type
 * parsers run on bare values and have to fall back to a default. Field order and wording in
 * describe() and expect() must change together.
 */
#include <initializer_list>

#include <QRegularExpression>
#include <QStringList>

#include "app/json.h"
#include "frames/multi_grid_template.h"
#include "support/test_main.h"

namespace {

// The false argument turns parse exceptions off, so malformed text comes back as a discarded
// value. qFatal then ends the run, which keeps a typing slip in a fixture from being taken for a
// result of the reader.
Json json(const char* text) {
    Json value = Json::parse(text, nullptr, false);
    if (value.is_discarded()) qFatal("bad fixture JSON: %s", text);
    return value;
}

// QString::number keeps six significant digits by default: 640.0 prints as "640" and 1200.5 as
// "1200.5", but 1234567 would print as "1.23457e+06". Keep fixture numbers short, or two different
// values may print alike.
QString num(double v) { return QString::number(v); }

QString rect(double x, double y, double w, double h) {
    return num(x) + ',' + num(y) + ' ' + num(w) + 'x' + num(h);
}

// The " g" or " -" ending tells zeros that were given from zeros that stand for nothing:
// {"height":null} prints "0,0 0x0 g", while {"foo":1} prints "0,0 0x0 -".
QString slotText(const TemplateSlot& s) {
    return rect(s.x, s.y, s.width, s.height) + (s.hasGeometry ? " g" : " -");
}

// An empty string that is present prints as nothing, so "example=" and "example=none" are
// different results.
QString text(const std::optional<QString>& v) { return v ? *v : QStringLiteral("none"); }

// One line holding every field, so a table row states the whole record.
QString describe(const MultiGridTemplate& t) {
    QStringList slotTexts, decorations;
    for (const auto& s : t.gridList) slotTexts << slotText(s);
    for (const auto& d : t.imageList) {
        decorations << rect(d.x, d.y, d.width, d.height) + " url=" + text(d.url);
    }
    // Three states have to stay apart: "absent" for no extConfig, "qr=none" for one without a
    // wxQrcode, and "qr=" followed by the slot when there is one.
    QString ext = QStringLiteral("absent");
    if (t.extConfig)
        ext = "qr=" + (t.extConfig->wxQrcode ? slotText(*t.extConfig->wxQrcode) : "none");
    // The texts go in through a single arg() call, which substitutes in one pass. With chained
    // calls, a "%1" inside a name or address would be taken for a placeholder.
    return QStringLiteral(
               "id=%1 name=%2 back=%3 example=%4 style=%5 styleBack=%6 "
               "size=%7x%8 image=%9 %10 grid=%11 slots=[%12] ext=%13 deco=[%14]")
        .arg(QString::number(t.styleId), t.name, text(t.backImageUrl), text(t.exampleImageUrl),
             text(t.styleImageUrl), text(t.styleBackImageUrl), num(t.width), num(t.height),
             num(t.imageX) + ',' + num(t.imageY), num(t.imageWidth) + 'x' + num(t.imageHeight),
             toText(t.clipType) + ' ' + toText(t.gridType), slotTexts.join("; "), ext,
             decorations.join("; "));
}

// The line of a record with nothing set, with the given "key=value" fields
// put in place of the defaults.
QString expect(std::initializer_list<QString> changes = {}) {
    // This has to match what describe() prints for a default record, including the fallbacks
    // ClipType.none and GridType.one.
    QString line = QStringLiteral(
        "id=0 name= back=none example=none style=none styleBack=none size=0x0 image=0,0 0x0 "
        "grid=ClipType.none GridType.one slots=[] ext=absent deco=[]");
    // Values contain blanks themselves, as in "0,0 0x0", so a field ends at the next blank that is
    // followed by letters and "=". The " url=" inside a decoration matches too, which does no harm
    // while deco stays the last field.
    static const QRegularExpression nextField(QStringLiteral(" [a-zA-Z]+="));
    for (const QString& change : changes) {
        const QString key = change.section('=', 0, 0) + '=';
        // The first field has no blank before it and is matched at the start of the line; for the
        // others, + 1 steps over the blank. For "id=7", start is 0 and end is 4, the blank before
        // "name=". A key that is not in the line gives -1 + 1 = 0 and would overwrite the id
        // field, so keys must be spelled as in the default line.
        const int start = line.startsWith(key) ? 0 : line.indexOf(' ' + key) + 1;
        const int end = line.indexOf(nextField, start);
        line = line.left(start) + change + (end < 0 ? QString() : line.mid(end));
    }
    return line;
}

}  // namespace

// Qt Test runs the private slots as tests. A slot whose name ends in _data fills the table first,
// then the slot of the same name without that ending runs once per row, so the two names must stay
// paired.
class TestMultiGridTemplate : public QObject {
    Q_OBJECT
private slots:
    void readsRecord_data() {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<QString>("expected");

        QTest::newRow("slot from location and size maps, loose y")
            << QByteArray(
                   R"({"id":7,"gridList":[{"location":{"x":10,"y":"20"},"size":{"width":300,"height":400}}]})")
            << expect({"id=7", "slots=[10,20 300x400 g]"});
        QTest::newRow("only styleId") << QByteArray(R"({"styleId":5})") << expect({"id=5"});
        QTest::newRow("id null gives styleId")
            << QByteArray(R"({"id":null,"styleId":9})") << expect({"id=9"});
        // A usable id ends the search, so the text in styleId goes unnoticed. After a null id the
        // same kind of value is refused, as a row of the refusal table shows.
        QTest::newRow("id wins, styleId not tested")
            << QByteArray(R"({"id":3,"styleId":"x"})") << expect({"id=3"});
        // The second entry mixes both forms: x comes from the location map, y is missing there and
        // becomes 0, and width and height come from the entry itself, one of them as text.
        QTest::newRow("slots keep order, top-level keys")
            << QByteArray(
                   R"({"gridList":[{"x":1,"y":1,"width":2,"height":2},{"location":{"x":3},"width":"4","height":5}]})")
            << expect({"slots=[1,1 2x2 g; 3,0 4x5 g]"});
        // One entry in gridList is enough to rule out the slot made from the image fields, even
        // though that entry holds no geometry and 100x100 would otherwise give a slot.
        QTest::newRow("slot without geometry keys stops the fallback")
            << QByteArray(R"({"gridList":[{"foo":1}],"imageWidth":100,"imageHeight":100})")
            << expect({"image=0,0 100x100", "slots=[0,0 0x0 -]"});
        QTest::newRow("geometry key with null value still counts")
            << QByteArray(R"({"gridList":[{"height":null}]})") << expect({"slots=[0,0 0x0 g]"});
        // imageLoc places the fallback slot but leaves the image position at 0,0, whereas
        // imageSize feeds both. The next row shows the reverse for imageLocation.
        QTest::newRow("empty gridList: one slot from imageLoc and imageSize")
            << QByteArray(
                   R"({"gridList":[],"imageLoc":{"x":5,"y":6},"imageSize":{"width":100,"height":200}})")
            << expect({"image=0,0 100x200", "slots=[5,6 100x200 g]"});
        QTest::newRow("empty gridList: imageLocation feeds imageX/Y, not the slot")
            << QByteArray(
                   R"({"gridList":[],"imageLocation":{"x":5,"y":6},"imageSize":{"width":100,"height":200}})")
            << expect({"image=5,6 100x200", "slots=[0,0 100x200 g]"});
        QTest::newRow("absent gridList: slot from top-level loose keys")
            << QByteArray(R"({"imageX":"1.5","imageY":2,"imageWidth":"640","imageHeight":480})")
            << expect({"image=1.5,2 640x480", "slots=[1.5,2 640x480 g]"});
        // Text in imageLoc is passed over and the loose keys are used, while text in imageLocation
        // is refused by the other table.
        QTest::newRow("imageLoc that is no map is ignored")
            << QByteArray(
                   R"({"imageLoc":"5,6","imageX":3,"imageY":4,"imageWidth":10,"imageHeight":10})")
            << expect({"image=3,4 10x10", "slots=[3,4 10x10 g]"});
        // The fallback slot needs a width that is not zero; here the expected line keeps its
        // default "slots=[]".
        QTest::newRow("empty gridList with imageWidth 0 gives no slot")
            << QByteArray(R"({"gridList":[],"imageWidth":0,"imageHeight":200})")
            << expect({"image=0,0 0x200"});
        // The fallback works per member: the null width is taken from the top level as 800, while
        // the height of 600 still comes from size.
        QTest::newRow("size width null falls back to top-level width")
            << QByteArray(R"({"size":{"width":null,"height":600},"width":800})")
            << expect({"size=800x600"});
        QTest::newRow("width as decimal text, height as no number")
            << QByteArray(R"({"width":"1200.5","height":"abc"})") << expect({"size=1200.5x0"});
        QTest::newRow("clip and grid codes")
            << QByteArray(R"({"clipType":"vertical","gridType":4})")
            << expect({"grid=ClipType.vertical GridType.four"});
        // An empty map still yields a slot, just one without geometry. In the row after it, x is 0
        // and nothing but the presence of the key changes the mark to " g".
        QTest::newRow("extConfig with an empty wxQrcode map")
            << QByteArray(R"({"extConfig":{"wxQrcode":{}}})") << expect({"ext=qr=0,0 0x0 -"});
        QTest::newRow("wxQrcode with only x 0 has geometry")
            << QByteArray(R"({"extConfig":{"wxQrcode":{"x":0}}})") << expect({"ext=qr=0,0 0x0 g"});
        QTest::newRow("extConfig without wxQrcode")
            << QByteArray(R"({"extConfig":{}})") << expect({"ext=qr=none"});
        QTest::newRow("extConfig null") << QByteArray(R"({"extConfig":null})") << expect();
        // The empty entry is kept, so positions in the list are preserved. A numeric url becomes
        // the text "12" here, although a number in styleBackImageUrl is refused.
        QTest::newRow("decorations: empty entry and numeric url")
            << QByteArray(
                   R"({"imageList":[{},{"url":12,"location":{"x":1,"y":2},"size":{"width":3,"height":4}},{"url":null,"x":"9"}]})")
            << expect({"deco=[0,0 0x0 url=none; 1,2 3x4 url=12; 9,0 0x0 url=none]"});
        // The null backImageUrl reads as none but the empty exampleImageUrl stays an empty string.
        // The keys from productId on leave no trace in the line; orderNum and qrCodeShow show that
        // odd types there are let through.
        QTest::newRow("texts, and type-tested keys not kept")
            << QByteArray(
                   R"({"styleName":"花好月圆","backImageUrl":null,"styleImageUrl":"http://127.0.0.1/f.png",)"
                   R"("styleBackImageUrl":"http://127.0.0.1/b.png","exampleImageUrl":"","productId":3,)"
                   R"("backImage":"k1","exampleImage":null,"styleImage":"k2","orderNum":"x","qrCodeShow":[1]})")
            << expect({"name=花好月圆", "example=", "style=http://127.0.0.1/f.png",
                       "styleBack=http://127.0.0.1/b.png"});
    }
    void readsRecord() {
        QFETCH(QByteArray, record);
        QFETCH(QString, expected);
        // An unexpected refusal becomes a failure of this row with the reader's own message,
        // instead of an exception that leaves the test function.
        try {
            QCOMPARE(describe(MultiGridTemplate::fromJson(json(record.constData()))), expected);
        } catch (const TemplateTypeError& e) {
            QFAIL(e.what());
        }
    }

    // The key column holds the innermost key at fault, not a path: a bad wxQrcode is reported as
    // "wxQrcode", not under extConfig. A bad list element has no key of its own and is reported
    // under its list, such as "gridList".
    void rejectsValueOfAnotherType_data() {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<QString>("key");
        QTest::newRow("id as text") << QByteArray(R"({"id":"7"})") << "id";
        // A real number is refused rather than cut down to 7.
        QTest::newRow("id as real") << QByteArray(R"({"id":7.5})") << "id";
        QTest::newRow("styleId as text after null id")
            << QByteArray(R"({"id":null,"styleId":"9"})") << "styleId";
        QTest::newRow("styleName as number") << QByteArray(R"({"styleName":12})") << "styleName";
        QTest::newRow("backImageUrl as map")
            << QByteArray(R"({"backImageUrl":{"url":"x"}})") << "backImageUrl";
        QTest::newRow("styleBackImageUrl as number")
            << QByteArray(R"({"styleBackImageUrl":1})") << "styleBackImageUrl";
        QTest::newRow("exampleImage as list")
            << QByteArray(R"({"exampleImage":[1]})") << "exampleImage";
        QTest::newRow("productId as text") << QByteArray(R"({"productId":"3"})") << "productId";
        QTest::newRow("size as list") << QByteArray(R"({"size":[1,2]})") << "size";
        QTest::newRow("imageLocation as text")
            << QByteArray(R"({"imageLocation":"1,2"})") << "imageLocation";
        QTest::newRow("imageSize as number") << QByteArray(R"({"imageSize":4})") << "imageSize";
        QTest::newRow("gridList as map") << QByteArray(R"({"gridList":{"x":1}})") << "gridList";
        QTest::newRow("gridList element not a map")
            << QByteArray(R"({"gridList":[{"x":1},5]})") << "gridList";
        QTest::newRow("imageList element text")
            << QByteArray(R"({"imageList":["a.png"]})") << "imageList";
        QTest::newRow("extConfig as text") << QByteArray(R"({"extConfig":"x"})") << "extConfig";
        QTest::newRow("wxQrcode as list")
            << QByteArray(R"({"extConfig":{"wxQrcode":[]}})") << "wxQrcode";
        QTest::newRow("slot location as text")
            << QByteArray(R"({"gridList":[{"location":"1,2"}]})") << "location";
        QTest::newRow("decoration size as number")
            << QByteArray(R"({"imageList":[{"size":5}]})") << "size";
        // The outermost value has no key, so the error is expected to name "style" instead.
        QTest::newRow("record is a list") << QByteArray("[]") << "style";
    }
    void rejectsValueOfAnotherType() {
        QFETCH(QByteArray, record);
        QFETCH(QString, key);
        try {
            (void)MultiGridTemplate::fromJson(json(record.constData()));
            QFAIL("record was accepted");
        } catch (const TemplateTypeError& e) {
            // The quotes are part of the search: without them, an error about "imageSize" would
            // also satisfy a row that expects "size".
            QVERIFY2(QString::fromUtf8(e.what()).contains('"' + key + '"'), e.what());
        }
    }

    void looseDouble_data() {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<double>("expected");
        QTest::newRow("null") << QByteArray("null") << 0.0;
        QTest::newRow("integer") << QByteArray("3") << 3.0;
        QTest::newRow("negative real") << QByteArray("-2.5") << -2.5;
        QTest::newRow("decimal text") << QByteArray(R"("2.5")") << 2.5;
        QTest::newRow("text with blanks") << QByteArray(R"(" 7 ")") << 7.0;
        QTest::newRow("exponent text") << QByteArray(R"("1e3")") << 1000.0;
        QTest::newRow("no number") << QByteArray(R"("abc")") << 0.0;
        QTest::newRow("empty text") << QByteArray(R"("")") << 0.0;
        // Qt's own text conversion accepts "nan" and "inf" as doubles, so these rows pin down that
        // such text still ends as 0 and does not reach the layout numbers.
        QTest::newRow("nan text") << QByteArray(R"("nan")") << 0.0;
        QTest::newRow("infinite text") << QByteArray(R"("inf")") << 0.0;
        QTest::newRow("flag") << QByteArray("true") << 0.0;
        QTest::newRow("map") << QByteArray(R"({"v":1})") << 0.0;
        QTest::newRow("list") << QByteArray("[1]") << 0.0;
    }
    void looseDouble() {
        QFETCH(QByteArray, value);
        QFETCH(double, expected);
        // QCOMPARE allows doubles a small relative difference, but against an expected 0.0 that
        // margin is zero, so the fallback rows need an exact 0.
        QCOMPARE(parseLooseDouble(json(value.constData())), expected);
    }

    void clipType_data() {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<ClipType>("expected");
        QTest::newRow("lower-case text") << QByteArray(R"("vertical")") << ClipType::vertical;
        QTest::newRow("mixed-case text") << QByteArray(R"("Horizontal")") << ClipType::horizontal;
        QTest::newRow("code 2") << QByteArray("2") << ClipType::vertical;
        QTest::newRow("code text 3") << QByteArray(R"("3")") << ClipType::horizontal;
        QTest::newRow("code 1") << QByteArray("1") << ClipType::none;
        // In a map the numeric code decides and desc is ignored, even where the two disagree. The
        // code must be a number there: "2" inside a map gives none, although digits as bare text
        // are accepted.
        QTest::newRow("map code 3")
            << QByteArray(R"({"code":3,"desc":"VERTICAL"})") << ClipType::horizontal;
        QTest::newRow("map code 2") << QByteArray(R"({"code":2})") << ClipType::vertical;
        QTest::newRow("map code as text") << QByteArray(R"({"code":"2"})") << ClipType::none;
        QTest::newRow("map without code") << QByteArray(R"({"desc":"VERTICAL"})") << ClipType::none;
        QTest::newRow("null") << QByteArray("null") << ClipType::none;
        QTest::newRow("unknown text") << QByteArray(R"("diagonal")") << ClipType::none;
    }
    void clipType() {
        QFETCH(QByteArray, value);
        QFETCH(ClipType, expected);
        QCOMPARE(parseClipType(json(value.constData())), expected);
    }

    void gridType_data() {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<GridType>("expected");
        QTest::newRow("code 4") << QByteArray("4") << GridType::four;
        QTest::newRow("code 2") << QByteArray("2") << GridType::two;
        QTest::newRow("text 3") << QByteArray(R"("3")") << GridType::three;
        QTest::newRow("lower-case name") << QByteArray(R"("four")") << GridType::four;
        QTest::newRow("upper-case name") << QByteArray(R"("TWO")") << GridType::two;
        QTest::newRow("map code 3") << QByteArray(R"({"code":3})") << GridType::three;
        // One is both a real value and the fallback, so the rows for "1" and "ONE" would pass even
        // if those texts were not recognised.
        QTest::newRow("map code 5") << QByteArray(R"({"code":5})") << GridType::one;
        QTest::newRow("text 1") << QByteArray(R"("1")") << GridType::one;
        QTest::newRow("ONE") << QByteArray(R"("ONE")") << GridType::one;
        QTest::newRow("code 5") << QByteArray("5") << GridType::one;
        QTest::newRow("null") << QByteArray("null") << GridType::one;
        QTest::newRow("other text") << QByteArray(R"("grid")") << GridType::one;
    }
    void gridType() {
        QFETCH(QByteArray, value);
        QFETCH(GridType, expected);
        QCOMPARE(parseGridType(json(value.constData())), expected);
    }

    void previewUrl_data() {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<QString>("expected");
        QTest::newRow("example wins")
            << QByteArray(R"({"exampleImageUrl":"e","styleImageUrl":"s"})") << "e";
        // Blank text counts as missing when the address is chosen, but the chosen one is returned
        // untrimmed, with its outer blanks.
        QTest::newRow("blank example gives frame")
            << QByteArray(R"({"exampleImageUrl":"   ","styleImageUrl":" s "})") << " s ";
        QTest::newRow("both blank")
            << QByteArray(R"({"exampleImageUrl":" ","styleImageUrl":""})") << "none";
        QTest::newRow("both absent") << QByteArray("{}") << "none";
    }
    void previewUrl() {
        QFETCH(QByteArray, record);
        QFETCH(QString, expected);
        QCOMPARE(text(MultiGridTemplate::fromJson(json(record.constData())).previewUrl()),
                 expected);
    }

    void printsItself() {
        const auto t = MultiGridTemplate::fromJson(json(R"({"id":12,"styleName":"三宫格"})"));
        QCOMPARE(t.toString(), QStringLiteral("MultiGridTemplate(styleId: 12, name: 三宫格)"));
    }
};

// The class uses Q_OBJECT inside a .cpp, so the moc output must be included after its definition,
// or the meta-object code would be missing at link time.
LUMORA_TEST_MAIN(TestMultiGridTemplate)
#include "tst_multi_grid_template.moc"
