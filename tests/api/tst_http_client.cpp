#include <QFile>
#include <QTemporaryDir>

#include "api/api_error.h"
#include "api_fixture.h"
#include "support/test_main.h"

namespace {

HttpRequest download(const QString& url, const QString& path, QList<qint64>* progress) {
    HttpRequest request;
    request.method = "GET";
    request.url = QUrl(url);
    request.downloadPath = path;
    request.onProgress = [progress](qint64 received, qint64) { progress->append(received); };
    return request;
}

std::optional<HttpFailure> failureOf(const std::exception_ptr& error) {
    try {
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
        for (int i = 0; i < 50000; ++i) archive += char('A' + i % 26);
        f.backend.serveFile("/gm/product/image/download", archive, "application/zip");
        QTemporaryDir dir;
        QList<qint64> progress;
        const QString path = dir.filePath("archive.zip");
        const auto outcome = f.run(f.api().httpClient().send(download(f.backend.adminOrigin() + "/gm/product/image/download?productId=3", path, &progress)));
        QVERIFY2(!outcome.error, qPrintable(outcome.errorText()));
        QCOMPARE(outcome.value->status, 200);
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
        QTest::addColumn<int>("status");
        QTest::newRow("refused with 403") << "403" << 403;
        QTest::newRow("broken stream") << "broken" << 0;
    }
    void failedDownloadRemovesTheFile() {
        QFETCH(QString, fault);
        QFETCH(int, status);
        ApiFixture f;
        QVERIFY(f.started);
        f.backend.script("/gm/product/image/download",
                         {fault == "403" ? LoopbackReply::json(Json::object({{"message", "无权限"}}), 403)
                                         : LoopbackReply::withFault(LoopbackReply::Fault::BrokenStream)});
        QTemporaryDir dir;
        QList<qint64> progress;
        const QString path = dir.filePath("archive.zip");
        const auto outcome = f.run(f.api().httpClient().send(download(f.backend.adminOrigin() + "/gm/product/image/download", path, &progress)));
        const auto failure = failureOf(outcome.error);
        QVERIFY(failure);
        QVERIFY(!QFile::exists(path));
        if (status) {
            QCOMPARE(failure->kind(), HttpFailure::Kind::BadResponse);
            QCOMPARE(failure->status().value_or(0), status);
            QCOMPARE(QString::fromStdString(failure->responseBody()["message"].get<std::string>()), QStringLiteral("无权限"));
        } else {
            QCOMPARE(ApiService::describeError(*failure), QStringLiteral("当前网络不可用，请检查设备联网设置"));
        }
    }

    void repeatedHeadersAreSeparateValues() {
        HttpResponse response;
        response.headers = {{"Set-Cookie", "A=1; Path=/\nB=2"}, {"set-cookie", "C=3"}, {"Content-Type", "text/plain"}};
        QCOMPARE(response.headerValues("SET-COOKIE"), (QList<QByteArray>{"A=1; Path=/", "B=2", "C=3"}));
        QCOMPARE(ApiService::cookieFromResponse(response).value_or(QString()), QStringLiteral("A=1; B=2; C=3"));
        QVERIFY(!ApiService::cookieFromResponse(HttpResponse{}).has_value());
    }
};

LUMORA_TEST_MAIN(TestHttpClient)
#include "tst_http_client.moc"
