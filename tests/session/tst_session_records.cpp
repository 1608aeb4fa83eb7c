/*
 * Checks how session records are turned into JSON and back: generation results, the live photo
 * upload status, and the text and number forms of generation steps and gender codes. The result
 * tests write a record with toJson, compare the keys and read it back, while others feed
 * hand-written JSON to the readers. The readers differ in strictness: GenerationResult::fromJson
 * leaves a field unset when it cannot use the value, whereas readLivePhotoUploadStatus throws
 * RecordFormatError.
 */
#include "app/json.h"
#include "session/generation_result.h"
#include "session/session_records.h"
#include "support/test_main.h"

namespace {

Json json(const char* text) {
    Json value = Json::parse(text, nullptr, false);
    if (value.is_discarded()) qFatal("bad fixture JSON: %s", text);
    return value;
}

// Returns the keys in the order the map holds them, so a comparison with a fixed list also checks
// the order in which toJson writes.
QStringList keysOf(const Json& map) {
    QStringList keys;
    for (const auto& [key, value] : map.items()) keys << QString::fromStdString(key);
    return keys;
}

// Holds an empty text in qrcodeUrl and no value in drawId, two cases the map form must keep apart.
// The bytes are built with their length, 11, because a plain C string would end at the zero after
// 8.
GenerationResult onlineResult() {
    GenerationResult r;
    r.imageUrl = "https://127.0.0.1/ai/portrait.jpg";
    // Bytes that are not valid text, with a zero inside, must survive.
    r.stitchedBytes = QByteArray("\x89PNG\r\n\x1a\n\0\xff\xfe", 11);
    r.qrcodeUrl = "";
    r.resultId = "9001";
    r.drawId = std::nullopt;
    r.timestamp = 1740830400123;
    return r;
}

// Has no composite bytes but sets isLocal, so it writes a different set of keys than the online
// record.
GenerationResult offlineResult() {
    GenerationResult r;
    r.imageUrl = "/home/booth/Documents/offline_1740830400123.jpg";
    r.qrcodeUrl = "";
    r.resultId = "offline_1740830400123.jpg";
    r.drawId = "offline_draw";
    r.timestamp = 1740830400123;
    r.isLocal = true;
    return r;
}

}  // namespace

// QTest columns carry their values in a QVariant, which needs both types declared. The macro has
// to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(GenerationResult)
Q_DECLARE_METATYPE(std::optional<QString>)

class TestSessionRecords : public QObject {
    Q_OBJECT
private slots:
    void resultSurvivesMapForm_data() {
        QTest::addColumn<GenerationResult>("record");
        QTest::addColumn<QStringList>("keys");
        // stitchedBytes and isLocal are written only when set, while the other five keys are
        // always there: six keys for each filled record, five for the empty one.
        QTest::newRow("online") << onlineResult()
                                << QStringList{"imageUrl", "stitchedBytes", "qrcodeUrl",
                                               "resultId", "drawId",        "timestamp"};
        QTest::newRow("offline") << offlineResult()
                                 << QStringList{"imageUrl", "qrcodeUrl", "resultId",
                                                "drawId",   "timestamp", "isLocal"};
        QTest::newRow("empty") << GenerationResult{}
                               << QStringList{"imageUrl", "qrcodeUrl", "resultId", "drawId",
                                              "timestamp"};
    }
    void resultSurvivesMapForm() {
        QFETCH(GenerationResult, record);
        QFETCH(QStringList, keys);
        const Json map = record.toJson();
        QCOMPARE(keysOf(map), keys);
        const GenerationResult back = GenerationResult::fromJson(map);
        // Compared on its own before the whole record, so that damaged bytes are reported as such
        // and not just as two unequal records.
        QCOMPARE(back.stitchedBytes, record.stitchedBytes);
        QVERIFY(back == record);
    }

    void writesMissingValuesAsNull() {
        const Json map = onlineResult().toJson();
        // Null stands for a value that is not set; an empty text is written as a text, as the next
        // line shows.
        QVERIFY(map.at("drawId").is_null());
        QVERIFY(map.at("qrcodeUrl") == Json(""));
        QVERIFY(map.at("timestamp") == Json(1740830400123LL));
        // The bytes must stay a binary value, because the reader ignores a text under this key, as
        // bytesOnlyFromBinary checks.
        QVERIFY(map.at("stitchedBytes").is_binary());
        QVERIFY(!map.contains("isLocal"));
        QVERIFY(GenerationResult{}.toJson().at("timestamp").is_null());
    }

    void readsForeignValues_data() {
        QTest::addColumn<QByteArray>("item");
        QTest::addColumn<std::optional<QString>>("resultId");
        QTest::addColumn<std::optional<QString>>("imageUrl");
        QTest::addColumn<qint64>("timestamp");  // -1: none
        QTest::addColumn<bool>("isLocal");
        const std::optional<QString> none;
        QTest::newRow("absent keys") << QByteArray("{}") << none << none << qint64(-1) << false;
        QTest::newRow("null values")
            << QByteArray(R"({"resultId":null,"imageUrl":null,"timestamp":null,"isLocal":null})")
            << none << none << qint64(-1) << false;
        // Ids sent as numbers become text, 77 to "77", and a time sent as text becomes a number.
        // coverUrl is not taken for imageUrl, which stays unset.
        QTest::newRow("backend ids as numbers, time as text")
            << QByteArray(
                   R"({"resultId":77,"drawId":78,"coverUrl":"c","timestamp":"1740830400123"})")
            << std::optional<QString>("77") << none << qint64(1740830400123) << false;
        // An empty text is a value of its own: the optional holds "" and is not none.
        QTest::newRow("empty text stays empty")
            << QByteArray(R"({"resultId":"","imageUrl":""})") << std::optional<QString>("")
            << std::optional<QString>("") << qint64(-1) << false;
        QTest::newRow("unreadable time")
            << QByteArray(R"({"timestamp":"yesterday"})") << none << none << qint64(-1) << false;
        // 1.5 gives no timestamp at all instead of being cut down to 1.
        QTest::newRow("real time is not milliseconds")
            << QByteArray(R"({"timestamp":1.5})") << none << none << qint64(-1) << false;
        // Only the JSON value true sets the flag; the text "true" leaves it off, while the path is
        // still read.
        QTest::newRow("local only when true")
            << QByteArray(R"({"isLocal":"true","imageUrl":"/tmp/a.jpg"})") << none
            << std::optional<QString>("/tmp/a.jpg") << qint64(-1) << false;
        QTest::newRow("local") << QByteArray(R"({"isLocal":true})") << none << none << qint64(-1)
                               << true;
        // A list is read like an empty map and does not throw.
        QTest::newRow("not a map") << QByteArray("[1,2]") << none << none << qint64(-1) << false;
    }
    void readsForeignValues() {
        QFETCH(QByteArray, item);
        QFETCH(std::optional<QString>, resultId);
        QFETCH(std::optional<QString>, imageUrl);
        QFETCH(qint64, timestamp);
        QFETCH(bool, isLocal);
        const GenerationResult r = GenerationResult::fromJson(json(item.constData()));
        QCOMPARE(r.resultId, resultId);
        QCOMPARE(r.imageUrl, imageUrl);
        QCOMPARE(r.timestamp.value_or(-1), timestamp);
        QCOMPARE(r.isLocal, isLocal);
        QVERIFY(!r.stitchedBytes);
    }

    void bytesOnlyFromBinary() {
        // A text under "stitchedBytes" is no composite: the print screen
        // would otherwise print garbage instead of falling back to the URL.
        const auto r = GenerationResult::fromJson(json(R"({"stitchedBytes":"iVBORw0KGgo="})"));
        QVERIFY(!r.stitchedBytes);
    }

    void uploadStatusByPosition_data() {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<int>("expected");  // -1: rejected
        // Null means that no status was stored and is read as position 0, the same as idle.
        QTest::newRow("absent") << QByteArray("null") << 0;
        QTest::newRow("idle") << QByteArray("0") << 0;
        QTest::newRow("uploading") << QByteArray("1") << 1;
        QTest::newRow("uploaded") << QByteArray("2") << 2;
        QTest::newRow("failed") << QByteArray("3") << 3;
        QTest::newRow("past the end") << QByteArray("4") << -1;
        QTest::newRow("negative") << QByteArray("-1") << -1;
        // This is the largest unsigned 64-bit number. A plain cast to a signed type would turn it
        // into -1, so the range has to be checked on the value as stored.
        QTest::newRow("huge") << QByteArray("18446744073709551615") << -1;
        QTest::newRow("text") << QByteArray(R"("1")") << -1;
        // Parsed as a floating-point number, so it is refused by its type although its value is
        // whole.
        QTest::newRow("real") << QByteArray("1.0") << -1;
    }
    void uploadStatusByPosition() {
        QFETCH(QByteArray, stored);
        QFETCH(int, expected);
        // A refused value throws at the read and skips both comparisons; the handler then checks
        // that the row expected this.
        try {
            const auto status = readLivePhotoUploadStatus(json(stored.constData()));
            QCOMPARE(livePhotoUploadStatusIndex(status), expected);
            // Writing and reading again must end at the same status, so both directions use the
            // same positions.
            QCOMPARE(readLivePhotoUploadStatus(writeLivePhotoUploadStatus(status)), status);
        } catch (const RecordFormatError&) {
            QCOMPARE(expected, -1);
        }
    }

    void stepKeysAndGenderCodes() {
        QCOMPARE(generationStepKey(GenerationStep::designing), QStringLiteral("step_designing"));
        QCOMPARE(generationStepKey(GenerationStep::processing), QStringLiteral("step_processing"));
        QCOMPARE(generationStepKey(GenerationStep::compositing),
                 QStringLiteral("step_compositing"));
        // The parser wants the whole key including step_; the bare word on the next line gives no
        // value.
        QCOMPARE(parseGenerationStep("step_processing"), std::optional(GenerationStep::processing));
        QVERIFY(!parseGenerationStep("processing"));

        // The codes run from 0 to 6 without a gap, so 7 and -1, one step beyond either end, give
        // no value.
        QList<int> order;
        for (GenderCode code : kAllGenderCodes) order << toInt(code);
        QCOMPARE(order, QList<int>({0, 1, 2, 3, 4, 5, 6}));
        QCOMPARE(toInt(kDefaultGenderCode), 1);
        QCOMPARE(genderCodeFromInt(6), std::optional(GenderCode::maleSenior));
        QVERIFY(!genderCodeFromInt(7));
        QVERIFY(!genderCodeFromInt(-1));
    }
};

LUMORA_TEST_MAIN(TestSessionRecords)
#include "tst_session_records.moc"
