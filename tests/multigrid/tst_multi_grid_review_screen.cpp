/*
 * Drives the strip review screen through Qt Test inside a simulated booth, from its layout to the
 * ways out of it. Each test that needs the screen builds its own StripBooth, seeds shots into the
 * session and only then opens the review route, because the screen shows what the session holds.
 * It then acts through clicks, keys or signals emitted on the panel, and reads the outcome from
 * the route path, the session and the widgets. Time passes on the booth's clock, advanced by hand,
 * so waits of seconds or minutes are exact steps.
 */
#include <QSignalSpy>

#include "../session/session_fixture.h"
#include "app/hold_to_compare_button.h"
#include "app/idle_timeout_wrapper.h"
#include "app/kiosk_button.h"
#include "app/ui/lut_folder_dialog.h"
#include "guest/ui/confirm_widgets.h"
#include "imaging/opencv_lut_engine.h"
#include "imaging/ui/filter_beauty_panel.h"
#include "imaging/ui/lut_filter_preview.h"
#include "multigrid/ui/multi_grid_result_screen.h"
#include "multigrid/ui/multi_grid_review_screen.h"
#include "multigrid/ui/strip_finish_widgets.h"
#include "strip_screens_fixture.h"
#include "support/test_main.h"

using namespace StripScreens;

namespace {

// F1 stands for the keypad's confirm: the tests below expect it to lead to stitching when the
// review is idle and to do nothing while work is pending.
void keypadConfirm() { pressKey(Qt::Key_F1); }

// The colour expected once the invert filter has run: (200, 30, 0) becomes (55, 225, 255).
QColor inverted(const QColor& c) { return QColor(255 - c.red(), 255 - c.green(), 255 - c.blue()); }

// The tolerance holds per channel, not for the sum: a difference of 14 in all three passes, 15 in
// a single one fails.
bool near(const QColor& a, const QColor& b, int tolerance = 14) {
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance &&
           qAbs(a.blue() - b.blue()) <= tolerance;
}

// Counts the beauty worker's runs; each waits for the gate when one is given.
struct BeautyCounter {
    // The lambda holds its own shared_ptr to the count, not a pointer to this struct, so a worker
    // run that outlives the counter still writes to live memory.
    explicit BeautyCounter(WorkerGate* gate = nullptr) {
        auto runs = this->runs;
        // Without a gate the function stays empty, and the worker tests for that before calling
        // it.
        std::function<void()> wait = gate ? gate->waiter() : std::function<void()>();
        BeautyService::setWorkerForTests([runs, wait](const QVariantMap& message) {
            if (wait) wait();
            // Counted after the wait, so a run still held at the gate is not in the number yet.
            ++*runs;
            // Hands the photo back unchanged: these tests are about when passes run, not what they
            // do to the picture.
            return message.value(BeautyService::kBytes).toByteArray();
        });
    }
    std::shared_ptr<std::atomic<int>> runs = std::make_shared<std::atomic<int>>(0);
};

}  // namespace

// Qt Test runs each private slot as a test, once per row where a slot of the same name ending in
// _data supplies a table.
class TestMultiGridReviewScreen : public QObject {
    Q_OBJECT
private slots:

    // Photos per row, and the cells the screen lays out in those rows,
    // each in its slot's shape.
    void rows_data() {
        QTest::addColumn<int>("shots");
        QTest::addColumn<QList<int>>("rows");
        QTest::newRow("1") << 1 << QList<int>{1};
        QTest::newRow("2") << 2 << QList<int>{2};
        QTest::newRow("3: one, then two") << 3 << QList<int>{1, 2};
        QTest::newRow("4: 2 x 2") << 4 << QList<int>{2, 2};
        QTest::newRow("5") << 5 << QList<int>{3, 2};
        QTest::newRow("6: 3 + 3") << 6 << QList<int>{3, 3};
        QTest::newRow("8: 4 + 4") << 8 << QList<int>{4, 4};
    }
    void rows() {
        QFETCH(int, shots);
        QFETCH(QList<int>, rows);
        // The row split is a static function, so it is checked on its own before the laid-out
        // cells are compared with it.
        QCOMPARE(MultiGridReviewScreen::rowSizes(shots), rows);
        StripBooth f;
        seedShots(f.strip(), layout(shots), shots);
        auto* screen = f.open<MultiGridReviewScreen>("/multi-grid/review");
        QVERIFY(screen);
        const QList<QRect> cells = screen->cellRects();
        QCOMPARE(cells.size(), shots);
        QList<int> seen;
        int lastTop = INT_MIN;
        for (const QRect& cell : cells) {
            // 3:4 means width * 4 equals height * 3. The slack of 8 covers rounding: at the right
            // height a cell may be 2 px too wide (2 * 4 = 8), but not 3.
            QVERIFY2(qAbs(cell.width() * 4 - cell.height() * 3) <= 8, "a 3:4 slot keeps its shape");
            if (qAbs(cell.center().y() - lastTop) > 4) {
                seen.append(0);
                lastTop = cell.center().y();
            }
            ++seen.last();
        }
        // Order counts as well as size: three shots must give {1, 2}, and {2, 1} would fail.
        QCOMPARE(seen, rows);
        // No shots means no rows at all, not one row of zero.
        QCOMPARE(MultiGridReviewScreen::rowSizes(0), QList<int>());
    }

    // Everything encoded and beauty off: no processing layer, no pass.
    void nothingPending() {
        StripBooth f;
        BeautyCounter beauty;
        seedShots(f.strip(), layout(2), 2);
        auto* screen = f.open<MultiGridReviewScreen>("/multi-grid/review");
        // Gives a pass the chance to start, so that the zero count below means none was asked for.
        f.booth.settle();
        QVERIFY(!screen->isProcessing());
        QVERIFY(!screen->busyLayer()->isVisible());
        QVERIFY(!screen->compareButton()->isVisible());
        QCOMPARE(beauty.runs->load(), 0);
        keypadConfirm();
        QCOMPARE(f.path(), QString("/multi-grid/stitching"));
    }

    // A full-quality encode still running holds the review on the fake
    // clock in 100 ms steps: until it lands, or at most 3 s.
    void waitsForTheEncode_data() {
        QTest::addColumn<int>("arrivesAfterMs");  // -1: never
        QTest::addColumn<int>("endsAfterMs");
        QTest::newRow("lands at 1 s") << 1000 << 1000;
        QTest::newRow("never: 3 s") << -1 << 3000;
    }
    void waitsForTheEncode() {
        QFETCH(int, arrivesAfterMs);
        QFETCH(int, endsAfterMs);
        StripBooth f;
        // The last argument leaves the full-quality bytes out; the loop below delivers them by
        // hand.
        seedShots(f.strip(), layout(2), 2, false);
        const std::optional<quint64> id = f.strip().shotId(1);
        auto* screen = f.open<MultiGridReviewScreen>("/multi-grid/review");
        QVERIFY(screen->isProcessing());
        QVERIFY(screen->busyLayer()->isVisibleTo(screen));
        int elapsed = 0;
        // The 5 s bound only stops a screen that never finishes from hanging the test; the check
        // after the loop then fails, as 5000 is far from either expected end.
        while (screen->isProcessing() && elapsed < 5000) {
            // In the "never" row this is -1, which elapsed, counting up from 0, does not reach.
            if (elapsed == arrivesAfterMs) {
                f.strip().setShotHdBytes(0, photo(Qt::red), *f.strip().shotId(0));
                f.strip().setShotHdBytes(1, photo(Qt::green), *id);
            }
            // Confirm is tried at every step, including the one in which the bytes have just
            // landed, and must be refused each time.
            keypadConfirm();
            QCOMPARE(f.path(), QString("/multi-grid/review"));
            f.clock().advance(100);
            elapsed += 100;
            Road::firstFrame();
        }
        // One step of slack: bytes set at 1000 are noticed during the next advance, so the loop
        // ends with elapsed at 1100.
        QVERIFY2(qAbs(elapsed - endsAfterMs) <= 100, qPrintable(QString::number(elapsed)));
        Road::firstFrame();
        QVERIFY(!screen->busyLayer()->isVisibleTo(screen));
        QVERIFY(!screen->confirmButton()->isBusy());
    }

    // Two beauty changes in a row: confirm (button and key) stays refused
    // until the second pass has ended, not the first.
    void overlappingPasses() {
        StripBooth f;
        WorkerGate gate;
        BeautyCounter beauty(&gate);
        seedShots(f.strip(), layout(1), 1);
        auto* screen = f.open<MultiGridReviewScreen>("/multi-grid/review");
        screen->openPanel();
        Road::firstFrame();
        FilterBeautyPanel* panel = screen->panel();
        QVERIFY(panel);
        const BeautySettings on{true, 5, 1, 0, 0};
        // Both changes are sent without letting the gate go in between, so the first pass is still
        // open when the second is counted.
        emit panel->beautyChanged(on);
        emit panel->beautyChanged(on.copyWith(true, 9.0));
        QCOMPARE(screen->passesInFlight(), 2);
        gate.release();
        // This is the state under test: one pass done, one open. A plain busy flag cleared by the
        // first pass would let confirm through here.
        QVERIFY(f.booth.runUntil(
            [&] { return beauty.runs->load() >= 1 && screen->passesInFlight() == 1; }));
        Road::firstFrame();
        QVERIFY(!screen->confirm());
        QVERIFY(screen->confirmButton()->isBusy());
        QTest::mouseClick(screen->confirmButton(), Qt::LeftButton);
        QCOMPARE(f.path(), QString("/multi-grid/review"));
        // With the panel closed, it cannot be the reason why the key is refused.
        screen->closePanel();
        Road::firstFrame();
        keypadConfirm();
        QCOMPARE(f.path(), QString("/multi-grid/review"));
        // More releases than the one pass left, so the wait below does not hang on the gate.
        for (int i = 0; i < 4; ++i) gate.release();
        QVERIFY(f.booth.runUntil([&] { return screen->passesInFlight() == 0; }));
        Road::firstFrame();
        QVERIFY(!screen->confirmButton()->isBusy());
        // The session must end with the value of the second change.
        QCOMPARE(f.strip().smoothingIntensity(), 9.0);
        keypadConfirm();
        QCOMPARE(f.path(), QString("/multi-grid/stitching"));
    }

    // Back closes an open panel first, then restarts the shots and goes home;
    // a cell's Retake empties only its slot and returns to the camera.
    void backAndRetake() {
        StripBooth f;
        seedShots(f.strip(), layout(3), 3);
        auto* screen = f.open<MultiGridReviewScreen>("/multi-grid/review");
        screen->openPanel();
        pressKey(Qt::Key_Backspace);
        QVERIFY(!screen->isPanelOpen());
        QCOMPARE(f.path(), QString("/multi-grid/review"));
        // Cells and slots share their index: the chip of cell 2 empties slot 2, and the cursor
        // goes there for the new shot.
        QTest::mouseClick(screen->cells().at(2)->retakeChip(), Qt::LeftButton);
        Road::firstFrame();
        QCOMPARE(f.path(), QString("/multi-grid/camera"));
        QCOMPARE(f.strip().filledShotCount(), 2);
        QVERIFY(!f.strip().shots().at(2));
        QCOMPARE(f.strip().shotCursor(), 2);

        // Fills the emptied slot again, so going back has three shots to clear.
        f.strip().addShot(MultiGridPhoto{photo(Qt::blue), {}});
        screen = f.open<MultiGridReviewScreen>("/multi-grid/review");
        QVERIFY(!f.booth.router().pop());  // a system back is answered by the screen
        Road::firstFrame();
        QCOMPARE(f.path(), QString("/home"));
        QCOMPARE(f.strip().filledShotCount(), 0);
        // Only the shots are reset; the chosen template survives the way home.
        QVERIFY(f.strip().selectedTemplate());
    }

    // The chosen filter shows in every cell, is kept by the session, is in
    // the stitched strip's photos, and stays off the uploaded originals.
    void chosenFilterReachesTheStrip() {
        StripBooth f;
        seedShots(f.strip(), layout(2), 2);
        // Taken before a filter is chosen, to be compared byte for byte with the uploads at the
        // end.
        const QByteArray original = f.strip().finalPhotos().at(0);
        auto* screen = f.open<MultiGridReviewScreen>("/multi-grid/review");
        screen->openPanel();
        Road::firstFrame();
        emit screen->panel()->filterSelected(f.invertId());
        Road::firstFrame();
        QCOMPARE(f.strip().selectedFilterId(), f.invertId());
        for (int i = 0; i < screen->cells().size(); ++i) {
            LutFilterPreview* preview = screen->cells()[i]->preview();
            // The key carries both cell index and filter id, so neither two cells nor two filters
            // share one.
            QCOMPARE(preview->key(), QString("grid_%1_%2").arg(i).arg(f.invertId()));
            QVERIFY(preview->inputs().lut);
            QVERIFY(!preview->inputs().applyCurves);
        }
        emit screen->panel()->filterSelected("original");
        Road::firstFrame();
        QVERIFY(!screen->cells()[0]->preview()->inputs().lut);
        // The step before took the filter off, so it has to be chosen again for the strip to come
        // out inverted.
        emit screen->panel()->filterSelected(f.invertId());
        screen->closePanel();
        Road::firstFrame();
        keypadConfirm();
        QVERIFY(f.booth.runUntil([&] { return f.path() == "/multi-grid/result"; }));
        // The upload requests are read further down, so the session must have finished syncing
        // first.
        QVERIFY(f.booth.runUntil([&] { return f.strip().synced(); }));
        const QImage strip = QImage::fromData(*f.strip().stitchedBytes());
        // Slot 0 is 300 x 400 at (20, 20): its lower right quarter is the
        // photo's own colour, inverted.
        const QColor shot = shotColours()[0];
        QVERIFY2(near(strip.pixelColor(20 + 225, 20 + 300), inverted(shot)),
                 qPrintable(strip.pixelColor(245, 320).name()));
        // The originals went up unfiltered.
        bool found = false;
        // One upload whose image part equals slot 0's original is enough; requests without such a
        // part are passed over.
        for (const LoopbackRequest& r : f.booth.api.backend.requestsTo(kUploadPath)) {
            if (r.part("image") && r.part("image")->data == original) found = true;
        }
        QVERIFY(found);
    }

    // The LUT folder: always-on-top off, the note (only its button closes
    // it), then on again and the filters read anew.
    void lutFolder() {
        StripBooth f;
        QStringList opened;
        // Records the folder instead of opening a real file manager, and reports success.
        LutService::instance().setFolderOpener([&](const QString& dir) {
            opened << dir;
            return true;
        });
        seedShots(f.strip(), layout(2), 2);
        auto* screen = f.open<MultiGridReviewScreen>("/multi-grid/review");
        screen->openPanel();
        Road::firstFrame();
        // Drops the calls made while the booth started, so those found below come from the folder
        // request.
        f.booth.window.calls.clear();
        emit screen->panel()->openLutFolderRequested();
        f.booth.settle();
        auto* note = f.booth.topDialog<LutFolderDialog>();
        QVERIFY(note);
        QCOMPARE(opened.size(), 1);
        QVERIFY(f.booth.window.calls.contains("setAlwaysOnTop off"));
        // A tap in the app's corner, away from the button, must leave the note open.
        tapAt(f.booth.app.get(), QPoint(10, 10));
        f.booth.settle();
        QVERIFY(f.booth.topDialog<LutFolderDialog>());
        QTest::mouseClick(note->doneButton(), Qt::LeftButton);
        f.booth.settle();
        QVERIFY(
            f.booth.runUntil([&] { return f.booth.window.calls.contains("setAlwaysOnTop on"); }));
        QVERIFY(!f.booth.topDialog<LutFolderDialog>());
    }

    // 180 s without a touch or key the review goes home as RETAKE does, the
    // shots reset; a tap or a key starts the count again. Under the
    // stitching screen pushed above it, it does not count.
    void idleTimeoutGoesHome_data() {
        QTest::addColumn<QString>("input");
        QTest::newRow("no input") << "none";
        QTest::newRow("a tap on a shot at 100 s") << "tap";
        QTest::newRow("an arrow key at 100 s") << "key";
    }
    void idleTimeoutGoesHome() {
        QFETCH(QString, input);
        StripBooth f;
        seedShots(f.strip(), layout(3), 3);
        auto* screen = f.open<MultiGridReviewScreen>("/multi-grid/review");
        QVERIFY(f.booth.runUntil([&] { return !screen->isProcessing(); }));
        f.clock().advance(100000);
        if (input == "tap") touchTap(screen->cells().at(1)->preview());
        if (input == "key") pressKey(Qt::Key_Down);
        // Idle time already used up: 100 s without input, none after a tap or key. With a limit of
        // 180000 ms the next advance is 79999 or 179999, one millisecond short in both cases.
        const int since = input == "none" ? 100000 : 0;
        f.clock().advance(IdleTimeoutWrapper::kGuestIdleMs - since - 1);
        Road::firstFrame();
        QCOMPARE(f.path(), QString("/multi-grid/review"));
        QCOMPARE(f.strip().filledShotCount(), 3);
        f.clock().advance(1);
        QCOMPARE(f.path(), QString("/home"));
        QCOMPARE(f.strip().filledShotCount(), 0);

        seedShots(f.strip(), layout(2), 2);
        screen = f.open<MultiGridReviewScreen>("/multi-grid/review");
        QVERIFY(f.booth.runUntil([&] { return !screen->isProcessing(); }));
        // The stitching may replace and delete this screen; QPointer then turns null instead of
        // dangling.
        QPointer<MultiGridReviewScreen> below = screen;
        keypadConfirm();
        QCOMPARE(f.path(), QString("/multi-grid/stitching"));
        // Until the stitching replaces it by the result.
        if (below) QVERIFY(!below->idleWrapper()->isCounting());
        f.clock().advance(IdleTimeoutWrapper::kGuestIdleMs + 1000);
        Road::firstFrame();
        // Only home is ruled out, since the stitching may have moved on to the result by now.
        QVERIFY(f.path() != "/home");
    }

    // With beauty on the compare chip is reached by the keypad too and held
    // with Enter; while the panel is open it takes no focus, as the right
    // column takes none.
    void theChipByKeys() {
        StripBooth f;
        f.strip().setBeautyEnabled(true);
        seedShots(f.strip(), layout(2), 2);
        auto* screen = f.open<MultiGridReviewScreen>("/multi-grid/review");
        QVERIFY(f.booth.runUntil([&] { return !screen->isProcessing(); }));
        InputModality::instance().setMode(InputModality::Mode::keyboard);
        screen->retakeButton()->setFocus(Qt::TabFocusReason);
        pressKey(Qt::Key_Down);
        QCOMPARE(QApplication::focusWidget(), screen->compareButton());
        // Press and release are sent apart, because the held state in between is what is checked.
        QTest::keyPress(screen->compareButton(), Qt::Key_Return);
        Road::firstFrame();
        QVERIFY(screen->compareButton()->isPressed());
        QTest::keyRelease(screen->compareButton(), Qt::Key_Return);
        Road::firstFrame();
        QVERIFY(!screen->compareButton()->isPressed());
        screen->openPanel();
        Road::firstFrame();
        QCOMPARE(screen->compareButton()->focusPolicy(), Qt::NoFocus);
        // The modality is one shared instance, so keyboard mode would otherwise carry over into
        // later tests.
        InputModality::instance().setMode(InputModality::Mode::touch);
        f.strip().setBeautyEnabled(false);
    }

    void screenshots_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("zh") << "zh";
        QTest::newRow("en") << "en";
    }
    void screenshots() {
        QFETCH(QString, language);
        StripBooth f(language);
        LutService::instance().setFolderOpener([](const QString&) { return true; });
        f.strip().setBeautyEnabled(true);
        seedShots(f.strip(), layout(4), 4);
        auto* screen = f.open<MultiGridReviewScreen>("/multi-grid/review");
        QVERIFY(f.booth.runUntil([&] { return !screen->isProcessing(); }));
        f.booth.settle(500);
        // Previews get their pictures later than the screen opens; a screenshot taken earlier
        // could show empty cells.
        QVERIFY(f.booth.runUntil([&] {
            for (ReviewCell* cell : screen->cells())
                if (cell->preview()->shownImage().isNull()) return false;
            return true;
        }));
        QVERIFY(!saveScreenshot(f.booth.app.get(), "strip_review_" + language).isEmpty());
        screen->openPanel();
        f.booth.settle(500);
        emit screen->panel()->openLutFolderRequested();
        f.booth.settle(500);
        QVERIFY(f.booth.topDialog<LutFolderDialog>());
        QVERIFY(!saveScreenshot(f.booth.app.get(), "strip_lut_dialog_" + language).isEmpty());
        QTest::mouseClick(f.booth.topDialog<LutFolderDialog>()->doneButton(), Qt::LeftButton);
        f.booth.settle();
        f.strip().setBeautyEnabled(false);
    }
};

// Supplies the program's entry point. The test class has Q_OBJECT in a .cpp, so the moc output
// must be included after it for its meta-object code to be built.
LUMORA_TEST_MAIN(TestMultiGridReviewScreen)
#include "tst_multi_grid_review_screen.moc"
