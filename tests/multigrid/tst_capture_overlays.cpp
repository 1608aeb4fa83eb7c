/*
 * Checks what is laid over the camera preview, without a camera: the crop rectangle, the dimming
 * around it, the corner lines and the strip of progress tiles. The geometry is first tested with
 * plain numbers; then CaptureCropOverlay is rendered to an image to see that the same rectangle
 * stays clear. The progress tests pass slot count, cursor and thumbnails in one call, read the
 * tiles back and click them to see which ask for a retake. The widget tests create a fake clock
 * before the widget, so it also outlives the widget.
 */
#include <QLabel>
#include <QPainter>
#include <QTest>

#include "../frames/frame_fixtures.h"
#include "app/app_paths.h"
#include "frames/multi_grid_template.h"
#include "multigrid/ui/capture_overlays.h"
#include "support/fake_clock.h"
#include "support/test_main.h"

using namespace FrameFixtures;

namespace {

QByteArray thumbnail(const QColor& colour) {
    return encode(solidImage(40, 40, colour), "JPEG", 80);
}

}  // namespace

// The crop frame's geometry, its drawing parts and the progress strip.
class TestCaptureOverlays : public QObject {
    Q_OBJECT
private slots:
    // QTest pairs this with frameRect by the _data suffix and runs that test once per row. QFETCH
    // finds columns by name and type, so a value meant as a double has to be written 1.0, not 1.
    void frameRect_data() {
        QTest::addColumn<double>("slot");
        QTest::addColumn<double>("frame");
        QTest::addColumn<QSizeF>("box");
        QTest::addColumn<QRectF>("expected");
        // The preview is fitted into the box, then the slot's shape into that picture. Here the
        // picture fills 1600 by 900, the square takes the full 900, and (1600 - 900) / 2 gives x
        // 350.
        QTest::newRow("square slot, 16:9 preview in a 16:9 box: centred full-height square")
            << 1.0 << 16.0 / 9.0 << QSizeF(1600, 900) << QRectF(350, 0, 900, 900);
        // A 4:3 picture 900 high is 1200 wide and starts at x 200. The 2:1 slot across it is 600
        // high, so y is (900 - 600) / 2 = 150.
        QTest::newRow(
            "2:1 slot, 4:3 preview in a wider box: full picture width, half its width high")
            << 2.0 << 4.0 / 3.0 << QSizeF(1600, 900) << QRectF(200, 150, 1200, 600);
        // Here the width is the limit: the picture is 800 by 400 at y 300, and the slot inside it
        // is 200 by 400 from x 300.
        QTest::newRow("tall slot, wide preview in a tall box")
            << 0.5 << 2.0 << QSizeF(800, 1000) << QRectF(300, 300, 200, 400);
        QTest::newRow("slot as wide as the preview fills the picture")
            << 1.5 << 1.5 << QSizeF(1500, 1500) << QRectF(0, 250, 1500, 1000);
        QTest::newRow("a zero aspect counts as square")
            << 0.0 << 0.0 << QSizeF(1000, 500) << QRectF(250, 0, 500, 500);
        // Not-a-number fails every ordered comparison, so a check for "zero or less" alone would
        // let it through into the rectangle.
        QTest::newRow("a not-a-number aspect counts as square")
            << std::nan("") << 1.0 << QSizeF(400, 400) << QRectF(0, 0, 400, 400);
        QTest::newRow("an empty box has no frame") << 1.0 << 1.0 << QSizeF(0, 300) << QRectF();
    }
    void frameRect() {
        QFETCH(double, slot);
        QFETCH(double, frame);
        QFETCH(QSizeF, box);
        QFETCH(QRectF, expected);
        const QRectF got = captureFrameRect(slot, frame, box);
        // The aspects are fractions such as 16/9 that a double can't hold exactly, hence a
        // tolerance instead of equality.
        QVERIFY2(qAbs(got.x() - expected.x()) < 1e-6 && qAbs(got.y() - expected.y()) < 1e-6 &&
                     qAbs(got.width() - expected.width()) < 1e-6 &&
                     qAbs(got.height() - expected.height()) < 1e-6,
                 qPrintable(QStringLiteral("%1,%2 %3x%4")
                                .arg(got.x())
                                .arg(got.y())
                                .arg(got.width())
                                .arg(got.height())));
    }

    // A slot without a positive height never divides by zero.
    void slotAspect_data() {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("height");
        QTest::addColumn<double>("aspect");
        QTest::newRow("4:3") << 400.0 << 300.0 << 4.0 / 3.0;
        QTest::newRow("height 0") << 400.0 << 0.0 << 1.0;
        QTest::newRow("negative height") << 400.0 << -5.0 << 1.0;
        // A zero width would divide without trouble but give aspect 0, a frame with no width; it
        // falls back to square as well.
        QTest::newRow("width 0") << 0.0 << 300.0 << 1.0;
    }
    void slotAspect() {
        QFETCH(double, width);
        QFETCH(double, height);
        QFETCH(double, aspect);
        TemplateSlot slot;
        slot.width = width;
        slot.height = height;
        QCOMPARE(slotAspectOf(slot), aspect);
    }

    void cornerBrackets_data() {
        QTest::addColumn<int>("corner");
        QTest::addColumn<QLineF>("first");
        QTest::addColumn<QLineF>("second");
        using C = CornerBracketPainter::Corner;
        QTest::newRow("top-left") << int(C::topLeft) << QLineF(0, 0, 20, 0) << QLineF(0, 0, 0, 10);
        QTest::newRow("top-right")
            << int(C::topRight) << QLineF(20, 0, 0, 0) << QLineF(20, 0, 20, 10);
        // Both lines start at the corner itself, and QLineF equality depends on direction. This
        // corner gives its vertical line first; the other three give the horizontal one first.
        QTest::newRow("bottom-left")
            << int(C::bottomLeft) << QLineF(0, 10, 0, 0) << QLineF(0, 10, 20, 10);
        QTest::newRow("bottom-right")
            << int(C::bottomRight) << QLineF(20, 10, 0, 10) << QLineF(20, 10, 20, 0);
    }
    void cornerBrackets() {
        QFETCH(int, corner);
        QFETCH(QLineF, first);
        QFETCH(QLineF, second);
        const CornerBracketPainter painter(CornerBracketPainter::Corner(corner), Qt::white);
        QCOMPARE(painter.lines(QSizeF(20, 10)), (QList<QLineF>{first, second}));
    }

    // The dimming covers everything but the rounded frame, and a new clip is
    // asked for only when the frame changes.
    void windowClip() {
        const RoundedWindowClipper clipper(QRectF(100, 100, 200, 100));
        const QPainterPath path = clipper.clipPath(QSizeF(400, 300));
        QVERIFY(path.contains(QPointF(50, 50)));
        QVERIFY(!path.contains(QPointF(200, 150)));
        // The point is 2 pixels in from both edges. It lies outside a circular corner only when
        // the radius is above about 6.8, so this also fails for corners that are square or barely
        // rounded.
        QVERIFY(path.contains(QPointF(102, 102)));  // inside the rounded corner's cut
        QVERIFY(!clipper.shouldReclip(RoundedWindowClipper(QRectF(100, 100, 200, 100))));
        QVERIFY(clipper.shouldReclip(RoundedWindowClipper(QRectF(100, 100, 200, 120))));
    }

    // The overlay draws the dim around the frame, the frame clear.
    void overlayDimsOutsideTheFrame() {
        ScopedFakeClock clock;
        CaptureCropOverlay overlay;
        overlay.resize(1600, 900);
        overlay.setGeometryInputs(1.0, 16.0 / 9.0, "1/3");
        QCOMPARE(overlay.targetFrame(), QRectF(350, 0, 900, 900));
        // The first geometry applies at once; only a later change is animated.
        QCOMPARE(overlay.currentFrame(), overlay.targetFrame());
        QCOMPARE(overlay.labelText(), QString("第 1/3 张"));
        QImage image(overlay.size(), QImage::Format_ARGB32);
        image.fill(Qt::white);
        // DrawChildren alone leaves out the window background, which could otherwise paint over
        // the white that the pixel checks below rely on.
        overlay.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        QVERIFY(qGray(image.pixel(100, 450)) < 120);  // dimmed
        QVERIFY(qGray(image.pixel(800, 600)) > 240);  // inside the frame
        // A new slot shape eases there over 250 ms.
        overlay.setGeometryInputs(2.0, 16.0 / 9.0, "2/3");
        QCOMPARE(overlay.targetFrame(), QRectF(0, 50, 1600, 800));
        // Right after the change the frame is still on its way from 900 to 1600 wide, so the
        // target is reached only once the clock moves.
        QVERIFY(overlay.currentFrame().width() < 1600);
        clock->advance(CaptureCropOverlay::kResizeMs + 50);
        QCOMPARE(overlay.currentFrame(), overlay.targetFrame());
    }

    // Which tiles are filled and which one is current; the hint only with a
    // photo; only filled tiles retake.
    void progressTiles_data() {
        QTest::addColumn<int>("slotCount");
        QTest::addColumn<int>("cursor");
        QTest::addColumn<QList<bool>>("present");  // per thumbnails entry
        QTest::addColumn<QString>("filled");       // per tile: F filled, C current, . empty
        QTest::newRow("nothing taken") << 3 << 0 << QList<bool>{} << "C..";
        QTest::newRow("first taken") << 3 << 1 << QList<bool>{true, false, false} << "FC.";
        // An empty slot between filled ones is what a retake leaves: slot 1 is current while 0, 2
        // and 3 keep their photos.
        QTest::newRow("a retake hole") << 4 << 1 << QList<bool>{true, false, true, true} << "FCFF";
        QTest::newRow("cursor on a filled slot marks none")
            << 3 << 0 << QList<bool>{true, true, false} << "FF.";
        QTest::newRow("tiles past the thumbnails are empty")
            << 4 << 2 << QList<bool>{true, true} << "FFC.";
        // With every slot taken the cursor equals the slot count, so it points past the last tile
        // and no tile is current.
        QTest::newRow("complete") << 2 << 2 << QList<bool>{true, true} << "FF";
    }
    void progressTiles() {
        QFETCH(int, slotCount);
        QFETCH(int, cursor);
        QFETCH(QList<bool>, present);
        QFETCH(QString, filled);
        ScopedFakeClock clock;
        CaptureProgressStrip strip;
        QList<int> retakes;
        strip.setOnRetake([&](int i) { retakes << i; });
        QList<std::optional<QByteArray>> thumbnails;
        for (bool p : present)
            thumbnails << (p ? std::optional<QByteArray>(thumbnail(kTopLeft)) : std::nullopt);
        strip.setSlots(slotCount, cursor, thumbnails);
        // A child widget reports isVisible only when its parent is shown, so the hint check below
        // needs this.
        strip.show();
        QCOMPARE(strip.tiles().size(), slotCount);
        QString got;
        for (ProgressTile* tile : strip.tiles())
            got += tile->isFilled() ? 'F' : tile->isCurrent() ? 'C' : '.';
        QCOMPARE(got, filled);
        QCOMPARE(strip.hintShown(), filled.contains('F'));
        QCOMPARE(strip.hint()->isVisible(), filled.contains('F'));
        QList<int> expected;
        for (ProgressTile* tile : strip.tiles()) {
            // Every tile is clicked, the empty ones too, and the callback only records, so the
            // tiles stay the same during the loop.
            QTest::mouseClick(tile, Qt::LeftButton, {}, tile->rect().center());
            if (tile->isFilled()) expected << tile->index();
        }
        QCOMPARE(retakes, expected);
    }

    // A new slot count rebuilds the tiles; a thumbnail that is no picture
    // still marks its slot as taken.
    void progressFollowsTheStrip() {
        ScopedFakeClock clock;
        CaptureProgressStrip strip;
        strip.setSlots(4, 0, {});
        // Having bytes is what marks a slot as taken, not whether they decode; otherwise a damaged
        // thumbnail would make a stored photo look missing.
        strip.setSlots(2, 1, {QByteArray("not a jpeg"), std::nullopt});
        QCOMPARE(strip.tiles().size(), 2);
        QVERIFY(strip.tiles().at(0)->isFilled());
        QVERIFY(strip.tiles().at(1)->isCurrent());
        QVERIFY(strip.sizeHint().width() >= 2 * ProgressTile::kSide);
    }
};

LUMORA_TEST_MAIN(TestCaptureOverlays)
#include "tst_capture_overlays.moc"
