/*
 * Checks the compositor that lays an AI picture, a frame, a top band, a QR code, decorations and
 * sometimes a photo on one half of a print, then repeats that half when the clip type asks for it.
 * The layers are small pictures in plain colours, so one pixel of the result tells which layer
 * lies on top there. Each table row changes one thing in a full request, renders it and compares
 * the canvas size, some probed pixels and the captured console output. A last test sends a request
 * through the asynchronous form and expects the same bytes as the direct call.
 */
#include <cmath>
#include <limits>

#include "frame_fixtures.h"
#include "frames/image_stitch_service.h"
#include "frames/strip_image_codec.h"
#include "support/console_capture.h"
#include "support/test_main.h"

using namespace FrameFixtures;

namespace {

// Probes accept a difference of 6 per channel, so any two of these colours must lie clearly
// further apart than that in at least one channel.
const QColor kAi(220, 30, 30);
const QColor kPhoto(30, 160, 60);
const QColor kFrame(40, 60, 200);
const QColor kTop(250, 140, 0);
const QColor kQr(10, 10, 10);
const QColor kDecoration(240, 220, 20);
const QColor kWhite(255, 255, 255);

// Two by two pixels are enough, because a plain colour stays the same when it is stretched over a
// box.
QByteArray solidPng(const QColor& colour, int w = 2, int h = 2) {
    return encode(solidImage(w, h, colour));
}

// A frame of 12 x 18 pixels in kFrame with a transparent window over all but
// a one-pixel border and the bottom quarter: stretched over the half it
// keeps the AI box's middle visible.
QByteArray framePng() {
    QImage image = solidImage(12, 18, kFrame);
    QPainter p(&image);
    // Source mode replaces the pixels. With the default mode, painting a transparent colour would
    // change nothing and the window would stay closed.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    // On a 1200 x 1800 half one frame pixel covers 100 x 100, so the window spans x 100 to 1100
    // and y 100 to 1300. The AI box, x 120 to 1080 and y 180 to 1170, lies wholly inside it.
    p.fillRect(QRect(1, 1, 10, 12), Qt::transparent);
    return encode(image);
}

// A thin band across the top of the half, over the frame.
QByteArray topLayerPng() {
    QImage image(12, 18, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    // One row of 18 becomes the top 100 pixels of an 1800 high half, where the probe at y = 40
    // looks. The painter is a temporary, so it has finished before the image is encoded.
    QPainter(&image).fillRect(QRect(0, 0, 12, 1), kTop);
    return encode(image);
}

// A top and a bottom half: shows which part a crop kept.
QByteArray twoBands(int w, int h, const QColor& top, const QColor& bottom) {
    QImage image(w, h, QImage::Format_RGB32);
    QPainter p(&image);
    p.fillRect(0, 0, w, h / 2, top);
    // The bottom band takes the spare row when the height is odd, so no row is left unpainted.
    p.fillRect(0, h / 2, w, h - h / 2, bottom);
    return encode(image);
}

struct Probe {
    QPoint at;
    QColor colour;
};

// "x,y name" where name is one of the layer colours.
Probe probe(const QString& text) {
    // "600,700 ai" becomes the point (600, 700) and kAi. A name missing from the table gives a
    // default QColor, so a new layer colour needs an entry here.
    const QStringList parts = text.split(' ');
    const QStringList xy = parts[0].split(',');
    static const QHash<QString, QColor> colours{
        {"ai", kAi}, {"photo", kPhoto},           {"frame", kFrame}, {"top", kTop},
        {"qr", kQr}, {"decoration", kDecoration}, {"white", kWhite}};
    return {QPoint(xy[0].toInt(), xy[1].toInt()), colours.value(parts[1])};
}

// A request on a half of w x h with the AI box, the frame, the top band,
// the QR code and one decoration, each far enough from the others that a
// probe in its middle sees only it.
AiPhotoStitchRequest fullRequest(double w, double h, ClipType clip) {
    // The boxes are fractions of the half. At 1200 x 1800 the QR box is (840, 1440, 240, 216) with
    // its middle at (960, 1548), and the decoration's middle is (240, 1548), which is where the
    // probes look. No photo is set, so the rows that want one add it.
    AiPhotoStitchRequest r;
    r.aiImage = solidPng(kAi);
    r.clipType = clip;
    r.frame = framePng();
    r.topLayer = topLayerPng();
    r.frameWidth = w;
    r.frameHeight = h;
    r.aiBox = QRectF(w * 0.1, h * 0.1, w * 0.8, h * 0.55);
    r.qrImage = solidPng(kQr);
    r.qrBox = QRectF(w * 0.7, h * 0.8, w * 0.2, h * 0.12);
    r.decorations = {StitchLayer{solidPng(kDecoration), w * 0.1, h * 0.8, w * 0.2, h * 0.12}};
    return r;
}

}  // namespace

class TestAiPhotoStitch : public QObject {
    Q_OBJECT
private slots:
    // Each row changes one thing of the full request and names the canvas it
    // expects (empty: no composite), probes of the result and the console
    // line a left-out layer leaves.
    void composite_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("clip");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QStringList>("probes");
        QTest::addColumn<QString>("line");
        const int none = int(ClipType::none);
        const int vertical = int(ClipType::vertical);
        const int horizontal = int(ClipType::horizontal);
        // These points all lie in the first half, so they hold for each clip type; the rows with a
        // cut add points in the second half.
        const QStringList full{"600,700 ai",  "20,900 frame",        "600,40 top",
                               "960,1550 qr", "240,1550 decoration", "20,1700 frame"};
        // The second half starts at x = 1200, so 600, 960 and 240 are probed again at 1800, 2160
        // and 1440.
        QTest::newRow("vertical 1200 x 1800")
            << "" << vertical << QSize(2400, 1800)
            << (full + QStringList{"1800,700 ai", "2160,1550 qr", "1440,1550 decoration"})
            << "AI拼图纵向裁剪：画布宽度由 1200 翻倍为 2400 (触发类型=ClipType.vertical)";
        // Here the copy lies below: y = 700 and 1550 move down by 1800 to 2500 and 3350.
        QTest::newRow("horizontal")
            << "" << horizontal << QSize(1200, 3600)
            << (full + QStringList{"600,2500 ai", "960,3350 qr"})
            << "AI拼图横向裁剪：画布高度由 1800 翻倍为 3600 (触发类型=ClipType.horizontal)";
        QTest::newRow("no cut") << "" << none << QSize(1200, 1800) << full << "";
        // One missing side is enough to drop both. The canvas then reaches to the AI box's far
        // edges: 120 + 960 = 1080 wide and 180 + 990 = 1170 high, although the frame height still
        // says 1800.
        QTest::newRow("frame width 0: the AI box's extent")
            << "frame width 0" << none << QSize(1080, 1170)
            << QStringList{"600,700 ai", "20,600 frame"} << "";
        // Rounding to the nearest pixel would give 101 x 51 here.
        QTest::newRow("fractional canvas is cut to whole pixels")
            << "frame 100.9 x 50.5" << none << QSize(100, 50) << QStringList{} << "";
        // x = 20 lies left of the AI box, which starts at 120, so without the frame the bare white
        // canvas shows.
        QTest::newRow("undecodable frame: made without it")
            << "frame garbage" << none << QSize(1200, 1800)
            << QStringList{"20,900 white", "600,700 ai"} << "绘制相框失败: ";
        QTest::newRow("undecodable top layer")
            << "top garbage" << none << QSize(1200, 1800) << QStringList{"600,40 frame"}
            << "绘制顶层背景失败: ";
        QTest::newRow("undecodable QR code")
            << "qr garbage" << none << QSize(1200, 1800)
            << QStringList{"960,1550 frame", "240,1550 decoration"} << "二维码绘制失败: ";
        // The unusable decoration is put in front of the good one, which shows that a failed layer
        // does not end the loop.
        QTest::newRow("decoration with a side of 0 is left out, the next follows")
            << "decoration zero first" << none << QSize(1200, 1800)
            << QStringList{"240,1550 decoration", "960,1550 qr"}
            << "装饰图层绘制失败: unusable box";
        QTest::newRow("QR box not finite is left out")
            << "qr box nan" << none << QSize(1200, 1800) << QStringList{"960,1550 frame"}
            << "二维码绘制失败: unusable box";
        // A 100 x 200 picture is scaled by 4 to cover a 400 x 300 box, and its colour changes at
        // row 400. Kept from the top, the box shows rows 0 to 300, all in the first colour. A
        // centred crop would show rows 250 to 550 and change colour at y = 250, so the probe at y
        // = 390 would fail.
        QTest::newRow("two slots: photo in slot 0, the top of each kept")
            << "two slots" << none << QSize(1200, 1800)
            << QStringList{"300,120 photo", "300,390 photo", "900,120 ai", "900,390 ai",
                           "600,1000 white"}
            << "";
        QTest::newRow("undecodable photo: made without it")
            << "photo garbage" << none << QSize(1200, 1800)
            << QStringList{"300,200 white", "900,200 ai"} << "绘制 Original 照片失败: ";
        // With no frame width the size comes from the AI box, and that has no extent either, so
        // nothing is left to size the canvas by.
        QTest::newRow("zero canvas: none") << "zero canvas" << none << QSize() << QStringList{}
                                           << "AI 拼图过程抛出异常: the frame has no size: 0x0";
        QTest::newRow("canvas beyond the bitmap limit: none")
            << "huge frame" << vertical << QSize() << QStringList{}
            << "AI 拼图过程抛出异常: cannot make a canvas";
        // The AI picture is the one layer the composite cannot do without: where a broken frame,
        // photo or QR code is skipped, a broken AI picture gives no result.
        QTest::newRow("undecodable AI image: none")
            << "ai garbage" << none << QSize() << QStringList{} << "绘制 AI 照片失败: ";
        QTest::newRow("AI box with a negative side: none")
            << "ai box negative" << none << QSize() << QStringList{}
            << "绘制 AI 照片失败: unusable box";
    }
    void composite() {
        QFETCH(QString, change);
        QFETCH(int, clip);
        QFETCH(QSize, size);
        QFETCH(QStringList, probes);
        QFETCH(QString, line);
        // Every row starts from the same request. A change text that matches no branch below
        // leaves it as it is, so the text in a new row must equal its branch exactly.
        AiPhotoStitchRequest r = fullRequest(1200, 1800, ClipType(clip));
        const QByteArray garbage("not an image");
        if (change == "frame width 0") {
            r.frameWidth = 0;
        } else if (change == "frame 100.9 x 50.5") {
            r = fullRequest(100.9, 50.5, ClipType::none);
        } else if (change == "frame garbage") {
            r.frame = garbage;
        } else if (change == "top garbage") {
            r.topLayer = garbage;
        } else if (change == "qr garbage") {
            r.qrImage = garbage;
        } else if (change == "decoration zero first") {
            r.decorations.prepend(StitchLayer{solidPng(kQr), 240, 1550, 0, 100});
        } else if (change == "qr box nan") {
            r.qrBox->setWidth(std::numeric_limits<double>::quiet_NaN());
        } else if (change == "two slots" || change == "photo garbage") {
            // Tall pictures in wide boxes: a centred crop would show their
            // bottom band at the bottom of the box; the top one is kept.
            r.frame.reset();
            r.topLayer.reset();
            r.photo = change == "photo garbage" ? garbage : twoBands(100, 200, kPhoto, kFrame);
            r.photoBox = QRectF(100, 100, 400, 300);
            // kFrame only marks the lower band here. The frame layer itself is removed above, so
            // finding this colour in a probe would mean the wrong crop.
            r.aiImage = twoBands(100, 200, kAi, kFrame);
            r.aiBox = QRectF(700, 100, 400, 300);
        } else if (change == "zero canvas") {
            r.frameWidth = 0;
            r.aiBox = QRectF(0, 0, 0, 0);
        } else if (change == "huge frame") {
            r.frameWidth = 20000;
            r.frameHeight = 20000;
        } else if (change == "ai garbage") {
            r.aiImage = garbage;
        } else if (change == "ai box negative") {
            r.aiBox.setWidth(-10);
        }

        // The capture has to exist before the render, or the lines under test would be missed.
        ConsoleCapture console;
        const std::optional<QByteArray> png = pngOf(ImageStitchService::renderAiPhoto(r));
        const QStringList lines = console.linesStartingWith("[ImageStitchService] ");
        if (line.isEmpty()) {
            // Other output is allowed when no line is expected; only lines that speak of a failure
            // or an exception fail the row.
            QVERIFY2(lines.filter("失败").isEmpty() && lines.filter("异常").isEmpty(),
                     qPrintable(lines.join('\n')));
        } else {
            // This is a substring match, so a row may give just the start of a line and leave out
            // the reason that follows it.
            QVERIFY2(!lines.filter("[ImageStitchService] " + line).isEmpty(),
                     qPrintable(lines.join('\n')));
        }
        // A default QSize is -1 x -1 and therefore invalid, which is how a row says that no
        // picture may come back.
        if (!size.isValid()) {
            QVERIFY(!png);
            return;
        }
        QVERIFY(png);
        QVERIFY(png->startsWith("\x89PNG"));
        const QImage image = decode(*png);
        QCOMPARE(image.size(), size);
        for (const QString& text : probes) {
            const Probe p = probe(text);
            QVERIFY2(near(image.pixelColor(p.at), p.colour, 6),
                     qPrintable(text + " is " + colourText(image.pixelColor(p.at))));
        }
        if (ClipType(clip) != ClipType::none) {
            // The second half repeats the first pixel for pixel.
            const bool wide = ClipType(clip) == ClipType::vertical;
            // A vertical cut puts the halves side by side and a horizontal one puts them one above
            // the other, so either the width or the height is split.
            const QSize half = wide ? QSize(size.width() / 2, size.height())
                                    : QSize(size.width(), size.height() / 2);
            const QImage first = image.copy(QRect(QPoint(0, 0), half));
            const QImage second =
                image.copy(QRect(wide ? QPoint(half.width(), 0) : QPoint(0, half.height()), half));
            QVERIFY(first == second);
        }
    }

    // The composite runs in a worker and gives the same bytes.
    void asynchronousFormMatches() {
        const AiPhotoStitchRequest r = fullRequest(120, 180, ClipType::vertical);
        ScopedFakeClock clock;
        const auto composite = await(clock.clock, ImageStitchService::stitchAiPhoto(r));
        // The outer optional is empty when the task did not end, the inner one when no composite
        // was made; both must be filled before the bytes are read.
        QVERIFY(composite && *composite);
        const std::optional<StitchedImage> direct = ImageStitchService::renderAiPhoto(r);
        QVERIFY(direct);
        QCOMPARE((*composite)->png, direct->png);
        QCOMPARE((*composite)->jpeg, direct->jpeg);
    }
};

LUMORA_TEST_MAIN(TestAiPhotoStitch)
#include "tst_ai_photo_stitch.moc"
