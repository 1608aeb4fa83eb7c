/*
 * Drives ApiService against a scripted loopback backend and checks both directions: what goes out
 * (path, body, multipart parts) and what the caller gets back once the reply has been normalised.
 * Most tests are table driven: a slot ending in _data adds rows, and Qt Test runs the slot of the
 * same name once per row. A test that talks to the backend builds its own ApiFixture, checks that
 * it started, scripts the reply for a path, runs the task to its end and only then reads the
 * outcome, the recorded requests or the log. JSON is mostly compared as dumped text, so key order
 * and the difference between 12 and "12" count.
 */
#include <functional>

#include <QTemporaryDir>

#include "api_fixture.h"
#include "support/json_helpers.h"
#include "support/test_main.h"

namespace {

// The payload ends up under "data" of a code 0 envelope, which is why tests read it back through
// (*outcome.value)["data"].
LoopbackReply ok(const Json& data) { return LoopbackReply::envelope(0, "success", data); }

Json parse(const char* text) { return Json::parse(text); }

using Call = std::function<QCoro::Task<Json>(ApiService&)>;

// Table texts write "https://" as "^" (moc reads "//" inside a raw string
// as a comment) and the backend origin as "@".
QString expand(QString text, const QString& origin = QString()) {
    text.replace(QLatin1Char('^'), QLatin1String("https://"));
    // Rows are written before a fixture exists, so the backend origin is filled in by the test
    // itself: "@/m/3.jpg" becomes the origin plus "/m/3.jpg". Without an origin any "@" stays in
    // the text.
    if (!origin.isEmpty()) text.replace(QLatin1Char('@'), origin);
    return text;
}

}  // namespace

class TestEndpoints : public QObject {
    Q_OBJECT
private slots:
    // Paths, key order and value types of the JSON bodies.
    void jsonBodies_data() {
        // "name" is the key into the call map in jsonBodies(), separate from the row label that Qt
        // Test prints. A new row needs an entry there too, because the lookup uses at(), which
        // throws on an unknown key.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("body");
        QTest::newRow("styles") << "styles" << "/api/app/b/product/style/list" << "{}";
        // Shares its path with the row above; only the paging body tells the two calls apart.
        QTest::newRow("all styles") << "allStyles" << "/api/app/b/product/style/list" << R"({"pageNum":1,"pageSize":1000})";
        QTest::newRow("models") << "models" << "/api/app/b/product/model/list" << R"({"gender":3})";
        // Ids are passed as the numbers 88, 5 and 12 but must be sent as strings, while gender
        // stays a number.
        QTest::newRow("draw") << "draw" << "/api/app/b/product/image/draw/submit"
                              << R"({"uploadImageId":"88","modelId":"5","gender":1,"styleId":"12"})";
        QTest::newRow("merge") << "merge" << "/api/app/b/product/image/result/style/submit"
                               << R"({"resultId":"901","styleId":"12","targetImage":"img/key.jpg"})";
        // Here styleId stays the number 30, unlike the quoted "12" in the draw and merge rows, so
        // the id format can't be unified across endpoints.
        QTest::newRow("result draw") << "resultDraw" << "/api/app/b/product/image/result/draw/submit"
                                     << R"({"imageList":["k1","k2"],"styleId":30})";
        QTest::newRow("cancel") << "cancel" << "/api/app/b/product/image/cancel" << R"({"uploadImageId":"up-7"})";
        QTest::newRow("pull") << "pull" << "/api/app/b/print/task/pull" << "{}";
        QTest::newRow("report ok") << "reportOk" << "/api/app/b/print/task/collect/status"
                                   << R"({"printId":"77","success":true})";
        // A null error text leaves the printError key out altogether; it is not sent as null or
        // "".
        QTest::newRow("report empty error") << "reportEmptyError" << "/api/app/b/print/task/collect/status"
                                            << R"({"printId":"77","success":false})";
        QTest::newRow("report error") << "reportError" << "/api/app/b/print/task/collect/status"
                                      << R"({"printId":"77","success":false,"printError":"缺纸"})";
        QTest::newRow("submit print") << "submitPrint" << "/api/app/b/print/task/submit"
                                      << R"({"resultId":"901","drawId":"d-3","printPages":2})";
        // The call passes no arguments, so this body pins the defaults: an empty cursor and these
        // three statuses in this order.
        QTest::newRow("print queue") << "queue" << "/api/app/b/print/task/query/cursor"
                                     << R"({"cursor":"","printStatusList":["PENDING","PRINTING","FAILED"]})";
        QTest::newRow("printable") << "printable" << "/api/app/b/product/image/printable/cursor" << R"({"cursor":"c-2"})";
        // The call also passes the result id "1", which must not show up in the body. That id
        // serves to pick an item out of the reply, as the generationStatus rows show.
        QTest::newRow("status poll") << "poll" << "/api/app/b/product/image/result/draw/list"
                                     << R"({"uploadImageId":"88","gender":2,"styleId":"12"})";
    }
    void jsonBodies() {
        QFETCH(QString, name);
        QFETCH(QString, path);
        QFETCH(QString, body);
        // Static, so the map is built once and reused for all rows. The entries take the service
        // as a parameter because each row has its own fixture, created after the map.
        static const std::map<QString, Call> calls = {
            {"styles", [](ApiService& a) { return a.getProductStyles(); }},
            {"allStyles", [](ApiService& a) { return a.getAllProductStyles(); }},
            {"models", [](ApiService& a) { return a.getProductModelList(3); }},
            {"draw", [](ApiService& a) { return a.submitDraw(Json(88), 5, 1, 12); }},
            {"merge", [](ApiService& a) { return a.submitMergeResult(901, 12, "img/key.jpg"); }},
            {"resultDraw", [](ApiService& a) { return a.submitResultDraw({"k1", "k2"}, 30); }},
            {"cancel", [](ApiService& a) { return a.cancelGeneration(Json("up-7")); }},
            {"pull", [](ApiService& a) { return a.pullPrintTask(); }},
            {"reportOk", [](ApiService& a) { return a.reportPrintTaskStatus(77, true); }},
            {"reportEmptyError", [](ApiService& a) { return a.reportPrintTaskStatus(77, false, QString()); }},
            {"reportError", [](ApiService& a) { return a.reportPrintTaskStatus(77, false, QStringLiteral("缺纸")); }},
            {"submitPrint", [](ApiService& a) { return a.submitPrintTask(Json(901), Json("d-3"), 2); }},
            {"queue", [](ApiService& a) { return a.queryPrintTasks(); }},
            {"printable", [](ApiService& a) { return a.getPrintableImages("c-2"); }},
            {"poll", [](ApiService& a) { return a.checkGenerationStatus(Json(88), 2, "1", Json(12)); }},
        };
        ApiFixture f;
        QVERIFY(f.started);
        // The reply has code 0 and no payload, so each call in the table must accept a success
        // without data.
        f.backend.script(path, {LoopbackReply::envelope(0, "success")});
        const auto outcome = f.run(calls.at(name)(f.api()));
        QVERIFY2(!outcome.error, qPrintable(outcome.errorText()));
        // A failed QCOMPARE returns from the test, so first() below is not reached with an empty
        // list. The count also catches a call that sends its request twice.
        QCOMPARE(f.backend.requests().size(), 1);
        QCOMPARE(f.backend.requests().first().path, path);
        QCOMPARE(QString::fromUtf8(f.backend.requests().first().body), body);
    }

    void multipartUploads_data() {
        // "collect" selects which of the two upload methods runs. "fields" lists the expected text
        // parts as name=value in sending order, and "fileName" is the name the backend must see.
        QTest::addColumn<bool>("collect");
        QTest::addColumn<QStringList>("fields");
        QTest::addColumn<QString>("fileName");
        QTest::newRow("collect original") << true << QStringList{"gender=4", "styleId=12"} << "capture.jpg";
        QTest::newRow("upload original") << false << QStringList{} << "original.jpg";
    }
    void multipartUploads() {
        QFETCH(bool, collect);
        QFETCH(QStringList, fields);
        QFETCH(QString, fileName);
        ApiFixture f;
        QVERIFY(f.started);
        // Deletes the directory when it goes out of scope, so it has to live until the upload has
        // run.
        QTemporaryDir dir;
        // The local name differs from both expected upload names, so sending shot-123.jpeg instead
        // of capture.jpg or original.jpg would be noticed.
        const QString photo = dir.filePath("shot-123.jpeg");
        QFile file(photo);
        QVERIFY(file.open(QIODevice::WriteOnly));
        const QByteArray bytes("\xFF\xD8\xFF\xE0 not really a jpeg \xFF\xD9", 24);
        file.write(bytes);
        // QFile buffers writes; closing flushes them, so the upload reads the whole content from
        // disk.
        file.close();
        const QString path = collect ? "/api/app/b/product/image/collect/original" : "/api/app/b/file/upload/image/original";
        f.backend.script(path, {ok(Json::object({{"key", "k/1.jpg"}, {"uploadImageId", 5}}))});
        const auto outcome = f.run(collect ? f.api().collectOriginalImage(photo, 4, "12") : f.api().uploadOriginalImage(photo));
        QVERIFY2(!outcome.error, qPrintable(outcome.errorText()));

        const LoopbackRequest request = f.backend.requests().first();
        // Only the start is checked because the boundary parameter follows the media type.
        QVERIFY(request.header("Content-Type").startsWith("multipart/form-data"));
        // Text parts are collected in arrival order, so the comparison covers their order as well
        // as their values.
        QStringList sentFields;
        for (const auto& part : request.parts) {
            if (!part.isFile()) sentFields << part.name + "=" + QString::fromUtf8(part.data);
        }
        QCOMPARE(sentFields, fields);
        // The file has to be the last part, after any text fields, and is named "image" for both
        // endpoints.
        QCOMPARE(request.parts.last().name, QStringLiteral("image"));
        QCOMPARE(request.parts.last().fileName, fileName);
        QCOMPARE(request.parts.last().contentType, QByteArray("image/jpeg"));
        QCOMPARE(request.parts.last().data, bytes);
        // The log lists field values and the upload name but no file content. With no fields it
        // reads "FormData(fields: [], files: [image=original.jpg])".
        QVERIFY(f.logText().contains("FormData(fields: [" + fields.join(", ") + "], files: [image=" + fileName + "])"));
    }

    // An unreadable file surfaces as an error of the task, with only the file name and not its
    // directory in the message. The request count of 0 proves that the failure comes before
    // anything is sent, so no reply is scripted.
    void missingUploadFileFailsWithoutSending() {
        ApiFixture f;
        QVERIFY(f.started);
        const auto outcome = f.run(f.api().uploadOriginalImage("/nonexistent/photo.jpg"));
        QVERIFY(outcome.error);
        QCOMPARE(outcome.errorText(), QStringLiteral("文件读取失败: photo.jpg"));
        QCOMPARE(f.backend.requests().size(), 0);
    }

    // The type follows from the extension alone, ignoring case. An unknown extension and a missing
    // one both fall back to application/octet-stream.
    void contentTypeByExtension_data() {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("type");
        QTest::newRow("jpg") << "capture.jpg" << "image/jpeg";
        QTest::newRow("JPEG upper case") << "A.JPEG" << "image/jpeg";
        QTest::newRow("png") << "strip.png" << "image/png";
        QTest::newRow("unknown") << "blob.zzq" << "application/octet-stream";
        QTest::newRow("none") << "blob" << "application/octet-stream";
    }
    void contentTypeByExtension() {
        QFETCH(QString, fileName);
        QFETCH(QString, type);
        QCOMPARE(MultipartForm::contentTypeFor(fileName), type);
    }

    // Normalising adds styleImageUrl, backImageUrl, styleBackImageUrl and exampleImageUrl, each
    // taken from its first usable candidate or null if there is none. New keys are appended in
    // that order and the source keys stay unchanged. "%1" takes the fixed origin given to the
    // service in the test.
    void styleItemNormalisation_data() {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("expected");
        const QString o = "https://api.example.test";
        // Three spaces count as no value, so the search moves on to imageUrl and "s.png" becomes
        // the origin plus "/s.png".
        QTest::newRow("blank first candidate is skipped")
            << R"({"styleId":1,"styleImage":"   ","imageUrl":"s.png"})"
            << QString(R"({"styleId":1,"styleImage":"   ","imageUrl":"s.png","styleImageUrl":"%1/s.png","backImageUrl":null,"styleBackImageUrl":null,"exampleImageUrl":null})").arg(o);
        // The empty exampleImageUrl is filled from "example" without moving from first place.
        // "/e.jpg" gets no second slash, and the already absolute styleBackImage address is kept
        // as it is.
        QTest::newRow("existing key keeps its place")
            << R"({"exampleImageUrl":"","example":"/e.jpg","backgroundImage":"bg/b.jpg","styleBackImage":"^cdn.test/sb.png"})"
            << QString(R"({"exampleImageUrl":"%1/e.jpg","example":"/e.jpg","backgroundImage":"bg/b.jpg","styleBackImage":"^cdn.test/sb.png","styleImageUrl":null,"backImageUrl":"%1/bg/b.jpg","styleBackImageUrl":"^cdn.test/sb.png"})").arg(o);
        // The number 12 is turned into text and treated as a relative address, giving the origin
        // plus "/12".
        QTest::newRow("number counts by its text")
            << R"({"backImage":12})"
            << QString(R"({"backImage":12,"styleImageUrl":null,"backImageUrl":"%1/12","styleBackImageUrl":null,"exampleImageUrl":null})").arg(o);
        // Layer addresses are rewritten in place inside imageList. A null url and the entry 7,
        // which is not an object, pass through unchanged.
        QTest::newRow("decoration layers")
            << R"({"imageList":[{"url":"d.png","x":1},{"url":null},7]})"
            << QString(R"({"imageList":[{"url":"%1/d.png","x":1},{"url":null},7],"styleImageUrl":null,"backImageUrl":null,"styleBackImageUrl":null,"exampleImageUrl":null})").arg(o);
    }
    void styleItemNormalisation() {
        QFETCH(QString, item);
        QFETCH(QString, expected);
        TempHome home;
        ApiServiceDependencies deps;
        // Normalising an item needs no request, so a fixed origin replaces the loopback backend
        // and the expected texts can be complete in the table.
        deps.appOrigin = "https://api.example.test";
        deps.deviceIdentity = std::make_shared<FixedDeviceIdentity>(QString());
        const ApiService api(deps);
        QCOMPARE(jsonDump(api.normalizeStyleItem(Json::parse(expand(item).toStdString()))), expand(expected));
    }

    void styleListNormalisesEveryListKey() {
        ApiFixture f;
        QVERIFY(f.started);
        // One reply holds several list keys at once: records and content must both be processed,
        // not just the first one found. "list" holds an object instead of an array and must be
        // left alone, as must the plain text "x" inside content.
        f.backend.script("/api/app/b/product/style/list",
                         {ok(parse(R"({"records":[{"styleImage":"r.png"}],"content":[{"styleImage":"c.png"},"x"],"list":{"styleImage":"no.png"},"total":2})"))});
        const auto outcome = f.run(f.api().getProductStyles());
        QVERIFY2(!outcome.error, qPrintable(outcome.errorText()));
        const Json& data = (*outcome.value)["data"];
        QCOMPARE(jsonText(data["records"][0]["styleImageUrl"].get<std::string>()), f.backend.origin() + "/r.png");
        QCOMPARE(jsonText(data["content"][0]["styleImageUrl"].get<std::string>()), f.backend.origin() + "/c.png");
        QCOMPARE(jsonDump(data["content"][1]), QStringLiteral("\"x\""));
        QVERIFY(!data["list"].contains("styleImageUrl"));
        QCOMPARE(data["total"].get<int>(), 2);
    }

    // Model addresses are stricter than style addresses: null and absent both end as null, but a
    // number such as 17 fails the whole call instead of being used as text.
    void modelItems_data() {
        QTest::addColumn<QString>("data");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<QString>("expected");
        QTest::newRow("relative addresses") << R"([{"modelId":3,"logoImageUrl":"m/3.jpg","modelImage":"/m/3b.jpg"}])" << false
                                            << R"([{"modelId":3,"logoImageUrl":"@/m/3.jpg","modelImage":"@/m/3b.jpg"}])";
        QTest::newRow("absent and null") << R"([{"modelId":4,"logoImageUrl":null}])" << false
                                         << R"([{"modelId":4,"logoImageUrl":null,"modelImage":null}])";
        QTest::newRow("not a text") << R"([{"modelId":5,"logoImageUrl":17}])" << true << "";
    }
    void modelItems() {
        QFETCH(QString, data);
        QFETCH(bool, fails);
        QFETCH(QString, expected);
        ApiFixture f;
        QVERIFY(f.started);
        f.backend.script("/api/app/b/product/model/list", {ok(Json::parse(expand(data).toStdString()))});
        const auto outcome = f.run(f.api().getProductModelList(0));
        QCOMPARE(bool(outcome.error), fails);
        // The value is read only for rows that should succeed; the failing row leaves its expected
        // text empty.
        if (!fails) QCOMPARE(jsonDump((*outcome.value)["data"]), expand(expected, f.backend.origin()));
    }

    // "[]" is valid JSON with status 200, so neither the HTTP check nor the parser rejects it. The
    // call fails because the top level must be an object. The reply is sent as plain text because
    // an envelope would wrap it in one.
    void answerThatIsNotAnObjectFailsTheEndpoint() {
        ApiFixture f;
        QVERIFY(f.started);
        f.backend.script("/api/app/b/print/task/pull", {LoopbackReply::text("[]", 200, "application/json")});
        const auto outcome = f.run(f.api().pullPrintTask());
        QVERIFY(outcome.error);
        QCOMPARE(outcome.errorText(), QStringLiteral("服务器返回了无法识别的数据"));
    }

    // The answers of one render-job poll for wanted result id "12".
    void generationStatus_data() {
        // Across these rows status 1 is still running, 2 is finished and 3 is failed. The status
        // may be an integer, a text or an object with a code, and the wanted id matches both 12
        // and "12".
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("expected");
        // Item 99 is finished but is not the wanted one, so its status must not leak. The caller
        // gets a made-up running status (code 1) and can go on polling.
        QTest::newRow("not listed yet") << R"({"code":0,"data":[{"resultId":99,"drawStatus":2}]})"
                                        << R"({"code":0,"data":{"drawStatus":{"code":1}}})";
        QTest::newRow("empty list") << R"({"code":0,"data":{"records":[]}})" << R"({"code":0,"data":{"drawStatus":{"code":1}}})";
        // A code other than 0 is handed back untouched. The empty list must not be turned into a
        // running status here, or the refusal would be hidden.
        QTest::newRow("backend refusal as it is") << R"({"code":7,"message":"busy","data":[]})" << R"({"code":7,"message":"busy","data":[]})";
        QTest::newRow("no data as it is") << R"({"code":0,"message":"ok"})" << R"({"code":0,"message":"ok"})";
        QTest::newRow("running") << R"({"code":0,"data":[{"resultId":"12","drawStatus":{"code":1}}]})"
                                 << R"({"code":0,"data":{"resultId":"12","drawStatus":{"code":1}}})";
        // A floating point 2.0 does not count as the integer 2, so the item is returned without
        // the address filling that finished items get.
        QTest::newRow("real 2.0 is neither") << R"({"code":0,"data":[{"resultId":12,"drawStatus":2.0}]})"
                                             << R"({"code":0,"data":{"resultId":12,"drawStatus":2.0}})";
        // The first item matches through its "id", so the failed item behind it, which matches
        // through "resultId", is not used.
        QTest::newRow("id before resultId") << R"({"code":0,"data":{"list":[{"id":12,"drawStatus":1},{"resultId":12,"drawStatus":3}]}})"
                                            << R"({"code":0,"data":{"id":12,"drawStatus":1}})";
        // Data without a list inside is treated as the one item itself. The text "3" means failed
        // just as the integer does, and with no reason given the fixed English message is used.
        QTest::newRow("single object") << R"({"code":0,"data":{"resultId":12,"drawStatus":"3","x":1}})"
                                       << R"({"code":-1,"message":"Generation failed on server."})";
        QTest::newRow("failed integer") << R"({"code":0,"data":[{"resultId":12,"drawStatus":3}]})"
                                        << R"({"code":-1,"message":"Generation failed on server."})";
        // "msg" wins over "message" when the status carries both.
        QTest::newRow("failed with msg") << R"({"code":0,"data":[{"resultId":12,"drawStatus":{"code":3,"msg":"人脸不清晰","message":"m"}}]})"
                                         << R"({"code":-1,"message":"人脸不清晰"})";
        QTest::newRow("failed text") << R"({"code":0,"data":[{"resultId":12,"drawStatus":"Failed"}]})"
                                     << R"({"code":-1,"message":"Generation failed on server."})";
        // Only imageUrl gets the backend origin. An existing targetImage object is flattened to
        // its url "t/12.jpg", and qrcodeUrl is copied from qrcode.url, both still relative. The
        // status text matches in any case, as "Failed" above also shows.
        QTest::newRow("finished lower case")
            << R"({"code":0,"message":"done","data":[{"resultId":12,"drawStatus":"finished","imageUrl":"r/12.jpg","targetImage":{"url":"t/12.jpg"},"qrcode":{"url":"q/12"}}]})"
            << R"({"code":0,"data":{"resultId":12,"drawStatus":"finished","imageUrl":"@/r/12.jpg","targetImage":"t/12.jpg","qrcode":{"url":"q/12"},"qrcodeUrl":"q/12"},"message":"done"})";
        // The empty imageUrl falls back to viewImage.url, and the empty targetImage then takes the
        // completed imageUrl. The message key is present even when the backend sent none, as null.
        QTest::newRow("finished from viewImage")
            << R"({"code":0,"data":{"content":[{"resultId":"12","drawStatus":{"code":2},"imageUrl":"","viewImage":{"url":"v/12.jpg"},"targetImage":"","qrcodeUrl":"^qr.test/12"}]}})"
            << R"({"code":0,"data":{"resultId":"12","drawStatus":{"code":2},"imageUrl":"@/v/12.jpg","viewImage":{"url":"v/12.jpg"},"targetImage":"@/v/12.jpg","qrcodeUrl":"^qr.test/12"},"message":null})";
        // With nothing but "url", the picture, the target image and the QR address all fall back
        // to it, each with the origin in front.
        QTest::newRow("finished from url")
            << R"({"code":0,"data":[{"resultId":12,"drawStatus":2,"url":"u.jpg"}]})"
            << R"({"code":0,"data":{"resultId":12,"drawStatus":2,"url":"u.jpg","imageUrl":"@/u.jpg","targetImage":"@/u.jpg","qrcodeUrl":"@/u.jpg"},"message":null})";
    }
    void generationStatus() {
        QFETCH(QString, answer);
        QFETCH(QString, expected);
        ApiFixture f;
        QVERIFY(f.started);
        // The rows spell out the whole reply including code and message, so it is sent without the
        // ok() envelope.
        f.backend.script("/api/app/b/product/image/result/draw/list", {LoopbackReply::json(Json::parse(expand(answer).toStdString()))});
        const auto outcome = f.run(f.api().checkGenerationStatus(Json("up-1"), 1, "12", Json("7")));
        // A failed generation is no error at this level: it arrives as a normal value with code
        // -1, so this check holds for the failed rows too.
        QVERIFY2(!outcome.error, qPrintable(outcome.errorText()));
        QCOMPARE(jsonDump(*outcome.value), expand(expected, f.backend.origin()));
    }

    // A transport failure, unlike a failed generation, does come out as an error. It is logged
    // under the method name and reaches the caller with the same text.
    void generationStatusFailureIsLoggedAndPassedOn() {
        ApiFixture f;
        QVERIFY(f.started);
        f.backend.script("/api/app/b/product/image/result/draw/list", {LoopbackReply::text("gateway", 502)});
        const auto outcome = f.run(f.api().checkGenerationStatus(Json("up-1"), 1, "12", Json("7")));
        QCOMPARE(outcome.errorText(), QStringLiteral("网络访问异常 (502)"));
        QVERIFY(f.logText().contains("[API ERROR] checkGenerationStatus failed: 网络访问异常 (502)"));
    }

    // The logged endpoint lacks the leading "/api" that the backend sees in the request path. The
    // answer is logged as compact JSON, and without a payload it has no data key.
    void cancelLogsRequestAndAnswer() {
        ApiFixture f;
        QVERIFY(f.started);
        f.backend.script("/api/app/b/product/image/cancel", {LoopbackReply::envelope(0, "cancelled")});
        QVERIFY(!f.run(f.api().cancelGeneration(Json(55))).error);
        const QString log = f.logText();
        QVERIFY(log.contains("[API REQUEST] Initializing cancel request for endpoint: /app/b/product/image/cancel with uploadImageId: 55"));
        QVERIFY(log.contains("[API RESPONSE] Cancel request /app/b/product/image/cancel success: {\"code\":0,\"message\":\"cancelled\"}"));
    }

    void printQueueNormalisation_data() {
        QTest::addColumn<QString>("data");
        QTest::addColumn<QString>("expected");
        // Only "content" is processed when both lists are present, so r.jpg under records stays
        // relative. viewImage.url replaces the item's own imageUrl, and coverUrl is lifted out of
        // viewImage, which itself stays unchanged.
        QTest::newRow("content before records")
            << R"({"content":[{"printId":1,"viewImage":{"url":"v.jpg","coverUrl":"c.jpg"},"imageUrl":"own.jpg"}],"records":[{"imageUrl":"r.jpg"}]})"
            << R"({"content":[{"printId":1,"viewImage":{"url":"v.jpg","coverUrl":"c.jpg"},"imageUrl":"@/v.jpg","coverUrl":"@/c.jpg"}],"records":[{"imageUrl":"r.jpg"}]})";
        // A list directly under data is processed in place and stays a list. The blank cover
        // becomes null, and the entry 5 is passed through.
        QTest::newRow("bare list") << R"([{"imageUrl":"a.jpg","coverUrl":" "},5])"
                                   << R"([{"imageUrl":"@/a.jpg","coverUrl":null},5])";
    }
    void printQueueNormalisation() {
        QFETCH(QString, data);
        QFETCH(QString, expected);
        ApiFixture f;
        QVERIFY(f.started);
        f.backend.script("/api/app/b/print/task/query/cursor", {ok(Json::parse(expand(data).toStdString()))});
        const auto outcome = f.run(f.api().queryPrintTasks());
        QVERIFY2(!outcome.error, qPrintable(outcome.errorText()));
        QCOMPARE(jsonDump((*outcome.value)["data"]), expand(expected, f.backend.origin()));
    }

    void printableNormalisation_data() {
        QTest::addColumn<QString>("data");
        QTest::addColumn<QString>("expected");
        // Unlike the print queue, a bare list is wrapped in an object under "content".
        // viewImage.url wins even over an absolute imageUrl, and missing keys are added as null,
        // so a reader finds the same keys on each item.
        QTest::newRow("bare list goes under content")
            << R"([{"resultId":4,"viewImage":{"url":"/v/4.jpg"},"imageUrl":"^cdn.test/own.jpg","qrcodeUrl":"q/4"}])"
            << R"({"content":[{"resultId":4,"viewImage":{"url":"/v/4.jpg"},"imageUrl":"@/v/4.jpg","qrcodeUrl":"@/q/4","coverUrl":null,"drawId":null}]})";
        // The list stays under "records" and nextCursor survives, which the caller needs to ask
        // for the next page.
        QTest::newRow("records kept with cursor")
            << R"({"records":[{"drawId":"d"}],"nextCursor":"n2"})"
            << R"({"records":[{"drawId":"d","imageUrl":null,"coverUrl":null,"qrcodeUrl":null,"resultId":null}],"nextCursor":"n2"})";
    }
    void printableNormalisation() {
        QFETCH(QString, data);
        QFETCH(QString, expected);
        ApiFixture f;
        QVERIFY(f.started);
        f.backend.script("/api/app/b/product/image/printable/cursor", {ok(Json::parse(expand(data).toStdString()))});
        const auto outcome = f.run(f.api().getPrintableImages(""));
        QVERIFY2(!outcome.error, qPrintable(outcome.errorText()));
        QCOMPARE(jsonDump((*outcome.value)["data"]), expand(expected, f.backend.origin()));
    }

    // A viewImage that is plain text fails the whole call; the item is not skipped or repaired.
    // Only the presence of an error is checked, so its wording is free to change.
    void viewImageThatIsNotAnObjectFailsTheList() {
        ApiFixture f;
        QVERIFY(f.started);
        f.backend.script("/api/app/b/product/image/printable/cursor", {ok(parse(R"({"content":[{"viewImage":"v.jpg"}]})"))});
        QVERIFY(f.run(f.api().getPrintableImages("")).error);
    }
};

// The class is defined in a .cpp file, so the code moc generates for Q_OBJECT has to be included
// here, below the full class definition it refers to.
LUMORA_TEST_MAIN(TestEndpoints)
#include "tst_endpoints.moc"
