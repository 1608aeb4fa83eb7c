/*
 * Drives the live camera page of a guest booth, from a photo landing in the hot folder to its
 * print request, against a fake backend, a scripted camera and a clock moved by hand. LiveBooth
 * adds a camera feed and a LiveCameraProvider to a GuestBooth and opens the page; its drop()
 * writes a picture and turns the clock until the provider lists it. The cases then act on the
 * screen by taps or direct calls and compare the screen, the photo records and the requests the
 * backend counted. A case that edits a record by hand calls notifyAndSave() before it looks at the
 * screen again.
 */
#include <QFile>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QSignalSpy>

#include "camera/windows_hardware.h"
#include "guest/ui/live_camera_screen.h"
#include "guest_fixture.h"
#include "live_camera_fixture.h"
#include "platform/gallery_channel.h"
#include "platform/hot_folder_source.h"
#include "platform/method_channel.h"
#include "support/screenshot.h"
#include "support/test_main.h"

using namespace LiveApi;

namespace {

// A camera feed that keeps the options of each start.
class RecordingFeed : public ScriptedCameraFeed {
public:
    // Not a coroutine itself: it notes the options and hands back the task of start(), so they can
    // be read even while the scripted start is still running.
    QCoro::Task<bool> startWithOptions(QVariantMap options) override {
        startOptions.append(options);
        return start();
    }
    // openAndClose() expects this name behind the connected label of the status text.
    std::optional<QString> adapterName() const override { return QStringLiteral("Canon EOS R6"); }
    // One entry per start, in call order; openAndClose() finds exactly one after the page has
    // opened.
    QList<QVariantMap> startOptions;
};

// The booth with the live camera provider, on "/live-camera".
struct LiveBooth {
    // With open false the page stays closed, so that a case can store preferences before the page
    // reads them, as rotation() does.
    explicit LiveBooth(const QString& language = QStringLiteral("zh"), bool open = true)
        : booth(language) {
        // Set before the page opens, because opening starts the probe that is to end in this
        // state.
        feed.probeEnd = {CameraState::ready, CameraType::dslr, std::nullopt};
        // Made current before the page opens, so that the probe runs on this feed and its options
        // land in startOptions.
        CameraStatusFeed::setCurrent(&feed);
        live = std::make_unique<LiveCameraProvider>();
        // The context gets a raw pointer while the unique_ptr keeps ownership, so the page has to
        // be gone before the provider is destroyed. The destructor sees to that.
        booth.app->appContext()->provideValue(live.get());
        installGalleryNativeSide(deviceChannel());
        if (open) this->open();
    }
    // Leaves the page and lets pending events run while the feed and the provider still exist. The
    // members are destroyed after this body, so a page left open would reach into them on its way
    // out.
    ~LiveBooth() {
        booth.router().go("/home");
        QCoreApplication::processEvents();
        // The channel does not belong to the booth, so the handler installed by the constructor
        // has to be taken off by hand.
        deviceChannel().setNativeHandler({});
    }
    LiveCameraScreen* open() {
        booth.router().go("/live-camera");
        booth.settle();
        return screen();
    }
    LiveCameraScreen* screen() { return booth.screen<LiveCameraScreen>(); }
    QString hotFolder() const { return HotFolderSource::defaultFolder(); }
    // A photo dropped into the hot folder, through its settling time.
    LivePhotoPtr drop(const QString& name, Qt::GlobalColor color = Qt::darkCyan,
                      QSize size = QSize(900, 600)) {
        // The count is taken before the file is written, and the photo has arrived once the list
        // grows past it: with one photo on the wall, before is 1 and the wait ends at 2.
        const qsizetype before = live->photos().size();
        writePhoto(hotFolder() + "/" + name, size, color);
        // The settling time runs on the fake clock, so waiting alone would not end it; each pass
        // moves that clock on by 250 ms.
        const bool arrived = booth.runUntil([&] {
            booth.api.clock.clock.advance(250);
            return live->photos().size() > before;
        });
        // New photos go to the front of the list, so first() is the one just dropped. The result
        // is null if none arrived in time, and a case that needs the photo checks for that.
        return arrived ? live->photos().first() : nullptr;
    }
    // A photo the backend has: uploaded, with its result and draw ids.
    static void markUploaded(const LivePhotoPtr& photo, const QString& resultId, const QString& drawId) {
        // Changes the record alone; the caller has to call notifyAndSave() afterwards.
        photo->uploadStatus = LivePhotoUploadStatus::uploaded;
        photo->resultId = resultId;
        photo->drawId = drawId;
    }
    // Pictures are decoded apart from the call that asks for them, so this waits until the preview
    // is there and the strip has as many thumbnails as the wall has photos.
    void settleImages() {
        booth.runUntil([&] {
            QCoreApplication::processEvents();
            LiveCameraScreen* s = screen();
            // With the page closed there are no pictures to wait for, so the wait ends at once.
            if (!s) return true;
            // Without a selection no preview will come, and waiting for one on an empty wall would
            // run into the time limit.
            const bool preview = !s->selectedPhoto() || !s->previewImage().isNull();
            return preview && s->thumbnailCount() == live->photos().size();
        });
        booth.settle();
    }

    // The order of these members counts: they are destroyed from the last to the first, so the
    // provider goes while the feed and the booth still stand.
    GuestBooth booth;
    RecordingFeed feed;
    std::unique_ptr<LiveCameraProvider> live;
};

// A finger on a widget, also on a turned page: there the widget lives in a
// rotated proxy and the tap lands on the view at the turned position.
void tap(QWidget* widget) {
    // A failed QVERIFY returns from this helper alone. The calling case is marked as failed but
    // runs on to its next line.
    QVERIFY(widget);
    QVERIFY(widget->isVisible());
    QWidget* page = widget->window();
    QGraphicsProxyWidget* proxy = page->graphicsProxyWidget();
    // Without a proxy the widget lies straight in its window, and a plain touch at its centre is
    // enough.
    if (!proxy) {
        touchTap(widget);
        return;
    }
    // The centre goes from the widget to its page, then through the proxy's rotation to the scene,
    // and below from the scene to the view.
    const QPointF onScene =
        proxy->mapToScene(QPointF(widget->mapTo(page, widget->rect().center())));
    QGraphicsView* view = proxy->scene()->views().first();
    const QPoint onView = view->mapFromScene(onScene);
    // The click goes to the viewport, not to the widget, so the view has to find the widget at its
    // turned place just as it does for a finger.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, onView);
    QCoreApplication::processEvents();
}

// Whether a picture's centre is near a colour (a JPEG shifts it a little).
bool centreIs(const QImage& image, const QColor& expected) {
    // A null image is a mismatch, so a picture that was never loaded fails the check instead of
    // being read out of bounds.
    if (image.isNull()) return false;
    const QColor actual = image.pixelColor(image.width() / 2, image.height() / 2);
    // Each channel may be off by up to 23. The red and blue used below, (200, 30, 30) and (30, 40,
    // 210), lie 170 apart in red alone, so they cannot be taken for each other.
    return qAbs(actual.red() - expected.red()) < 24 &&
           qAbs(actual.green() - expected.green()) < 24 &&
           qAbs(actual.blue() - expected.blue()) < 24;
}

// A backend that keeps every uploaded picture and registers the n-th as
// result n, so a print request tells which picture it prints.
struct PictureBackend {
    // The upload handler captures this, so the object must stay in place for as long as uploads
    // can come in.
    explicit PictureBackend(FakeBackend& backend) {
        backend.handle(kUpload, [this](const LoopbackRequest& request) {
            const MultipartPart* image = request.part("image");
            // An upload without an image part still adds an empty entry, which keeps the numbering
            // in step with the number of uploads.
            uploads.append(image ? image->data : QByteArray());
            // The size is read after the append, so numbers start at 1: the first picture gets
            // "oss/1.jpg".
            const std::string key = "oss/" + std::to_string(uploads.size()) + ".jpg";
            return LoopbackReply::envelope(0, "ok", Json::object({{"key", key}}));
        });
        backend.handle(kDraw, [](const LoopbackRequest& request) {
            const std::string key = request.json.value("imageList", Json::array()).at(0);
            // Skips the four characters of "oss/", and stoi stops at the dot: "oss/2.jpg" gives 2,
            // so the reply carries result 2.
            const int n = std::stoi(key.substr(4));
            return LoopbackReply::envelope(0, "ok",
                                           Json::object({{"resultId", n}, {"drawId", "d" + key}}));
        });
        backend.handle(kMerge, [](const LoopbackRequest&) { return LoopbackReply::envelope(0, "ok"); });
        backend.handle(kPrint, [](const LoopbackRequest&) { return LoopbackReply::envelope(0, "ok"); });
    }
    // The picture a print request's result id was registered for.
    QImage printedBy(const LoopbackRequest& print) const {
        // A request without a result id reads as "0", which is below the first number and gives a
        // null image. Result 2 leads to uploads[1].
        const int n = std::stoi(print.json.value("resultId", std::string("0")));
        return n >= 1 && n <= uploads.size() ? QImage::fromData(uploads[n - 1]) : QImage();
    }
    // In order of arrival, with the picture of result n at index n - 1.
    QList<QByteArray> uploads;
};

}  // namespace

// Each case, and each row of a data table, builds a LiveBooth of its own, so no photos or request
// counts are carried over from one to the next.
class TestLiveCameraScreen : public QObject {
    Q_OBJECT
private slots:
    // Opening starts the watcher and a camera probe without preview or the
    // internal camera; closing stops the watcher but not the camera.
    void openAndClose() {
        LiveBooth live;
        QVERIFY(live.screen());
        QVERIFY(PtpEventWatcher::instance().isRunning());
        QCOMPARE(live.feed.startOptions.size(), 1);
        QCOMPARE(live.feed.startOptions[0],
                 (QVariantMap{{"enableLiveView", false}, {"skipInternal", true}}));
        // The scripted probe also runs on the fake clock, so it is moved along in steps of 100 ms
        // until the feed reports ready.
        QVERIFY(live.booth.runUntil([&] {
            live.booth.api.clock.clock.advance(100);
            return live.feed.status().state == CameraState::ready;
        }));
        live.booth.settle();
        QCOMPARE(live.screen()->cameraStatusText(), QString("已连接: Canon EOS R6"));
        QCOMPARE(live.screen()->previewText(), QString("等待相机拍摄中..."));
        live.booth.router().go("/home");
        QCoreApplication::processEvents();
        QVERIFY(!PtpEventWatcher::instance().isRunning());
        QCOMPARE(live.feed.status().state, CameraState::ready);
        // Photos dropped while closed reach the wall when it opens again.
        writePhoto(live.hotFolder() + "/later.jpg");
        live.open();
        QVERIFY(live.booth.runUntil([&] {
            live.booth.api.clock.clock.advance(250);
            return live.live->photos().size() == 1;
        }));
        QVERIFY(live.live->photos()[0]->localPath.endsWith("/later.jpg"));
        // Nothing was selected before, so the photo that arrives on the reopened page becomes the
        // selection.
        QCOMPARE(live.screen()->selectedPhoto(), live.live->photos()[0]);
    }

    void rotation_data() {
        QTest::addColumn<int>("stored");
        QTest::addColumn<QList<int>>("shown");
        // The first number is the turn on opening, the others follow one tap each. A tap goes down
        // by one and wraps from 0 to 3. A stored value is brought into 0..3 first: 5 becomes 1 and
        // -1 becomes 3.
        QTest::newRow("from none") << -100 << QList<int>{0, 3, 2, 1, 0};
        QTest::newRow("stored 5") << 5 << QList<int>{1, 0};
        QTest::newRow("stored -1") << -1 << QList<int>{3, 2};
    }
    void rotation() {
        QFETCH(int, stored);
        QFETCH(QList<int>, shown);
        // Opened further down, since the stored turn must be in place before the page reads it.
        LiveBooth live(QStringLiteral("zh"), false);
        // The value -100 marks the row in which nothing is stored.
        if (stored != -100)
            PreferenceStore::instance().setInt(LiveCameraScreen::kRotationKey, stored);
        LiveCameraScreen* screen = live.open();
        QCOMPARE(screen->quarterTurns(), shown[0]);
        for (int i = 1; i < shown.size(); ++i) {
            tap(live.screen()->rotateButton());
            live.booth.settle();
            QCOMPARE(screen->quarterTurns(), shown[i]);
            // Each tap also stores the new turn. A missing value reads as -1, which no expected
            // turn equals, so it cannot pass by chance.
            QCOMPARE(
                PreferenceStore::instance().getInt(LiveCameraScreen::kRotationKey).value_or(-1),
                qint64(shown[i]));
        }
    }

    // Copies stay within 1..5 and go back to 1 on any selection.
    void copies() {
        LiveBooth live;
        LiveCameraScreen* screen = live.screen();
        const LivePhotoPtr first = live.drop("a.jpg");
        const LivePhotoPtr second = live.drop("b.jpg");
        QVERIFY(first && second);
        // Both records are marked as uploaded by hand, so that no backend is needed here.
        first->uploadStatus = second->uploadStatus = LivePhotoUploadStatus::uploaded;
        live.live->notifyAndSave();
        live.booth.settle();
        // The second photo came later but did not take the selection.
        QCOMPARE(screen->selectedPhoto(), first);
        QVERIFY(!screen->minusButton()->isEnabled());
        // Six clicks from 1 would reach 7; the count stops at 5 and the button goes off.
        for (int i = 0; i < 6; ++i) screen->plusButton()->click();
        live.booth.settle();
        QCOMPARE(screen->copies(), 5);
        QVERIFY(!screen->plusButton()->isEnabled());
        // Six clicks down from 5 would end at -1; the count stops at 1.
        for (int i = 0; i < 6; ++i) screen->minusButton()->click();
        live.booth.settle();
        QCOMPARE(screen->copies(), 1);
        // Selecting the photo that is already selected resets the copies as well.
        screen->incrementCopies();
        screen->selectPhoto(first);
        QCOMPARE(screen->copies(), 1);
        screen->incrementCopies();
        screen->incrementCopies();
        live.booth.settle();
        // The strip shows the newest photo first, so item 0 is the second photo.
        tap(screen->stripItems()[0]);
        QCOMPARE(screen->selectedPhoto(), second);
        QCOMPARE(screen->copies(), 1);
    }

    // The confirm key (with nothing focused) acts on the selection by its status.
    void confirmKey_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("uploads");
        QTest::addColumn<int>("prints");
        // Idle and failed photos are uploaded, an uploaded one is printed, and for one that is
        // uploading the key does nothing. The numbers are cast to LivePhotoUploadStatus below.
        QTest::newRow("idle") << 0 << 1 << 0;
        QTest::newRow("uploading") << 1 << 0 << 0;
        QTest::newRow("uploaded") << 2 << 0 << 1;
        QTest::newRow("failed") << 3 << 1 << 0;
    }
    void confirmKey() {
        QFETCH(int, status);
        QFETCH(int, uploads);
        QFETCH(int, prints);
        LiveBooth live;
        // Both answers are set up for each row, so a request that should not come is still
        // answered and shows up in the counts.
        scriptUploadOk(live.booth.api.backend);
        live.booth.api.backend.script(kPrint, {LoopbackReply::envelope(0, "ok")});
        const LivePhotoPtr photo = live.drop("a.jpg");
        QVERIFY(photo);
        photo->uploadStatus = LivePhotoUploadStatus(status);
        photo->resultId = "41";
        photo->drawId = "d1";
        live.live->notifyAndSave();
        live.booth.settle();
        // With nothing focused the page's key wrapper takes the key.
        if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
        live.booth.settle();
        pressKey(Qt::Key_Return);
        live.booth.runUntil(
            [&] {
                // A row that expects no upload has this part met from the start. For the uploading
                // row the whole condition holds at once, and the counts below do the checking.
                const bool uploadDone =
                    !uploads || photo->uploadStatus == LivePhotoUploadStatus::uploaded;
                return uploadDone && live.booth.api.backend.requestCount(kPrint) == prints &&
                       !live.screen()->isPrinting();
            },
            3000);
        QCOMPARE(live.booth.api.backend.requestCount(kUpload), uploads);
        QCOMPARE(live.booth.api.backend.requestCount(kPrint), prints);
        // The key must leave a running upload alone: the button stays off and the status
        // unchanged.
        if (status == 1) {
            QVERIFY(!live.screen()->uploadButton()->isEnabled());
            QCOMPARE(photo->uploadStatus, LivePhotoUploadStatus::uploading);
        } else if (uploads) {
            QCOMPARE(photo->uploadStatus, LivePhotoUploadStatus::uploaded);
        }
    }

    void selectionRules() {
        LiveBooth live;
        LiveCameraScreen* screen = live.screen();
        QVERIFY(!screen->selectedPhoto());
        const LivePhotoPtr first = live.drop("a.jpg");
        live.booth.settle();
        QCOMPARE(screen->selectedPhoto(), first);
        live.drop("b.jpg");
        live.booth.settle();
        QCOMPARE(screen->selectedPhoto(), first);
        // A reload brings new record objects: the newest is selected.
        live.live->loadPhotoList();
        live.booth.settle();
        QCOMPARE(screen->selectedPhoto(), live.live->photos().first());
        QVERIFY(screen->selectedPhoto() != first);
        QCOMPARE(screen->stripItems().size(), 2);
    }

    // The page opens on the wall of the event logged in now, not on the
    // list of the event it showed last.
    void theWallFollowsTheEvent() {
        LiveBooth live;
        // The event id decides which stored list the wall loads: event 2 reads
        // "live_camera_photos_2" further down.
        PreferenceStore::instance().setString("productId", "1");
        live.live->loadPhotoList();
        const LivePhotoPtr first = live.drop("event1.jpg");
        QVERIFY(first);
        live.booth.router().go("/home");
        live.booth.settle();
        // Another event logs in; its own list holds one photo.
        const QString other = writePhoto(live.booth.api.home.path() + "/event2.jpg");
        Json record = Json::object({{"id", "20"}, {"localPath", other.toStdString()},
                                    {"createdAt", "2026-03-07T09:05:00.000"}, {"uploadStatus", 0}});
        // Written straight into the store in its saved form, and before the page opens, since
        // opening is what has to bring this list up.
        QVERIFY(PreferenceStore::instance().setString(
            "live_camera_photos_2", QString::fromUtf8(dumpJson(Json::array({record})))));
        PreferenceStore::instance().setString("productId", "2");

        LiveCameraScreen* screen = live.open();
        QVERIFY(screen);
        // The hot folder still holds the first event's photo: it stays on
        // that event's wall and does not come to this one.
        for (int i = 0; i < 12; ++i) {
            // Twelve steps make three seconds on the fake clock. A photo that must not come cannot
            // be waited for, so the first event's file gets ample time to turn up before the count
            // is taken.
            live.booth.api.clock.clock.advance(250);
            live.booth.settle();
        }
        QCOMPARE(live.live->photos().size(), 1);
        QCOMPARE(screen->stripItems().size(), 1);
        QVERIFY(screen->selectedPhoto());
        QCOMPARE(screen->selectedPhoto()->id, QString("20"));
    }

    // A second tap on "发送打印" while the first request runs sends nothing.
    void doubleTapPrintsOnce() {
        LiveBooth live;
        live.booth.api.backend.script(kPrint, {LoopbackReply::envelope(0, "ok")});
        const LivePhotoPtr photo = live.drop("a.jpg");
        LiveBooth::markUploaded(photo, "41", "d1");
        live.live->notifyAndSave();
        live.booth.settle();
        LiveCameraScreen* screen = live.screen();
        tap(screen->printButton());
        // The flag is already up when the tap returns, and that is what turns away the second try.
        QVERIFY(screen->isPrinting());
        // Three ways to the same request are tried while the first one runs: the button and two
        // direct calls.
        screen->printButton()->click();
        screen->printSelected();
        screen->sendSelectedToPrint();
        QVERIFY(live.booth.runUntil([&] { return !screen->isPrinting(); }));
        live.booth.settle();
        QCOMPARE(live.booth.api.backend.requestCount(kPrint), 1);
        QCOMPARE(live.booth.overlay().currentSnackBarText(), QString("已成功加入打印队列！打1张"));
        QCOMPARE(live.booth.overlay().currentSnackBarTone(), SnackBarTone::success);
    }

    // By touch alone: a photo copied into the hot folder is selected,
    // uploaded by a tap (a failure keeps it for another try) and sent with
    // three copies.
    void touchFlow() {
        LiveBooth live;
        LiveCameraScreen* screen = live.screen();
        // The first upload is refused, the next one goes through.
        int uploadCalls = 0;
        live.booth.api.backend.handle(kUpload, [&](const LoopbackRequest&) {
            // The counter goes up first, so call 1 gets the refusal with code 7 and later calls
            // get a key.
            return ++uploadCalls == 1
                       ? LoopbackReply::envelope(7, "存储已满")
                       : LoopbackReply::envelope(0, "ok", Json::object({{"key", "oss/k1.jpg"}}));
        });
        live.booth.api.backend.script(
            kDraw,
            {LoopbackReply::envelope(0, "ok", Json::object({{"resultId", 41}, {"drawId", "d1"}}))});
        live.booth.api.backend.script(kMerge, {LoopbackReply::envelope(0, "ok")});
        const LivePhotoPtr photo = live.drop("guest.jpg");
        QVERIFY(photo);
        live.booth.settle();
        QCOMPARE(screen->selectedPhoto(), photo);
        QCOMPARE(screen->statusLineText(), QString("就绪"));
        tap(screen->uploadButton());
        QVERIFY(live.booth.runUntil(
            [&] { return photo->uploadStatus == LivePhotoUploadStatus::failed; }));
        live.booth.settle();
        // The backend's message appears behind "Exception: ", and the upload button stays on so
        // the same record can be sent again.
        QCOMPARE(screen->statusLineText(), QString("Exception: 存储已满"));
        QVERIFY(screen->uploadButton()->isEnabled());
        QCOMPARE(live.live->photos().size(), 1);

        live.booth.api.backend.script(kPrint, {LoopbackReply::envelope(0, "ok")});
        tap(screen->uploadButton());
        QVERIFY(live.booth.runUntil(
            [&] { return photo->uploadStatus == LivePhotoUploadStatus::uploaded; }));
        live.booth.settle();
        QCOMPARE(screen->statusLineText(), QString("已就绪，可随时打印"));
        // Two taps take the copies from 1 to 3; the same 3 must come back in the request's
        // printPages and in the snack bar.
        tap(screen->plusButton());
        tap(screen->plusButton());
        live.booth.settle();
        QCOMPARE(screen->copies(), 3);
        tap(screen->printButton());
        // The request is counted when it reaches the backend, before the screen has dealt with the
        // reply, so both conditions are needed.
        QVERIFY(live.booth.runUntil([&] {
            return live.booth.api.backend.requestCount(kPrint) == 1 && !screen->isPrinting();
        }));
        // If printPages is missing, the null default differs from 3 and the check fails.
        LIVE_COMPARE_JSON(
            live.booth.api.backend.requestsTo(kPrint)[0].json.value("printPages", Json()), Json(3));
        live.booth.settle();
        QCOMPARE(live.booth.overlay().currentSnackBarText(), QString("已成功加入打印队列！打3张"));
        // The gallery gets the booth's own copy of the photo.
        QVERIFY(photo->copyName);
        // The check above comes first because copyName is optional and is dereferenced here.
        QVERIFY(QFile::exists(GalleryNativeSide::galleryFolder() + "/" + *photo->copyName));
    }

    void printFailureSnackBar() {
        LiveBooth live(QStringLiteral("en"));
        live.booth.api.backend.script(kPrint, {LoopbackReply::envelope(5, "Queue full")});
        const LivePhotoPtr photo = live.drop("a.jpg");
        LiveBooth::markUploaded(photo, "41", "d1");
        live.live->notifyAndSave();
        live.booth.settle();
        // The wait below relies on isPrinting() being true once this call returns; otherwise it
        // would end before the reply is in.
        live.screen()->printSelected();
        QVERIFY(live.booth.runUntil([&] { return !live.screen()->isPrinting(); }));
        live.booth.settle();
        QCOMPARE(live.booth.overlay().currentSnackBarText(), QString("Queue full"));
        QCOMPARE(live.booth.overlay().currentSnackBarTone(), SnackBarTone::error);
    }

    // A tether tool writes guest 2's photo under the file name of guest 1's,
    // in place, while the page is open or while it is closed: the wall gets
    // a second tile, and each tile shows, uploads and prints its own picture.
    void aReusedNameIsANewPhoto_data() {
        QTest::addColumn<bool>("pageClosed");
        QTest::newRow("page open") << false;
        QTest::newRow("page closed") << true;
    }
    void aReusedNameIsANewPhoto() {
        QFETCH(bool, pageClosed);
        LiveBooth live;
        PictureBackend backend(live.booth.api.backend);
        const QColor red(200, 30, 30);
        const QColor blue(30, 40, 210);
        const QString file = live.hotFolder() + "/IMG_0001.JPG";
        // Unlike drop(), this only writes, so the page can be opened again between the writing and
        // the wait for the photo.
        const auto write = [&](const QColor& color) {
            QImage image(900, 600, QImage::Format_RGB32);
            image.fill(color);
            return image.save(file, "JPG", 90);
        };
        // The count is passed in instead of read here, because on a reopened page the photo may
        // already have arrived before this wait begins.
        const auto arrival = [&](qsizetype before) -> LivePhotoPtr {
            const bool arrived = live.booth.runUntil([&] {
                live.booth.api.clock.clock.advance(250);
                return live.live->photos().size() > before;
            });
            return arrived ? live.live->photos().first() : nullptr;
        };
        QVERIFY(write(red));
        const LivePhotoPtr guest1 = arrival(0);
        QVERIFY(guest1);
        if (pageClosed) {
            live.booth.router().go("/home");
            live.booth.settle();
        }
        // Not within the millisecond of guest 1's, as no two shots are.
        QTest::qWait(5);
        QVERIFY(write(blue));
        // Opened before the wait, since the watcher that brings the photo in does not run while
        // the page is closed.
        if (pageClosed) live.open();
        const LivePhotoPtr guest2 = arrival(1);
        QVERIFY(guest2);
        QVERIFY(guest2 != guest1);
        // Both records carry the same path, so the path cannot tell the photos apart, and the file
        // there now holds the blue picture alone.
        QCOMPARE(guest2->localPath, guest1->localPath);
        LiveCameraScreen* screen = live.screen();
        QCOMPARE(live.live->photos(), (QList<LivePhotoPtr>{guest2, guest1}));
        QCOMPARE(screen->stripItems().size(), 2);
        live.settleImages();
        QVERIFY(centreIs(screen->thumbnailOf(guest1), red));
        QVERIFY(centreIs(screen->thumbnailOf(guest2), blue));

        // The older tile first: its upload comes after guest 2's file.
        const QList<std::pair<LivePhotoPtr, QColor>> tiles{{guest1, red}, {guest2, blue}};
        for (qsizetype i = 0; i < tiles.size(); ++i) {
            const auto& [photo, color] = tiles[i];
            // Newest first: guest 2 is item 0 and guest 1 item 1.
            tap(screen->stripItems()[photo == guest1 ? 1 : 0]);
            QCOMPARE(screen->selectedPhoto(), photo);
            live.settleImages();
            QVERIFY(centreIs(screen->previewImage(), color));
            tap(screen->uploadButton());
            QVERIFY(live.booth.runUntil(
                [&] { return photo->uploadStatus == LivePhotoUploadStatus::uploaded; }));
            live.booth.settle();
            // The i-th tile makes the i-th upload. A missing upload gives an empty array from
            // value(), hence a null image and a failed check, not an index out of range.
            QVERIFY(centreIs(QImage::fromData(backend.uploads.value(i)), color));
            tap(screen->printButton());
            QVERIFY(live.booth.runUntil([&] {
                return live.booth.api.backend.requestCount(kPrint) == i + 1 &&
                       !screen->isPrinting();
            }));
            // Goes from the result id in the request back to the picture uploaded for it, so a
            // print sent with the other guest's id shows the wrong colour.
            QVERIFY(centreIs(backend.printedBy(live.booth.api.backend.requestsTo(kPrint).last()),
                             color));
        }
        QCOMPARE(backend.uploads.size(), 2);
        // Guest 1's tile still shows guest 1.
        live.settleImages();
        QVERIFY(centreIs(screen->thumbnailOf(guest1), red));
        // The wall looks the same in both rows, so one picture is enough.
        if (!pageClosed)
            QVERIFY(!saveScreenshot(live.booth.app.get(), "live_camera_reused_name_zh").isEmpty());
    }

    // The strip holds thumbnails decoded at its own width only.
    void thumbnailsAreSmall() {
        LiveBooth live;
        live.drop("big.jpg", Qt::darkRed, QSize(3000, 2000));
        live.settleImages();
        LiveCameraScreen* screen = live.screen();
        const QImage thumb = screen->thumbnailOf(live.live->photos()[0]);
        // The 3000 by 2000 photo comes out 150 wide in the strip and 1200 wide in the preview, so
        // neither is kept at full size.
        QCOMPARE(thumb.width(), 150);
        QCOMPARE(screen->previewImage().width(), 1200);
    }

    void screenshots_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("zh") << "zh";
        QTest::newRow("en") << "en";
    }
    void screenshots() {
        QFETCH(QString, language);
        LiveBooth live(language);
        live.booth.settle();
        // The probe has to end before the picture is taken, or the status text would depend on how
        // far it had come.
        QVERIFY(live.booth.runUntil([&] {
            live.booth.api.clock.clock.advance(100);
            return live.feed.status().state == CameraState::ready;
        }));
        live.booth.settle();
        QVERIFY(!saveScreenshot(live.booth.app.get(), "live_camera_waiting_" + language).isEmpty());

        const Qt::GlobalColor colors[] = {Qt::darkCyan, Qt::darkMagenta, Qt::darkYellow,
                                          Qt::darkGreen};
        QList<LivePhotoPtr> photos;
        // Odd photos are upright and even ones lie flat, so the strip is seen with both shapes.
        for (int i = 0; i < 4; ++i)
            photos << live.drop(QString("p%1.jpg").arg(i), colors[i],
                                i % 2 ? QSize(1200, 1800) : QSize(1800, 1200));
        // Photo 3 is uploading, photos 2 and 0 are uploaded and photo 1 stays as it was dropped,
        // so one picture shows several tile states.
        photos[3]->uploadStatus = LivePhotoUploadStatus::uploading;
        LiveBooth::markUploaded(photos[2], "41", "d1");
        LiveBooth::markUploaded(photos[0], "40", "d0");
        live.live->notifyAndSave();
        LiveCameraScreen* screen = live.screen();
        // Chosen by hand, because the selection stays with the first photo dropped.
        screen->selectPhoto(photos[3]);
        live.settleImages();
        QVERIFY(!saveScreenshot(live.booth.app.get(), "live_camera_strip_" + language).isEmpty());

        screen->selectPhoto(photos[2]);
        screen->incrementCopies();
        screen->incrementCopies();
        live.settleImages();
        QVERIFY(
            !saveScreenshot(live.booth.app.get(), "live_camera_uploaded_" + language).isEmpty());

        // One tap from no rotation leads to turn 3, as in rotation().
        tap(screen->rotateButton());
        live.settleImages();
        QCOMPARE(screen->quarterTurns(), 3);
        QVERIFY(!saveScreenshot(live.booth.app.get(), "live_camera_turned_" + language).isEmpty());
    }
};

// The Q_OBJECT class stands in a source file, so its moc output is included here, after the class
// it needs.
LUMORA_TEST_MAIN(TestLiveCameraScreen)
#include "tst_live_camera_screen.moc"
