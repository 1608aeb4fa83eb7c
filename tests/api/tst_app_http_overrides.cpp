/*
 * Sends real TLS requests from the booth's clients to servers in this process and checks which
 * root certificates let them through. A test picks the trusted roots with
 * AppHttpOverrides::install, sends through an ApiFixture, then judges by the error text, the log
 * and the number of requests that arrived. The installed set sits in Qt's process-wide default SSL
 * configuration, so it must be in place before the request that should meet it. The last test
 * turns to a plain http server and expects the picture clients to refuse before they connect.
 */
#include <QSslConfiguration>
#include <QTemporaryDir>

#include "api/image_download.h"
#include "api_fixture.h"
#include "app/network_image_cache.h"
#include "support/plain_http_server.h"
#include "support/test_main.h"

namespace {
const QString kPath = QStringLiteral("/api/app/b/print/task/pull");
const QString kNoConnection = QStringLiteral("网络访问异常 (未连接)");
}  // namespace

class TestAppHttpOverrides : public QObject {
    Q_OBJECT
private slots:
    // The booth reaches a backend only through a root it trusts, and the
    // certificate must name the host it dialled.
    void handshakeNeedsTheExtraRootAndTheRightHost_data() {
        QTest::addColumn<QString>("extraRoot");
        QTest::addColumn<bool>("otherHostCertificate");
        QTest::addColumn<bool>("connects");
        // What the log line says besides the screen's text.
        QTest::addColumn<QString>("tlsError");
        // Qt's own wording. Two rows share it, because neither the system roots nor the built-in
        // root issued the test server's certificate.
        const QString unknownIssuer = "The issuer certificate of a locally looked up certificate could not be found";
        QTest::newRow("system roots only") << "none" << false << false << unknownIssuer;
        QTest::newRow("with the extra root") << "test" << false << true << "";
        QTest::newRow("extra root, certificate for another host")
            << "test" << true << false << "The host name did not match any of the valid hosts for this certificate";
        QTest::newRow("the built-in root") << "builtin" << false << false << unknownIssuer;
    }
    void handshakeNeedsTheExtraRootAndTheRightHost() {
        QFETCH(QString, extraRoot);
        QFETCH(bool, otherHostCertificate);
        QFETCH(bool, connects);
        QFETCH(QString, tlsError);
        ApiFixture f(QStringLiteral("TEST-DEVICE-1"),
                     otherHostCertificate ? ThrowawayCa::Server::OtherHost : ThrowawayCa::Server::Loopback);
        QVERIFY(f.started);
        // The "test" rows install nothing here and rely on the test CA being trusted already; the
        // other two replace that set before the request goes out.
        if (extraRoot == "none") AppHttpOverrides::install(QByteArray());
        if (extraRoot == "builtin") AppHttpOverrides::install();
        f.resetApi(f.backend.origin());
        f.backend.script(kPath, {LoopbackReply::envelope(0, "success")});
        const auto outcome = f.run(f.api().post(kPath, Json::object()));
        QVERIFY(outcome.done);
        QCOMPARE(!outcome.error, connects);
        // A refused handshake ends before any HTTP is sent, so the server must have counted no
        // request at all.
        QCOMPARE(f.backend.requests().size(), connects ? 1 : 0);
        if (!connects) {
            QCOMPARE(outcome.errorText(), kNoConnection);
            const QString log = f.logText();
            // The screen shows only the general text; the log repeats it and adds the TLS reason
            // in brackets, which tells the refused rows apart.
            QVERIFY(log.contains("[API Error] POST " + kPath + " failed: " + kNoConnection + " [badCertificate: "));
            QVERIFY2(log.contains("(TLS: ") && log.contains(tlsError), qPrintable(log));
        }
        // A refused certificate is not a time-out: nothing is retried.
        QVERIFY(f.waits().isEmpty());
    }

    void installKeepsTheSystemRootsAndAddsTheExtraOne() {
        const QList<QSslCertificate> builtIn = QSslCertificate::fromData(AppHttpOverrides::builtInRootPem(), QSsl::Pem);
        // Exactly one certificate, since the checks below compare only the first.
        QCOMPARE(builtIn.size(), 1);
        QVERIFY(!builtIn.first().isNull());
        AppHttpOverrides::install();
        const QList<QSslCertificate> trusted = QSslConfiguration::defaultConfiguration().caCertificates();
        QVERIFY(trusted.contains(builtIn.first()));
        // Setting the CA list of a configuration replaces it, so the system roots stay trusted
        // only if install puts them in again.
        for (const QSslCertificate& root : QSslConfiguration::systemCaCertificates()) QVERIFY(trusted.contains(root));
        QCOMPARE(QSslConfiguration::defaultConfiguration().peerVerifyMode(), QSslSocket::VerifyPeer);

        AppHttpOverrides::install(FakeBackend::caPem());
        const QList<QSslCertificate> withTest = QSslConfiguration::defaultConfiguration().caCertificates();
        QVERIFY(withTest.contains(ThrowawayCa::forTests().caCertificate()));
        // A second install replaces the first one's extra root. The built-in root may remain only
        // where the platform's own store lists it as well.
        QVERIFY(!withTest.contains(builtIn.first()) || QSslConfiguration::systemCaCertificates().contains(builtIn.first()));
    }

    // Every client of the booth trusts the roots installed when it sends,
    // also one that reached the same server while another set was installed:
    // a connection Qt keeps open must not carry the earlier trust over.
    void everyClientTrustsTheRootsInstalledNow_data() {
        QTest::addColumn<QString>("client");
        QTest::addColumn<bool>("trustedFirst");
        for (const char* client : {"backend call", "image download", "image cache"}) {
            QTest::addRow("%s: refused, then the CA installed", client) << client << false;
            QTest::addRow("%s: trusted, then the CA withdrawn", client) << client << true;
        }
    }
    void everyClientTrustsTheRootsInstalledNow() {
        QFETCH(QString, client);
        QFETCH(bool, trustedFirst);
        ApiFixture f;
        QVERIFY(f.started);
        f.backend.script(kPath, {LoopbackReply::envelope(0, "success")});
        const QByteArray png = QByteArray::fromBase64(
            "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU"
            "5ErkJggg==");
        // One picture under two names: the second request has an address the image cache has not
        // seen, so it must go to the network.
        f.backend.serveFile("/files/first.png", png, "image/png");
        f.backend.serveFile("/files/second.png", png, "image/png");
        QTemporaryDir files;
        ImageDownloader downloader;
        // The picture path of every screen: the process's own image cache.
        NetworkImageCache& cache = NetworkImageCache::instance();
        const auto fetch = [&](const QString& name) -> QString {
            const QString url = f.backend.origin() + "/files/" + name;
            // Returns the error text, empty on success. The backend call ignores the name and
            // posts to the scripted path.
            if (client == "backend call")
                return f.run(f.api().post(kPath, Json::object())).errorText();
            if (client == "image download") {
                return f.run(downloader.download(QUrl(url), files.filePath(name))).errorText();
            }
            return f.run(cache.download(url)).errorText();
        };

        // With trustedFirst the first request must succeed and the second fail; without it the
        // other way round. Both go to the same host and port, where a kept connection could be
        // reused.
        AppHttpOverrides::install(trustedFirst ? FakeBackend::caPem() : QByteArray());
        const QString first = fetch("first.png");
        QVERIFY2(first.isEmpty() == trustedFirst, qPrintable("first request: " + first));
        AppHttpOverrides::install(trustedFirst ? QByteArray() : FakeBackend::caPem());
        const QString second = fetch("second.png");
        QVERIFY2(second.isEmpty() == !trustedFirst, qPrintable("second request: " + second));
        // The installed roots outlive this test, so the test CA is put back for whatever runs next
        // in the process.
        AppHttpOverrides::install(FakeBackend::caPem());
    }

    // A picture address the backend names without TLS (a task's or a
    // result's picture, a reprint, a frame or a style's picture) is not
    // fetched at all: anyone on the way could swap what is printed.
    void picturesComeOnlyOverTls_data() {
        QTest::addColumn<QString>("client");
        QTest::newRow("image download (task, result and reprint pictures)") << "image download";
        QTest::newRow("image cache (frames, models, styles, AI pictures)") << "image cache";
    }
    void picturesComeOnlyOverTls() {
        QFETCH(QString, client);
        ApiFixture f;
        QVERIFY(f.started);
        // A PNG signature and filler are enough: the bytes must never be fetched, let alone
        // decoded.
        const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(200, 'p');
        PlainHttpServer plain(png, "image/png");
        QVERIFY(plain.start());
        // The address as the backend names it, passed on by fixUrl unchanged.
        const std::optional<QString> address =
            f.api().fixUrl(plain.url("/print/task.png?token=t0ps3cret"));
        QVERIFY(address);
        QTemporaryDir files;
        const QString target = files.filePath("task.png");
        // A cache of its own in a fresh directory, so the lookup below cannot find a picture left
        // by another test.
        NetworkImageCache cache;
        cache.setDirectory(files.filePath("cache"));

        const QString error =
            client == "image download"
                ? f.run(ImageDownloader().download(QUrl(*address), target)).errorText()
                : f.run(cache.download(*address)).errorText();
        QVERIFY2(!error.isEmpty(), "an http picture was downloaded");
        // An error alone could also come from a download that failed half way; the zero count
        // shows that nothing was asked for.
        QCOMPARE(plain.requestCount(), 0);
        QVERIFY(!QFile::exists(target));
        QVERIFY(!cache.lookup(*address));
        const QString log = f.logText();
        QVERIFY2(log.contains("not an https") && log.contains(plain.url("/print/task.png")),
                 qPrintable(log));
        // The address is logged without its query, because the query can carry a token.
        QVERIFY(!log.contains("t0ps3cret"));
    }
};

LUMORA_TEST_MAIN(TestAppHttpOverrides)
#include "tst_app_http_overrides.moc"
