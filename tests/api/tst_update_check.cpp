/*
 * Checks the update query of ApiService and the UpdateInfo record read from its answer. Each query
 * test scripts a reply or cuts the connection, runs checkUpdate() and looks at the request, the
 * outcome and the log. The outcome has two levels: the error of the call, and an optional that is
 * filled only when the server's versionCode is above the local build number. A failed check sets
 * no error and gives an empty optional, so only the log tells it from an answer without an update.
 */
#include "api_fixture.h"
#include "support/test_main.h"

namespace {

const QString kPath = QStringLiteral("/api/app/b/help/checkUpdate");

LoopbackReply updateAnswer(const Json& data) { return LoopbackReply::envelope(0, "success", data); }

}  // namespace

class TestUpdateCheck : public QObject {
    Q_OBJECT
private slots:
    void requestBody() {
        ApiFixture f;
        QVERIFY(f.started);
        // The build number is supplied by a function and as text; "12" has to leave as the number
        // 12. The service is set up anew here, so init() comes afterwards to give it the device
        // id.
        f.resetApi(f.backend.origin(), [] { return QStringLiteral("12"); });
        QVERIFY(!f.run(f.api().init()).error);
        f.backend.script(kPath, {LoopbackReply::envelope(0, "success")});
        QVERIFY(!f.run(f.api().checkUpdate()).error);
        QCOMPARE(QString::fromUtf8(f.backend.requests().first().body),
                 QStringLiteral(R"({"deviceId":"TEST-DEVICE-1","platform":4,"versionCode":12})"));
        QVERIFY(f.logText().contains(R"([ApiService] Checking for updates: {"deviceId":"TEST-DEVICE-1","platform":4,"versionCode":12})"));
    }

    void withoutDeviceIdSendsAnEmptyText() {
        ApiFixture f(std::nullopt);
        QVERIFY(f.started);
        QVERIFY(!f.run(f.api().init()).error);
        f.backend.script(kPath, {LoopbackReply::envelope(0, "success")});
        QVERIFY(!f.run(f.api().checkUpdate()).error);
        // The key stays in the body with an empty text; it is neither left out nor null.
        QCOMPARE(f.backend.requests().first().json["deviceId"].get<std::string>(), std::string());
    }

    // Whether the server's versionCode is newer than the local build number.
    void versionComparison_data() {
        QTest::addColumn<QString>("localBuild");
        // Kept as JSON text so that a row can choose the type as well as the value: 13, "13" and
        // 13.0 are read differently.
        QTest::addColumn<QString>("serverCode");  // JSON text
        QTest::addColumn<bool>("newer");
        QTest::addColumn<int>("readCode");
        QTest::newRow("same build") << "12" << "12" << false << 12;
        QTest::newRow("next build") << "12" << "13" << true << 13;
        QTest::newRow("text 13") << "12" << R"("13")" << true << 13;
        // Read as a whole or not at all: "13a" gives 0 and not 13, and 0 is not above 12. The real
        // number 13.0 in the next row ends the same way.
        QTest::newRow("text 13a") << "12" << R"("13a")" << false << 0;
        QTest::newRow("real number") << "12" << "13.0" << false << 0;
        QTest::newRow("older build") << "12" << "11" << false << 11;
        // "12-beta" is not read as 12, or the server's build 1 would count as older.
        QTest::newRow("local not a number") << "12-beta" << "1" << true << 1;
    }
    void versionComparison() {
        QFETCH(QString, localBuild);
        QFETCH(QString, serverCode);
        QFETCH(bool, newer);
        QFETCH(int, readCode);
        ApiFixture f;
        QVERIFY(f.started);
        f.resetApi(f.backend.origin(), [localBuild] { return localBuild; });
        Json data = Json::object({{"versionName", "2.0.0"}, {"versionCode", Json::parse(serverCode.toStdString())}});
        f.backend.script(kPath, {updateAnswer(data)});
        const auto outcome = f.run(f.api().checkUpdate());
        QVERIFY(!outcome.error);
        QCOMPARE(outcome.value->has_value(), newer);
        // Reads the same data directly, to keep the reading apart from the comparison: "older
        // build" and "text 13a" both give no update, but with 11 and 0 as the codes read.
        QCOMPARE(UpdateInfo::fromJson(data).versionCode, readCode);
        const QString log = f.logText();
        QVERIFY(log.contains("[ApiService] Update data from server: "));
        if (newer) {
            QVERIFY(log.contains(QStringLiteral("[ApiService] New version available: 2.0.0 (%1)").arg(readCode)));
        } else {
            QVERIFY(log.contains("[ApiService] App is up to date."));
        }
    }

    void forceUpdateFlag_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("forced");
        QTest::newRow("true") << "true" << true;
        QTest::newRow("number 1") << "1" << true;
        // Stricter than versionCode, which accepts digits in a text: here the number 1 counts as
        // true and the text "1" does not.
        QTest::newRow("text 1") << R"("1")" << false;
        QTest::newRow("false") << "false" << false;
        QTest::newRow("null") << "null" << false;
    }
    void forceUpdateFlag() {
        QFETCH(QString, value);
        QFETCH(bool, forced);
        const Json data = Json::object({{"versionCode", 2}, {"forceUpdate", Json::parse(value.toStdString())}});
        QCOMPARE(UpdateInfo::fromJson(data).forceUpdate, forced);
    }

    void recordFieldsAndDefaults() {
        // A numeric versionName is turned into text, and the escaped "\/" of JSON is read as a
        // plain slash.
        const UpdateInfo full = UpdateInfo::fromJson(Json::parse(
            R"({"versionName":3,"versionCode":30,"content":"新功能","downloadUrl":"https:\/\/dl.test\/b.exe"})"));
        QCOMPARE(full.versionName, QStringLiteral("3"));
        QCOMPARE(full.content, QStringLiteral("新功能"));
        QCOMPARE(full.downloadUrl, QStringLiteral("https://dl.test/b.exe"));
        // Missing fields give empty texts, 0 and false instead of an error.
        const UpdateInfo empty = UpdateInfo::fromJson(Json::object());
        QCOMPARE(empty.versionName, QString());
        QCOMPARE(empty.versionCode, 0);
        QCOMPARE(empty.content, QString());
        QCOMPARE(empty.downloadUrl, QString());
        QVERIFY(!empty.forceUpdate);
    }

    // Answers that give no update, and what each leaves in the log.
    void noUpdate_data() {
        QTest::addColumn<QString>("kind");
        // Empty means that no failure line may appear: an answer without data and a refusal by the
        // server are not logged as failed checks.
        QTest::addColumn<QString>("logLine");
        QTest::newRow("code 0 without data") << "noData" << "";
        QTest::newRow("refused") << "refused" << "";
        QTest::newRow("data not an object") << "list" << "[ApiService] Check update failed: ";
        QTest::newRow("server error") << "500" << "[ApiService] Check update failed: 网络访问异常 (500)";
        QTest::newRow("no network") << "offline" << "[ApiService] Check update failed: 当前网络不可用，请检查设备联网设置";
    }
    void noUpdate() {
        QFETCH(QString, kind);
        QFETCH(QString, logLine);
        ApiFixture f;
        QVERIFY(f.started);
        if (kind == "noData") f.backend.script(kPath, {LoopbackReply::envelope(0, "success")});
        // The 500 here is the code inside the envelope, not the HTTP status. The data carries
        // versionCode 99, so an update would be offered if the code were not looked at first.
        if (kind == "refused") f.backend.script(kPath, {LoopbackReply::envelope(500, "参数错误", Json::object({{"versionCode", 99}}))});
        if (kind == "list") f.backend.script(kPath, {updateAnswer(Json::array({1}))});
        if (kind == "500") f.backend.script(kPath, {LoopbackReply::text("down", 500)});
        if (kind == "offline") f.resetApi(QStringLiteral("https://127.0.0.1:%1").arg(unusedLoopbackPort()));
        const auto outcome = f.run(f.api().checkUpdate());
        QVERIFY(outcome.done);
        QVERIFY(!outcome.error);
        QVERIFY(!outcome.value->has_value());
        const QString log = f.logText();
        // Cuts off what was logged before the check, so that only its own lines are judged.
        const QString afterCheck = log.mid(log.indexOf("[ApiService] Checking for updates"));
        // Only the list answer may have its data logged, as it brings data under code 0 and fails
        // when that is read.
        QVERIFY(!afterCheck.contains("Update data from server") || kind == "list");
        QVERIFY(!afterCheck.contains("App is up to date."));
        if (logLine.isEmpty()) {
            QVERIFY(!afterCheck.contains("Check update failed"));
        } else {
            QVERIFY2(afterCheck.contains(logLine), qPrintable(afterCheck));
        }
    }
};

LUMORA_TEST_MAIN(TestUpdateCheck)
#include "tst_update_check.moc"
