/*
 * Drives the preview widget through its inputs and checks what it shows while photos are decoded,
 * cubes loaded and results baked. shownImage is what is on screen, bakedImage the coloured result,
 * and isBusy covers the work between them. Cubes and the curve table come through the LutService
 * singleton, whose asset source here can hold a read at a gate, so a test can change the inputs or
 * close the window in the middle of a bake. Time and events advance through the fake clock's
 * runUntil.
 */
#include <QSignalSpy>
#include <QTest>

#include "imaging/ui/lut_filter_preview.h"
#include "imaging/lut_service.h"
#include "panel_fixtures.h"
#include "support/fake_clock.h"
#include "support/temp_home.h"
#include "support/test_main.h"

using namespace panel_fixtures;

namespace {

// The other two follow from this one: inverting gives 255 - 200 = 55, 255 - 60 = 195 and 255 - 20
// = 235, and swapping exchanges red and blue.
const QColor kPhotoColour(200, 60, 20);
const QColor kInverted(55, 195, 235);
const QColor kSwapped(20, 60, 200);

// A preview shown in a small window of its own.
struct Shown {
    explicit Shown(LutFilterPreview::Inputs inputs)
        : preview(new LutFilterPreview(std::move(inputs), &window)) {
        preview->setGeometry(0, 0, 120, 80);
        window.resize(120, 80);
        window.show();
    }
    // Must be declared before preview: members are built in this order, and the preview takes the
    // window as its parent. The window also owns the preview and deletes it.
    QWidget window;
    LutFilterPreview* preview;
};

// Leaves image unset, so the preview has to decode the bytes. A null lut means no filter.
LutFilterPreview::Inputs inputsFor(const QByteArray& photo, LutEntryPtr lut, bool curves = false) {
    LutFilterPreview::Inputs in;
    in.imageBytes = photo;
    in.lut = std::move(lut);
    in.applyCurves = curves;
    in.decodeWidth = 32;
    return in;
}

}  // namespace

class TestLutFilterPreview : public QObject {
    Q_OBJECT

    std::unique_ptr<TempHome> m_home;
    std::shared_ptr<GatedAssets> m_assets;

    // Also waits for an image, so it doesn't fit tests that expect none; those wait for isBusy to
    // end.
    bool settle(FakeClock& clock, LutFilterPreview* preview) {
        return clock.runUntil(
            [preview] { return !preview->isBusy() && !preview->shownImage().isNull(); });
    }

private slots:
    void init() {
        m_home = std::make_unique<TempHome>();
        LutService::instance().reset();
        m_assets = std::make_shared<GatedAssets>();
        LutService::instance().setAssetSource(m_assets);
    }
    // The gate opens first so that a held read can end, and the service is reset while its home
    // folder still stands.
    void cleanup() {
        if (m_assets) m_assets->open();
        LutService::instance().reset();
        m_home.reset();
    }

    void shownColour_data() {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<bool>("curves");
        QTest::addColumn<bool>("curveTable");
        QTest::addColumn<QColor>("expected");
        QTest::newRow("no filter, no curves: the photo") << "none" << false << true << kPhotoColour;
        QTest::newRow("a filter is baked in") << "invert" << false << true << kInverted;
        QTest::newRow("curves alone") << "none" << true << true << kInverted;
        // The curves turn 200, 60, 20 into 55, 195, 235, and the cube then exchanges red and blue
        // to give 235, 195, 55.
        QTest::newRow("curves run before the cube")
            << "swap" << true << true << QColor(235, 195, 55);
        QTest::newRow("curves and their inverse cancel")
            << "invert" << true << true << kPhotoColour;
        // A missing table must not whiten the photo.
        QTest::newRow("curves without a table leave it") << "none" << true << false << kPhotoColour;
        QTest::newRow("the fallback cube is never applied")
            << "fallback" << false << true << kPhotoColour;
    }
    void shownColour() {
        QFETCH(QString, filter);
        QFETCH(bool, curves);
        QFETCH(bool, curveTable);
        QFETCH(QColor, expected);
        ScopedFakeClock clock;
        // The service has a curve table just when the file is in the source before loadLuts runs.
        // Without this step curves are asked for but there is no table to apply.
        if (curveTable) {
            m_assets->files[LutService::kCurveTableAssetKey] = invertingCurveCsv();
            QFuture<void> loading = LutService::instance().loadLuts();
            QVERIFY(clock->runUntil([&] { return loading.isFinished(); }));
        }
        LutEntryPtr lut;
        if (filter == "invert") lut = loadedEntry("a", "Invert", invertCube());
        if (filter == "swap") lut = loadedEntry("b", "Swap", swapRedBlueCube());
        if (filter == "fallback") lut = loadedEntry("c", "Broken", LutCube::fallback());
        Shown s(inputsFor(solidPhoto(kPhotoColour), lut, curves));
        QVERIFY(settle(clock.clock, s.preview));
        QCOMPARE(centre(s.preview->shownImage()), expected);
        // Thumbnails decode at their width, keeping the photo's shape.
        QCOMPARE(s.preview->shownImage().size(), QSize(32, 24));
    }

    void decodedImageIsUsedAsGiven() {
        ScopedFakeClock clock;
        QImage image(50, 50, QImage::Format_RGB32);
        image.fill(kPhotoColour);
        LutFilterPreview::Inputs in;
        in.image = image;
        in.imageBytes = solidPhoto(Qt::green);  // ignored while an image is given
        Shown s(in);
        // Checked without waiting: a decoded image is shown at once, and the equal key means it is
        // the same pixel data, neither scaled nor copied.
        QCOMPARE(s.preview->shownImage().cacheKey(), image.cacheKey());
        in.lut = loadedEntry("a", "Invert", invertCube());
        s.preview->setInputs(in);
        QVERIFY(clock->runUntil([&] { return !s.preview->bakedImage().isNull(); }));
        QCOMPARE(centre(s.preview->shownImage()), kInverted);
        QCOMPARE(s.preview->shownImage().size(), QSize(50, 50));
    }

    // A result made for inputs that changed meanwhile must never show: the
    // preview bakes again for what it is asked to show now.
    void lateResultIsDroppedAndTheNewFilterBaked() {
        ScopedFakeClock clock;
        // Built by hand without a cube, so the preview has to load it from the asset source, where
        // the gated path holds the read until open is called.
        auto slow = std::make_shared<LutEntry>("slow", "Slow", "assets/luts/Slow.cube", true);
        m_assets->files["assets/luts/Slow.cube"] = cubeText(invertCube());
        m_assets->gated << "assets/luts/Slow.cube";
        const QByteArray photo = solidPhoto(kPhotoColour);
        Shown s(inputsFor(photo, slow));
        QList<QColor> shown;
        // Records the colour at each change, so a stale result that shows for a moment and is then
        // replaced is caught too.
        connect(s.preview, &LutFilterPreview::shownImageChanged, s.preview,
                [&] { shown << centre(s.preview->shownImage()); });
        QVERIFY(clock->runUntil([&] { return m_assets->takeGatedRead(); }));
        QVERIFY(s.preview->isBusy());
        QCOMPARE(centre(s.preview->shownImage()), kPhotoColour);  // the plain photo meanwhile

        s.preview->setInputs(inputsFor(photo, loadedEntry("b", "Swap", swapRedBlueCube())));
        // Opened after the inputs changed, so the inverting cube arrives when the preview already
        // wants the swap.
        m_assets->open();
        QVERIFY(clock->runUntil([&] { return !s.preview->isBusy(); }));
        QCOMPARE(centre(s.preview->shownImage()), kSwapped);
        QVERIFY2(!shown.contains(kInverted), "the stale result reached the screen");
    }

    void choosingNoFilterMidBakeShowsThePlainPhoto() {
        ScopedFakeClock clock;
        auto slow = std::make_shared<LutEntry>("slow", "Slow", "assets/luts/Slow.cube", true);
        m_assets->files["assets/luts/Slow.cube"] = cubeText(invertCube());
        m_assets->gated << "assets/luts/Slow.cube";
        const QByteArray photo = solidPhoto(kPhotoColour);
        Shown s(inputsFor(photo, loadedEntry("b", "Swap", swapRedBlueCube())));
        QVERIFY(settle(clock.clock, s.preview));
        QCOMPARE(centre(s.preview->shownImage()), kSwapped);

        s.preview->setInputs(inputsFor(photo, slow));
        QVERIFY(clock->runUntil([&] { return m_assets->takeGatedRead(); }));
        // While the new bake runs, the previous result stays.
        QCOMPARE(centre(s.preview->shownImage()), kSwapped);
        // Dropping the filter takes effect inside this call: the two checks below run before any
        // event. The held load ends later and must not bring its result back.
        s.preview->setInputs(inputsFor(photo, nullptr));
        QVERIFY(s.preview->bakedImage().isNull());
        QCOMPARE(centre(s.preview->shownImage()), kPhotoColour);
        m_assets->open();
        QVERIFY(clock->runUntil([&] { return !s.preview->isBusy(); }));
        QCOMPARE(centre(s.preview->shownImage()), kPhotoColour);
    }

    void sameInputsDoNotBakeAgain() {
        ScopedFakeClock clock;
        const LutEntryPtr lut = loadedEntry("a", "Invert", invertCube());
        Shown s(inputsFor(solidPhoto(kPhotoColour), lut));
        QVERIFY(settle(clock.clock, s.preview));
        const qint64 baked = s.preview->bakedImage().cacheKey();
        // A host's rebuild: an equal copy of the photo, the same filter, a new key.
        LutFilterPreview::Inputs again = inputsFor(solidPhoto(kPhotoColour), lut);
        again.key = "thumb_a_false_1";
        QSignalSpy changes(s.preview, &LutFilterPreview::shownImageChanged);
        // The photo is equal in content but is a separate buffer, so the preview has to compare
        // bytes. The new key is taken over without a bake or a change signal.
        s.preview->setInputs(again);
        QVERIFY(!s.preview->isBusy());
        QCOMPARE(s.preview->bakedImage().cacheKey(), baked);
        QCOMPARE(s.preview->key(), QStringLiteral("thumb_a_false_1"));
        QCOMPARE(changes.count(), 0);
    }

    void changedPhotoIsBakedAgain() {
        ScopedFakeClock clock;
        const LutEntryPtr lut = loadedEntry("a", "Invert", invertCube());
        Shown s(inputsFor(solidPhoto(kPhotoColour), lut));
        QVERIFY(settle(clock.clock, s.preview));
        s.preview->setInputs(inputsFor(solidPhoto(QColor(10, 20, 30)), lut));
        // Waits for the colour itself, 255 minus each of 10, 20 and 30, because the image shown
        // before the new bake is not null either.
        QVERIFY(clock->runUntil(
            [&] { return centre(s.preview->shownImage()) == QColor(245, 235, 225); }));
        // Then no photo at all: nothing of the old one stays.
        s.preview->setInputs(inputsFor(QByteArray(), lut));
        QVERIFY(s.preview->shownImage().isNull());
        QVERIFY(!s.preview->isBusy());
    }

    void undecodableBytesShowNothing() {
        ScopedFakeClock clock;
        Shown s(inputsFor("not an image", loadedEntry("a", "Invert", invertCube())));
        QVERIFY(clock->runUntil([&] { return !s.preview->isBusy(); }));
        QVERIFY(s.preview->shownImage().isNull());
        QVERIFY(s.preview->bakedImage().isNull());
    }

    void bakesOnlyOnceShown() {
        ScopedFakeClock clock;
        QWidget window;
        auto* preview = new LutFilterPreview(
            inputsFor(solidPhoto(kPhotoColour), loadedEntry("a", "Invert", invertCube())), &window);
        // Gives queued work a chance to start, so the checks below show that nothing was queued
        // while the window was hidden.
        QCoreApplication::processEvents();
        // Not even the decode has started.
        QVERIFY(!preview->isBusy());
        QVERIFY(preview->shownImage().isNull());
        window.show();
        QVERIFY(clock->runUntil([&] { return !preview->bakedImage().isNull(); }));
        QCOMPARE(centre(preview->shownImage()), kInverted);
    }

    void closedWhileBakingDropsTheResult() {
        ScopedFakeClock clock;
        auto slow = std::make_shared<LutEntry>("slow", "Slow", "assets/luts/Slow.cube", true);
        m_assets->files["assets/luts/Slow.cube"] = cubeText(invertCube());
        m_assets->gated << "assets/luts/Slow.cube";
        auto s = std::make_unique<Shown>(inputsFor(solidPhoto(kPhotoColour), slow));
        QVERIFY(clock->runUntil([&] { return m_assets->takeGatedRead(); }));
        s.reset();
        // The preview is already gone when the held read is let through. The second load of the
        // same entry gives the test something to wait for, and processEvents then delivers what is
        // still queued.
        m_assets->open();
        // The load finishes into nothing; nothing crashes.
        QFuture<LutCube> after = LutService::instance().loadCube(slow);
        QVERIFY(clock->runUntil([&] { return after.isFinished(); }));
        QCoreApplication::processEvents();
    }

    void coversItsBoxCentred() {
        ScopedFakeClock clock;
        // A wide photo: left half red, right half blue.
        QImage image(300, 100, QImage::Format_RGB32);
        image.fill(Qt::red);
        for (int y = 0; y < 100; ++y)
            for (int x = 150; x < 300; ++x) image.setPixel(x, y, qRgb(0, 0, 255));
        LutFilterPreview::Inputs in;
        in.image = image;
        Shown s(in);
        // Replaces the 120 x 80 box from Shown. The photo is already 100 high, so cover keeps its
        // scale and cuts 100 columns from each side: box column 2 is photo column 102, red, and
        // column 97 is 197, blue. The grabbed size holds at a device pixel ratio of 1.
        s.preview->setGeometry(0, 0, 100, 100);
        const QImage grabbed = s.preview->grab().toImage();
        QCOMPARE(grabbed.size(), QSize(100, 100));
        // Cover keeps the middle 100 x 100: red on the left edge, blue on the right.
        QCOMPARE(grabbed.pixelColor(2, 50), QColor(Qt::red));
        QCOMPARE(grabbed.pixelColor(97, 50), QColor(Qt::blue));
    }
};

LUMORA_TEST_MAIN(TestLutFilterPreview)
#include "tst_lut_filter_preview.moc"
