/*
 * Drives the confirm screen inside a whole booth with a fake backend and a hand-moved clock, and
 * checks what a confirmation bakes and where it leads. A test builds a ConfirmBooth, puts a photo
 * into the session, opens the screen over home, and then sends keys, clicks or clock steps.
 * Results are read from the router, the WeddingProvider's photo and the backend's request log. The
 * LUT and beauty services, the input modality and the photo encoders are shared by the whole
 * process, so the fixture's destructor and cleanup() put them back between tests. Timers move only
 * with the fake clock, but work on other threads and network replies need runUntil().
 */
#include <QDir>
#include <QSignalSpy>

#include "app/hold_to_compare_button.h"
#include "app/idle_timeout_wrapper.h"
#include "app/keyboard_navigation.h"
#include "app/ui/lut_folder_dialog.h"
#include "app/usb_key_shortcut_wrapper.h"
#include "guest/ui/confirm_screen.h"
#include "guest/ui/confirm_widgets.h"
#include "guest/ui/selection_screen.h"
#include "imaging/asset_bundle.h"
#include "imaging/beauty_service.h"
#include "imaging/lut_service.h"
#include "imaging/opencv_lut_engine.h"
#include "imaging/ui/filter_beauty_panel.h"
#include "imaging/ui/filter_beauty_side.h"
#include "imaging/ui/filter_panel_controls.h"
#include "imaging/ui/lut_filter_preview.h"
#include "app/json_text.h"
#include "road_fixture.h"
#include "support/screenshot.h"
#include "support/test_main.h"

namespace {

const QString kInvertKey = QStringLiteral("assets/luts/Invert.cube");
const QString kCancelPath = QStringLiteral("/api/app/b/product/image/cancel");

// The booth's curve table and one look that inverts every channel exactly.
class TestAssets : public AssetSource {
public:
    QStringList keys() const override { return {kInvertKey, LutService::kCurveTableAssetKey}; }
    std::optional<QByteArray> read(const QString& key) const override {
        if (key == kInvertKey) {
            // In a cube file red runs fastest, so the second line is the output for pure red: 0 1
            // 1, its inverse. Two points per axis are enough because interpolating between them is
            // linear, which makes a channel of 200 come out as 55.
            return QByteArray("LUT_3D_SIZE 2\n1 1 1\n0 1 1\n1 0 1\n0 0 1\n1 1 0\n0 1 0\n1 0 0\n0 0 0\n");
        }
        // The curve table is the real one from the bundled resources, so bakes with curves use the
        // booth's own values.
        if (key == LutService::kCurveTableAssetKey) return ResourceAssetSource::shared()->read(key);
        return std::nullopt;
    }
};

// The confirm screen's world: the booth, the filters loaded, a style and a
// model chosen, and a photo captured.
struct ConfirmBooth {
    // The asset source has to be set before loadLuts(), which reads from it, and the load is
    // waited for so that invertId() finds its entry. The photo is left to each test, because some
    // need one whose full JPEG has not arrived yet.
    explicit ConfirmBooth(const QString& language = QStringLiteral("zh")) : booth(language) {
        LutService::instance().setAssetSource(std::make_shared<TestAssets>());
        QFuture<void> loading = LutService::instance().loadLuts();
        booth.runUntil([&] { return loading.isFinished(); });
        booth.wedding.setSelectedStyle(Json::object({{"styleId", 5}, {"gridType", 1}}));
        booth.wedding.setSelectedModel(Json::object({{"modelId", 7}}));
    }
    // Runs before the booth member is destroyed. Without it the test look and a test's beauty
    // worker would stay in the shared services and reach the next test.
    ~ConfirmBooth() {
        LutService::instance().reset();
        BeautyService::setWorkerForTests({});
    }

    // Going to home and then pushing leaves home beneath the confirm screen, which the tests of
    // the back key and of the stack size count on. It can be called again from a later screen to
    // start over with the same session. The result is null if the confirm screen did not come up.
    ConfirmScreen* open() {
        booth.router().go("/home");
        // Home settles (its focus goes to its tile) before the guest moves on.
        Road::firstFrame();
        booth.router().push("/confirm");
        Road::firstFrame();
        auto* screen = booth.screen<ConfirmScreen>();
        if (screen) booth.runUntil([&] { return !LutService::instance().luts().isEmpty(); });
        return screen;
    }
    // The id is looked up by asset path, so the tests do not depend on how ids are formed. It is
    // empty if the look was not loaded.
    QString invertId() const {
        for (const LutEntryPtr& entry : LutService::instance().luts()) {
            if (entry->path == kInvertKey) return entry->id;
        }
        return {};
    }
    // Returns the service's own entry, so that a comparison with the preview's LUT checks for the
    // same object and not just an equal one.
    LutEntryPtr invert() const {
        for (const LutEntryPtr& entry : LutService::instance().luts()) {
            if (entry->path == kInvertKey) return entry;
        }
        return nullptr;
    }
    // The picture a single bake of the capture gives.
    QImage singleBake(const QImage& source, bool withInvert, bool curves) {
        // The cube is parsed straight from the test asset, past the service's list of filters, so
        // the expected picture does not depend on which filter the screen picked. The curve table
        // comes from the service. The source is the untouched capture, which makes the result one
        // bake and no more.
        std::optional<LutCube> cube;
        if (withInvert) cube = LutService::parseCubeUtf8(*TestAssets().read(kInvertKey));
        std::optional<QList<float>> table;
        if (curves) table = LutService::instance().curveTable();
        QFuture<QImage> bake = OpenCvLutEngine::applyToImage(table, cube, source);
        booth.runUntil([&] { return bake.isFinished(); });
        return bake.result();
    }
    void keypadConfirm() { pressKey(Qt::Key_F1); }
    FakeClock& clock() { return booth.api.clock.clock; }

    GuestBooth booth;
};

// Samples the middle of the upper left quarter, away from its edges where JPEG blurs colours: in a
// picture of 120 × 160 that is the pixel (30, 40).
QColor topLeft(const QImage& image) { return image.pixelColor(image.width() / 4, image.height() / 4); }

// Compares channel by channel, with room for the loss of a JPEG round trip. Pictures that never
// went through an encoder are compared exactly instead.
bool near(const QColor& a, const QColor& b, int tolerance = 14) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

QColor inverted(const QColor& c) { return QColor(255 - c.red(), 255 - c.green(), 255 - c.blue()); }

}  // namespace

class TestConfirmScreen : public QObject {
    Q_OBJECT
private slots:
    // Runs after each data row too. A test that fails halfway in keyboard mode would otherwise
    // leave that mode on for the next one.
    void cleanup() {
        InputModality::instance().setMode(InputModality::Mode::touch);
        WeddingProvider::setEncodersForTests({}, {});
    }

    // Confirming waits for the capture's JPEG, at most 150 × 100 ms; after
    // that a PNG of the picture stands in; without a picture the guest is
    // asked to try again.
    void waitsForTheEncoding_data() {
        // The arrival column decides what happens between the 149th and the 150th step; the other
        // columns are the state after the 150th.
        QTest::addColumn<QString>("arrival");  // "14.9 s", "never", "picture gone"
        QTest::addColumn<QString>("photo");     // what photoBytes hold after: "jpeg", "png", "empty"
        QTest::addColumn<QString>("route");
        QTest::addColumn<QString>("message");
        QTest::newRow("JPEG after 14.9 s") << "14.9 s" << "jpeg" << "/print" << "";
        QTest::newRow("never: a PNG of the picture") << "never" << "png" << "/print" << "";
        QTest::newRow("the picture gone meanwhile")
            << "picture gone" << "empty" << "/confirm" << "图片处理失败: 照片大图编码尚未完成，请稍后重试";
    }
    void waitsForTheEncoding() {
        QFETCH(QString, arrival);
        QFETCH(QString, photo);
        QFETCH(QString, route);
        QFETCH(QString, message);
        ConfirmBooth f;
        const QImage picture = Road::portrait(QSize(300, 400), QColor(0x60, 0x90, 0xE0));
        // The picture and its thumbnail are set but the full JPEG is not, which is the state a
        // confirmation has to wait in. The token is read after this call, so that the late JPEG
        // belongs to this capture.
        f.booth.wedding.setCapturedPhoto(QByteArray(), Road::encoded(picture.scaledToWidth(80)), picture, 300);
        const int token = f.booth.wedding.sessionCounter();
        ConsoleCapture console;
        ConfirmScreen* screen = f.open();
        QVERIFY(screen);
        f.keypadConfirm();
        QVERIFY(screen->isProcessing());
        // 149 steps of 100 ms make 14.9 s, one step short of the limit. Events are processed after
        // each step so that work queued by one step is done before the clock moves again.
        for (int i = 0; i < 149; ++i) {
            f.clock().advance(100);
            QCoreApplication::processEvents();
        }
        QCOMPARE(f.booth.router().currentPath(), QString("/confirm"));
        QVERIFY(console.linesStartingWith("[ConfirmScreen] ⚠️").isEmpty());
        // The JPEG or the loss of the picture comes just before the last step, so this step has to
        // notice it. In the "never" row nothing changes and the limit itself ends the wait.
        if (arrival == "14.9 s") f.booth.wedding.applyEncodedPhoto(Road::encoded(picture), token);
        if (arrival == "picture gone") f.booth.wedding.clearPhotos();
        f.clock().advance(100);
        // Two endings are possible: the guest moves on, or the screen stays and stops processing.
        // Waiting for the route alone would time out in the row where the picture is gone.
        QVERIFY(f.booth.runUntil([&] { return f.booth.router().currentPath() != "/confirm" || !screen->isProcessing(); }));
        QCOMPARE(f.booth.router().currentPath(), route);
        const std::optional<QByteArray>& bytes = f.booth.wedding.photoBytes();
        // The format is told from the first bytes, the signatures of PNG and JPEG. Null and empty
        // bytes both count as empty, and startsWith() is not reached for a null value.
        const QString held = !bytes || bytes->isEmpty() ? QString("empty")
                             : bytes->startsWith("\x89PNG")  ? QString("png")
                             : bytes->startsWith("\xFF\xD8") ? QString("jpeg")
                                                             : QString("other");
        QCOMPARE(held, photo);
        // The warning goes with the PNG fallback alone: a JPEG that arrives in time and a picture
        // that is gone both leave the console without it.
        QCOMPARE(console.linesStartingWith("[ConfirmScreen] ⚠️").size(), arrival == "never" ? 1 : 0);
        QCOMPARE(f.booth.overlay().currentSnackBarText(), message);
        if (route == "/confirm") QVERIFY(!screen->isProcessing());
    }

    // Where a confirmation leads: the selection while the style (online
    // also the face model) is missing, the offline process offline, the
    // print screen otherwise.
    void routes_data() {
        // The rows show which check wins. Offline excuses a missing model but not a missing style,
        // so "offline, no style" still leads to the selection.
        QTest::addColumn<bool>("style");
        QTest::addColumn<bool>("offline");
        QTest::addColumn<bool>("model");
        QTest::addColumn<QString>("route");
        QTest::newRow("everything chosen") << true << false << true << "/print";
        QTest::newRow("no model") << true << false << false << "/selection";
        QTest::newRow("no style") << false << false << true << "/selection";
        QTest::newRow("offline, no model") << true << true << false << "/offline-process";
        QTest::newRow("offline, no style") << false << true << false << "/selection";
    }
    void routes() {
        QFETCH(bool, style);
        QFETCH(bool, offline);
        QFETCH(bool, model);
        QFETCH(QString, route);
        ConfirmBooth f;
        // A null record stands for no choice and overrides the one made by ConfirmBooth.
        if (!style) f.booth.wedding.setSelectedStyle(nullptr);
        if (!model) f.booth.wedding.setSelectedModel(nullptr);
        f.booth.wedding.setOfflineMode(offline);
        Road::capturePhoto(f.booth.wedding);
        ConfirmScreen* screen = f.open();
        f.keypadConfirm();
        QVERIFY(f.booth.runUntil([&] { return f.booth.router().currentPath() != "/confirm"; }));
        QCOMPARE(f.booth.router().currentPath(), route);
        // Home, the confirm screen and the new screen: the target is pushed on top, not put in the
        // confirm screen's place, so the back key can return to it.
        QCOMPARE(f.booth.router().stack().size(), 3);
        Q_UNUSED(screen);
    }

    // CONFIRM unlocks after three seconds; the keypad does not wait; RETAKE
    // starts over from home, cancelling an upload.
    void countdownAndRetake() {
        ConfirmBooth f;
        Road::capturePhoto(f.booth.wedding);
        ConfirmScreen* screen = f.open();
        QStringList labels;
        // Each round looks at the locked button before moving the clock: the label is taken, a
        // click is shown to start nothing, and only then does a second pass. Three rounds bring
        // the count from 3 to 0.
        for (int second = 0; second < 3; ++second) {
            labels << screen->confirmLabel();
            QVERIFY(!screen->confirmButton()->isEnabled());
            QTest::mouseClick(screen->confirmButton(), Qt::LeftButton);
            QVERIFY(!screen->isProcessing());
            f.clock().advance(1000);
            Road::firstFrame();
        }
        QCOMPARE(labels, (QStringList{"3 秒", "2 秒", "1 秒"}));
        QCOMPARE(screen->confirmLabel(), QString("确认 (CONFIRM)"));
        QVERIFY(screen->confirmButton()->isEnabled());
        QTest::mouseClick(screen->confirmButton(), Qt::LeftButton);
        QVERIFY(f.booth.runUntil([&] { return f.booth.router().currentPath() == "/print"; }));

        // The keypad confirms during the countdown.
        ConfirmScreen* again = f.open();
        QCOMPARE(again->confirmCountdown(), 3);
        f.keypadConfirm();
        // The keypad does not just get past the countdown, it ends it: the count is 0 at once,
        // with no clock step.
        QCOMPARE(again->confirmCountdown(), 0);
        QVERIFY(f.booth.runUntil([&] { return f.booth.router().currentPath() == "/print"; }));

        // RETAKE during the countdown, with an upload under way.
        f.booth.api.backend.script(kCancelPath, {LoopbackReply::envelope(0, "ok")});
        ConfirmScreen* third = f.open();
        // The upload id is planted directly, since no upload runs in this test. It is what RETAKE
        // must send to the cancel path.
        WeddingProviderTestAccess::setUploadImageId(f.booth.wedding, QStringLiteral("up-9"));
        const int counter = f.booth.wedding.sessionCounter();
        QTest::mouseClick(third->retakeButton(), Qt::LeftButton);
        // Checked without running the event loop: the way home and the clearing of the session
        // happen within the click. The cancel request goes over the network, so it is waited for
        // further down.
        QCOMPARE(f.booth.router().currentPath(), QString("/home"));
        QCOMPARE(f.booth.router().stack().size(), 1);
        QVERIFY(!f.booth.wedding.selectedStyle() && !f.booth.wedding.photoBytes());
        // One retake raises the counter by two, not one; the idle timeout is held to the same
        // number.
        QCOMPARE(f.booth.wedding.sessionCounter(), counter + 2);
        QVERIFY(f.booth.runUntil([&] { return f.booth.api.backend.requestCount(kCancelPath) == 1; }));
        QCOMPARE(jsonTextForm(f.booth.api.backend.requestsTo(kCancelPath)[0].json.value("uploadImageId", Json())),
                 QString("up-9"));
        Q_UNUSED(screen);
    }

    // What a confirmation bakes: the chosen filter; an id whose filter is gone
    // counts as the plain photo, curves included when the flag is set, so
    // the preview and the print agree.
    void filters_data() {
        // The stored column is a word that the test turns into a filter id, because the real id of
        // the test look is known only once the filters are loaded. The invert column is the
        // expected result, which differs from what is stored when the filter is gone.
        QTest::addColumn<QString>("stored");  // "invert", "original", "gone", "none"
        QTest::addColumn<bool>("curves");
        QTest::addColumn<bool>("invert");  // the expected bake
        QTest::newRow("a LUT") << "invert" << false << true;
        QTest::newRow("a LUT with the curves") << "invert" << true << true;
        QTest::newRow("original with the curves") << "original" << true << false;
        QTest::newRow("original") << "original" << false << false;
        QTest::newRow("a filter that is gone, curves on") << "gone" << true << false;
        QTest::newRow("a filter that is gone") << "gone" << false << false;
        QTest::newRow("nothing stored") << "none" << false << false;
    }
    void filters() {
        QFETCH(QString, stored);
        QFETCH(bool, curves);
        QFETCH(bool, invert);
        ConfirmBooth f;
        if (stored == "invert") LutService::saveLastSelectedFilterId(f.invertId());
        if (stored == "original") LutService::saveLastSelectedFilterId("original");
        // No loaded filter has this id. The screen has to fall back to "original" while the curves
        // flag keeps its effect.
        if (stored == "gone") LutService::saveLastSelectedFilterId("ext_12345");
        WeddingProviderTestAccess::setApplyCurves(f.booth.wedding, curves);
        const QImage picture = Road::capturePhoto(f.booth.wedding, QSize(120, 160));
        // Copied before the screen opens, as the measure for whether the confirmation rewrote the
        // photo.
        const QByteArray capture = *f.booth.wedding.captureBytes();
        ConfirmScreen* screen = f.open();
        QCOMPARE(screen->selectedFilterId(), stored == "invert" ? f.invertId() : QString("original"));
        // The preview shows what will be baked.
        QCOMPARE(screen->preview()->inputs().lut, invert ? f.invert() : nullptr);
        QCOMPARE(screen->preview()->inputs().applyCurves, curves);
        f.keypadConfirm();
        QVERIFY(f.booth.runUntil([&] { return f.booth.router().currentPath() == "/print"; }));
        // With nothing to bake the photo's bytes stay identical: it is not decoded and encoded
        // again, which would cost quality.
        if (!invert && !curves) {
            QCOMPARE(*f.booth.wedding.photoBytes(), capture);
            QCOMPARE(f.booth.wedding.displayImage(), picture);
        } else {
            // The display image has not been through JPEG and can match the expected bake pixel
            // for pixel. The bytes are encoded anew, so here they are only required to differ from
            // the capture.
            QCOMPARE(f.booth.wedding.displayImage(), f.singleBake(picture, invert, curves));
            QVERIFY(*f.booth.wedding.photoBytes() != capture);
        }
    }

    // Confirm, the selection (no face model), back with no models, confirm
    // again: the photo is baked once, from the capture.
    void secondConfirmationBakesOnce() {
        ConfirmBooth f;
        // Without a model an online confirmation leads to the selection, from which the guest can
        // come back and confirm a second time.
        f.booth.wedding.setSelectedModel(nullptr);
        LutService::saveLastSelectedFilterId(f.invertId());
        const QImage picture = Road::capturePhoto(f.booth.wedding, QSize(120, 160));
        f.open();
        f.keypadConfirm();
        QVERIFY(f.booth.runUntil([&] { return f.booth.router().currentPath() == "/selection"; }));
        Road::firstFrame();
        // The back key is pressed only when the model request is over, so that no reply is still
        // on its way when the selection closes.
        QVERIFY(f.booth.runUntil([&] { return !f.booth.wedding.isLoadingModels(); }));
        pressKey(Qt::Key_Escape);
        QCOMPARE(f.booth.router().currentPath(), QString("/confirm"));
        Road::firstFrame();
        f.keypadConfirm();
        QVERIFY(f.booth.runUntil([&] { return f.booth.router().currentPath() == "/selection"; }));
        // The inverting look gives a second bake away: a channel of 200 becomes 55 after one and
        // 200 again after two, so a photo baked twice would look like the capture.
        const QImage once = f.singleBake(picture, true, false);
        QCOMPARE(f.booth.wedding.displayImage(), once);
        // The stored bytes are checked too, within a tolerance because they are a JPEG. The
        // display image alone would not show what is sent on.
        QVERIFY(near(topLeft(QImage::fromData(*f.booth.wedding.photoBytes())), inverted(topLeft(picture))));
    }

    // With beauty on, the confirmed photo is the beautified one with the
    // filter baked in; CONFIRM waits for the last of overlapping passes.
    void beautyIsBakedAndWaitedFor() {
        ConfirmBooth f;
        WorkerGate gate;
        // Counted on the worker's thread and read on this one, hence the atomic. The worker shares
        // ownership, so the counter lasts as long as the worker function does.
        auto passes = std::make_shared<std::atomic<int>>(0);
        BeautyService::setWorkerForTests([wait = gate.waiter(), passes](const QVariantMap& message) {
            // Each pass stops here until the gate lets one through, which lets the test hold two
            // passes open and end them one at a time.
            wait();
            ++*passes;
            QImage image = QImage::fromData(message.value(BeautyService::kBytes).toByteArray())
                               .convertToFormat(QImage::Format_RGB32);
            // The painter is a temporary and ends with this statement, so the picture is finished
            // before it is encoded. The white quarter is the one topLeft() samples.
            QPainter(&image).fillRect(QRect(0, 0, image.width() / 2, image.height() / 2), Qt::white);
            return Road::encoded(image);
        });
        LutService::saveLastSelectedFilterId(f.invertId());
        Road::capturePhoto(f.booth.wedding, QSize(120, 160));
        ConfirmScreen* screen = f.open();
        screen->openFilterPanel();
        Road::firstFrame();
        FilterBeautyPanel* panel = screen->panel();
        QVERIFY(panel);
        const BeautySettings on{true, 5, 1, 0, 0};
        // The second change comes while the first pass is still held at the gate. Both are started
        // and counted; the later one does not replace the earlier.
        emit panel->beautyChanged(on);
        emit panel->beautyChanged(on.copyWith(true, 9.0));
        QCOMPARE(screen->beautyPassesInFlight(), 2);
        QVERIFY(screen->isProcessing());
        gate.release();
        // One release ends exactly one pass. Waiting for both counts matters: the worker raises
        // its own count before the screen has taken in the result.
        QVERIFY(f.booth.runUntil([&] { return passes->load() == 1 && screen->beautyPassesInFlight() == 1; }));
        // The first pass is over, the second is not: no confirmation yet.
        f.clock().advance(3000);
        Road::firstFrame();
        // The countdown has run out by now, so the pass still in flight is the only thing left to
        // hold back both the keypad and the button.
        f.keypadConfirm();
        QTest::mouseClick(screen->confirmButton(), Qt::LeftButton);
        QVERIFY(!screen->confirmButton()->isEnabled());
        QCOMPARE(f.booth.router().currentPath(), QString("/confirm"));
        gate.release();
        QVERIFY(f.booth.runUntil([&] { return screen->beautyPassesInFlight() == 0; }));
        // Checked before confirming, since the bake has to start from the beautified photo and not
        // from the capture.
        QVERIFY(f.booth.wedding.usesBeautifiedPhoto());
        f.keypadConfirm();
        QVERIFY(f.booth.runUntil([&] { return f.booth.router().currentPath() == "/print"; }));
        // White in the beautified quarter, inverted: black.
        QVERIFY(near(topLeft(QImage::fromData(*f.booth.wedding.photoBytes())), QColor(0, 0, 0)));
    }

    // The panel: made anew each time it opens; the back key with it open
    // only closes it.
    void backClosesThePanelFirst() {
        ConfirmBooth f;
        Road::capturePhoto(f.booth.wedding);
        ConfirmScreen* screen = f.open();
        screen->openFilterPanel();
        // A QPointer turns null when the panel is deleted, so it can tell later whether the old
        // panel is really gone or only hidden.
        QPointer<FilterBeautyPanel> first = screen->panel();
        QVERIFY(first);
        pressKey(Qt::Key_Escape);
        QVERIFY(!screen->isPanelOpen());
        QCOMPARE(f.booth.router().currentPath(), QString("/confirm"));
        // Objects given to deleteLater() go when control returns to the event loop, which does not
        // happen within this test function. The pending deletions are therefore carried out by
        // hand.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!first);
        QTest::mouseClick(screen->filterTab(), Qt::LeftButton);
        QVERIFY(screen->isPanelOpen());
        QVERIFY(screen->panel());
        QCOMPARE(screen->panel()->tab(), int(FilterBeautyPanel::filtersTab));
        // The first press closes the panel and the second leaves the screen, so the back key works
        // normally again once the panel is shut.
        pressKey(Qt::Key_Escape);
        pressKey(Qt::Key_Escape);
        QCOMPARE(f.booth.router().currentPath(), QString("/home"));
    }

    // The LUT folder: always-on-top off, the folder opened, the note that
    // only its button closes, always-on-top on, the filters rescanned.
    void lutFolderOrder() {
        ConfirmBooth f;
        Road::capturePhoto(f.booth.wedding);
        // A reference to the fake window's own log. The folder opener writes to the same list,
        // which puts window calls and folder opening into one order that can be compared.
        QStringList& calls = f.booth.window.calls;
        QString opened;
        LutService::instance().setFolderOpener([&](const QString& folder) {
            calls << "open folder";
            opened = folder;
            return true;
        });
        ConfirmScreen* screen = f.open();
        screen->openFilterPanel();
        f.booth.settle();
        // Drops what the window was asked to do while the booth and the screen came up, so the
        // list holds the folder's steps alone.
        calls.clear();
        const int before = int(LutService::instance().luts().size());
        QTest::mouseClick(screen->panel()->folderButton(), Qt::LeftButton);
        f.booth.settle();
        auto* dialog = f.booth.topDialog<LutFolderDialog>();
        QVERIFY(dialog);
        QCOMPARE(calls, (QStringList{"setAlwaysOnTop off", "open folder"}));
        QCOMPARE(opened, LutService::instance().externalLutDirectory());
        // Neither the barrier nor the back key closes it.
        pressKey(Qt::Key_Escape);
        // The point lies in the window's corner, outside the dialog, and so hits the barrier.
        tapAt(f.booth.app.get(), QPoint(5, 5));
        f.booth.settle();
        QCOMPARE(f.booth.topDialog<LutFolderDialog>(), dialog);
        // A look dropped into the folder meanwhile is listed afterwards.
        QFile cube(QDir(opened).filePath("Dropped.cube"));
        QVERIFY(cube.open(QIODevice::WriteOnly));
        // A look that changes nothing: each corner of the cube maps to itself. Only its presence
        // in the list matters here.
        cube.write("LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n");
        // Closing writes the file out before the dialog's button starts the rescan; a half-written
        // cube might not parse.
        cube.close();
        QTest::mouseClick(dialog->doneButton(), Qt::LeftButton);
        QVERIFY(f.booth.runUntil([&] { return LutService::instance().luts().size() == before + 1; }));
        QCOMPARE(calls, (QStringList{"setAlwaysOnTop off", "open folder", "setAlwaysOnTop on"}));
        Road::firstFrame();
        // The label is the file name without its ending, and the new look comes last, after the
        // built-in ones.
        QCOMPARE(screen->panel()->listedItems().last().label, QString("Dropped"));
    }

    // 180 s without a touch or key the screen goes home as RETAKE does,
    // cancelling the upload; a tap anywhere or a key starts the count again.
    void idleTimeoutGoesHome_data() {
        QTest::addColumn<QString>("input");
        QTest::newRow("no input") << "none";
        QTest::newRow("a tap on the photo at 100 s") << "tap";
        QTest::newRow("an arrow key at 100 s") << "key";
    }
    void idleTimeoutGoesHome() {
        QFETCH(QString, input);
        ConfirmBooth f;
        f.booth.api.backend.script(kCancelPath, {LoopbackReply::envelope(0, "ok")});
        Road::capturePhoto(f.booth.wedding);
        ConfirmScreen* screen = f.open();
        WeddingProviderTestAccess::setUploadImageId(f.booth.wedding, QStringLiteral("up-7"));
        const int counter = f.booth.wedding.sessionCounter();
        // The clock jumps 100 s in one go, past the countdown but well short of the idle limit.
        f.clock().advance(100000);
        if (input == "tap") touchTap(screen->preview());
        if (input == "key") pressKey(Qt::Key_Down);
        // The part of the idle time already used up. Without input 100 s have passed and 79,999 ms
        // are left to the last millisecond before the limit; after a tap or key the count began
        // again and the step is 179,999 ms.
        const int since = input == "none" ? 100000 : 0;
        f.clock().advance(IdleTimeoutWrapper::kGuestIdleMs - since - 1);
        Road::firstFrame();
        QCOMPARE(f.booth.router().currentPath(), QString("/confirm"));
        QVERIFY(f.booth.wedding.photoBytes());
        // The last millisecond. Together with the check before it this fixes the limit exactly,
        // neither earlier nor later.
        f.clock().advance(1);
        QCOMPARE(f.booth.router().currentPath(), QString("/home"));
        QCOMPARE(f.booth.router().stack().size(), 1);
        QVERIFY(!f.booth.wedding.selectedStyle() && !f.booth.wedding.photoBytes());
        QCOMPARE(f.booth.wedding.sessionCounter(), counter + 2);
        QVERIFY(f.booth.runUntil([&] { return f.booth.api.backend.requestCount(kCancelPath) == 1; }));
    }

    // The print screen pushed above has the guest now: the confirm screen
    // under it does not send them home in the middle of it. Nor does the
    // count run while the operator drops LUT files into the folder.
    void idleTimeoutWaitsForTheScreenAboveAndTheImport() {
        ConfirmBooth f;
        Road::capturePhoto(f.booth.wedding);
        ConfirmScreen* screen = f.open();
        f.keypadConfirm();
        QVERIFY(f.booth.runUntil([&] { return f.booth.router().currentPath() == "/print"; }));
        // The count stops as soon as another screen lies on top, although the confirm screen stays
        // alive in the stack.
        QVERIFY(!screen->idleWrapper()->isCounting());
        // The guest uses the print screen (which has its own count) halfway.
        f.clock().advance(100000);
        pressKey(Qt::Key_Down);
        // Another 100 s, which makes 200 s since the confirmation: more than the confirm screen's
        // limit of 180 s, but only 100 s since the key, so the print screen's own count has not
        // run out.
        f.clock().advance(IdleTimeoutWrapper::kGuestIdleMs + 20000 - 100000);
        Road::firstFrame();
        QCOMPARE(f.booth.router().currentPath(), QString("/print"));
        QVERIFY(f.booth.wedding.photoBytes());

        // The opener only reports success, so no file manager starts during the test.
        LutService::instance().setFolderOpener([](const QString&) { return true; });
        screen = f.open();
        screen->openFilterPanel();
        f.booth.settle();
        QTest::mouseClick(screen->panel()->folderButton(), Qt::LeftButton);
        f.booth.settle();
        auto* note = f.booth.topDialog<LutFolderDialog>();
        QVERIFY(note);
        // Three times the limit, 540 s, with the note open: the count is held and not just
        // restarted once.
        f.clock().advance(3 * IdleTimeoutWrapper::kGuestIdleMs);
        Road::firstFrame();
        QCOMPARE(f.booth.router().currentPath(), QString("/confirm"));
        QTest::mouseClick(note->doneButton(), Qt::LeftButton);
        // The hold ends some time after the click, when the import is finished. Moving the clock
        // earlier would let part of the time pass uncounted.
        QVERIFY(f.booth.runUntil([&] { return !screen->idleWrapper()->isHeld(); }));
        // After the hold the guest gets the whole idle time again; nothing from before the note is
        // counted.
        f.clock().advance(IdleTimeoutWrapper::kGuestIdleMs - 1);
        Road::firstFrame();
        QCOMPARE(f.booth.router().currentPath(), QString("/confirm"));
        f.clock().advance(1);
        QCOMPARE(f.booth.router().currentPath(), QString("/home"));
    }

    // The keypad reaches every control with the arrows, in the order filter
    // side, buttons, chip (Tab goes the same way), also while CONFIRM, the
    // control the first arrow wakes, is locked by its countdown: Enter on
    // the FILTERS tab opens the panel with the focus inside it, whose
    // controls the arrows reach in turn, and Enter held on the chip compares.
    void arrowKeysReachEveryControl() {
        ConfirmBooth f;
        Road::capturePhoto(f.booth.wedding);
        ConfirmScreen* screen = f.open();
        InputModality::instance().setMode(InputModality::Mode::keyboard);
        auto focus = [] { return QApplication::focusWidget(); };
        // The first two arrows are pressed while CONFIRM is still locked. A disabled button cannot
        // take the focus, so this part shows that the keypad does not get stuck on it.
        QVERIFY(!screen->confirmButton()->isEnabled());
        pressKey(Qt::Key_Left);
        QCOMPARE(focus(), screen->compareButton());
        pressKey(Qt::Key_Left);
        QCOMPARE(focus(), screen->filterTab());

        // Unlocks CONFIRM, so that the rest of the walk can include it.
        f.clock().advance(ConfirmScreen::kCountdownSeconds * 1000);
        Road::firstFrame();
        pressKey(Qt::Key_Right);
        QCOMPARE(focus(), screen->confirmButton());
        pressKey(Qt::Key_Down);
        QCOMPARE(focus(), screen->retakeButton());
        pressKey(Qt::Key_Down);
        QCOMPARE(focus(), screen->compareButton());
        // Press and release are sent apart, because the comparison lasts only while Enter is down.
        // The route is checked afterwards to show that Enter on the chip did not confirm.
        QTest::keyPress(focus(), Qt::Key_Return);
        Road::firstFrame();
        QVERIFY(screen->isComparing());
        QVERIFY(screen->compareButton()->isPressed());
        QTest::keyRelease(focus(), Qt::Key_Return);
        Road::firstFrame();
        QVERIFY(!screen->isComparing());
        QCOMPARE(f.booth.router().currentPath(), QString("/confirm"));
        pressKey(Qt::Key_Up);
        QCOMPARE(focus(), screen->retakeButton());
        pressKey(Qt::Key_Up);
        QCOMPARE(focus(), screen->confirmButton());
        pressKey(Qt::Key_Left);
        QCOMPARE(focus(), screen->filterTab());

        // Tab: the same order, round.
        QList<QWidget*> chain;
        // The focus starts on the FILTERS tab, so four presses visit the other three controls and
        // come back to it, which closes the round.
        for (int i = 0; i < 4; ++i) {
            pressKey(Qt::Key_Tab);
            chain << focus();
        }
        QCOMPARE(chain, (QList<QWidget*>{screen->confirmButton(), screen->retakeButton(),
                                         screen->compareButton(), screen->filterTab()}));

        pressKey(Qt::Key_Return);
        QVERIFY(screen->isPanelOpen());
        FilterBeautyPanel* panel = screen->panel();
        QCOMPARE(focus(), panel->filtersTabButton());
        // The fold is given its full time plus 50 ms, and then the panel must report ready: the
        // list entry that the arrows are to reach has to exist by then.
        f.booth.settle(FilterBeautySide::kFoldMs + 50);
        QVERIFY(f.booth.runUntil([&] { return panel->isReady(); }));
        Road::firstFrame();
        QList<QWidget*> walk;
        // Down and Up move between the two tabs, Right enters the list at its first entry, and two
        // more Ups climb from there to the folder button and the close button.
        for (const Qt::Key key : {Qt::Key_Down, Qt::Key_Up, Qt::Key_Right, Qt::Key_Up, Qt::Key_Up}) {
            pressKey(key);
            walk << focus();
        }
        QCOMPARE(walk, (QList<QWidget*>{panel->beautyTabButton(), panel->filtersTabButton(),
                                        panel->entry(0), panel->folderButton(),
                                        panel->closeButton()}));
        pressKey(Qt::Key_Escape);
        QVERIFY(!screen->isPanelOpen());
        // Closing gives the focus back to the tab that opened the panel. Otherwise the next arrow
        // would have no place to start from.
        QCOMPARE(focus(), screen->filterTab());
        QCOMPARE(f.booth.router().currentPath(), QString("/confirm"));
    }

    void screenshots_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("zh") << "zh";
        QTest::newRow("en") << "en";
    }
    void screenshots() {
        QFETCH(QString, language);
        ConfirmBooth f(language);
        Road::capturePhoto(f.booth.wedding, QSize(900, 1200));
        ConfirmScreen* screen = f.open();
        // The preview makes its picture in the background; without this wait the first screenshot
        // could show an empty frame.
        QVERIFY(f.booth.runUntil([&] { return !screen->preview()->shownImage().isNull(); }));
        // One second into the countdown, so the picture shows the locked button with 2 seconds
        // left.
        f.clock().advance(1000);
        Road::firstFrame();
        QTest::qWait(200);
        QVERIFY(!saveScreenshot(f.booth.app.get(), "confirm_countdown_" + language).isEmpty());

        // By the keypad: the arrows on the chip, its ring.
        InputModality::instance().setMode(InputModality::Mode::keyboard);
        pressKey(Qt::Key_Left);
        QCOMPARE(QApplication::focusWidget(), screen->compareButton());
        Road::firstFrame();
        QVERIFY(!saveScreenshot(f.booth.app.get(), "confirm_keypad_chip_" + language).isEmpty());
        InputModality::instance().setMode(InputModality::Mode::touch);

        screen->openFilterPanel();
        // With the second spent earlier this completes the three seconds, so CONFIRM is unlocked
        // in the picture with the open panel.
        f.clock().advance(2000);
        QVERIFY(f.booth.runUntil([&] { return screen->panel() && screen->panel()->isReady(); }));
        QTest::qWait(450);
        QCoreApplication::processEvents();
        // The condition is never true, so this simply runs the event loop for the full 400 ms and
        // lets late drawing finish.
        f.booth.api.loop.runUntil([] { return false; }, 400);
        QVERIFY(!saveScreenshot(f.booth.app.get(), "confirm_panel_open_" + language).isEmpty());

        // Processing: a confirmation waiting for the JPEG.
        const QImage picture = Road::portrait(QSize(900, 1200), QColor(0xD0, 0x70, 0x90));
        // A new capture without thumbnail or JPEG. It has to be set before the confirmation, which
        // would otherwise find the earlier photo's JPEG and go straight on.
        f.booth.wedding.setCapturedPhoto(QByteArray(), QByteArray(), picture, 900);
        screen->closeFilterPanel();
        f.keypadConfirm();
        // Real time passes here but the fake clock stands still, so the wait for the JPEG cannot
        // reach its limit and the screen stays in processing for the picture.
        QTest::qWait(350);
        QVERIFY(screen->isProcessing());
        QVERIFY(!saveScreenshot(f.booth.app.get(), "confirm_processing_" + language).isEmpty());
    }
};

LUMORA_TEST_MAIN(TestConfirmScreen)
#include "tst_confirm_screen.moc"
