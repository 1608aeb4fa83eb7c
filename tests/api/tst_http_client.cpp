/*
 * Runs the shared HTTP client against a scripted loopback backend and checks both what the caller
 * gets and what the server saw. Most tests follow one path: script replies by server path, send an
 * HttpRequest through the fixture's api(), then compare the outcome, the file on disk and the
 * recorded requests. download() builds the requests that stream into a file, and failureOf() turns
 * a stored exception back into an HttpFailure. The time-out test starts its calls on the fixture's
 * loop instead of running them one after the other, because two requests have to be open at once.
 */
#include <QFile>
#include <QTemporaryDir>

#include "api/api_error.h"
#include "api_fixture.h"
#include "support/test_main.h"

namespace {

// The request keeps the bare progress pointer in its callback, so the list has to outlive the
// call. The tests do this with a local list in the slot that waits for the outcome.
HttpRequest download(const QString& url, const QString& path, QList<qint64>* progress) {
    HttpRequest request;
    request.method = "GET";
    request.url = QUrl(url);
    request.downloadPath = path;
    // The second argument is dropped; the list keeps the received counts in the order they were
    // reported, so its last entry is the final count.
    request.onProgress = [progress](qint64 received, qint64) { progress->append(received); };
    return request;
}

// Gives nullopt for a null pointer and also for an exception of another type. A QVERIFY on the
// result therefore fails both when the call succeeded and when it failed with something other than
// an HttpFailure.
std::optional<HttpFailure> failureOf(const std::exception_ptr& error) {
    try {
        // Rethrowing a null exception_ptr is undefined behaviour, so a call that ended without an
        // error has to skip this.
        if (error) std::rethrow_exception(error);
    } catch (const HttpFailure& failure) {
        return failure;
    } catch (...) {
    }
    return std::nullopt;
}

}  // namespace

// The streamed download of the shared HTTP client (the admin archive uses it).
class TestHttpClient : public QObject {
    Q_OBJECT
private slots:
    void downloadStreamsIntoTheFile() {
        ApiFixture f;
        QVERIFY(f.started);
        QByteArray archive;
        // The letters run from A to Z and start again, so bytes written in the wrong order show up
        // in the comparison, which a body of one repeated letter would hide.
        for (int i = 0; i < 50000; ++i) archive += char('A' + i % 26);
        f.backend.serveFile("/gm/product/image/download", archive, "application/zip");
        QTemporaryDir dir;
        QList<qint64> progress;
        const QString path = dir.filePath("archive.zip");
        const auto outcome = f.run(f.api().httpClient().send(download(f.backend.adminOrigin() + "/gm/product/image/download?productId=3", path, &progress)));
        QVERIFY2(!outcome.error, qPrintable(outcome.errorText()));
        QCOMPARE(outcome.value->status, 200);
        // The body belongs in the file alone; bytes here would mean the client also collected the
        // answer in memory.
        QVERIFY(outcome.value->raw.isEmpty());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), archive);
        QVERIFY(!progress.isEmpty());
        QCOMPARE(progress.last(), qint64(archive.size()));
        QCOMPARE(f.backend.requests().first().method, QByteArray("GET"));
        QCOMPARE(f.backend.requests().first().query.queryItemValue("productId"), QStringLiteral("3"));
    }

    // A failed download leaves no partial file; a refusal keeps its body.
    void failedDownloadRemovesTheFile_data() {
        QTest::addColumn<QString>("fault");
        // Status 0 marks the row in which no HTTP answer is judged, and the test branches on it.
        QTest::addColumn<int>("status");
        QTest::newRow("refused with 403") << "403" << 403;
        QTest::newRow("broken stream") << "broken" << 0;
    }
    void failedDownloadRemovesTheFile() {
        QFETCH(QString, fault);
        QFETCH(int, status);
        ApiFixture f;
        QVERIFY(f.started);
        // Only the name 403 is compared; a row with another fault name would get the broken
        // stream.
        f.backend.script("/gm/product/image/download",
                         {fault == "403" ? LoopbackReply::json(Json::object({{"message", "无权限"}}), 403)
                                         : LoopbackReply::withFault(LoopbackReply::Fault::BrokenStream)});
        QTemporaryDir dir;
        QList<qint64> progress;
        const QString path = dir.filePath("archive.zip");
        const auto outcome = f.run(f.api().httpClient().send(download(f.backend.adminOrigin() + "/gm/product/image/download", path, &progress)));
        const auto failure = failureOf(outcome.error);
        QVERIFY(failure);
        // This holds for the refusal too: its JSON body must not end up under the archive's name.
        QVERIFY(!QFile::exists(path));
        if (status) {
            QCOMPARE(failure->kind(), HttpFailure::Kind::BadResponse);
            // A missing status becomes 0 and fails the comparison with 403, instead of an empty
            // optional being read.
            QCOMPARE(failure->status().value_or(0), status);
            // The request asked for a file, yet the refusal's body is still parsed and reaches the
            // caller through the failure.
            QCOMPARE(QString::fromStdString(failure->responseBody()["message"].get<std::string>()), QStringLiteral("无权限"));
        } else {
            QCOMPARE(ApiService::describeError(*failure), QStringLiteral("当前网络不可用，请检查设备联网设置"));
        }
    }

    // A GET follows redirects itself, hop by hop: each hop reaches its
    // server once, also when its connection closes without an answer.
    void getFollowsARedirect_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("targetCloses");
        QTest::newRow("302") << 302 << false;
        QTest::newRow("307") << 307 << false;
        QTest::newRow("308") << 308 << false;
        QTest::newRow("302 to a connection that closes") << 302 << true;
        QTest::newRow("307 to a connection that closes") << 307 << true;
    }
    void getFollowsARedirect() {
        QFETCH(int, status);
        QFETCH(bool, targetCloses);
        ApiFixture f;
        QVERIFY(f.started);
        // The blank after the last escape ends it; a letter from a to f in that place would be
        // read as part of the hex number.
        const QByteArray image = "\xFF\xD8\xFF image";
        // Location holds only a path, so the client has to resolve it against the address it just
        // asked.
        f.backend.script(
            "/files/old.jpg",
            {LoopbackReply::text("moved", status).withHeader("Location", "/files/moved.jpg")});
        if (targetCloses) {
            f.backend.script("/files/moved.jpg",
                             {LoopbackReply::withFault(LoopbackReply::Fault::CloseWithoutAnswer)});
        } else {
            f.backend.serveFile("/files/moved.jpg", image, "image/jpeg");
        }
        QTemporaryDir dir;
        QList<qint64> progress;
        const QString path = dir.filePath("image.jpg");
        const auto outcome = f.run(f.api().httpClient().send(
            download(f.backend.origin() + "/files/old.jpg", path, &progress)));
        // One request at each hop is expected in every row. If the HTTP layer repeated the request
        // after the connection closed, the second count would be 2.
        QCOMPARE(f.backend.requestCount("/files/old.jpg"), 1);
        QCOMPARE(f.backend.requestCount("/files/moved.jpg"), 1);
        QCOMPARE(f.backend.requestsTo("/files/moved.jpg").first().method, QByteArray("GET"));
        if (targetCloses) {
            const auto failure = failureOf(outcome.error);
            QVERIFY(failure);
            QCOMPARE(ApiService::describeError(*failure),
                     QStringLiteral("当前网络不可用，请检查设备联网设置"));
            QVERIFY(!QFile::exists(path));
            return;
        }
        QVERIFY2(!outcome.error, qPrintable(outcome.errorText()));
        QCOMPARE(outcome.value->status, 200);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), image);
        // Only the answer's bytes count as progress, not the redirect's body.
        QCOMPARE(progress.last(), qint64(image.size()));
        // The image has 9 bytes and the redirect's body 5, so a client that added them up would
        // report 14 here.
        for (qint64 received : progress) QVERIFY(received <= image.size());
    }

    // Redirects that are not followed: to plain http, in a loop, or to
    // another origin with the session cookie (followed without it).
    void redirectLimits_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("https to http") << "http";
        QTest::newRow("endless loop") << "loop";
        QTest::newRow("other origin") << "origin";
    }
    void redirectLimits() {
        QFETCH(QString, kind);
        ApiFixture f;
        QVERIFY(f.started);
        // The start value points at the path itself, which is the endless loop; the other two rows
        // replace it.
        QString location = "/files/start";
        if (kind == "http")
            location = QStringLiteral("http://127.0.0.1:%1/files/plain").arg(unusedLoopbackPort());
        if (kind == "origin") location = f.backend.adminOrigin() + "/gm/files/elsewhere";
        // The last scripted reply answers every further request.
        f.backend.script("/files/start",
                         {LoopbackReply::text("", 302).withHeader("Location", location.toUtf8())});
        // Served in every row, but only the redirect to the other origin leads here.
        f.backend.serveFile("/gm/files/elsewhere", "data", "application/octet-stream");
        HttpRequest request;
        request.method = "GET";
        request.url = QUrl(f.backend.origin() + "/files/start");
        request.headers = {{"Cookie", "SID=app-session-value-1"}};
        const auto outcome = f.run(f.api().httpClient().send(request));
        if (kind == "origin") {
            QVERIFY2(!outcome.error, qPrintable(outcome.errorText()));
            // The first hop must have carried the cookie, or its absence at the second hop would
            // prove nothing.
            QCOMPARE(f.backend.requestsTo("/files/start").first().header("Cookie"),
                     QByteArray("SID=app-session-value-1"));
            QCOMPARE(f.backend.requestCount("/gm/files/elsewhere"), 1);
            QVERIFY(!f.backend.requestsTo("/gm/files/elsewhere").first().hasHeader("Cookie"));
            return;
        }
        QVERIFY(failureOf(outcome.error));
        // The loop costs the first request plus one for each redirect allowed: a limit of 5 would
        // give 6. The https to http row stops after the first answer.
        QCOMPARE(f.backend.requestCount("/files/start"),
                 kind == "loop" ? HttpClient::kMaxRedirects + 1 : 1);
    }

    // A time-out drops only its own connection: a request running beside it
    // is answered after it and succeeds, and the next request to where the
    // time-out was gets through on a fresh connection. A connect time-out
    // (the handshake of the admin origin stalls) leaves a connection behind
    // that never came up; a receive time-out one that carried the request.
    void timeOutLeavesOtherRequestsRunning_data() {
        QTest::addColumn<bool>("connectTimeout");
        QTest::newRow("receive time-out") << false;
        QTest::newRow("connect time-out") << true;
    }
    void timeOutLeavesOtherRequestsRunning() {
        QFETCH(bool, connectTimeout);
        ApiFixture f;
        QVERIFY(f.started);
        auto gate = std::make_shared<ReplyGate>();
        // The two cases use different origins because only the admin server's handshakes stall.
        // The second request goes to the app origin and can still connect in both rows.
        const QString slowUrl =
            connectTimeout ? f.backend.adminOrigin() + "/gm/slow" : f.backend.origin() + "/api/app/b/slow";
        // The first request to the app path hangs and the one sent at the end of the test gets the
        // answer. The admin path needs no fault of its own, since the stalled handshake keeps the
        // first request from arriving.
        f.backend.script("/api/app/b/slow", {LoopbackReply::withFault(LoopbackReply::Fault::NeverAnswer),
                                             LoopbackReply::envelope(0, "slow")});
        f.backend.script("/gm/slow", {LoopbackReply::envelope(0, "slow")});
        f.backend.script("/api/app/b/later",
                         {LoopbackReply::heldBy(gate, LoopbackReply::envelope(0, "later"))});
        if (connectTimeout) f.backend.adminServer()->setStallHandshakes(true);
        auto post = [&f](const QString& url) {
            HttpRequest request;
            request.url = QUrl(url);
            request.body = Json::object();
            return f.api().httpClient().send(request);
        };
        const auto slow = f.loop.start(post(slowUrl));
        // Waits until the first request hangs at the server, so that the clock moves below count
        // against it.
        QVERIFY(f.loop.runUntil([&] { return f.backend.stallCount() == 1; }));
        // The second request starts later, so its own receive time-out falls
        // due only after the first one's time-out.
        f.clock->advance(5000);
        const auto later = f.loop.start(post(f.backend.origin() + "/api/app/b/later"));
        // The second request has to be held by the server before the time-out is awaited;
        // otherwise the two would not be open side by side.
        QVERIFY(f.loop.runUntil([&] { return gate->waiting() == 1; }));
        QVERIFY(f.loop.runUntil([&] { return slow->done; }));
        const auto failure = failureOf(slow->error);
        QVERIFY2(failure, qPrintable(slow->errorText()));
        QCOMPARE(failure->kind(),
                 connectTimeout ? HttpFailure::Kind::ConnectionTimeout : HttpFailure::Kind::ReceiveTimeout);
        // Still waiting at the gate, so the other request's time-out did not end it.
        QVERIFY(!later->done);

        gate->open();
        QVERIFY(f.loop.runUntil([&] { return later->done; }));
        QVERIFY2(!later->error, qPrintable(later->errorText()));
        QCOMPARE(later->value->status, 200);
        QCOMPARE(QString::fromStdString(later->value->body["message"].get<std::string>()), QStringLiteral("later"));
        // A count of 2 would mean the request was dropped with the other connection and sent
        // again.
        QCOMPARE(f.backend.requestCount("/api/app/b/later"), 1);

        // Has to come before the next request, whose own handshake would stall otherwise.
        if (connectTimeout) f.backend.adminServer()->setStallHandshakes(false);
        const auto next = f.run(post(slowUrl));
        QVERIFY(next.done);
        QVERIFY2(!next.error, qPrintable(next.errorText()));
        QCOMPARE(QString::fromStdString(next.value->body["message"].get<std::string>()), QStringLiteral("slow"));
    }

    // Names match in any case, a value joined by a line break is split, and the order is kept: two
    // headers here give three values. The cookie is built from the part of each value before its
    // first semicolon. A response without such headers gives nullopt, not an empty cookie.
    void repeatedHeadersAreSeparateValues() {
        HttpResponse response;
        response.headers = {{"Set-Cookie", "A=1; Path=/\nB=2"}, {"set-cookie", "C=3"}, {"Content-Type", "text/plain"}};
        QCOMPARE(response.headerValues("SET-COOKIE"), (QList<QByteArray>{"A=1; Path=/", "B=2", "C=3"}));
        QCOMPARE(ApiService::cookieFromResponse(response).value_or(QString()), QStringLiteral("A=1; B=2; C=3"));
        QVERIFY(!ApiService::cookieFromResponse(HttpResponse{}).has_value());
    }
};

// The Q_OBJECT class is defined in this source file, so its moc output has to be included after
// it.
LUMORA_TEST_MAIN(TestHttpClient)
#include "tst_http_client.moc"
