/*
 * Runs the admin calls of ApiService against a loopback HTTPS server and checks both what was sent
 * and what the client made of the answer. Apart from the plain cache-key check, a test builds its
 * own AdminFixture, sets the replies for a path, runs the coroutine to its end with run() and then
 * looks at the result, the recorded requests, the preference files or the log. Replies must be set
 * before the call, and a login must come before a model query that is meant to be cached. The
 * fixture's destructor adds a last check that no cookie or password value reached the log.
 */
#include <functional>

#include <sys/stat.h>

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "api/api_error.h"
#include "api/model_list_cache.h"
#include "api_fixture.h"
#include "support/json_helpers.h"
#include "support/test_main.h"
#include "support/zip_archive.h"

namespace {

// The mask keeps the permission bits and the set-id and sticky bits and drops the file type, so a
// regular file with mode 0100600 gives 0600. A path that cannot be read gives -1, which equals no
// mode.
int modeOf(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

const QString kLoginPath = QStringLiteral("/gm/account/login");
const QString kModelPath = QStringLiteral("/gm/template/model/queryPage");
const QString kStylePath = QStringLiteral("/gm/template/style/queryPage");
const QString kDownloadPath = QStringLiteral("/gm/product/image/download");
// The one password adminLoginAnswer accepts. Only its digest travels in a request, so the
// fixture's own log check never learns this text; loginSecretsAreNeverKept has to search for it by
// name.
const QString kGoodPassword = QStringLiteral("open sesame 1");

LoopbackReply ok(const Json& data = nullptr) { return LoopbackReply::envelope(0, "success", data); }

// Drops the result so that calls with different result types fit one function signature. An
// exception of the awaited task still passes through, so the caller sees it in the outcome. The
// task is taken by value and so lives in this coroutine's frame while it is awaited.
template <typename T>
QCoro::Task<> discard(QCoro::Task<T> task) {
    co_await task;
}

// The admin login as the backend does it: the right digest gets code 0 and
// a session cookie named after the operator; a wrong one is refused, and
// the refusal still sets a cookie (a fresh anonymous session).
LoopbackReply adminLoginAnswer(const LoopbackRequest& request) {
    // A missing field counts as an empty text, so a login without a password is refused instead of
    // raising an error inside the handler.
    const QString user = QString::fromStdString(request.json.value("userName", ""));
    if (request.json.value("password", "") != ApiService::md5Hex(kGoodPassword).toStdString()) {
        LoopbackReply refused = LoopbackReply::envelope(1001, "账号或密码错误");
        // loginCookieRules depends on this cookie: a client that stored the cookie of just any
        // answer would lose its earlier session here.
        refused.withCookie("GMSESSION=anonymous-session-value; Path=/");
        return refused;
    }
    LoopbackReply reply = ok(Json::object({{"editionAuthorized", true}, {"cityAuthorized", false}}));
    // The user name in the value lets tests tell sessions apart: "second" gives
    // GMSESSION=second-session-value. The attributes after it are there to be cut off, as the
    // client must keep only the name and value.
    reply.withCookie(("GMSESSION=" + user + "-session-value; Path=/; HttpOnly").toUtf8());
    return reply;
}

// The base class has already started the server when this constructor runs, so a test can log in
// at once. A test that needs another login answer replaces the handler afterwards.
struct AdminFixture : ApiFixture {
    AdminFixture() { backend.handle(kLoginPath, adminLoginAnswer); }

    // Returns the whole answer map, refusals included. A call that ended with an exception gives a
    // null Json, which fails the comparisons that expect a map.
    Json login(const QString& user, const QString& password = kGoodPassword) {
        const auto outcome = run(api().adminLogin(user, password));
        return outcome.value.value_or(Json());
    }

    // The model page {"records": [ids...], "total": n} as a page of models.
    static Json modelPage(const QList<int>& ids, std::optional<int> total = std::nullopt) {
        Json records = Json::array();
        for (int id : ids) records.push_back(Json::object({{"modelId", id}, {"modelName", "m" + std::to_string(id)}}));
        Json data = Json::object({{"records", records}});
        // Left out altogether when not given, not sent as null. The client reads such a model page
        // as total 0, as the first row of pageTotals shows.
        if (total) data["total"] = *total;
        return data;
    }

    // Keeps order and repeats, so comparing the result also checks the sequence of the page.
    static QList<qint64> ids(const AdminPage<AppModel>& page) {
        QList<qint64> out;
        for (const AppModel& model : page.list) out << model.modelId;
        return out;
    }

    // Reduces the outcome to the page itself. A refusal, a failed call and an empty answer all
    // look like an empty page here, so tests that must tell them apart also count requests or
    // cache keys.
    AdminPage<AppModel> models(std::optional<int> category = std::nullopt, const QString& name = QString(), int page = 1) {
        const auto outcome = run(api().getAppModelList(category, name, page));
        return outcome.value ? outcome.value->data : AdminPage<AppModel>();
    }

    // The preference store also holds other settings, so only keys with the cache's prefix are
    // counted.
    QStringList cacheKeys() const {
        QStringList keys;
        for (const QString& key : PreferenceStore::instance().keys()) {
            if (key.startsWith(ModelListCache::prefix())) keys << key;
        }
        return keys;
    }

    // Lies inside the temporary home, so the listings in the archive tests see files of the
    // current test only.
    QString downloadsFolder() const { return home.path() + "/Downloads/LumoraDownloads"; }
};

// A missing file and an empty one both give an empty text, so a test that searches the result for
// something absent must first check that it is not empty.
QString fileText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

}  // namespace

// Qt Test runs each private slot as a test; a slot ending in _data is not run as one but supplies
// the rows for the slot of the same name, which then runs once per row. A failed check returns
// from the slot at once, and the fixture is still destroyed properly.
class TestAdminClient : public QObject {
    Q_OBJECT
private slots:
    // ---- operator login ------------------------------------------------------

    void loginSendsTheDigestWithoutACookie() {
        AdminFixture f;
        QVERIFY2(f.started, qPrintable(f.backend.errorText()));
        // A session is set first on purpose: the missing Cookie header below then shows that a
        // login leaves out a held cookie, not just that there was none to send.
        f.api().setAdminSessionCookie("GMSESSION=held-session-value");
        const Json answer = f.login(" operator ", kGoodPassword);
        QCOMPARE(answer["code"].get<int>(), 0);
        QCOMPARE(answer["data"]["editionAuthorized"].get<bool>(), true);

        const LoopbackRequest request = f.backend.requestsTo(kLoginPath).first();
        QCOMPARE(request.origin, f.backend.adminOrigin());
        QCOMPARE(request.method, QByteArray("POST"));
        QVERIFY(!request.hasHeader("Cookie"));
        // Neither name nor password is trimmed.
        LUMORA_COMPARE_JSON(request.json, parseJson(QStringLiteral(R"({"userName":" operator ","password":"%1"})")
                                                        .arg(ApiService::md5Hex(kGoodPassword))
                                                        .toUtf8()));
        // The two spaces after the colon are no slip: the first belongs to the log text, the
        // second is the leading space of the name.
        QVERIFY(f.logText().contains("[API Request] User login:  operator "));
    }

    // Only an accepted login replaces the admin session.
    void loginCookieRules_data() {
        // The rows start from a session of the operator "first" and describe what a second login
        // leaves behind. The cookie and the account name are listed apart because they do not
        // always change together.
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("reply");  // "handler", "no cookie", "500"
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("cookieAfter");
        QTest::addColumn<QString>("accountAfter");
        QTest::newRow("accepted") << kGoodPassword << "handler" << 0 << "GMSESSION=second-session-value" << "second";
        // The digest of "wrong" does not match, so the handler answers 1001 together with an
        // anonymous cookie. Neither that cookie nor the new name may be taken over.
        QTest::newRow("refused with a cookie") << "wrong" << "handler" << 1001 << "GMSESSION=first-session-value"
                                               << "first";
        // The one row where the two part: the login counts, so the account becomes "second", but
        // with no new cookie in the answer the earlier one stays.
        QTest::newRow("accepted without a cookie") << kGoodPassword << "no cookie" << 0
                                                   << "GMSESSION=first-session-value" << "second";
        // The reply carries a cookie too, but a failed status must not touch the session. Its code
        // is the client's own -1, not the HTTP status.
        QTest::newRow("server error") << kGoodPassword << "500" << -1 << "GMSESSION=first-session-value" << "first";
    }
    void loginCookieRules() {
        QFETCH(QString, password);
        QFETCH(QString, reply);
        QFETCH(int, code);
        QFETCH(QString, cookieAfter);
        QFETCH(QString, accountAfter);
        AdminFixture f;
        QVERIFY(f.started);
        QCOMPARE(f.login("first")["code"].get<int>(), 0);
        // Replaced only after the first login, which still needs adminLoginAnswer to set up the
        // session that the second one may or may not replace.
        if (reply == "no cookie") f.backend.handle(kLoginPath, [](const LoopbackRequest&) { return ok(Json::object()); });
        if (reply == "500") {
            f.backend.handle(kLoginPath, [](const LoopbackRequest&) {
                return LoopbackReply::json(Json::object({{"message", "服务维护中"}}), 500).withCookie("GMSESSION=x-session-value");
            });
        }
        const Json answer = f.login("second", password);
        QCOMPARE(answer["code"].get<int>(), code);
        // The text comes from the JSON body of the 500 answer, so a server's own explanation
        // reaches the operator even when the status is an error.
        if (reply == "500") QCOMPARE(QString::fromStdString(answer["message"].get<std::string>()), QStringLiteral("服务维护中"));
        QCOMPARE(f.api().adminSessionCookie().value_or(QString()), cookieAfter);
        // The stored cookie is checked beside the getter, so a change that updates just one of the
        // two is noticed.
        QCOMPARE(PreferenceStore::secrets().getString("admin_session_cookie").value_or(QString()), cookieAfter);
        QCOMPARE(f.api().adminAccount().value_or(QString()), accountAfter);
    }

    // Password and digest stay out of the log file, both preference files and
    // the answer.
    void loginSecretsAreNeverKept() {
        AdminFixture f;
        QVERIFY(f.started);
        const Json accepted = f.login("operator");
        // A refused login takes another path through the client than an accepted one, so its
        // password is searched for as well.
        f.login("operator", "wrong password 2");
        const QString digest = ApiService::md5Hex(kGoodPassword);
        const QString stored = fileText(PreferenceStore::instance().filePath()) + fileText(PreferenceStore::secrets().filePath());
        // Guards the searches below: if nothing had been stored or the files could not be read, an
        // empty text would pass them all.
        QVERIFY(!stored.isEmpty());
        const QString log = f.logText();
        // Both passwords are looked for as typed and as digest, because the digest is what the
        // backend accepts and so is worth as much as the password.
        for (const QString& secret : {kGoodPassword, digest, QStringLiteral("wrong password 2"),
                                      ApiService::md5Hex("wrong password 2")}) {
            QVERIFY2(!log.contains(secret), qPrintable(secret));
            QVERIFY2(!stored.contains(secret), qPrintable(secret));
            QVERIFY(!QString::fromStdString(accepted.dump()).contains(secret));
        }
    }

    void loginFailuresBecomeAMap_data() {
        // Neither row gets an answer from the backend, yet adminLogin must return a map with code
        // -1 instead of throwing.
        QTest::addColumn<QString>("origin");  // "refused", "http"
        QTest::addColumn<QString>("message");
        QTest::newRow("refused connection") << "refused" << "当前网络不可用，请检查设备联网设置";
        QTest::newRow("admin origin not https") << "http" << "服务器地址不安全（需要 HTTPS），无法登录，请检查服务器地址设置";
    }
    void loginFailuresBecomeAMap() {
        QFETCH(QString, origin);
        QFETCH(QString, message);
        AdminFixture f;
        QVERIFY(f.started);
        // The first address has no listener, so the connection itself fails. The second is the
        // running server's own port with the wrong scheme, so that only the client's check of the
        // address can stop the login.
        const QString admin = origin == "refused" ? QStringLiteral("https://127.0.0.1:%1").arg(unusedLoopbackPort())
                                                  : QStringLiteral("http://127.0.0.1:%1").arg(f.backend.adminPort());
        f.resetApi(f.backend.origin(), {}, admin);
        const Json answer = f.login("operator");
        LUMORA_COMPARE_JSON(answer, parseJson(QStringLiteral(R"({"code":-1,"message":"%1"})").arg(message).toUtf8()));
        // For the http row this is the proof that nothing was sent, as a server does listen on
        // that port.
        QCOMPARE(f.backend.requests().size(), 0);
        QVERIFY(!f.api().adminSessionCookie());
        if (origin == "refused") QVERIFY(f.logText().contains("[API Error] User login failed: "));
    }

    // ---- requests of every admin operation --------------------------------------

    void requests_data() {
        // The first column is no title but the key into the map of calls in requests(); a new row
        // needs an entry there, or the lookup throws.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("sent");  // the JSON body, or the query for GET
        // The call passes no arguments, so this row pins the client's defaults for page, size and
        // order.
        QTest::newRow("event page") << "page" << "/gm/product/queryPage" << QByteArray("POST")
                                    << R"({"page":1,"size":50,"orderBy":"gmtModified","order":"desc"})";
        QTest::newRow("event details") << "detail" << "/gm/product/detail" << QByteArray("POST") << R"({"productId":77})";
        QTest::newRow("delay") << "delay" << "/gm/product/delay" << QByteArray("POST") << R"({"productId":77})";
        QTest::newRow("cancel") << "cancel" << "/gm/product/cancel" << QByteArray("POST") << R"({"productId":77})";
        QTest::newRow("service products") << "plans" << "/gm/service/product/select/list" << QByteArray("POST")
                                          << R"({"keyword":""})";
        // Page 2, the name and category 3 come from the call's arguments, while the size of 20 is
        // added by the client.
        QTest::newRow("models with search") << "models" << "/gm/template/model/queryPage" << QByteArray("POST")
                                            << R"({"page":2,"size":20,"modelName":"星","category":3})";
        QTest::newRow("printer groups") << "printers" << "/gm/constant/printer/group" << QByteArray("GET") << "";
        QTest::newRow("frame template") << "template" << "/gm/template/style/saveComplex" << QByteArray("POST")
                                        << R"({"styleName":"双格","gridList":[{"x":1}]})";
        // A GET carries its argument in the query, so the call's 31 is expected as id=31 and not
        // as JSON.
        QTest::newRow("draw result") << "poll" << "/gm/tenant/image/draw/result" << QByteArray("GET") << "id=31";
        QTest::newRow("draw options") << "configs" << "/gm/tenant/image/draw/configs" << QByteArray("GET") << "";
        QTest::newRow("draw history") << "history" << "/gm/tenant/image/draw/findPage" << QByteArray("GET")
                                      << "page=2&size=10&orderBy=gmt_modified&order=desc";
    }
    void requests() {
        QFETCH(QString, name);
        QFETCH(QString, path);
        QFETCH(QByteArray, method);
        QFETCH(QString, sent);
        using Call = std::function<QCoro::Task<>(ApiService&)>;
        // Built once and kept for the following rows, which works because the lambdas capture
        // nothing and receive the service as an argument.
        static const std::map<QString, Call> calls = {
            {"page", [](ApiService& a) { return discard(a.queryProductPage()); }},
            {"detail", [](ApiService& a) { return discard(a.getProductDetail(77)); }},
            {"delay", [](ApiService& a) { return discard(a.delayProduct(77)); }},
            {"cancel", [](ApiService& a) { return discard(a.cancelProduct(77)); }},
            {"plans", [](ApiService& a) { return discard(a.getServiceProductList()); }},
            {"models", [](ApiService& a) { return discard(a.getAppModelList(3, QStringLiteral("星"), 2)); }},
            {"printers", [](ApiService& a) { return discard(a.getPrinterGroupList()); }},
            {"template", [](ApiService& a) { return discard(a.saveComplexStyle(Json::parse(R"({"styleName":"双格","gridList":[{"x":1}]})"))); }},
            {"poll", [](ApiService& a) { return discard(a.pollTenantImageDrawResult(31)); }},
            {"configs", [](ApiService& a) { return discard(a.getTenantImageDrawConfigs()); }},
            {"history", [](ApiService& a) { return discard(a.queryTenantImageDrawPage(2)); }},
        };
        AdminFixture f;
        QVERIFY(f.started);
        f.backend.script(path, {ok()});
        // The pass without a session has to come first, since a cookie once set stays for the rest
        // of the test.
        for (const bool withSession : {false, true}) {
            // Without clearing, the second pass would count two requests and read the first one
            // again.
            f.backend.clearRecord();
            if (withSession) f.api().setAdminSessionCookie("GMSESSION=admin-session-value-9");
            const auto outcome = f.run(calls.at(name)(f.api()));
            QVERIFY2(!outcome.error, qPrintable(outcome.errorText()));
            QCOMPARE(f.backend.requests().size(), 1);
            const LoopbackRequest request = f.backend.requests().first();
            QCOMPARE(request.origin, f.backend.adminOrigin());
            QCOMPARE(request.path, path);
            QCOMPARE(request.method, method);
            // A query is compared as exact text, so the order of its parameters matters.
            if (method == "GET") {
                QCOMPARE(request.query.toString(), sent);
            } else {
                LUMORA_COMPARE_JSON(request.json, parseJson(sent.toUtf8()));
            }
            // The same call must work in both passes: the cookie is sent when there is a session,
            // and its absence does not stop the request.
            QCOMPARE(request.hasHeader("Cookie"), withSession);
            if (withSession) QCOMPARE(request.header("Cookie"), QByteArray("GMSESSION=admin-session-value-9"));
        }
    }

    // ---- events --------------------------------------------------------------------

    void eventPage_data() {
        // The expected column uses the client's view of an answer: code 0 with total and ids, or
        // code -1 with a message.
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("expected");  // {"code", "message"|"total", "ids"}
        // With no total in the answer the items are counted, so three records give 3.
        QTest::newRow("records without total")
            << R"({"code":0,"data":{"records":[{"productId":1},{"productId":2},{"productId":3}]}})"
            << R"({"code":0,"total":3,"ids":[1,2,3]})";
        // A total that is present wins over the count: one item on the page, but 120 in all.
        QTest::newRow("total beyond the page") << R"({"code":0,"data":{"content":[{"productId":1}],"total":120}})"
                                               << R"({"code":0,"total":120,"ids":[1]})";
        // Both lists are present to fix which one is read; 8 and 9 must come out, not 1.
        QTest::newRow("records win over content")
            << R"({"code":0,"data":{"content":[{"productId":1}],"records":[{"productId":8},{"productId":9}]}})"
            << R"({"code":0,"total":2,"ids":[8,9]})";
        QTest::newRow("bare list") << R"({"code":0,"data":[{"productId":4}]})" << R"({"code":0,"total":1,"ids":[4]})";
        // Data that is neither an object nor a list is taken as an empty page. Only absent data,
        // two rows below, counts as a failure.
        QTest::newRow("data of another kind") << R"({"code":0,"data":"none"})" << R"({"code":0,"total":0,"ids":[]})";
        // The backend's 401 becomes -1 in code, while its message is kept; the fixed text of the
        // next row is used only when there is none.
        QTest::newRow("refused") << R"({"code":401,"message":"请先登录"})" << R"({"code":-1,"message":"请先登录"})";
        QTest::newRow("refused without message") << R"({"code":3})" << R"({"code":-1,"message":"查询活动失败"})";
        QTest::newRow("no data") << R"({"code":0})" << R"({"code":-1,"message":"查询活动失败"})";
        // A number sent as text is not converted here. The whole answer fails although its list is
        // valid, and the message names the field at fault.
        QTest::newRow("total as text") << R"({"code":0,"data":{"records":[],"total":"120"}})"
                                       << R"({"code":-1,"message":"服务器返回了无法识别的数据（total）"})";
        // One bad item fails the whole page instead of being skipped, so a page never looks
        // complete when it is not.
        QTest::newRow("malformed item") << R"({"code":0,"data":{"records":[{"productId":"1"}]}})"
                                        << R"({"code":-1,"message":"服务器返回了无法识别的数据（productId）"})";
        QTest::newRow("answer not an object") << R"([1,2])" << R"({"code":-1,"message":"服务器返回了无法识别的数据"})";
    }
    void eventPage() {
        QFETCH(QString, answer);
        QFETCH(QString, expected);
        AdminFixture f;
        QVERIFY(f.started);
        f.backend.script("/gm/product/queryPage", {LoopbackReply::json(Json::parse(answer.toStdString()))});
        const auto outcome = f.run(f.api().queryProductPage());
        QVERIFY(outcome.value);
        const auto& result = *outcome.value;
        // Only the fields that matter for the case are copied, so one expected column can describe
        // both pages and failures.
        Json actual = Json::object({{"code", result.code}});
        if (result.ok()) {
            actual["total"] = result.data.total;
            actual["ids"] = Json::array();
            for (const ProductSummary& s : result.data.list) actual["ids"].push_back(s.productId.value_or(-1));
        } else {
            actual["message"] = jsonKey(result.message);
        }
        LUMORA_COMPARE_JSON(actual, parseJson(expected.toUtf8()));
        // Checked for all rows, so the request must be logged whatever answer follows.
        QVERIFY(f.logText().contains(R"(queryProductPage request data: {"page":1,"size":50,"orderBy":"gmtModified","order":"desc"})"));
        // The rows whose message contains this word are those where the answer could not be read.
        // These must also leave an error line in the log; for plain refusals the test asks for
        // none.
        if (expected.contains("识别")) QVERIFY(f.logText().contains("[API Error] queryProductPage failed: "));
    }

    // Answers of the single-event calls: details, delay and cancel.
    void eventActions_data() {
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("expected");  // {"code", "message"} or {"code", "data"}
        QTest::newRow("delay true") << "delay" << R"({"code":0,"data":true})" << 200 << R"({"code":0,"data":true})";
        // Only a JSON true means done. The number 1 gives false, yet the call itself still counts
        // as answered, with code 0.
        QTest::newRow("delay data 1 is false") << "delay" << R"({"code":0,"data":1})" << 200 << R"({"code":0,"data":false})";
        QTest::newRow("delay refused") << "delay" << R"({"code":5})" << 200 << R"({"code":-1,"message":"活动延时失败"})";
        // The code is judged before the data: even with data true, code 5 is a refusal, here with
        // the fixed text because no message was sent.
        QTest::newRow("cancel refused") << "cancel" << R"({"code":5,"data":true})" << 200 << R"({"code":-1,"message":"取消活动失败"})";
        QTest::newRow("cancel refused with message") << "cancel" << R"({"code":5,"message":"活动已开始"})" << 200
                                                     << R"({"code":-1,"message":"活动已开始"})";
        QTest::newRow("cancel server error") << "cancel" << R"({"message":"服务维护中"})" << 500
                                             << R"({"code":-1,"message":"服务维护中"})";
        // The password comes as text and is read as a number. The test joins name and number into
        // one text, "婚礼 482913", to fit the single data column.
        QTest::newRow("detail") << "detail" << R"({"code":0,"data":{"name":"婚礼","password":"482913"}})" << 200
                                << R"({"code":0,"data":"婚礼 482913"})";
        // A null is treated like absent data, so code 0 alone does not make an answer usable.
        QTest::newRow("detail refused") << "detail" << R"({"code":0,"data":null})" << 200
                                        << R"({"code":-1,"message":"查询活动详情失败"})";
        // The number 1 does not pass for a true in this field, and the error names the field.
        QTest::newRow("detail malformed") << "detail" << R"({"code":0,"data":{"enablePrint":1}})" << 200
                                          << R"({"code":-1,"message":"服务器返回了无法识别的数据（enablePrint）"})";
    }
    void eventActions() {
        QFETCH(QString, call);
        QFETCH(QString, answer);
        QFETCH(int, status);
        QFETCH(QString, expected);
        AdminFixture f;
        QVERIFY(f.started);
        f.backend.script("/gm/product/" + call, {LoopbackReply::json(Json::parse(answer.toStdString()), status)});
        Json actual;
        if (call == "detail") {
            // The value is read without a check because these calls report failures in the
            // result's code and message and not as an exception.
            const auto result = *f.run(f.api().getProductDetail(77)).value;
            actual = Json::object({{"code", result.code}});
            if (result.ok()) {
                actual["data"] = jsonKey(result.data.name.value_or("") + " " + QString::number(result.data.password.value_or(0)));
            } else {
                actual["message"] = jsonKey(result.message);
            }
        } else {
            const auto result = *f.run(call == "delay" ? f.api().delayProduct(77) : f.api().cancelProduct(77)).value;
            actual = Json::object({{"code", result.code}});
            if (result.ok()) {
                actual["data"] = result.data;
            } else {
                actual["message"] = jsonKey(result.message);
            }
            // The log names the method, so "delay" gives "delayProduct request data". The details
            // call is left out, as "detail" would not give its method's name.
            QVERIFY(f.logText().contains(call + R"(Product request data: {"productId":77})"));
        }
        LUMORA_COMPARE_JSON(actual, parseJson(expected.toUtf8()));
    }

    void saveSendsTheRequestBody() {
        AdminFixture f;
        QVERIFY(f.started);
        // Unlike the other event calls, which turn a refusal into -1, saving hands the backend's
        // own 7 and message back.
        f.backend.script("/gm/product/save", {LoopbackReply::envelope(7, "名称重复")});
        ProductSaveRequest request;
        request.name = "婚礼";
        request.password = 482913;
        request.startTime = QDateTime(QDate(2025, 3, 1), QTime(8, 30), Qt::LocalTime);
        // The day at midnight, derived from the start: 1 March 2025 08:30 gives 1 March 2025 00:00
        // local time.
        request.time = request.startTime.date().startOfDay();
        const auto outcome = f.run(f.api().saveProduct(request));
        // The refusal comes back as it stands.
        LUMORA_COMPARE_JSON(*outcome.value, parseJson(R"({"code":7,"message":"名称重复"})"));
        // The expected body comes from the request's own toJson(), so this shows that the call
        // sends it unchanged; it does not check the format of the fields.
        LUMORA_COMPARE_JSON(f.backend.requests().first().json, request.toJson());

        // The second half repeats the call with a new service whose admin address has no listener.
        // That failure gets code -1, so a caller can tell it from a refusal.
        f.resetApi(f.backend.origin(), {}, QStringLiteral("https://127.0.0.1:%1").arg(unusedLoopbackPort()));
        const auto offline = f.run(f.api().saveProduct(request));
        LUMORA_COMPARE_JSON(*offline.value, parseJson(R"({"code":-1,"message":"当前网络不可用，请检查设备联网设置"})"));
        QVERIFY(f.logText().contains("[API Error] saveProduct failed: "));
    }

    void serviceProducts_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QList<qint64>>("ids");
        // The id may arrive as serviceProductId, id or productId; this row and the next use one of
        // each and expect 4, 5 and 6.
        QTest::newRow("records") << R"({"code":0,"data":{"records":[{"serviceProductId":4},{"id":5}]}})" << QList<qint64>{4, 5};
        QTest::newRow("bare list") << R"({"code":0,"data":[{"productId":6}]})" << QList<qint64>{6};
        // The list beside a refusing code must be ignored, so id 6 does not appear.
        QTest::newRow("refused") << R"({"code":1,"data":[{"id":6}]})" << QList<qint64>{};
        // The second entry has a text as its id. The whole list is dropped for it, the readable 6
        // included.
        QTest::newRow("malformed item") << R"({"code":0,"data":[{"id":6},{"id":"7"}]})" << QList<qint64>{};
    }
    void serviceProducts() {
        QFETCH(QString, answer);
        QFETCH(QList<qint64>, ids);
        AdminFixture f;
        QVERIFY(f.started);
        f.backend.script("/gm/service/product/select/list", {LoopbackReply::json(Json::parse(answer.toStdString()))});
        QList<qint64> actual;
        const auto outcome = f.run(f.api().getServiceProductList());
        for (const ServiceProduct& p : outcome.value->data) actual << p.serviceProductId;
        QCOMPARE(actual, ids);
    }

    // ---- archive download -------------------------------------------------------------

    void archiveStreamsIntoItsFile() {
        AdminFixture f;
        QVERIFY(f.started);
        f.api().setAdminSessionCookie("GMSESSION=admin-session-value-9");
        QByteArray photo;
        // The bytes repeat every 251 positions. As 251 is a prime, pieces cut at a power of two do
        // not line up with the pattern, so a lost, doubled or swapped piece changes the content.
        for (int i = 0; i < (1 << 20); ++i) photo += char((i * 7) % 251);
        const QByteArray archive = zipArchive({{QStringLiteral("photo.jpg"), photo}});
        f.backend.script(kDownloadPath, {LoopbackReply::streamed(archive, "application/zip", 32 << 10, 15)});
        QList<QPair<qint64, qint64>> progress;
        // While the archive streams in, it has no ".zip" name yet.
        QStringList namesWhileStreaming;
        QList<int> modesWhileStreaming;
        const QString folder = f.downloadsFolder();
        // The progress callback doubles as a probe that looks into the folder in mid-download. It
        // may capture locals by reference because run() returns them here before they go out of
        // scope.
        const auto outcome = f.run(f.api().downloadProductImages(5, 2, [&](qint64 received, qint64 total) {
            progress.append({received, total});
            // The last report is not used for a listing, so the test does not depend on whether
            // the file already has its final name by then.
            if (received >= total) return;
            for (const QString& name : QDir(folder).entryList(QDir::Files)) {
                namesWhileStreaming << name;
                modesWhileStreaming << modeOf(folder + "/" + name);
            }
        }));
        QVERIFY2(!outcome.error, qPrintable(outcome.errorText()));

        const QString path = *outcome.value;
        // The name holds the event id 5, the image type 2 and the time in milliseconds. It can be
        // predicted only because the clock is a fake one.
        const QString expectedName = QStringLiteral("活动打包_5_规格2_%1.zip").arg(f.clock->nowMillis());
        QCOMPARE(path, f.downloadsFolder() + "/" + expectedName);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll() == archive);
        // Exactly one file is expected, which also shows that the partial file was renamed and not
        // copied.
        QCOMPARE(QDir(f.downloadsFolder()).entryList(QDir::Files), QStringList{expectedName});

        // A single report would leave the check for rising values below without anything to
        // compare.
        QVERIFY2(progress.size() >= 2, qPrintable(QString::number(progress.size())));
        for (qsizetype i = 1; i < progress.size(); ++i) QVERIFY(progress[i].first > progress[i - 1].first);
        QCOMPARE(progress.last().first, qint64(archive.size()));
        QCOMPARE(progress.last().second, qint64(archive.size()));
        // Needed before the loop over the names, which would pass without checking anything if no
        // listing had been taken.
        QVERIFY(!namesWhileStreaming.isEmpty());
        for (const QString& name : namesWhileStreaming) QCOMPARE(name, expectedName + ".part");
        // An event's photos are the booth's user's only, as they arrive too.
        for (const int mode : modesWhileStreaming) QCOMPARE(mode, 0600);
        QCOMPARE(modeOf(path), 0600);
        // The folder is closed to others too, so that not even the file names can be listed.
        QCOMPARE(modeOf(folder), 0700);

        const LoopbackRequest request = f.backend.requests().first();
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.query.toString(), QStringLiteral("productId=5&imageType=2"));
        QCOMPARE(request.header("Cookie"), QByteArray("GMSESSION=admin-session-value-9"));
        QVERIFY(f.logText().contains("[ApiService] 成功下载压缩包至本地: " + path));
    }

    // A refusal or a broken stream leaves nothing in the folder.
    void failedArchiveLeavesNoFile_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("error");
        // The error text carries the status and the whole body of the refusal.
        QTest::newRow("refused with 403") << "403" << R"(HTTP 403: {"code":403,"message":"无权下载"})";
        // Only the start of the text is given, as the rest describes the transport failure; the
        // test therefore compares with startsWith.
        QTest::newRow("broken stream") << "broken" << "HttpFailure [unknown]: ";
    }
    void failedArchiveLeavesNoFile() {
        QFETCH(QString, fault);
        QFETCH(QString, error);
        AdminFixture f;
        QVERIFY(f.started);
        f.backend.script(kDownloadPath, {fault == "403"
                                             ? LoopbackReply::json(Json::object({{"code", 403}, {"message", "无权下载"}}), 403)
                                             : LoopbackReply::withFault(LoopbackReply::Fault::BrokenStream)});
        const auto outcome = f.run(f.api().downloadProductImages(5, 1));
        QVERIFY(outcome.error);
        QVERIFY2(outcome.errorText().startsWith(error), qPrintable(outcome.errorText()));
        // The folder must exist after the failure. Otherwise the empty listing on the next line
        // would prove nothing.
        QVERIFY(QDir(f.downloadsFolder()).exists());
        QCOMPARE(QDir(f.downloadsFolder()).entryList(QDir::Files | QDir::Hidden), QStringList());
        QVERIFY(f.logText().contains("[API Error] downloadProductImages 流式下载失败: "));
    }

    // Only a ZIP archive is kept. An answer with status 200 that is not one
    // (a refusal envelope, a proxy's page) fails and leaves no file, neither
    // the partial one nor one under the ".zip" name.
    void archiveMustBeAZip_data() {
        // The body alone decides the outcome. The rows pair bodies with fitting and misleading
        // content types to show that the declared type neither saves nor condemns an answer.
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QString>("error");  // empty: kept
        const QString notAnArchive = QStringLiteral("服务器返回的内容不是压缩包，未保存文件");
        QTest::newRow("archive") << zipArchive({{QStringLiteral("a.jpg"), QByteArray(3000, 'a')}})
                                 << QByteArray("application/zip") << QString();
        // An archive without entries has no local file header and begins with the end record
        // instead, so a check for only the usual first signature would wrongly refuse it.
        QTest::newRow("empty archive") << zipArchive({}) << QByteArray("application/zip") << QString();
        QTest::newRow("refusal envelope") << QByteArray(R"({"code":401,"message":"登录已过期，请重新登录"})")
                                          << QByteArray("application/json")
                                          << QStringLiteral("登录已过期，请重新登录");
        // Declared as a ZIP but really a JSON envelope: its message must still be found and shown.
        QTest::newRow("refusal sent as a zip") << QByteArray(R"({"code":403,"message":"无权下载"})")
                                               << QByteArray("application/zip") << QStringLiteral("无权下载");
        // A message of blanks counts as none, so the fixed text with the code is used: "(code
        // 500)".
        QTest::newRow("refusal without a message") << QByteArray(R"({"code":500,"message":"  "})")
                                                   << QByteArray("application/json")
                                                   << QStringLiteral("服务器拒绝了下载请求 (code 500)");
        // Code 0 is no refusal, so "success" must not be shown as the reason; the general text is
        // used.
        QTest::newRow("envelope with code 0") << QByteArray(R"({"code":0,"message":"success","data":null})")
                                              << QByteArray("application/json") << notAnArchive;
        QTest::newRow("HTML page") << QByteArray("<!DOCTYPE html><html><body>Login</body></html>")
                                   << QByteArray("text/html") << notAnArchive;
        QTest::newRow("empty body") << QByteArray() << QByteArray("application/zip") << notAnArchive;
        // More than 200 KiB of well-formed envelope. Its long message must not be shown, so the
        // general text is expected although code and message are both there.
        QTest::newRow("large file that is no archive")
            << QByteArray(R"({"code":401,"message":")") + QByteArray(200 * 1024, 'x') + QByteArray(R"("})")
            << QByteArray("application/octet-stream") << notAnArchive;
    }
    void archiveMustBeAZip() {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentType);
        QFETCH(QString, error);
        AdminFixture f;
        QVERIFY(f.started);
        f.backend.serveFile(kDownloadPath, body, contentType);
        const auto outcome = f.run(f.api().downloadProductImages(5, 1));
        QVERIFY(outcome.done);
        // Hidden files are listed as well, so a partial file with a leading dot would not go
        // unnoticed.
        const QStringList files = QDir(f.downloadsFolder()).entryList(QDir::Files | QDir::Hidden);
        if (error.isEmpty()) {
            QVERIFY2(!outcome.error, qPrintable(outcome.errorText()));
            QFile file(*outcome.value);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), body);
            // Exactly the returned file may be in the folder, with no partial one beside it.
            QCOMPARE(files, QStringList{QFileInfo(*outcome.value).fileName()});
            return;
        }
        QVERIFY(outcome.error);
        QCOMPARE(outcome.errorText(), error);
        QCOMPARE(files, QStringList());
        QVERIFY(!f.logText().contains("成功下载压缩包至本地"));
    }

    void archiveFallsBackToTheDocumentsFolder() {
        AdminFixture f;
        QVERIFY(f.started);
        // A file where the downloads folder should be: the folder cannot be made.
        QVERIFY(QDir(f.home.path()).rmdir("Downloads"));
        // The rmdir above succeeds only because the folder is still empty; after that the name is
        // free for this plain file.
        QFile blocker(f.home.path() + "/Downloads");
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // Four signature bytes and some text are enough for the client to keep the file: it looks
        // at the start of the body and does not read the archive's structure.
        f.backend.serveFile(kDownloadPath, "PK\x03\x04 tiny", "application/zip");
        const auto outcome = f.run(f.api().downloadProductImages(9, 3));
        QVERIFY2(!outcome.error, qPrintable(outcome.errorText()));
        // The same subfolder is used below the documents folder. The comparison ends before the
        // time in the name.
        QVERIFY2(outcome.value->startsWith(f.home.documents() + "/LumoraDownloads/活动打包_9_规格3_"), qPrintable(*outcome.value));
        QVERIFY(QFile::exists(*outcome.value));
    }

    // ---- model pages and their cache ------------------------------------------------------

    void modelPageIsCachedPerOperator() {
        AdminFixture f;
        QVERIFY(f.started);
        f.backend.handle(kModelPath, [](const LoopbackRequest& request) {
            // Each operator sees their own models.
            const bool second = request.header("Cookie").contains("second");
            // The total of 40 is larger than either list, so the check below shows that it is
            // taken from the answer and not counted.
            return ok(AdminFixture::modelPage(second ? QList<int>{20, 21} : QList<int>{10}, 40));
        });
        // The login must come first because the operator's name is part of the cache key and the
        // cookie decides which models the handler returns.
        f.login("first_op");
        const AdminPage<AppModel> first = f.models();
        QCOMPARE(AdminFixture::ids(first), (QList<qint64>{10}));
        QCOMPARE(first.total, qint64(40));
        // The underscore of the name is written as %5F. The empty search text leaves two
        // underscores in a row, then follow the absent category, a fixed null, page 1 and size 20.
        QCOMPARE(f.cacheKeys(), QStringList{"cache_app_model_list_first%5Fop__null_null_1_20"});

        // The same request again is served without asking.
        QCOMPARE(AdminFixture::ids(f.models()), (QList<qint64>{10}));
        // Still 1 after two calls, so the second page came from the cache. After the other
        // operator's query the count becomes 2.
        QCOMPARE(f.backend.requestCount(kModelPath), 1);

        // Another operator is never served the first one's page.
        f.login("second");
        QCOMPARE(AdminFixture::ids(f.models()), (QList<qint64>{20, 21}));
        QCOMPARE(f.backend.requestCount(kModelPath), 2);
        QCOMPARE(f.cacheKeys().size(), 2);

        // Logging out drops the whole family.
        QVERIFY(f.run(f.api().clearAdminSession()).done);
        // The pages of both operators must be gone, not only those of the one who logged out.
        QVERIFY(f.cacheKeys().isEmpty());
        QVERIFY(!f.api().adminAccount());
    }

    void modelCacheKeys_data() {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("category");  // -1: none
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("key");
        // The parts are joined by underscores: account, search text, category, a fixed null, page
        // and size. An absent search text stays empty, while an absent category is written as
        // null.
        QTest::newRow("no search") << "op" << "" << -1 << 1 << "cache_app_model_list_op__null_null_1_20";
        QTest::newRow("search and category") << "op" << "星光" << 3 << 2 << "cache_app_model_list_op_星光_3_null_2_20";
        // Without the escape this row and the next would both give a_b_c, and one operator could
        // be shown the search result of another.
        QTest::newRow("underscores cannot meet") << "a_b" << "c" << -1 << 1 << "cache_app_model_list_a%5Fb_c_null_null_1_20";
        QTest::newRow("other side of the underscore") << "a" << "b_c" << -1 << 1 << "cache_app_model_list_a_b%5Fc_null_null_1_20";
        // The percent sign has to be escaped too, or an account really named "a%5Fb" would share
        // its key with "a_b". The row also shows that category 0 is a category and not written as
        // null.
        QTest::newRow("percent") << "100%" << "" << 0 << 1 << "cache_app_model_list_100%25__0_null_1_20";
    }
    void modelCacheKeys() {
        QFETCH(QString, account);
        QFETCH(QString, name);
        QFETCH(int, category);
        QFETCH(int, page);
        QFETCH(QString, key);
        // Works without a fixture, since the key depends on its arguments alone. A table column
        // cannot hold an absent category, so -1 stands for it.
        QCOMPARE(ModelListCache::key(account, name, category < 0 ? std::nullopt : std::optional<int>(category), page), key);
    }

    // When a cached page is used, and when the backend is asked.
    void modelCacheAge_data() {
        QTest::addColumn<qint64>("ageMs");
        QTest::addColumn<QString>("secondAnswer");  // "ok", "refused", "down"
        QTest::addColumn<QList<qint64>>("ids");
        QTest::addColumn<int>("requests");
        const qint64 day = ModelListCache::kFreshForMs;
        // One millisecond below the limit still counts as fresh, so the second query makes no
        // request.
        QTest::newRow("young page, no request") << day - 1 << "ok" << QList<qint64>{1} << 1;
        // At exactly the limit the page is old: fresh means younger than the limit, not equal to
        // it.
        QTest::newRow("old page is refreshed") << day << "ok" << QList<qint64>{2} << 2;
        // The backend is asked first, hence two requests, and only when it fails is the old page 1
        // shown again.
        QTest::newRow("old page when the backend is down") << day + 5000 << "down" << QList<qint64>{1} << 2;
        // A refusal is an answer, so the old page must not hide it; the operator gets an empty
        // page instead.
        QTest::newRow("old page when refused") << day + 5000 << "refused" << QList<qint64>{} << 2;
    }
    void modelCacheAge() {
        QFETCH(qint64, ageMs);
        QFETCH(QString, secondAnswer);
        QFETCH(QList<qint64>, ids);
        QFETCH(int, requests);
        AdminFixture f;
        QVERIFY(f.started);
        f.login("op");
        LoopbackReply second = secondAnswer == "ok"        ? ok(AdminFixture::modelPage({2}))
                               : secondAnswer == "refused" ? LoopbackReply::envelope(401, "请先登录")
                                                           : LoopbackReply::text("gateway", 502);
        // The replies are used in order: the first fills the cache, the second waits for the query
        // made after the time has moved.
        f.backend.script(kModelPath, {ok(AdminFixture::modelPage({1})), second});
        QCOMPARE(AdminFixture::ids(f.models()), (QList<qint64>{1}));
        // The clock counts in microseconds and the age is given in milliseconds, hence the factor
        // of 1000.
        f.clock->setNowMicros(f.clock->nowMicros() + ageMs * 1000);
        QCOMPARE(AdminFixture::ids(f.models()), ids);
        QCOMPARE(f.backend.requestCount(kModelPath), requests);
    }

    void refusedModelPageIsNotCached() {
        AdminFixture f;
        QVERIFY(f.started);
        f.login("op");
        // The good page comes second, so it can only show up if the refusal left nothing in the
        // cache to answer from.
        f.backend.script(kModelPath, {LoopbackReply::envelope(500, "忙"), ok(AdminFixture::modelPage({3}))});
        QCOMPARE(f.models().list.size(), 0);
        QVERIFY(f.cacheKeys().isEmpty());
        QCOMPARE(AdminFixture::ids(f.models()), (QList<qint64>{3}));
        QCOMPARE(f.backend.requestCount(kModelPath), 2);
    }

    // Without a login there is no account to keep pages apart by, so the same query must go to the
    // backend twice and store nothing.
    void modelPagesWithoutAnOperatorAreNotCached() {
        AdminFixture f;
        QVERIFY(f.started);
        f.backend.script(kModelPath, {ok(AdminFixture::modelPage({3}))});
        f.models();
        f.models();
        QCOMPARE(f.backend.requestCount(kModelPath), 2);
        QVERIFY(f.cacheKeys().isEmpty());
    }

    // The data part of model and style pages.
    void pageTotals_data() {
        QTest::addColumn<QString>("data");
        QTest::addColumn<int>("total");
        QTest::addColumn<int>("items");
        // Differs from event pages: there a missing total is replaced by the count, here it stays
        // 0 although two items are returned.
        QTest::newRow("items without total") << R"({"records":[{},{}]})" << 0 << 2;
        // A bare list has no place for a total, so its length is used.
        QTest::newRow("bare list") << R"([{},{},{}])" << 3 << 3;
        QTest::newRow("records win") << R"({"content":[{}],"records":[{},{}],"total":9})" << 9 << 2;
        QTest::newRow("neither") << R"("x")" << 0 << 0;
        // Once an item cannot be read, the whole page is given up: the total of 1 in the answer is
        // not kept either.
        QTest::newRow("malformed item") << R"({"records":[{"modelId":"s","styleId":"s"}],"total":1})" << 0 << 0;
    }
    void pageTotals() {
        QFETCH(QString, data);
        QFETCH(int, total);
        QFETCH(int, items);
        AdminFixture f;
        QVERIFY(f.started);
        f.login("op");
        // One answer serves both the model and the style path, which is why the malformed row
        // carries both a modelId and a styleId.
        const Json answer = Json::object({{"code", 0}, {"data", Json::parse(data.toStdString())}});
        f.backend.script(kModelPath, {LoopbackReply::json(answer)});
        f.backend.script(kStylePath, {LoopbackReply::json(answer)});
        const auto models = f.models();
        QCOMPARE(models.total, qint64(total));
        QCOMPARE(models.list.size(), qsizetype(items));
        const auto styles = f.run(f.api().getStyleList({})).value->data;
        QCOMPARE(styles.total, qint64(total));
        QCOMPARE(styles.list.size(), qsizetype(items));
    }

    // ---- styles ---------------------------------------------------------------------------

    void styleQueryBody_data() {
        QTest::addColumn<QString>("clipType");  // "<none>" for none
        QTest::addColumn<int>("gridType");      // -1 for none
        QTest::addColumn<QString>("printer");
        QTest::addColumn<qint64>("serviceProductId");
        QTest::addColumn<QString>("styleName");
        QTest::addColumn<QString>("body");
        // Page and size are sent even when nothing is chosen. A service product id of 0 and empty
        // texts mean no filter and are left out, not sent as 0 or "".
        QTest::newRow("nothing chosen") << "<none>" << -1 << "" << qint64(0) << "" << R"({"page":3,"size":20})";
        // Digits are sent as a number, so the text "2" becomes 2. The grid type of 0 in this row
        // is dropped from the body.
        QTest::newRow("numeric clip type") << "2" << 0 << "" << qint64(0) << "" << R"({"page":3,"size":20,"clipType":2})";
        // A clip type that is no number stays a text.
        QTest::newRow("text clip type") << "HORIZONTAL" << 2 << "" << qint64(0) << ""
                                        << R"({"page":3,"size":20,"clipType":"HORIZONTAL","gridType":2})";
        // An empty clip type and a negative product id are left out just like absent ones.
        QTest::newRow("empty clip type") << "" << -1 << "" << qint64(-4) << "" << R"({"page":3,"size":20})";
        QTest::newRow("everything") << "1" << 4 << "DNP" << qint64(12) << "水彩"
                                    << R"({"page":3,"size":20,"styleName":"水彩","clipType":1,"printer":"DNP","gridType":4,"serviceProductId":12})";
    }
    void styleQueryBody() {
        QFETCH(QString, clipType);
        QFETCH(int, gridType);
        QFETCH(QString, printer);
        QFETCH(qint64, serviceProductId);
        QFETCH(QString, styleName);
        QFETCH(QString, body);
        AdminFixture f;
        QVERIFY(f.started);
        f.backend.script(kStylePath, {ok(Json::object({{"records", Json::array()}}))});
        ApiService::StyleQuery query;
        // The marker keeps two cases apart that must give the same body: a clip type never set,
        // and one set to an empty text.
        if (clipType != "<none>") query.clipType = clipType;
        // Lets 0 through, so that it is the client and not this test that leaves it out.
        if (gridType >= 0) query.gridType = gridType;
        if (!printer.isEmpty()) query.printer = printer;
        query.page = 3;
        query.serviceProductId = serviceProductId;
        query.styleName = styleName;
        QVERIFY(!f.run(f.api().getStyleList(query)).error);
        LUMORA_COMPARE_JSON(f.backend.requestsTo(kStylePath).first().json, parseJson(body.toUtf8()));
    }

    // ---- files ------------------------------------------------------------------------------

    void uploadFileSendsAMultipartForm() {
        AdminFixture f;
        QVERIFY(f.started);
        QTemporaryDir dir;
        const QString path = dir.filePath("frame-bg.png");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("\x89PNG not really");
        file.close();
        f.backend.script("/gm/file/upload", {ok(Json::object({{"key", "k/frame-bg.png"}}))});
        const auto outcome = f.run(f.api().uploadFile(path, "PRODUCT_IMAGE"));
        QCOMPARE(QString::fromStdString((*outcome.value)["data"]["key"].get<std::string>()), QStringLiteral("k/frame-bg.png"));
        const LoopbackRequest request = f.backend.requests().first();
        // The parts are checked by position: the target folder first, the file after it.
        QCOMPARE(request.parts.size(), 2);
        QCOMPARE(request.parts[0].name, QStringLiteral("dir"));
        QCOMPARE(request.parts[0].data, QByteArray("PRODUCT_IMAGE"));
        QCOMPARE(request.parts[1].name, QStringLiteral("file"));
        // Only the file's own name may be sent, not the path of the temporary folder.
        QCOMPARE(request.parts[1].fileName, QStringLiteral("frame-bg.png"));
        QCOMPARE(request.parts[1].contentType, QByteArray("image/png"));

        const auto missing = f.run(f.api().uploadFile(dir.filePath("gone.png"), "OTHER"));
        LUMORA_COMPARE_JSON(*missing.value, parseJson(R"({"code":-1,"message":"文件读取失败: gone.png"})"));
        // Still the one request of the first upload: a file that cannot be read is reported before
        // anything is sent.
        QCOMPARE(f.backend.requests().size(), 1);
    }

    void saveComplexStyleFailureText() {
        AdminFixture f;
        QVERIFY(f.started);
        // The body is no JSON, so there is no message of the backend to show and the client has to
        // put its own text together.
        f.backend.script("/gm/template/style/saveComplex", {LoopbackReply::text("gateway", 502)});
        const auto outcome = f.run(f.api().saveComplexStyle(Json::object()));
        QCOMPARE((*outcome.value)["code"].get<int>(), -1);
        // rfind with position 0 tests for a prefix. The rest of the text describes the failure and
        // is left open.
        QVERIFY((*outcome.value)["message"].get<std::string>().rfind("请求失败: ", 0) == 0);
        QVERIFY(f.logText().contains("[API Error] saveComplexStyle failed: "));
    }

    // ---- AI frame generator ---------------------------------------------------------------------

    void drawSubmit_data() {
        QTest::addColumn<QString>("sourceImage");  // "<none>" for none
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("outcome");  // the id, "none", or "error: <text>"
        // Kept without its braces so that a row can add the source image before closing the
        // object.
        const QString base = R"("aiWorkflowId":5486,"prompt":"金色花环","style":"国风","aspectRatio":"3:4")";
        QTest::newRow("without source image") << "<none>" << R"({"code":0,"data":123})" << "{" + base + "}" << "123";
        // An empty source image is left out like an absent one. The id arrives as text here, and
        // "456" is read as 456.
        QTest::newRow("empty source image") << "" << R"({"code":0,"data":"456"})" << "{" + base + "}" << "456";
        // A text that is no number gives a success without an id, not an error.
        QTest::newRow("with source image") << "k/ref.jpg" << R"({"code":0,"data":"abc"})"
                                           << "{" + base + R"(,"sourceImage":"k/ref.jpg"})" << "none";
        QTest::newRow("no data") << "<none>" << R"({"code":0})" << "{" + base + "}" << "none";
        // A refusal of this call is thrown, with a fixed text when the backend sends none.
        QTest::newRow("refused without message") << "<none>" << R"({"code":9})" << "{" + base + "}"
                                                 << "error: 生图任务提交失败";
        QTest::newRow("refused with message") << "<none>" << R"({"code":9,"message":"余额不足"})" << "{" + base + "}"
                                              << "error: 余额不足";
    }
    void drawSubmit() {
        QFETCH(QString, sourceImage);
        QFETCH(QString, answer);
        QFETCH(QString, body);
        QFETCH(QString, outcome);
        AdminFixture f;
        QVERIFY(f.started);
        f.backend.script("/gm/tenant/image/draw/submit", {LoopbackReply::json(Json::parse(answer.toStdString()))});
        // The arguments are the aspect ratio, the prompt, the source image and the style; several
        // are plain texts, so a swap would show only in the comparison of the body.
        const auto result = f.run(f.api().submitTenantImageDraw(
            "3:4", "金色花环", sourceImage == "<none>" ? std::nullopt : std::optional<QString>(sourceImage), "国风"));
        LUMORA_COMPARE_JSON(f.backend.requests().first().json, parseJson(body.toUtf8()));
        if (outcome.startsWith("error: ")) {
            QVERIFY(result.error);
            // The marker "error: " is 7 characters long, so mid(7) leaves the bare message.
            QCOMPARE(ApiService::describeError(result.error), outcome.mid(7));
            QVERIFY(f.logText().contains("[API Error] submitTenantImageDraw failed: " + outcome.mid(7)));
        } else {
            QVERIFY2(!result.error, qPrintable(result.errorText()));
            // Two levels of optional: the outer one says that the call returned, the inner one
            // whether there is an id. The outer one is certain here after the check for an error.
            QCOMPARE(result.value->has_value() ? QString::number(**result.value) : QStringLiteral("none"), outcome);
        }
    }

    void drawSubmitPassesTransportFailuresOn() {
        AdminFixture f;
        QVERIFY(f.started);
        // Moves the service to an address without a listener. saveProduct turns the same failure
        // into a map, while this call must throw it.
        f.resetApi(f.backend.origin(), {}, QStringLiteral("https://127.0.0.1:%1").arg(unusedLoopbackPort()));
        const auto result = f.run(f.api().submitTenantImageDraw("1:1", "p", std::nullopt, "s"));
        QVERIFY(result.error);
        QCOMPARE(ApiService::describeError(result.error), QStringLiteral("当前网络不可用，请检查设备联网设置"));
    }

    // Failure values of the generator's reads.
    void drawReads_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("expected");  // "<poll>|<configs>|<history ids>"
        // One answer feeds all three reads, each taking its own fields: id 31 for the poll, one
        // aspect ratio for the options, and 5 and 6 for the history, with ids given as text or
        // number.
        QTest::newRow("answers") << R"({"code":0,"data":{"id":"31","drawStatus":2,"content":[{"id":5},{"id":"6"}],"aspectRatios":[{"name":"方","value":"1:1"}]}})"
                                 << "31|1|5,6";
        QTest::newRow("refused") << R"({"code":1,"data":{"id":31,"content":[{"id":5}]}})" << "none|none|";
        // A read fails only over its own fields: the poll still finds id 1, while the bad ratio
        // entry and the bad history entry spoil the other two.
        QTest::newRow("malformed") << R"({"code":0,"data":{"id":1,"content":[7],"aspectRatios":["1:1"]}})" << "1|none|";
        QTest::newRow("data of another kind") << R"({"code":0,"data":[1]})" << "none|none|";
    }
    void drawReads() {
        QFETCH(QString, answer);
        QFETCH(QString, expected);
        AdminFixture f;
        QVERIFY(f.started);
        const LoopbackReply reply = LoopbackReply::json(Json::parse(answer.toStdString()));
        for (const char* path : {"/gm/tenant/image/draw/result", "/gm/tenant/image/draw/configs", "/gm/tenant/image/draw/findPage"}) {
            f.backend.script(path, {reply});
        }
        const auto poll = *f.run(f.api().pollTenantImageDrawResult(31)).value;
        const auto configs = *f.run(f.api().getTenantImageDrawConfigs()).value;
        QStringList history;
        const auto page = f.run(f.api().queryTenantImageDrawPage(1));
        // After a failed read the list is empty, so the loop needs no check and the last part of
        // the text stays blank.
        for (const TenantImageDrawTask& task : page.value->data) {
            history << QString::number(task.id.value_or(-1));
        }
        const QString actual =
            (poll.ok() ? QString::number(poll.data.id.value_or(-1)) : QStringLiteral("none")) +
            "|" +
            (configs.ok() ? QString::number(configs.data.aspectRatios.size())
                          : QStringLiteral("none")) +
            "|" + history.join(",");
        QCOMPARE(actual, expected);
    }

    // A refusal of the console's lists and the generator's calls keeps the
    // backend's code and message, by which the console tells a forgotten
    // login (401); an answer that reads succeeds, and one that never came
    // has no code.
    void refusalKeepsTheBackendsCode_data() {
        // As in requests_data, the first column is the key into the map of calls, so names here
        // and there must match.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("answered");  // a code-0 answer that reads
        QTest::newRow("service products") << "plans"
                                          << "/gm/service/product/select/list"
                                          << R"({"code":0,"data":[]})";
        QTest::newRow("models") << "models" << kModelPath << R"({"code":0,"data":{"records":[]}})";
        QTest::newRow("styles") << "styles" << kStylePath << R"({"code":0,"data":{"records":[]}})";
        QTest::newRow("draw result") << "poll"
                                     << "/gm/tenant/image/draw/result"
                                     << R"({"code":0,"data":{"id":31}})";
        QTest::newRow("draw options") << "configs"
                                      << "/gm/tenant/image/draw/configs"
                                      << R"({"code":0,"data":{}})";
        QTest::newRow("draw history") << "history"
                                      << "/gm/tenant/image/draw/findPage"
                                      << R"({"code":0,"data":{"content":[]}})";
    }
    void refusalKeepsTheBackendsCode() {
        QFETCH(QString, name);
        QFETCH(QString, path);
        QFETCH(QString, answered);
        // Holds the three fields that the results of these calls share, whatever type their data
        // has, so one set of checks fits them all.
        struct Seen {
            int code;
            std::optional<qint64> refusalCode;
            QString message;
        };
        using Call = std::function<QCoro::Task<Seen>(ApiService&)>;
        // The task is taken by value so that it lives on in this coroutine while awaited. The
        // lambda captures nothing, so its body does not depend on the lambda object once it is
        // suspended.
        auto seen = [](auto task) -> QCoro::Task<Seen> {
            const auto result = co_await std::move(task);
            co_return Seen{result.code, result.refusalCode, result.message};
        };
        // Not static, unlike the map in requests(): these lambdas refer to the local seen, which
        // is gone when the slot returns.
        const std::map<QString, Call> calls = {
            {"plans", [&](ApiService& a) { return seen(a.getServiceProductList()); }},
            {"models",
             [&](ApiService& a) { return seen(a.getAppModelList(std::nullopt, QString(), 1)); }},
            {"styles", [&](ApiService& a) { return seen(a.getStyleList({})); }},
            {"poll", [&](ApiService& a) { return seen(a.pollTenantImageDrawResult(31)); }},
            {"configs", [&](ApiService& a) { return seen(a.getTenantImageDrawConfigs()); }},
            {"history", [&](ApiService& a) { return seen(a.queryTenantImageDrawPage(1)); }},
        };
        AdminFixture f;
        QVERIFY(f.started);
        // The replies are used up in this order: the refusal by the first call below, the readable
        // answer by the second. Only then is the path given over to a failing handler.
        f.backend.script(
            path, {LoopbackReply::json(Json::parse(R"({"code":401,"message":"请先登录后台"})")),
                   LoopbackReply::json(Json::parse(answered.toStdString()))});
        const Seen refused = *f.run(calls.at(name)(f.api())).value;
        // The general code is -1 for a refusal and for a lost answer alike; only refusalCode tells
        // the two apart.
        QCOMPARE(refused.code, -1);
        QCOMPARE(refused.refusalCode, std::optional<qint64>(401));
        QCOMPARE(refused.message, QString("请先登录后台"));
        const Seen ok = *f.run(calls.at(name)(f.api())).value;
        QCOMPARE(ok.code, 0);
        QCOMPARE(ok.refusalCode, std::nullopt);
        f.backend.handle(
            path, [](const LoopbackRequest&) { return LoopbackReply::text("gateway", 502); });
        // Not the page cache's: the models are asked for with another name.
        const Seen failed = name == "models"
                                ? *f.run(seen(f.api().getAppModelList(std::nullopt, "x", 1))).value
                                : *f.run(calls.at(name)(f.api())).value;
        QCOMPARE(failed.code, -1);
        // The HTTP status 502 must not turn up here, since the field is kept for codes the backend
        // itself gave.
        QCOMPARE(failed.refusalCode, std::nullopt);
        QVERIFY(!failed.message.isEmpty());
    }

    // The calls that fail with their error keep the code of a refusal.
    void refusalErrorKeepsTheBackendsCode_data() {
        QTest::addColumn<QString>("call");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("code");  // -1: none
        QTest::newRow("submission, not logged in")
            << "submit" << QByteArray(R"({"code":401,"message":"请先登录后台"})") << "请先登录后台"
            << 401;
        // A code such as "E1" does not fit the numeric field, so none is given, but the error is
        // still a refusal with its message.
        QTest::newRow("submission, code a text")
            << "submit" << QByteArray(R"({"code":"E1","message":"余额不足"})") << "余额不足" << -1;
        QTest::newRow("archive, not logged in")
            << "archive" << QByteArray(R"({"code":401,"message":"请先登录后台"})") << "请先登录后台"
            << 401;
        // With no message sent, the download's fixed text is used and names the code, which is
        // also kept as a number.
        QTest::newRow("archive, bare refusal") << "archive" << QByteArray(R"({"code":401})")
                                               << "服务器拒绝了下载请求 (code 401)" << 401;
    }
    void refusalErrorKeepsTheBackendsCode() {
        QFETCH(QString, call);
        QFETCH(QByteArray, answer);
        QFETCH(QString, message);
        QFETCH(int, code);
        AdminFixture f;
        QVERIFY(f.started);
        std::exception_ptr error;
        if (call == "submit") {
            f.backend.script("/gm/tenant/image/draw/submit",
                             {LoopbackReply::json(Json::parse(answer.toStdString()))});
            // Only the error of the outcome is kept, as both calls are expected to throw and their
            // results differ in type.
            error = f.run(f.api().submitTenantImageDraw("1:1", "p", std::nullopt, "s")).error;
        } else {
            f.backend.serveFile(kDownloadPath, answer, "application/json");
            error = f.run(f.api().downloadProductImages(5, 1)).error;
        }
        QVERIFY(error);
        // An exception_ptr does not reveal its type, so the error is thrown again and caught by
        // class.
        try {
            std::rethrow_exception(error);
        } catch (const AdminRefusalError& refusal) {
            QCOMPARE(refusal.message(), message);
            QCOMPARE(refusal.refusalCode(), code < 0 ? std::nullopt : std::optional<qint64>(code));
        } catch (...) {
            // Reached by another type of exception, which would mean that the code of the refusal
            // was lost on the way.
            QFAIL("not a refusal");
        }
    }

    // The groups of an answer that reads; a refusal keeps the backend's
    // code, by which the console tells a forgotten login (-1: none).
    void printerGroups_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QStringList>("brands");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("refusal");
        // The second group has no itemList and is still accepted, so that field is optional.
        QTest::newRow("groups")
            << R"({"code":0,"data":[{"brand":"DNP","itemList":["DS620"]},{"brand":"Citizen"}]})"
            << QStringList{"DNP", "Citizen"} << true << -1;
        // Data of the wrong kind counts as answered, with no groups; it is not reported as a
        // failure.
        QTest::newRow("data not a list")
            << R"({"code":0,"data":{"brand":"DNP"}})" << QStringList{} << true << -1;
        // The group beside the refusing code must not be shown, and the code 2 is kept.
        QTest::newRow("refused") << R"({"code":2,"data":[{"brand":"DNP"}]})" << QStringList{}
                                 << false << 2;
        QTest::newRow("not logged in")
            << R"({"code":401,"message":"请先登录后台"})" << QStringList{} << false << 401;
        // One unreadable entry fails the whole list, the good "DNP" included. There is no refusal
        // code, as the backend did answer with 0.
        QTest::newRow("entry not an object")
            << R"({"code":0,"data":[{"brand":"DNP"},"x"]})" << QStringList{} << false << -1;
    }
    void printerGroups() {
        QFETCH(QString, answer);
        QFETCH(QStringList, brands);
        QFETCH(bool, ok);
        QFETCH(int, refusal);
        AdminFixture f;
        QVERIFY(f.started);
        f.backend.script("/gm/constant/printer/group", {LoopbackReply::json(Json::parse(answer.toStdString()))});
        QStringList actual;
        const auto outcome = f.run(f.api().getPrinterGroupList());
        // Runs for failures too: their list must be empty, which the comparison below confirms.
        for (const PrinterGroup& group : outcome.value->data) actual << group.brand.value_or("");
        QCOMPARE(actual, brands);
        QCOMPARE(outcome.value->ok(), ok);
        QCOMPARE(outcome.value->refusalCode,
                 refusal < 0 ? std::nullopt : std::optional<qint64>(refusal));
    }
};

// The .moc file has to be included below because the class with Q_OBJECT is declared in this
// source file and not in a header.
LUMORA_TEST_MAIN(TestAdminClient)
#include "tst_admin_client.moc"
