#include <QSignalSpy>

#include "api/api_error.h"
#include "api_fixture.h"
#include "support/json_helpers.h"
#include "support/test_main.h"

namespace {

const QString kPath = QStringLiteral("/api/app/b/print/task/pull");
const QString kLoginPath = QStringLiteral("/api/app/b/auth/login");
const QString kTimeoutText = QStringLiteral("网络请求超时，请检查联网状态后重试");
const QString kOfflineText = QStringLiteral("当前网络不可用，请检查设备联网设置");

LoopbackReply ok(const Json& data = Json::object()) { return LoopbackReply::envelope(0, "success", data); }

QCoro::Task<Json> pull(ApiService& api) { return api.post(QStringLiteral("/app/b/print/task/pull"), Json::object()); }

}  // namespace

class TestRequestCore : public QObject {
    Q_OBJECT
private slots:
    void pathGetsApiPrefixOnce_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("sent");
        QTest::newRow("app path") << "/app/b/print/task/pull" << "/api/app/b/print/task/pull";
        QTest::newRow("already prefixed") << "/api/app/b/print/task/pull" << "/api/app/b/print/task/pull";
    }
    void pathGetsApiPrefixOnce() {
        QFETCH(QString, path);
        QFETCH(QString, sent);
        ApiFixture f;
        QVERIFY2(f.started, qPrintable(f.backend.errorText()));
        f.backend.script(sent, {ok()});
        const auto outcome = f.run(f.api().post(path, Json::object()));
        QVERIFY2(outcome.done && !outcome.error, qPrintable(outcome.errorText()));
        QCOMPARE(f.backend.requests().size(), 1);
        QCOMPARE(f.backend.requests().first().path, sent);
        QCOMPARE(f.backend.requests().first().method, QByteArray("POST"));
        QCOMPARE(f.backend.requests().first().header("Content-Type"), QByteArray("application/json; charset=utf-8"));
    }

    void loginCarriesNoCookieWhileOthersDo() {
        ApiFixture f;
        QVERIFY(f.started);
        PreferenceStore::secrets().setString("session_cookie", "SID=held");
        QVERIFY(f.run(f.api().init()).done);
        f.backend.script(kLoginPath, {ok()});
        f.backend.script(kPath, {ok()});
        QVERIFY(!f.run(f.api().login("123456")).error);
        QVERIFY(!f.run(pull(f.api())).error);
        QVERIFY(!f.backend.requestsTo(kLoginPath).first().hasHeader("Cookie"));
        QCOMPARE(cookieHeaderOf(f.backend.requestsTo(kPath).first()), QByteArray("SID=held"));
    }

    // Each answer's Set-Cookie headers replace the whole session cookie.
    void cookiesAreReplacedNeverMerged_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QList<QByteArray>>("setCookies");
        QTest::addColumn<QString>("after");
        QTest::newRow("two headers") << "" << QList<QByteArray>{"A=1; Path=/; HttpOnly", "B=2; Path=/"} << "A=1; B=2";
        QTest::newRow("a later answer") << "A=1; B=2" << QList<QByteArray>{"D=4"} << "D=4";
        QTest::newRow("no header") << "X=9" << QList<QByteArray>{} << "X=9";
        QTest::newRow("attributes only after the first ;") << "" << QList<QByteArray>{"E=5;Secure"} << "E=5";
    }
    void cookiesAreReplacedNeverMerged() {
        QFETCH(QString, before);
        QFETCH(QList<QByteArray>, setCookies);
        QFETCH(QString, after);
        ApiFixture f;
        QVERIFY(f.started);
        if (!before.isEmpty()) PreferenceStore::secrets().setString("session_cookie", before);
        QVERIFY(f.run(f.api().init()).done);
        LoopbackReply first = ok();
        for (const QByteArray& value : setCookies) first.withCookie(value);
        f.backend.script(kPath, {first, ok()});

        QVERIFY(!f.run(pull(f.api())).error);
        QCOMPARE(f.api().sessionCookie().value_or(QString()), after);
        QCOMPARE(PreferenceStore::secrets().getString("session_cookie").value_or(QString()), after);
        QVERIFY(!PreferenceStore::instance().contains("session_cookie"));
        // The next request carries it.
        QVERIFY(!f.run(pull(f.api())).error);
        QCOMPARE(QString::fromUtf8(cookieHeaderOf(f.backend.requests().last())), after);
    }

    void nonOkSuccessStatusStoresCookieThenFails() {
        ApiFixture f;
        QVERIFY(f.started);
        LoopbackReply created = LoopbackReply::json(Json::object({{"code", 0}, {"message", "created"}}), 201);
        created.withCookie("SID=fresh; Path=/");
        f.backend.script(kPath, {created});
        const auto outcome = f.run(pull(f.api()));
        QVERIFY(outcome.error);
        QCOMPARE(outcome.errorText(), QStringLiteral("HTTP Error 201: {\"code\":0,\"message\":\"created\"}"));
        QCOMPARE(f.api().sessionCookie().value_or(QString()), QStringLiteral("SID=fresh"));
        QCOMPARE(f.backend.requests().size(), 1);
    }

    // Failures of the HTTP client other than time-outs end the call at once.
    void transportFailuresAreNotRetried_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("text");
        QTest::newRow("500 with a message") << "500json" << "服务器维护中";
        QTest::newRow("404 without a message") << "404json" << "网络访问异常 (404)";
        QTest::newRow("502 not JSON") << "502text" << "网络访问异常 (502)";
        QTest::newRow("refused connection") << "refused" << kOfflineText;
        QTest::newRow("closed without answer") << "closed" << kOfflineText;
        QTest::newRow("broken stream") << "broken" << kOfflineText;
    }
    void transportFailuresAreNotRetried() {
        QFETCH(QString, fault);
        QFETCH(QString, text);
        ApiFixture f;
        QVERIFY(f.started);
        if (fault == "500json") {
            f.backend.script(kPath, {LoopbackReply::json(Json::object({{"code", 500}, {"message", "服务器维护中"}}), 500)});
        } else if (fault == "404json") {
            f.backend.script(kPath, {LoopbackReply::json(Json::object({{"code", 404}}), 404)});
        } else if (fault == "502text") {
            f.backend.script(kPath, {LoopbackReply::text("<html>Bad Gateway</html>", 502, "text/html")});
        } else if (fault == "closed") {
            f.backend.script(kPath, {LoopbackReply::withFault(LoopbackReply::Fault::CloseWithoutAnswer)});
        } else if (fault == "broken") {
            f.backend.script(kPath, {LoopbackReply::withFault(LoopbackReply::Fault::BrokenStream)});
        } else {
            f.resetApi(QStringLiteral("https://127.0.0.1:%1").arg(unusedLoopbackPort()));
        }
        const auto outcome = f.run(pull(f.api()));
        QVERIFY(outcome.done);
        QVERIFY(outcome.error);
        QCOMPARE(outcome.errorText(), text);
        // One attempt of ours (Qt itself may re-send once on a connection
        // that closed before answering).
        QCOMPARE(f.logText().count("[API Request] POST"), 1);
        QVERIFY(f.waits().isEmpty());
    }

    void illegalAnswersWaitOneTwoThreeSecondsThenReturnTheFourth() {
        ApiFixture f;
        QVERIFY(f.started);
        f.backend.script(kPath, {LoopbackReply::envelope(403, "非法请求 #1"), LoopbackReply::envelope(403, "非法请求 #2"),
                                 LoopbackReply::envelope(403, "非法请求 #3"), LoopbackReply::envelope(403, "非法请求 #4")});
        const auto outcome = f.run(pull(f.api()));
        QVERIFY2(!outcome.error, qPrintable(outcome.errorText()));
        QCOMPARE(jsonDump((*outcome.value)["message"]), jsonDump(Json("非法请求 #4")));
        QCOMPARE(f.backend.requests().size(), 4);
        QCOMPARE(f.waits(), (QList<int>{1000, 2000, 3000}));
        QCOMPARE(f.loop.elapsedFakeMs(), 6000);
        QVERIFY(f.logText().contains("非法请求且 Cookie 未变，可能后端同步延迟，等待 3000ms 后重试 (#3)..."));
    }

    void illegalAnswerThenSuccessReturnsTheSuccess() {
        ApiFixture f;
        QVERIFY(f.started);
        f.backend.script(kPath, {LoopbackReply::envelope(403, "非法访问"), ok(Json::object({{"n", 1}}))});
        const auto outcome = f.run(pull(f.api()));
        QVERIFY(!outcome.error);
        QCOMPARE(jsonDump((*outcome.value)["data"]["n"]), jsonDump(Json(1)));
        QCOMPARE(f.waits(), QList<int>{1000});
    }

    // A cookie renewed during the attempt means the session was already
    // renewed: repeat at once.
    void illegalAnswerWithRenewedCookieRetriesAtOnce() {
        ApiFixture f;
        QVERIFY(f.started);
        LoopbackReply illegal = LoopbackReply::envelope(403, "非法请求");
        illegal.withCookie("SID=renewed");
        f.backend.script(kPath, {illegal, ok()});
        const auto outcome = f.run(pull(f.api()));
        QVERIFY(!outcome.error);
        QCOMPARE(f.backend.requests().size(), 2);
        QVERIFY(f.waits().isEmpty());
        QCOMPARE(cookieHeaderOf(f.backend.requests().last()), QByteArray("SID=renewed"));
        QVERIFY(f.logText().contains("检测到非法请求响应，但 Cookie 本次请求期间已被并发更新，立即重试 (#1)..."));
    }

    void connectTimeoutOnEveryAttemptGivesTheTimeoutText() {
        ApiFixture f;
        QVERIFY(f.started);
        f.backend.setStallHandshakes(true);
        const auto outcome = f.run(pull(f.api()));
        QVERIFY(outcome.done);
        QCOMPARE(outcome.errorText(), kTimeoutText);
        QCOMPARE(f.backend.stallCount(), 4);
        QCOMPARE(f.waits(), (QList<int>{1000, 1000, 1000}));
        QCOMPARE(f.loop.elapsedFakeMs(), 4 * HttpClient::kConnectTimeoutMs + 3000);
        QCOMPARE(f.logText().count("网络超时，稍后重试"), 3);
    }

    void receiveTimeoutIsRetriedAfterOneSecond() {
        ApiFixture f;
        QVERIFY(f.started);
        f.backend.script(kPath, {LoopbackReply::withFault(LoopbackReply::Fault::NeverAnswer), ok()});
        const auto outcome = f.run(pull(f.api()));
        QVERIFY2(!outcome.error, qPrintable(outcome.errorText()));
        QCOMPARE(f.backend.requests().size(), 2);
        QCOMPARE(f.waits(), QList<int>{1000});
        QCOMPARE(f.loop.elapsedFakeMs(), HttpClient::kReceiveTimeoutMs + 1000);
    }

    void answerThatIsNotAnObjectIsReturnedAsItIs_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");
        QTest::newRow("list") << QByteArray("[1,2]") << "[1,2]";
        QTest::newRow("text") << QByteArray("plain words") << "\"plain words\"";
    }
    void answerThatIsNotAnObjectIsReturnedAsItIs() {
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        ApiFixture f;
        QVERIFY(f.started);
        f.backend.script(kPath, {LoopbackReply::text(body, 200, "application/json")});
        const auto outcome = f.run(pull(f.api()));
        QVERIFY(!outcome.error);
        QCOMPARE(QString::fromStdString(outcome.value->dump()), expected);
    }

    // The lost-session signals: each triggers one re-login with the stored
    // access code, and the original request is repeated with the new cookie.
    void lostSessionLogsInAgainWithTheStoredCode_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("未登录") << 500 << "用户未登录";
        QTest::newRow("登录失效") << 500 << "登录失效，请重新登录";
        QTest::newRow("code 401") << 401 << "expired";
    }
    void lostSessionLogsInAgainWithTheStoredCode() {
        QFETCH(int, code);
        QFETCH(QString, message);
        ApiFixture f;
        QVERIFY(f.started);
        PreferenceStore::secrets().setString("session_cookie", "SID=old");
        PreferenceStore::secrets().setString("loginCode", "012345");
        QVERIFY(f.run(f.api().init()).done);
        f.backend.script(kPath, {LoopbackReply::envelope(code, message), ok(Json::object({{"after", true}}))});
        LoopbackReply login = ok(Json::object({{"productId", 7}}));
        login.withCookie("SID=new; Path=/; HttpOnly");
        f.backend.script(kLoginPath, {login});

        const auto outcome = f.run(pull(f.api()));
        QVERIFY2(!outcome.error, qPrintable(outcome.errorText()));
        QCOMPARE(jsonDump((*outcome.value)["data"]["after"]), jsonDump(Json(true)));
        const auto logins = f.backend.requestsTo(kLoginPath);
        QCOMPARE(logins.size(), 1);
        QVERIFY(!logins.first().hasHeader("Cookie"));
        LUMORA_COMPARE_JSON(logins.first().json, parseJson(R"({"deviceId":"TEST-DEVICE-1","password":12345})"));
        const auto pulls = f.backend.requestsTo(kPath);
        QCOMPARE(pulls.size(), 2);
        QCOMPARE(cookieHeaderOf(pulls[0]), QByteArray("SID=old"));
        QCOMPARE(cookieHeaderOf(pulls[1]), QByteArray("SID=new"));
        QVERIFY(f.waits().isEmpty());
        QVERIFY(f.logText().contains("自动重新登录成功，立即重试原请求..."));
    }

    void lostSessionWithoutStoredCodeReturnsTheAnswer_data() {
        QTest::addColumn<QString>("storedCode");
        QTest::newRow("absent") << QString();
        QTest::newRow("empty") << "";
    }
    void lostSessionWithoutStoredCodeReturnsTheAnswer() {
        QFETCH(QString, storedCode);
        ApiFixture f;
        QVERIFY(f.started);
        if (!storedCode.isNull()) PreferenceStore::secrets().setString("loginCode", storedCode);
        f.backend.script(kPath, {LoopbackReply::envelope(401, "未登录")});
        const auto outcome = f.run(pull(f.api()));
        QVERIFY(!outcome.error);
        QCOMPARE(jsonDump((*outcome.value)["code"]), jsonDump(Json(401)));
        QCOMPARE(f.backend.requests().size(), 1);
        QVERIFY(f.logText().contains("本地无 loginCode，无法自动重登录。"));
    }

    void lostSessionOnTheLoginPathIsNotRepeated() {
        ApiFixture f;
        QVERIFY(f.started);
        PreferenceStore::secrets().setString("loginCode", "123456");
        f.backend.script(kLoginPath, {LoopbackReply::envelope(401, "登录失效")});
        const auto outcome = f.run(f.api().login("123456"));
        QVERIFY(!outcome.error);
        QCOMPARE(jsonDump((*outcome.value)["message"]), jsonDump(Json("登录失效")));
        QCOMPARE(f.backend.requests().size(), 1);
    }

    void refusedOrFailedReloginReturnsTheOriginalAnswer_data() {
        QTest::addColumn<QString>("loginFault");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("refused") << "refused" << "自动重登录失败: 授权码错误";
        QTest::newRow("failed") << "failed" << "自动重登录异常: 网络访问异常 (503)";
    }
    void refusedOrFailedReloginReturnsTheOriginalAnswer() {
        QFETCH(QString, loginFault);
        QFETCH(QString, logLine);
        ApiFixture f;
        QVERIFY(f.started);
        PreferenceStore::secrets().setString("loginCode", "123456");
        f.backend.script(kPath, {LoopbackReply::envelope(401, "未登录")});
        f.backend.script(kLoginPath, {loginFault == "refused" ? LoopbackReply::envelope(1001, "授权码错误")
                                                             : LoopbackReply::text("down", 503)});
        const auto outcome = f.run(pull(f.api()));
        QVERIFY(!outcome.error);
        QCOMPARE(jsonDump((*outcome.value)["message"]), jsonDump(Json("未登录")));
        QCOMPARE(f.backend.requestCount(kPath), 1);
        QCOMPARE(f.backend.requestCount(kLoginPath), 1);
        QVERIFY(f.logText().contains(logLine));
    }

    // Re-logins share the retry budget: four attempts in all.
    void sessionThatStaysLostEndsAfterThreeRelogins() {
        ApiFixture f;
        QVERIFY(f.started);
        PreferenceStore::secrets().setString("loginCode", "123456");
        f.backend.script(kPath, {LoopbackReply::envelope(401, "未登录")});
        f.backend.script(kLoginPath, {ok()});
        const auto outcome = f.run(pull(f.api()));
        QVERIFY(!outcome.error);
        QCOMPARE(jsonDump((*outcome.value)["code"]), jsonDump(Json(401)));
        QCOMPARE(f.backend.requestCount(kPath), 4);
        QCOMPARE(f.backend.requestCount(kLoginPath), 3);
    }

    void describeErrorTexts_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");
        QTest::newRow("connect time-out") << "connectTimeout" << kTimeoutText;
        QTest::newRow("send time-out") << "sendTimeout" << kTimeoutText;
        QTest::newRow("receive time-out") << "receiveTimeout" << kTimeoutText;
        QTest::newRow("connection error") << "connectionError" << kOfflineText;
        QTest::newRow("socket cause") << "unknownSocket" << kOfflineText;
        QTest::newRow("answer with message") << "badResponseMessage" << "余额不足";
        QTest::newRow("answer with null message") << "badResponseNullMessage" << "网络访问异常 (500)";
        QTest::newRow("answer not JSON") << "badResponseText" << "网络访问异常 (502)";
        QTest::newRow("bad certificate") << "badCertificate" << "网络访问异常 (未连接)";
        QTest::newRow("cancelled") << "cancelled" << "网络访问异常 (未连接)";
        QTest::newRow("other error") << "Exception: 文件读取失败" << "文件读取失败";
        QTest::newRow("socket exception text") << "SocketException: reset" << kOfflineText;
        QTest::newRow("host lookup text") << "Failed host lookup: api" << kOfflineText;
        QTest::newRow("connectionError text") << "request failed [connectionError]" << kOfflineText;
    }
    void describeErrorTexts() {
        QFETCH(QString, kind);
        QFETCH(QString, text);
        using K = HttpFailure::Kind;
        std::exception_ptr error;
        if (kind == "connectTimeout") error = std::make_exception_ptr(HttpFailure(K::ConnectionTimeout, "x"));
        else if (kind == "sendTimeout") error = std::make_exception_ptr(HttpFailure(K::SendTimeout, "x"));
        else if (kind == "receiveTimeout") error = std::make_exception_ptr(HttpFailure(K::ReceiveTimeout, "x"));
        else if (kind == "connectionError") error = std::make_exception_ptr(HttpFailure(K::ConnectionError, "x"));
        else if (kind == "unknownSocket")
            error = std::make_exception_ptr(HttpFailure(K::Unknown, "x", HttpFailure::Cause::Socket));
        else if (kind == "badResponseMessage")
            error = std::make_exception_ptr(HttpFailure::badResponse(400, Json::object({{"message", "余额不足"}})));
        else if (kind == "badResponseNullMessage")
            error = std::make_exception_ptr(HttpFailure::badResponse(500, Json::object({{"message", nullptr}})));
        else if (kind == "badResponseText") error = std::make_exception_ptr(HttpFailure::badResponse(502, Json("oops")));
        else if (kind == "badCertificate") error = std::make_exception_ptr(HttpFailure(K::BadCertificate, "x"));
        else if (kind == "cancelled") error = std::make_exception_ptr(HttpFailure(K::Cancelled, "x"));
        else error = std::make_exception_ptr(std::runtime_error(kind.toStdString()));
        QCOMPARE(ApiService::describeError(error), text);
    }

    void fixUrlTable_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("isNull");
        QTest::addColumn<QString>("expected");
        const QString origin = "https://api.example.test";
        QTest::newRow("relative") << "a.jpg" << false << origin + "/a.jpg";
        QTest::newRow("rooted") << "/a.jpg" << false << origin + "/a.jpg";
        QTest::newRow("first query piece") << "https://cdn.test/x.jpg?Authorization=null&t=1" << false
                                           << "https://cdn.test/x.jpg?t=1";
        QTest::newRow("only query piece") << "https://cdn.test/x.jpg?Authorization=null" << false << "https://cdn.test/x.jpg";
        QTest::newRow("later query piece") << "https://cdn.test/x.jpg?t=1&Authorization=null" << false
                                           << "https://cdn.test/x.jpg?t=1";
        QTest::newRow("absolute kept") << "http://cdn.test/x.jpg" << false << "http://cdn.test/x.jpg";
        QTest::newRow("blanks") << "   " << true << "";
        QTest::newRow("empty") << "" << true << "";
        QTest::newRow("no host") << "https:///x.jpg" << true << "";
        QTest::newRow("scheme only") << "http:" << true << "";
    }
    void fixUrlTable() {
        QFETCH(QString, input);
        QFETCH(bool, isNull);
        QFETCH(QString, expected);
        TempHome home;
        ApiServiceDependencies deps;
        deps.appOrigin = "https://api.example.test/";
        deps.deviceIdentity = std::make_shared<FixedDeviceIdentity>(QString());
        ApiService api(deps);
        const auto fixed = api.fixUrl(input);
        QCOMPARE(!fixed.has_value(), isNull);
        if (fixed) QCOMPARE(*fixed, expected);
        QVERIFY(!api.fixUrl(std::nullopt));
    }

    void adminCookieOptionsCarryTheAdminCookie() {
        TempHome home;
        ApiServiceDependencies deps;
        deps.appOrigin = "https://api.example.test";
        deps.deviceIdentity = std::make_shared<FixedDeviceIdentity>(QString());
        ApiService api(deps);
        QVERIFY(!api.adminCookieOptions());
        api.setAdminSessionCookie("ADM=1; X=2");
        const auto options = api.adminCookieOptions();
        QVERIFY(options);
        QCOMPARE(options->size(), 1);
        QCOMPARE(options->first().first, QByteArray("Cookie"));
        QCOMPARE(options->first().second, QByteArray("ADM=1; X=2"));
        QCOMPARE(PreferenceStore::secrets().getString("admin_session_cookie").value_or(""), QStringLiteral("ADM=1; X=2"));
    }

    // Secrets never reach the log file: cookies in both directions, the
    // access code, and keys like password/token/secret at any depth and in
    // multipart fields.
    void requestLogsAreMasked() {
        ApiFixture f;
        QVERIFY(f.started);
        PreferenceStore::secrets().setString("session_cookie", "SID=cookie-value-1");
        QVERIFY(f.run(f.api().init()).done);
        LoopbackReply answer = ok();
        answer.withCookie("SID=cookie-value-2; Path=/");
        f.backend.script("/api/app/b/nested", {answer});
        f.backend.script("/api/app/b/form", {ok()});
        Json body = Json::object({{"outer", Json::object({{"accessToken", "token-value-3"},
                                                           {"list", Json::array({Json::object({{"clientSecret", "secret-value-4"}})})}})},
                                  {"Password", "password-value-5"},
                                  {"visible", "plain-value"}});
        QVERIFY(!f.run(f.api().post("/app/b/nested", body)).error);
        MultipartForm form;
        form.addField("password", "password-value-6").addField("gender", qint64(2));
        QVERIFY(!f.run(f.api().post("/app/b/form", form)).error);

        const QString log = f.logText();
        QVERIFY(log.contains("plain-value"));
        QVERIFY(log.contains("gender=2"));
        QVERIFY(log.contains("[API Request] POST /api/app/b/nested"));
        for (const char* secret : {"cookie-value-1", "cookie-value-2", "token-value-3", "secret-value-4",
                                   "password-value-5", "password-value-6"}) {
            QVERIFY2(!log.contains(QLatin1String(secret)), secret);
        }
        QCOMPARE(cookieHeaderOf(f.backend.requestsTo("/api/app/b/form").first()), QByteArray("SID=cookie-value-2"));
    }
};

LUMORA_TEST_MAIN(TestRequestCore)
#include "tst_request_core.moc"
