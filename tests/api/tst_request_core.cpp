/*
 * Checks how ApiService sends a request and treats the answer: the path prefix, session cookies,
 * retries, re-login, limits on size and depth, error texts and masked logs. Small coroutines turn
 * different calls into tasks that yield Json, so that table-driven tests can pick an endpoint by
 * name. A test usually scripts the backend, runs the task on the fixture's loop, and compares the
 * outcome with the recorded requests, the retry pauses from waits() and the log. Stored session
 * cookies live in PreferenceStore::secrets() and have to be written before init(), which loads
 * them. LoginRaceFixture adds gates that hold answers back, so that logins and other calls can
 * overlap in a fixed order.
 */
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "api/api_error.h"
#include "api/image_download.h"
#include "api/json_values.h"
#include "api_fixture.h"
#include "support/json_helpers.h"
#include "support/test_main.h"

namespace {

// The path as the server sees it. pull() below sends it without the /api part and relies on the
// service to add that.
const QString kPath = QStringLiteral("/api/app/b/print/task/pull");
const QString kLoginPath = QStringLiteral("/api/app/b/auth/login");
// One text covers connect, send and receive time-outs; the next one covers connections that are
// refused, closed or broken.
const QString kTimeoutText = QStringLiteral("网络请求超时，请检查联网状态后重试");
const QString kOfflineText = QStringLiteral("当前网络不可用，请检查设备联网设置");

LoopbackReply ok(const Json& data = Json::object()) { return LoopbackReply::envelope(0, "success", data); }

// Posts to the same path as pullPrintTask() but with post()'s own retry rule: a receive time-out
// is sent again here, while pullPrintTask() gives up after the first.
QCoro::Task<Json> pull(ApiService& api) { return api.post(QStringLiteral("/app/b/print/task/pull"), Json::object()); }

// The binding needs the device id that start-up settles.
QCoro::Task<Json> bindDevice(ApiService& api) {
    co_await api.init();
    co_return co_await api.bindDevice(QStringLiteral("operator"), QStringLiteral("operator-pass"));
}

// Calls that answer something other than an envelope: null stands for
// "nothing" (no update, no printer groups).
QCoro::Task<Json> checkUpdate(ApiService& api) {
    const auto update = co_await api.checkUpdate();
    co_return update ? Json(update->versionName.toStdString()) : Json();
}

QCoro::Task<Json> productPage(ApiService& api) {
    const auto page = co_await api.queryProductPage();
    // Rebuilds the shape of an envelope from the page, so that a test can read the message as it
    // does for the other calls.
    co_return Json::object({{"code", page.code}, {"message", page.message.toStdString()}});
}

QCoro::Task<Json> printerGroups(ApiService& api) {
    const auto groups = co_await api.getPrinterGroupList();
    // An empty list becomes null. That is also what a failed call looks like here, since the
    // groups carry no error text into the Json.
    co_return groups.data.isEmpty() ? Json() : Json(groups.data.size());
}

QCoro::Task<Json> eventArchive(ApiService& api) {
    co_return Json((co_await api.downloadProductImages(5, 1)).toStdString());
}

// An image address the backend handed out, fetched by the image downloader.
QCoro::Task<Json> imageDownload(QString origin) {
    // The downloader lives in the coroutine's frame and so lasts across the await below. The
    // origin is taken by value for the same reason: a reference to the caller's temporary could be
    // gone by then.
    ImageDownloader downloader;
    const QString path =
        ImageDownloader::createFile(QStringLiteral("result_"), QStringLiteral(".jpg"));
    const DownloadedFile file =
        co_await downloader.download(QUrl(origin + QStringLiteral("/files/result.jpg")), path);
    co_return Json(file.path.toStdString());
}

// One app endpoint by name, with plain arguments; photo is a file to upload.
QCoro::Task<Json> callEndpoint(ApiService& api, const QString& name, const QString& photo) {
    // This is a plain function, not a coroutine: it hands back the task of the chosen call, and an
    // unknown name throws straight to the caller instead of through a task.
    if (name == "getProductStyles") return api.getProductStyles();
    if (name == "getProductModelList") return api.getProductModelList(1);
    if (name == "checkGenerationStatus") return api.checkGenerationStatus(Json("U1"), 1, "R1", Json(3));
    if (name == "queryPrintTasks") return api.queryPrintTasks();
    if (name == "getPrintableImages") return api.getPrintableImages("");
    if (name == "login") return api.login("123456");
    if (name == "uploadOriginalImage") return api.uploadOriginalImage(photo);
    if (name == "collectOriginalImage") return api.collectOriginalImage(photo, 1, "3");
    if (name == "submitDraw") return api.submitDraw(Json("U1"), 5, 1, 3);
    if (name == "submitMergeResult") return api.submitMergeResult(9, 3, "key");
    if (name == "submitResultDraw") return api.submitResultDraw(QStringList{"k1"}, 30);
    if (name == "cancelGeneration") return api.cancelGeneration(Json("U1"));
    if (name == "submitPrintTask") return api.submitPrintTask(Json("R1"), Json("D1"), 1);
    if (name == "pullPrintTask") return api.pullPrintTask();
    if (name == "reportPrintTaskStatus") return api.reportPrintTaskStatus(4, true);
    if (name == "saveProduct") return api.saveProduct(ProductSaveRequest{});
    // The calls from here on, apart from saveProduct above, go through the wrappers, because they
    // need a step before them or do not yield an envelope themselves.
    if (name == "bindDevice") return bindDevice(api);
    if (name == "checkUpdate") return checkUpdate(api);
    if (name == "queryProductPage") return productPage(api);
    if (name == "getPrinterGroupList") return printerGroups(api);
    if (name == "downloadProductImages") return eventArchive(api);
    if (name == "imageDownload") return imageDownload(api.appOrigin());
    throw std::runtime_error("no such endpoint: " + name.toStdString());
}

// The content is 20,000 equal bytes and not a real picture; the upload tests only compare bytes.
// The file lies in the caller's temporary directory, which has to exist until the upload is over.
QString writePhoto(const QTemporaryDir& dir) {
    const QString path = dir.filePath("photo.jpg");
    QFile file(path);
    // The QFile closes when the function returns, so the bytes are written out before the path is
    // used.
    if (file.open(QIODevice::WriteOnly)) file.write(QByteArray(20000, 'j'));
    return path;
}

// A JSON text nested depth levels deep: [[[...]]].
QByteArray nested(int depth) { return QByteArray(depth, '[') + QByteArray(depth, ']'); }

// What the login screen does with a typed code: forget the session, log in.
QCoro::Task<Json> guestLogin(ApiService& api, QString code) {
    // The old session has to be gone before the login starts. The code is taken by value, so it is
    // still there after this await.
    co_await api.clearSession();
    co_return co_await api.login(code);
}

// A booth logged in with the cookie "SID=old" (stored code 111111) and a
// backend that counts logins: login n answers with the cookie "SID=new<n>"
// and the print pull answers only requests that carry a "SID=new" cookie,
// "not logged in" otherwise. The first login's answer and the first pull's
// answer can be held back by gates, so a test can order them.
struct LoginRaceFixture : ApiFixture {
    LoginRaceFixture() {
        // Both secrets have to be stored before init(), which loads the cookie into the service. A
        // test checks initialised together with started before it relies on them.
        PreferenceStore::secrets().setString("session_cookie", "SID=old");
        PreferenceStore::secrets().setString("loginCode", "111111");
        initialised = run(api().init()).done;
        backend.handle(kLoginPath, [this](const LoopbackRequest&) {
            // Counted before the reply is built, so the first login is number 1 and sets SID=new1.
            ++logins;
            LoopbackReply reply = LoopbackReply::envelope(0, "success", Json::object());
            reply.withCookie("SID=new" + QByteArray::number(logins) + "; Path=/");
            // Only the first login can be held. A second one is answered at once even while the
            // first still waits, which lets a test have the later login finish first.
            return logins == 1 && holdFirstLogin ? LoopbackReply::heldBy(loginGate, reply) : reply;
        });
        // The reply is chosen when the request arrives, from the cookie it carries. A held reply
        // therefore keeps its verdict: a pull sent with SID=old stays refused even if a login
        // finishes before the gate opens.
        backend.handle(kPath, [this](const LoopbackRequest& request) {
            ++pulls;
            LoopbackReply reply = request.header("Cookie").startsWith("SID=new")
                                      ? LoopbackReply::envelope(0, "success", Json::object())
                                      : oldSessionAnswer;
            // A pull that is sent again is number 2 and passes without the gate.
            return pulls == 1 && holdFirstPull ? LoopbackReply::heldBy(pullGate, reply) : reply;
        });
    }

    // Gives one entry per request in order of arrival, so a single comparison checks how often the
    // path was asked and with which session each time.
    QList<QByteArray> cookiesTo(const QString& path) const {
        QList<QByteArray> cookies;
        for (const LoopbackRequest& request : backend.requestsTo(path)) cookies << cookieHeaderOf(request);
        return cookies;
    }
    // The code travels as a number under password. The list shows who logged in: 111111 is the
    // stored code of a re-login, 222222 the guest's.
    QList<qint64> loginCodes() const {
        QList<qint64> codes;
        for (const LoopbackRequest& request : backend.requestsTo(kLoginPath)) codes << request.json["password"].get<qint64>();
        return codes;
    }
    // Runs until the log holds line (or the backend saw more logins than
    // allowed, which the test then reports).
    bool runUntilLogged(const QString& line, int loginsAllowed) {
        // The result is true in both cases, so it does not prove that the line was logged; a
        // caller still has to compare the logins.
        return loop.runUntil([&] { return logText().contains(line) || logins > loginsAllowed; });
    }

    bool initialised = false;
    int logins = 0;
    int pulls = 0;
    // The handlers read these two flags when a request arrives, so a test has to set them before
    // it starts the call.
    bool holdFirstLogin = false;
    bool holdFirstPull = false;
    std::shared_ptr<ReplyGate> loginGate = std::make_shared<ReplyGate>();
    std::shared_ptr<ReplyGate> pullGate = std::make_shared<ReplyGate>();
    // Sent to pulls that carry the old cookie. A test may replace it before its pull starts, for
    // instance with a success that sets a cookie of its own.
    LoopbackReply oldSessionAnswer = LoopbackReply::envelope(401, "用户未登录");
};

}  // namespace

// Qt Test runs each private slot as a test, once for each row of the slot with the same name plus
// _data. The names and types given to QFETCH have to match the columns added there.
class TestRequestCore : public QObject {
    Q_OBJECT
private slots:
    void pathGetsApiPrefixOnce_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("sent");
        // Both rows end at the same server path: the first gains the prefix, the second must not
        // become /api/api.
        QTest::newRow("app path") << "/app/b/print/task/pull" << "/api/app/b/print/task/pull";
        QTest::newRow("already prefixed") << "/api/app/b/print/task/pull" << "/api/app/b/print/task/pull";
    }
    void pathGetsApiPrefixOnce() {
        QFETCH(QString, path);
        QFETCH(QString, sent);
        ApiFixture f;
        QVERIFY2(f.started, qPrintable(f.backend.errorText()));
        // Scripted under the expected path, so a wrong prefix shows in the recorded path below.
        f.backend.script(sent, {ok()});
        const auto outcome = f.run(f.api().post(path, Json::object()));
        QVERIFY2(outcome.done && !outcome.error, qPrintable(outcome.errorText()));
        QCOMPARE(f.backend.requests().size(), 1);
        QCOMPARE(f.backend.requests().first().path, sent);
        QCOMPARE(f.backend.requests().first().method, QByteArray("POST"));
        QCOMPARE(f.backend.requests().first().header("Content-Type"), QByteArray("application/json; charset=utf-8"));
    }

    // The held cookie stays out of the login request but is not lost by it: the login's answer
    // sets no cookie, so the next call still sends SID=held.
    void loginCarriesNoCookieWhileOthersDo() {
        ApiFixture f;
        QVERIFY(f.started);
        PreferenceStore::secrets().setString("session_cookie", "SID=held");
        // Loads the stored cookie into the service; written after this, it would not be what the
        // test is about.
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
        // The old pair A=1; B=2 disappears entirely although the answer names only D, which is the
        // difference between replacing and merging.
        QTest::newRow("a later answer") << "A=1; B=2" << QList<QByteArray>{"D=4"} << "D=4";
        // An answer without the header changes nothing; it does not clear the session.
        QTest::newRow("no header") << "X=9" << QList<QByteArray>{} << "X=9";
        // No blank follows the semicolon here, so the cut has to be made at the semicolon itself.
        QTest::newRow("attributes only after the first ;") << "" << QList<QByteArray>{"E=5;Secure"} << "E=5";
    }
    void cookiesAreReplacedNeverMerged() {
        QFETCH(QString, before);
        QFETCH(QList<QByteArray>, setCookies);
        QFETCH(QString, after);
        ApiFixture f;
        QVERIFY(f.started);
        // With an empty value nothing is stored at all, so the row starts without a session rather
        // than with an empty cookie.
        if (!before.isEmpty()) PreferenceStore::secrets().setString("session_cookie", before);
        QVERIFY(f.run(f.api().init()).done);
        LoopbackReply first = ok();
        for (const QByteArray& value : setCookies) first.withCookie(value);
        // Two replies for two pulls: the first may set cookies, the second only serves to show
        // which cookie the next request carries.
        f.backend.script(kPath, {first, ok()});

        QVERIFY(!f.run(pull(f.api())).error);
        // The cookie has to agree in the service and in the secret store, and must not appear
        // among the ordinary preferences.
        QCOMPARE(f.api().sessionCookie().value_or(QString()), after);
        QCOMPARE(PreferenceStore::secrets().getString("session_cookie").value_or(QString()), after);
        QVERIFY(!PreferenceStore::instance().contains("session_cookie"));
        // The next request carries it.
        QVERIFY(!f.run(pull(f.api())).error);
        QCOMPARE(QString::fromUtf8(cookieHeaderOf(f.backend.requests().last())), after);
    }

    // Code 0 in the body does not make a 201 a success. The cookie is taken before the status is
    // judged, so the session moves on although the call fails, and the call is not repeated.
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
        // Requests the server saw: Qt's HTTP layer must not repeat one.
        QTest::addColumn<int>("reached");
        // How far the request got, as a caller that repeats writes reads it.
        QTest::addColumn<int>("reach");
        QTest::addColumn<int>("status");  // 0: none
        using R = ApiError::Reach;
        // The server's own message wins when the body has one. Without one, or with a body that is
        // not JSON, the text is built from the HTTP status, as in the next two rows.
        QTest::newRow("500 with a message") << "500json"
                                            << "服务器维护中" << 1 << int(R::answered) << 500;
        QTest::newRow("404 without a message")
            << "404json"
            << "网络访问异常 (404)" << 1 << int(R::answered) << 404;
        QTest::newRow("502 not JSON") << "502text"
                                      << "网络访问异常 (502)" << 1 << int(R::answered) << 502;
        // Nothing listens at that port, so no request left: notSent, and the backend counts 0. In
        // the next two rows the server did receive it and may have acted on it, hence unanswered.
        QTest::newRow("refused connection")
            << "refused" << kOfflineText << 0 << int(R::notSent) << 0;
        QTest::newRow("closed without answer")
            << "closed" << kOfflineText << 1 << int(R::unanswered) << 0;
        QTest::newRow("broken stream") << "broken" << kOfflineText << 1 << int(R::unanswered) << 0;
    }
    void transportFailuresAreNotRetried() {
        QFETCH(QString, fault);
        QFETCH(QString, text);
        QFETCH(int, reached);
        QFETCH(int, reach);
        QFETCH(int, status);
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
            // Points a new service at an unused port. The backend keeps running and must see no
            // request in this row.
            f.resetApi(QStringLiteral("https://127.0.0.1:%1").arg(unusedLoopbackPort()));
        }
        const auto outcome = f.run(pull(f.api()));
        QVERIFY(outcome.done);
        QVERIFY(outcome.error);
        QCOMPARE(outcome.errorText(), text);
        // Attempts are counted in the log as well, because the refused connection never shows up
        // in the backend's count.
        QCOMPARE(f.logText().count("[API Request] POST"), 1);
        QCOMPARE(f.backend.requestCount(kPath), reached);
        QVERIFY(f.waits().isEmpty());
        // The outcome holds only an exception_ptr, and it has to be rethrown to read the reach and
        // status of the typed error.
        try {
            std::rethrow_exception(outcome.error);
        } catch (const ApiError& error) {
            QCOMPARE(int(error.reach()), reach);
            // value_or(0) matches the table, where 0 means that the error has no status.
            QCOMPARE(error.status().value_or(0), status);
        } catch (...) {
            QFAIL("not an ApiError");
        }
    }

    // A read whose answer did not come is sent again; a write may have been
    // carried out (a print, a claimed task), so its time-out is the failure.
    void receiveTimeoutResendsReadsButNotWrites_data() {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("resent");
        const QString p = "/api/app/b/";
        // Rows marked true are sent again after a receive time-out. Besides the list queries that
        // includes login, although it is sent to the server like the writes are.
        QTest::newRow("style list") << "getProductStyles" << p + "product/style/list" << true;
        QTest::newRow("model list") << "getProductModelList" << p + "product/model/list" << true;
        QTest::newRow("render status") << "checkGenerationStatus" << p + "product/image/result/draw/list" << true;
        QTest::newRow("print queue") << "queryPrintTasks" << p + "print/task/query/cursor" << true;
        QTest::newRow("printable gallery") << "getPrintableImages" << p + "product/image/printable/cursor" << true;
        QTest::newRow("login") << "login" << p + "auth/login" << true;
        // From here on the calls change something at the server, and a second request could do it
        // twice.
        QTest::newRow("photo upload") << "uploadOriginalImage" << p + "file/upload/image/original" << false;
        QTest::newRow("capture upload") << "collectOriginalImage" << p + "product/image/collect/original" << false;
        QTest::newRow("draw submit") << "submitDraw" << p + "product/image/draw/submit" << false;
        QTest::newRow("result style submit") << "submitMergeResult" << p + "product/image/result/style/submit" << false;
        QTest::newRow("result draw submit") << "submitResultDraw" << p + "product/image/result/draw/submit" << false;
        QTest::newRow("render cancel") << "cancelGeneration" << p + "product/image/cancel" << false;
        QTest::newRow("print-task submit") << "submitPrintTask" << p + "print/task/submit" << false;
        // Pulling claims a task. If the answer is lost and the pull repeated, the first task could
        // stay claimed without being printed.
        QTest::newRow("print-task pull") << "pullPrintTask" << p + "print/task/pull" << false;
        QTest::newRow("print status report") << "reportPrintTaskStatus" << p + "print/task/collect/status" << false;
        QTest::newRow("device binding") << "bindDevice" << p + "device/bind" << false;
    }
    void receiveTimeoutResendsReadsButNotWrites() {
        QFETCH(QString, endpoint);
        QFETCH(QString, path);
        QFETCH(bool, resent);
        ApiFixture f;
        QVERIFY(f.started);
        QTemporaryDir dir;
        // The first request hangs and a second would succeed. A write that was wrongly repeated
        // would therefore end in success and show up in both the count and the text.
        f.backend.script(path, {LoopbackReply::withFault(LoopbackReply::Fault::NeverAnswer), ok()});
        const auto outcome = f.run(callEndpoint(f.api(), endpoint, writePhoto(dir)));
        QVERIFY(outcome.done);
        // For a write the count has to be exactly 1: the request did reach the server, which may
        // have carried it out.
        QCOMPARE(f.backend.requestCount(path), resent ? 2 : 1);
        if (resent) {
            QVERIFY2(!outcome.error, qPrintable(outcome.errorText()));
            QCOMPARE(f.waits(), QList<int>{1000});
        } else {
            // The binding turns the failure into a code -1 answer.
            const QString text = outcome.error
                                     ? outcome.errorText()
                                     : jsonText((*outcome.value)["message"].get<std::string>());
            // Both forms of failure, the exception and the answer with a message, have to show the
            // same text.
            QCOMPARE(text, kTimeoutText);
            QVERIFY(f.waits().isEmpty());
            // The failure is logged with the full server path, also for the binding, which does
            // not throw.
            QVERIFY(f.logText().contains("[API Error] POST " + path + " failed: " + kTimeoutText));
        }
    }

    // A write never left the booth when the connection could not even be
    // made, so a connect time-out is retried for it too.
    void connectTimeoutIsRetriedForAWrite() {
        ApiFixture f;
        QVERIFY(f.started);
        f.backend.setStallHandshakes(true);
        // The same call gives up after one receive time-out in the table above. Here no connection
        // came up, so repeating it cannot print twice.
        const auto outcome = f.run(f.api().submitPrintTask(Json("R1"), Json("D1"), 1));
        QCOMPARE(outcome.errorText(), kTimeoutText);
        // The first attempt and three retries make 4 stalled handshakes with 3 pauses between
        // them.
        QCOMPARE(f.backend.stallCount(), 4);
        QCOMPARE(f.waits(), (QList<int>{1000, 1000, 1000}));
    }

    // Qt's HTTP layer re-sends a request by itself when the connection
    // closes before any answer. Neither a read nor a write may reach the
    // server more often than its caller sent it; the failure shows as the
    // network text (text empty: the call answers nothing).
    void requestReachesTheServerOnceWhenTheConnectionCloses_data() {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("text");
        const QString p = "/api/app/b/";
        // The update check swallows the failure and reports no update, so its text column is
        // empty; the printer groups below behave the same way.
        QTest::newRow("update check") << "checkUpdate" << p + "help/checkUpdate"
                                      << "";
        QTest::newRow("style list")
            << "getProductStyles" << p + "product/style/list" << kOfflineText;
        QTest::newRow("printable gallery")
            << "getPrintableImages" << p + "product/image/printable/cursor" << kOfflineText;
        QTest::newRow("login") << "login" << p + "auth/login" << kOfflineText;
        QTest::newRow("device binding") << "bindDevice" << p + "device/bind" << kOfflineText;
        QTest::newRow("JSON write") << "submitPrintTask" << p + "print/task/submit" << kOfflineText;
        QTest::newRow("multipart upload")
            << "uploadOriginalImage" << p + "file/upload/image/original" << kOfflineText;
        QTest::newRow("admin read") << "queryProductPage"
                                    << "/gm/product/queryPage" << kOfflineText;
        QTest::newRow("admin read without a body") << "getPrinterGroupList"
                                                   << "/gm/constant/printer/group"
                                                   << "";
        QTest::newRow("admin write") << "saveProduct"
                                     << "/gm/product/save" << kOfflineText;
        // The archive and the image download stream into files, so the rule of one request per
        // call is checked for that way of sending too.
        QTest::newRow("event archive") << "downloadProductImages"
                                       << "/gm/product/image/download" << kOfflineText;
        QTest::newRow("image download") << "imageDownload"
                                        << "/files/result.jpg" << kOfflineText;
    }
    void requestReachesTheServerOnceWhenTheConnectionCloses() {
        QFETCH(QString, endpoint);
        QFETCH(QString, path);
        QFETCH(QString, text);
        ApiFixture f;
        QVERIFY(f.started);
        QTemporaryDir dir;
        // The last scripted reply answers further requests as well, so a hidden repeat would be
        // closed again and counted as a second request.
        f.backend.script(path, {LoopbackReply::withFault(LoopbackReply::Fault::CloseWithoutAnswer)});
        const auto outcome = f.run(callEndpoint(f.api(), endpoint, writePhoto(dir)));
        QVERIFY(outcome.done);
        QCOMPARE(f.backend.requestCount(path), 1);
        // The call has to end without an error and with null, its form of having nothing to
        // report.
        if (text.isEmpty()) {
            QVERIFY2(!outcome.error, qPrintable(outcome.errorText()));
            QVERIFY(outcome.value->is_null());
            return;
        }
        // Admin calls and the binding turn the failure into a code -1 answer.
        const QString shown = outcome.error
                                  ? ApiService::describeError(outcome.error)
                                  : jsonText((*outcome.value)["message"].get<std::string>());
        QCOMPARE(shown, text);
    }

    // The request that reached the server is whole: Content-Length, every
    // part and the file's bytes.
    void uploadGoesOutWholeFromTheFile() {
        // Sends gender, styleId and the image in one multipart body and reads each part back at
        // the server.
        ApiFixture f;
        QVERIFY(f.started);
        QTemporaryDir dir;
        const QString photo = writePhoto(dir);
        f.backend.script("/api/app/b/product/image/collect/original", {ok()});
        const auto outcome = f.run(f.api().collectOriginalImage(photo, 2, "7"));
        QVERIFY2(!outcome.error, qPrintable(outcome.errorText()));
        const LoopbackRequest request = f.backend.requests().first();
        // The announced length has to match the bytes that arrived; a body cut short or announced
        // wrongly would differ here.
        QCOMPARE(request.header("Content-Length").toLongLong(), request.body.size());
        QCOMPARE(request.parts.size(), 3);
        QCOMPARE(request.part("gender")->data, QByteArray("2"));
        QCOMPARE(request.part("styleId")->data, QByteArray("7"));
        // The part is called capture.jpg although the file on disk is photo.jpg, so the name comes
        // from the call and not from the path.
        QCOMPARE(request.part("image")->fileName, QString("capture.jpg"));
        QCOMPARE(request.part("image")->contentType, QByteArray("image/jpeg"));
        QCOMPARE(request.part("image")->data, QByteArray(20000, 'j'));
    }

    // An answer held in memory has a size limit; one past it is refused as
    // unusable and not asked again, whether its length was announced or not.
    void answerPastTheSizeLimitIsRefused_data() {
        // The size counts the whole body, not just the filler. A reply that is closeDelimited
        // announces no length; its end is the closing of the connection.
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("closeDelimited");
        QTest::addColumn<bool>("refused");
        QTest::newRow("announced, too large") << HttpClient::kMaxAnswerBytes + 1 << false << true;
        // Without an announced length the client can only notice the excess while it reads, so
        // this takes another route than the row above.
        QTest::newRow("unannounced, too large") << HttpClient::kMaxAnswerBytes + 1 << true << true;
        QTest::newRow("unannounced, small") << qint64(1000) << true << false;
    }
    void answerPastTheSizeLimitIsRefused() {
        QFETCH(qint64, size);
        QFETCH(bool, closeDelimited);
        QFETCH(bool, refused);
        ApiFixture f;
        QVERIFY(f.started);
        const QByteArray head = "{\"code\":0,\"message\":\"success\",\"data\":\"";
        // Fills the body to exactly the wanted size. The head has 38 bytes and the tail 2, so a
        // size of 1000 leaves 960 letters of filler.
        QByteArray body = head + QByteArray(size - head.size() - 2, 'x') + "\"}";
        LoopbackReply reply = LoopbackReply::text(body, 200, "application/json");
        body.clear();
        reply.closeDelimited = closeDelimited;
        f.backend.script("/api/app/b/product/style/list", {reply});
        const auto outcome = f.run(f.api().getProductStyles());
        QVERIFY(outcome.done);
        QCOMPARE(bool(outcome.error), refused);
        // The style list is otherwise sent again after a time-out, but an answer that is too large
        // would be just as large the next time.
        QCOMPARE(f.backend.requests().size(), 1);
        if (refused) {
            QCOMPARE(outcome.errorText(), QStringLiteral("服务器返回了无法识别的数据"));
            QVERIFY(f.logText().contains("answer of /api/app/b/product/style/list refused: larger than 32 MB"));
        } else {
            // For the small row this is 960, which shows that the body arrived whole although its
            // length was never announced.
            QCOMPARE((*outcome.value)["data"].get<std::string>().size(), size_t(size - head.size() - 2));
        }
    }

    // A server that trickles its answer cannot hold a JSON request open past
    // the overall deadline; a download into a file has only the idle time-out.
    void tricklingAnswerMeetsTheDeadlineUnlessStreamed_data() {
        QTest::addColumn<bool>("download");
        QTest::newRow("JSON answer") << false;
        QTest::newRow("download into a file") << true;
    }
    void tricklingAnswerMeetsTheDeadlineUnlessStreamed() {
        QFETCH(bool, download);
        ApiFixture f;
        QVERIFY(f.started);
        QTemporaryDir dir;
        // One byte every 10 ms of real time. The fake clock moves 7 s each
        // time the client reports new bytes (Qt does at most every 100 ms),
        // so even bytes that arrive during a move leave less than the 15 s
        // idle time-out before the next, however slowly the machine runs;
        // the whole answer takes far more than the deadline.
        const QByteArray body = "{\"code\":0,\"message\":\"" + QByteArray(500, 'x') + "\"}";
        const QString path = download ? "/gm/product/image/download" : "/api/app/b/print/task/pull";
        // The body has 523 bytes, so at 10 ms each it takes at least 5 s of real time. Reports
        // every 100 ms would make about 50 moves of 7 s, some 350 s of fake time against a
        // deadline of 120 s.
        f.backend.script(path, {LoopbackReply::streamed(body, "application/json", 1, 10)});
        HttpRequest request;
        request.url = QUrl((download ? f.backend.adminOrigin() : f.backend.origin()) + path);
        if (download) {
            request.method = "GET";
            request.downloadPath = dir.filePath("archive.zip");
        } else {
            request.body = Json::object();
        }
        // Shared ownership keeps the counter alive for the callback even if a failed check ends
        // this function while the request is still running. The outcome and the end time are
        // shared for the same reason.
        auto received = std::make_shared<qint64>(0);
        request.onProgress = [received](qint64 bytes, qint64) { *received = bytes; };
        auto outcome = std::make_shared<NetworkTestLoop::Outcome<HttpResponse>>();
        // The fake time the call ended at: a move of the clock goes on past it.
        auto endedAt = std::make_shared<qint64>(0);
        // The lambda captures nothing and gets everything as parameters, because those are copied
        // into the coroutine's frame. Captures would live in the temporary lambda, which is gone
        // after this statement while the coroutine is still waiting.
        [](QCoro::Task<HttpResponse> task,
           std::shared_ptr<NetworkTestLoop::Outcome<HttpResponse>> out,
           std::shared_ptr<qint64> ended, FakeClock* clock) -> QCoro::Task<> {
            // Nobody awaits this coroutine, so an exception has to be kept in the outcome or it
            // would be lost.
            try {
                out->value = co_await task;
            } catch (...) {
                out->error = std::current_exception();
            }
            *ended = clock->nowMillis();
            // Set last, so that whoever sees done also finds the result and the end time in place.
            out->done = true;
        }(f.api().httpClient().send(request), outcome, endedAt, &f.clock.clock);
        // The fake clock stands still until the request has arrived, so the start time below is
        // taken before the first move.
        QTRY_COMPARE(f.backend.requests().size(), 1);
        const qint64 start = f.clock->nowMillis();
        QElapsedTimer real;
        real.start();
        qint64 seen = 0;
        // The limit is in real time: a call that never ends leaves the loop after 30 s and fails
        // the check below instead of hanging the test.
        while (!outcome->done && real.elapsed() < 30000) {
            QTest::qWait(10);
            // The clock moves only when the count has grown, so each move follows fresh bytes.
            // Several reports between two looks make just one move.
            if (!outcome->done && *received > seen) {
                seen = *received;
                f.clock->advance(7000);
            }
        }
        QVERIFY(outcome->done);
        const qint64 elapsed = *endedAt - start;
        if (download) {
            QVERIFY2(!outcome->error, qPrintable(outcome->errorText()));
            // The download ran past the deadline and still succeeded, with all its bytes in the
            // file.
            QVERIFY2(elapsed > HttpClient::kDeadlineMs, qPrintable(QString::number(elapsed)));
            QFile file(request.downloadPath);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), body);
        } else {
            QVERIFY(outcome->error);
            try {
                std::rethrow_exception(outcome->error);
            } catch (const HttpFailure& failure) {
                QCOMPARE(failure.kind(), HttpFailure::Kind::ReceiveTimeout);
                QCOMPARE(failure.detail(), QString("no complete answer within 120 s"));
            } catch (...) {
                QFAIL(qPrintable(outcome->errorText()));
            }
            // One move is 7 s, so with the deadline of 120 s the call has to end between 113 and
            // 120 s. A later end would mean that the deadline was missed.
            QVERIFY2(
                elapsed >= HttpClient::kDeadlineMs - 7000 && elapsed <= HttpClient::kDeadlineMs,
                qPrintable(QString::number(elapsed)));
        }
    }

    // Copying, masking and printing recurse once per level: an answer nested
    // past the limit is refused as unusable, as a malformed one is, instead
    // of taking the booth down.
    void deeplyNestedAnswerIsAFormatError_data() {
        QTest::addColumn<int>("depth");
        QTest::addColumn<bool>("refused");
        // The depth counts the lists only and the surrounding object adds one. If the limit were
        // 100, 99 lists would make 100 levels and pass, while 100 lists would make 101 and be
        // refused.
        QTest::newRow("at the limit") << kMaxJsonDepth - 1 << false;
        QTest::newRow("one past the limit") << kMaxJsonDepth << true;
        // Far past the limit, where code that first recursed through the whole answer and then
        // judged it would run out of stack.
        QTest::newRow("50,000 levels") << 50000 << true;
    }
    void deeplyNestedAnswerIsAFormatError() {
        QFETCH(int, depth);
        QFETCH(bool, refused);
        ApiFixture f;
        QVERIFY(f.started);
        // {"code":0,"data": <depth levels of lists>}: the map adds one level.
        const QByteArray body = "{\"code\":0,\"message\":\"success\",\"data\":" + nested(depth) + "}";
        f.backend.script("/api/app/b/product/style/list", {LoopbackReply::text(body, 200, "application/json")});
        // The same body goes to two calls that treat it differently: the style list reports the
        // error, the update check hides it.
        f.backend.script("/api/app/b/help/checkUpdate", {LoopbackReply::text(body, 200, "application/json")});
        const auto styles = f.run(f.api().getProductStyles());
        QVERIFY(styles.done);
        QCOMPARE(bool(styles.error), refused);
        if (refused) QCOMPARE(styles.errorText(), QStringLiteral("服务器返回了无法识别的数据"));
        // The update check at every start reads such an answer as no update.
        const auto update = f.run(f.api().checkUpdate());
        QVERIFY(update.done && !update.error);
        // This also holds for the accepted row: its data is nothing but nested lists, so there is
        // no update in it.
        QVERIFY(!update.value->has_value());
    }

    // Bodies in log lines are cut, with the full size noted.
    void loggedBodiesAreCut() {
        ApiFixture f;
        QVERIFY(f.started);
        // With the 9 characters before it and the 2 after it the JSON text is 20,011 bytes long,
        // which is the full size the log has to name.
        const QString big(20000, QLatin1Char('b'));
        f.backend.script(kPath, {ok()});
        QVERIFY(!f.run(f.api().post(kPath, Json::object({{"note", jsonKey(big)}}))).error);
        const QString log = f.logText();
        QVERIFY(!log.contains(big));
        // The cut keeps the beginning of the text. It starts with 9 characters of JSON before the
        // letters, so a run of letters 10 shorter than the limit still has to fit.
        QVERIFY(log.contains(QString(LogMasking::kMaxLoggedChars - 10, QLatin1Char('b'))));
        QVERIFY(log.contains(QStringLiteral("… (20011 bytes in all)")));
    }

    // The 403 is the code inside the envelope and not the HTTP status. After the last retry the
    // answer is returned to the caller as it is, without an error.
    void illegalAnswersWaitOneTwoThreeSecondsThenReturnTheFourth() {
        ApiFixture f;
        QVERIFY(f.started);
        // The numbered messages show which of the four answers was returned.
        f.backend.script(kPath, {LoopbackReply::envelope(403, "非法请求 #1"), LoopbackReply::envelope(403, "非法请求 #2"),
                                 LoopbackReply::envelope(403, "非法请求 #3"), LoopbackReply::envelope(403, "非法请求 #4")});
        const auto outcome = f.run(pull(f.api()));
        QVERIFY2(!outcome.error, qPrintable(outcome.errorText()));
        QCOMPARE(jsonDump((*outcome.value)["message"]), jsonDump(Json("非法请求 #4")));
        QCOMPARE(f.backend.requests().size(), 4);
        QCOMPARE(f.waits(), (QList<int>{1000, 2000, 3000}));
        // The pauses add up to the whole time: 1000 + 2000 + 3000 ms. The requests themselves take
        // no fake time.
        QCOMPARE(f.loop.elapsedFakeMs(), 6000);
        QVERIFY(f.logText().contains("非法请求且 Cookie 未变，可能后端同步延迟，等待 3000ms 后重试 (#3)..."));
    }

    void illegalAnswerThenSuccessReturnsTheSuccess() {
        ApiFixture f;
        QVERIFY(f.started);
        // The wording differs from the other tests, so this message has to be recognised as an
        // illegal answer too.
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
        // The illegal answer itself brings the new cookie. The service compares the cookie from
        // before the attempt with the one after it, so this counts as a renewal.
        LoopbackReply illegal = LoopbackReply::envelope(403, "非法请求");
        illegal.withCookie("SID=renewed");
        f.backend.script(kPath, {illegal, ok()});
        const auto outcome = f.run(pull(f.api()));
        QVERIFY(!outcome.error);
        QCOMPARE(f.backend.requests().size(), 2);
        // No pause at all, unlike the 1000 ms after an illegal answer that leaves the cookie
        // unchanged.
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
        // Four full connect time-outs and three pauses of 1000 ms. Unlike the pauses after illegal
        // answers, these do not grow.
        QCOMPARE(f.loop.elapsedFakeMs(), 4 * HttpClient::kConnectTimeoutMs + 3000);
        // One line per retry; the fourth time-out ends the call and announces no further attempt.
        QCOMPARE(f.logText().count("网络超时，稍后重试"), 3);
    }

    void receiveTimeoutIsRetriedAfterOneSecond() {
        ApiFixture f;
        QVERIFY(f.started);
        // The first request hangs and the second is answered. The service learns of the loss only
        // when the receive time-out falls due, which is why the fake time below contains it in
        // full.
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
        // The body is labelled as JSON but is not valid JSON. It comes back as a JSON string, and
        // dump() adds the quotation marks.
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
        // Two different signs count: a telling message with some other code, as in the first two
        // rows, or the code 401 with any wording, as in the last.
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
        // The leading zero is part of the test: the code is stored as text but sent as a number,
        // so 012345 reaches the server as 12345.
        PreferenceStore::secrets().setString("loginCode", "012345");
        QVERIFY(f.run(f.api().init()).done);
        // The first pull is told that the session is lost; only the repeated one gets data, which
        // the caller then sees as if nothing had happened.
        f.backend.script(kPath, {LoopbackReply::envelope(code, message), ok(Json::object({{"after", true}}))});
        LoopbackReply login = ok(Json::object({{"productId", 7}}));
        login.withCookie("SID=new; Path=/; HttpOnly");
        f.backend.script(kLoginPath, {login});

        const auto outcome = f.run(pull(f.api()));
        QVERIFY2(!outcome.error, qPrintable(outcome.errorText()));
        QCOMPARE(jsonDump((*outcome.value)["data"]["after"]), jsonDump(Json(true)));
        const auto logins = f.backend.requestsTo(kLoginPath);
        QCOMPARE(logins.size(), 1);
        // The old cookie is known to be dead, and a login goes out without one anyway.
        QVERIFY(!logins.first().hasHeader("Cookie"));
        LUMORA_COMPARE_JSON(logins.first().json, parseJson(R"({"deviceId":"TEST-DEVICE-1","password":12345})"));
        const auto pulls = f.backend.requestsTo(kPath);
        QCOMPARE(pulls.size(), 2);
        QCOMPARE(cookieHeaderOf(pulls[0]), QByteArray("SID=old"));
        QCOMPARE(cookieHeaderOf(pulls[1]), QByteArray("SID=new"));
        // After a successful re-login the request is repeated at once, without the pause other
        // retries have.
        QVERIFY(f.waits().isEmpty());
        QVERIFY(f.logText().contains("自动重新登录成功，立即重试原请求..."));
    }

    // The cloud print poll does not go out while the guest's login runs: it
    // waits and goes with the new session. One login in all.
    void pullWaitsForTheGuestsLogin() {
        LoginRaceFixture f;
        QVERIFY(f.started && f.initialised);
        f.holdFirstLogin = true;
        const auto login = f.loop.start(guestLogin(f.api(), "222222"));
        // The login has to be at the server before the pull starts; otherwise the pull could go
        // out before there is a login to wait for.
        QVERIFY(f.loop.runUntil([&] { return f.loginGate->waiting() == 1; }));
        const auto pull = f.loop.start(f.api().pullPrintTask());
        // Stops at either sign, so a pull that was wrongly sent fails the next comparison instead
        // of keeping the loop running.
        QVERIFY(f.loop.runUntil([&] {
            return f.pulls > 0 || f.logText().contains("正在登录，等待登录完成后再发送: POST " + kPath);
        }));
        QCOMPARE(f.pulls, 0);
        f.loginGate->open();
        QVERIFY(f.loop.runUntil([&] { return login->done && pull->done; }));
        QVERIFY2(!login->error && !pull->error, qPrintable(login->errorText() + pull->errorText()));
        QVERIFY(JsonValues::isCodeZero(*pull->value));
        // The stored 111111 is missing, so the pull did not start a re-login of its own.
        QCOMPARE(f.loginCodes(), QList<qint64>{222222});
        // A single entry: the pull was held back before sending, not sent with the old session and
        // then repeated.
        QCOMPARE(f.cookiesTo(kPath), QList<QByteArray>{"SID=new1"});
    }

    // A request whose "not logged in" answer meets a login renews nothing
    // itself: while the login runs it waits for it, after another call
    // renewed the session it is sent again at once; either way with the new
    // cookie, and one login in all.
    void lostSessionBesideALoginWaitsForIt_data() {
        QTest::addColumn<bool>("answeredDuringTheLogin");
        QTest::newRow("answered while the login runs") << true;
        QTest::newRow("answered after the login") << false;
    }
    void lostSessionBesideALoginWaitsForIt() {
        QFETCH(bool, answeredDuringTheLogin);
        LoginRaceFixture f;
        QVERIFY(f.started && f.initialised);
        // The pull leaves with SID=old and its refusal is fixed at arrival, then kept at the gate
        // until the test lets it out.
        f.holdFirstPull = true;
        f.holdFirstLogin = answeredDuringTheLogin;
        const auto pull = f.loop.start(f.api().pullPrintTask());
        QVERIFY(f.loop.runUntil([&] { return f.pullGate->waiting() == 1; }));
        const auto login = f.loop.start(guestLogin(f.api(), "222222"));
        if (answeredDuringTheLogin) {
            QVERIFY(f.loop.runUntil([&] { return f.loginGate->waiting() == 1; }));
            // Lets the refusal out while the login is still held, so the service finds a login
            // under way.
            f.pullGate->open();
            // The login may finish only after the pull has begun to wait for it. A second login
            // would also end this step and then fail the comparison of the codes.
            QVERIFY(f.runUntilLogged("正在登录中，等待登录完成后重试 (#1)", 1));
            f.loginGate->open();
        } else {
            QVERIFY(f.loop.runUntil([&] { return login->done; }));
            // The refusal comes out after the login has finished. It concerns SID=old while the
            // service already holds SID=new1, so a repeat is enough.
            f.pullGate->open();
        }
        QVERIFY(f.loop.runUntil([&] { return login->done && pull->done; }));
        QVERIFY2(!login->error && !pull->error, qPrintable(login->errorText() + pull->errorText()));
        QVERIFY(JsonValues::isCodeZero(*pull->value));
        QCOMPARE(f.loginCodes(), QList<qint64>{222222});
        // Both rows end alike: one refused pull with the old cookie and one repeat with the new
        // one.
        QCOMPARE(f.cookiesTo(kPath), (QList<QByteArray>{"SID=old", "SID=new1"}));
        QCOMPARE(f.api().sessionCookie().value_or(""), QStringLiteral("SID=new1"));
    }

    // Two calls that meet the lost session together make one re-login, and
    // both are sent again with its cookie.
    void lostSessionTogetherMakesOneRelogin() {
        LoginRaceFixture f;
        QVERIFY(f.started && f.initialised);
        // The fixture's own gates hold only the first request of a kind; this one has to hold two.
        auto gate = std::make_shared<ReplyGate>();
        f.backend.handle("/api/app/b/product/style/list", [gate](const LoopbackRequest& request) {
            const LoopbackReply reply = request.header("Cookie").startsWith("SID=new")
                                            ? LoopbackReply::envelope(0, "success", Json::array())
                                            : LoopbackReply::envelope(401, "用户未登录");
            // Requests that arrive after the gate is open, here the two repeats, are answered
            // directly. The two held replies keep their refusal.
            return gate->isOpen() ? reply : LoopbackReply::heldBy(gate, reply);
        });
        const auto first = f.loop.start(f.api().getProductStyles());
        const auto second = f.loop.start(f.api().getProductStyles());
        // Both requests have to be out with the old cookie before either is answered. Otherwise
        // the second could start after the re-login and never meet the lost session.
        QVERIFY(f.loop.runUntil([&] { return gate->waiting() == 2; }));
        gate->open();
        QVERIFY(f.loop.runUntil([&] { return first->done && second->done; }));
        QVERIFY2(!first->error && !second->error, qPrintable(first->errorText() + second->errorText()));
        // The code is the stored 111111 and appears once: one call logs in and the other makes use
        // of it.
        QCOMPARE(f.loginCodes(), QList<qint64>{111111});
        QCOMPARE(f.cookiesTo("/api/app/b/product/style/list"),
                 (QList<QByteArray>{"SID=old", "SID=old", "SID=new1", "SID=new1"}));
    }

    // The guest's login that starts while a re-login runs is the one whose
    // session stays, though the re-login's answer comes after it; the
    // request that re-logged in goes on with the guest's session.
    void guestLoginDuringAReloginKeepsTheGuestsSession() {
        LoginRaceFixture f;
        QVERIFY(f.started && f.initialised);
        // The pull is refused and starts a re-login with 111111, which becomes login 1 and is held
        // at the gate.
        f.holdFirstLogin = true;
        const auto pull = f.loop.start(f.api().pullPrintTask());
        QVERIFY(f.loop.runUntil([&] { return f.loginGate->waiting() == 1; }));
        const auto login = f.loop.start(guestLogin(f.api(), "222222"));
        // The guest's login is number 2 and is answered at once, so SID=new2 is in place before
        // the older answer is let out below.
        QVERIFY(f.loop.runUntil([&] { return login->done; }));
        QVERIFY2(!login->error, qPrintable(login->errorText()));
        // Now the re-login's answer arrives with SID=new1. Taking it over would put the booth back
        // into the session of the stored code.
        f.loginGate->open();
        QVERIFY(f.loop.runUntil([&] { return pull->done; }));
        QVERIFY2(!pull->error, qPrintable(pull->errorText()));
        QVERIFY(JsonValues::isCodeZero(*pull->value));
        // Both logins reached the server, so what is tested is the order of their answers and not
        // that one was left out.
        QCOMPARE(f.loginCodes(), (QList<qint64>{111111, 222222}));
        QCOMPARE(f.api().sessionCookie().value_or(""), QStringLiteral("SID=new2"));
        QCOMPARE(PreferenceStore::secrets().getString("session_cookie").value_or(""), QStringLiteral("SID=new2"));
        QVERIFY(!f.run(f.api().pullPrintTask()).error);
        // The cookie SID=new1 was never used. The first entry is the refused pull, the second its
        // repeat, the third the extra pull one line up.
        QCOMPARE(f.cookiesTo(kPath), (QList<QByteArray>{"SID=old", "SID=new2", "SID=new2"}));
    }

    // An answer to a request sent with the old session that arrives after
    // the login's answer does not put the old session back.
    void answerOfTheOldSessionKeepsTheNewCookie() {
        LoginRaceFixture f;
        QVERIFY(f.started && f.initialised);
        f.holdFirstPull = true;
        // The reply is now a success that brings its own cookie. It has to be replaced before the
        // pull starts, because the handler copies it when the request arrives.
        f.oldSessionAnswer = LoopbackReply::envelope(0, "success", Json::object());
        f.oldSessionAnswer.withCookie("SID=old-renewed; Path=/");
        const auto pull = f.loop.start(f.api().pullPrintTask());
        QVERIFY(f.loop.runUntil([&] { return f.pullGate->waiting() == 1; }));
        QVERIFY(!f.run(guestLogin(f.api(), "222222")).error);
        // The late answer comes out only after the login is complete and SID=new1 is stored.
        f.pullGate->open();
        QVERIFY(f.loop.runUntil([&] { return pull->done; }));
        // The answer itself still counts for its caller; only its cookie is ignored.
        QVERIFY2(!pull->error, qPrintable(pull->errorText()));
        QCOMPARE(f.api().sessionCookie().value_or(""), QStringLiteral("SID=new1"));
        QCOMPARE(PreferenceStore::secrets().getString("session_cookie").value_or(""), QStringLiteral("SID=new1"));
        QVERIFY(!f.run(f.api().pullPrintTask()).error);
        // The second entry is the extra pull: the late answer was a success, so the first pull was
        // not repeated.
        QCOMPARE(f.cookiesTo(kPath), (QList<QByteArray>{"SID=old", "SID=new1"}));
        QCOMPARE(f.logins, 1);
    }

    void lostSessionWithoutStoredCodeReturnsTheAnswer_data() {
        QTest::addColumn<QString>("storedCode");
        // A null string stands for a key that was never stored, while the next row stores an empty
        // code. Both have to count as having no code.
        QTest::newRow("absent") << QString();
        QTest::newRow("empty") << "";
    }
    void lostSessionWithoutStoredCodeReturnsTheAnswer() {
        QFETCH(QString, storedCode);
        ApiFixture f;
        QVERIFY(f.started);
        // isNull and not isEmpty, since the second row's empty string must be stored.
        if (!storedCode.isNull()) PreferenceStore::secrets().setString("loginCode", storedCode);
        f.backend.script(kPath, {LoopbackReply::envelope(401, "未登录")});
        const auto outcome = f.run(pull(f.api()));
        QVERIFY(!outcome.error);
        // The caller gets the refusal as an ordinary answer, after a single request and without an
        // error.
        QCOMPARE(jsonDump((*outcome.value)["code"]), jsonDump(Json(401)));
        QCOMPARE(f.backend.requests().size(), 1);
        QVERIFY(f.logText().contains("本地无 loginCode，无法自动重登录。"));
    }

    // The login path is left out of the automatic re-login although a code is stored. Otherwise a
    // refused login would start another login from within itself.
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
        // Refused means a proper envelope with a code other than 0; failed means an HTTP error.
        // The two take different ways through the service and leave different log lines.
        f.backend.script(kLoginPath, {loginFault == "refused" ? LoopbackReply::envelope(1001, "授权码错误")
                                                             : LoopbackReply::text("down", 503)});
        const auto outcome = f.run(pull(f.api()));
        QVERIFY(!outcome.error);
        // The caller learns of the lost session, not of the trouble with the login, which is only
        // logged.
        QCOMPARE(jsonDump((*outcome.value)["message"]), jsonDump(Json("未登录")));
        QCOMPARE(f.backend.requestCount(kPath), 1);
        // Neither the refusal nor the 503 makes the service try the login again.
        QCOMPARE(f.backend.requestCount(kLoginPath), 1);
        QVERIFY(f.logText().contains(logLine));
    }

    // Re-logins share the retry budget: four attempts in all.
    void sessionThatStaysLostEndsAfterThreeRelogins() {
        ApiFixture f;
        QVERIFY(f.started);
        PreferenceStore::secrets().setString("loginCode", "123456");
        // One reply is scripted for each path and the last one repeats, so logins keep succeeding
        // while the pull stays refused.
        f.backend.script(kPath, {LoopbackReply::envelope(401, "未登录")});
        f.backend.script(kLoginPath, {ok()});
        const auto outcome = f.run(pull(f.api()));
        QVERIFY(!outcome.error);
        QCOMPARE(jsonDump((*outcome.value)["code"]), jsonDump(Json(401)));
        // Four pulls with a login between each two. The fourth refusal is returned without another
        // login, because no attempt is left to use it.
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
        // The failure's kind is unknown here, and only its socket cause leads to the offline text.
        QTest::newRow("socket cause") << "unknownSocket" << kOfflineText;
        QTest::newRow("answer with message") << "badResponseMessage" << "余额不足";
        // A message that is null counts as missing, so the status is shown instead.
        QTest::newRow("answer with null message") << "badResponseNullMessage" << "网络访问异常 (500)";
        QTest::newRow("answer not JSON") << "badResponseText" << "网络访问异常 (502)";
        // Without a status the brackets hold a word for not connected in place of a number; a
        // cancelled call reads the same.
        QTest::newRow("bad certificate") << "badCertificate" << "网络访问异常 (未连接)";
        QTest::newRow("cancelled") << "cancelled" << "网络访问异常 (未连接)";
        // A kind that the test does not know becomes the text of a runtime_error. Here the leading
        // word and its colon are removed; the next three rows are recognised by what their text
        // contains.
        QTest::newRow("other error") << "Exception: 文件读取失败" << "文件读取失败";
        QTest::newRow("socket exception text") << "SocketException: reset" << kOfflineText;
        QTest::newRow("host lookup text") << "Failed host lookup: api" << kOfflineText;
        QTest::newRow("connectionError text") << "request failed [connectionError]" << kOfflineText;
    }
    void describeErrorTexts() {
        QFETCH(QString, kind);
        QFETCH(QString, text);
        using K = HttpFailure::Kind;
        // The failures are wrapped directly without being thrown, which is the form in which a
        // finished task keeps its error.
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
        // Removing the first piece must keep the question mark for the next one:
        // ?Authorization=null&t=1 becomes ?t=1. As the only piece it takes the question mark with
        // it, and as a later piece its ampersand.
        QTest::newRow("first query piece") << "https://cdn.test/x.jpg?Authorization=null&t=1" << false
                                           << "https://cdn.test/x.jpg?t=1";
        QTest::newRow("only query piece") << "https://cdn.test/x.jpg?Authorization=null" << false << "https://cdn.test/x.jpg";
        QTest::newRow("later query piece") << "https://cdn.test/x.jpg?t=1&Authorization=null" << false
                                           << "https://cdn.test/x.jpg?t=1";
        QTest::newRow("absolute kept") << "http://cdn.test/x.jpg" << false << "http://cdn.test/x.jpg";
        // From here on nothing usable can be made of the input, and the result is nullopt rather
        // than an empty address.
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
        // The origin ends in a slash here but not in the table's expected values, so joining must
        // not produce two slashes before a.jpg.
        deps.appOrigin = "https://api.example.test/";
        deps.deviceIdentity = std::make_shared<FixedDeviceIdentity>(QString());
        ApiService api(deps);
        const auto fixed = api.fixUrl(input);
        // The null column is compared first; the text is looked at only when there is one.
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
        // Without an admin cookie there are no options at all, not a list with an empty header.
        QVERIFY(!api.adminCookieOptions());
        api.setAdminSessionCookie("ADM=1; X=2");
        const auto options = api.adminCookieOptions();
        QVERIFY(options);
        QCOMPARE(options->size(), 1);
        QCOMPARE(options->first().first, QByteArray("Cookie"));
        QCOMPARE(options->first().second, QByteArray("ADM=1; X=2"));
        // The admin cookie goes to the secret store under a key of its own, apart from the booth's
        // session cookie.
        QCOMPARE(PreferenceStore::secrets().getString("admin_session_cookie").value_or(""), QStringLiteral("ADM=1; X=2"));
    }

    // Secrets never reach the log file: cookies in both directions, the
    // access code, and keys like password/token/secret at any depth and in
    // multipart fields.
    void requestLogsAreMasked() {
        ApiFixture f;
        QVERIFY(f.started);
        // This value goes out with the first request and the answer brings the second one, so the
        // log gets the chance to show a cookie in each direction.
        PreferenceStore::secrets().setString("session_cookie", "SID=cookie-value-1");
        QVERIFY(f.run(f.api().init()).done);
        LoopbackReply answer = ok();
        answer.withCookie("SID=cookie-value-2; Path=/");
        f.backend.script("/api/app/b/nested", {answer});
        f.backend.script("/api/app/b/form", {ok()});
        // The keys match by a word within them and in any case: accessToken, clientSecret and
        // Password. One sits in an object, one in an object inside a list, one at the top.
        Json body = Json::object({{"outer", Json::object({{"accessToken", "token-value-3"},
                                                           {"list", Json::array({Json::object({{"clientSecret", "secret-value-4"}})})}})},
                                  {"Password", "password-value-5"},
                                  {"visible", "plain-value"}});
        QVERIFY(!f.run(f.api().post("/app/b/nested", body)).error);
        MultipartForm form;
        // Fields of a form are logged as name=value and take another way than JSON, so the same
        // key is tried there with its own value.
        form.addField("password", "password-value-6").addField("gender", qint64(2));
        QVERIFY(!f.run(f.api().post("/app/b/form", form)).error);

        const QString log = f.logText();
        // These values must be in the log. Without this check a log that left out the bodies
        // altogether would pass the search for secrets below.
        QVERIFY(log.contains("plain-value"));
        QVERIFY(log.contains("gender=2"));
        QVERIFY(log.contains("[API Request] POST /api/app/b/nested"));
        for (const char* secret : {"cookie-value-1", "cookie-value-2", "token-value-3", "secret-value-4",
                                   "password-value-5", "password-value-6"}) {
            QVERIFY2(!log.contains(QLatin1String(secret)), secret);
        }
        // The form went out with the renewed cookie, so the second value really was in use and its
        // absence from the log means something.
        QCOMPARE(cookieHeaderOf(f.backend.requestsTo("/api/app/b/form").first()), QByteArray("SID=cookie-value-2"));
    }
};

LUMORA_TEST_MAIN(TestRequestCore)
#include "tst_request_core.moc"
