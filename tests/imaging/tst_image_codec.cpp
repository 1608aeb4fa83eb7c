/*
 * Checks that pictures come out of the codec with exactly the expected pixels, and that matrices
 * are encoded to exactly the expected bytes. Most cases are table-driven: a _data slot builds the
 * input, either from stored reference files or in memory, and the slot of the same name runs once
 * for each row. Results are compared byte for byte, so rounding, channel order and row stride all
 * count. Inputs that cannot be used are expected to give an empty matrix or an empty byte array.
 */
#include <functional>

#include <QBuffer>
#include <QImage>
#include <QTest>

#include <opencv2/core.hpp>

#include "imaging/image_codec.h"
#include "imaging_fixtures.h"
#include "support/test_main.h"

using ImageCodec::Alpha;
using ImageCodec::Orientation;

namespace {

QByteArray codecData(const char* name) {
    return fixtures::readData(QStringLiteral("codec/") + QLatin1String(name));
}

// Qt writes the file here, so the expected bytes in transparency_data() are worked out by hand
// from the pixel values and not taken from the codec.
QByteArray encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// Six flat 16 x 16 blocks of their own colours, 48 x 32: every turn and
// mirror of it is another picture.
cv::Mat blocks() {
    // OpenCV's channel order is blue, green, red: the first entry, {30, 30, 220}, is a red block.
    static const cv::Vec3b colours[] = {{30, 30, 220},  {30, 220, 30},  {220, 30, 30},
                                        {30, 220, 220}, {220, 30, 220}, {220, 220, 30}};
    cv::Mat m(32, 48, CV_8UC3);
    for (int y = 0; y < m.rows; ++y) {
        // The integer divisions pick the block: x = 40, y = 20 gives 1 * 3 + 2 = 5, the last
        // colour.
        for (int x = 0; x < m.cols; ++x) m.at<cv::Vec3b>(y, x) = colours[(y / 16) * 3 + x / 16];
    }
    return m;
}

// A BMP header claiming a 24-bit picture of that size, with no pixels.
QByteArray bmpClaiming(qint32 width, qint32 height) {
    QByteArray bytes("BM", 2);
    // Lowest byte first, as BMP stores its numbers: 20000 (0x4E20) becomes 20 4E 00 00.
    const auto u32 = [&](quint32 v) {
        for (int i = 0; i < 4; ++i) bytes.append(char((v >> (8 * i)) & 0xFF));
    };
    const auto u16 = [&](quint16 v) { bytes.append(char(v & 0xFF)).append(char(v >> 8)); };
    u32(54);  // file size (a lie, as the header is)
    u32(0);
    u32(54);  // pixel data offset
    u32(40);  // info header size
    u32(quint32(width));
    u32(quint32(height));
    // One colour plane, then 24 bits per pixel; both are 16-bit fields.
    u16(1);
    u16(24);
    u32(0);  // no compression
    // The five fields left fill the info header up to its 40 bytes. With the 14 bytes of the file
    // header that makes 54, the pixel offset given above, so the data ends just where the pixels
    // would start.
    for (int i = 0; i < 5; ++i) u32(0);
    return bytes;
}

// Where the pixel (x, y) of the upright picture was stored, for each EXIF
// orientation, in a stored picture of w x h.
using StoredAt = std::function<QPoint(int x, int y, int w, int h)>;

}  // namespace

// QFETCH and addColumn need these types known to Qt's meta-type system. The macro specialises a Qt
// template, so it has to stand outside the anonymous namespace.
Q_DECLARE_METATYPE(Alpha)
Q_DECLARE_METATYPE(StoredAt)
Q_DECLARE_METATYPE(cv::Mat)

class TestImageCodec : public QObject {
    Q_OBJECT
private slots:
    // The pixels OpenCV's own decoder gave for the same files (the
    // reference files and how they were made: tools/codec-goldens).
    void jpegDecodesAsOpenCvDid_data() {
        QTest::addColumn<QString>("name");
        for (const char* name :
             {"card_420", "card_422", "card_444", "card_progressive", "card_grey", "card_cmyk"}) {
            QTest::newRow(name) << QString::fromLatin1(name);
        }
    }
    // The reference is a PNG, which loses nothing, so it can hold the exact pixels expected of the
    // JPEG. It is read through the same codec, so a fault in PNG decoding would show up here as
    // well.
    void jpegDecodesAsOpenCvDid() {
        QFETCH(QString, name);
        const cv::Mat decoded =
            ImageCodec::decode(codecData(qPrintable(name + ".jpg")), Orientation::upright);
        const cv::Mat reference =
            ImageCodec::decode(codecData(qPrintable(name + ".opencv.png")), Orientation::asStored);
        // Pins the reference first, so that two empty matrices cannot pass as equal. Neither 61
        // nor 45 is a multiple of 8 or 16, so the partly filled blocks at the right and bottom
        // edges are compared too.
        QCOMPARE(reference.size(), cv::Size(61, 45));
        // Holds for the grey and CMYK files as well: every row must end up as three 8-bit
        // channels.
        QCOMPARE(decoded.type(), CV_8UC3);
        QVERIFY(decoded.isContinuous());
        QVERIFY(fixtures::sameBytes(decoded, reference));
    }

    // Byte for byte what OpenCV's own encoder wrote: its default quality
    // 95, 4:2:0 and the accurate DCT; also from a view into a larger matrix.
    void jpegEncodesAsOpenCvDid_data() {
        QTest::addColumn<int>("quality");
        QTest::addColumn<QString>("reference");
        // -1 is no quality but a mark for the call without a quality argument, which tests the
        // encoder's own default.
        QTest::newRow("default") << -1 << "card_encoded_default.jpg";
        QTest::newRow("quality 80") << 80 << "card_encoded_q80.jpg";
    }
    void jpegEncodesAsOpenCvDid() {
        QFETCH(int, quality);
        QFETCH(QString, reference);
        const cv::Mat card = ImageCodec::decode(codecData("card.png"), Orientation::asStored);
        QCOMPARE(card.size(), cv::Size(61, 45));
        const auto encode = [&](const cv::Mat& image) {
            return quality < 0 ? ImageCodec::encodeJpeg(image)
                               : ImageCodec::encodeJpeg(image, quality);
        };
        const QByteArray expected = codecData(qPrintable(reference));
        QVERIFY(!expected.isEmpty());
        QCOMPARE(encode(card), expected);
        // In the view each row has 61 * 3 = 183 bytes of picture, but rows start 80 * 3 = 240
        // bytes apart. An encoder that took the rows as packed would pull in the filler colour and
        // give other bytes.
        cv::Mat larger(60, 80, CV_8UC3, cv::Scalar(1, 2, 3));
        card.copyTo(larger(cv::Rect(7, 5, 61, 45)));
        QCOMPARE(encode(larger(cv::Rect(7, 5, 61, 45))), expected);
    }

    void orientationTag_data() {
        QTest::addColumn<int>("orientation");
        QTest::addColumn<bool>("bigEndian");
        QTest::addColumn<StoredAt>("storedAt");
        // Entry o - 1 belongs to orientation o. For orientation 6 and a stored picture of 48 x 32,
        // the upright pixel (0, 0) maps to (0, 31), the bottom left corner of the stored one.
        const StoredAt table[] = {
            [](int x, int y, int, int) { return QPoint(x, y); },
            [](int x, int y, int w, int) { return QPoint(w - 1 - x, y); },
            [](int x, int y, int w, int h) { return QPoint(w - 1 - x, h - 1 - y); },
            [](int x, int y, int, int h) { return QPoint(x, h - 1 - y); },
            [](int x, int y, int, int) { return QPoint(y, x); },
            [](int x, int y, int, int h) { return QPoint(y, h - 1 - x); },
            [](int x, int y, int w, int h) { return QPoint(w - 1 - y, h - 1 - x); },
            [](int x, int y, int w, int) { return QPoint(w - 1 - y, x); },
        };
        for (int o = 1; o <= 8; ++o) {
            for (bool big : {true, false}) {
                QTest::addRow("%d %s", o, big ? "big-endian" : "little-endian")
                    << o << big << table[o - 1];
            }
        }
    }
    // Upright turns the stored pixels as the tag says, and only then; as
    // stored ignores the tag.
    void orientationTag() {
        QFETCH(int, orientation);
        QFETCH(bool, bigEndian);
        QFETCH(StoredAt, storedAt);
        const QByteArray plain = ImageCodec::encodeJpeg(blocks());
        const QByteArray tagged = fixtures::withOrientationTag(plain, orientation, bigEndian);
        // The tagged and the plain file carry the same compressed picture, so JPEG loss is equal
        // on both sides and the pixels can be compared exactly.
        const cv::Mat stored = ImageCodec::decode(plain, Orientation::asStored);
        QVERIFY(fixtures::sameBytes(ImageCodec::decode(tagged, Orientation::asStored), stored));

        const cv::Mat upright = ImageCodec::decode(tagged, Orientation::upright);
        QVERIFY(upright.isContinuous());
        // Orientations 5 to 8 swap the axes: the stored 48 x 32 becomes 32 x 48.
        const bool quarter = orientation >= 5;
        QCOMPARE(upright.cols, quarter ? stored.rows : stored.cols);
        QCOMPARE(upright.rows, quarter ? stored.cols : stored.rows);
        for (int y = 0; y < upright.rows; ++y) {
            for (int x = 0; x < upright.cols; ++x) {
                const QPoint from = storedAt(x, y, stored.cols, stored.rows);
                // cv::Mat::at takes the row first, hence y before x on both sides.
                if (upright.at<cv::Vec3b>(y, x) != stored.at<cv::Vec3b>(from.y(), from.x())) {
                    QFAIL(qPrintable(QString("upright pixel %1,%2").arg(x).arg(y)));
                }
            }
        }
    }

    // A broken or foreign tag leaves the picture as stored.
    void unusableTagsAreIgnored_data() {
        // Four of the rows use 6, a valid quarter turn, and spoil something else; if such a tag
        // were obeyed, the picture would come out 32 x 48 and differ from the stored one.
        QTest::addColumn<QByteArray>("jpeg");
        const QByteArray plain = ImageCodec::encodeJpeg(blocks());
        QTest::newRow("value past 8") << fixtures::withOrientationTag(plain, 9);
        QTest::newRow("value 0") << fixtures::withOrientationTag(plain, 0);
        QTest::newRow("not a SHORT") << fixtures::withOrientationTag(plain, 6, true, 4);
        // The offset is so near the top of 32 bits that adding 16 to it wraps to 0; a bounds check
        // done with a 32-bit sum could be passed by mistake.
        QTest::newRow("IFD past the block")
            << fixtures::withOrientationTag(plain, 6, true, 3, 0xFFFFFFF0u);
        QByteArray notExif = fixtures::withOrientationTag(plain, 6);
        // The start marker, the segment marker and the segment length take two bytes each, so the
        // block's name begins at byte 6.
        notExif[6] = 'X';  // "Exif" becomes "Xxif"
        QTest::newRow("not an EXIF block") << notExif;
    }
    void unusableTagsAreIgnored() {
        QFETCH(QByteArray, jpeg);
        const cv::Mat upright = ImageCodec::decode(jpeg, Orientation::upright);
        QVERIFY(!upright.empty());
        QVERIFY(fixtures::sameBytes(upright, ImageCodec::decode(jpeg, Orientation::asStored)));
    }

    void unreadableOrTooLargeGivesNothing_data() {
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray jpeg = ImageCodec::encodeJpeg(blocks());
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("text") << QByteArray("definitely not a picture");
        QTest::newRow("JPEG cut inside its header") << jpeg.left(40);
        QByteArray huge = jpeg;
        // Finds the baseline frame header. After the marker come two bytes of length and one of
        // precision, so the height sits at +5 and the width at +7, high byte first.
        const int frame = int(huge.indexOf("\xFF\xC0"));
        QVERIFY(frame > 0);
        huge[frame + 5] = char(0x4E);  // height 20000
        huge[frame + 6] = char(0x20);
        huge[frame + 7] = char(0x4E);  // width 20000
        huge[frame + 8] = char(0x20);
        QTest::newRow("JPEG claiming 20000 x 20000") << huge;
        QTest::newRow("BMP claiming 20000 x 20000") << bmpClaiming(20000, 20000);
        // Only one pixel wide, so a limit on the width alone would let it through.
        QTest::newRow("BMP claiming 1 x 70000000") << bmpClaiming(1, 70000000);
    }
    void unreadableOrTooLargeGivesNothing() {
        QFETCH(QByteArray, bytes);
        QVERIFY(ImageCodec::decode(bytes, Orientation::upright).empty());
        QVERIFY(ImageCodec::decode(bytes, Orientation::asStored, Alpha::keep).empty());
    }

    // A JPEG that ends early keeps what it holds; the rest is mid-grey, not
    // whatever memory held.
    void cutJpegKeepsItsDecodedPart() {
        // A baseline JPEG stores its blocks from top to bottom, so the first half of the file
        // holds the top of the picture. Only the two ends are checked: the first 8 rows must equal
        // the full decode, and the last must be untouched filler.
        const cv::Mat card = fixtures::testCard(64, 64);
        const QByteArray whole = ImageCodec::encodeJpeg(card);
        const cv::Mat full = ImageCodec::decode(whole, Orientation::asStored);
        const cv::Mat cut = ImageCodec::decode(whole.left(whole.size() / 2), Orientation::asStored);
        QCOMPARE(cut.size(), full.size());
        QVERIFY(fixtures::sameBytes(cut.rowRange(0, 8), full.rowRange(0, 8)));
        // reshape(1) lays the three channels out as single values, so one comparison covers blue,
        // green and red.
        QVERIFY(cv::countNonZero(cut.row(63).reshape(1) != 128) == 0);
    }

    // Three pixels: transparent with a colour, half and fully opaque.
    void transparency_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<Alpha>("alpha");
        QTest::addColumn<QByteArray>("expected");  // the matrix's bytes
        QTest::addColumn<int>("channels");

        // ARGB32 is not premultiplied, so the fully transparent pixel keeps its colour 10, 20, 30.
        QImage argb(3, 1, QImage::Format_ARGB32);
        argb.setPixel(0, 0, qRgba(10, 20, 30, 0));
        argb.setPixel(1, 0, qRgba(200, 100, 50, 128));
        argb.setPixel(2, 0, qRgba(1, 2, 3, 255));
        const QByteArray png = encoded(argb, "PNG");
        // Dropping alpha neither blends nor blackens: the transparent pixel still gives 1e 14 0a,
        // which is 30, 20, 10 in BGR order.
        QTest::newRow("alpha dropped: stored colours")
            << png << Alpha::drop << QByteArray::fromHex("1e140a 3264c8 030201") << 3;
        QTest::newRow("alpha kept")
            << png << Alpha::keep << QByteArray::fromHex("1e140a00 3264c880 030201ff") << 4;

        // Here the alpha belongs to the colour table, not to the pixels; the result must equal
        // that of the ARGB picture.
        QImage palette(3, 1, QImage::Format_Indexed8);
        palette.setColorTable({qRgba(10, 20, 30, 0), qRgba(200, 100, 50, 128), qRgb(1, 2, 3)});
        for (int x = 0; x < 3; ++x) palette.setPixel(x, 0, uint(x));
        QTest::newRow("palette, alpha kept")
            << encoded(palette, "PNG") << Alpha::keep
            << QByteArray::fromHex("1e140a00 3264c880 030201ff") << 4;

        // Alpha::keep adds no fourth channel when the picture has no alpha.
        QImage opaque(3, 1, QImage::Format_RGB32);
        for (int x = 0; x < 3; ++x) opaque.setPixel(x, 0, qRgb(10 * x, 20 * x, 30 * x));
        QTest::newRow("opaque stays three channels")
            << encoded(opaque, "PNG") << Alpha::keep << QByteArray::fromHex("000000 1e140a 3c2814")
            << 3;

        QImage grey(3, 1, QImage::Format_Grayscale8);
        for (int x = 0; x < 3; ++x) grey.scanLine(0)[x] = uchar(x * 100);
        QTest::newRow("grey as three equal channels")
            << encoded(grey, "PNG") << Alpha::drop << QByteArray::fromHex("000000 646464 c8c8c8")
            << 3;

        // 0x12ff is 18.9 x 257: rounded, not cut to its high byte.
        QImage deep(2, 1, QImage::Format_RGBA64);
        // The other two values lie just beside a half: 0x0080 / 257 is 0.498 and gives 0, 0xff7f /
        // 257 is 254.502 and gives 255.
        reinterpret_cast<QRgba64*>(deep.scanLine(0))[0] =
            QRgba64::fromRgba64(0x12ff, 0x0080, 0xff7f, 0xffff);
        // 0x8080 is exactly 128 * 257 and gives 80; the alpha 0x7fff is 127.498 * 257 and gives
        // 7f.
        reinterpret_cast<QRgba64*>(deep.scanLine(0))[1] =
            QRgba64::fromRgba64(0xffff, 0x0000, 0x8080, 0x7fff);
        QTest::newRow("16-bit rounded")
            << encoded(deep, "PNG") << Alpha::keep << QByteArray::fromHex("ff0013ff 8000ff7f") << 4;
    }
    void transparency() {
        QFETCH(QByteArray, bytes);
        QFETCH(Alpha, alpha);
        QFETCH(QByteArray, expected);
        QFETCH(int, channels);
        const cv::Mat decoded = ImageCodec::decode(bytes, Orientation::asStored, alpha);
        QCOMPARE(decoded.channels(), channels);
        QCOMPARE(decoded.depth(), CV_8U);
        // The comparison below reads the matrix as one run of bytes, which is valid only without
        // gaps between rows.
        QVERIFY(decoded.isContinuous());
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(decoded.data),
                            qsizetype(decoded.total() * decoded.elemSize())),
                 expected);
    }

    // Each row breaks the demand for a non-empty matrix of three 8-bit channels in one way; the
    // refusal is an empty byte array.
    void encoderRefusesWhatIsNoBgrPicture_data() {
        QTest::addColumn<cv::Mat>("image");
        QTest::newRow("empty") << cv::Mat();
        QTest::newRow("one channel") << cv::Mat(8, 8, CV_8UC1, cv::Scalar(9));
        QTest::newRow("four channels") << cv::Mat(8, 8, CV_8UC4, cv::Scalar(9, 9, 9, 9));
        QTest::newRow("float") << cv::Mat(8, 8, CV_32FC3, cv::Scalar(0.5, 0.5, 0.5));
    }
    void encoderRefusesWhatIsNoBgrPicture() {
        QFETCH(cv::Mat, image);
        QVERIFY(ImageCodec::encodeJpeg(image).isEmpty());
    }
};

LUMORA_TEST_MAIN(TestImageCodec)
#include "tst_image_codec.moc"
