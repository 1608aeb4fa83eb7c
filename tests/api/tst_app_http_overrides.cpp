#include <QSslConfiguration>

#include "api_fixture.h"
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
        if (extraRoot == "none") AppHttpOverrides::install(QByteArray());
        if (extraRoot == "builtin") AppHttpOverrides::install();
        f.resetApi(f.backend.origin());
        f.backend.script(kPath, {LoopbackReply::envelope(0, "success")});
        const auto outcome = f.run(f.api().post(kPath, Json::object()));
        QVERIFY(outcome.done);
        QCOMPARE(!outcome.error, connects);
        QCOMPARE(f.backend.requests().size(), connects ? 1 : 0);
        if (!connects) {
            QCOMPARE(outcome.errorText(), kNoConnection);
            const QString log = f.logText();
            QVERIFY(log.contains("[API Error] POST " + kPath + " failed: " + kNoConnection + " [badCertificate: "));
            QVERIFY2(log.contains("(TLS: ") && log.contains(tlsError), qPrintable(log));
        }
        // A refused certificate is not a time-out: nothing is retried.
        QVERIFY(f.waits().isEmpty());
    }

    void installKeepsTheSystemRootsAndAddsTheExtraOne() {
        const QList<QSslCertificate> builtIn = QSslCertificate::fromData(AppHttpOverrides::builtInRootPem(), QSsl::Pem);
        QCOMPARE(builtIn.size(), 1);
        QVERIFY(!builtIn.first().isNull());
        AppHttpOverrides::install();
        const QList<QSslCertificate> trusted = QSslConfiguration::defaultConfiguration().caCertificates();
        QVERIFY(trusted.contains(builtIn.first()));
        for (const QSslCertificate& root : QSslConfiguration::systemCaCertificates()) QVERIFY(trusted.contains(root));
        QCOMPARE(QSslConfiguration::defaultConfiguration().peerVerifyMode(), QSslSocket::VerifyPeer);

        AppHttpOverrides::install(FakeBackend::caPem());
        const QList<QSslCertificate> withTest = QSslConfiguration::defaultConfiguration().caCertificates();
        QVERIFY(withTest.contains(ThrowawayCa::forTests().caCertificate()));
        QVERIFY(!withTest.contains(builtIn.first()) || QSslConfiguration::systemCaCertificates().contains(builtIn.first()));
    }
};

LUMORA_TEST_MAIN(TestAppHttpOverrides)
#include "tst_app_http_overrides.moc"
