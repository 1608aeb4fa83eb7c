/*
 * Builds small photos and layers in memory, passes them as a key-value message to
 * processOfflineImageIsolate, and reads back pixels of the JPEG that comes out. Helpers encode the
 * inputs, fill in the message and compare colours with a tolerance, because the JPEG step shifts
 * them slightly. Tests with a _data partner run once per row of its table. Output checks compare
 * the image size before reading pixels, so a missing or wrongly sized result stops the test before
 * a read out of range. Layer files go into one temporary directory that all tests share.
 */
#include <algorithm>

#include <QBuffer>
#include <QImageWriter>
#include <QPainter>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include "imaging/offline_compositing.h"
#include "imaging_fixtures.h"
#include "support/test_main.h"

namespace {

using namespace OfflineCompositing;

// The buffer writes straight into bytes through a pointer, so bytes is declared first and outlives
// it. Tests pass "PNG" where source pixels or alpha must survive exactly, and "JPEG" where small
// colour errors do not matter.
QByteArray encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, format).write(image);
    return bytes;
}

// A new QImage holds uninitialised memory, and the fill gives each pixel a value. The default
// RGB32 has no alpha, so callers that need transparency pass ARGB32.
QImage solid(int width, int height, QColor colour, QImage::Format format = QImage::Format_RGB32) {
    QImage image(width, height, format);
    image.fill(colour);
    return image;
}

// A missing result becomes a null image of size 0 x 0. The caller's size check then fails cleanly,
// with no empty optional dereferenced.
QImage decodeJpeg(const std::optional<QByteArray>& bytes) {
    if (!bytes) return {};
    return QImage::fromData(*bytes, "JPEG");
}

// Each channel may differ by up to the tolerance, inclusive: with the default of 6, (206, 24, 36)
// still counts as (200, 30, 30). Alpha is not compared.
bool near(QColor a, QColor b, int tolerance = 6) {
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// Holds the photo, canvas and slot keys and leaves out the clip code, frame and back image, which
// tests add to the returned map. Width and height are stored as int, and failuresGiveNothing
// expects a width stored as text or as a real to be refused.
QVariantMap message(const QByteArray& photo, int width, int height, QRect slot) {
    return {{kUserImage, photo},     {kTargetWidth, width}, {kTargetHeight, height},
            {kPhotoX, slot.x()},     {kPhotoY, slot.y()},   {kPhotoW, slot.width()},
            {kPhotoH, slot.height()}};
}

using fixtures::CapturedConsole;

// The quality an IJG-style encoder (libjpeg, as Qt uses it) was given: the
// one whose scaled standard luminance table is the file's first table, or -1.
int jpegQuality(const QByteArray& jpeg) {
    static constexpr int kLuminance[64] = {
        16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
        14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
        18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
        49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
    // Maps a position in the file's table to an index in kLuminance, which is stored row by row.
    // The file's third entry, k = 2, maps to index 8, the start of the second row, with value 12.
    static constexpr int kZigzag[64] = {
        0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
        41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
        30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
    // Reads past the end give -1, which equals neither a marker byte nor a table entry, so a
    // truncated file fails to match instead of reading out of bounds.
    const auto byte = [&](qsizetype i) { return i < jpeg.size() ? int(quint8(jpeg[i])) : -1; };
    // Starts at 2 to step over the two-byte start-of-image marker, then goes from segment to
    // segment.
    for (qsizetype i = 2; i + 4 <= jpeg.size();) {
        if (byte(i) != 0xFF) return -1;
        const int marker = byte(i + 1);
        const qsizetype length = byte(i + 2) * 256 + byte(i + 3);
        if (marker == 0xDB && byte(i + 4) == 0x00 && i + 4 + 65 <= jpeg.size()) {  // 8-bit table 0
            for (int quality = 1; quality <= 100; ++quality) {
                // The libjpeg scaling rule, in integer arithmetic. Quality 90 gives scale 20, so
                // the first entry is (16 * 20 + 50) / 100 = 3; quality 40 gives scale 125 and a
                // first entry of 20.
                const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
                bool same = true;
                for (int k = 0; k < 64 && same; ++k) {
                    const int entry =
                        std::clamp((kLuminance[kZigzag[k]] * scale + 50) / 100, 1, 255);
                    // The entries begin one byte after the table's precision and id byte at i + 4.
                    same = byte(i + 5 + k) == entry;
                }
                if (same) return quality;
            }
            return -1;
        }
        // The length counts its own two bytes but not the marker, hence the extra 2.
        i += 2 + length;
    }
    return -1;
}

const QColor kRed(200, 30, 30);
// The canvas colour expected wherever neither the photo nor a layer covers it.
const QColor kGrey(250, 250, 250);

}  // namespace

class TestOfflineCompositing : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    // Returns an empty path if the file cannot be opened. An existing file of that name is
    // replaced, which matters because two tests write "frame.png" into the shared directory. The
    // file closes on return, so the bytes are on disk before the path is used.
    QString writeLayer(const QString& name, const QByteArray& bytes) {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) return {};
        file.write(bytes);
        return path;
    }

private slots:
    // The window keeps the slot's ratio, spans the photo fully in one direction and is centred in
    // the other. For 4000 x 3000 and a 600 x 800 slot the width is 3000 * 600 / 800 = 2250 and the
    // left edge (4000 - 2250) / 2 = 875. Both divisions round down: 1000 * 300 / 700 gives 428,
    // and a margin of 501 gives 250.
    void cropWindow_data() {
        QTest::addColumn<QSize>("photo");
        QTest::addColumn<QSize>("slot");
        QTest::addColumn<QRect>("window");
        QTest::newRow("wider than the slot")
            << QSize(4000, 3000) << QSize(600, 800) << QRect(875, 0, 2250, 3000);
        QTest::newRow("taller than the slot")
            << QSize(3000, 4000) << QSize(600, 600) << QRect(0, 500, 3000, 3000);
        QTest::newRow("same ratio")
            << QSize(1200, 1600) << QSize(600, 800) << QRect(0, 0, 1200, 1600);
        QTest::newRow("odd margin rounds towards the origin")
            << QSize(1001, 500) << QSize(100, 100) << QRect(250, 0, 500, 500);
        QTest::newRow("window size truncates")
            << QSize(1000, 1000) << QSize(300, 700) << QRect(286, 0, 428, 1000);
    }
    void cropWindow() {
        QFETCH(QSize, photo);
        QFETCH(QSize, slot);
        QFETCH(QRect, window);
        QCOMPARE(OfflineCompositing::cropWindow(photo.width(), photo.height(), slot.width(),
                                                slot.height()),
                 window);
    }

    // Code 2 doubles the width and code 3 the height; the other values listed leave a single copy.
    void clipCodesSetTheSize_data() {
        QTest::addColumn<QVariant>("clipCode");
        QTest::addColumn<QSize>("size");
        QTest::newRow("absent") << QVariant() << QSize(120, 180);
        QTest::newRow("0") << QVariant(0) << QSize(120, 180);
        QTest::newRow("2: side by side") << QVariant(2) << QSize(240, 180);
        QTest::newRow("3: one above the other") << QVariant(3) << QSize(120, 360);
        QTest::newRow("other codes") << QVariant(7) << QSize(120, 180);
    }
    void clipCodesSetTheSize() {
        QFETCH(QVariant, clipCode);
        QFETCH(QSize, size);
        QVariantMap m =
            message(encoded(solid(400, 300, kRed), "JPEG"), 120, 180, QRect(10, 20, 100, 120));
        // An invalid variant stands for "absent": the key is left out, not set to an empty value.
        if (clipCode.isValid()) m[kClipCode] = clipCode;
        const QImage out = decodeJpeg(processOfflineImageIsolate(m));
        QCOMPARE(out.size(), size);
        // The photo in its slot, the canvas colour around it, in every copy.
        for (const QPoint offset :
             {QPoint(0, 0), QPoint(size.width() - 120, size.height() - 180)}) {
            // The slot covers columns 10 to 109 and rows 20 to 139 of a copy, so (60, 80) lies on
            // the photo while (3, 3) and (60, 170) lie on the canvas. The second offset is (120,
            // 0) for code 2 and (0, 180) for code 3; with a single copy both offsets are the same.
            QVERIFY(near(out.pixelColor(offset + QPoint(60, 80)), kRed));
            QVERIFY(near(out.pixelColor(offset + QPoint(3, 3)), kGrey));
            QVERIFY(near(out.pixelColor(offset + QPoint(60, 170)), kGrey));
        }
    }

    // The photo is cut to the slot's shape, not stretched into it: of red,
    // green and blue bands only the middle one fits a square slot.
    void photoIsCroppedToTheSlot() {
        QImage bands(300, 100, QImage::Format_RGB32);
        QPainter painter(&bands);
        painter.fillRect(0, 0, 100, 100, QColor(230, 0, 0));
        painter.fillRect(100, 0, 100, 100, QColor(0, 200, 0));
        painter.fillRect(200, 0, 100, 100, QColor(0, 0, 230));
        painter.end();
        // A square slot takes a 100 x 100 window starting at column 100, exactly the green band.
        // The points sit one pixel inside the slot's edges, so a window that is off or a stretched
        // photo would show red or blue at the left or right.
        const QImage out = decodeJpeg(processOfflineImageIsolate(
            message(encoded(bands, "PNG"), 60, 60, QRect(0, 0, 60, 60))));
        QCOMPARE(out.size(), QSize(60, 60));
        for (const QPoint p :
             {QPoint(1, 30), QPoint(30, 30), QPoint(58, 30), QPoint(30, 1), QPoint(30, 58)}) {
            QVERIFY2(near(out.pixelColor(p), QColor(0, 200, 0), 16),
                     qPrintable(QStringLiteral("(%1, %2): %3")
                                    .arg(p.x())
                                    .arg(p.y())
                                    .arg(out.pixelColor(p).name())));
        }
    }

    // Nearest-neighbour scaling: a 2 x 2 checker blown up four times stays a
    // checker of pure black and white, with no blended pixels at its seams.
    void photoIsScaledNearestNeighbour() {
        QImage checker(2, 2, QImage::Format_RGB32);
        checker.setPixelColor(0, 0, Qt::black);
        checker.setPixelColor(1, 0, Qt::white);
        checker.setPixelColor(0, 1, Qt::white);
        checker.setPixelColor(1, 1, Qt::black);
        const QImage out = decodeJpeg(
            processOfflineImageIsolate(message(encoded(checker, "PNG"), 8, 8, QRect(0, 0, 8, 8))));
        QCOMPARE(out.size(), QSize(8, 8));
        int worst = 0;
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) {
                // Each source pixel becomes a 4 x 4 block. At (5, 1) the block indices add up to
                // 1, which is white; at (5, 6) they add up to 2, which is black.
                const int expected = ((x / 4) + (y / 4)) % 2 ? 255 : 0;
                worst = std::max(worst, std::abs(qGray(out.pixel(x, y)) - expected));
            }
        }
        // Smooth scaling puts 96 of the other colour beside every seam; the
        // JPEG's own error on such edges stays far below that.
        QVERIFY2(worst <= 40, qPrintable(QString::number(worst)));
    }

    void writtenAtQuality90() {
        const std::optional<QByteArray> jpeg = processOfflineImageIsolate(
            message(encoded(solid(64, 64, kRed), "PNG"), 64, 64, QRect(0, 0, 64, 64)));
        QVERIFY(jpeg);
        QCOMPARE(jpegQuality(*jpeg), 90);
        // The measure itself: it tells qualities apart.
        QByteArray other;
        QBuffer buffer(&other);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "jpeg");
        writer.setQuality(40);
        QVERIFY(writer.write(solid(64, 64, kRed)));
        QCOMPARE(jpegQuality(other), 40);
    }

    void frameThenBackImageOverThePhoto() {
        QImage frame = solid(60, 90, QColor(0, 0, 200), QImage::Format_ARGB32);
        {
            QPainter p(&frame);
            // Painting a transparent colour in the default mode would leave the blue as it is.
            // Clear mode really erases the pixels to alpha 0.
            p.setCompositionMode(QPainter::CompositionMode_Clear);
            p.fillRect(10, 10, 40, 60, Qt::transparent);  // the window onto the photo
        }
        QImage back = solid(120, 180, Qt::transparent, QImage::Format_ARGB32);
        back.fill(Qt::transparent);
        {
            QPainter p(&back);
            p.fillRect(0, 0, 30, 30, QColor(0, 180, 0));
        }
        // The frame doubles in size to fill the canvas, so its window covers columns 20 to 99 and
        // rows 20 to 139. The back image already has the canvas size, and its green square reaches
        // to column and row 29.
        QVariantMap m =
            message(encoded(solid(400, 300, kRed), "JPEG"), 120, 180, QRect(0, 0, 120, 180));
        m[kFramePath] = writeLayer("frame.png", encoded(frame, "PNG"));  // scaled to the canvas
        m[kBackPath] = writeLayer("back.png", encoded(back, "PNG"));
        const QImage out = decodeJpeg(processOfflineImageIsolate(m));
        QCOMPARE(out.size(), QSize(120, 180));
        QVERIFY(near(out.pixelColor(60, 90), kRed));                 // through the frame's window
        QVERIFY(near(out.pixelColor(110, 170), QColor(0, 0, 200)));  // frame
        QVERIFY(near(out.pixelColor(10, 10), QColor(0, 180, 0)));    // back image on top
    }

    void unreadableLayersAreLeftOut() {
        QVariantMap m = message(encoded(solid(100, 100, kRed), "PNG"), 50, 50, QRect(0, 0, 50, 50));
        m[kFramePath] = writeLayer("frame.png", "not an image at all");
        m[kBackPath] = m_dir.filePath("missing.png");
        // Must exist before the call so that it catches what the compositing prints.
        CapturedConsole console;
        const QImage out = decodeJpeg(processOfflineImageIsolate(m));
        const QString lines = console.text();
        QCOMPARE(out.size(), QSize(50, 50));
        QVERIFY(near(out.pixelColor(25, 25), kRed));
        QVERIFY2(lines.contains("Failed to load frame from path: " + m_dir.filePath("frame.png") +
                                ", error: "),
                 qPrintable(lines));
        QVERIFY(!lines.contains("Failed to load background"));  // a missing file is skipped quietly
    }

    void photoIsTurnedUpright() {
        QImage photo(40, 20, QImage::Format_RGB32);
        photo.fill(QColor(0, 0, 220));
        // The temporary painter is destroyed at the end of this statement, so painting is over
        // before the photo is encoded.
        QPainter(&photo).fillRect(0, 0, 20, 20, kRed);
        // Stored sideways with EXIF orientation 6 (turn 90 degrees clockwise
        // to show): upright it is 20 x 40 with red on top.
        QByteArray jpeg = encoded(photo, "JPEG");
        const QByteArray exif = QByteArray::fromHex(
            "ffe10022"
            "457869660000"      // APP1, length 34, "Exif\0\0"
            "4d4d002a00000008"  // big-endian TIFF header, first IFD at 8
            "0001"
            "011200030000000100060000"  // one entry: orientation = 6
            "00000000");                // no next IFD
        // The Exif segment goes right after the two-byte start-of-image marker, ahead of the
        // segments the encoder wrote. A photo left sideways would show red on the left and blue on
        // the right instead of red above blue.
        jpeg.insert(2, exif);
        const QImage out =
            decodeJpeg(processOfflineImageIsolate(message(jpeg, 20, 40, QRect(0, 0, 20, 40))));
        QCOMPARE(out.size(), QSize(20, 40));
        QVERIFY(near(out.pixelColor(10, 5), kRed, 20));
        QVERIFY(near(out.pixelColor(10, 35), QColor(0, 0, 220), 20));
    }

    // Only the part of the slot on the canvas is scaled and drawn: a slot of
    // 200000 x 200000 pixels (160 GB as one bitmap) still shows its photo.
    // The photo is 40 x 40 in quadrants: red, green / blue, yellow.
    void theSlotIsBoundedByTheCanvas_data() {
        QTest::addColumn<QSize>("canvas");
        QTest::addColumn<QRect>("slot");
        QTest::addColumn<QList<QPoint>>("points");
        QTest::addColumn<QList<QColor>>("colours");
        // The test body paints its quadrants with the same values written out again, so a change
        // here has to be made there too.
        const QColor green(0, 200, 0), blue(0, 0, 220), yellow(230, 220, 0);
        QTest::newRow("far larger than the canvas: its top-left pixel magnified")
            << QSize(60, 40) << QRect(0, 0, 200000, 200000) << QList<QPoint>{{30, 20}, {58, 38}}
            << QList<QColor>{kRed, kRed};
        // The slot's middle is 100000 pixels from its corner, which puts it at (30, 20) on the
        // canvas, where all four quadrants meet. In the row before, one photo pixel is 5000 pixels
        // wide, so the whole canvas falls within the first.
        QTest::newRow("far larger, the canvas over its middle")
            << QSize(60, 40) << QRect(-99970, -99980, 200000, 200000)
            << QList<QPoint>{{2, 2}, {58, 2}, {2, 38}, {58, 38}}
            << QList<QColor>{kRed, green, blue, yellow};
        QTest::newRow("over the right and bottom edges")
            << QSize(100, 100) << QRect(50, 50, 100, 100)
            << QList<QPoint>{{75, 75}, {98, 98}, {25, 25}} << QList<QColor>{kRed, kRed, kGrey};
        QTest::newRow("over the left and top edges")
            << QSize(100, 100) << QRect(-50, -50, 100, 100)
            << QList<QPoint>{{25, 25}, {2, 2}, {75, 75}} << QList<QColor>{yellow, yellow, kGrey};
    }
    void theSlotIsBoundedByTheCanvas() {
        QFETCH(QSize, canvas);
        QFETCH(QRect, slot);
        QFETCH(QList<QPoint>, points);
        QFETCH(QList<QColor>, colours);
        QImage quadrants = solid(40, 40, kRed);
        {
            QPainter p(&quadrants);
            p.fillRect(20, 0, 20, 20, QColor(0, 200, 0));
            p.fillRect(0, 20, 20, 20, QColor(0, 0, 220));
            p.fillRect(20, 20, 20, 20, QColor(230, 220, 0));
        }
        QVariantMap m = message(encoded(quadrants, "PNG"), canvas.width(), canvas.height(), slot);
        const QImage out = decodeJpeg(processOfflineImageIsolate(m));
        QCOMPARE(out.size(), canvas);
        // Points and colours are paired by index, so each row must list as many colours as points.
        for (qsizetype i = 0; i < points.size(); ++i) {
            QVERIFY2(near(out.pixelColor(points[i]), colours[i], 16),
                     qPrintable(QStringLiteral("(%1, %2): %3")
                                    .arg(points[i].x())
                                    .arg(points[i].y())
                                    .arg(out.pixelColor(points[i]).name())));
        }
    }

    // Printing an empty frame as a success would hide the failure.
    void failuresGiveNothing_data() {
        QTest::addColumn<QVariantMap>("message");
        const QByteArray photo = encoded(solid(40, 40, kRed), "PNG");
        const QVariantMap good = message(photo, 40, 40, QRect(0, 0, 40, 40));
        // Copies the good message and changes a single key, so a row fails for that one reason. An
        // invalid value removes the key.
        auto with = [&](const QString& key, const QVariant& value) {
            QVariantMap m = good;
            if (value.isValid()) {
                m[key] = value;
            } else {
                m.remove(key);
            }
            return m;
        };
        QTest::newRow("photo does not decode") << with(kUserImage, QByteArray("garbage"));
        QTest::newRow("empty photo") << with(kUserImage, QByteArray());
        QTest::newRow("photo as text") << with(kUserImage, QStringLiteral("photo.jpg"));
        QTest::newRow("width as text") << with(kTargetWidth, QStringLiteral("40"));
        // QVariant could convert 40.0, or the text "40", to an int; the rows expect the stored
        // type itself to be checked.
        QTest::newRow("width as a real") << with(kTargetWidth, 40.0);
        QTest::newRow("slot height missing") << with(kPhotoH, QVariant());
        QTest::newRow("frame path as a number") << with(kFramePath, 3);
        QTest::newRow("clip code as text") << with(kClipCode, QStringLiteral("2"));
        QTest::newRow("zero canvas") << with(kTargetHeight, 0);
        QTest::newRow("zero slot") << with(kPhotoW, 0);
        // The photo would land nowhere: a frame without it.
        QTest::newRow("slot right of the canvas") << with(kPhotoX, 40);
        // The slot covers rows -40 to -1 and so ends just above the canvas. In the row before, it
        // starts at column 40, just past the last column, 39.
        QTest::newRow("slot above the canvas") << with(kPhotoY, -40);
        // The window would be 40 * 1 / 1000 = 0 pixels wide.
        QTest::newRow("a slot too thin for any window of the photo")
            << message(photo, 40, 40, QRect(0, 0, 1, 1000));
        // 72 megapixels, past the decoded-area limit of 64.
        QTest::newRow("a canvas past the decoded-area limit")
            << message(photo, 9000, 8000, QRect(0, 0, 40, 40));
        // One copy is 36 megapixels, within the limit; clip code 2 makes it 12000 x 6000, or 72.
        // The limit therefore has to apply to the doubled size.
        QVariantMap doubled = message(photo, 6000, 6000, QRect(0, 0, 40, 40));
        doubled[kClipCode] = 2;
        QTest::newRow("a doubled canvas past the decoded-area limit") << doubled;
    }
    void failuresGiveNothing() {
        // The fetched variable hides the message() helper inside this function.
        QFETCH(QVariantMap, message);
        QVERIFY(!processOfflineImageIsolate(message));
    }

    // Goes through processOfflineImage, where the other compositing tests call
    // processOfflineImageIsolate directly. Checking the size is enough here, since those tests
    // cover the pixels.
    void runsInAWorker() {
        const QVariantMap m =
            message(encoded(solid(40, 40, kRed), "PNG"), 30, 30, QRect(0, 0, 30, 30));
        const std::optional<QByteArray> out = fixtures::settle(processOfflineImage(m));
        QCOMPARE(decodeJpeg(out).size(), QSize(30, 30));
    }
};

// The class is declared in a .cpp file, so its moc output has to be included after it; without
// that the Q_OBJECT members would be undefined at link time.
LUMORA_TEST_MAIN(TestOfflineCompositing)
#include "tst_offline_compositing.moc"
