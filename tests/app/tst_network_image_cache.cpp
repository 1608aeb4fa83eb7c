/*
 * Checks an on-disk image cache that downloads over https: file names and modes, shared downloads,
 * size and time limits, eviction, refresh of old copies and cancellation. A test gives the
 * in-process ImageServer a Route per path, points a NetworkImageCache at a temporary folder and
 * asks for server.url(path). start() and await() run the returned coroutine into an Outcome, which
 * the test compares with the files on disk and the server's request counts. The server lives on
 * the test's own thread, so it answers only while the event loop runs. initTestCase() has to
 * install the test CA before the first download.
 */
#include <memory>
#include <utility>

#include <sys/stat.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include "app/log_service.h"
#include "app/network_image_cache.h"
#include "support/fake_clock.h"
#include "support/small_tmpfs.h"
#include "support/temp_home.h"
#include "support/test_main.h"
#include "support/throwaway_ca.h"

namespace {

// Hands out its connections as TLS sockets with the test CA's certificate
// for 127.0.0.1.
class TlsListener : public QTcpServer {
protected:
    // QTcpServer calls this with the raw descriptor of each accepted connection. Encryption is
    // started before the socket is queued, so whoever takes it from nextPendingConnection() reads
    // plain bytes and needs no TLS code.
    void incomingConnection(qintptr descriptor) override {
        auto* socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        ThrowawayCa& ca = ThrowawayCa::forTests();
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(ca.certificate(ThrowawayCa::Server::Loopback));
        configuration.setPrivateKey(ca.key(ThrowawayCa::Server::Loopback));
        // The server asks the client for no certificate. The client's check of the server's
        // certificate is not affected by this.
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
        socket->setSslConfiguration(configuration);
        socket->startServerEncryption();
        // An override has to queue the socket itself; otherwise nextPendingConnection() would
        // return null and the request would never be read.
        addPendingConnection(socket);
    }
};

// A tiny HTTPS/1.1 responder on 127.0.0.1 that counts requests per path and
// keeps their headers. Every answer closes the connection.
class ImageServer : public QObject {
public:
    // One canned answer. The setters return *this so that they can be chained on a temporary;
    // route() copies the result into its table before the temporary dies.
    struct Route {
        explicit Route(QByteArray content = {}, int code = 200)
            : body(std::move(content)), status(code) {}
        Route& held() {
            hold = true;
            return *this;
        }
        Route& withoutLength() {
            noLength = true;
            return *this;
        }
        // Content-Length still names the whole body, so the client sees a connection that closes
        // before the promised bytes have come.
        Route& cutAfter(qsizetype bytes) {
            cut = bytes;
            return *this;
        }
        Route& header(const QByteArray& line) {
            extraHeaders += line + "\r\n";
            return *this;
        }

        QByteArray body;
        int status;
        QByteArray extraHeaders;
        bool hold = false;      // answer only on release()
        bool noLength = false;  // no Content-Length: the body ends at close
        qsizetype cut = -1;     // close after this many body bytes
    };

    ImageServer() {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal may stand for several waiting sockets, so the queue is
            // drained.
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        // No port is given, so the system picks a free one; url() reads it back, and servers of
        // different tests do not collide.
        if (!m_server.listen(QHostAddress::LocalHost)) qFatal("cannot listen on 127.0.0.1");
    }

    QString url(const QString& path) const {
        return QStringLiteral("https://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path);
    }
    void route(const QString& path, const Route& r) { m_routes.insert(path, r); }
    int hits(const QString& path) const { return m_hits.value(path); }
    // Lower-case header names of every request, in arrival order.
    QList<QHash<QByteArray, QByteArray>> requests() const { return m_requests; }

    // Answers every request held so far. The list is copied and emptied first, so a request held
    // while the answers go out waits for the next release() and does not change the list being
    // walked.
    void release() {
        const auto held = m_held;
        m_held.clear();
        for (const auto& [socket, path] : held) {
            if (socket) answer(socket, path);
        }
    }
    qsizetype heldCount() const { return m_held.size(); }

private:
    // Collects a request head that may arrive in several pieces: until the blank line is there,
    // the bytes stay in m_buffers and the next readyRead adds to them. Request bodies are not
    // read.
    void read(QTcpSocket* socket) {
        QByteArray& buffer = m_buffers[socket];
        buffer += socket->readAll();
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0) return;
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        // The pieces in lines are copies, so the buffer can go; the reference buffer dangles from
        // here on and must not be used.
        m_buffers.remove(socket);
        // "GET /a.png HTTP/1.1" gives "/a.png". A query stays part of the path, so "/a.png?v=2"
        // would be another route with its own count. value() yields an empty path for a malformed
        // line where an index would assert.
        const QString path = QString::fromLatin1(lines.value(0).split(' ').value(1));
        QHash<QByteArray, QByteArray> headers;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            // The split at '\n' leaves a '\r' on each line, which trimmed() takes off. Of a header
            // sent twice the last value stays.
            if (colon > 0)
                headers.insert(lines[i].left(colon).trimmed().toLower(),
                               lines[i].mid(colon + 1).trimmed());
        }
        // Recorded and counted before the hold is looked at, so hits() and requests() include
        // requests that still wait for an answer.
        m_requests.append(headers);
        ++m_hits[path];
        if (m_routes.value(path).hold) {
            m_held.append({QPointer<QTcpSocket>(socket), path});
        } else {
            answer(socket, path);
        }
    }

    // Looks the route up when answering, not when the request came: a held request gets whatever
    // route its path has at release(). A path without a route gets a 404.
    void answer(QTcpSocket* socket, const QString& path) {
        const Route r = m_routes.value(path, Route("not here", 404));
        QByteArray head = "HTTP/1.1 " + QByteArray::number(r.status) +
                          " X\r\nConnection: close\r\n" + "Content-Type: image/png\r\n" +
                          r.extraHeaders;
        if (!r.noLength) head += "Content-Length: " + QByteArray::number(r.body.size()) + "\r\n";
        socket->write(head + "\r\n");
        // With a body of 5000 bytes and cut at 10, the head promises 5000, 10 are sent and the
        // connection closes.
        socket->write(r.cut < 0 ? r.body : r.body.left(r.cut));
        // Closes only after the bytes written above have gone out, so the answer is not lost.
        socket->disconnectFromHost();
    }

    TlsListener m_server;
    QHash<QString, Route> m_routes;
    QHash<QString, int> m_hits;
    QHash<QTcpSocket*, QByteArray> m_buffers;
    QList<QHash<QByteArray, QByteArray>> m_requests;
    // QPointer, because a client may hang up before release(): the socket then deletes itself, the
    // pointer turns null and release() skips it.
    QList<std::pair<QPointer<QTcpSocket>, QString>> m_held;
};

// How a download ended: path on success, error on failure. While done is false both are empty, so
// done tells a pending download from a finished one.
struct Outcome {
    bool done = false;
    QString path;
    QString error;
};

// Both parameters are taken by value because they must live in the coroutine's frame across the
// wait; a reference would outlive the caller's argument. Only NetworkImageError is caught, so with
// another exception done stays false.
QCoro::Task<> collect(QCoro::Task<QString> task, std::shared_ptr<Outcome> out) {
    try {
        out->path = co_await task;
    } catch (const NetworkImageError& e) {
        out->error = QString::fromUtf8(e.what());
    }
    out->done = true;
}

// Drops the Task that collect() returns. A QCoro coroutine runs at once up to its first wait and
// goes on without its Task, and the shared Outcome stays alive for it even if the test has ended.
std::shared_ptr<Outcome> start(QCoro::Task<QString> task) {
    auto out = std::make_shared<Outcome>();
    collect(std::move(task), out);
    return out;
}

// Runs the event loop for up to 10 seconds of real time, which lets the server answer as well. On
// a timeout it warns and returns an Outcome with done still false and both strings empty.
std::shared_ptr<Outcome> await(QCoro::Task<QString> task) {
    auto out = start(std::move(task));
    if (!QTest::qWaitFor([&] { return out->done; }, 10000)) qWarning("download did not end");
    return out;
}

// A file that cannot be opened reads as empty, just as an empty file does.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Hidden files are listed too, so a partial download under a dot name would show up. The names
// come sorted, which is QDir's default.
QStringList filesIn(const QString& dir) {
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

// Returns the permission bits, or -1 when stat fails, which equals no real mode.
int modeOf(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

// 4008 bytes: the PNG signature and filler. The signature's length is given explicitly, and no
// test decodes the picture.
const QByteArray kImage = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(4000, 'p');

}  // namespace

// Qt Test runs the private slots as tests, initTestCase() before the others. A slot ending in
// _data fills the table from which the slot of the same name fetches one row per run.
class TestNetworkImageCache : public QObject {
    Q_OBJECT
private slots:
    // Adds the CA to the process-wide default TLS configuration. Without it the handshake with
    // ImageServer would fail, and with it every download these tests expect to succeed.
    void initTestCase() {
        // The cache's own manager trusts what the process trusts.
        QSslConfiguration trusted = QSslConfiguration::defaultConfiguration();
        trusted.addCaCertificate(ThrowawayCa::forTests().caCertificate());
        QSslConfiguration::setDefaultConfiguration(trusted);
    }

    void downloadsIntoFileNamedByAddress() {
        TempHome home;
        ImageServer server;
        server.route("/frame.png", ImageServer::Route(kImage));
        NetworkImageCache cache;
        const QString url = server.url("/frame.png");

        QVERIFY(!cache.lookup(url));
        const auto out = await(cache.download(url));
        QCOMPARE(out->error, QString());
        // No directory is set here, so the default one is used. The file name is the SHA-256 of
        // the address's UTF-8 bytes as hex, without an extension.
        const QString expected =
            home.cache() + "/network_images/" +
            QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Sha256).toHex();
        QCOMPARE(out->path, expected);
        QCOMPARE(readFile(out->path), kImage);
        QCOMPARE(cache.lookup(url), std::optional<QString>(expected));
        // What guests were shown is the booth's user's only.
        QCOMPARE(modeOf(out->path), 0600);
        QCOMPARE(modeOf(home.cache() + "/network_images"), 0700);

        // The key is the address text exactly; a lookup never asks the server.
        QVERIFY(!cache.lookup(url + "?v=2"));
        QCOMPARE(server.hits("/frame.png"), 1);
    }

    void sameAddressAskedTwiceDownloadsOnce() {
        QTemporaryDir dir;
        ImageServer server;
        server.route("/a.png", ImageServer::Route(kImage).held());
        server.route("/b.png", ImageServer::Route("other").held());
        NetworkImageCache cache;
        cache.setDirectory(dir.path());

        const auto first = start(cache.download(server.url("/a.png")));
        const auto second = start(cache.download(server.url("/a.png")));
        const auto other = start(cache.download(server.url("/b.png")));
        // Three callers but two requests: the second ask for /a.png joins the download under way.
        // Holding the answers keeps both downloads open long enough to see this.
        QTRY_COMPARE(server.heldCount(), 2);
        QCOMPARE(cache.runningDownloads(), 2);
        server.release();
        QTRY_VERIFY(first->done && second->done && other->done);

        QCOMPARE(first->error, QString());
        QCOMPARE(second->error, QString());
        QCOMPARE(second->path, first->path);
        QCOMPARE(readFile(first->path), kImage);
        QCOMPARE(readFile(other->path), QByteArray("other"));
        QCOMPARE(server.hits("/a.png"), 1);
        QCOMPARE(server.hits("/b.png"), 1);
        QCOMPARE(cache.runningDownloads(), 0);

        // A fresh copy is served without asking again.
        const auto again = await(cache.getSingleFile(server.url("/a.png")));
        QCOMPARE(again->path, first->path);
        QCOMPARE(server.hits("/a.png"), 1);
    }

    void failedDownloadLeavesNoFile_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("noLength");
        QTest::addColumn<int>("cutAfter");
        // A part of the expected message. The empty string is contained in any message, so such a
        // row asks only that there is one.
        QTest::addColumn<QString>("error");
        QTest::newRow("not found")
            << 404 << QByteArray("<html>missing</html>") << false << -1 << "HTTP 404";
        QTest::newRow("server error") << 500 << QByteArray("oops") << false << -1 << "HTTP 500";
        // An answer without a body is a failure even under a success status, or an empty file
        // would be stored as an image.
        QTest::newRow("no content") << 204 << QByteArray() << false << -1 << "empty answer";
        QTest::newRow("empty body") << 200 << QByteArray() << false << -1 << "empty answer";
        QTest::newRow("cut short") << 200 << kImage << false << 100 << "";
        // 3000 bytes against the cap of 2048 set below. Here Content-Length gives the size away;
        // in the next row there is none, so the excess shows only as the bytes come in.
        QTest::newRow("declared too large")
            << 200 << QByteArray(3000, 'x') << false << -1 << "larger than";
        QTest::newRow("streams past the cap")
            << 200 << QByteArray(3000, 'x') << true << -1 << "larger than";
    }
    void failedDownloadLeavesNoFile() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, noLength);
        QFETCH(int, cutAfter);
        QFETCH(QString, error);
        QTemporaryDir dir;
        ImageServer server;
        ImageServer::Route route(body, status);
        if (noLength) route.withoutLength();
        if (cutAfter >= 0) route.cutAfter(cutAfter);
        server.route("/img", route);
        NetworkImageCache cache;
        cache.setDirectory(dir.path());
        cache.setMaxBytes(2048);

        const auto out = await(cache.download(server.url("/img")));
        QVERIFY(out->done);
        QVERIFY2(!out->error.isEmpty(), qPrintable(out->path));
        QVERIFY2(out->error.contains(error), qPrintable(out->error));
        QVERIFY(!cache.lookup(server.url("/img")));
        // Neither the final file nor a partial one may stay behind.
        QCOMPARE(filesIn(dir.path()), QStringList());
    }

    void unreachableHostFails() {
        QTemporaryDir dir;
        quint16 port = 0;
        {
            // Takes a free port from the system and gives it back at the end of the block, so a
            // connection to it is refused as long as nothing else takes the port.
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost));
            port = closed.serverPort();
        }
        NetworkImageCache cache;
        cache.setDirectory(dir.path());
        const auto out =
            await(cache.download(QStringLiteral("https://127.0.0.1:%1/x.png").arg(port)));
        QVERIFY(!out->error.isEmpty());
        QCOMPARE(filesIn(dir.path()), QStringList());
    }

    void refusesOtherSchemes_data() {
        QTest::addColumn<QString>("url");
        QTest::newRow("local file") << "file:///etc/passwd";
        QTest::newRow("ftp") << "ftp://127.0.0.1/a.png";
        // The scheme is right but there is no host to ask, so this is refused like a wrong scheme.
        QTest::newRow("no host") << "https:///a.png";
        QTest::newRow("empty") << "";
        QTest::newRow("relative key") << "upload/2025/a.png";
        QTest::newRow("plain http") << "http://127.0.0.1/a.png";
        QTest::newRow("plain http, upper case") << "HTTP://127.0.0.1/a.png";
    }
    void refusesOtherSchemes() {
        QFETCH(QString, url);
        TempHome home;
        LogService::instance().init();
        QTemporaryDir dir;
        NetworkImageCache cache;
        cache.setDirectory(dir.path());
        const auto out = await(cache.download(url));
        QVERIFY2(out->error.contains("not an https image address"), qPrintable(out->error));
        QCOMPARE(filesIn(dir.path()), QStringList());
        // Nor is a copy an earlier version kept for it served.
        {
            // filePathFor() names a file for a refused address too. Planting one there shows that
            // lookup() and getSingleFile() judge the address before they look at the disk.
            QFile old(cache.filePathFor(url));
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write(kImage);
        }
        QVERIFY(!cache.lookup(url));
        QVERIFY(await(cache.getSingleFile(url))->error.contains("not an https image address"));
        QVERIFY(readFile(LogService::instance().logFilePath())
                    .contains("[NetworkImageCache] ⚠️ not an https image address, not downloaded: "));
        LogService::instance().reset();
    }

    void imageRequestsCarryNoCookie() {
        QTemporaryDir dir;
        ImageServer server;
        server.route("/qr.png", ImageServer::Route(kImage).header("Set-Cookie: tracker=1; Path=/"));
        server.route("/probe", ImageServer::Route("ok"));

        // A manager holding a session cookie for the image host, as a shared
        // manager of the booth would.
        QNetworkAccessManager manager;
        QNetworkCookie session("SESSION", "secret-session-value");
        session.setDomain("127.0.0.1");
        session.setPath("/");
        manager.cookieJar()->insertCookie(session);

        // The fixture can see a cookie when one is sent.
        std::unique_ptr<QNetworkReply> probe(
            manager.get(QNetworkRequest(QUrl(server.url("/probe")))));
        QTRY_VERIFY(probe->isFinished());
        QCOMPARE(server.requests().value(0).value("cookie"),
                 QByteArray("SESSION=secret-session-value"));

        NetworkImageCache cache;
        cache.setDirectory(dir.path());
        cache.setNetworkAccessManager(&manager);
        const auto out = await(cache.download(server.url("/qr.png")));
        QCOMPARE(out->error, QString());
        QCOMPARE(server.requests().size(), 2);
        // Request 0 was the probe, request 1 is the image. The probe went through the same manager
        // with its cookie, so the missing header here comes from the cache's request.
        QVERIFY(!server.requests().at(1).contains("cookie"));
        const auto kept = manager.cookieJar()->cookiesForUrl(QUrl(server.url("/")));
        // The image's answer tried to set "tracker"; the jar must still hold the session cookie
        // alone.
        QCOMPARE(kept.size(), 1);
        QCOMPARE(kept.first().name(), QByteArray("SESSION"));
    }

    void staleCopyIsRefreshedAndServedWhenRefreshFails_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("refresh succeeds") << 200 << QByteArray("new frame");
        QTest::newRow("refresh refused") << 503 << QByteArray("old frame");
    }
    void staleCopyIsRefreshedAndServedWhenRefreshFails() {
        QFETCH(int, status);
        QFETCH(QByteArray, expected);
        QTemporaryDir dir;
        ImageServer server;
        server.route("/f.png",
                     ImageServer::Route(
                         status == 200 ? QByteArray("new frame") : QByteArray("busy"), status));
        NetworkImageCache cache;
        cache.setDirectory(dir.path());
        // 24 hours, while the planted copy below is dated two days back, so it counts as stale.
        cache.setMaxAgeMs(24LL * 3600 * 1000);
        const QString url = server.url("/f.png");
        {
            QFile old(cache.filePathFor(url));
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("old frame");
            // The bytes must reach the file before its time is set; written out at close, they
            // would move the modification time back to now and the copy would look fresh.
            old.flush();
            old.setFileTime(QDateTime::currentDateTime().addDays(-2),
                            QFileDevice::FileModificationTime);
        }

        // lookup() returns a copy whatever its age; it is getSingleFile() that tries to refresh
        // it.
        QCOMPARE(readFile(*cache.lookup(url)), QByteArray("old frame"));
        const auto out = await(cache.getSingleFile(url));
        // No error in either row: when the server answers 503, the caller gets the old copy
        // instead of a failure.
        QCOMPARE(out->error, QString());
        QCOMPARE(readFile(out->path), expected);
        QCOMPARE(server.hits("/f.png"), 1);
        QCOMPARE(filesIn(dir.path()).size(), 1);
    }

    void failedRefreshOfDownloadKeepsTheOlderFileWhole() {
        QTemporaryDir dir;
        ImageServer server;
        server.route("/f.png", ImageServer::Route(kImage));
        NetworkImageCache cache;
        cache.setDirectory(dir.path());
        const QString url = server.url("/f.png");
        QCOMPARE(await(cache.download(url))->error, QString());

        // Replaces the route for the second round. download() asks the server even though a copy
        // is stored, and this answer breaks off after 10 of 5000 bytes.
        server.route("/f.png", ImageServer::Route(QByteArray(5000, 'n')).cutAfter(10));
        const auto out = await(cache.download(url));
        QVERIFY(!out->error.isEmpty());
        QCOMPARE(readFile(*cache.lookup(url)), kImage);
        QCOMPARE(filesIn(dir.path()).size(), 1);
    }

    // On a cache folder that fills up (a small tmpfs, as root): a download
    // smaller than Qt's write buffer fails with the full disk's words, and
    // the older copy stays whole, never an empty file served as the image.
    void aFullDiskKeepsTheOlderFileWhole() {
        QTemporaryDir dir;
        SmallTmpfs fs(dir.path() + "/cache");
        SKIP_WITHOUT_TMPFS(fs);
        ImageServer server;
        server.route("/f.png", ImageServer::Route(kImage));
        NetworkImageCache cache;
        cache.setDirectory(fs.path());
        const QString url = server.url("/f.png");
        QCOMPARE(await(cache.download(url))->error, QString());
        // Filled only after the first download, so that there is an older copy to lose.
        QVERIFY(fs.fill());

        server.route("/f.png", ImageServer::Route(QByteArray(3000, 'n')));
        const auto out = await(cache.download(url));
        QCOMPARE(out->error, QStringLiteral("cannot write cache file: 存储空间不足"));
        QCOMPARE(readFile(*cache.lookup(url)), kImage);
        QStringList files = filesIn(fs.path());
        // The file that takes up the space is no cache entry and is left out of the count.
        files.removeAll(".filler");
        QCOMPARE(files.size(), 1);
    }

    void stalledDownloadTimesOut() {
        ScopedFakeClock clock;
        QTemporaryDir dir;
        ImageServer server;
        server.route("/slow.png", ImageServer::Route(kImage).held());
        NetworkImageCache cache;
        cache.setDirectory(dir.path());

        const auto out = start(cache.download(server.url("/slow.png")));
        // The answer is never released, so only the moving fake clock can end the download; the
        // test does not sit through the real timeout.
        QVERIFY(clock->runUntil([&] { return out->done; }));
        QVERIFY2(out->error.contains("stalled"), qPrintable(out->error));
        // The first delay asked of the clock is the stall timeout itself, which pins its length
        // and not just that it fires.
        QCOMPARE(clock->requestedDelays().value(0), NetworkImageCache::kDefaultStallTimeoutMs);
        QCOMPARE(filesIn(dir.path()), QStringList());
    }

    // Past the cap the files used longest ago go, after every write; a
    // lookup counts as a use, and the file just written always stays.
    void leastRecentlyUsedFilesGoAfterWrites() {
        ScopedFakeClock clock;
        QTemporaryDir dir;
        ImageServer server;
        for (const char* name : {"/a", "/b", "/c", "/d", "/big"}) {
            server.route(name, ImageServer::Route(
                                   QByteArray(name == QByteArray("/big") ? 2500 : 1000, 'x')));
        }
        NetworkImageCache cache;
        cache.setDirectory(dir.path());
        // Three files of 1000 bytes fill this exactly; a total equal to the cap evicts nothing.
        cache.setCapacityBytes(3000);
        for (const char* name : {"/a", "/b", "/c"}) {
            QCOMPARE(await(cache.download(server.url(name)))->error, QString());
            // Gives each use its own time, so the order of eviction is definite.
            clock->advance(1000);
        }
        QCOMPARE(cache.cachedBytes(), 3000);
        QVERIFY(cache.lookup(server.url("/a")));  // "a" is now the most recent
        clock->advance(1000);

        // The total would be 4000. Last uses are b at 1000 ms, c at 2000, a at 3000 through the
        // lookup, and d now, so b goes and 3000 bytes remain.
        QCOMPARE(await(cache.download(server.url("/d")))->error, QString());
        QVERIFY(cache.lookup(server.url("/a")));
        QVERIFY(!cache.lookup(server.url("/b")));
        QVERIFY(cache.lookup(server.url("/c")));
        QVERIFY(cache.lookup(server.url("/d")));
        QCOMPARE(filesIn(dir.path()).size(), 3);
        QCOMPARE(cache.cachedBytes(), 3000);

        // A file nearly as large as the cap pushes out all but itself.
        clock->advance(1000);
        // 3000 + 2500 = 5500 bytes. Dropping two old files leaves 3500, still over 3000, so the
        // third goes as well.
        QCOMPARE(await(cache.download(server.url("/big")))->error, QString());
        QCOMPARE(filesIn(dir.path()), QStringList{NetworkImageCache::cacheKey(server.url("/big"))});
        QCOMPARE(cache.cachedBytes(), 2500);
    }

    // At start-up the folder is read as an earlier run left it: its order of
    // use (kept in the files' access times), and files the cache does not
    // know, which age out like any other.
    void startUpTrimKeepsTheOrderOfTheEarlierRun() {
        ScopedFakeClock clock;
        QTemporaryDir dir;
        ImageServer server;
        for (const char* name : {"/a", "/b", "/c"})
            server.route(name, ImageServer::Route(QByteArray(1000, 'x')));
        {
            // Lives in its own block so that it is gone before the second cache opens the folder;
            // what that one knows of the order must come from the files.
            NetworkImageCache earlier;
            earlier.setDirectory(dir.path());
            for (const char* name : {"/a", "/b", "/c"}) {
                QCOMPARE(await(earlier.download(server.url(name)))->error, QString());
                clock->advance(60000);
            }
            QVERIFY(earlier.lookup(server.url("/a")));
        }
        {
            QFile leftover(dir.path() + "/partial-download.tmp");
            QVERIFY(leftover.open(QIODevice::WriteOnly));
            leftover.write(QByteArray(1000, 'p'));
            // Flushed first, since a later write would overwrite the times set below.
            leftover.flush();
            const QDateTime longAgo = clock->now().addDays(-40);
            QVERIFY(leftover.setFileTime(longAgo, QFileDevice::FileModificationTime));
            QVERIFY(leftover.setFileTime(longAgo, QFileDevice::FileAccessTime));
        }

        NetworkImageCache cache;
        cache.setDirectory(dir.path());
        cache.setCapacityBytes(2000);
        // Setting a capacity removes nothing by itself: all four files of 1000 bytes are still
        // there until trim().
        QCOMPARE(cache.cachedBytes(), 4000);
        // From oldest use to newest: the leftover (40 days back), b, c, a. Dropping the first two
        // brings 4000 down to 2000.
        cache.trim();
        QStringList expected{NetworkImageCache::cacheKey(server.url("/a")),
                             NetworkImageCache::cacheKey(server.url("/c"))};
        // filesIn() sorts by name, and the order of the hashes is not known beforehand.
        expected.sort();
        QCOMPARE(filesIn(dir.path()), expected);
        QCOMPARE(cache.cachedBytes(), 2000);
        QCOMPARE(server.hits("/a"), 1);
    }

    void destroyingTheCacheEndsWaitingCallers() {
        QTemporaryDir dir;
        ImageServer server;
        server.route("/held.png", ImageServer::Route(kImage).held());
        auto cache = std::make_unique<NetworkImageCache>();
        cache->setDirectory(dir.path());
        const auto out = start(cache->download(server.url("/held.png")));
        // Waits until the request has reached the server, so the cache is destroyed in the middle
        // of a download and not before it began.
        QTRY_COMPARE(server.heldCount(), 1);
        cache.reset();
        // The waiting coroutine has to be resumed with an error; if it were just abandoned, done
        // would never turn true.
        QTRY_VERIFY(out->done);
        QVERIFY(out->error.contains("cancelled"));
        QCOMPARE(filesIn(dir.path()), QStringList());
    }
};

// The .moc include that follows is needed because the Q_OBJECT class is declared in a source file,
// not in a header.
LUMORA_TEST_MAIN(TestNetworkImageCache)
#include "tst_network_image_cache.moc"
