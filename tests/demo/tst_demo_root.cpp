// The demo's booth trusts the demo backend's CA from beside its executable
// only when no one but the user running it can have put it there, and then
// beside the system roots and the built-in root, never instead of them.
#include <QDir>
#include <QFile>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

#include "api/app_http_overrides.h"
#include "demo_root.h"
#include "support/test_main.h"
#include "support/throwaway_ca.h"

namespace {

// Mode 0755: everyone may list and enter the folder, but only its owner may add or replace files
// in it.
constexpr QFileDevice::Permissions kFolder =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
    QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;
// Mode 0644: readable by everyone, writable by the owner alone.
constexpr QFileDevice::Permissions kFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                           QFileDevice::ReadGroup | QFileDevice::ReadOther;

// Each value but plain departs from the accepted setup in one respect, so a refusal can be put
// down to that one thing.
enum class Setup {
    plain,
    groupWritable,
    otherWritable,
    folderGroupWritable,
    otherOwner,
    symlink,
    large,
    notPem,
    missing
};

}  // namespace

class TestDemoRoot : public QObject {
    Q_OBJECT
private slots:
    void refusedUnlessOnlyTheUserCouldWriteIt_data() {
        // The enum travels as an int, so the column needs no metatype for it; the test casts it
        // back.
        QTest::addColumn<int>("setup");
        QTest::addColumn<bool>("trusted");
        QTest::newRow("owner-only file and folder") << int(Setup::plain) << true;
        QTest::newRow("group may write the file") << int(Setup::groupWritable) << false;
        QTest::newRow("others may write the file") << int(Setup::otherWritable) << false;
        QTest::newRow("group may write the folder") << int(Setup::folderGroupWritable) << false;
        QTest::newRow("another user's file") << int(Setup::otherOwner) << false;
        QTest::newRow("a link to a good file") << int(Setup::symlink) << false;
        QTest::newRow("over 64 KB") << int(Setup::large) << false;
        QTest::newRow("no certificate") << int(Setup::notPem) << false;
        QTest::newRow("no file") << int(Setup::missing) << false;
    }
    void refusedUnlessOnlyTheUserCouldWriteIt() {
        QFETCH(int, setup);
        QFETCH(bool, trusted);
        const auto kind = Setup(setup);
        // Only this row is skipped for an ordinary user; the others need no special rights.
        if (kind == Setup::otherOwner && ::geteuid() != 0)
            QSKIP("giving a file to another user needs root");
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("booth"));
        QVERIFY(QDir().mkpath(folder));
        // Set explicitly because the mode mkpath leaves depends on the umask.
        QVERIFY(QFile::setPermissions(folder, kind == Setup::folderGroupWritable
                                                  ? kFolder | QFileDevice::WriteGroup
                                                  : kFolder));
        const QString path = folder + QLatin1Char('/') + DemoRoot::fileName();
        QByteArray pem = ThrowawayCa::forTests().caPem();
        // The filler follows a whole certificate, so the file exceeds kMaxBytes by exactly the
        // PEM's length and size is its only flaw.
        if (kind == Setup::large) pem += QByteArray(DemoRoot::kMaxBytes, '#');
        if (kind == Setup::notPem) pem = "not a certificate\n";
        // For the link the real file goes outside the booth folder, and path itself becomes the
        // link.
        const QString written =
            kind == Setup::symlink ? dir.filePath(QStringLiteral("elsewhere.pem")) : path;
        if (kind != Setup::missing) {
            QFile file(written);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(pem), pem.size());
            // Closing flushes the content before the mode, the owner and the link are set up
            // around it.
            file.close();
            QFileDevice::Permissions mode = kFile;
            if (kind == Setup::groupWritable) mode |= QFileDevice::WriteGroup;
            if (kind == Setup::otherWritable) mode |= QFileDevice::WriteOther;
            QVERIFY(QFile::setPermissions(written, mode));
            if (kind == Setup::otherOwner)
                QCOMPARE(::chown(QFile::encodeName(written).constData(), 65534, 65534), 0);
            // The target has the accepted owner, mode and content, which leaves the link itself as
            // the reason to refuse.
            if (kind == Setup::symlink) QVERIFY(QFile::link(written, path));
        }
        const DemoRoot::Read read = DemoRoot::read(path);
        // Exactly one of refusal and pem is filled: a refused file yields a reason and no bytes,
        // an accepted one its bytes and no reason.
        QCOMPARE(read.refusal.isEmpty(), trusted);
        QCOMPARE(read.pem.isEmpty(), !trusted);
        if (trusted) QCOMPARE(read.pem, ThrowawayCa::forTests().caPem());
    }

    // Installed, the demo's root joins the system roots and the built-in
    // one; peers are still verified.
    void installedBesideTheOtherRoots() {
        QTemporaryDir dir;
        // The folder's mode counts as well as the file's, so both are set to the accepted values
        // before install.
        QVERIFY(QFile::setPermissions(dir.path(), kFolder));
        const QString path = dir.filePath(DemoRoot::fileName());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(ThrowawayCa::forTests().caPem());
        file.close();
        QVERIFY(QFile::setPermissions(path, kFile));

        QVERIFY(DemoRoot::install(path));
        // Read only after install, which changes the default configuration that later connections
        // in this process start from.
        const QSslConfiguration installed = QSslConfiguration::defaultConfiguration();
        const QList<QSslCertificate> roots = installed.caCertificates();
        QVERIFY(roots.contains(ThrowawayCa::forTests().caCertificate()));
        for (const QSslCertificate& builtIn :
             QSslCertificate::fromData(AppHttpOverrides::builtInRootPem()))
            QVERIFY(roots.contains(builtIn));
        const QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
        // With an empty list the loop below would pass without checking anything.
        QVERIFY(!system.isEmpty());
        for (const QSslCertificate& root : system) QVERIFY(roots.contains(root));
        // Qt's own default is AutoVerifyPeer, so this value shows that verification was asked for
        // explicitly.
        QCOMPARE(installed.peerVerifyMode(), QSslSocket::VerifyPeer);
        // The default configuration is shared by the whole process, so it is installed anew
        // without the throwaway root.
        AppHttpOverrides::install(QByteArray());
    }
};

LUMORA_TEST_MAIN(TestDemoRoot)
#include "tst_demo_root.moc"
