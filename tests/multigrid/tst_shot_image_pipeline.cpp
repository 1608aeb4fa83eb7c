/*
 * Checks how a captured photo becomes a strip shot: the crop for a slot's shape, the turn and
 * mirror, the two output sizes, and the write-back into the provider. The synchronous part is
 * tested with renderShot() on generated captures whose colours show which region ended up where.
 * The asynchronous part awaits makeFastThumbnail() and processShotHd() under a fake clock and
 * reads failures from the captured console. The last tests change the provider while a
 * full-quality job is pending, to see whether its late result is kept or dropped.
 */
#include <QImageReader>
#include <QSignalSpy>

#include "../frames/frame_fixtures.h"
#include "../session/session_fixture.h"
#include "frames/fit_rect_for_aspect.h"
#include "frames/strip_image_codec.h"
#include "multigrid/multi_grid_provider.h"
#include "multigrid/shot_image_pipeline.h"
#include "support/picture_bytes.h"
#include "support/temp_home.h"
#include "support/test_main.h"

using namespace FrameFixtures;

namespace {

// arg() writes a double with six significant digits, so 1333.3333 appears as "1333.33", the form
// used in the expected texts.
QString rectText(const QRectF& r) {
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

QString sizeText(const QSize& s) { return QStringLiteral("%1x%2").arg(s.width()).arg(s.height()); }

// A 1920 x 1080 capture: a red band of 240 pixels on each side, green between.
QImage bandedCapture() {
    // The bands are just what a centred 4:3 crop removes: 1080 * 4 / 3 = 1440 columns stay, from
    // 240 to 1679, and 240 go on each side.
    QImage image(1920, 1080, QImage::Format_RGB32);
    image.fill(QColor(40, 200, 60));
    QPainter painter(&image);
    painter.fillRect(0, 0, 240, 1080, QColor(220, 40, 40));
    painter.fillRect(1680, 0, 240, 1080, QColor(220, 40, 40));
    return image;
}

// The JPEG with an Exif block holding only an orientation tag, as cameras
// write it (6: the picture must be turned a quarter clockwise).
QByteArray withOrientationTag(const QByteArray& jpeg, quint8 orientation) {
    // The orientation is a 16-bit value at the front of a four-byte field, so 6 is written as 00
    // 06 00 00. Lengths are given explicitly because the literals contain zero bytes, at which a
    // plain C string would end.
    const QByteArray tiff = QByteArray("MM\x00\x2A\x00\x00\x00\x08", 8)          // big-endian, first IFD at 8
                            + QByteArray("\x00\x01", 2)                                // one entry
                            + QByteArray("\x01\x12\x00\x03\x00\x00\x00\x01", 8)  // Orientation, SHORT, 1
                            + QByteArray("\x00", 1) + char(orientation) + QByteArray(2, '\0')
                            + QByteArray(4, '\0');                                     // no next IFD
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    // The segment length is big-endian and counts its own two bytes but not the FF E1 marker. The
    // TIFF part has 26 bytes and the Exif header 6, so the payload is 32 and 34 is written, as 00
    // 22.
    const int length = int(payload.size()) + 2;
    const QByteArray segment = QByteArray("\xFF\xE1", 2) + char(length >> 8) + char(length & 0xFF) + payload;
    // The first two bytes are the JPEG start marker, which has to stay in front; the Exif segment
    // follows it directly.
    return jpeg.left(2) + segment + jpeg.mid(2);
}

MultiGridTemplate stripOf(int count) {
    MultiGridTemplate t;
    t.styleId = 1;
    for (int i = 0; i < count; ++i) t.gridList.append(TemplateSlot{0, 0, 300, 400, true});
    return t;
}

}  // namespace

class TestShotImagePipeline : public QObject {
    Q_OBJECT
private slots:
    // The aspect is the slot's width over its height, and the largest rectangle of that shape is
    // cut. 0.75 in 2000 x 1000 takes the full height and 750 columns, from (2000 - 750) / 2 = 625.
    // alignTop matters where height is left over: in 1000 x 2000 the cut is 1000 / 0.75 = 1333.33
    // high and starts at 0 instead of 333.33.
    void fitRect_data() {
        QTest::addColumn<double>("aspect");
        QTest::addColumn<QSizeF>("image");
        QTest::addColumn<bool>("alignTop");
        QTest::addColumn<int>("turns");
        QTest::addColumn<QString>("expected");
        QTest::newRow("wide image, 4:3") << 4.0 / 3 << QSizeF(1920, 1080) << false << 0 << "240,0 1440x1080";
        QTest::newRow("tall image, centred") << 0.75 << QSizeF(2000, 1000) << false << 0 << "625,0 750x1000";
        QTest::newRow("wide image, alignTop changes nothing") << 0.75 << QSizeF(2000, 1000) << true << 0
                                                              << "625,0 750x1000";
        QTest::newRow("tall image, top kept") << 0.75 << QSizeF(1000, 2000) << true << 0 << "0,0 1000x1333.33";
        QTest::newRow("tall image, centred vertically")
            << 0.75 << QSizeF(1000, 2000) << false << 0 << "0,333.333 1000x1333.33";
        QTest::newRow("half turn is even") << 4.0 / 3 << QSizeF(1920, 1080) << true << 2 << "240,0 1440x1080";
        // An odd number of quarter turns swaps the sides, so the cut in the unturned image has the
        // aspect 1 / 0.75, or 4:3. Its 1440 x 1080 is 3:4 once turned.
        QTest::newRow("quarter turn, 3:4 slot") << 0.75 << QSizeF(1920, 1080) << false << 1 << "240,0 1440x1080";
        QTest::newRow("quarter turn, tall picture")
            << 0.5 << QSizeF(1000, 3000) << false << 1 << "0,1250 1000x500";
        // After a quarter turn the image's top is a side of the shot, so the cut stays centred: 1
        // / 0.5 = 2 gives 1000 x 500 at (3000 - 500) / 2 = 1250.
        QTest::newRow("quarter turn ignores alignTop")
            << 0.5 << QSizeF(1000, 3000) << true << 3 << "0,1250 1000x500";
        // In C++ -1 % 2 is -1, so code that looks for a remainder of 1 would take this for an even
        // turn.
        QTest::newRow("negative turns count as turns") << 0.75 << QSizeF(1920, 1080) << false << -1
                                                       << "240,0 1440x1080";
        // No rectangle has an aspect of zero or infinity, so both fall back to the uncut image.
        QTest::newRow("zero aspect: whole image") << 0.0 << QSizeF(640, 480) << false << 0 << "0,0 640x480";
        QTest::newRow("infinite aspect: whole image")
            << std::numeric_limits<double>::infinity() << QSizeF(640, 480) << false << 0 << "0,0 640x480";
    }
    void fitRect() {
        QFETCH(double, aspect);
        QFETCH(QSizeF, image);
        QFETCH(bool, alignTop);
        QFETCH(int, turns);
        QFETCH(QString, expected);
        const QRectF r = fitRectForAspect(aspect, image, alignTop, turns);
        QCOMPARE(rectText(r), expected);
        // The cut must lie inside the image; the slack of 1e-9 allows for rounding in the
        // divisions.
        QVERIFY(QRectF(QPointF(0, 0), image).adjusted(-1e-9, -1e-9, 1e-9, 1e-9).contains(r));
    }

    // Sizes of both renderings, and that the crop cuts the capture's sides off.
    void renderSizes_data() {
        QTest::addColumn<QSize>("capture");
        QTest::addColumn<double>("aspect");
        QTest::addColumn<int>("turns");
        QTest::addColumn<QString>("thumbnail");
        QTest::addColumn<QString>("full");
        // In these rows the thumbnail's longer side is 200, while the full rendering keeps the
        // crop's own pixels up to 2500 a side. The square cut from 6000 x 4000 is 4000 x 4000 and
        // comes down to 2500 x 2500.
        QTest::newRow("16:9 into 4:3") << QSize(1920, 1080) << 4.0 / 3 << 0 << "200x150" << "1440x1080";
        QTest::newRow("16:9 into 3:4, turned") << QSize(1920, 1080) << 0.75 << 1 << "150x200" << "1080x1440";
        QTest::newRow("6000x4000 square, capped") << QSize(6000, 4000) << 1.0 << 0 << "200x200" << "2500x2500";
    }
    void renderSizes() {
        QFETCH(QSize, capture);
        QFETCH(double, aspect);
        QFETCH(int, turns);
        QFETCH(QString, thumbnail);
        QFETCH(QString, full);
        QImage source = capture == QSize(1920, 1080) ? bandedCapture() : quadrants(capture.width(), capture.height());
        const QByteArray bytes = encode(source, "JPEG", 90);
        const ShotGeometry geometry{turns, false, aspect};
        const QImage small = ShotImagePipeline::renderShot(bytes, geometry, ShotImagePipeline::Quality::thumbnail);
        const QImage large = ShotImagePipeline::renderShot(bytes, geometry, ShotImagePipeline::Quality::full);
        QCOMPARE(sizeText(small.size()), thumbnail);
        QCOMPARE(sizeText(large.size()), full);
        if (capture == QSize(1920, 1080)) {
            // The red side bands lie outside the crop: the edges are green.
            for (const QImage& shot : {small, large}) {
                // One pixel in from two opposite corners, (1, 1) and (198, 148) in the 200 x 150
                // thumbnail. A tolerance of 24 leaves room for JPEG loss, while the red bands
                // differ by 180 in the red channel alone.
                for (const QPoint& p : {QPoint(1, 1), QPoint(shot.width() - 2, shot.height() - 2)}) {
                    QVERIFY2(near(shot.pixelColor(p), QColor(40, 200, 60), 24), qPrintable(colourText(shot.pixelColor(p))));
                }
            }
        }
    }

    // The quarters of the capture end up where the turn and the mirror put them.
    void turnAndMirror_data() {
        QTest::addColumn<int>("turns");
        QTest::addColumn<bool>("mirrored");
        QTest::addColumn<QList<QColor>>("corners");  // top-left, top-right, bottom-left, bottom-right
        QTest::newRow("as taken") << 0 << false
                                  << QList<QColor>{kTopLeft, kTopRight, kBottomLeft, kBottomRight};
        QTest::newRow("mirrored: left and right swap")
            << 0 << true << QList<QColor>{kTopRight, kTopLeft, kBottomRight, kBottomLeft};
        QTest::newRow("a quarter turn clockwise")
            << 1 << false << QList<QColor>{kBottomLeft, kTopLeft, kBottomRight, kTopRight};
        // The preview mirrors the turned picture on screen; so does the shot.
        QTest::newRow("a quarter turn, then mirrored: left and right of the turned shot swap")
            << 1 << true << QList<QColor>{kTopLeft, kBottomLeft, kTopRight, kBottomRight};
        // Three turns give top-right, bottom-right, top-left, bottom-left, and swapping left and
        // right gives this row. Mirroring first and then turning once would give the same corners,
        // so the row above, which differs, fixes the order: turn, then mirror.
        QTest::newRow("three quarter turns, then mirrored")
            << 3 << true << QList<QColor>{kBottomRight, kTopRight, kBottomLeft, kTopLeft};
        QTest::newRow("half turn") << 2 << false
                                   << QList<QColor>{kBottomRight, kBottomLeft, kTopRight, kTopLeft};
    }
    void turnAndMirror() {
        QFETCH(int, turns);
        QFETCH(bool, mirrored);
        QFETCH(QList<QColor>, corners);
        const QByteArray capture = encode(quadrants(600, 600));
        const QImage shot =
            ShotImagePipeline::renderShot(capture, ShotGeometry{turns, mirrored, 1.0}, ShotImagePipeline::Quality::full);
        // These are the last valid coordinates, 599 for a 600 x 600 shot, so the samples lie 10
        // pixels in from the corners, well within their quarters.
        const int w = shot.width() - 1;
        const int h = shot.height() - 1;
        const QList<QPoint> points{QPoint(10, 10), QPoint(w - 10, 10), QPoint(10, h - 10), QPoint(w - 10, h - 10)};
        for (int i = 0; i < 4; ++i) {
            QVERIFY2(near(shot.pixelColor(points[i]), corners[i], 2),
                     qPrintable(QString::number(i) + ": " + colourText(shot.pixelColor(points[i]))));
        }
    }

    // The preview frames carry no orientation, so a camera file's tag
    // ("turn a quarter") is not applied: the shot is cut as the crop frame
    // showed it on the preview, not to the inverse of the slot's shape.
    void orientationTagIsIgnored_data() {
        QTest::addColumn<int>("quality");
        QTest::addColumn<QString>("size");
        QTest::newRow("thumbnail") << int(ShotImagePipeline::Quality::thumbnail) << "200x100";
        QTest::newRow("full quality") << int(ShotImagePipeline::Quality::full) << "400x200";
    }
    void orientationTagIsIgnored() {
        QFETCH(int, quality);
        QFETCH(QString, size);
        const QByteArray bytes = withOrientationTag(encode(quadrants(400, 200), "JPEG", 90), 6);
        QBuffer stored;
        stored.setData(bytes);
        // Shows that Qt recognises the hand-made tag. Otherwise the shot would come out right for
        // lack of a tag, and the test would prove nothing.
        QCOMPARE(QImageReader(&stored).transformation(), QImageIOHandler::TransformationRotate90);
        const QImage shot = ShotImagePipeline::renderShot(bytes, ShotGeometry{0, false, 2.0},
                                                          ShotImagePipeline::Quality(quality));
        QCOMPARE(sizeText(shot.size()), size);
        // Size alone is not enough: with the tag applied the picture would be 200 x 400, and a 2:1
        // cut from it is 200 x 100, the same as the expected thumbnail. The corner colours tell
        // the two apart.
        QVERIFY2(near(shot.pixelColor(10, 10), kTopLeft, 24), qPrintable(colourText(shot.pixelColor(10, 10))));
        const QPoint last(shot.width() - 10, shot.height() - 10);
        QVERIFY2(near(shot.pixelColor(last), kBottomRight, 24), qPrintable(colourText(shot.pixelColor(last))));
    }

    // The thumbnail decode keeps the aspect ratio at the target width, but a
    // narrow picture is bounded by area, not blown up along its long side.
    void scaledDecodeSize_data() {
        // The result is 400 wide and in proportion up to 4 * 400 * 400 = 640000 pixels, which 1000
        // x 4000 meets exactly as 400 x 1600. Beyond that both sides are scaled by the root of
        // 640000 over the stored area and rounded down: for 10 x 20000 that is the root of 3.2,
        // about 1.789, giving 17 x 35777. A side that would vanish is kept at 1, as for 30000 x 1.
        QTest::addColumn<QSize>("stored");
        QTest::addColumn<QString>("decoded");
        QTest::newRow("16:9") << QSize(1920, 1080) << "400x225";
        QTest::newRow("3:4 portrait") << QSize(3000, 4000) << "400x533";
        QTest::newRow("1:4, the largest area") << QSize(1000, 4000) << "400x1600";
        QTest::newRow("1 x 30000") << QSize(1, 30000) << "4x138564";
        QTest::newRow("10 x 20000") << QSize(10, 20000) << "17x35777";
        QTest::newRow("30000 x 1") << QSize(30000, 1) << "400x1";
        QTest::newRow("smaller than the target") << QSize(100, 50) << "400x200";
    }
    void scaledDecodeSize() {
        QFETCH(QSize, stored);
        QFETCH(QString, decoded);
        const QSize size = StripImageCodec::scaledDecodeSize(stored, ShotImagePipeline::kThumbnailDecodeWidth);
        QCOMPARE(sizeText(size), decoded);
        // The product needs 64 bits: without the area bound, 1 x 30000 would become 400 x
        // 12000000, which overflows a 32-bit int and could slip past the comparison.
        QVERIFY(qint64(size.width()) * size.height() <= 4LL * 400 * 400);
    }

    // Captures no camera makes, as tiny files: each rendering stays small,
    // or fails as an undecodable capture does; none may exhaust memory.
    void narrowCaptures_data() {
        QTest::addColumn<QByteArray>("capture");
        QTest::addColumn<QString>("thumbnail");  // its size, or the failure's words
        QTest::addColumn<QString>("full");
        // Thumbnails are cut from the reduced decode, full renderings from the stored pixels. For
        // 10 x 20000 the decode is 17 wide, and 17 / 0.75 = 22.67 gives 23 rows; at full size 10 /
        // 0.75 = 13.33 gives 13.
        QTest::newRow("1 x 30000 PNG") << encode(solidImage(1, 30000, kTopLeft)) << "4x5" << "1x1";
        QTest::newRow("10 x 20000 JPEG") << encode(solidImage(10, 20000, kTopLeft), "JPEG", 90) << "17x23"
                                         << "10x13";
        QTest::newRow("30000 x 1 PNG") << encode(solidImage(30000, 1, kTopLeft)) << "1x1" << "1x1";
        QTest::newRow("9000 x 9000 declared, past the bitmap limit")
            << pngHeaderOnly(9000, 9000) << "cannot decode" << "too large";
    }
    void narrowCaptures() {
        QFETCH(QByteArray, capture);
        QFETCH(QString, thumbnail);
        QFETCH(QString, full);
        QVERIFY(capture.size() < 100000);
        const ShotGeometry geometry{0, false, 0.75};
        // Turns either outcome into text, so that one column can hold a size or the words of a
        // failure. An exception of another type is not caught here.
        const auto render = [&](ShotImagePipeline::Quality quality) {
            try {
                return sizeText(ShotImagePipeline::renderShot(capture, geometry, quality).size());
            } catch (const StripImageError& e) {
                return QString::fromUtf8(e.what());
            }
        };
        const QString small = render(ShotImagePipeline::Quality::thumbnail);
        const QString large = render(ShotImagePipeline::Quality::full);
        // An expectation with an 'x' in it is a size and must match exactly; one without is a
        // failure and has to occur somewhere in the message. Words added to the table must
        // therefore not contain an 'x'.
        QVERIFY2(small == thumbnail || (!thumbnail.contains('x') && small.contains(thumbnail)), qPrintable(small));
        QVERIFY2(large == full || (!full.contains('x') && large.contains(full)), qPrintable(large));
    }

    // Such a capture fails the shot the way an undecodable one does.
    void captureBeyondTheLimitFailsTheShot() {
        TempHome home;
        ScopedFakeClock clock;
        ConsoleCapture console;
        MultiGridProvider provider;
        provider.selectTemplate(stripOf(1));
        provider.addShot(MultiGridPhoto{{}, "thumb"});
        const QByteArray capture = pngHeaderOnly(9000, 9000);
        // The outer optional tells whether the task finished, the inner one is its result. The
        // check below wants a finished task without a thumbnail.
        const std::optional<std::optional<QByteArray>> thumbnail =
            await(clock.clock, ShotImagePipeline::makeFastThumbnail(capture, ShotGeometry{}));
        QVERIFY(thumbnail && !*thumbnail);
        QCOMPARE(console.linesStartingWith("[MultiGrid] 快速缩略图提取失败: ").size(), 1);
        // A failure does not escape the task: it completes, logs one line and leaves hdBytes
        // empty. The log counts slots from 1, so index 0 appears as 1.
        QVERIFY(await(clock.clock, ShotImagePipeline::processShotHd(&provider, 0, capture, ShotGeometry{})));
        QVERIFY(provider.shots().value(0)->hdBytes.isEmpty());
        const QStringList lines = console.linesStartingWith("[MultiGrid] 后台处理第 1 格原图异常: ");
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].contains("too large"), qPrintable(lines[0]));
    }

    void encodedOutputs() {
        TempHome home;
        ScopedFakeClock clock;
        const QByteArray capture = encode(bandedCapture(), "JPEG", 90);
        // value_or() folds the two optionals into one, so an unfinished task and a missing
        // thumbnail both fail the next check.
        const std::optional<QByteArray> thumbnail =
            await(clock.clock, ShotImagePipeline::makeFastThumbnail(capture, ShotGeometry{0, false, 4.0 / 3}))
                .value_or(std::nullopt);
        QVERIFY(thumbnail);
        QVERIFY(thumbnail->startsWith("\xFF\xD8"));
        QCOMPARE(sizeText(decode(*thumbnail).size()), QString("200x150"));
    }

    void undecodableCapture() {
        // The capture has to exist before the call: the reason for the failure goes to the
        // console, and the returned value does not carry it.
        ScopedFakeClock clock;
        ConsoleCapture console;
        const std::optional<std::optional<QByteArray>> thumbnail =
            await(clock.clock, ShotImagePipeline::makeFastThumbnail("not a picture", ShotGeometry{}));
        QVERIFY(thumbnail && !*thumbnail);
        const QStringList lines = console.linesStartingWith("[MultiGrid] 快速缩略图提取失败: ");
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].contains("cannot decode"), qPrintable(lines[0]));
    }

    // The full-quality photo lands in its slot, unless the slot was retaken
    // or the session reset while it was being made.
    void fullQualityLandsOnItsShot_data() {
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<bool>("lands");
        QTest::newRow("nothing") << "" << true;
        QTest::newRow("retaken") << "retake" << false;
        QTest::newRow("session reset, new shot in the slot") << "reset" << false;
        QTest::newRow("another slot filled") << "next" << true;
    }
    void fullQualityLandsOnItsShot() {
        QFETCH(QString, meanwhile);
        QFETCH(bool, lands);
        TempHome home;
        ScopedFakeClock clock;
        ConsoleCapture console;
        MultiGridProvider provider;
        // Kept so that the reset case can select the same layout again. Strip and slot number then
        // match the old session, and still the old result must not be written.
        const MultiGridTemplate layout = stripOf(2);
        provider.selectTemplate(layout);
        provider.addShot(MultiGridPhoto{{}, "thumb-1"});
        const QByteArray capture = encode(quadrants(300, 400), "JPEG", 90);
        // The encode must still be running while the slot changes.
        GlobalPoolHold pool;
        // A QCoro task starts running when it is called, not when it is awaited. With the pool
        // held its encode cannot finish, so the changes below fall between the start and the
        // write-back.
        QCoro::Task<> hd = ShotImagePipeline::processShotHd(&provider, 0, capture, ShotGeometry{0, false, 0.75});
        if (meanwhile == "retake") {
            provider.clearShot(0);
            provider.addShot(MultiGridPhoto{{}, "thumb-2"});
        } else if (meanwhile == "reset") {
            provider.reset();
            provider.selectTemplate(layout);
            provider.addShot(MultiGridPhoto{{}, "thumb-2"});
        } else if (meanwhile == "next") {
            // Slot 0 is taken, so this photo goes elsewhere and the pending result stays valid.
            provider.addShot(MultiGridPhoto{{}, "thumb-2"});
        }
        // The pool has to be released before the wait, since the encode needs it to finish.
        pool.release();
        QVERIFY(await(clock.clock, std::move(hd)));
        const std::optional<MultiGridPhoto> shot = provider.shots().value(0);
        QVERIFY(shot);
        // The stored JPEG, recognised by its FF D8 start, and the success line must go together: a
        // dropped result is not reported as written.
        QCOMPARE(shot->hdBytes.startsWith("\xFF\xD8"), lands);
        QCOMPARE(console.linesStartingWith("[MultiGrid] ⚡ 第 1 格高清原图后台编码回写成功！耗时: ").size(), lands ? 1 : 0);
        if (lands) QCOMPARE(sizeText(decode(shot->hdBytes).size()), QString("300x400"));
        // The write-back fills in hdBytes and must leave the shot's thumbnail as it was.
        if (lands) QCOMPARE(shot->thumbnailBytes, QByteArray(meanwhile.isEmpty() || meanwhile == "next" ? "thumb-1" : "thumb-2"));
    }

    void fullQualityOfAnUndecodableCapture() {
        TempHome home;
        ScopedFakeClock clock;
        ConsoleCapture console;
        MultiGridProvider provider;
        provider.selectTemplate(stripOf(1));
        provider.addShot(MultiGridPhoto{{}, "thumb"});
        // The task completes for undecodable bytes as well, so its end says nothing about success;
        // hdBytes has to be looked at.
        QVERIFY(await(clock.clock, ShotImagePipeline::processShotHd(&provider, 0, "broken", ShotGeometry{})));
        QVERIFY(provider.shots().value(0)->hdBytes.isEmpty());
        QCOMPARE(console.linesStartingWith("[MultiGrid] 后台处理第 1 格原图异常: ").size(), 1);
    }
};

LUMORA_TEST_MAIN(TestShotImagePipeline)
#include "tst_shot_image_pipeline.moc"
