/*
 * Feeds JPEG bytes, mostly of a banded picture with one marked corner, through
 * cropCaptureToPreview and compares the result with sizes and corners worked out by hand. Where
 * only the arithmetic matters, cropGeometry is asked directly; outputSize gives the same input to
 * both, so the planned size and the produced one must agree. QtTest runs a function with a _data
 * partner once per row, and each QFETCH name must match a column. Console lines are counted by a
 * ConsoleCapture, created before the call it watches. The last test covers where a slot's ratio
 * comes from, the style's JSON read by CapturePipeline::slotRatio.
 */
#include <QTest>

#include "../session/session_fixture.h"
#include "camera/capture_crop.h"
#include "camera/capture_pipeline.h"
#include "camera/jpeg_codec.h"
#include "capture_images.h"
#include "support/test_main.h"

using namespace CaptureImages;

namespace {
// No slot shape at all, which is a different input from a ratio of 0, a shape that cannot be used.
// Both lead to the square crop.
const std::optional<double> kNone = std::nullopt;
}

// The crop of a capture to what the preview showed: its shape, size, turn
// and mirror, and its failures.
class TestCaptureCrop : public QObject {
    Q_OBJECT
private slots:
    // Sizes through the whole path (decode, crop, cap, turn), from real JPEGs.
    void outputSize_data() {
        QTest::addColumn<QSize>("source");
        QTest::addColumn<QSize>("hint");  // width x height
        QTest::addColumn<int>("turns");
        QTest::addColumn<double>("ratio");  // -1: none
        QTest::addColumn<QSize>("output");
        QTest::addColumn<bool>("sameOrientation");
        // The full height stays and the width follows from the slot: 1080 x 0.75 = 810.
        QTest::newRow("webcam 1920x1080, slot 3:4") << QSize(1920, 1080) << QSize(1920, 1080) << 0
                                                   << 0.75 << QSize(810, 1080) << true;
        // Turned upright the picture is 1080 x 1920, so now the width is the limit: 1080 / 0.75 =
        // 1440 high. The slot's ratio applies to the turned picture, not to the stored one.
        QTest::newRow("the same turned once") << QSize(1920, 1080) << QSize(1920, 1080) << 1
                                              << 0.75 << QSize(1080, 1440) << true;
        // Without a ratio the crop is the largest square, 4000 x 4000, which is then scaled down
        // to the cap of 3000 a side.
        QTest::newRow("DSLR 6000x4000 under 960x640, no style")
            << QSize(6000, 4000) << QSize(960, 640) << 0 << -1.0 << QSize(3000, 3000) << true;
        // The crop is 4000 x 0.75 = 3000 wide and 4000 high. The cap holds for the longer side, so
        // both shrink by 3000 / 4000, to 2250 x 3000.
        QTest::newRow("DSLR 6000x4000, slot 3:4")
            << QSize(6000, 4000) << QSize(960, 640) << 0 << 0.75 << QSize(2250, 3000) << true;
        QTest::newRow("hint 0x0: the source's size")
            << QSize(1200, 800) << QSize(0, 0) << 0 << 1.5 << QSize(1200, 800) << true;
        QTest::newRow("slot ratio 0: the square crop")
            << QSize(1200, 800) << QSize(1200, 800) << 0 << 0.0 << QSize(800, 800) << true;
        // A square hint is neither landscape nor portrait, so it must not count as a mismatch:
        // sameOrientation stays true and the result equals that of the 960x640 hint.
        QTest::newRow("square hint takes the source's orientation")
            << QSize(6000, 4000) << QSize(640, 640) << 0 << 0.75 << QSize(2250, 3000) << true;
        // The still is already 3:4, so nothing is cut off and only the cap applies: 3000 x 4000
        // becomes 2250 x 3000. The mismatch with the hint shows in sameOrientation alone.
        QTest::newRow("portrait still under a landscape hint: the slot's shape")
            << QSize(3000, 4000) << QSize(960, 640) << 0 << 0.75 << QSize(2250, 3000) << false;
        QTest::newRow("portrait still, landscape hint, one turn: upright, not turned")
            << QSize(3000, 4000) << QSize(960, 640) << 1 << 0.75 << QSize(2250, 3000) << false;
        QTest::newRow("a side of exactly 3000 is not scaled")
            << QSize(3000, 2000) << QSize(3000, 2000) << 0 << 1.5 << QSize(3000, 2000) << true;
    }
    void outputSize() {
        QFETCH(QSize, source);
        QFETCH(QSize, hint);
        QFETCH(int, turns);
        QFETCH(double, ratio);
        QFETCH(QSize, output);
        QFETCH(bool, sameOrientation);
        // The column holds a plain double, so a negative number stands for "no slot" and is turned
        // into an empty optional here. A ratio of 0 is passed on as it is.
        const std::optional<double> slot = ratio < 0 ? kNone : std::optional<double>(ratio);
        // The hint goes in height first, then width, the reverse of the source's order. Swapped, a
        // landscape hint would be taken for a portrait one. cropCaptureToPreview takes it in the
        // same order.
        const CropGeometry g =
            cropGeometry(source.width(), source.height(), turns, hint.height(), hint.width(), slot);
        QCOMPARE(g.sameOrientation, sameOrientation);
        QCOMPARE(QSize(g.outputWidth, g.outputHeight), output);

        // Created after the direct cropGeometry call, so the count below covers the one crop only.
        ConsoleCapture console;
        const auto crop = cropCaptureToPreview(jpeg(bands(source.width(), source.height()), 80),
                                               false, turns, hint.height(), hint.width(), slot);
        // QVERIFY leaves the function when it fails, so the lines below never read an empty
        // optional.
        QVERIFY(crop);
        QCOMPARE(crop->image.size(), output);
        QCOMPARE(QSize(crop->width, crop->height), output);
        QCOMPARE(console.linesStartingWith("[HardwareImageProcess] 详细投射参数: srcW=").size(), 1);
    }

    // The numbers of the turned webcam case, as the console line shows them.
    void theConsoleLineCarriesEveryValue() {
        // Upright, the hole is 1080 x 1440. Laid back onto the unturned source its sides swap:
        // 1440 of the 1920 columns (ratioW 0.75) and all 1080 rows (ratioH 1.0).
        const CropGeometry g = cropGeometry(1920, 1080, 1, 1080, 1920, 0.75);
        QCOMPARE(g.holeW, 1080.0);
        QCOMPARE(g.holeH, 1440.0);
        QCOMPARE(g.ratioW, 0.75);
        QCOMPARE(g.ratioH, 1.0);
        QCOMPARE(g.srcCropW, 1440.0);
        QCOMPARE(g.srcCropH, 1080.0);
        QCOMPARE(g.consoleLine(),
                 QString("[HardwareImageProcess] 详细投射参数: srcW=1920, srcH=1080, previewW=1920, "
                         "previewH=1080, quarterTurns=1, sameOrientation=true, holeW=1080.0, "
                         "holeH=1440.0, ratioW=0.75, ratioH=1.0, srcCropW=1440.0, srcCropH=1080.0, "
                         "logicalDestW=1080.0, logicalDestH=1440.0"));
        // Halves go away from zero: 2.5 is 3.
        const CropGeometry half = cropGeometry(5, 4, 0, 4, 5, 0.625);
        // The height of 4 gives a width of 4 x 0.625 = 2.5, exactly halfway between two whole
        // pixels.
        QCOMPARE(half.outputWidth, 3);
    }

    // The crop is the middle of the picture (here the green band).
    void theCropComesFromTheCentre() {
        // Bands 810 wide: the 810 x 1080 crop is exactly the middle one.
        const auto crop = cropCaptureToPreview(jpeg(bands(2430, 1080)), false, 0, 1080, 2430, 0.75);
        QVERIFY(crop);
        QCOMPARE(crop->image.size(), QSize(810, 1080));
        // The four points lie 8 pixels in from the edges (809 - 8 = 801, 1079 - 8 = 1071), because
        // JPEG compression can smear colours where two bands meet. A crop shifted well to one side
        // would put two of them in a neighbouring band.
        for (QPoint p : {QPoint(8, 8), QPoint(801, 8), QPoint(8, 1071), QPoint(801, 1071)})
            QVERIFY2(isGreen(crop->image.pixel(p)), qPrintable(QString("at %1,%2").arg(p.x()).arg(p.y())));
    }

    // Clockwise quarter turns, then mirrored as shown, as the preview stands.
    void markedCorner_data() {
        QTest::addColumn<bool>("mirror");
        QTest::addColumn<int>("turns");
        QTest::addColumn<QString>("corner");
        QTest::addColumn<QSize>("size");
        QTest::newRow("as it is") << false << 0 << "tl" << QSize(400, 300);
        QTest::newRow("one turn") << false << 1 << "tr" << QSize(300, 400);
        QTest::newRow("two turns") << false << 2 << "br" << QSize(400, 300);
        QTest::newRow("three turns") << false << 3 << "bl" << QSize(300, 400);
        QTest::newRow("five turns are one") << false << 5 << "tr" << QSize(300, 400);
        QTest::newRow("mirrored") << true << 0 << "tr" << QSize(400, 300);
        // This row fixes the order of the steps. The mark goes from top left to top right by the
        // turn and back to top left by the mirror; mirrored first, it would end at the bottom
        // right.
        QTest::newRow("one turn, then mirrored") << true << 1 << "tl" << QSize(300, 400);
        QTest::newRow("three turns, then mirrored") << true << 3 << "br" << QSize(300, 400);
    }
    void markedCorner() {
        QFETCH(bool, mirror);
        QFETCH(int, turns);
        QFETCH(QString, corner);
        QFETCH(QSize, size);
        // The slot has the turned preview's shape: the whole picture is kept.
        const double ratio = turns % 2 == 1 ? 300.0 / 400.0 : 400.0 / 300.0;
        const auto crop = cropCaptureToPreview(jpeg(bands(400, 300)), mirror, turns, 300, 400, ratio);
        QVERIFY(crop);
        QCOMPARE(crop->image.size(), size);
        // The qualified name is needed: inside the class, plain markedCorner means the test
        // function of that name, which hides the helper.
        QCOMPARE(CaptureImages::markedCorner(crop->image), corner);
    }

    // A still whose EXIF says "turn it" is taken as stored, like the Live
    // View frames: a landscape still stays landscape.
    void theExifOrientationIsIgnored() {
        const QByteArray tagged = withExifOrientation(jpeg(bands(600, 400)), 6);
        QCOMPARE(exifTransformedSize(tagged), QSize(400, 600));  // the fixture is real
        // Taken as stored, 600 x 400 gives a crop 400 high and 400 x 0.75 = 300 wide. Were the tag
        // obeyed, the picture would be 400 x 600 and the crop 400 wide.
        const auto crop = cropCaptureToPreview(tagged, false, 0, 640, 960, 0.75);
        QVERIFY(crop);
        QCOMPARE(crop->image.size(), QSize(300, 400));
        QCOMPARE(CaptureImages::markedCorner(crop->image), QString("none"));  // a centre cut, unturned
        // At 1.5 the slot has the stored picture's own shape, so nothing is cut and the marked
        // corner shows that no turn took place.
        const auto whole = cropCaptureToPreview(tagged, false, 0, 400, 600, 1.5);
        QVERIFY(whole);
        QCOMPARE(CaptureImages::markedCorner(whole->image), QString("tl"));
    }

    // Every failure gives none and says why on the console.
    void failures_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<double>("ratio");
        QTest::addColumn<QString>("reason");
        const QByteArray good = jpeg(bands(640, 480));
        QTest::newRow("empty") << QByteArray() << 1.0 << "the capture is empty";
        QTest::newRow("truncated JPEG") << good.left(good.size() / 2) << 1.0 << "";
        QTest::newRow("not a picture") << QByteArray("hello, camera") << 1.0 << "cannot read";
        // The full height of 480 would give a width of 480 x 0.000001 = 0.00048, which rounds to
        // no pixel at all.
        QTest::newRow("a slot too thin for a pixel") << good << 1e-6 << "the crop is empty";
    }
    void failures() {
        QFETCH(QByteArray, bytes);
        QFETCH(double, ratio);
        QFETCH(QString, reason);
        ConsoleCapture console;
        QVERIFY(!cropCaptureToPreview(bytes, false, 0, 480, 640, ratio));
        const QStringList lines = console.linesStartingWith("[HardwareImageProcess] Error: ");
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().contains(reason), qPrintable(lines.first()));
    }

    // Big stills decode at the scale the result needs; a 45 MP one works.
    void largeStillsDecodeScaled() {
        QCOMPARE(JpegCodec::scaleAtLeast(0.75), (JpegCodec::Scale{3, 4}));
        QCOMPARE(JpegCodec::scaleAtLeast(3000.0 / 4000.0000001), (JpegCodec::Scale{3, 4}));
        // The scale is rounded up, never down: a half would leave fewer pixels than 0.549 asks
        // for, so the next step, 5/8, is taken.
        QCOMPARE(JpegCodec::scaleAtLeast(0.549), (JpegCodec::Scale{5, 8}));
        QCOMPARE(JpegCodec::scaleAtLeast(1.0), (JpegCodec::Scale{1, 1}));
        QImage big(8256, 5504, QImage::Format_RGB32);
        big.fill(QColor(90, 120, 150));
        // The square crop is 5504 a side and 3000 / 5504 is about 0.545. Decoding at 5/8 still
        // leaves 3440 pixels a side, enough to scale down to 3000.
        const auto crop = cropCaptureToPreview(jpeg(big, 70), false, 0, 640, 960, std::nullopt);
        QVERIFY(crop);
        QCOMPARE(crop->image.size(), QSize(3000, 3000));
    }

    // The first slot's shape; unusable slots give the square crop.
    void slotRatio_data() {
        QTest::addColumn<QString>("style");  // JSON, or "-" for no style
        QTest::addColumn<double>("ratio");   // -1: none
        QTest::newRow("no style") << "-" << -1.0;
        QTest::newRow("3:4 slot") << R"({"gridList": [{"width": 300, "height": 400}]})" << 0.75;
        QTest::newRow("only the first slot counts")
            << R"({"gridList": [{"width": 200, "height": 100}, {"width": 1, "height": 9}]})" << 2.0;
        // A first slot with a zero or negative side still answers, with 1.0, while a style without
        // slots answers none. A caller can therefore tell the two apart, though both crop square.
        QTest::newRow("height 0") << R"({"gridList": [{"width": 300, "height": 0}]})" << 1.0;
        QTest::newRow("width 0") << R"({"gridList": [{"width": 0, "height": 400}]})" << 1.0;
        QTest::newRow("negative width") << R"({"gridList": [{"width": -3, "height": 4}]})" << 1.0;
        QTest::newRow("no slots, no image size") << R"({"gridList": []})" << -1.0;
        QTest::newRow("unreadable style") << R"({"gridList": [7]})" << -1.0;
    }
    void slotRatio() {
        QFETCH(QString, style);
        QFETCH(double, ratio);
        std::optional<Json> parsed;
        if (style != "-") parsed = Json::parse(style.toStdString());
        ConsoleCapture console;
        const std::optional<double> got = CapturePipeline::slotRatio(parsed);
        if (ratio < 0) {
            QVERIFY(!got);
        } else {
            QVERIFY(got);
            QCOMPARE(*got, ratio);
        }
        // The text is valid JSON, so parsing succeeds; it is reading a width from the number 7
        // that fails. That must end in one console line and no ratio, not in an exception.
        if (style.contains("[7]"))
            QCOMPARE(console.linesStartingWith("[CameraScreen] 解析相框比例失败: ").size(), 1);
    }
};

LUMORA_TEST_MAIN(TestCaptureCrop)
#include "tst_capture_crop.moc"
