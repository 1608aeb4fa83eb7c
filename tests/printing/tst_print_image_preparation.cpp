/*
 * Checks at pixel level how a picture file becomes the raw page bitmap, and how it becomes an
 * upright A4 sheet written as a new file. Each slot makes its input in a temporary directory or in
 * memory, passes it to the preparation code and samples the result through pixelAt() and the
 * colour predicates of Pixel. The source pictures have one fill colour and a dark mark in the
 * top-left corner, so the place of the mark in the output tells whether and which way the picture
 * was turned. The later slots cover input that can't be decoded, the worker entry point and the
 * files that PrinterUtils::upscale() leaves behind.
 */
#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

#include "app/app_paths.h"
#include "printing/print_image_preparation.h"
#include "printing_fixture.h"
#include "support/fake_clock.h"
#include "support/test_main.h"

using namespace PrintingFixture;

namespace {

// The source colour of writeImage (RGB 40, 120, 200) as the page's BGR bytes.
constexpr int kBlue = 200, kGreen = 120, kRed = 40;

// The members stand in the byte order of the page bitmap, since pixelAt() fills them by position.
// Reordering them would silently swap red and blue in the checks.
struct Pixel {
    int b, g, r;
    bool isWhite(int tolerance = 0) const {
        return b >= 255 - tolerance && g >= 255 - tolerance && r >= 255 - tolerance;
    }
    bool isFill(int tolerance = 0) const {
        return qAbs(b - kBlue) <= tolerance && qAbs(g - kGreen) <= tolerance &&
               qAbs(r - kRed) <= tolerance;
    }
    // The fill colour can't pass as dark, because its blue of 200 and green of 120 are well above
    // 60.
    bool isDark() const { return b < 60 && g < 60 && r < 60; }
};

// Rows follow each other without padding, so pixel (95, 600) of a page 1844 wide starts at byte
// (600 * 1844 + 95) * 3 = 3319485. Nothing is checked against the size of the bitmap: callers must
// keep x and y inside the page.
Pixel pixelAt(const PageImage& page, int x, int y) {
    const uchar* p = reinterpret_cast<const uchar*>(page.pixels.constData()) +
                     (qsizetype(y) * page.width + x) * 3;
    return {p[0], p[1], p[2]};
}

Pixel pixelAt(const QImage& image, int x, int y) {
    const QRgb rgb = image.pixel(x, y);
    return {qBlue(rgb), qGreen(rgb), qRed(rgb)};
}

// A file that can't be opened gives the same empty array as an empty file, so a wrong path shows
// up later as a page that is missing.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A real JPEG whose frame header claims width x height.
QByteArray jpegClaiming(int width, int height) {
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(Qt::gray);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG");
    // The bound keeps i + 8, the last byte written, inside the array. The scan stops at the first
    // baseline (C0) or progressive (C2) frame header. After the marker come two length bytes and
    // one precision byte, then the height before the width, both high byte first: 20000 is written
    // as 4E 20. The picture data still belongs to 16 x 16 pixels.
    for (int i = 0; i + 8 < bytes.size(); ++i) {
        const uchar marker = uchar(bytes[i + 1]);
        if (uchar(bytes[i]) == 0xFF && (marker == 0xC0 || marker == 0xC2)) {
            bytes[i + 5] = char(height >> 8);
            bytes[i + 6] = char(height & 0xFF);
            bytes[i + 7] = char(width >> 8);
            bytes[i + 8] = char(width & 0xFF);
            break;
        }
    }
    return bytes;
}

}  // namespace

// Fitting a print file onto the page bitmap of the DNP and Citizen drivers,
// and the Epson A4 preparation of the system driver.
class TestPrintImagePreparation : public QObject {
    Q_OBJECT
private slots:
    void portraitImageIsTurnedAndCentredOnALandscapePage() {
        QTemporaryDir dir;
        // The content is PNG despite the file's name. Only the bytes reach fitImageToPage(), so
        // the name plays no part, and lossless input allows the tight colour tolerance of 2.
        const QString path = writeImage(dir.path(), "portrait.jpg", 1200, 1600, "PNG");
        const std::optional<PageImage> page = fitImageToPage(readAll(path), 1844, 1240);
        QVERIFY(page);
        QCOMPARE(page->width, 1844);
        QCOMPARE(page->height, 1240);
        // This has to hold before any pixel is sampled, as pixelAt() would read past the end of a
        // shorter bitmap.
        QCOMPARE(page->pixels.size(), qsizetype(1844) * 1240 * 3);
        // Turned clockwise to 1600 x 1200, of another shape than the page:
        // scaled by 1240 / 1200 to 1653 x 1240, at (95, 0).
        QVERIFY(pixelAt(*page, 94, 600).isWhite());
        QVERIFY(pixelAt(*page, 95, 600).isFill(2));
        QVERIFY(pixelAt(*page, 95 + 1653 - 1, 600).isFill(2));
        QVERIFY(pixelAt(*page, 95 + 1653, 600).isWhite());
        QVERIFY(pixelAt(*page, 900, 0).isFill(2));
        QVERIFY(pixelAt(*page, 900, 1239).isFill(2));
        // The source's top-left mark is at the top right after a clockwise turn.
        QVERIFY(pixelAt(*page, 95 + 1653 - 10, 10).isDark());
        QVERIFY(pixelAt(*page, 95 + 10, 10).isFill(2));
    }

    // A picture a few pixels off the page's shape (1800 x 1200 after the
    // turn on the 1844 x 1240 page, 0.9 % apart) is stretched over the whole
    // page: no white hairline at any edge.
    void nearlyThePagesShapeFillsIt() {
        QTemporaryDir dir;
        const QString path = writeImage(dir.path(), "portrait.png", 1200, 1800, "PNG");
        const std::optional<PageImage> page = fitImageToPage(readAll(path), 1844, 1240);
        QVERIFY(page);
        // The middles of all four edges and one corner. Scaling evenly by 1844 / 1800 would give a
        // height of about 1229 and leave some 11 rows white, which the points at y 0 and 1239
        // would catch.
        for (const QPoint& p : {QPoint(900, 0), QPoint(900, 1239), QPoint(0, 600),
                                QPoint(1843, 600), QPoint(0, 1239)}) {
            QVERIFY2(pixelAt(*page, p.x(), p.y()).isFill(2),
                     qPrintable(QString("%1,%2").arg(p.x()).arg(p.y())));
        }
        QVERIFY(pixelAt(*page, 1843 - 10, 10).isDark());
    }

    void squareImageTurnsOnlyForALandscapePage_data() {
        QTest::addColumn<int>("pageWidth");
        QTest::addColumn<int>("pageHeight");
        QTest::addColumn<bool>("turned");
        QTest::newRow("landscape page") << 1844 << 1240 << true;
        QTest::newRow("portrait page") << 1240 << 1844 << false;
        QTest::newRow("square page") << 800 << 800 << false;
    }
    void squareImageTurnsOnlyForALandscapePage() {
        QFETCH(int, pageWidth);
        QFETCH(int, pageHeight);
        QFETCH(bool, turned);
        QTemporaryDir dir;
        const QString path = writeImage(dir.path(), "square.png", 1000, 1000, "PNG");
        const std::optional<PageImage> page = fitImageToPage(readAll(path), pageWidth, pageHeight);
        QVERIFY(page);
        // The square is scaled to the shorter side of the page and centred. On 1844 x 1240 that is
        // side 1240 at (302, 0), on 1240 x 1844 it is at (0, 302). The mark is then looked for 5
        // pixels inside both top corners: on the left if not turned, on the right if turned.
        const int side = qMin(pageWidth, pageHeight);
        const int x = (pageWidth - side) / 2;
        const int y = (pageHeight - side) / 2;
        QCOMPARE(pixelAt(*page, x + 5, y + 5).isDark(), !turned);
        QCOMPARE(pixelAt(*page, x + side - 6, y + 5).isDark(), turned);
        // With x at 0 there is no band on the left, and x - 1 would lie outside the page.
        if (x > 0) QVERIFY(pixelAt(*page, x - 1, y + side / 2).isWhite());
    }

    void bitmapIsBlueGreenRedWithoutRowPadding() {
        // 1243 wide: 3729 bytes a row, not a multiple of 4, and not padded.
        QTemporaryDir dir;
        const QString path = writeImage(dir.path(), "wide.png", 1243, 100, "PNG");
        // Picture and page have the same size, so no scaling blends the colours and the last pixel
        // can be compared exactly. Rows padded to 3732 bytes would make the bitmap 373200 bytes
        // instead of 372900.
        const std::optional<PageImage> page = fitImageToPage(readAll(path), 1243, 100);
        QVERIFY(page);
        QCOMPARE(page->pixels.size(), qsizetype(1243) * 100 * 3);
        const uchar* last =
            reinterpret_cast<const uchar*>(page->pixels.constData()) + page->pixels.size() - 3;
        QCOMPARE(int(last[0]), kBlue);
        QCOMPARE(int(last[1]), kGreen);
        QCOMPARE(int(last[2]), kRed);
    }

    void transparencyShowsWhite() {
        QTemporaryDir dir;
        QImage image(200, 100, QImage::Format_ARGB32);
        // Transparent pixels hold black with alpha 0, so merely dropping the alpha channel would
        // turn the background black instead of white.
        image.fill(Qt::transparent);
        image.setPixelColor(150, 50, QColor(255, 0, 0, 255));
        // Alpha 128 leaves 127 / 255 of the white behind it, which gives the 127 expected below.
        for (int x = 0; x < 50; ++x) image.setPixelColor(x, 50, QColor(0, 0, 0, 128));
        QVERIFY(image.save(dir.path() + "/alpha.png"));
        const std::optional<PageImage> page =
            fitImageToPage(readAll(dir.path() + "/alpha.png"), 200, 100);
        QVERIFY(page);
        QVERIFY(pixelAt(*page, 10, 10).isWhite());
        const Pixel red = pixelAt(*page, 150, 50);
        QCOMPARE(red.r, 255);
        QCOMPARE(red.b, 0);
        // Half-transparent black over white is mid grey.
        QVERIFY(qAbs(pixelAt(*page, 10, 50).r - 127) <= 2);
    }

    // A print file prints as it is meant to be seen: one stored sideways
    // with EXIF orientation 6 is turned a quarter clockwise first.
    void orientationTagTurnsThePrintFile() {
        QImage stored(300, 200, QImage::Format_RGB32);
        stored.fill(QColor(kRed, kGreen, kBlue));
        // The painter is a temporary that ends with this statement, so painting is finished before
        // the image is saved.
        QPainter(&stored).fillRect(0, 0, 30, 30, QColor(10, 10, 10));
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(stored.save(&buffer, "JPG", 95));
        // Offset 2 is just behind the two-byte start-of-image marker. The segment length 0x0022 is
        // 34 and counts itself: 2 + 6 for the Exif header, 8 for the TIFF header, 2 for the entry
        // count, 12 for the one entry and 4 for the next-IFD offset. Changing the entries means
        // changing this length too.
        jpeg.insert(2, QByteArray::fromHex("ffe10022"
                                           "457869660000"      // APP1, "Exif\0\0"
                                           "4d4d002a00000008"  // big-endian, first IFD at 8
                                           "0001"
                                           "011200030000000100060000"  // orientation 6
                                           "00000000"));
        const std::optional<BgrImage> decoded = PrintImageDecoder::decodeBgr(jpeg);
        QVERIFY(decoded);
        QCOMPARE(decoded->width, 200);
        QCOMPARE(decoded->height, 300);
        QCOMPARE(decoded->pixels.size(), 200 * 300 * 3);
        const auto at = [&](int x, int y) {
            const auto* p =
                reinterpret_cast<const uchar*>(decoded->pixels.constData()) + (y * 200 + x) * 3;
            return Pixel{p[0], p[1], p[2]};
        };
        // The stored top-left mark is at the top right after a clockwise turn.
        QVERIFY(at(189, 10).isDark());
        QVERIFY(at(10, 10).isFill(4));
        QVERIFY(at(189, 289).isFill(4));
    }

    void undecodableInputGivesNothing_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("pageWidth");
        QTest::newRow("text") << QByteArray("this is not an image") << 1844;
        QTest::newRow("empty") << QByteArray() << 1844;
        // Forty bytes are too few for even one 64-entry quantization table, so the start looks
        // like a JPEG but nothing can be decoded.
        QTest::newRow("truncated jpeg") << jpegClaiming(16, 16).left(40) << 1844;
        // 400 megapixels is past the decoded-area limit: refused before any
        // allocation, as undecodable.
        QTest::newRow("past the area limit") << jpegClaiming(20000, 20000) << 1844;
        // The bytes are a valid picture here, so the refusal can only come from the page width of
        // 0.
        QTest::newRow("no page") << jpegClaiming(16, 16) << 0;
    }
    void undecodableInputGivesNothing() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, pageWidth);
        QVERIFY(!fitImageToPage(bytes, pageWidth, 1240));
    }

    void workerReadsTheFile() {
        QTemporaryDir dir;
        const QString path = writeImage(dir.path(), "photo.jpg", 300, 200);
        // result() blocks until the worker has finished, so no event loop is needed.
        std::optional<PageImage> page = fitImageFileToPageInWorker(path, 600, 400).result();
        QVERIFY(page);
        QCOMPARE(page->width, 600);
        QVERIFY(!fitImageFileToPageInWorker(dir.path() + "/missing.jpg", 600, 400).result());
    }

    void epsonPreparationTurnsALandscapeImageUprightOnA4() {
        TempHome home;
        ScopedFakeClock clock;
        QTemporaryDir dir;
        const QString source = writeImage(dir.path(), "landscape.jpg", 3000, 2000);
        const std::optional<QString> prepared = run(clock.clock, PrinterUtils::upscale(source));
        QVERIFY(prepared);
        QVERIFY(*prepared != source);
        QCOMPARE(QFileInfo(*prepared).absolutePath(),
                 QFileInfo(AppPaths::privateTempDir()).absoluteFilePath());
        QCOMPARE(QFileInfo(*prepared).fileName(),
                 QStringLiteral("l8050_upscaled_%1.jpg").arg(clock->nowMillis()));
        const QImage sheet(*prepared);
        QCOMPARE(sheet.size(), QSize(1240, 1754));
        // Turned to 2000 x 3000, scaled by 1754 / 3000 to 1169 x 1754 at x 35:
        // white bands of 35 and 36 pixels.
        QVERIFY(pixelAt(sheet, 20, 900).isWhite(3));
        QVERIFY(pixelAt(sheet, 34, 900).isWhite(40));
        QVERIFY(pixelAt(sheet, 36, 900).isFill(40));
        QVERIFY(pixelAt(sheet, 35 + 1169 - 2, 900).isFill(40));
        QVERIFY(pixelAt(sheet, 35 + 1169 + 1, 900).isWhite(40));
        QVERIFY(pixelAt(sheet, 1239 - 20, 900).isWhite(3));
        QVERIFY(pixelAt(sheet, 35 + 1169 - 30, 30).isDark());
        QFile::remove(*prepared);
    }

    void epsonPreparationNeverOverwritesAFile() {
        TempHome home;
        ScopedFakeClock clock;
        QTemporaryDir dir;
        const QString source = writeImage(dir.path(), "portrait.jpg", 600, 900);
        // The fake clock stands still, so upscale() meets the very name it would choose for this
        // moment already in use.
        const QString taken =
            writeBytes(AppPaths::privateTempDir(),
                       QStringLiteral("l8050_upscaled_%1.jpg").arg(clock->nowMillis()), "planted");
        const std::optional<QString> prepared = run(clock.clock, PrinterUtils::upscale(source));
        QVERIFY(prepared);
        QVERIFY(*prepared != taken);
        QVERIFY(*prepared != source);
        QCOMPARE(readAll(taken), QByteArray("planted"));
        QCOMPARE(QImage(*prepared).size(), QSize(1240, 1754));
        QFile::remove(*prepared);
        QFile::remove(taken);
    }

    void epsonPreparationFailureAnswersTheGivenPath_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("not an image") << QByteArray("%PDF-1.4 not a picture");
        QTest::newRow("past the area limit") << jpegClaiming(20000, 20000);
    }
    void epsonPreparationFailureAnswersTheGivenPath() {
        QFETCH(QByteArray, bytes);
        TempHome home;
        ScopedFakeClock clock;
        QTemporaryDir dir;
        const QString source = writeBytes(dir.path(), "bad.jpg", bytes);
        // Taken before the first call, so that a partly written sheet left behind by either
        // failure shows up as an extra entry in the last comparison.
        const QStringList before = QDir(AppPaths::privateTempDir()).entryList(QDir::Files);
        // The given path comes back inside the optional, which separates a task that ended with
        // its fallback answer from a run that gave no result.
        QCOMPARE(run(clock.clock, PrinterUtils::upscale(source)), std::optional<QString>(source));
        QCOMPARE(run(clock.clock, PrinterUtils::upscale(dir.path() + "/missing.jpg")),
                 std::optional<QString>(dir.path() + "/missing.jpg"));
        QCOMPARE(QDir(AppPaths::privateTempDir()).entryList(QDir::Files), before);
    }
};

LUMORA_TEST_MAIN(TestPrintImagePreparation)
#include "tst_print_image_preparation.moc"
