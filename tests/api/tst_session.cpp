/*
 * Runs ApiService against a scripted loopback backend and checks where its device id, cookies and
 * backend origins come from and what its login and bind calls send. A typical test builds an
 * ApiFixture, prepares the stores or scripts a reply, runs init() and then the call, and compares
 * the recorded request, the stored values and the log text. PreferenceStore and LogService are
 * reached through static accessors, so a test that writes a store file by hand resets the store
 * instances before the service reads it. The origin tests use a TempHome instead of the fixture,
 * as they need just the settings file and the log.
 */
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "api/backend_settings.h"
#include "api_fixture.h"
#include "support/json_helpers.h"
#include "support/test_main.h"

namespace {

const QString kLoginPath = QStringLiteral("/api/app/b/auth/login");
const QString kBindPath = QStringLiteral("/api/app/b/device/bind");

LoopbackReply ok(const Json& data = Json::object()) { return LoopbackReply::envelope(0, "success", data); }

// Matches the whole text: the prefix taken literally, then exactly 13 digits, the width of a
// millisecond epoch time between 2001 and 2286. "windows-1700000000000" passes, while a stamp in
// seconds with its 10 digits fails.
bool isMillisStamp(const QString& text, const QString& prefix) {
    return QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(prefix) + QStringLiteral("\\d{13}$"))
        .match(text)
        .hasMatch();
}

}  // namespace

// Qt Test runs each slot once for every row of the _data slot that shares its name. The fixtures
// are locals of the slot, so a row does not work with the service object of the row before it.
class TestSession : public QObject {
    Q_OBJECT
private slots:
    // Where the device id comes from at start-up.
    void deviceIdAtStartUp_data() {
        // A failing identity is not the same as an empty hardware id. An empty id makes init() go
        // on to the stored id or a new one; a failure leaves the service without any id.
        QTest::addColumn<bool>("identityFails");
        QTest::addColumn<QString>("hardwareId");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("expected");  // "windows-*" for a new fallback, "<none>" for absent
        QTest::addColumn<QString>("storedAfter");
        // The hardware id wins over the stored one and also replaces it, so OLD is gone from the
        // store afterwards.
        QTest::newRow("hardware id") << false << "HW-1" << "OLD" << "HW-1" << "HW-1";
        QTest::newRow("empty, stored id") << false << "" << "STORED-7" << "STORED-7" << "STORED-7";
        QTest::newRow("empty, nothing stored") << false << "" << "" << "windows-*" << "windows-*";
        // STORED-7 stays in the store, yet init() does not take it as the device id.
        QTest::newRow("device information fails") << true << "" << "STORED-7" << "<none>" << "STORED-7";
    }
    void deviceIdAtStartUp() {
        QFETCH(bool, identityFails);
        QFETCH(QString, hardwareId);
        QFETCH(QString, stored);
        QFETCH(QString, expected);
        QFETCH(QString, storedAfter);
        // std::nullopt stands for device information that cannot be read, an empty text for a
        // reading that found no id.
        ApiFixture f(identityFails ? std::nullopt : std::optional<QString>(hardwareId));
        // Has to be written before init(), which looks it up. For an empty column the key stays
        // absent instead of holding an empty text.
        if (!stored.isEmpty()) PreferenceStore::instance().setString("app_device_id", stored);
        const auto outcome = f.run(f.api().init());
        QVERIFY2(!outcome.error, qPrintable(outcome.errorText()));

        const auto id = f.api().deviceId();
        const QString storedNow = PreferenceStore::instance().getString("app_device_id").value_or(QString());
        if (expected == "<none>") {
            QVERIFY(!id);
            QVERIFY(f.logText().contains("[ApiService] Failed to get hardware device id: device information unavailable"));
        } else if (expected == "windows-*") {
            // The stamp is not known in advance, so the form is checked first and then that the
            // store holds this very id.
            QVERIFY2(id && isMillisStamp(*id, "windows-"), qPrintable(id.value_or("<none>")));
            QCOMPARE(storedNow, *id);
        } else {
            QCOMPARE(id.value_or(QString()), expected);
        }
        // "windows-*" is a marker and not a value; that row has already compared the store with
        // the id above.
        if (storedAfter != "windows-*") QCOMPARE(storedNow, storedAfter);
    }

    void fallbackIdIsFoundOnTheNextStart() {
        ApiFixture f{QString()};
        QVERIFY(!f.run(f.api().init()).error);
        const QString first = f.api().deviceId().value_or(QString());
        QVERIFY(isMillisStamp(first, "windows-"));
        // Moves the clock on by 5000 ms before the second start, so that a newly made stamp would
        // differ from the first. Equal ids then mean that the second init() read the stored one.
        f.clock->advance(5000);
        f.resetApi(f.backend.origin());
        QVERIFY(!f.run(f.api().init()).error);
        QCOMPARE(f.api().deviceId().value_or(QString()), first);
    }

    // One damaged secret must not stop the start-up before the device id is
    // read: the update check would then send no id, and a later login would
    // invent a new identity.
    void wrongTypedStoredValueIsDroppedAndTheDeviceIdRead_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("key");
        // Spliced into the file without quotes, so 5, {} and [1] arrive as a number, a map and a
        // list instead of a text.
        QTest::addColumn<QByteArray>("value");  // the stored JSON value
        QTest::addColumn<QString>("hardwareId");
        QTest::addColumn<QString>("deviceId");  // "windows-*" for a new fallback id
        QTest::newRow("session cookie a number") << "secrets" << "session_cookie" << QByteArray("5") << "HW-1" << "HW-1";
        QTest::newRow("admin cookie a map") << "secrets" << "admin_session_cookie" << QByteArray("{}") << "HW-1"
                                            << "HW-1";
        // The empty hardware id forces init() to turn to the stored one. Once the list is dropped
        // nothing is left to find, so a new id is made.
        QTest::newRow("stored device id a list") << "preferences" << "app_device_id" << QByteArray("[1]") << ""
                                                 << "windows-*";
    }
    void wrongTypedStoredValueIsDroppedAndTheDeviceIdRead() {
        QFETCH(QString, file);
        QFETCH(QString, key);
        QFETCH(QByteArray, value);
        QFETCH(QString, hardwareId);
        QFETCH(QString, deviceId);
        ApiFixture f(hardwareId);
        QVERIFY(f.started);
        // Opening a QFile for writing does not create missing directories.
        QDir().mkpath(f.home.data());
        QFile secrets(f.home.data() + "/secrets.json");
        QVERIFY(secrets.open(QIODevice::WriteOnly));
        // A valid loginCode always stands beside the damaged entry, to show that only the damaged
        // one is dropped. The first row writes {"session_cookie": 5, "loginCode": "123456"}.
        secrets.write(file == "secrets" ? "{\"" + key.toUtf8() + "\": " + value + ", \"loginCode\": \"123456\"}"
                                        : QByteArray(R"({"loginCode": "123456"})"));
        secrets.close();
        if (file == "preferences") {
            QFile preferences(f.home.data() + "/preferences.json");
            QVERIFY(preferences.open(QIODevice::WriteOnly));
            preferences.write("{\"" + key.toUtf8() + "\": " + value + "}");
        }
        // Store instances made earlier may hold the content from before the files were written.
        // The reset has to come after the writing and before init(), or the damaged values would
        // not be read.
        PreferenceStore::resetInstances();

        const auto outcome = f.run(f.api().init());
        QVERIFY2(!outcome.error, qPrintable(outcome.errorText()));
        const QString id = f.api().deviceId().value_or(QString());
        if (deviceId == "windows-*") {
            QVERIFY2(isMillisStamp(id, "windows-"), qPrintable(id));
        } else {
            QCOMPARE(id, deviceId);
        }
        PreferenceStore& store = file == "secrets" ? PreferenceStore::secrets() : PreferenceStore::instance();
        // The device id key cannot be checked for absence, because init() stores the new fallback
        // id under it. A dropped cookie has no such successor.
        if (key == "app_device_id") {
            QCOMPARE(store.getString(key).value_or(QString()), id);
        } else {
            QVERIFY(!store.contains(key));
            // A second store object on the same path reads the file anew, which shows that the
            // value cannot be read back from disk either.
            QVERIFY(PreferenceStore(store.filePath()).getString(key) == std::nullopt);
        }
        // The other secrets are untouched.
        QCOMPARE(PreferenceStore::secrets().getString("loginCode").value_or(QString()), QString("123456"));
        QVERIFY(f.logText().contains("[PreferenceStore] ⚠️ " + file + ".json: the stored \"" + key +
                                     "\" is not a text and was dropped"));

        // Follows the id from init() to the wire: the update check has to send the same deviceId
        // that the service reports.
        f.backend.script("/api/app/b/help/checkUpdate", {ok()});
        QVERIFY(!f.run(f.api().checkUpdate()).error);
        QCOMPARE(jsonText(f.backend.requests().last().json["deviceId"].get<std::string>()), id);
    }

    // The session cookie and, through the re-login, the access code travel
    // with every call: an origin without TLS in the settings is refused.
    void originsOtherThanHttpsAreRefused_data() {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<QString>("app");    // "<default>": the build's
        QTest::addColumn<QString>("admin");
        QTest::addColumn<QString>("refusedKey");
        // The closing slash of the app origin is dropped when it is read, so the expected value
        // has none.
        QTest::newRow("https origins") << QByteArray("{\"appBaseUrl\": \"https://api.test/\", \"adminBaseUrl\": \"https://gm.test\"}")
                                       << "https://api.test" << "https://gm.test" << "";
        // The two origins are judged separately: a refused app origin falls back to the build's
        // default while the admin origin from the same file stays in use.
        QTest::newRow("http app origin") << QByteArray("{\"appBaseUrl\": \"http://api.test\", \"adminBaseUrl\": \"https://gm.test\"}")
                                         << "<default>" << "https://gm.test" << "appBaseUrl";
        // The scheme in capitals must be refused just like the one in small letters.
        QTest::newRow("http admin origin") << QByteArray("{\"appBaseUrl\": \"https://api.test\", \"adminBaseUrl\": \"HTTP://gm.test\"}")
                                           << "https://api.test" << "<default>" << "adminBaseUrl";
        QTest::newRow("no scheme") << QByteArray("{\"appBaseUrl\": \"api.test\"}") << "<default>" << "<default>"
                                   << "appBaseUrl";
        QTest::newRow("credentials in it") << QByteArray("{\"adminBaseUrl\": \"https://op:pw@gm.test\"}") << "<default>"
                                           << "<default>" << "adminBaseUrl";
        QTest::newRow("with a port") << QByteArray("{\"appBaseUrl\": \"https://api.test:8443\"}")
                                     << "https://api.test:8443" << "<default>" << "";
        QTest::newRow("a path") << QByteArray("{\"appBaseUrl\": \"https://api.test/api\"}") << "<default>"
                                << "<default>" << "appBaseUrl";
        QTest::newRow("a query") << QByteArray("{\"adminBaseUrl\": \"https://gm.test?x=1\"}") << "<default>"
                                 << "<default>" << "adminBaseUrl";
        QTest::newRow("a fragment") << QByteArray("{\"appBaseUrl\": \"https://api.test#top\"}") << "<default>"
                                    << "<default>" << "appBaseUrl";
    }
    void originsOtherThanHttpsAreRefused() {
        QFETCH(QByteArray, settings);
        QFETCH(QString, app);
        QFETCH(QString, admin);
        QFETCH(QString, refusedKey);
        TempHome home;
        // The log is opened before the settings are read, so that a refusal can be found in it
        // below.
        LogService::instance().init();
        home.writeSettings(settings);
        ApiServiceDependencies deps;
        deps.deviceIdentity = std::make_shared<FixedDeviceIdentity>(QString());
        ApiService api(deps);
        QCOMPARE(api.appOrigin(), app == "<default>" ? BackendSettings::defaultAppOrigin() : app);
        QCOMPARE(api.adminOrigin(), admin == "<default>" ? BackendSettings::defaultAdminOrigin() : admin);
        // Holds for the refused rows as well, so the build's default origins have to pass the rule
        // themselves.
        QVERIFY(BackendSettings::isHttpsOrigin(api.appOrigin()));
        QVERIFY(BackendSettings::isHttpsOrigin(api.adminOrigin()));
        QFile log(LogService::instance().logFilePath());
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(log.readAll());
        QCOMPARE(text.contains("[BackendSettings] ⚠️ settings.json \"" + refusedKey + "\""), !refusedKey.isEmpty());
        if (!refusedKey.isEmpty()) QVERIFY(text.contains("refused: only https origins are accepted"));
        // The refused address with op:pw in it must not be copied into the log along with its
        // password.
        QVERIFY(!text.contains(":pw@"));
    }

    // One rule in all three places: the build's configure-time check of its
    // default origins, the settings file's check, and the fallback to the
    // default, which is checked again at run time.
    void theOriginRuleIsTheSameEverywhere_data() {
        // The rule as the rows give it: https in either letter case, a host or an address, an
        // optional port and an optional closing slash, and nothing after that. Port 99999 lies
        // above 65535, the largest TCP port; port 0 and a colon without a number are refused too,
        // and so is a question mark with nothing behind it.
        QTest::addColumn<QString>("origin");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("host") << "https://api.test" << true;
        QTest::newRow("host and port") << "https://api.test:8443" << true;
        QTest::newRow("trailing slash") << "https://api.test/" << true;
        QTest::newRow("address and port") << "https://127.0.0.1:9" << true;
        QTest::newRow("IPv6 address") << "https://[::1]:8443" << true;
        QTest::newRow("upper-case scheme") << "HTTPS://api.test" << true;
        QTest::newRow("path") << "https://api.test/api" << false;
        QTest::newRow("path with slash") << "https://api.test/api/" << false;
        QTest::newRow("query") << "https://api.test?x=1" << false;
        QTest::newRow("empty query") << "https://api.test/?" << false;
        QTest::newRow("fragment") << "https://api.test#top" << false;
        QTest::newRow("user and password") << "https://op:pw@api.test" << false;
        QTest::newRow("plain http") << "http://api.test" << false;
        QTest::newRow("no host") << "https://" << false;
        QTest::newRow("port too large") << "https://api.test:99999" << false;
        QTest::newRow("port 0") << "https://api.test:0" << false;
        QTest::newRow("empty port") << "https://api.test:" << false;
        QTest::newRow("blank") << " " << false;
    }
    void theOriginRuleIsTheSameEverywhere() {
        QFETCH(QString, origin);
        QFETCH(bool, accepted);
        QProcess configure;
        // The arguments go to CMake as a list without a shell, so "?" and "#" in an origin arrive
        // unchanged. In script mode -D has to stand before -P for the script to see the variable.
        configure.start(QStringLiteral(LUMORA_CMAKE_COMMAND),
                        {"-DLUMORA_ORIGIN=" + origin, "-P", QStringLiteral(LUMORA_ORIGIN_RULE)});
        // Also false when the process could not be started, so a missing CMake fails here and is
        // not mistaken for a refused origin.
        QVERIFY(configure.waitForFinished(30000));
        // The exit code is the verdict of the configure-time check: 0 for accepted, anything else
        // for refused.
        QCOMPARE(configure.exitCode() == 0, accepted);

        TempHome home;
        LogService::instance().init();
        // The rule is applied to the normalized text, and an accepted origin is returned in that
        // form below, not as it was written.
        QCOMPARE(BackendSettings::isHttpsOrigin(BackendSettings::normalizedOrigin(origin)), accepted);
        home.writeSettings(QByteArray("{\"appBaseUrl\": \"") + origin.toUtf8() + "\"}");
        const QString fromSettings =
            BackendSettings::configuredOrigin("appBaseUrl", BackendSettings::defaultAppOrigin());
        QCOMPARE(fromSettings, accepted ? BackendSettings::normalizedOrigin(origin)
                                        : BackendSettings::defaultAppOrigin());
        // With no entry in the settings the origin under test takes the part of the default. There
        // is nothing further to fall back to, so a refused one gives an empty text.
        home.writeSettings("{}");
        QCOMPARE(BackendSettings::configuredOrigin("appBaseUrl", origin),
                 accepted ? BackendSettings::normalizedOrigin(origin) : QString());
        QFile log(LogService::instance().logFilePath());
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(log.readAll());
        // This line comes from the last step: in the step before it, a refused setting still had
        // the build's default to fall back to.
        QCOMPARE(text.contains("is an https origin; no backend is reached"), !accepted);
        QVERIFY(!text.contains(":pw@"));
    }

    void initRestoresBothCookies() {
        ApiFixture f;
        // Both cookies lie in the secrets store before init() runs, and the getters afterwards
        // return the service's own copies.
        PreferenceStore::secrets().setString("session_cookie", "SID=1");
        PreferenceStore::secrets().setString("admin_session_cookie", "ADM=2");
        QVERIFY(!f.run(f.api().init()).error);
        QCOMPARE(f.api().sessionCookie().value_or(QString()), QStringLiteral("SID=1"));
        QCOMPARE(f.api().adminSessionCookie().value_or(QString()), QStringLiteral("ADM=2"));
    }

    // The access code travels as a JSON number.
    void loginBody_data() {
        // Bodies are compared as text, so the order of the keys counts too. The conversion is all
        // or nothing: "0123" gives 123, but "12a456" gives 0 and not 12.
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("body");
        QTest::newRow("six digits") << "654321" << R"({"deviceId":"TEST-DEVICE-1","password":654321})";
        QTest::newRow("leading zero") << "0123" << R"({"deviceId":"TEST-DEVICE-1","password":123})";
        QTest::newRow("not a number") << "12a456" << R"({"deviceId":"TEST-DEVICE-1","password":0})";
        QTest::newRow("empty") << "" << R"({"deviceId":"TEST-DEVICE-1","password":0})";
    }
    void loginBody() {
        QFETCH(QString, code);
        QFETCH(QString, body);
        ApiFixture f;
        QVERIFY(f.started);
        QVERIFY(!f.run(f.api().init()).error);
        f.backend.script(kLoginPath, {ok(Json::object({{"productId", 42}}))});
        const auto outcome = f.run(f.api().login(code));
        QVERIFY2(!outcome.error, qPrintable(outcome.errorText()));
        // Being the first recorded request, the login also shows that init() sent nothing.
        QCOMPARE(QString::fromUtf8(f.backend.requests().first().body), body);
        // The outcome carries the whole envelope, so the payload is taken from under "data".
        QCOMPARE(jsonDump((*outcome.value)["data"]), QStringLiteral(R"({"productId":42})"));
    }

    void loginAfterFailedDeviceInformationUsesTheFallbacks_data() {
        QTest::addColumn<QString>("stored");
        QTest::newRow("stored id") << "STORED-9";
        QTest::newRow("nothing stored") << "";
    }
    void loginAfterFailedDeviceInformationUsesTheFallbacks() {
        QFETCH(QString, stored);
        ApiFixture f(std::nullopt);
        QVERIFY(f.started);
        QVERIFY(!f.run(f.api().init()).error);
        // Written after init(), so the id can only reach the request if login() itself looks into
        // the store.
        if (!stored.isEmpty()) PreferenceStore::instance().setString("app_device_id", stored);
        f.backend.script(kLoginPath, {ok()});
        QVERIFY(!f.run(f.api().login("123456")).error);
        const QString sent = jsonText(f.backend.requests().first().json["deviceId"].get<std::string>());
        // With an empty store login() makes an id of its own, prefixed "android-client-" where
        // init() uses "windows-". It is stored, so a later login without device information finds
        // it, as in the other row.
        if (stored.isEmpty()) {
            QVERIFY2(isMillisStamp(sent, "android-client-"), qPrintable(sent));
            QCOMPARE(PreferenceStore::instance().getString("app_device_id").value_or(""), sent);
        } else {
            QCOMPARE(sent, stored);
        }
        // The fallback does not become the device id: binding stays refused.
        QVERIFY(!f.api().deviceId());
        // The refusal is an ordinary value with code -1, and it is given before anything is sent:
        // the backend counts no bind request.
        const auto bind = f.run(f.api().bindDevice("operator", "secret"));
        QCOMPARE(jsonDump(*bind.value),
                 QStringLiteral(R"({"code":-1,"message":"设备唯一标识(deviceId)验证失败：不能为空，请获取有效设备ID后再试"})"));
        QCOMPARE(f.backend.requestCount(kBindPath), 0);
    }

    void clearSessionForgetsTheCookie() {
        ApiFixture f;
        PreferenceStore::secrets().setString("session_cookie", "SID=1");
        // Loads the cookie into the service first, so that clearSession() has two copies to
        // remove. If the stored one stayed, the next init() would bring the session back.
        QVERIFY(!f.run(f.api().init()).error);
        QVERIFY(!f.run(f.api().clearSession()).error);
        QVERIFY(!f.api().sessionCookie());
        QVERIFY(!PreferenceStore::secrets().contains("session_cookie"));
    }

    void md5HexFollowsThePublishedAlgorithm_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("digest");
        QTest::newRow("empty") << "" << "d41d8cd98f00b204e9800998ecf8427e";
        QTest::newRow("abc") << "abc" << "900150983cd24fb0d6963f7d28e17f72";
        QTest::newRow("fox") << "The quick brown fox jumps over the lazy dog" << "9e107d9d372bb6826bd81d3542a419d6";
        // The text is hashed as UTF-8, here six bytes for two characters; another encoding would
        // give another digest.
        QTest::newRow("utf-8") << "中文" << "a7bac2239fcdcb3a067903d8077c4a07";
    }
    void md5HexFollowsThePublishedAlgorithm() {
        QFETCH(QString, text);
        QFETCH(QString, digest);
        QCOMPARE(ApiService::md5Hex(text), digest);
    }

    // Blanks around the account name and the password are removed; only the
    // digest travels, and neither password nor digest reaches the log.
    void bindDeviceSendsTheTrimmedDigest() {
        // Blanks around the hardware id are removed as well: the request carries HW-BIND.
        ApiFixture f(QStringLiteral("  HW-BIND  "));
        QVERIFY(f.started);
        QVERIFY(!f.run(f.api().init()).error);
        f.backend.script(kBindPath, {ok(Json::object({{"orgName", "Lumora"}}))});
        const auto outcome = f.run(f.api().bindDevice("  operator  ", " pass word "));
        QVERIFY(!outcome.error);
        QCOMPARE(jsonDump((*outcome.value)["data"]), QStringLiteral(R"({"orgName":"Lumora"})"));
        // Only the outer blanks go. The one inside the password stays and is part of the digest.
        const QString digest = ApiService::md5Hex("pass word");
        QCOMPARE(QString::fromUtf8(f.backend.requests().first().body),
                 QStringLiteral(R"({"userName":"operator","password":"%1","deviceId":"HW-BIND"})").arg(digest));
        const QString log = f.logText();
        // The log line shows the account as it was typed, while the request body has the trimmed
        // name.
        QVERIFY(log.contains("[Debug] Binding Account:   operator  , DeviceID: HW-BIND"));
        QVERIFY(log.contains("[API Request] Binding device payload: "));
        QVERIFY(!log.contains(digest));
        QVERIFY(!log.contains("pass word"));
    }

    // Each failure comes back as a value with code -1 and a message to show, not as an error of
    // the outcome. For the server error the message is the one from the reply's body.
    void bindDeviceTurnsFailuresIntoAMap_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("message");
        QTest::newRow("refused connection") << "refused" << "当前网络不可用，请检查设备联网设置";
        QTest::newRow("server error") << "500" << "账号或密码错误";
        QTest::newRow("address not https") << "http" << "服务器地址不安全（需要 HTTPS），无法绑定设备，请检查服务器地址设置";
    }
    void bindDeviceTurnsFailuresIntoAMap() {
        QFETCH(QString, fault);
        QFETCH(QString, message);
        ApiFixture f;
        QVERIFY(f.started);
        if (fault == "refused") f.resetApi(QStringLiteral("https://127.0.0.1:%1").arg(unusedLoopbackPort()));
        // Keeps the port of the running backend and changes just the scheme, so this row fails
        // because of the scheme and not for want of a server.
        if (fault == "http") f.resetApi(QStringLiteral("http://127.0.0.1:%1").arg(f.backend.port()));
        // Scripted for every row, but only the "500" row gets as far as this reply.
        f.backend.script(kBindPath, {LoopbackReply::json(Json::object({{"message", "账号或密码错误"}}), 500)});
        QVERIFY(!f.run(f.api().init()).error);
        const auto outcome = f.run(f.api().bindDevice("operator", "secret"));
        QVERIFY(!outcome.error);
        QCOMPARE((*outcome.value)["code"].get<int>(), -1);
        QCOMPARE(jsonText((*outcome.value)["message"].get<std::string>()), message);
        if (fault == "http") QCOMPARE(f.backend.requests().size(), 0);
        QVERIFY(!f.logText().contains(ApiService::md5Hex("secret")));
    }

    void adminSessionLoadsAndClears_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("loaded");
        QTest::newRow("stored cookie") << "ADM=1" << true;
        // The key exists here, but an empty cookie does not count as a session.
        QTest::newRow("empty value") << "" << false;
    }
    void adminSessionLoadsAndClears() {
        QFETCH(QString, stored);
        QFETCH(bool, loaded);
        ApiFixture f;
        PreferenceStore::secrets().setString("admin_session_cookie", stored);
        // The timestamp lies in the plain preferences and the cookie in the secrets, so
        // clearAdminSession() has to clean up in both stores.
        PreferenceStore::instance().setInt("last_auth_timestamp", 1700000000000);
        const auto outcome = f.run(f.api().loadAdminSession());
        QCOMPARE(*outcome.value, loaded);
        QCOMPARE(f.api().adminCookieOptions().has_value(), loaded);
        if (loaded) QVERIFY(f.logText().contains("[ApiService] ✅ 成功加载后台运维管理凭证 Cookie"));

        // Runs in both rows: clearing also succeeds, and logs its line, when no session was
        // loaded.
        QVERIFY(!f.run(f.api().clearAdminSession()).error);
        QVERIFY(!f.api().adminSessionCookie());
        QVERIFY(!PreferenceStore::secrets().contains("admin_session_cookie"));
        QVERIFY(!PreferenceStore::instance().contains("last_auth_timestamp"));
        QVERIFY(f.logText().contains("[ApiService] ⚠️ 后台运维管理凭证已失效并清理"));
    }

    void machineIdIdentity_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("empty");
        QTest::newRow("machine id") << QByteArray("0123456789abcdef0123456789abcdef\n") << false;
        // A lone line break counts as no id. The result is an empty text and not a digest of
        // nothing.
        QTest::newRow("empty file") << QByteArray("\n") << true;
    }
    void machineIdIdentity() {
        QFETCH(QByteArray, content);
        QFETCH(bool, empty);
        QTemporaryDir dir;
        QFile file(dir.filePath("machine-id"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        // Closing flushes the content to disk before the identity opens the file by its path.
        file.close();
        // The first path does not exist, so the identity has to pass over it and go on to the
        // second.
        MachineIdDeviceIdentity identity({dir.filePath("absent"), file.fileName()});
        const QString id = identity.deviceId();
        QCOMPARE(id.isEmpty(), empty);
        if (!empty) {
            // Stable, and not the raw machine id.
            QCOMPARE(id, identity.deviceId());
            // The raw id in the first row has 32 characters as well, so the length alone would not
            // tell the two apart; the next check does.
            QCOMPARE(id.size(), 32);
            QVERIFY(!content.contains(id.toLatin1()));
        }
        // Without a readable file the id is empty, the case in which init() goes on to the stored
        // id or a new one.
        QVERIFY(MachineIdDeviceIdentity({dir.filePath("absent")}).deviceId().isEmpty());
    }
};

LUMORA_TEST_MAIN(TestSession)
#include "tst_session.moc"
