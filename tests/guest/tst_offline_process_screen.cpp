/*
 * Drives the offline compositing screen end to end against a fake backend, a fake clock and a
 * temporary documents folder. A table of style texts first checks how a style becomes the message
 * for the compositor, without a screen. The remaining tests build an OfflineBooth, prepare the
 * session's photo, style or composite, open the screen, and advance the fake clock past the
 * compositing pause where the path has one. They then wait for a route change or a failure and
 * check the files, the session's records and what the screen shows. When a booth goes out of
 * scope, its destructor fails the test if the path sent a request.
 */
#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include "app/hold_to_compare_button.h"
#include "app/network_image_cache.h"
#include "guest/ui/offline_process_screen.h"
#include "imaging/offline_compositing.h"
#include "road_fixture.h"
#include "support/screenshot.h"
#include "support/small_tmpfs.h"
#include "support/test_main.h"

namespace {

Json parse(const QString& text) { return Json::parse(text.toStdString()); }

// Flattens the seven numbers of a message into one line, so a table row can state them all and a
// mismatch prints them together. A key missing from the map reads as 0 here, the same as a stored
// 0.
QString describe(const QVariantMap& m) {
    using namespace OfflineCompositing;
    // Each arg() fills the lowest-numbered marker still left, so the calls must stay in the order
    // %1 to %7.
    return QStringLiteral("%1x%2 box %3,%4 %5x%6 clip %7")
        .arg(m.value(kTargetWidth).toInt())
        .arg(m.value(kTargetHeight).toInt())
        .arg(m.value(kPhotoX).toInt())
        .arg(m.value(kPhotoY).toInt())
        .arg(m.value(kPhotoW).toInt())
        .arg(m.value(kPhotoH).toInt())
        .arg(m.value(kClipCode).toInt());
}

// A file already in the image cache for url, as the login's preload leaves it.
void cacheFile(const QString& url, const QImage& image) {
    // The path is asked from the cache itself, so the file lies where a lookup of the same url
    // will search. The folder is made first because QFile::open creates no folders.
    const QString path = NetworkImageCache::instance().filePathFor(url);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(Road::encoded(image, "PNG"));
}

// An offline session: a one-photo style, a photo, offline mode on; the
// fake backend's record is cleared, so anything the path sends shows.
struct OfflineBooth {
    // The style gives a 600 x 400 canvas with the photo slot at 100,50, sized 400 x 300. The slot
    // covers columns 100 to 499 and rows 50 to 349; pixels outside it can come only from the
    // frame, the back image or the bare canvas.
    explicit OfflineBooth(const QString& language = QStringLiteral("zh")) : booth(language) {
        booth.wedding.setOfflineMode(true);
        booth.wedding.setSelectedStyle(parse(R"({"styleId": 3, "gridType": 1, "size": {"width": 600, "height": 400},
            "imageLocation": {"x": 100, "y": 50}, "imageSize": {"width": 400, "height": 300}})"));
    }
    // Runs at the end of each test that has a booth, while the booth member is still alive. It
    // judges only requests made since open() cleared the record. QTest::qFail is called directly,
    // so the loop goes on and looks at the remaining requests too.
    ~OfflineBooth() {
        // Offline sends nothing; the home screen's own template fetch is not
        // part of the path.
        for (const LoopbackRequest& request : booth.api.backend.requests()) {
            if (request.path != "/api/app/b/product/style/list")
                QTest::qFail(qPrintable("the offline path sent " + request.path), __FILE__, __LINE__);
        }
    }
    // Clears the record just before the route change, so requests made during setup are not
    // counted against the path. The screen is returned after its first frame; the tests then
    // advance the fake clock themselves to end the compositing pause.
    OfflineProcessScreen* open() {
        booth.api.backend.clearRecord();
        booth.router().go("/offline-process");
        Road::firstFrame();
        return booth.screen<OfflineProcessScreen>();
    }
    // Looks only for names of the form the path writes. A folder that is missing, or has a plain
    // file in its place, gives an empty list, which the failure rows rely on.
    QStringList files() const { return QDir(booth.api.home.documents()).entryList({"offline_*.jpg"}); }
    FakeClock& clock() { return booth.api.clock.clock; }

    GuestBooth booth;
};

}  // namespace

// Qt Test runs the private slots; a slot ending in _data supplies the rows for the slot of the
// same name.
class TestOfflineProcessScreen : public QObject {
    Q_OBJECT
private slots:
    // The compositing message a style gives.
    void message_data() {
        // The message column holds either the line from describe() or the text of the error
        // thrown, so good and refused styles share one table.
        QTest::addColumn<QString>("style");
        QTest::addColumn<QString>("message");
        QTest::newRow("nothing: 1800 x 1200, the photo over it all") << "{}" << "1800x1200 box 0,0 1800x1200 clip 0";
        // 1500.9 becomes 1500: the fraction is cut off, not rounded. With no box given, the photo
        // box follows the canvas size.
        QTest::newRow("top-level width and height")
            << R"({"width": 1000, "height": 1500.9})" << "1000x1500 box 0,0 1000x1500 clip 0";
        QTest::newRow("size beats width and height")
            << R"({"size": {"width": 800, "height": 600}, "width": 1000, "height": 1500})"
            << "800x600 box 0,0 800x600 clip 0";
        // A box that has a size of its own wins, and the gridList entry is then ignored entirely,
        // its position included.
        QTest::newRow("imageSize beats gridList")
            << R"({"imageLocation": {"x": 10, "y": 20}, "imageSize": {"width": 300, "height": 200},
                   "gridList": [{"x": 1, "y": 2, "width": 3, "height": 4}]})"
            << "1800x1200 box 10,20 300x200 clip 0";
        // Without a box size the whole box comes from the first entry: 10,20 is dropped in favour
        // of 5.7,6, which is cut to 5,6. The second entry plays no part.
        QTest::newRow("the first gridList entry for a box of no size")
            << R"({"imageX": 10, "imageY": 20, "gridList": [{"x": 5.7, "y": 6, "width": 700, "height": 500},
                   {"x": 0, "y": 0, "width": 1, "height": 1}]})"
            << "1800x1200 box 5,6 700x500 clip 0";
        // With no entry to fall back on, only the size is replaced and the position stays. The box
        // then reaches 40 past the right edge of the canvas and 30 past the bottom, and this is
        // accepted.
        QTest::newRow("0 x 0 and an empty gridList: the canvas size at imageX, imageY")
            << R"({"imageX": 40, "imageY": 30, "imageWidth": 0, "imageHeight": 0, "gridList": []})"
            << "1800x1200 box 40,30 1800x1200 clip 0";
        // The clip code may come as an object with a code, as a bare number or as numeric text. A
        // word gives 0.
        QTest::newRow("clipType code 2") << R"({"clipType": {"code": 2}})" << "1800x1200 box 0,0 1800x1200 clip 2";
        QTest::newRow("clipType \"2\"") << R"({"clipType": "2"})" << "1800x1200 box 0,0 1800x1200 clip 2";
        QTest::newRow("clipType VERTICAL") << R"({"clipType": "VERTICAL"})" << "1800x1200 box 0,0 1800x1200 clip 0";
        QTest::newRow("clipType 3") << R"({"clipType": 3})" << "1800x1200 box 0,0 1800x1200 clip 3";
        // Unlike a width, a fractional code is not cut down: 2.5 gives 0, not 2.
        QTest::newRow("clipType code 2.5") << R"({"clipType": {"code": 2.5}})" << "1800x1200 box 0,0 1800x1200 clip 0";
        QTest::newRow("numeric texts") << R"({"size": {"width": "900", "height": "600"}})"
                                       << "900x600 box 0,0 900x600 clip 0";
        // Beyond what a canvas can have: the compositing failure.
        QTest::newRow("a width beyond int") << R"({"size": {"width": 1e12, "height": 100}})"
                                            << "Exception: 图片合成失败";
        // The lower end counts too: -3e10 lies below the smallest int, -2147483648, so it must be
        // refused before it is narrowed.
        QTest::newRow("a box beyond int") << R"({"imageSize": {"width": -3e10, "height": 100}})"
                                          << "Exception: 图片合成失败";
        // Each side fits an int, but together they make 1.6 billion pixels, so the check has to
        // look at the product and not only at the sides.
        QTest::newRow("a canvas beyond the bitmap limit")
            << R"({"size": {"width": 40000, "height": 40000}})" << "Exception: 图片合成失败";
        // 9000 x 6000 is 54 million pixels, and 108 million once doubled. Code 2 leaves the target
        // size in the message unchanged, as the 1800x1200 rows show, so the limit check must count
        // the doubling itself.
        QTest::newRow("a doubled canvas beyond the bitmap limit")
            << R"({"size": {"width": 9000, "height": 6000}, "clipType": {"code": 2}})" << "Exception: 图片合成失败";
        // A value of the wrong type is reported apart from a compositing failure, and the text
        // names the field by its path in the style.
        QTest::newRow("a value that is no number") << R"({"size": {"width": [1], "height": 100}})"
                                                   << "Exception: 相框数据无法读取: size.width";
    }
    void message() {
        QFETCH(QString, style);
        QFETCH(QString, message);
        QString got;
        try {
            // The photo and frame are plain markers, not pictures: building the message decodes
            // nothing, so the checks below only show that they pass through unchanged.
            const QVariantMap m =
                OfflineProcessScreen::compositingMessage(parse(style), "photo", QString("frame"), std::nullopt, nullptr);
            got = describe(m);
            QCOMPARE(m.value(OfflineCompositing::kUserImage).toByteArray(), QByteArray("photo"));
            QCOMPARE(m.value(OfflineCompositing::kFramePath).toString(), QString("frame"));
            // The back path was given as nullopt; a null entry and an absent one both satisfy
            // this.
            QVERIFY(m.value(OfflineCompositing::kBackPath).isNull());
        } catch (const OfflinePathError& e) {
            // Only OfflinePathError is turned into text. A different exception type escapes and is
            // not mistaken for an expected refusal.
            got = e.text();
        }
        QCOMPARE(got, message);
    }

    // The composite the selection screen painted is kept byte for byte and
    // filed as one local record whose id is the file's name.
    void storedCompositeIsKept() {
        OfflineBooth f;
        Road::capturePhoto(f.booth.wedding);
        // PNG bytes end up in a file named .jpg, so the byte comparison below would catch a
        // re-encoding on the way.
        const QByteArray painted = Road::encoded(Road::portrait(QSize(300, 200), Qt::darkGreen), "PNG");
        f.booth.wedding.setStitchedResult(painted);
        // An older record is put in first, so that results.first() proves the new one goes to the
        // front and the old one is kept.
        f.booth.wedding.addRecentResult(Json::object({{"resultId", "earlier"}}));
        OfflineProcessScreen* screen = f.open();
        // No clock advance comes before this wait: with a composite already stored, the path
        // reaches the print screen without the compositing pause.
        QVERIFY(f.booth.runUntil([&] { return f.booth.router().currentPath() == "/print"; }));
        const QStringList files = f.files();
        QCOMPARE(files.size(), 1);
        QFile file(QDir(f.booth.api.home.documents()).filePath(files[0]));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), painted);
        const QList<Json>& results = f.booth.wedding.recentResults();
        QCOMPARE(results.size(), 2);
        const Json& record = results.first();
        QCOMPARE(QString::fromStdString(record["resultId"].get<std::string>()), files[0]);
        QCOMPARE(QString::fromStdString(record["imageUrl"].get<std::string>()), file.fileName());
        QCOMPARE(record["drawId"].get<std::string>(), std::string("offline_draw"));
        QCOMPARE(record["qrcodeUrl"].get<std::string>(), std::string(""));
        QCOMPARE(record["isLocal"].get<bool>(), true);
        // The record points to the file by its path and must not carry the picture's bytes as
        // well.
        QVERIFY(!record.contains("stitchedBytes"));
        // File name and record share one timestamp: 1000 would give offline_1000.jpg. Two separate
        // clock reads could differ and break the link.
        QCOMPARE(files[0], QString("offline_%1.jpg").arg(record["timestamp"].get<qint64>()));
        Q_UNUSED(screen);
    }

    // The whole path: the photo composited with the frame from the cache
    // (nothing downloaded, an uncached back image left out), kept, filed,
    // and the print screen next.
    void compositesWithCachedFilesOnly() {
        OfflineBooth f;
        const QString frameUrl = f.booth.api.backend.origin() + "/files/frame.png";
        const QString backUrl = f.booth.api.backend.origin() + "/files/back.png";
        // The back image is really on offer, so a download would succeed and be noticed. The frame
        // is the reverse: in the cache but not served, so it can only come from the cached file.
        f.booth.api.backend.serveFile("/files/back.png", Road::encoded(Road::topLayer({600, 400}, Qt::blue), "PNG"),
                                      "image/png");
        cacheFile(frameUrl, Road::topLayer(QSize(600, 400), QColor(255, 0, 0)));
        // This is a copy; the added urls reach the session only through setSelectedStyle below.
        Json style = *f.booth.wedding.selectedStyle();
        style["styleImageUrl"] = frameUrl.toStdString();
        style["backImageUrl"] = backUrl.toStdString();
        f.booth.wedding.setSelectedStyle(style);
        Road::capturePhoto(f.booth.wedding, QSize(400, 300));
        OfflineProcessScreen* screen = f.open();
        // Read before the clock moves, while the path is still held in its pause.
        QCOMPARE(screen->statusKey().value_or(""), QString("offlineCompositing"));
        QCOMPARE(screen->titleText(), QString("照片合成中..."));
        f.clock().advance(OfflineProcessScreen::kCompositingPauseMs);
        QVERIFY(f.booth.runUntil([&] { return f.booth.router().currentPath() == "/print"; }));
        const QImage composite = QImage::fromData(*f.booth.wedding.stitchedBytes());
        QCOMPARE(composite.size(), QSize(600, 400));
        // The cached frame's red band is there; the uncached back image's blue is not.
        QVERIFY(composite.pixelColor(300, 5).red() > 200 && composite.pixelColor(300, 5).blue() < 60);
        // Row 395 lies below the slot's last row, 349. A bare white canvas has a blue of 255 and
        // would fail here as well, so something must cover this edge.
        QVERIFY(composite.pixelColor(300, 395).blue() < 60);
        QCOMPARE(f.booth.api.backend.requestCount("/files/back.png"), 0);
        QCOMPARE(f.files().size(), 1);
        QCOMPARE(f.booth.wedding.recentResults().size(), 1);
        QVERIFY(f.booth.wedding.isMergeDone());
    }

    // The ways the path ends early.
    void failures_data() {
        // The fault word selects the setup in failures(). The description is compared as a prefix,
        // since some texts end in details such as a folder path, and only for rows that stay on
        // the screen.
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("route");
        QTest::addColumn<QString>("description");
        QTest::newRow("no photo") << "no photo" << "/home" << "";
        // A stored composite alone is not enough: without a photo the path still goes home and
        // files nothing.
        QTest::newRow("no photo, a composite stored") << "no photo, stored" << "/home" << "";
        QTest::newRow("the worker gives nothing") << "undecodable" << "/offline-process" << "Exception: 图片合成失败";
        // No window of the photo has the slot's shape: no frame without its photo.
        QTest::newRow("the photo cannot be scaled into its slot")
            << "thin slot" << "/offline-process" << "Exception: 图片合成失败";
        QTest::newRow("no style") << "no style" << "/offline-process" << "Exception: 未选择相框";
        QTest::newRow("the documents folder cannot be written")
            << "unwritable" << "/offline-process" << "Exception: 照片保存失败: cannot create the folder ";
        // A small tmpfs the test mounts (as root) and fills.
        QTest::newRow("the documents folder is full")
            << "full" << "/offline-process" << "Exception: 照片保存失败: 存储空间不足";
        QTest::newRow("Enter while compositing") << "enter" << "/home" << "";
    }
    // Sets up one fault, opens the screen and waits for it to leave or fail. In each row no file
    // and no record may remain; rows that stay must also keep the photo and offer the way home.
    void failures() {
        QFETCH(QString, fault);
        QFETCH(QString, route);
        QFETCH(QString, description);
        OfflineBooth f;
        if (fault == "undecodable") {
            // The session counts this as a photo, so the path starts and fails only when the bytes
            // are decoded.
            f.booth.wedding.setCapturedPhoto(QByteArray("not a picture"), {}, QImage(), 10);
        } else if (!fault.startsWith("no photo")) {
            Road::capturePhoto(f.booth.wedding, QSize(400, 300));
        }
        if (fault == "no photo, stored") f.booth.wedding.setStitchedResult("composite");
        if (fault == "no style") f.booth.wedding.setSelectedStyle(nullptr);
        if (fault == "thin slot") {
            // The slot is 1 x 1000. In a 400 x 300 photo, a window of that shape at full height
            // would be 0.3 pixels wide, so no window of whole pixels exists.
            f.booth.wedding.setSelectedStyle(parse(R"({"styleId": 3, "size": {"width": 600, "height": 400},
                "imageLocation": {"x": 0, "y": 0}, "imageSize": {"width": 1, "height": 1000}})"));
        }
        if (fault == "unwritable") {
            // A file where the folder should be.
            QDir().mkpath(QFileInfo(f.booth.api.home.documents()).absolutePath());
            // A folder already there has to go first, or the file of the same name cannot be
            // created. The blocker stays on disk after its QFile closes.
            QDir(f.booth.api.home.documents()).removeRecursively();
            QFile blocker(f.booth.api.home.documents());
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        // Declared outside the if so the mount lasts until the test ends, and after f so it is
        // released before the booth is torn down.
        std::optional<SmallTmpfs> fs;
        if (fault == "full") {
            fs.emplace(f.booth.api.home.documents());
            SKIP_WITHOUT_TMPFS(*fs);
            QVERIFY(fs->fill());
        }
        // Taken before the path runs, to compare with what the session holds after the failure.
        const std::optional<QByteArray> photo = f.booth.wedding.photoBytes();
        OfflineProcessScreen* screen = f.open();
        if (fault == "enter") {
            QCOMPARE(screen->statusKey().value_or(""), QString("offlineCompositing"));
            pressKey(Qt::Key_Return);
            f.clock().advance(OfflineProcessScreen::kCompositingPauseMs);
            // The condition is never true, so the loop simply runs its time out. Work that
            // outlived the leaving of the screen gets its chance to file something, which the
            // checks below would then find.
            f.booth.api.loop.runUntil([] { return false; }, 300);
            QVERIFY(f.booth.wedding.isOfflineMode());
        } else {
            f.clock().advance(OfflineProcessScreen::kCompositingPauseMs);
            // Failed and shown: the screen rebuilds on the turn after it fails.
            QVERIFY(f.booth.runUntil([&] {
                // The route is tested first because a row without a photo may already be home,
                // where open() can have returned null; the screen is touched only while its route
                // is current.
                return f.booth.router().currentPath() != "/offline-process" ||
                       (screen && screen->isFailed() && screen->backButton()->isVisible());
            }));
        }
        QCOMPARE(f.booth.router().currentPath(), route);
        QVERIFY(f.files().isEmpty());
        QVERIFY(f.booth.wedding.recentResults().isEmpty());
        if (route == "/offline-process") {
            QVERIFY(screen->isFailed() && !screen->isDone());
            QCOMPARE(screen->titleText(), QString("处理失败"));
            QVERIFY2(screen->descriptionText().startsWith(description), qPrintable(screen->descriptionText()));
            QVERIFY(screen->backButton()->isVisible());
            // The photo stays for another try.
            QCOMPARE(f.booth.wedding.photoBytes(), photo);
            // The key must work without a click or a focus change by the test, and going home must
            // not switch offline mode off.
            pressKey(Qt::Key_Return);
            QCOMPARE(f.booth.router().currentPath(), QString("/home"));
            QVERIFY(f.booth.wedding.isOfflineMode());
        }
    }

    // Holding the chip shows the captured photo, letting go the composite.
    void compareChipAfterCompositing() {
        OfflineBooth f;
        Road::capturePhoto(f.booth.wedding, QSize(400, 300));
        // The composite is stored: its file write waits while the chip is
        // held. The writer pool only: the global one also paints the
        // screen. Once only: the record filed after the write changes the
        // session again, and a second hold would never be let go.
        std::unique_ptr<GlobalPoolHold> hold;
        bool held = false;
        OfflineProcessScreen* screen = nullptr;
        // Connected before open(), since the composite's arrival is what the signal has to catch.
        // Taking the hold inside the handler stops the writer pool before the path can finish its
        // write and move on to the print screen.
        connect(&f.booth.wedding, &WeddingProvider::changed, this, [&] {
            if (f.booth.wedding.stitchedBytes() && !held) {
                held = true;
                hold = std::make_unique<GlobalPoolHold>(&OfflineProcessScreen::fileWriterPool());
            }
        });
        screen = f.open();
        f.clock().advance(OfflineProcessScreen::kCompositingPauseMs);
        QVERIFY(f.booth.runUntil([&] { return bool(hold); }));
        Road::firstFrame();
        // Done means composited, not yet saved: the write is still held at this point.
        QVERIFY(screen->isDone());
        QVERIFY(screen->compareButton()->isVisible());
        QCOMPARE(screen->shownPicture(), QString("composed"));
        // Press and release are sent apart, so the state in between can be checked; a click would
        // pass through it at once.
        QTest::mousePress(screen->compareButton(), Qt::LeftButton);
        Road::firstFrame();
        QVERIFY(screen->showCapturedPhoto());
        QCOMPARE(screen->shownPicture(), QString("captured"));
        QVERIFY(screen->compareButton()->isPressed());
        QTest::mouseRelease(screen->compareButton(), Qt::LeftButton);
        Road::firstFrame();
        QCOMPARE(screen->shownPicture(), QString("composed"));
        // Lets the waiting write go; only then can the path file its record and reach the print
        // screen.
        hold.reset();
        QVERIFY(f.booth.runUntil([&] { return f.booth.router().currentPath() == "/print"; }));
    }

    void screenshots_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("zh") << "zh";
        QTest::newRow("en") << "en";
    }
    // Takes three pictures for each language: running, done with the chip held, and failed. Each
    // has a block with its own booth, so no session state carries over.
    void screenshots() {
        QFETCH(QString, language);
        {
            OfflineBooth f(language);
            Road::capturePhoto(f.booth.wedding, QSize(800, 600));
            OfflineProcessScreen* screen = f.open();
            // The faded picture belongs to the pause. The fake clock stands still, so the screen
            // stays in this state while the real waits below pass.
            QVERIFY(f.booth.runUntil([&] { return screen->shownPicture() == "faded"; }));
            f.booth.api.loop.runUntil([] { return false; }, 300);
            QTest::qWait(300);
            QVERIFY(!saveScreenshot(f.booth.app.get(), "offline_process_running_" + language).isEmpty());
            f.clock().advance(OfflineProcessScreen::kCompositingPauseMs);
            QVERIFY(f.booth.runUntil([&] { return f.booth.router().currentPath() == "/print"; }));
        }
        {
            OfflineBooth f(language);
            Road::capturePhoto(f.booth.wedding, QSize(800, 600));
            // The same hold as in compareChipAfterCompositing: without it the finished screen
            // would give way to the print screen before the picture is taken.
            std::unique_ptr<GlobalPoolHold> hold;
            bool held = false;
            connect(&f.booth.wedding, &WeddingProvider::changed, this, [&] {
                if (f.booth.wedding.stitchedBytes() && !held) {
                    held = true;
                    hold = std::make_unique<GlobalPoolHold>(&OfflineProcessScreen::fileWriterPool());
                }
            });
            OfflineProcessScreen* screen = f.open();
            f.clock().advance(OfflineProcessScreen::kCompositingPauseMs);
            QVERIFY(f.booth.runUntil([&] { return bool(hold); }));
            // The chip stays pressed during the shot, so the picture shows the captured photo
            // rather than the composite.
            QTest::mousePress(screen->compareButton(), Qt::LeftButton);
            QTest::qWait(300);
            QVERIFY(!saveScreenshot(f.booth.app.get(), "offline_process_done_compare_" + language).isEmpty());
            QTest::mouseRelease(screen->compareButton(), Qt::LeftButton);
            hold.reset();
            QVERIFY(f.booth.runUntil([&] { return f.booth.router().currentPath() == "/print"; }));
        }
        {
            OfflineBooth f(language);
            f.booth.wedding.setCapturedPhoto(QByteArray("not a picture"), {}, QImage(), 10);
            OfflineProcessScreen* screen = f.open();
            f.clock().advance(OfflineProcessScreen::kCompositingPauseMs);
            QVERIFY(f.booth.runUntil([&] { return screen->isFailed(); }));
            // The input mode is shared by the whole process, so it is set back to touch after the
            // shot; otherwise the next language's pictures would start in keyboard mode.
            InputModality::instance().setMode(InputModality::Mode::keyboard);
            screen->backButton()->setFocus();
            QTest::qWait(300);
            QVERIFY(!saveScreenshot(f.booth.app.get(), "offline_process_failed_" + language).isEmpty());
            InputModality::instance().setMode(InputModality::Mode::touch);
        }
    }
};

// The .moc include after this is needed because a class with Q_OBJECT is defined in a .cpp file,
// and its generated code must be compiled along with it.
LUMORA_TEST_MAIN(TestOfflineProcessScreen)
#include "tst_offline_process_screen.moc"
