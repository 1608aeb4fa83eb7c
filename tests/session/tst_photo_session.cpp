/*
 * Checks how a WeddingProvider carries one photo through capture, filter, beauty pass, reset and
 * cancel, and which results it refuses. The common thread is the session counter: a capture, a
 * clear or a reset moves it on by one, an encode carries the value it began with, and an encode
 * with an old value is dropped with a console line. Tests usually start an operation as a task,
 * let the event loop finish it, then compare the encoded bytes, the shown image and the number of
 * change signals. Encoders and the beauty worker are static settings outside the provider, so they
 * have to be put back between tests.
 */
#include <atomic>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <QPainter>

#include "api/api_fixture.h"
#include "imaging/beauty_service.h"
#include "session/wedding_provider.h"
#include "session_fixture.h"
#include "support/test_main.h"

namespace {

// A 2-point cube that inverts every channel; trilinear interpolation keeps
// it exact, so a filtered pixel is 255 minus the original.
const char kInvertCube[] =
    "LUT_3D_SIZE 2\n"
    "1 1 1\n0 1 1\n1 0 1\n0 0 1\n"
    "1 1 0\n0 1 0\n1 0 0\n0 0 0\n";

// Supplies a real cube file on disk and the entry that points to it. The object has to outlive any
// bake that uses the entry, because destroying the temporary directory deletes the file.
class InvertFilter {
public:
    InvertFilter() {
        const QString path = m_dir.filePath("invert.cube");
        QFile file(path);
        // The QVERIFY macros are meant for test functions, so a failed write ends the run here.
        // QFile::write returns -1 on an error, hence the test for a negative count.
        if (!file.open(QIODevice::WriteOnly) || file.write(kInvertCube) < 0) qFatal("cannot write the cube");
        entry = std::make_shared<LutEntry>("invert", "Invert", path, false);
    }
    LutEntryPtr entry;

private:
    // The directory and the cube in it are removed when this member is destroyed, while a shared
    // entry held elsewhere may live on with a dead path.
    QTemporaryDir m_dir;
};

// Turns photo bytes into a short word that fits a test row. Null and empty stay apart because
// empty bytes mark a capture whose encode is still running. Bytes with no known signature are
// returned as text, so a marker such as "jpeg-B" reads back unchanged, while a real JPEG reads
// "jpeg".
QString describeBytes(const std::optional<QByteArray>& bytes) {
    if (!bytes) return "null";
    if (bytes->isEmpty()) return "empty";
    if (bytes->startsWith("\xFF\xD8")) return "jpeg";
    // The hex escape ends at P, which is not a hex digit, so the literal is the byte 0x89 followed
    // by PNG.
    if (bytes->startsWith("\x89PNG")) return "png";
    return QString::fromLatin1(*bytes);
}

// The colour at the centre of the top-left quarter.
QColor topLeft(const QImage& image) { return image.pixelColor(image.width() / 4, image.height() / 4); }

// Compares channel by channel, so one channel that is too far off fails the match. The default of
// 12 leaves room for JPEG loss; callers pass 1 or 2 where little or no loss is expected.
bool near(const QColor& actual, const QColor& expected, int tolerance = 12) {
    return qAbs(actual.red() - expected.red()) <= tolerance && qAbs(actual.green() - expected.green()) <= tolerance &&
           qAbs(actual.blue() - expected.blue()) <= tolerance;
}

// The exact result of the invert cube: a channel of 200 becomes 55, and applying it twice gives
// the first colour back.
QColor inverted(const QColor& c) { return QColor(255 - c.red(), 255 - c.green(), 255 - c.blue()); }

// Makes a missing value visible in the joined line. A present but empty string prints as nothing
// after the equals sign, so the two cases differ.
QString orNull(const std::optional<QString>& v) { return v.value_or("null"); }

// The fields the session operations change, as one line.
QString sessionLine(const WeddingProvider& p) {
    // The order here is part of the expected strings in sessionOperations_data, so a field added
    // or moved here must be changed there too. The image appears by its width alone, which is why
    // the tests use pictures of different widths.
    return QStringList{
        "photo=" + describeBytes(p.photoBytes()),
        "thumb=" + describeBytes(p.thumbnailBytes()),
        "display=" + QString(p.displayImage().isNull() ? "no" : QString::number(p.displayImage().width())),
        "width=" + (p.photoWidth() ? QString::number(*p.photoWidth()) : QString("null")),
        "beauty=" + describeBytes(p.beautifiedBytes()),
        "upload=" + orNull(p.uploadImageId()),
        "error=" + orNull(p.errorMessage()),
        "style=" + QString(p.selectedStyle() ? "yes" : "null"),
        "model=" + QString(p.selectedModel() ? "yes" : "null"),
        "stitched=" + describeBytes(p.stitchedBytes()),
        "ai=" + orNull(p.aiImageUrl()),
        "step=" + orNull(p.generationStep()),
        "qr=" + orNull(p.qrcodeUrl()),
        "result=" + orNull(p.resultId()),
        "draw=" + orNull(p.drawId()),
        "generating=" + QString(p.isGenerating() ? "true" : "false"),
        "merged=" + QString(p.isMergeDone() ? "true" : "false"),
        "cursor=" + p.historyCursor(),
        "more=" + QString(p.hasMoreHistory() ? "true" : "false"),
    }.join(' ');
}

// Fields no session operation may touch.
QString untouchedLine(const WeddingProvider& p) {
    // Compared before and after an operation, not with fixed text. Lists enter by size only, so a
    // swapped element of the same list would not show. The QString around each choice is needed
    // because two string literals cannot be added.
    return QStringList{
        "offline=" + QString(p.isOfflineMode() ? "true" : "false"),
        "cancelled=" + QString(p.isCancelled() ? "true" : "false"),
        "recent=" + QString::number(p.recentResults().size()),
        "styles=" + QString::number(p.styles().size()),
        "models=" + QString::number(p.models().size()),
        "curves=" + QString(p.applyCurves() ? "true" : "false"),
        "smoothing=" + QString::number(p.smoothingIntensity()),
        "login=" + p.loginCode(),
    }.join(' ');
}

// A minimal record whose id is the number as text, so result(1) and result(100) can be told apart
// in a list.
Json result(int n) { return Json::object({{"resultId", std::to_string(n)}}); }

}  // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data supplies the rows for the
// slot of the same name. Most tests create their own TempHome before the provider, so nothing is
// carried over through a provider from one row to the next.
class TestPhotoSession : public QObject {
    Q_OBJECT
private slots:
    // Runs before each row. Empty functions select the built-in encoders, as the fallback rows
    // show by getting real JPEG and PNG data with them.
    void init() { WeddingProvider::setEncodersForTests({}, {}); }
    // Runs after a failed row as well, so an encoder that refers to locals of a test does not stay
    // installed once those locals are gone.
    void cleanup() { WeddingProvider::setEncodersForTests({}, {}); }

    // Late background encodes: applied only while their session is current.
    void staleTokens_data() {
        // A step is a command, optionally followed by a space and a photo name. The other columns
        // are the final photo as describeBytes puts it and the exact console lines about dropped
        // encodes.
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("photo");
        QTest::addColumn<QStringList>("lines");
        const QString capture = "[WeddingProvider] ⚡ 抛弃过期的异步编码照片。期待会话: ";
        const QString filter = "[WeddingProvider] ⚡ 抛弃过期的滤镜异步编码照片。期待会话: ";
        // The four clears bring the counter to 4, so A is captured as 5 and B as 6. B's encode
        // matches 6 and is kept; A's arrives with 5 and is dropped, although it comes last.
        QTest::newRow("retake: the first encode arrives last")
            << QStringList{"clear", "clear", "clear", "clear", "capture A", "capture B", "encode B", "encode A"}
            << "jpeg-B" << QStringList{capture + "6, 实际收到: 5"};
        // Capture, reset and clear count 1, 2 and 3, so A's encode with 1 is refused. The clear
        // has removed the placeholder too, which leaves null.
        QTest::newRow("home button: reset and clear")
            << QStringList{"capture A", "reset", "clear", "encode A"} << "null"
            << QStringList{capture + "3, 实际收到: 1"};
        // The reset alone moves the counter to 2 and does not touch the photo, so the empty bytes
        // from the capture are still there after the drop.
        QTest::newRow("mode tile: reset keeps the placeholder")
            << QStringList{"capture A", "reset", "encode A"} << "empty" << QStringList{capture + "2, 实际收到: 1"};
        QTest::newRow("current encode") << QStringList{"capture A", "encode A"} << "jpeg-A" << QStringList{};
        // The confirm screen's PNG stood in and may have been filtered since.
        QTest::newRow("a late encode after the PNG stood in")
            << QStringList{"capture A", "png A", "encode A"} << "png-A"
            << QStringList{"[WeddingProvider] ⚡ 抛弃迟到的编码照片，本次拍摄已有编码。会话: 1"};
        // Capturing B makes the counter 2, so the filtered encode for 1 is dropped. Its console
        // line is worded differently from that of a plain encode, and B's placeholder stays empty.
        QTest::newRow("filtered encode of an earlier photo")
            << QStringList{"capture A", "capture B", "filtered A"} << "empty"
            << QStringList{filter + "2, 实际收到: 1"};
        // This one encodes a real picture, so the result is recognised by its JPEG signature and
        // not by a marker text.
        QTest::newRow("filtered encode of the current photo")
            << QStringList{"capture A", "filtered A"} << "jpeg" << QStringList{};
    }
    // Replays the steps on one provider and remembers the counter value each named capture
    // received, so an encode can be delivered later with the value it would have carried.
    void staleTokens() {
        QFETCH(QStringList, steps);
        QFETCH(QString, photo);
        QFETCH(QStringList, lines);
        TempHome home;
        ConsoleCapture console;
        WeddingProvider provider;
        QMap<QString, int> tokens;
        for (const QString& step : steps) {
            // Everything after the first space: "capture A" gives "A", and "clear" gives an empty
            // name that is not used.
            const QString name = step.section(' ', 1);
            if (step == "clear") provider.clearPhotos();
            if (step == "reset") provider.resetSession();
            if (step.startsWith("capture ")) {
                // The empty bytes are the placeholder for an encode still under way. The counter
                // has to be read straight after the capture, since the next capture, clear or
                // reset changes it.
                provider.setCapturedPhoto(QByteArray(""), "thumb", quarterImage(), 8);
                tokens[name] = provider.sessionCounter();
            }
            // Both kinds of encode enter through the same call. The first one to arrive for a
            // capture replaces the placeholder, and a second one for the same capture is refused
            // even though its counter value is current.
            if (step.startsWith("encode ")) provider.applyEncodedPhoto(("jpeg-" + name).toLatin1(), tokens[name]);
            if (step.startsWith("png ")) provider.applyEncodedPhoto(("png-" + name).toLatin1(), tokens[name]);
            // Waits for the encode to end, so its effect and its console line are in place before
            // the next step runs.
            if (step.startsWith("filtered ")) QCoro::waitFor(provider.encodeFilteredPhoto(quarterImage(), tokens[name]));
        }
        QCOMPARE(describeBytes(provider.photoBytes()), photo);
        QCOMPARE(console.linesStartingWith("[WeddingProvider] ⚡"), lines);
    }

    // The confirm screen goes on when applyLutFilter completes: the filtered
    // encoding must be in photoBytes by then.
    void filterCompletesOnlyWithItsEncoding() {
        // Splits the operation in two by blocking the encoder. While it is blocked the filtered
        // picture may be shown, but the task must not be done and the old bytes must still be in
        // place; after the release both change.
        TempHome home;
        InvertFilter filter;
        WorkerGate gate;
        // Waits first and then calls the real encoder, so the final bytes are a true JPEG. The
        // empty second argument leaves the PNG encoder as it is.
        WeddingProvider::setEncodersForTests(
            [wait = gate.waiter()](const QVariantMap& message) {
                wait();
                return WeddingProvider::encodeRgbaToJpeg(message);
            },
            {});
        WeddingProvider provider;
        const QImage original = quarterImage(32, 24);
        const QByteArray unfiltered = encodeImage(original);
        provider.setCapturedPhoto(unfiltered, {}, original, original.width());

        const auto task = startTask(provider.applyLutFilter(filter.entry, false));
        // Copies of a QImage share their cache key, so a different key means that the shown
        // picture has been replaced.
        QTRY_VERIFY(provider.displayImage().cacheKey() != original.cacheKey());
        // The shown picture has not been through JPEG, so a tolerance of 1 is enough.
        QVERIFY(near(topLeft(provider.displayImage()), inverted(topLeft(original)), 1));
        // Runs the event loop for a moment, giving a task that ends too early the chance to do so
        // before the check.
        QTest::qWait(20);
        QVERIFY(!task->done);
        QCOMPARE(provider.photoBytes(), std::optional<QByteArray>(unfiltered));

        gate.release();
        QTRY_VERIFY(task->done);
        QVERIFY(!task->error);
        QCOMPARE(describeBytes(provider.photoBytes()), QString("jpeg"));
        const QImage printed = QImage::fromData(*provider.photoBytes());
        QCOMPARE(printed.size(), original.size());
        // These bytes have been compressed and decoded again, hence the wider default tolerance.
        QVERIFY(near(topLeft(printed), inverted(topLeft(original))));
    }

    // The token is taken when the bake starts, so a retake meanwhile wins.
    void bakeStartedBeforeARetakeIsDropped() {
        // The first photo is session 1 and the second is session 2. The bake belongs to 1, so when
        // it ends neither its picture nor its bytes may replace those of the second photo.
        TempHome home;
        InvertFilter filter;
        ConsoleCapture console;
        WeddingProvider provider;
        const QImage first = quarterImage(32, 24);
        provider.setCapturedPhoto(encodeImage(first), {}, first, first.width());
        // The hold has to be in place before the bake starts, otherwise the bake could end before
        // the second capture and there would be nothing stale to drop.
        GlobalPoolHold pool;
        const auto task = startTask(provider.applyLutFilter(filter.entry, false));
        QVERIFY(!task->done);
        const QImage second = quarterImage(16, 12);
        provider.setCapturedPhoto("second-photo", {}, second, second.width());
        pool.release();
        QTRY_VERIFY(task->done);
        // Being overtaken by a retake is a normal end and not an error.
        QVERIFY(!task->error);
        QCOMPARE(provider.displayImage().cacheKey(), second.cacheKey());
        QCOMPARE(describeBytes(provider.photoBytes()), QString("second-photo"));
        QCOMPARE(console.linesStartingWith("[WeddingProvider] ⚡"),
                 QStringList{"[WeddingProvider] ⚡ 抛弃过期的滤镜异步编码照片。期待会话: 2, 实际收到: 1"});
    }

    void encodingFallbacks_data() {
        QTest::addColumn<bool>("jpegFails");
        QTest::addColumn<bool>("pngFails");
        QTest::addColumn<QString>("photo");
        QTest::addColumn<bool>("filterShown");
        QTest::addColumn<QStringList>("lines");
        // With both encoders working the JPEG is used and nothing about encoding is printed.
        QTest::newRow("JPEG") << false << false << "jpeg" << true << QStringList{};
        // The PNG takes over, so the filter stays visible and the task succeeds; the JPEG failure
        // shows up on the console only.
        QTest::newRow("JPEG fails: PNG") << true << false << "png" << true
                                         << QStringList{"[WeddingProvider] Failed to encode filtered image in "
                                                        "background: 后台处理返回空数据. Fallback to PNG."};
        // What is shown must be what is printed.
        QTest::newRow("both fail: the filter is taken back")
            << true << true << "unfiltered" << false
            << QStringList{"[WeddingProvider] Failed to encode filtered image in background: 后台处理返回空数据. "
                           "Fallback to PNG.",
                           "[WeddingProvider] Fallback PNG encoding also failed: the PNG encoder gave no data",
                           "Error applying LUT filter: 滤镜照片编码失败，请重试"};
    }
    // Replaces the encoders with failing ones as the row asks and checks that picture and bytes
    // always end up as a pair: both filtered, or both as they were before the call.
    void encodingFallbacks() {
        QFETCH(bool, jpegFails);
        QFETCH(bool, pngFails);
        QFETCH(QString, photo);
        QFETCH(bool, filterShown);
        QFETCH(QStringList, lines);
        TempHome home;
        InvertFilter filter;
        // A JPEG encoder reports failure with no value, a PNG encoder with empty data. A
        // default-built function keeps the built-in encoder.
        WeddingProvider::setEncodersForTests(
            jpegFails ? WeddingProvider::JpegEncoder([](const QVariantMap&) { return std::nullopt; })
                      : WeddingProvider::JpegEncoder(),
            pngFails ? WeddingProvider::PngEncoder([](const QImage&) { return QByteArray(); })
                     : WeddingProvider::PngEncoder());
        ConsoleCapture console;
        WeddingProvider provider;
        const QImage original = quarterImage(32, 24);
        provider.setCapturedPhoto("unfiltered", {}, original, original.width());
        const auto task = startTask(provider.applyLutFilter(filter.entry, false));
        QTRY_VERIFY(task->done);
        QCOMPARE(bool(task->error), !filterShown);
        // The error is a stored exception, so it must be thrown again for its type to be checked.
        if (task->error) QVERIFY_THROWS_EXCEPTION(PhotoEncodeError, std::rethrow_exception(task->error));
        QCOMPARE(describeBytes(provider.photoBytes()), photo);
        // An equal cache key shows that the original picture itself was put back, not a picture
        // that was filtered and then reversed.
        QCOMPARE(provider.displayImage().cacheKey() == original.cacheKey(), !filterShown);
        QStringList printed;
        // Keeps the encoding messages and the final error in the order they were printed and
        // ignores other output. The fragment "encod" matches both "encode" and "encoding".
        for (const QString& line : console.lines()) {
            if (line.contains("encod") || line.startsWith("Error applying")) printed << line;
        }
        QCOMPARE(printed, lines);
    }

    // What a confirmation leaves in photoBytes: the unfiltered photo (the
    // beautified one when beauty is on) with the filter baked in once, however
    // often the guest confirms, and the beauty pass always works on the capture.
    void confirmationStartsFromTheUnfilteredPhoto_data() {
        QTest::addColumn<bool>("beauty");
        QTest::addColumn<bool>("filtered");
        QTest::addColumn<int>("repeats");  // confirmations after the earlier one
        QTest::newRow("capture, filter") << false << true << 1;
        QTest::newRow("capture, filter, confirmed twice more") << false << true << 2;
        QTest::newRow("capture, no filter") << false << false << 1;
        QTest::newRow("beautified, filter") << true << true << 1;
        QTest::newRow("beautified, filter, confirmed twice more") << true << true << 2;
        QTest::newRow("beautified, no filter") << true << false << 1;
    }
    // The inverting filter exposes a filter baked in twice, because two passes cancel out. Without
    // beauty, the earlier confirmation and one repeat make two passes, which would show the
    // original colour. After a beauty pass, two repeats would turn white to black and back to
    // white, where black is expected.
    void confirmationStartsFromTheUnfilteredPhoto() {
        QFETCH(bool, beauty);
        QFETCH(bool, filtered);
        QFETCH(int, repeats);
        TempHome home;
        InvertFilter filter;
        // The beauty stand-in paints the photo's top-left quarter white and
        // records what it was given.
        auto given = std::make_shared<QList<QByteArray>>();
        // The list is held by shared pointer, so the installed worker still has a valid list if a
        // failed check ends the test early.
        BeautyService::setWorkerForTests([given](const QVariantMap& message) {
            const QByteArray bytes = message.value(BeautyService::kBytes).toByteArray();
            given->append(bytes);
            QImage image = QImage::fromData(bytes).convertToFormat(QImage::Format_RGB32);
            // The painter is a temporary that is destroyed at the end of this statement, so
            // painting is finished before the image is encoded. For a 32 by 24 photo the white
            // area is 16 by 12, and topLeft samples it at 8, 6.
            QPainter(&image).fillRect(QRect(0, 0, image.width() / 2, image.height() / 2), Qt::white);
            return encodeImage(image);
        });
        WeddingProvider provider;
        QCoreApplication::processEvents();  // the beauty settings load
        const QImage original = quarterImage(32, 24);
        const QByteArray capture = encodeImage(original);
        provider.setCapturedPhoto(QByteArray(""), {}, original, original.width());
        // The first encode accepted for the capture also becomes the stored capture bytes that
        // later passes start from.
        provider.applyEncodedPhoto(capture, provider.sessionCounter());
        QCOMPARE(provider.captureBytes(), std::optional<QByteArray>(capture));

        // An earlier confirmation with the filter, as before a detour to the selection.
        const auto earlier = startTask(provider.applyLutFilter(filter.entry, false));
        QTRY_VERIFY(earlier->done);
        QVERIFY(near(topLeft(QImage::fromData(*provider.photoBytes())), inverted(topLeft(original))));
        if (beauty) {
            const auto pass = startTask(provider.updateBeautySettings(true, 5, 1, 0, 0));
            QTRY_VERIFY(pass->done);
            // By now photoBytes holds the inverted photo. Seeing exactly one call with the capture
            // bytes proves that the beauty pass did not work on the filtered ones.
            QCOMPARE(*given, QList<QByteArray>{capture});
            QVERIFY(provider.usesBeautifiedPhoto());
        }
        for (int i = 0; i < repeats; ++i) {
            // Going on without a filter is an operation of its own: it has to undo the earlier
            // filter by putting the unfiltered bytes and picture back.
            const auto task = startTask(filtered ? provider.applyLutFilter(filter.entry, false)
                                                 : provider.applyUnfilteredPhoto());
            QTRY_VERIFY(task->done);
            QVERIFY(!task->error);
        }
        const QColor base = beauty ? QColor(Qt::white) : topLeft(original);
        // The beauty rows expect black with the filter and white without it.
        const QColor expected = filtered ? inverted(base) : base;
        // The message gives the colour that was found, which the plain check would not print.
        QVERIFY2(near(topLeft(QImage::fromData(*provider.photoBytes())), expected),
                 qPrintable(topLeft(QImage::fromData(*provider.photoBytes())).name()));
        QVERIFY(near(topLeft(provider.displayImage()), expected));
        // Without a filter the stored bytes are used again exactly; a new encode of the same
        // picture could differ from them.
        if (!filtered) QCOMPARE(*provider.photoBytes(), beauty ? *provider.beautifiedBytes() : capture);
        // The capture itself is never touched.
        QCOMPARE(provider.captureBytes(), std::optional<QByteArray>(capture));
        QCOMPARE(provider.captureImage().cacheKey(), original.cacheKey());
        // The init and cleanup slots reset only the encoders, so the beauty worker is put back
        // here.
        BeautyService::setWorkerForTests({});
    }

    // Calls that have nothing to bake change nothing and encode nothing.
    void nothingToBake_data() {
        QTest::addColumn<bool>("withFilter");
        QTest::addColumn<bool>("curves");
        QTest::addColumn<bool>("withPicture");
        QTest::addColumn<QString>("photo");  // "null", "empty" or "jpeg"
        QTest::newRow("no filter, no curves") << false << false << true << "jpeg";
        // Asking for curves alone is not enough: with no table loaded there is nothing to apply,
        // and the call ends like one without a filter.
        QTest::newRow("curves without a curve table") << false << true << true << "jpeg";
        QTest::newRow("no picture, no photo") << true << false << false << "null";
        // A filter is given, but there is neither a picture nor any encoded data to decode. The
        // call must end without an error and leave the placeholder for the encode that is still to
        // come.
        QTest::newRow("no picture, capture still encoding") << true << false << false << "empty";
    }
    void nothingToBake() {
        QFETCH(bool, withFilter);
        QFETCH(bool, curves);
        QFETCH(bool, withPicture);
        QFETCH(QString, photo);
        TempHome home;
        InvertFilter filter;
        // The curves row depends on this: with a table loaded, the call would have something to
        // bake.
        QVERIFY(!LutService::instance().curveTable());
        // Atomic because the encoder may run on another thread than the one reading the count.
        std::atomic<int> encodes = 0;
        WeddingProvider::setEncodersForTests(
            [&encodes](const QVariantMap& message) {
                ++encodes;
                return WeddingProvider::encodeRgbaToJpeg(message);
            },
            {});
        WeddingProvider provider;
        const QImage original = quarterImage();
        if (photo == "null") {
            provider.clearPhotos();
        } else {
            provider.setCapturedPhoto(photo == "jpeg" ? encodeImage(original) : QByteArray(""), {},
                                      withPicture ? original : QImage(), original.width());
        }
        // Taken before the call and compared after it, which covers all listed fields and not just
        // the photo.
        const QString before = sessionLine(provider);
        // Done before the spy is created, so that signals from this loading are not counted
        // against the call.
        QCoreApplication::processEvents();  // the beauty settings load
        QSignalSpy changed(&provider, &WeddingProvider::changed);
        const auto task = startTask(provider.applyLutFilter(withFilter ? filter.entry : nullptr, curves));
        QTRY_VERIFY(task->done);
        QVERIFY(!task->error);
        QCOMPARE(changed.count(), 0);
        QCOMPARE(encodes.load(), 0);
        QCOMPARE(sessionLine(provider), before);
    }

    // Without a decoded picture the photo's own encoding is filtered.
    void filtersTheEncodedPhotoWithoutAPicture_data() {
        QTest::addColumn<bool>("decodable");
        QTest::newRow("JPEG") << true;
        QTest::newRow("not an image") << false;
    }
    // The capture has bytes but a null picture, so the filter has to decode the bytes first. If
    // that works, both the shown picture and the bytes are replaced; if not, the task fails and
    // both stay as they were.
    void filtersTheEncodedPhotoWithoutAPicture() {
        QFETCH(bool, decodable);
        TempHome home;
        InvertFilter filter;
        ConsoleCapture console;
        WeddingProvider provider;
        const QImage original = quarterImage(32, 24);
        const QByteArray bytes = decodable ? encodeImage(original) : QByteArray("not an image");
        provider.setCapturedPhoto(bytes, {}, QImage(), original.width());
        const auto task = startTask(provider.applyLutFilter(filter.entry, false));
        QTRY_VERIFY(task->done);
        QCOMPARE(bool(task->error), !decodable);
        if (decodable) {
            QVERIFY(near(topLeft(provider.displayImage()), inverted(topLeft(original))));
            // Shows that the bytes were really replaced; the next check then shows that the new
            // ones hold the inverted colours.
            QVERIFY(provider.photoBytes() != std::optional<QByteArray>(bytes));
            QVERIFY(near(topLeft(QImage::fromData(*provider.photoBytes())), inverted(topLeft(original))));
        } else {
            QVERIFY(provider.displayImage().isNull());
            QCOMPARE(provider.photoBytes(), std::optional<QByteArray>(bytes));
            QCOMPARE(console.linesStartingWith("Error applying LUT filter: "),
                     QStringList{"Error applying LUT filter: the photo could not be decoded"});
        }
    }

    void jpegWorkerMessage_data() {
        QTest::addColumn<QVariantMap>("message");
        QTest::addColumn<bool>("encodes");
        // Enough for 4 by 3 pixels at 4 bytes each, 48 in all, each with the value 120. A size of
        // 4 by 2 needs 32 and leaves some over; 4 by 4 needs 64 and must be refused.
        const QByteArray pixels(4 * 3 * 4, char(120));
        QTest::newRow("complete") << QVariantMap{{"width", 4}, {"height", 3}, {"bytes", pixels}} << true;
        QTest::newRow("more bytes than needed")
            << QVariantMap{{"width", 4}, {"height", 2}, {"bytes", pixels}} << true;
        QTest::newRow("too few bytes") << QVariantMap{{"width", 4}, {"height", 4}, {"bytes", pixels}} << false;
        QTest::newRow("width missing") << QVariantMap{{"height", 3}, {"bytes", pixels}} << false;
        // Text is not converted to a number, even though a QVariant could do so.
        QTest::newRow("width as text") << QVariantMap{{"width", "4"}, {"height", 3}, {"bytes", pixels}} << false;
        QTest::newRow("bytes as text") << QVariantMap{{"width", 4}, {"height", 3}, {"bytes", QString("x")}} << false;
        QTest::newRow("zero size") << QVariantMap{{"width", 0}, {"height", 3}, {"bytes", pixels}} << false;
        // A negative height makes the needed byte count negative, which a length check alone would
        // let through.
        QTest::newRow("negative size") << QVariantMap{{"width", 4}, {"height", -3}, {"bytes", pixels}} << false;
    }
    // Calls the encoder directly, without a provider. A malformed message must give no value
    // rather than an exception or an empty array.
    void jpegWorkerMessage() {
        QFETCH(QVariantMap, message);
        QFETCH(bool, encodes);
        const std::optional<QByteArray> jpeg = WeddingProvider::encodeRgbaToJpeg(message);
        QCOMPARE(jpeg.has_value(), encodes);
        if (encodes) {
            const QImage decoded = QImage::fromData(*jpeg, "JPG");
            QCOMPARE(decoded.size(), QSize(message["width"].toInt(), message["height"].toInt()));
            // The input is one flat grey, which JPEG keeps almost exactly, so a tolerance of 2 is
            // enough. The pixel 1, 1 exists in both accepted sizes.
            QVERIFY(near(decoded.pixelColor(1, 1), QColor(120, 120, 120), 2));
        }
    }

    // What a capture, a clear and a reset each change.
    void sessionOperations_data() {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("expected");
        // A retake replaces the photo fields and leaves the generation results, the chosen style
        // and model and the history position alone.
        QTest::newRow("capture") << "capture"
                                 << "photo=photo2 thumb=thumb2 display=16 width=16 beauty=null upload=null error=null "
                                    "style=yes model=yes stitched=composite ai=https://127.0.0.1/ai.jpg "
                                    "step=step_processing qr=https://127.0.0.1/qr.png result=r1 draw=d1 "
                                    "generating=true merged=true cursor=cursor-2 more=false";
        QTest::newRow("clear") << "clear"
                               << "photo=null thumb=null display=no width=null beauty=null upload=null error=null "
                                  "style=yes model=yes stitched=composite ai=https://127.0.0.1/ai.jpg "
                                  "step=step_processing qr=https://127.0.0.1/qr.png result=r1 draw=d1 "
                                  "generating=true merged=true cursor=cursor-2 more=false";
        // The mirror image of a clear: the photo and its thumbnail stay, while selection, results
        // and progress go. The history returns to its start, with an empty cursor and more entries
        // assumed.
        QTest::newRow("reset") << "reset"
                               << "photo=photo thumb=thumb display=8 width=8 beauty=null upload=null error=null "
                                  "style=null model=null stitched=null ai=null step=null qr=null result=null "
                                  "draw=null generating=false merged=false cursor= more=true";
    }
    void sessionOperations() {
        QFETCH(QString, operation);
        QFETCH(QString, expected);
        TempHome home;
        WeddingProvider provider;
        // The first photo is 8 wide and the retake 16, so the display and width fields tell which
        // of the two is present.
        provider.setCapturedPhoto("photo", "thumb", quarterImage(8, 6), 8);
        WeddingProviderTestAccess::fillGeneration(provider);
        WeddingProviderTestAccess::fillCatalogue(provider);
        provider.setStitchedResult("composite");
        provider.setOfflineMode(true);
        WeddingProviderTestAccess::setCancelled(provider, true);
        provider.addRecentResult(result(1));
        // Taken after the setup, so the comparison covers values that have been changed from their
        // defaults, such as offline mode and the cancelled flag.
        const QString untouched = untouchedLine(provider);
        const int counter = provider.sessionCounter();

        QSignalSpy changed(&provider, &WeddingProvider::changed);
        if (operation == "capture") provider.setCapturedPhoto("photo2", "thumb2", quarterImage(16, 12), 16);
        if (operation == "clear") provider.clearPhotos();
        if (operation == "reset") provider.resetSession();
        QCOMPARE(sessionLine(provider), expected);
        QCOMPARE(untouchedLine(provider), untouched);
        // Each operation opens exactly one new session and sends one signal, however many fields
        // it changes.
        QCOMPARE(provider.sessionCounter(), counter + 1);
        QCOMPARE(changed.count(), 1);
    }

    // Setting the value it already has sends no signal, so three calls give two signals.
    void offlineModeNotifiesOnChange() {
        TempHome home;
        WeddingProvider provider;
        QSignalSpy changed(&provider, &WeddingProvider::changed);
        provider.setOfflineMode(true);
        provider.setOfflineMode(true);
        QCOMPARE(changed.count(), 1);
        provider.setOfflineMode(false);
        QCOMPARE(changed.count(), 2);
        QVERIFY(!provider.isOfflineMode());
    }

    void recentResults_data() {
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("after");
        QTest::newRow("3 gives 4") << 3 << 4;
        QTest::newRow("49 gives 50") << 49 << 50;
        QTest::newRow("50 stays 50") << 50 << 50;
    }
    void recentResults() {
        QFETCH(int, before);
        QFETCH(int, after);
        TempHome home;
        WeddingProvider provider;
        // Adds 1 first and the highest number last, so the oldest and newest entries are known.
        // The number 100 added afterwards does not occur among them.
        for (int i = 1; i <= before; ++i) provider.addRecentResult(result(i));
        QSignalSpy changed(&provider, &WeddingProvider::changed);
        provider.addRecentResult(result(100));
        QCOMPARE(changed.count(), 1);
        const QList<Json>& list = provider.recentResults();
        QCOMPARE(list.size(), after);
        QCOMPARE(jsonDump(list.first()), jsonDump(result(100)));
        // Newest first; the oldest (1) falls off a full list.
        QCOMPARE(jsonDump(list.at(1)), jsonDump(result(before)));
        // With 50 before, 51 exceeds the limit, so 1 has fallen off and 2 is last. With 49 before,
        // 50 just fits and 1 is still last.
        QCOMPARE(jsonDump(list.last()), jsonDump(result(before + 1 > WeddingProvider::kMaxRecentResults ? 2 : 1)));
    }

    // The copy must be independent: changing it may not alter the source record. Input that is not
    // a JSON object, such as an array or plain text, is refused with an exception.
    void copyRecord() {
        const Json item = Json::parse(R"({"resultId":12,"viewImage":{"url":"a.jpg"},"printed":false})");
        Json copy = WeddingProvider::copyRecord(item);
        QCOMPARE(jsonDump(copy), jsonDump(item));
        copy["printed"] = true;
        QCOMPARE(jsonDump(item.at("printed")), QString("false"));
        QVERIFY_THROWS_EXCEPTION(RecordFormatError, WeddingProvider::copyRecord(Json::array({1})));
        QVERIFY_THROWS_EXCEPTION(RecordFormatError, WeddingProvider::copyRecord(Json("text")));
    }

    void cancelGeneration_data() {
        QTest::addColumn<QString>("uploadId");  // empty: none
        QTest::addColumn<bool>("cancelledBefore");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("cancelledAfter");
        QTest::addColumn<QString>("line");
        QTest::newRow("nothing uploaded") << "" << false << 200 << false << "";
        QTest::newRow("nothing uploaded, flag kept") << "" << true << 200 << true << "";
        QTest::newRow("upload cancelled") << "upload-7" << false << 200 << true << "";
        // The flag is set although the server refuses the request; the failure is printed and does
        // not reach the caller.
        QTest::newRow("backend down") << "upload-7" << false << 500 << true << "Error calling cancel API: ";
    }
    void cancelGeneration() {
        QFETCH(QString, uploadId);
        QFETCH(bool, cancelledBefore);
        QFETCH(int, status);
        QFETCH(bool, cancelledAfter);
        QFETCH(QString, line);
        ApiFixture f;
        QVERIFY(f.started);
        const QString path = "/api/app/b/product/image/cancel";
        f.backend.script(path, {status == 200 ? LoopbackReply::envelope(0, "success")
                                              : LoopbackReply::text("down", status)});
        ConsoleCapture console;
        WeddingProvider provider;
        // An empty text in the row becomes a missing id, which is the case where no request may be
        // sent.
        WeddingProviderTestAccess::setUploadImageId(provider, uploadId.isEmpty() ? std::nullopt
                                                                                 : std::optional<QString>(uploadId));
        WeddingProviderTestAccess::setCancelled(provider, cancelledBefore);
        // Clears pending work before the spy is created, so the count below covers only the cancel
        // and the reset.
        QCoreApplication::processEvents();  // the beauty settings load
        QSignalSpy changed(&provider, &WeddingProvider::changed);
        const auto task = startTask(provider.cancelGeneration());
        // Decided before the first wait: a reset right after still cancels this upload.
        QCOMPARE(provider.isCancelled(), cancelledAfter);
        // The reset drops the provider's upload id while the request may still be under way. The
        // cancel must therefore already hold its own copy, which the check of the request body
        // confirms. The cancelled flag survives the reset.
        provider.resetSession();
        QVERIFY(f.loop.runUntil([&] { return task->done; }));
        QVERIFY(!task->error);
        QCOMPARE(provider.isCancelled(), cancelledAfter);
        QCOMPARE(changed.count(), 1);  // the reset only
        QCOMPARE(f.backend.requestCount(path), uploadId.isEmpty() ? 0 : 1);
        if (!uploadId.isEmpty()) {
            QCOMPARE(jsonDump(f.backend.requestsTo(path).first().json), QString(R"({"uploadImageId":"upload-7"})"));
        }
        // Counts lines by their opening text only, so the wording of the network error after it is
        // left open.
        QCOMPARE(console.linesStartingWith("Error calling cancel API: ").size(), line.isEmpty() ? 0 : 1);
    }
};

// The class has Q_OBJECT and is defined in a source file, so the generated moc code has to be
// included below it, where the full class is known.
LUMORA_TEST_MAIN(TestPhotoSession)
#include "tst_photo_session.moc"
