/*
 * Tests the console's embedded admin page, from the plain rule functions (address, message, file
 * name, file content) up to a live web view fed by a fake backend. In the live tests a click on
 * the page's file input posts a message to the host, which runs a scripted picker, prepares the
 * file and puts it back into the page. The page's own change listener records what arrived, and
 * the test reads that record through JavaScript. The web view module's directory is shared by the
 * whole process, so the test that points it at an empty folder comes first and sets it back.
 */
#include <QAbstractButton>
#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "app/app_router.h"
#include "console/ui/admin_web_view_screen.h"
#include "console_fixture.h"
#include "platform/web_view_module.h"
#include "support/test_main.h"

namespace Rules = AdminWebViewRules;

namespace {

// An admin page with a file input whose change listener writes down what it
// got: name, type, size and the first four bytes.
const QByteArray kAdminPage =
    "<!doctype html>\n"
    "<html><head><meta charset=\"utf-8\"><title>admin</title>\n"
    "<style>body{background:white;font:24px "
    "sans-serif;padding:40px}.crop-box{width:300px;height:200px;border:3px dashed "
    "blueviolet}</style>\n"
    "</head><body><h1>活动管理 Activities</h1><div class=\"crop-box\">crop</div>\n"
    "<input type=\"file\" id=\"upload\">\n"
    "<script>\n"
    "window.received = ''; window.changes = 0;\n"
    "document.getElementById('upload').addEventListener('change', function (e) {\n"
    "  window.changes++;\n"
    "  var file = e.target.files[0];\n"
    "  file.arrayBuffer().then(function (b) {\n"
    "    window.received = [file.name, file.type, file.size, Array.prototype.join.call(new "
    "Uint8Array(b).slice(0, 4), ',')].join('|');\n"
    "  });\n"
    "});\n"
    "</script></body></html>";

// Has the same file input as the admin page but no script of its own, so a hook found in this page
// could only have come from the host.
const QByteArray kForeignPage =
    "<!doctype html><html><body><h1>elsewhere</h1>\n"
    "<input type=\"file\" id=\"upload\"></body></html>";

// Returns a one-colour picture written in the given Qt image format, such as "JPG" or "BMP". The
// default size of 40 by 30 is what pageFile looks for after the conversion, so the two change
// together.
QByteArray encoded(const char* format, QSize size = {40, 30}) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(0x7C, 0x4D, 0xFF));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// The length 24 is given because the data starts with a zero byte, where a plain C string would
// end. The literal is split after \x18 because the f of "ftyp" is a hex digit and would be read as
// part of the escape. With the 200 filler bytes the whole is 224 bytes long, and its first four
// read 0,0,0,24.
const QByteArray kVideoBytes = QByteArray(
                                   "\x00\x00\x00\x18"
                                   "ftypmp42\x00\x00\x00\x00mp42isom",
                                   24) +
                               QByteArray(200, 'v');

// A control that cannot start.
class FailingControl : public WebViewControl {
public:
    QCoro::Task<> initialize() override {
        throw std::runtime_error("no engine");
        // Never reached, but it makes the function a coroutine: the exception is then kept in the
        // task and comes out where the task is awaited, instead of leaving the call itself.
        co_return;
    }
    QCoro::Task<> denyPopupWindows() override { co_return; }
    void restrictNavigationTo(const QString&) override {}
    QCoro::Task<> loadUrl(const QUrl&) override { co_return; }
    QCoro::Task<QVariant> executeScript(const QString&) override { co_return QVariant(); }
    QUrl currentUrl() const override { return {}; }
    QCoro::Task<> dispose() override { co_return; }
    QWidget* view() const override { return nullptr; }
};

// A console on a fake backend that serves the admin page under two paths and the foreign page
// under a third. The file picker is replaced by one that answers from pickPath, so a test sets
// pickPath before the click and reads picks and pickedType after it.
struct WebViewFixture : ConsoleFixture {
    explicit WebViewFixture(const QString& language = QStringLiteral("zh"))
        : ConsoleFixture(language) {
        backend.serveFile("/activities/manager", kAdminPage, "text/html; charset=utf-8");
        backend.serveFile("/photo_wall_carousel.html", kAdminPage, "text/html; charset=utf-8");
        backend.serveFile("/foreign.html", kForeignPage, "text/html; charset=utf-8");
        // Puts a screen below the web view, which closing() expects to come back to.
        router().go(QStringLiteral("/logs"));
        settle();
    }

    // Opens "/admin_webview" and waits until its page is shown.
    AdminWebViewScreen* open(const QVariantMap& extra = {}, bool waitForPage = true) {
        router().push(QStringLiteral("/admin_webview"), extra);
        // The cast gives null when the route led to some other screen; open() then returns null
        // and the caller's QVERIFY fails.
        screen = qobject_cast<AdminWebViewScreen*>(router().currentScreen());
        if (!screen) return nullptr;
        // Set on the new view before any test clicks. An empty pickPath answers nullopt, which
        // stands for a cancelled picker.
        screen->webView()->setFilePicker(
            [this](PickFileType type, const QStringList&) -> QCoro::Task<std::optional<QString>> {
                ++picks;
                pickedType = type;
                co_return pickPath.isEmpty() ? std::nullopt : std::optional<QString>(pickPath);
            });
        // Waits up to a minute for the control to be initialized and the loading state to end. On
        // a timeout the caller gets null, although screen stays set.
        if (waitForPage &&
            !QTest::qWaitFor(
                [this] { return screen->webView()->isInitialized() && !screen->isLoading(); },
                60000)) {
            return nullptr;
        }
        return screen;
    }
    WebViewControl* control() const { return screen->webView()->control(); }
    // Runs a script in the shown page and waits for its result. A run without a value gives an
    // invalid QVariant, which converts to an empty string, 0 or false.
    QVariant js(const QString& script) {
        auto outcome = run(control()->executeScript(script));
        return outcome.value.value_or(QVariant());
    }
    QString adminPage() const {
        return backend.adminOrigin() + QStringLiteral("/activities/manager");
    }
    // Lets the page and the host exchange what they have queued.
    static void roundTrips(int ms = 800) { QTest::qWait(ms); }

    AdminWebViewScreen* screen = nullptr;
    int picks = 0;
    // Starts as a type the page's picker is not expected to ask for, so a later media value can
    // only come from a real call.
    PickFileType pickedType = PickFileType::custom;
    QString pickPath;
};

}  // namespace

// Qt Test runs the private slots in the order they are declared, after initTestCase, and runs a
// slot once for each row of its _data partner. Tests that load the module therefore have to stay
// below missingModule.
class TstAdminWebView : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { WebViewModule::setDirectory(QStringLiteral(LUMORA_WEBENGINE_MODULE_DIR)); }

    // Without its module the web view is not made and the reason says why;
    // the next attempt loads the module once it is there. First, before
    // any test has loaded it.
    void missingModule() {
        QTemporaryDir empty;
        WebViewModule::setDirectory(empty.path());
        QString reason;
        QVERIFY(!WebViewModule::makeControl(&reason));
        QVERIFY2(reason.contains(QLatin1String("library not found")), qPrintable(reason));
        // The directory outlives this test, so it has to point at the real module again for the
        // tests that follow.
        WebViewModule::setDirectory(QStringLiteral(LUMORA_WEBENGINE_MODULE_DIR));
        auto control = WebViewModule::makeControl(&reason);
        QVERIFY2(control, qPrintable(reason));
        // The same string still held the text of the failed attempt, so a successful one has to
        // clear it.
        QVERIFY(reason.isEmpty());
    }

    // The route's address: an admin page as given, anything else the
    // admin origin's default page.
    void address_data() {
        QTest::addColumn<QVariantMap>("extra");  // "@" / "#" stand for the admin / app origin
        QTest::addColumn<QString>("expected");
        const QString home = QStringLiteral("@/activities/manager");
        QTest::newRow("no url") << QVariantMap{} << home;
        // This row and the next two hold a url that is not a string: each must fall back to the
        // default page rather than be converted to text.
        QTest::newRow("null url") << QVariantMap{{"url", QVariant()}} << home;
        QTest::newRow("map url") << QVariantMap{{"url", QVariantMap{{"a", 1}}}} << home;
        QTest::newRow("number url") << QVariantMap{{"url", 5}} << home;
        QTest::newRow("not an address") << QVariantMap{{"url", "::nothing::"}} << home;
        // The one row that keeps its own address: it is on the admin origin, and its query must
        // survive along with the path.
        QTest::newRow("photo wall")
            << QVariantMap{{"url", "@/photo_wall_carousel.html?productId=a%26b"}}
            << "@/photo_wall_carousel.html?productId=a%26b";
        QTest::newRow("app origin") << QVariantMap{{"url", "#/foreign.html"}} << home;
        QTest::newRow("file address") << QVariantMap{{"url", "file:///etc/passwd"}} << home;
        // The path matches the default page, but the scheme and the port do not, so the origin is
        // a different one.
        QTest::newRow("same host, http")
            << QVariantMap{{"url", "http://127.0.0.1/activities/manager"}} << home;
    }
    void address() {
        QFETCH(QVariantMap, extra);
        QFETCH(QString, expected);
        const QString admin = QStringLiteral("https://127.0.0.1:4431");
        for (auto it = extra.begin(); it != extra.end(); ++it) {
            // Rows whose url is a map, a number or null are passed on untouched. In strings "@"
            // becomes the origin on port 4431 and "#" the one on 4432, so a row cannot use "#" for
            // a fragment.
            if (it->typeId() == QMetaType::QString) {
                *it = it->toString()
                          .replace("@", admin)
                          .replace("#", QStringLiteral("https://127.0.0.1:4432"));
            }
        }
        // Compared in encoded form, so the %26 in the product id must come through as it is.
        // Decoded to "&" it would cut the value a&b short and start a new query key.
        QCOMPARE(Rules::addressFor(extra, admin).toString(QUrl::FullyEncoded),
                 QString(expected).replace("@", admin));
    }

    void messages_data() {
        QTest::addColumn<QString>("json");
        QTest::addColumn<bool>("picker");
        QTest::newRow("file picker") << "{\"action\":\"file_picker\"}" << true;
        QTest::newRow("with more keys") << "{\"action\":\"file_picker\",\"x\":[1]}" << true;
        QTest::newRow("other action") << "{\"action\":\"open\"}" << false;
        QTest::newRow("action not text") << "{\"action\":5}" << false;
        QTest::newRow("text message") << "\"file_picker\"" << false;
        // Holds a valid request inside a list; the message itself has to be the object.
        QTest::newRow("list") << "[{\"action\":\"file_picker\"}]" << false;
        QTest::newRow("malformed") << "{\"action\":\"file_picker\"" << false;
        // Well-formed and with the right action, so its length of more than 70000 characters is
        // the sole ground for refusing it.
        QTest::newRow("too long") << "{\"action\":\"file_picker\",\"pad\":\"" +
                                         QString(70000, 'x') + "\"}"
                                  << false;
    }
    void messages() {
        QFETCH(QString, json);
        QFETCH(bool, picker);
        QCOMPARE(Rules::isFilePickerRequest(json), picker);
    }

    void pngName_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("upper-case jpeg") << "photo.JPG"
                                         << "photo.png";
        QTest::newRow("no extension") << "scan"
                                      << "scan.png";
        // Just the last extension is replaced, so ".tar" stays.
        QTest::newRow("two extensions") << "a.tar.gz"
                                        << "a.tar.png";
        // The dot already there is used again; the result must not be "frame..png".
        QTest::newRow("trailing dot") << "frame."
                                      << "frame.png";
    }
    void pngName() {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QCOMPARE(Rules::pngName(name), expected);
    }

    // What a picked file becomes in the page: a picture that is no PNG is
    // made a real PNG; a PNG and anything else go in as they are.
    void pageFile_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("pageName");
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("unchanged");
        QTest::newRow("jpeg") << "photo.JPG" << encoded("JPG") << "photo.png"
                              << "image/png" << false;
        // The name has no extension, so it takes the bytes to show that this is a picture to
        // convert.
        QTest::newRow("bmp") << "scan" << encoded("BMP") << "scan.png"
                             << "image/png" << false;
        QTest::newRow("png") << "x.png" << encoded("PNG") << "x.png"
                             << "image/png" << true;
        QTest::newRow("video") << "clip.mp4" << kVideoBytes << "clip.mp4"
                               << "video/mp4" << true;
    }
    void pageFile() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, pageName);
        QFETCH(QString, type);
        QFETCH(bool, unchanged);
        QTemporaryDir dir;
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        // Closed before the rule reads the file by its path, because written bytes may still sit
        // in the buffer until then.
        file.close();
        const AdminPageFile page = Rules::pageFileFor(file.fileName());
        QCOMPARE(page.name, pageName);
        QCOMPARE(page.type, type);
        if (unchanged) {
            // Byte for byte the same, which a PNG decoded and saved again need not be.
            QCOMPARE(page.bytes, bytes);
        } else {
            // The signature shows that the content was converted and not merely renamed; decoding
            // it at 40 by 30 shows that the picture is whole and was not scaled.
            QVERIFY(page.bytes.startsWith("\x89PNG"));
            QCOMPARE(QImage::fromData(page.bytes, "PNG").size(), QSize(40, 30));
        }
        // The script carries the name as a JSON string, whatever it holds.
        const QString script = Rules::fileScript({QStringLiteral("a\"b'</script>.png"), type, "x"});
        // The single byte "x" is eA== in base64. The double quote in the name must be escaped, or
        // it would end the JSON string early. The match also fixes the key order: data, name,
        // type.
        QVERIFY(script.contains("{\"data\":\"eA==\",\"name\":\"a\\\"b'</script>.png\",\"type\":\"" +
                                type + "\"}"));
    }

    // A picture that does not decode, or a file past the cap, is refused
    // with a reason instead of going in half-made.
    void pageFileRefused_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("broken jpeg")
            << "photo.jpg" << QByteArray("\xFF\xD8\xFF\xE0 not a picture", 20);
        // An empty name tells the test to write no file, so the path leads to nothing.
        QTest::newRow("missing") << "" << QByteArray();
    }
    void pageFileRefused() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QTemporaryDir dir;
        QString path = dir.filePath("missing.jpg");
        if (!name.isEmpty()) {
            // The file lives in this block alone: its destructor closes it and writes out the
            // bytes before the rule opens the path below.
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
            path = file.fileName();
        }
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, Rules::pageFileFor(path));
    }

    // The click hook stays single when the script runs twice in one
    // document: one click, one message, one picker; the file reaches the
    // page as the table above says.
    void pickIntoPage_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("received");  // name|type|size|head, "*" any size
        // 137,80,78,71 is the start of the PNG signature, so the page got converted bytes and not
        // the JPEG. The size is left open because it depends on the PNG encoder.
        QTest::newRow("jpeg") << "photo.JPG" << encoded("JPG")
                              << "photo.png|image/png|*|137,80,78,71";
        // Goes in unconverted, so the size is known exactly: the row expects
        // "clip.mp4|video/mp4|224|0,0,0,24".
        QTest::newRow("video")
            << "clip.mp4" << kVideoBytes
            << QStringLiteral("clip.mp4|video/mp4|%1|0,0,0,24").arg(kVideoBytes.size());
    }
    void pickIntoPage() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, received);
        WebViewFixture f;
        QVERIFY2(f.started, qPrintable(f.backend.errorText()));
        QTemporaryDir dir;
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        f.pickPath = file.fileName();
        QVERIFY(f.open({{"url", f.adminPage()}}));
        // The host has already run its script in the page by itself; the next line runs it a
        // second time in the same document.
        QCOMPARE(f.js("window._lumoraFileHookInstalled === true").toBool(), true);
        f.js(Rules::pageScript());
        // Both spies are made before the click, since a spy records just the signals sent after it
        // exists.
        QSignalSpy messages(f.control(), &WebViewControl::webMessageReceived);
        QSignalSpy delivered(f.screen->webView(), &AdminWebView::fileDelivered);
        f.js("document.querySelector('input[type=file]').click()");
        QVERIFY(QTest::qWaitFor([&] { return !delivered.isEmpty(); }, 20000));
        // The wait gives a second message or picker time to show up before they are counted;
        // checking at once could miss it.
        WebViewFixture::roundTrips();
        QCOMPARE(messages.size(), 1);
        QCOMPARE(f.picks, 1);
        QCOMPARE(f.pickedType, PickFileType::media);
        // The listener reads the file asynchronously and fills window.received later than the
        // change event, so the result has to be polled.
        QVERIFY(
            QTest::qWaitFor([&] { return !f.js("window.received").toString().isEmpty(); }, 10000));
        const QStringList got = f.js("window.received").toString().split('|');
        const QStringList want = received.split('|');
        // Checked first, because the lines below index four parts.
        QCOMPARE(got.size(), 4);
        QCOMPARE(got[0], want[0]);
        QCOMPARE(got[1], want[1]);
        if (want[2] != "*") QCOMPARE(got[2], want[2]);
        QCOMPARE(got[3], want[3]);
        QCOMPARE(f.js("window.changes").toInt(), 1);
    }

    // A cancelled picker leaves the page's input as it was.
    void cancelledPick() {
        WebViewFixture f;
        QVERIFY(f.open());
        // pickPath is still empty here, so the picker answers with no file.
        f.js("document.querySelector('input[type=file]').click()");
        QVERIFY(QTest::qWaitFor([&] { return f.picks == 1; }, 10000));
        WebViewFixture::roundTrips();
        // The picking state must end on a cancel too, not just after a delivery.
        QVERIFY(!f.screen->webView()->isPicking());
        QCOMPARE(f.js("window.changes").toInt(), 0);
    }

    // Pages of another origin: no navigation there, and when one is shown
    // anyway it gets no script and its messages open nothing. Pop-ups stay
    // denied.
    void foreignOrigin() {
        WebViewFixture f;
        QVERIFY(f.open());
        const QString foreign = f.backend.origin() + QStringLiteral("/foreign.html");
        f.js(QStringLiteral("location.href = '%1'").arg(foreign));
        WebViewFixture::roundTrips(1500);
        // The page tried to leave by itself; the address must not change, and the zero request
        // count shows that the foreign page was not even fetched.
        QCOMPARE(f.control()->currentUrl().toString(), f.adminPage());
        QCOMPARE(f.backend.requestCount("/foreign.html"), 0);

        // Uses a page of the admin origin on purpose: pop-ups are refused even where navigation
        // would be allowed. The zero count below shows that nothing was loaded behind the null
        // result.
        QVERIFY(f.js(QStringLiteral("window.open('%1/photo_wall_carousel.html') === null")
                         .arg(f.backend.adminOrigin()))
                    .toBool());
        WebViewFixture::roundTrips();
        QCOMPARE(f.backend.requestCount("/photo_wall_carousel.html"), 0);

        // The app origin's page plays one that got past the rule.
        f.control()->restrictNavigationTo(QString());
        // Loaded through the control directly, because the page's own attempt above was stopped.
        // The address is then checked, so that the rest really runs on the foreign page.
        QVERIFY(f.run(f.control()->loadUrl(QUrl(foreign))).done);
        QCOMPARE(f.control()->currentUrl().toString(), foreign);
        WebViewFixture::roundTrips();
        // typeof gives the text "undefined" for a missing name, which a script that returned
        // nothing could not produce.
        QCOMPARE(f.js("typeof window._lumoraFileHookInstalled").toString(), QString("undefined"));
        QSignalSpy messages(f.control(), &WebViewControl::webMessageReceived);
        f.js("window.chrome.webview.postMessage({action: 'file_picker'})");
        // The message does reach the control, and its second argument names the page it came from.
        // That no picker opens afterwards is thus a decision made above the control, not a lost
        // message.
        QVERIFY(QTest::qWaitFor([&] { return !messages.isEmpty(); }, 10000));
        QCOMPARE(messages.first().at(1).toUrl().toString(), foreign);
        WebViewFixture::roundTrips();
        QCOMPARE(f.picks, 0);
    }

    // Off always-on-top while open, back on whichever way it closes; going
    // back closes it.
    void closing_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("after");
        QTest::newRow("close button") << "tap"
                                      << "/logs";
        QTest::newRow("back") << "back"
                              << "/logs";
        // go() is used without a screen below, so closing has nothing to return to and must lead
        // to /home.
        QTest::newRow("close, nothing below") << "alone"
                                              << "/home";
    }
    void closing() {
        QFETCH(QString, how);
        QFETCH(QString, after);
        WebViewFixture f;
        if (how == "alone") {
            f.router().go(QStringLiteral("/admin_webview"));
            f.screen = qobject_cast<AdminWebViewScreen*>(f.router().currentScreen());
            QVERIFY(f.screen);
        } else {
            // Closing does not depend on the page, so the test does not wait for it to load.
            QVERIFY(f.open({}, false));
        }
        // Gives the screen a chance to switch always-on-top off before that is checked.
        QApplication::processEvents();
        QVERIFY(!f.window.alwaysOnTop);
        if (how == "back") {
            // pop() reports false and the web view is still the current screen right after it; the
            // screen closes itself once events are processed.
            QVERIFY(!f.router().pop());
            QCOMPARE(f.router().currentPath(), QString("/admin_webview"));
            QApplication::processEvents();
        } else {
            f.tap(f.screen->closeButton());
        }
        f.settle();
        QCOMPARE(f.router().currentPath(), after);
        QVERIFY(f.window.alwaysOnTop);
        // The last recorded call must be the one that switches it on, so nothing turns it off
        // again after the close.
        QCOMPARE(f.window.calls.filter("setAlwaysOnTop").last(), QString("setAlwaysOnTop on"));
    }

    // Qt WebEngine's own certificate check is overruled only for a chain the
    // booth's roots accept for the page's host: the booth's CA on a
    // certificate for another host name is still refused, so nothing loads.
    void certificates_data() {
        QTest::addColumn<bool>("rightHost");
        QTest::newRow("certificate for 127.0.0.1") << true;
        QTest::newRow("certificate for another host") << false;
    }
    void certificates() {
        QFETCH(bool, rightHost);
        WebViewFixture f;
        // A second backend whose certificate is either for the loopback address or for another
        // host. It is declared before the view, so it is destroyed after it and the view does not
        // outlive its server.
        FakeBackend other(rightHost ? ThrowawayCa::Server::Loopback
                                    : ThrowawayCa::Server::OtherHost);
        QVERIFY(other.start());
        other.serveFile("/activities/manager", kAdminPage, "text/html; charset=utf-8");
        const QString page = other.adminOrigin() + QStringLiteral("/activities/manager");
        AdminWebView view(QUrl(page), other.adminOrigin());
        view.resize(800, 600);
        view.show();
        if (rightHost) {
            QVERIFY(QTest::qWaitFor([&] { return view.isInitialized(); }, 60000));
            QCOMPARE(other.requestCount("/activities/manager"), 1);
        } else {
            // That nothing loads can be shown just by waiting a while. With the certificate
            // refused, the connection ends before any HTTP request is sent, so the server counts
            // none.
            QTest::qWait(4000);
            QVERIFY(!view.isInitialized());
            QCOMPARE(other.requestCount("/activities/manager"), 0);
        }
        // Called before the view goes out of scope, as failedStart does before it deletes its
        // screen.
        view.release();
    }

    // A control that cannot start keeps both indicators; close still works.
    void failedStart() {
        WebViewFixture f;
        // Built directly and not through the router, because the factory for the control can be
        // passed in here.
        auto* screen =
            new AdminWebViewScreen({}, nullptr, [] { return std::make_unique<FailingControl>(); });
        screen->resize(800, 600);
        screen->show();
        // A few rounds of events let the start run and fail; there is no signal to wait for, since
        // the state is expected to stay as it was.
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
        QVERIFY(!screen->webView()->isInitialized());
        QVERIFY(screen->isLoading());
        screen->release();
        delete screen;
    }

    void screenshots_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("zh") << "zh";
        QTest::newRow("en") << "en";
    }
    void screenshots() {
        QFETCH(QString, language);
        WebViewFixture f(language);
        QVERIFY(f.open());
        // Leaves the page time to paint after loading, so that the shot does not catch it half
        // drawn.
        WebViewFixture::roundTrips(1500);
        QVERIFY(!f.shot("console_admin_webview_" + language).isEmpty());
    }
};

LUMORA_TEST_MAIN(TstAdminWebView)
#include "tst_admin_web_view.moc"
