/*
 * Runs the webcam and DSLR camera adapters against synthetic hardware and checks how they start,
 * fall back, take pictures, keep settings and draw previews. A webcam test describes its cameras
 * to a synthetic plugin, while a DSLR test uses a rig around a scripted controller. The adapters'
 * asynchronous calls go through start(...).wait(), and the tests then look at the answer and often
 * at what is left behind, such as live controllers or still files. The temporary home and the
 * native channel handlers are shared state, so they are set up afresh around each test. The
 * preview tests grab a widget and probe pixels for a coloured mark.
 */
#include <algorithm>
#include <cmath>

#include <QBuffer>
#include <QDir>
#include <QPainter>
#include <QPointer>
#include <QSignalSpy>
#include <QtMath>

#include "app/app_paths.h"
#include "camera/camera_manager.h"
#include "camera/capture_crop.h"
#include "camera/capture_pipeline.h"
#include "camera/channel_camera_adapters.h"
#include "camera/dslr_camera_adapter.h"
#include "camera/ui/camera_frame_view.h"
#include "camera/windows_camera_adapter.h"
#include "camera/windows_hardware.h"
#include "camera_fixtures.h"
#include "capture_images.h"
#include "platform/method_channel.h"
#include "platform/native_camera_channels.h"
#include "support/fake_clock.h"
#include "support/screenshot.h"
#include "support/synthetic_camera_plugin.h"
#include "support/temp_home.h"
#include "support/test_main.h"

namespace {

// Fields not set here keep the fixture's defaults, and several tests rely on them: a camera with
// just a name starts at its first preset and delivers a 640 x 480 still.
SyntheticCamera camera(const QString& name,
                       CameraLensDirection lens = CameraLensDirection::external) {
    SyntheticCamera c;
    c.name = name;
    c.lens = lens;
    return c;
}

// Counts the files named webcam_* in the private temporary directory. The count means something
// because every test gets its own home, so a still left by one test can't show up in the next.
int stillsLeft() {
    return int(QDir(AppPaths::privateTempDir())
                   .entryList({QStringLiteral("webcam_*")}, QDir::Files)
                   .size());
}

// A frame whose top-left corner is marked red.
QImage markedFrame() {
    // The mark takes a quarter of the width and a third of the height, so it reaches one corner
    // only. The text starts at row 40, below the mark, and is white, so isRed never matches it.
    QImage image(160, 120, QImage::Format_RGB32);
    image.fill(QColor(30, 60, 200));
    QPainter painter(&image);
    painter.fillRect(0, 0, 40, 40, Qt::red);
    painter.setPen(Qt::white);
    painter.drawText(QRect(0, 40, 160, 80), Qt::AlignCenter, QStringLiteral("FRAME"));
    return image;
}

// The format has to be named because a buffer has no file extension to derive it from. The file
// needs this helper for Live View frames and for stills that the scripted controller hands over.
QByteArray jpeg(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 95);
    return bytes;
}

// The limits leave room for JPEG loss and for smoothing when a preview scales the frame. The
// frame's background (30, 60, 200) fails on red and on blue, and white fails on green and blue.
bool isRed(QRgb pixel) { return qRed(pixel) > 200 && qGreen(pixel) < 60 && qBlue(pixel) < 60; }

}  // namespace

// The webcam and DSLR adapters, their settings and their previews.
class TestCameraAdapters : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this once, before the first test. The preview tests build their widgets
    // through the factory installed here.
    void initTestCase() { CameraFrameView::installAsPreviewFactory(); }
    // Qt Test calls this before every test, and again for every data row, so rows don't see each
    // other's settings or files.
    void init() {
        // The home comes first, so that the steps after it already run with the temporary one in
        // place.
        m_home = std::make_unique<TempHome>();
        LogService::instance().init();
        installNativeCameraSides();
        dslrCameraNativeSide().clear();
    }
    // Some tests replace or remove the DSLR channel's handler, and one handler refers to a local
    // list of its test. Installing the native sides again keeps such a handler from outliving the
    // test that owns what it captured.
    void cleanup() {
        installNativeCameraSides();
        m_home.reset();
    }

    // ---- the webcam ----

    void theFrontCameraIsChosenOnlyWhenAskedExactly_data() {
        // Only a real boolean true selects the front camera. The text "yes" must not count as
        // true, and the invalid QVariant of the last row stands for an option that isn't passed at
        // all.
        QTest::addColumn<QVariant>("isFront");
        QTest::addColumn<QString>("chosen");
        QTest::newRow("true") << QVariant(true) << "Front";
        QTest::newRow("false") << QVariant(false) << "Back";
        QTest::newRow("the text yes") << QVariant("yes") << "Back";
        QTest::newRow("missing") << QVariant() << "Back";
    }
    void theFrontCameraIsChosenOnlyWhenAskedExactly() {
        QFETCH(QVariant, isFront);
        QFETCH(QString, chosen);
        SyntheticCameraPlugin plugin;
        // Back is listed first, so the "true" row can't pass merely because the adapter took the
        // first camera.
        plugin.cameras = {camera("Back", CameraLensDirection::back),
                          camera("Front", CameraLensDirection::front)};
        WindowsCameraAdapter adapter(plugin);
        QVariantMap options;
        // An invalid value is left out of the map, so the "missing" row tests an absent key and
        // not a key with an empty value.
        if (isFront.isValid()) options.insert("isFront", isFront);
        QVERIFY(*start(adapter.initialize(options)).wait());
        QCOMPARE(adapter.selectedCamera()->name, chosen);
    }

    void aHangingPresetFallsBackToTheNextWithANewController() {
        // The clock is declared before the plugin and the adapter, so it is destroyed after them
        // and no timer of theirs outlives it.
        ScopedFakeClock clock;
        SyntheticCameraPlugin plugin;
        SyntheticCamera webcam = camera("Webcam");
        webcam.starts[ResolutionPreset::veryHigh] = SyntheticCamera::Outcome::hang;
        plugin.cameras = {webcam};
        WindowsCameraAdapter adapter(plugin);
        auto started = start(adapter.initialize(std::nullopt));
        // The first controller must exist before time moves, otherwise the time would pass before
        // the attempt it is meant to run out.
        QVERIFY(spinUntil([&] { return plugin.controllerCount() == 1; }));
        // One millisecond short of the limit there must still be a single controller. The next
        // millisecond ends the hanging veryHigh attempt and lets the adapter go on to high.
        clock->advance(WindowsCameraAdapter::kLimitMs - 1);
        QCOMPARE(plugin.controllerCount(), 1);
        clock->advance(1);
        QVERIFY(*started.wait());
        QCOMPARE(plugin.presetsTried(),
                 QList<ResolutionPreset>({ResolutionPreset::veryHigh, ResolutionPreset::high}));
        // The plugin holds its controllers weakly. The one given up may be gone already or still
        // be held somewhere, but then it must be disposed. Testing expired() first means lock() is
        // used only on one that still exists.
        QVERIFY(plugin.controllers().first().expired() ||
                plugin.controllers().first().lock()->isDisposed());
        QCOMPARE(plugin.liveControllerCount(), 1);
        // 1280 x 720 belongs to the high preset, so the reported size follows the preset that
        // started and not the one tried first.
        QCOMPARE(adapter.currentResolution(), std::optional(QSize(1280, 720)));
    }

    void aStartThatFindsNothingUsableAnswersFalse_data() {
        QTest::addColumn<int>("cameras");
        QTest::addColumn<int>("controllers");
        // One camera with three failing presets costs three controllers, one per attempt. With no
        // camera there is nothing to try, so none is made.
        QTest::newRow("every preset fails") << 1 << 3;
        QTest::newRow("no camera") << 0 << 0;
    }
    void aStartThatFindsNothingUsableAnswersFalse() {
        QFETCH(int, cameras);
        QFETCH(int, controllers);
        SyntheticCameraPlugin plugin;
        SyntheticCamera broken = camera("Broken");
        for (auto preset :
             {ResolutionPreset::veryHigh, ResolutionPreset::high, ResolutionPreset::medium}) {
            broken.starts[preset] = SyntheticCamera::Outcome::fail;
        }
        for (int i = 0; i < cameras; ++i) plugin.cameras.append(broken);
        WindowsCameraAdapter adapter(plugin);
        const auto started = start(adapter.initialize(std::nullopt));
        // The outer optional says that the call finished and the inner value is its answer. A
        // failed start therefore has to finish with false, and the next check makes sure it didn't
        // end in an error instead.
        QCOMPARE(started.wait(), std::optional(false));
        QVERIFY(!started.error());
        QCOMPARE(plugin.controllerCount(), controllers);
        // Every controller of a failed attempt has to be let go, or the camera would stay occupied
        // after the start gave up.
        QCOMPARE(plugin.liveControllerCount(), 0);
        QVERIFY(!adapter.isInitialized());
    }

    void zoomMapsTheFractionOntoTheCameraRange_data() {
        QTest::addColumn<double>("fraction");
        QTest::addColumn<double>("level");
        QTest::newRow("none") << 0.0 << 1.0;
        // The fraction runs linearly from the camera's minimum to its maximum: with a range of 1
        // to 4, one half gives 1 + 0.5 x 3 = 2.5.
        QTest::newRow("half") << 0.5 << 2.5;
        QTest::newRow("all") << 1.0 << 4.0;
    }
    void zoomMapsTheFractionOntoTheCameraRange() {
        QFETCH(double, fraction);
        QFETCH(double, level);
        SyntheticCameraPlugin plugin;
        SyntheticCamera zoomy = camera("Zoom");
        zoomy.minZoom = 1.0;
        zoomy.maxZoom = 4.0;
        plugin.cameras = {zoomy};
        WindowsCameraAdapter adapter(plugin);
        QVERIFY(*start(adapter.initialize(std::nullopt)).wait());
        start(adapter.setZoom(fraction)).wait();
        // The whole list is compared, so a second or an intermediate zoom level sent to the camera
        // fails the test too.
        QCOMPARE(plugin.lastController()->zoomLevels(), QList<double>{level});
    }

    void aPictureIsReadOnceAndNotLeftOnDisk() {
        SyntheticCameraPlugin plugin;
        plugin.cameras = {camera("Webcam")};
        WindowsCameraAdapter adapter(plugin);
        QVERIFY(*start(adapter.initialize(std::nullopt)).wait());
        const auto picture = start(adapter.takePicture()).wait();
        // The first check is for a call that finished, the second for a picture in its answer.
        // Both are needed before the double dereference below.
        QVERIFY(picture && *picture);
        QCOMPARE(QImage::fromData(**picture, "JPEG").size(), QSize(640, 480));
        QCOMPARE(stillsLeft(), 0);
    }

    void aPictureThatTimesOutAnswersNone() {
        ScopedFakeClock clock;
        SyntheticCameraPlugin plugin;
        SyntheticCamera slow = camera("Slow");
        slow.picture = SyntheticCamera::Outcome::hang;
        plugin.cameras = {slow};
        WindowsCameraAdapter adapter(plugin);
        QVERIFY(*start(adapter.initialize(std::nullopt)).wait());
        auto picture = start(adapter.takePicture());
        // Waiting until the controller really holds the request makes sure that the advance below
        // runs out the picture's limit, not time before it was asked for.
        QVERIFY(spinUntil([&] { return plugin.lastController()->isPictureWaiting(); }));
        clock->advance(WindowsCameraAdapter::kLimitMs);
        // A timeout is an ordinary answer without a picture: the call finishes, but the inner
        // optional is empty.
        QVERIFY(picture.wait() && !picture.value()->has_value());
        // The still that lands late is nobody's either.
        plugin.lastController()->releasePicture();
        QVERIFY(spinUntil([] { return stillsLeft() == 0; }));
    }

    // The manager's picture keeps the adapter and its controller alive; a
    // stop meanwhile makes it answer none (run under ASan as well).
    void aStopDuringAPictureAnswersNone() {
        SyntheticCameraPlugin plugin;
        SyntheticCamera slow = camera("Slow");
        slow.picture = SyntheticCamera::Outcome::hang;
        plugin.cameras = {slow};
        CameraStrategies strategies;
        // The strategy keeps the plugin's address, so the plugin is declared before the manager
        // and outlives it.
        strategies.push_back(std::make_unique<WindowsCameraStrategy>(&plugin));
        CameraManager manager(std::move(strategies));
        QVERIFY(*start(manager.start()).wait());
        // A QPointer turns null when its object is destroyed and doesn't keep it alive, so it can
        // show when the last holder lets go. It is taken before the stop, while the manager still
        // has an active adapter.
        QPointer<CameraAdapter> adapter = manager.activeAdapter();
        auto picture = start(manager.capture());
        QVERIFY(spinUntil([&] { return plugin.lastController()->isPictureWaiting(); }));
        start(manager.stop()).wait();
        QVERIFY(picture.wait() && !picture.value()->has_value());
        QVERIFY(spinUntil([&] { return adapter.isNull(); }));  // gone once the picture let go
        QCOMPARE(plugin.liveControllerCount(), 0);
        QCOMPARE(stillsLeft(), 0);
    }

    void theWebcamResolutionStaysFixed() {
        SyntheticCameraPlugin plugin;
        plugin.cameras = {camera("Webcam")};
        WindowsCameraAdapter adapter(plugin);
        QVERIFY(*start(adapter.initialize(std::nullopt)).wait());
        // The call has to finish without changing anything: the size stays the 1920 x 1080 of the
        // preset the camera started with.
        start(adapter.setResolution(640, 480)).wait();
        QCOMPARE(adapter.currentResolution(), std::optional(QSize(1920, 1080)));
    }

    // ---- the DSLR ----

    void configValuesFollowWhatTheCameraReports() {
        DslrRig rig;
        QVERIFY(*start(rig.adapter.initialize(std::nullopt)).wait());
        QStringList calls;
        // A camera that rounds ISO 250 down to the 200 it supports.
        dslrCameraChannel().setNativeHandler(
            [&calls](const QString& method, const QVariant& arguments) -> QVariant {
                const QVariantMap map = arguments.toMap();
                calls << method + ":" + map.value("key").toString() + "=" +
                             map.value("value").toString();
                // The camera answers 200 whatever was set, so the value the adapter keeps shows
                // whether it read back or just stored the request.
                return method == "getConfigValue" ? QVariant("200") : QVariant();
            });
        start(rig.adapter.setConfigValue("iso", "250")).wait();
        QCOMPARE(rig.adapter.configValues().value("iso"), QStringLiteral("200"));
        // Setting is followed by one read. The read carries no value, which is why its entry ends
        // in a bare equals sign.
        QCOMPARE(calls, QStringList({"setConfigValue:iso=250", "getConfigValue:iso="}));
        calls.clear();
        // The adapter compares with the value read back, 200, and not with the 250 asked for
        // earlier, so this request makes no call on the channel.
        start(rig.adapter.setConfigValue("iso", "200")).wait();  // already in force
        QVERIFY(calls.isEmpty());
    }

    void aConfigValueWithoutANativeSideKeepsTheOldOne() {
        DslrRig rig;
        QVERIFY(*start(rig.adapter.initialize(std::nullopt)).wait());
        start(rig.adapter.setConfigValue("iso", "400")).wait();
        QCOMPARE(rig.adapter.configValues().value("iso"), QStringLiteral("400"));
        // An empty handler leaves the channel with nobody to answer. The change to 800 must then
        // end without an error and leave 400, the last value the camera confirmed.
        dslrCameraChannel().setNativeHandler({});
        const auto done = start(rig.adapter.setConfigValue("iso", "800"));
        done.wait();
        QVERIFY(!done.error());
        QCOMPARE(rig.adapter.configValues().value("iso"), QStringLiteral("400"));
    }

    // Ten rounds of start and stop would pile up connections if a stop left its own behind: the
    // frame at the end would then be announced several times instead of once.
    void manyStartsAndStopsFollowTheFramesOnce() {
        DslrRig rig;
        for (int i = 0; i < 10; ++i) {
            QVERIFY(*start(rig.adapter.initialize(std::nullopt)).wait());
            start(rig.adapter.dispose()).wait();
        }
        QSignalSpy frames(&rig.adapter, &DslrCameraAdapter::liveViewFrameChanged);
        rig.controller.setFrame("while stopped");
        QVERIFY(rig.adapter.liveViewFrame().isEmpty());  // not copied while not initialised
        QVERIFY(*start(rig.adapter.initialize(std::nullopt)).wait());
        // Whatever the start itself announced is dropped, so the count below covers the one frame
        // set after it.
        frames.clear();
        rig.controller.setFrame("one frame");
        QCOMPARE(frames.count(), 1);
        QCOMPARE(rig.adapter.liveViewFrame(), QByteArray("one frame"));
    }

    void aDslrPictureIsReadAndRemoved() {
        DslrRig rig;
        QVERIFY(*start(rig.adapter.initialize(std::nullopt)).wait());
        const QString path = QDir(AppPaths::privateTempDir()).filePath("canon_test.jpg");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(jpeg(markedFrame()));
        // Closing writes out the buffered bytes and releases the file, so the adapter can read all
        // of it and then remove it.
        file.close();
        rig.controller.capturePath = path;
        const auto bytes = start(rig.adapter.takePicture()).wait();
        QVERIFY(bytes && *bytes);
        QVERIFY(!QImage::fromData(**bytes).isNull());
        QVERIFY(!QFile::exists(path));
        // A path whose file is gone gives no picture.
        QVERIFY(!start(rig.adapter.takePicture()).wait()->has_value());
    }

    void theScreensReadEachAdaptersSettings_data() {
        QTest::addColumn<QString>("adapter");
        QTest::addColumn<double>("zoom");
        QTest::addColumn<double>("maxZoom");
        QTest::addColumn<double>("minExposure");
        QTest::addColumn<bool>("hasResolutionList");
        QTest::addColumn<QSize>("previewSize");  // invalid: unknown
        QTest::newRow("webcam") << "windows" << 1.0 << 1.0 << 0.0 << false << QSize();
        // A default QSize is invalid, and the test turns a missing preview size into the same
        // value, so "unknown" can be compared like any other row.
        QTest::newRow("dslr") << "dslr" << 0.0 << 1.0 << 0.0 << false << QSize();
        QTest::newRow("uvc") << "uvc" << 0.0 << 0.0 << 0.0 << true << QSize(1280, 720);
        QTest::newRow("built-in") << "internal" << 1.0 << 1.0 << -3.0 << true << QSize(1920, 1080);
    }
    void theScreensReadEachAdaptersSettings() {
        QFETCH(QString, adapter);
        QFETCH(double, zoom);
        QFETCH(double, maxZoom);
        QFETCH(double, minExposure);
        QFETCH(bool, hasResolutionList);
        QFETCH(QSize, previewSize);
        SyntheticCameraPlugin plugin;
        DslrRig rig;
        // Owns the adapter made for a row, while the plain pointer below starts at the rig's own
        // adapter, which the "dslr" row keeps. It is declared after the plugin, so a webcam
        // adapter is destroyed before the plugin it refers to.
        std::unique_ptr<CameraAdapter> made;
        CameraAdapter* a = &rig.adapter;
        if (adapter == "windows") a = (made = std::make_unique<WindowsCameraAdapter>(plugin)).get();
        if (adapter == "uvc") a = (made = std::make_unique<UvcCameraAdapter>()).get();
        if (adapter == "internal") a = (made = std::make_unique<InternalCameraAdapter>()).get();
        QCOMPARE(a->zoomValue(), zoom);
        QCOMPARE(a->maxZoomFactor(), maxZoom);
        QVERIFY(a->zoomRange().isEmpty());  // no adapter offers a zoom slider
        QCOMPARE(a->minExposure(), minExposure);
        QCOMPARE(a->resolutionList().has_value(), hasResolutionList);
        QCOMPARE(a->previewPictureSize().value_or(QSize()), previewSize);
        QVERIFY(a->configKeys().isEmpty());
    }

    void theStripCameraCanBeGivenDslrProperties() {
        DslrRig rig;
        rig.adapter.setConfigOptionsForTesting(
            {"iso", "imageformat"},
            {{"iso", {"100", "200"}}, {"imageformat", {"JPEG L", "RAW", "RAW+JPEG"}}});
        QCOMPARE(rig.adapter.configKeys(), QStringList({"iso", "imageformat"}));
        QCOMPARE(rig.adapter.configChoices().value("imageformat").size(), 3);
    }

    // ---- previews ----

    // Both previews turn, then mirror as shown: the marked top-left corner
    // goes to the top right, then back to the top left.
    void previewsTurnThenMirror_data() {
        QTest::addColumn<QString>("adapter");
        QTest::addColumn<QString>("markedCorner");
        QTest::newRow("windows") << "windows"
                                 << "top-left";
        QTest::newRow("dslr") << "dslr"
                              << "top-left";
    }
    void previewsTurnThenMirror() {
        QFETCH(QString, adapter);
        QFETCH(QString, markedCorner);
        SyntheticCameraPlugin plugin;
        plugin.cameras = {camera("Webcam")};
        WindowsCameraAdapter webcam(plugin);
        DslrRig rig;
        std::unique_ptr<QWidget> view;
        if (adapter == "windows") {
            QVERIFY(*start(webcam.initialize(std::nullopt)).wait());
            view.reset(webcam.buildPreview(true, 1));
            // The webcam delivers finished images, while the DSLR branch passes JPEG bytes that
            // the preview has to decode. Both must end up as the same picture on screen.
            plugin.lastController()->pushFrame(markedFrame());
        } else {
            QVERIFY(*start(rig.adapter.initialize(std::nullopt)).wait());
            view.reset(rig.adapter.buildPreview(true, 5));  // turns are taken modulo 4
            rig.controller.setFrame(jpeg(markedFrame()));
        }
        view->resize(480, 360);
        view->show();
        QCoreApplication::processEvents();
        const QImage shot = view->grab().toImage();
        saveScreenshot(view.get(), "camera_adapter_preview_" + adapter);
        // The turned frame is 120 × 160, fitted to 270 × 360 and centred.
        const QMap<QString, QPoint> corners{{"top-left", {120, 15}},
                                            {"top-right", {360, 15}},
                                            {"bottom-left", {120, 345}},
                                            {"bottom-right", {360, 345}}};
        // At a scale of 2.25 the frame spans x 105 to 375 and the mark grows to 90 x 90, so each
        // probe lies 15 pixels inside the frame. The marked corner must be red and the other three
        // must not, which also catches a mark in the wrong place. The point (50, 180) below lies
        // in the left margin.
        for (auto it = corners.cbegin(); it != corners.cend(); ++it) {
            QVERIFY2(isRed(shot.pixel(it.value())) == (it.key() == markedCorner),
                     qPrintable(it.key()));
        }
        QVERIFY(!isRed(shot.pixel(50, 180)));  // letterboxed, not stretched
    }

    // The photo stands as the preview stood, for both cameras, every quarter
    // turn and both mirror settings: the preview and the camera's still show
    // one picture with a marked corner, and the capture's crop (its slot of
    // the preview's shape, so the whole picture stays) has the mark where
    // the preview showed it.
    void thePhotoStandsAsThePreviewStood_data() {
        QTest::addColumn<QString>("adapter");
        QTest::addColumn<int>("turns");
        QTest::addColumn<bool>("mirror");
        // Two adapters, four turns and two mirror settings give 16 rows, each named after its
        // combination so that a failure tells which one broke.
        for (const char* adapter : {"webcam", "dslr"}) {
            for (int turns = 0; turns < 4; ++turns) {
                for (const bool mirror : {false, true}) {
                    QTest::addRow("%s, %d quarter turns%s", adapter, turns,
                                  mirror ? ", mirrored" : "")
                        << QString::fromLatin1(adapter) << turns << mirror;
                }
            }
        }
    }
    void thePhotoStandsAsThePreviewStood() {
        QFETCH(QString, adapter);
        QFETCH(int, turns);
        QFETCH(bool, mirror);
        // The DSLR's Live View size, which is also the screens' hint for it.
        const QImage picture = CaptureImages::bands(960, 640);
        SyntheticCameraPlugin plugin;
        SyntheticCamera webcamCamera = camera("Webcam");
        webcamCamera.still = picture;
        // The same size is given for each preset, so the preview reports 960 x 640 whichever
        // preset starts, and the size hint checked below matches the picture.
        for (const ResolutionPreset preset :
             {ResolutionPreset::veryHigh, ResolutionPreset::high, ResolutionPreset::medium})
            webcamCamera.previewSizes.insert(preset, QSizeF(picture.size()));
        plugin.cameras = {webcamCamera};
        WindowsCameraAdapter webcam(plugin);
        DslrRig rig;
        CameraAdapter* chosen = &webcam;
        std::unique_ptr<QWidget> view;
        if (adapter == "webcam") {
            QVERIFY(*start(webcam.initialize(std::nullopt)).wait());
            view.reset(webcam.buildPreview(mirror, turns));
            plugin.lastController()->pushFrame(picture);
        } else {
            chosen = &rig.adapter;
            QVERIFY(*start(rig.adapter.initialize(std::nullopt)).wait());
            view.reset(rig.adapter.buildPreview(mirror, turns));
            rig.controller.setFrame(jpeg(picture));
            const QString still = AppPaths::privateTempDir() + "/still.jpg";
            QFile file(still);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(jpeg(picture));
            file.close();
            rig.controller.capturePath = still;
        }
        // The box has the turned picture's shape: the frame fills it.
        const bool odd = turns % 2 == 1;
        // The view is half the picture's size, so the 40-pixel mark shrinks to 20. markedCorner
        // looks 8 pixels in from each corner and still lands inside it.
        view->resize(odd ? QSize(320, 480) : QSize(480, 320));
        view->show();
        QCoreApplication::processEvents();
        const QString shown = CaptureImages::markedCorner(view->grab().toImage());
        // markedCorner answers "none" or a joined list such as "tl,tr" unless exactly one corner
        // is white. Accepting just the four single names stops a blank preview from being compared
        // with an equally blank photo.
        QVERIFY2(QStringList({"tl", "tr", "bl", "br"}).contains(shown), qPrintable(shown));

        const std::optional<std::optional<QByteArray>> bytes = start(chosen->takePicture()).wait();
        QVERIFY(bytes && *bytes);
        const QSize hint = CapturePipeline::previewSizeHint(chosen);
        QCOMPARE(hint, picture.size());
        // The hint is the unturned size, passed with the height first: 640, then 960. The last
        // argument is the slot's shape after turning, 640 / 960 for an odd number of turns and 960
        // / 640 otherwise, so nothing is cut off and an odd turn simply swaps the sides to 640 x
        // 960.
        const std::optional<CaptureCrop> photo =
            cropCaptureToPreview(**bytes, mirror, turns, hint.height(), hint.width(),
                                 odd ? 640.0 / 960.0 : 960.0 / 640.0);
        QVERIFY(photo);
        QCOMPARE(photo->image.size(), odd ? QSize(640, 960) : QSize(960, 640));
        QCOMPARE(CaptureImages::markedCorner(photo->image), shown);
    }

    void aWebcamPreviewShowsARingUntilItsCameraRuns() {
        SyntheticCameraPlugin plugin;
        // The adapter is never initialised, so there is no running camera and the preview has to
        // show its waiting state.
        WindowsCameraAdapter webcam(plugin);
        std::unique_ptr<QWidget> view(webcam.buildPreview(false, 0));
        view->resize(480, 360);
        view->show();
        QVERIFY(!saveScreenshot(view.get(), "camera_adapter_preview_windows_waiting").isEmpty());
        const QImage shot = view->grab().toImage();
        // The ring around the centre, and its white arc somewhere on it (it
        // turns with a timer, so not always at the top when grabbed).
        int dimmest = 255;
        int brightest = 0;
        for (int degrees = 0; degrees < 360; degrees += 5) {
            const double a = qDegreesToRadians(double(degrees));
            // Samples a circle of radius 24 around the centre (240, 180) every 5 degrees, 72
            // points in all. The sine is subtracted because y grows downwards in an image.
            const int gray = qGray(shot.pixel(240 + int(std::lround(24 * std::cos(a))),
                                              180 - int(std::lround(24 * std::sin(a)))));
            dimmest = std::min(dimmest, gray);
            brightest = std::max(brightest, gray);
        }
        // The dimmest sample shows that the ring has no gap, and the brightest that the white arc
        // is on it. The pixel near the corner then proves that the background is pure black, so
        // the ring's gray isn't just the backdrop.
        QVERIFY2(dimmest > 30, qPrintable(QString::number(dimmest)));
        QVERIFY2(brightest > 200, qPrintable(QString::number(brightest)));
        QCOMPARE(qGray(shot.pixel(20, 20)), 0);
    }

    void aDslrPreviewWaitsForItsFirstFrame() {
        DslrRig rig;
        QVERIFY(*start(rig.adapter.initialize(std::nullopt)).wait());
        std::unique_ptr<QWidget> view(rig.adapter.buildPreview(false, 0));
        view->resize(480, 360);
        view->show();
        const QString path = saveScreenshot(view.get(), "camera_adapter_preview_dslr_waiting");
        QVERIFY(!path.isEmpty());
        const QImage shot = view->grab().toImage();
        bool anyLight = false;
        // Scans the middle row between x 150 and 329 and stops at the first light pixel, so the
        // test doesn't depend on the exact shape or position of the letters.
        for (int x = 150; x < 330 && !anyLight; ++x) anyLight = qGray(shot.pixel(x, 180)) > 200;
        QVERIFY(anyLight);                      // the white waiting text
        rig.controller.setFrame("not a jpeg");  // does not decode: still waiting, no crash
        QCoreApplication::processEvents();
        rig.controller.setFrame(jpeg(markedFrame()));
        QCoreApplication::processEvents();
        // The 160 x 120 frame fills the 480 x 360 view at a scale of 3, so the mark is 120 x 120
        // and (60, 60) is its middle. It also shows that a good frame is drawn after a bad one.
        QVERIFY(isRed(view->grab().toImage().pixel(60, 60)));
    }

private:
    // The DSLR adapter on a scripted controller, without a worker thread.
    struct DslrRig {
        // The order of the members matters: the hardware refers to the controller, and the adapter
        // reaches the hardware through the captured this. They are built in this order and
        // destroyed in reverse. Because of that pointer, a rig must stay where it was created and
        // not be copied or moved.
        ScriptedDslrController controller;
        WindowsHardware hardware{controller, [] { return nullptr; }};
        DslrCameraAdapter adapter{[this]() -> WindowsHardware& { return hardware; }};
    };

    // Made in init and released in cleanup, so it lives exactly as long as one test or one data
    // row.
    std::unique_ptr<TempHome> m_home;
};

// The test class is declared in a source file and uses Q_OBJECT, so the moc output has to be
// included here, after the full class.
LUMORA_TEST_MAIN(TestCameraAdapters)
#include "tst_camera_adapters.moc"
