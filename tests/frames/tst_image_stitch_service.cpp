/*
 * Checks the compositor that fills a template's slots with photos, adds backgrounds and a frame,
 * doubles the strip for a cut and lays decorations over a finished strip. The reference tests read
 * small stored inputs and compare the drawing with stored pictures; when regenerating, the same
 * calls write those files instead of comparing. The other tests build tiny pictures in memory and
 * look at canvas sizes, crops, encodings, left-out layers and console lines. The asynchronous
 * forms are awaited under a fake clock.
 */
#include <QDir>
#include <QFile>
#include <QtEndian>

#include "frame_fixtures.h"
#include "frames/image_stitch_service.h"
#include "support/console_capture.h"
#include "support/test_main.h"

using namespace FrameFixtures;

// Golden images: stored inputs and expected strips in tests/frames/data.
// Regenerate them with
//   LUMORA_REGENERATE_GOLDENS=1 build/tests/frames/tst_image_stitch_service
// and look at every PNG before committing it.

namespace {

// The path points into the source tree, so regenerating changes the stored files there and not a
// copy in the build directory.
QString dataPath(const QString& name) {
    return QStringLiteral(LUMORA_SOURCE_DIR "/tests/frames/data/") + name;
}

// An unset variable or one that is no number reads as 0, so the tests compare unless the value is
// exactly 1.
bool regenerating() { return qEnvironmentVariableIntValue("LUMORA_REGENERATE_GOLDENS") == 1; }

// The inputs as first drawn; stored, so the references do not depend on
// how this code draws them later.
QImage makeInput(const QString& name) {
    // The four colours make a wrong crop, a mirrored picture or a swapped photo visible in the
    // strip.
    if (name == "photo_landscape.png") return quadrants(40, 30);
    if (name == "photo_portrait.png") return quadrants(30, 40);
    if (name == "backup_background.png") {
        QImage image(60, 90, QImage::Format_RGB32);
        image.fill(QColor(235, 225, 250));
        QPainter p(&image);
        p.setPen(QPen(QColor(180, 160, 220), 2));
        // The lines start up to 90 pixels left of the picture because each runs 90 to the right on
        // its way down; starting at 0 would leave the lower left corner empty.
        for (int d = -90; d < 60; d += 12) p.drawLine(d, 0, d + 90, 90);
        return image;
    }
    if (name == "frame.png") {
        QImage image(60, 90, QImage::Format_ARGB32);
        image.fill(QColor(200, 60, 120));
        QPainter p(&image);
        // Source mode writes the transparent pixels as they are. The default mode would blend them
        // over the frame and cut no window.
        p.setCompositionMode(QPainter::CompositionMode_Source);
        // The window lies 2 pixels inside the upper slot on each side: x 6 to 54 in a slot from 4
        // to 56, y 6 to 40 in one from 4 to 42. The frame therefore covers the photo's edges.
        p.fillRect(QRect(6, 6, 48, 34), Qt::transparent);
        // The lower slot spans x 14 to 46 and this window 8 to 52, which leaves 6 pixels of the
        // backup background on either side.
        p.fillRect(QRect(8, 48, 44, 36), Qt::transparent);  // wider than its slot: the backup shows
        return image;
    }
    if (name == "background.png") {
        QImage image(60, 90, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter p(&image);
        // The band is partly transparent, with an alpha of 160 out of 255, so the reference also
        // depends on correct blending. It begins at y = 86, just where the lower slot ends.
        p.fillRect(QRect(0, 86, 60, 4), QColor(20, 20, 20, 160));
        return image;
    }
    if (name == "decoration.png") {
        QImage image(12, 12, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter p(&image);
        // Smoothing gives the disc edge pixels of partial alpha, which a plain rectangle would not
        // have.
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(QColor(250, 200, 0));
        p.setPen(Qt::NoPen);
        p.drawEllipse(QRectF(1, 1, 10, 10));
        return image;
    }
    // qFatal ends the program, so no return value is needed for an unknown name.
    qFatal("unknown fixture");
}

QByteArray input(const QString& name) {
    QFile file(dataPath(name));
    // When regenerating, the picture is drawn, stored and returned in one go, so the references
    // made in that run come from the very bytes on disk. Asking for a name twice just writes the
    // same picture again. In a normal run the stored file is the only source, and a missing one
    // ends the program.
    if (regenerating()) {
        const QByteArray bytes = encode(makeInput(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write a fixture");
        return bytes;
    }
    if (!file.open(QIODevice::ReadOnly)) qFatal("missing fixture %s", qPrintable(name));
    return file.readAll();
}

// A 60 x 90 strip with a wide slot on top and a narrow one below.
MultiGridTemplate stripTemplate(ClipType clip) {
    MultiGridTemplate t;
    t.styleId = 3;
    t.width = 60;
    t.height = 90;
    t.clipType = clip;
    // The slots are given as x, y, width and height. The first is wide, 52 x 38, and the second
    // tall, 32 x 40; their order decides which photo goes where.
    t.gridList = {TemplateSlot{4, 4, 52, 38, true}, TemplateSlot{14, 46, 32, 40, true}};
    return t;
}

// Photos pair with slots by position: the landscape one fills the wide slot and the portrait one
// the tall slot. Neither has exactly its slot's shape, so both are cropped a little: 40 x 30 in a
// 52 x 38 slot keeps about 29.2 of its 30 rows.
QList<MultiGridPhoto> stripPhotos() {
    return {MultiGridPhoto{input("photo_landscape.png"), {}},
            MultiGridPhoto{input("photo_portrait.png"), {}}};
}

// Compares a result with its stored reference (or stores it when regenerating).
void compareWithGolden(const QByteArray& png, const QString& name) {
    // Both sides are brought to the same format without alpha, so only the colours are compared.
    const QImage actual = decode(png).convertToFormat(QImage::Format_RGB32);
    QVERIFY(!actual.isNull());
    // In this mode nothing is compared, so a passing run only means that the file was written.
    if (regenerating()) {
        QVERIFY(actual.save(dataPath(name)));
        return;
    }
    const QImage expected = QImage(dataPath(name)).convertToFormat(QImage::Format_RGB32);
    QVERIFY2(!expected.isNull(), qPrintable("missing reference " + name));
    // The loop uses one pair of coordinates for both pictures, so their sizes must agree first.
    QCOMPARE(actual.size(), expected.size());
    int worst = 0;
    QPoint where;
    for (int y = 0; y < actual.height(); ++y) {
        for (int x = 0; x < actual.width(); ++x) {
            const QColor a = actual.pixelColor(x, y);
            const QColor e = expected.pixelColor(x, y);
            // The difference of a pixel is that of its worst channel, not the sum: (3, 3, 3)
            // counts as 3 and passes, while (4, 0, 0) counts as 4 and fails.
            const int d = qMax(qAbs(a.red() - e.red()),
                               qMax(qAbs(a.green() - e.green()), qAbs(a.blue() - e.blue())));
            // Only a larger difference replaces the stored one, so the message names the first
            // pixel with the worst value.
            if (d > worst) {
                worst = d;
                where = QPoint(x, y);
            }
        }
    }
    // Small differences come from the scaler's CPU-specific code paths.
    QVERIFY2(worst <= 3, qPrintable(QStringLiteral("%1 differs by %2 at %3,%4")
                                        .arg(name)
                                        .arg(worst)
                                        .arg(where.x())
                                        .arg(where.y())));
}

QByteArray png(const QImage& image) { return encode(image); }

QString sizeText(const QSize& s) { return QStringLiteral("%1x%2").arg(s.width()).arg(s.height()); }

}  // namespace

class TestImageStitchService : public QObject {
    Q_OBJECT
private slots:
    void stripMatchesReference_data() {
        QTest::addColumn<int>("clip");
        QTest::addColumn<QString>("reference");
        QTest::addColumn<QString>("size");
        // The template is 60 x 90. A vertical cut doubles the width to 120, a horizontal one the
        // height to 180.
        QTest::newRow("vertical cut") << int(ClipType::vertical) << "golden_vertical.png"
                                      << "120x90";
        QTest::newRow("horizontal cut") << int(ClipType::horizontal) << "golden_horizontal.png"
                                        << "60x180";
        QTest::newRow("no cut") << int(ClipType::none) << "golden_single.png"
                                << "60x90";
    }
    void stripMatchesReference() {
        QFETCH(int, clip);
        QFETCH(QString, reference);
        QFETCH(QString, size);
        const auto clipType = ClipType(clip);
        const std::optional<QByteArray> strip = pngOf(ImageStitchService::renderMultiGrid(
            input("background.png"), input("backup_background.png"), input("frame.png"),
            stripPhotos(), stripTemplate(clipType)));
        QVERIFY(strip);
        QVERIFY(strip->startsWith("\x89PNG"));
        const QImage image = decode(*strip);
        QCOMPARE(sizeText(image.size()), size);
        // The reference allows a difference of 3 per channel, but the two halves come from the
        // same drawing and must be equal without any tolerance.
        compareWithGolden(*strip, reference);
        // The second half repeats the first one exactly.
        if (clipType == ClipType::vertical)
            QCOMPARE(image.copy(60, 0, 60, 90), image.copy(0, 0, 60, 90));
        if (clipType == ClipType::horizontal)
            QCOMPARE(image.copy(0, 90, 60, 90), image.copy(0, 0, 60, 90));
    }

    void overlayMatchesReference() {
        const std::optional<QByteArray> strip = pngOf(ImageStitchService::renderMultiGrid(
            input("background.png"), input("backup_background.png"), input("frame.png"),
            stripPhotos(), stripTemplate(ClipType::vertical)));
        QVERIFY(strip);
        // The second decoration reaches past the first half: it is not clipped.
        const QList<StitchLayer> layers{StitchLayer{input("decoration.png"), 40, 70, 12, 12},
                                        StitchLayer{input("decoration.png"), 54, 10, 12, 12}};
        // The base is 120 wide, so each decoration is drawn again 60 to the right. The one at x =
        // 54 reaches to 66, past the middle, and its copy starts at 114 and is cut by the
        // picture's edge at 120.
        const std::optional<QByteArray> composite =
            pngOf(ImageStitchService::renderOverlay(*strip, ClipType::vertical, layers));
        QVERIFY(composite);
        compareWithGolden(*composite, "golden_overlay.png");
    }

    // The backend's upload takes JPEG files: every picture the compositor
    // makes also comes as the JPEG of the same pixels at quality 92, white
    // where the PNG is transparent.
    void everyResultCarriesItsJpeg_data() {
        QTest::addColumn<QString>("operation");
        QTest::newRow("strip") << "strip";
        QTest::newRow("overlay") << "overlay";
        QTest::newRow("AI composite") << "ai";
        QTest::newRow("overlay on a transparent base") << "transparent";
    }
    void everyResultCarriesItsJpeg() {
        QFETCH(QString, operation);
        // The strip is drawn for each row, since the overlay row needs it as its base; the AI and
        // transparent rows replace it with their own result.
        std::optional<StitchedImage> result = ImageStitchService::renderMultiGrid(
            input("background.png"), input("backup_background.png"), input("frame.png"),
            stripPhotos(), stripTemplate(ClipType::vertical));
        QVERIFY(result);
        const StitchLayer decoration{input("decoration.png"), 40, 70, 12, 12};
        if (operation == "overlay") {
            result = ImageStitchService::renderOverlay(result->png, ClipType::vertical, {decoration});
        } else if (operation == "transparent") {
            // The red layer covers only the left 10 of 40 columns. The rest stays transparent in
            // the PNG, which is where the white of the JPEG can be seen.
            result = ImageStitchService::renderOverlay(png(solidImage(40, 20, Qt::transparent)),
                                                       ClipType::none,
                                                       {StitchLayer{png(solidImage(2, 2, Qt::red)), 0, 0, 10, 20}});
        } else if (operation == "ai") {
            // The smallest useful request: one picture, a frame and a box equal to the template's
            // upper slot. Photo, QR code and decorations stay unset.
            AiPhotoStitchRequest request;
            request.aiImage = input("photo_portrait.png");
            request.frame = input("frame.png");
            request.frameWidth = 60;
            request.frameHeight = 90;
            request.aiBox = QRectF(4, 4, 52, 38);
            result = ImageStitchService::renderAiPhoto(request);
        }
        QVERIFY(result && result->jpeg);
        QVERIFY(result->png.startsWith("\x89PNG"));
        // A JPEG file starts with the bytes FF D8, and FF opens the next marker.
        QVERIFY(result->jpeg->startsWith("\xFF\xD8\xFF"));
        // The expected JPEG is rebuilt from the PNG: decoded, laid on white if it has alpha, then
        // encoded at quality 92. PNG loses nothing, so the same pixels and the same encoder
        // settings must give equal bytes.
        QImage pixels = decode(result->png);
        if (pixels.hasAlphaChannel()) {
            QImage onWhite(pixels.size(), QImage::Format_RGB32);
            onWhite.fill(Qt::white);
            // The painter is a temporary and has finished by the end of this statement, before the
            // image is copied below.
            QPainter(&onWhite).drawImage(0, 0, pixels);
            pixels = onWhite;
        }
        pixels = pixels.convertToFormat(QImage::Format_RGB32);
        QCOMPARE(*result->jpeg, encode(pixels, "JPEG", 92));
        if (operation == "transparent") {
            const QImage jpeg = decode(*result->jpeg);
            // This point lies outside the red layer. A small tolerance is needed because JPEG does
            // not keep colours exactly.
            QVERIFY2(near(jpeg.pixelColor(30, 10), Qt::white, 4), qPrintable(colourText(jpeg.pixelColor(30, 10))));
        }
    }

    // Qt's default zlib level made the PNG encode two thirds of a strip's
    // time; the level sits in the header of the first IDAT's zlib stream.
    void pngsAreWrittenAtTheFastLevel_data() {
        QTest::addColumn<QString>("operation");
        QTest::newRow("strip") << "strip";
        QTest::newRow("overlay") << "overlay";
        QTest::newRow("AI composite") << "ai";
    }
    void pngsAreWrittenAtTheFastLevel() {
        QFETCH(QString, operation);
        const std::optional<QByteArray> strip = pngOf(ImageStitchService::renderMultiGrid(
            input("background.png"), input("backup_background.png"), input("frame.png"),
            stripPhotos(), stripTemplate(ClipType::vertical)));
        QVERIFY(strip);
        // The strip row keeps this value; the other rows replace it with the output of their own
        // operation.
        std::optional<QByteArray> result = strip;
        if (operation == "overlay") {
            result = pngOf(ImageStitchService::renderOverlay(
                *strip, ClipType::vertical, {StitchLayer{input("decoration.png"), 40, 70, 12, 12}}));
        } else if (operation == "ai") {
            AiPhotoStitchRequest request;
            request.aiImage = input("photo_portrait.png");
            request.frame = input("frame.png");
            request.frameWidth = 60;
            request.frameHeight = 90;
            request.aiBox = QRectF(4, 4, 52, 38);
            result = pngOf(ImageStitchService::renderAiPhoto(request));
        }
        QVERIFY(result);
        const QByteArray& bytes = *result;
        QVERIFY(bytes.startsWith("\x89PNG\r\n\x1a\n"));
        // The chunks begin after the 8 byte signature. Each has a 4 byte big-endian length, a 4
        // byte type, its data and a 4 byte checksum.
        qsizetype at = 8;
        QByteArray idat;
        // Length and type must both fit in what is left, so a cut-off file ends the search and
        // does not read past the end.
        while (at + 8 <= bytes.size()) {
            const quint32 length = qFromBigEndian<quint32>(bytes.constData() + at);
            if (bytes.mid(at + 4, 4) == "IDAT") {
                // Two bytes are enough, as the zlib header is the first thing in the data.
                idat = bytes.mid(at + 8, qMin<qsizetype>(length, 2));
                break;
            }
            // The 12 covers length, type and checksum. From 8, the 13 byte IHDR chunk leads to 8 +
            // 12 + 13 = 33.
            at += 12 + qsizetype(length);
        }
        // Fails when no IDAT chunk was found, before the second byte is read below.
        QCOMPARE(idat.size(), 2);
        // FLEVEL, the top two bits of FLG: 0 for levels 0-1, 1 for 2-5, 2 for
        // the default 6, 3 for 7-9.
        QCOMPARE(quint8(idat[1]) >> 6, 1);
    }

    // Where the canvas size comes from.
    void canvasSize_data() {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("height");
        QTest::addColumn<int>("clip");
        QTest::addColumn<QList<QRectF>>("slotRects");
        QTest::addColumn<QString>("size");
        // Both slots end at x = 60, and the lower one ends at y = 100 + 80 = 180, so the size
        // taken from the slots is 60 x 180.
        const QList<QRectF> inside{QRectF(0, 0, 60, 90), QRectF(10, 100, 50, 80)};
        QTest::newRow("template size, vertical")
            << 120.0 << 360.0 << int(ClipType::vertical) << inside << "240x360";
        QTest::newRow("template size, horizontal")
            << 120.0 << 360.0 << int(ClipType::horizontal) << inside << "120x720";
        // The height of 360 is given but not used: one missing side is enough for both to come
        // from the slots.
        QTest::newRow("no width: from the slots")
            << 0.0 << 360.0 << int(ClipType::none) << inside << "60x180";
        QTest::newRow("no height: from the slots too")
            << 60.0 << 0.0 << int(ClipType::none) << inside << "60x180";
        // The width is doubled before it is cut: 60.9 x 2 = 121.8 becomes 121. Cutting first would
        // give 120.
        QTest::newRow("fractions are cut off")
            << 60.9 << 90.5 << int(ClipType::vertical) << inside << "121x90";
        // With no template size and no slots, the canvas falls back to 1000 x 1000.
        QTest::newRow("nothing to size by")
            << 0.0 << 0.0 << int(ClipType::none) << QList<QRectF>{} << "1000x1000";
        // A slot that ends at 0 gives no size either, so the same fallback applies. The slot
        // cannot be drawn, but the strip is still made.
        QTest::newRow("slots without extent") << 0.0 << 0.0 << int(ClipType::none)
                                              << QList<QRectF>{QRectF(0, 0, 0, 0)} << "1000x1000";
    }
    void canvasSize() {
        QFETCH(double, width);
        QFETCH(double, height);
        QFETCH(int, clip);
        QFETCH(QList<QRectF>, slotRects);
        QFETCH(QString, size);
        MultiGridTemplate t;
        t.width = width;
        t.height = height;
        t.clipType = ClipType(clip);
        QList<MultiGridPhoto> photos;
        for (const QRectF& r : slotRects) {
            t.gridList.append(TemplateSlot{r.x(), r.y(), r.width(), r.height(), true});
            // Each slot gets a photo, because a template with more slots than photos is refused
            // before anything can be measured.
            photos.append(MultiGridPhoto{png(quadrants(8, 8)), {}});
        }
        // The empty arrays stand for no background, no backup and no frame; the strip must come
        // out without them.
        const std::optional<QByteArray> strip =
            pngOf(ImageStitchService::renderMultiGrid({}, {}, {}, photos, t));
        QVERIFY(strip);
        QCOMPARE(sizeText(decode(*strip).size()), size);
    }

    void coverCrop_data() {
        QTest::addColumn<QSizeF>("image");
        QTest::addColumn<QSizeF>("slot");
        QTest::addColumn<QRectF>("source");
        // The full height of 3000 is kept. The width that fits is 3000 x 400 / 600 = 2000, and
        // half of the remaining 2000 is cut on each side, so the crop starts at x = 1000.
        QTest::newRow("wider photo loses its sides")
            << QSizeF(4000, 3000) << QSizeF(400, 600) << QRectF(1000, 0, 2000, 3000);
        // Here the full width is kept: 3000 x 400 / 600 = 2000 rows remain, starting at (4000 -
        // 2000) / 2 = 1000.
        QTest::newRow("taller photo loses top and bottom")
            << QSizeF(3000, 4000) << QSizeF(600, 400) << QRectF(0, 1000, 3000, 2000);
        QTest::newRow("same shape: whole photo")
            << QSizeF(300, 200) << QSizeF(600, 400) << QRectF(0, 0, 300, 200);
    }
    void coverCrop() {
        QFETCH(QSizeF, image);
        QFETCH(QSizeF, slot);
        QFETCH(QRectF, source);
        QCOMPARE(ImageStitchService::coverSourceRect(image, slot), source);
    }

    void tooFewPhotos() {
        ConsoleCapture console;
        MultiGridTemplate t = stripTemplate(ClipType::none);
        // Two more slots make four, against three photos.
        t.gridList.append(TemplateSlot{0, 0, 10, 10, true});
        t.gridList.append(TemplateSlot{0, 0, 10, 10, true});
        QList<MultiGridPhoto> three = stripPhotos();
        three.append(stripPhotos().first());
        // A missing photo is no broken layer: the whole strip is refused, and the one line in the
        // console gives photos and slots as 3/4.
        QVERIFY(!ImageStitchService::renderMultiGrid({}, {}, {}, three, t));
        QCOMPARE(console.linesStartingWith("[ImageStitchService] ").join('|'),
                 QString("[ImageStitchService] 照片数量不足: 3/4"));
    }

    // Layers that cannot be drawn are left out; the strip is still made.
    void brokenLayersAreLeftOut() {
        ConsoleCapture console;
        MultiGridTemplate t;
        t.width = 40;
        t.height = 20;
        // Three cases in one strip: a good photo, a broken one, and a good photo in a slot of
        // width 0.
        t.gridList = {TemplateSlot{0, 0, 20, 20, true}, TemplateSlot{20, 0, 20, 20, true},
                      TemplateSlot{10, 5, 0, 10, true}};
        const QList<MultiGridPhoto> photos{MultiGridPhoto{png(solidImage(8, 8, Qt::blue)), {}},
                                           MultiGridPhoto{"broken", {}},
                                           MultiGridPhoto{png(solidImage(8, 8, Qt::red)), {}}};
        // The one-letter arrays are not empty, so each layer is tried and fails to decode, and
        // each failure has to be reported.
        const std::optional<QByteArray> strip = pngOf(ImageStitchService::renderMultiGrid(
            QByteArray("x"), QByteArray("y"), QByteArray("z"), photos, t));
        QVERIFY(strip);
        const QImage image = decode(*strip);
        // A plain colour must survive the scaling unchanged, hence the tolerance of 0.
        QVERIFY(near(image.pixelColor(10, 10), Qt::blue, 0));
        QVERIFY(near(image.pixelColor(30, 10), Qt::white, 0));  // the broken photo's slot
        const QStringList lines = console.linesStartingWith("[ImageStitchService] ");
        // Slots are counted from 0 in these lines, so 1 is the broken photo and 2 the slot without
        // area. The lines may come in any order.
        for (const char* prefix :
             {"[ImageStitchService] 绘制备用背景失败: ", "[ImageStitchService] 槽位 1 渲染失败: ",
              "[ImageStitchService] 槽位 2 渲染失败: the slot has no area",
              "[ImageStitchService] 绘制相框失败: ", "[ImageStitchService] 绘制顶层背景失败: "}) {
            QVERIFY2(std::any_of(lines.begin(), lines.end(),
                                 [&](const QString& l) { return l.startsWith(prefix); }),
                     qPrintable(QString(prefix) + " missing in\n" + lines.join('\n')));
        }
    }

    void canvasTooLargeGivesNothing() {
        ConsoleCapture console;
        MultiGridTemplate t;
        t.width = 100000;
        t.height = 100000;
        t.gridList = {TemplateSlot{0, 0, 10, 10, true}};
        // The photo and its slot are fine, so the refusal can only come from the canvas of 100000
        // x 100000.
        QVERIFY(!ImageStitchService::renderMultiGrid(
            {}, {}, {}, {MultiGridPhoto{png(quadrants(4, 4)), {}}}, t));
        QCOMPARE(console.linesStartingWith("[ImageStitchService] 拼图过程抛出异常: ").size(), 1);
    }

    void overlayWithoutLayersGivesTheSameBytes() {
        ScopedFakeClock clock;
        const QByteArray base = png(quadrants(10, 10));
        // The awaited value is an optional within an optional. value_or turns a task that did not
        // end into the same empty result as a failed overlay, and the check below catches both.
        const std::optional<StitchedImage> result =
            await(clock.clock,
                  ImageStitchService::overlayMultipleLayers(base, ClipType::vertical, {}))
                .value_or(std::nullopt);
        QVERIFY(result);
        // Stronger than equal bytes: the result must share the buffer of the base, which shows
        // that nothing was decoded and encoded again.
        QVERIFY(result->png.isSharedWith(base));
        QVERIFY(!result->jpeg);  // no new picture
    }

    void overlayLeavesOutABrokenLayer() {
        ConsoleCapture console;
        const QByteArray base = png(solidImage(40, 10, Qt::white));
        // The layers lie side by side, each 5 wide, so x = 2, 7 and 12 fall in the first, the
        // broken and the third one.
        const QList<StitchLayer> layers{StitchLayer{png(solidImage(2, 2, Qt::red)), 0, 0, 5, 10},
                                        StitchLayer{"broken", 5, 0, 5, 10},
                                        StitchLayer{png(solidImage(2, 2, Qt::blue)), 10, 0, 5, 10}};
        const std::optional<QByteArray> result =
            pngOf(ImageStitchService::renderOverlay(base, ClipType::none, layers));
        QVERIFY(result && result->startsWith("\x89PNG"));
        const QImage image = decode(*result);
        QVERIFY(near(image.pixelColor(2, 5), Qt::red, 0));
        // White is the base itself, so nothing was drawn for the broken layer, and the blue one
        // after it still appears.
        QVERIFY(near(image.pixelColor(7, 5), Qt::white, 0));
        QVERIFY(near(image.pixelColor(12, 5), Qt::blue, 0));
        QCOMPARE(
            console.linesStartingWith("[ImageStitchService] overlayMultipleLayers 渲染单层失败: ")
                .size(),
            1);
    }

    // The copy goes half the base's width across, even when that is no whole pixel.
    void overlayCopiesByHalfTheBase() {
        // Half of 2401 is 1200.5. The layer spans x 100 to 110, so its copy spans 1300.5 to
        // 1310.5.
        const QByteArray base = png(solidImage(2401, 10, Qt::white));
        const QList<StitchLayer> layers{
            StitchLayer{png(solidImage(4, 4, Qt::black)), 100, 0, 10, 10}};
        const std::optional<QByteArray> result =
            pngOf(ImageStitchService::renderOverlay(base, ClipType::vertical, layers));
        QVERIFY(result);
        const QImage image = decode(*result);
        // The picture holds only black, white and their blends, so the red channel alone tells the
        // shade.
        auto grey = [&](int x) { return image.pixelColor(x, 5).red(); };
        QCOMPARE(grey(105), 0);   // the original
        QCOMPARE(grey(1305), 0);  // the copy, 1200.5 to the right
        QCOMPARE(grey(1299), 255);
        // The copy covers only half of pixels 1300 and 1310, so both must be a middle grey. A
        // shift rounded to a whole pixel would leave one of them fully black or white.
        QVERIFY2(grey(1300) > 64 && grey(1300) < 192,
                 qPrintable(QString::number(grey(1300))));  // half covered
        QVERIFY2(grey(1310) > 64 && grey(1310) < 192, qPrintable(QString::number(grey(1310))));
        QCOMPARE(grey(1311), 255);
    }

    void overlayOfAnUndecodableBase() {
        ConsoleCapture console;
        const QList<StitchLayer> layers{StitchLayer{png(solidImage(2, 2, Qt::red)), 0, 0, 5, 5}};
        // A broken layer is skipped, but without a base there is nothing to draw on, so no result
        // comes back and one line reports it.
        QVERIFY(!ImageStitchService::renderOverlay("not a picture", ClipType::none, layers));
        QCOMPARE(console.linesStartingWith("[ImageStitchService] overlayMultipleLayers 整体失败: ")
                     .size(),
                 1);
    }

    // The asynchronous form runs the same drawing in a worker.
    void stitchInTheBackground() {
        ScopedFakeClock clock;
        // pngOf also unwraps the outer optional, so a task that did not end and a strip that was
        // not made both fail the next check.
        const std::optional<QByteArray> strip =
            pngOf(await(clock.clock,
                        ImageStitchService::stitchMultiGrid(
                            input("background.png"), input("backup_background.png"),
                            input("frame.png"), stripPhotos(), stripTemplate(ClipType::vertical))));
        QVERIFY(strip);
        // This is the same reference the direct call is held to, so both forms must draw the same
        // strip.
        compareWithGolden(*strip, "golden_vertical.png");
    }
};

LUMORA_TEST_MAIN(TestImageStitchService)
#include "tst_image_stitch_service.moc"
