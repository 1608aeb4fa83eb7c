/*
 * Drives a MultiGridProvider through upload, draw, strip and style requests against a loopback
 * backend, then checks the requests sent, the state left and the pixels of the strip. StripWorld
 * holds the backend, the provider and the canned answers; its handlers read those answers when a
 * request arrives, so a test changes them first and runs afterwards. stitch() gives the provider a
 * rendered strip, and run() carries uploadAndSubmit() to its end. A run without a stitch stops
 * after the draw, which several tests use to get a result with no strip.
 */
#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "../frames/frame_fixtures.h"
#include "../session/session_fixture.h"
#include "api/api_fixture.h"
#include "frames/image_stitch_service.h"
#include "multigrid/multi_grid_provider.h"
#include "support/qr_codes.h"
#include "support/small_tmpfs.h"
#include "support/test_main.h"

using namespace FrameFixtures;

namespace {

// Photos and the stitched strip go to this same path, so a request count for it mixes both;
// isStrip() tells them apart by content.
const QString kUploadPath = QStringLiteral("/api/app/b/file/upload/image/original");
const QString kDrawPath = QStringLiteral("/api/app/b/product/image/result/draw/submit");
const QString kStylePath = QStringLiteral("/api/app/b/product/image/result/style/submit");
const QString kPrintPath = QStringLiteral("/api/app/b/print/task/submit");
const QString kQrFile = QStringLiteral("/files/qr.png");
const QString kQrText = QStringLiteral("https://share.example.test/r/901");

// Every strip upload is a JPEG that no shot is: the shots are the world's
// two photos.
bool isStrip(const LoopbackRequest& request) {
    // A request without an image part is no strip, so photoUploads() counts it as a photo.
    const MultipartPart* image = request.part("image");
    // The cheap prefix test comes first, so only JPEG data is decoded. The width decides the rest:
    // the finished strip is 400 pixels wide, well above the limit of 100.
    return image && image->data.startsWith("\xFF\xD8\xFF") && decode(image->data).width() > 100;
}

// The JPEG the upload takes of a strip shown as png: the same pixels, q92.
QByteArray jpegOf(const QByteArray& png) {
    // The result is compared byte for byte with the upload, so pixel format, quality and encoder
    // must match the provider's. A change of the upload quality there needs the same change here.
    return encode(decode(png).convertToFormat(QImage::Format_RGB32), "JPEG", 92);
}

// One strip session against the fake backend: a 200 x 300 two-slot
// template cut vertically, its QR area 100 x 100 at (90, 190), two shots
// with full-quality photos and the stitched strip with one decoration.
struct StripWorld {
    // Passing nullopt gives a template without any QR area; leaving the argument out gives the
    // area at (90, 190).
    explicit StripWorld(std::optional<TemplateSlot> qrArea = TemplateSlot{90, 190, 100, 100, true}) {
        // No check below means anything without the backend, so the whole process stops here
        // instead of failing test after test.
        if (!f.started) qFatal("%s", qPrintable(f.backend.errorText()));
        layout.styleId = 42;
        layout.width = 200;
        layout.height = 300;
        layout.clipType = ClipType::vertical;
        layout.gridList = {TemplateSlot{10, 10, 180, 80, true}, TemplateSlot{10, 100, 80, 80, true}};
        if (qrArea) layout.extConfig = TemplateExtConfig{qrArea};
        // Each photo has the proportions of its slot: 90 x 40 doubled is 180 x 80, and 40 x 40
        // doubled is 80 x 80. The two also differ in their bytes, which the upload handler needs
        // to tell them apart.
        photoA = encode(quadrants(90, 40), "JPEG", 90);
        photoB = encode(quadrants(40, 40), "JPEG", 90);
        f.backend.serveFile(kQrFile, encode(QrCodes::make(kQrText, 3)), "image/png");
        // Photos get their keys by content, so the order of arrival does not matter.
        f.backend.handle(kUploadPath, [this](const LoopbackRequest& request) {
            // The order matters: a network fault hits photos and strip alike, then the strip gets
            // its own answer, and what remains is matched against the two photos. The handler
            // captures this, so a StripWorld has to stay where it was built.
            if (uploadsFail) return LoopbackReply::withFault(LoopbackReply::Fault::CloseWithoutAnswer);
            if (isStrip(request)) return stripUploadReply;
            const QByteArray data = request.part("image") ? request.part("image")->data : QByteArray();
            // Bytes that are neither photo get k-?, which would show up in the image list that
            // fullRun compares.
            const QString key = data == photoA ? "k-a" : data == photoB ? "k-b" : "k-?";
            // The answer is a success that names no key: the upload went through, yet there is
            // nothing to put into the draw's image list.
            if (key == missingKey) return LoopbackReply::envelope(0, "success", Json::object());
            return LoopbackReply::envelope(0, "success", Json::object({{"key", key.toStdString()}}));
        });
        drawAnswer = drawReply(true);
        f.backend.handle(kDrawPath, [this](const LoopbackRequest&) { return drawAnswer; });
        f.backend.handle(kStylePath, [this](const LoopbackRequest&) { return styleAnswer; });
        // The template comes before the shots, because selecting one ends the current shot set and
        // its result.
        provider.selectTemplate(layout);
        provider.addShot(MultiGridPhoto{photoA, "t-a"});
        provider.addShot(MultiGridPhoto{photoB, "t-b"});
    }

    // resultId is a Json value so that a test can send a number, a text such as R-77, or a list,
    // and see which of them the provider takes as an id.
    LoopbackReply drawReply(bool withQr, const Json& resultId = 901) const {
        Json data = Json::object({{"resultId", resultId}, {"drawId", "d-1"}});
        if (withQr) data["qrcode"] = Json::object({{"url", (f.backend.origin() + kQrFile).toStdString()}});
        return LoopbackReply::envelope(0, "success", data);
    }

    // Renders in two steps: the photos into a plain strip, then the decoration over it. The
    // provider gets both pictures and the layers, so a QR code can go onto the plain strip with
    // the decoration drawn above it. The photos come from the fixture and not from the provider,
    // so this also works after its shots were reset.
    void stitch() {
        const QList<MultiGridPhoto> photos{MultiGridPhoto{photoA, {}}, MultiGridPhoto{photoB, {}}};
        const std::optional<StitchedImage> plain = ImageStitchService::renderMultiGrid({}, {}, {}, photos, layout);
        if (!plain) qFatal("the strip fixture did not render");
        const QList<StitchLayer> layers{decoration};
        const std::optional<StitchedImage> preview =
            ImageStitchService::renderOverlay(plain->png, layout.clipType, layers);
        provider.setStitchResult(*preview, plain->png, layers);
    }

    // A task that does not finish or ends with an exception fails the test, so the provider has to
    // report its faults through errorMessage(). qFail() only records the failure; the caller goes
    // on with false.
    bool run() {
        const auto outcome = f.run(provider.uploadAndSubmit());
        if (!outcome.done || outcome.error) QTest::qFail("the run did not end", __FILE__, __LINE__);
        return outcome.value.value_or(false);
    }

    // The last strip uploaded.
    QByteArray uploadedStrip() const {
        // The requests are walked in order and a later strip replaces an earlier one; with no
        // strip upload the result is empty.
        QByteArray strip;
        for (const LoopbackRequest& request : f.backend.requestsTo(kUploadPath)) {
            if (isStrip(request)) strip = request.part("image")->data;
        }
        return strip;
    }
    // Whether the last strip uploaded is the strip shown now, as its JPEG.
    bool uploadedTheStripShown() const {
        // The check for empty keeps a run that uploaded nothing from passing when there is no
        // strip to show either.
        return !uploadedStrip().isEmpty() && uploadedStrip() == jpegOf(provider.resultBytes().value_or(""));
    }
    int photoUploads() const {
        int n = 0;
        for (const LoopbackRequest& request : f.backend.requestsTo(kUploadPath)) n += isStrip(request) ? 0 : 1;
        return n;
    }
    // All that is no photo: in resumesWithTheStrip 4 uploads less 2 photos leave 2 strips.
    int stripUploads() const { return f.backend.requestCount(kUploadPath) - photoUploads(); }

    // Puts the whole visible state into one text, so that a comparison also catches a field that
    // changed by accident. The QR address appears only as yes or none, because it contains the
    // origin of the running backend.
    QString stateLine() const {
        return QStringLiteral("error=%1 result=%2 draw=%3 qr=%4 synced=%5 uploading=%6 stage=%7")
            .arg(provider.errorMessage().value_or("none"), provider.resultId().value_or("none"),
                 provider.drawId().value_or("none"), provider.qrCodeUrl() ? "yes" : "none",
                 provider.synced() ? "yes" : "no", provider.isUploading() ? "yes" : "no",
                 provider.uploadStatusText().value_or("none"));
    }

    // Declared before the provider, so the backend is there before it and is destroyed after it.
    ApiFixture f;
    MultiGridProvider provider;
    MultiGridTemplate layout;
    QByteArray photoA;
    QByteArray photoB;
    // Half transparent: drawn twice over, it would show darker.
    StitchLayer decoration{encode(solidImage(8, 8, QColor(250, 200, 0, 128))), 90, 190, 8, 8};
    // The defaults let a run succeed; a test replaces a single answer to make one step fail, and
    // may put it back for a second run.
    LoopbackReply stripUploadReply = LoopbackReply::envelope(0, "success", Json::object({{"key", "k-strip"}}));
    LoopbackReply drawAnswer;
    LoopbackReply styleAnswer = LoopbackReply::envelope(0, "success");
    bool uploadsFail = false;
    QString missingKey;
};

// The decoration, once over the white margin of the QR code, in both halves.
bool decorationDrawnOnce(const QImage& strip) {
    // Half of the decoration over white: with alpha 128 of 255, red is 250 * 0.502 + 255 * 0.498 =
    // 252, green 227 and blue 127. Drawn a second time, blue would fall to about 63, far outside
    // the tolerance of 4.
    const QColor once(252, 227, 127);
    // The decoration starts at (90, 190), so (93, 193) lies 3 pixels inside it. The right half
    // repeats the left one 200 pixels further on, hence 293.
    return near(strip.pixelColor(93, 193), once, 4) && near(strip.pixelColor(293, 193), once, 4);
}

// Looks at the folder and not at one run, so files with these prefixes left by an earlier test
// would count too.
QStringList leftoverTempFiles() {
    return QDir(AppPaths::privateTempDir())
        .entryList({"original_*", "stitched_*"}, QDir::Files);
}

}  // namespace

// Qt Test runs the private slots in turn, and one ending in _data supplies the rows for the slot
// of the same name. The upload and print tests build a fresh StripWorld for each row, so counts
// and ids start from zero.
class TestStripUpload : public QObject {
    Q_OBJECT
private slots:
    // The whole way: photos, result, QR code in both halves under the
    // decoration, strip, style; the stages as the result screen sees them.
    void fullRun() {
        StripWorld w;
        w.stitch();
        QStringList stages;
        // The signal can come several times within a stage; only a change of the text is noted, so
        // the list shows the order of the stages and not the number of signals.
        connect(&w.provider, &MultiGridProvider::changed, this, [&] {
            const QString stage = w.provider.uploadStatusText().value_or("none");
            if (stages.isEmpty() || stages.last() != stage) stages << stage;
        });
        QVERIFY(w.run());
        QCOMPARE(w.stateLine(), QString("error=none result=901 draw=d-1 qr=yes synced=yes uploading=no stage=none"));
        QCOMPARE(stages, (QStringList{"准备上传...", "正在上传资源...", "正在生成二维码...", "正在嵌入二维码...",
                                      "正在上传合成图...", "正在提交拼图结果...", "none"}));

        const Json draw = w.f.backend.requestsTo(kDrawPath).value(0).json;
        // The keys stand in the order of the shots, whichever photo arrived first.
        QCOMPARE(jsonDump(draw), QString(R"({"imageList":["k-a","k-b"],"styleId":42})"));
        const Json style = w.f.backend.requestsTo(kStylePath).value(0).json;
        // Here both ids travel as text, although the draw answered with the number 901 and took
        // styleId as the number 42. Comparing the dumped text shows that difference.
        QCOMPARE(jsonDump(style), QString(R"({"resultId":"901","styleId":"42","targetImage":"k-strip"})"));

        // What the upload claims it is: a JPEG of the strip shown; the print
        // keeps the PNG.
        const QByteArray strip = w.uploadedStrip();
        QVERIFY(strip.startsWith("\xFF\xD8\xFF"));
        QVERIFY(w.uploadedTheStripShown());
        QVERIFY(w.provider.resultBytes()->startsWith("\x89PNG"));
        for (const LoopbackRequest& request : w.f.backend.requestsTo(kUploadPath)) {
            if (!isStrip(request)) continue;
            QCOMPARE(request.part("image")->fileName, QString("original.jpg"));
            QCOMPARE(request.part("image")->contentType, QByteArray("image/jpeg"));
        }
        const QImage image = decode(*w.provider.resultBytes());
        // The vertical cut places the 200 x 300 layout twice side by side.
        QCOMPARE(image.size(), QSize(400, 300));
        const QList<QrCodes::Found> codes = QrCodes::read(image);
        QCOMPARE(codes.size(), 2);
        QStringList halves;
        for (const QrCodes::Found& code : codes) {
            QCOMPARE(code.text, kQrText);
            // The area spans x from 90 to 190, so the left code is centred near 140 and the right
            // one near 340. The list is sorted afterwards, as the reader may find them in either
            // order.
            halves << (code.centre.x() < 200 ? "left" : "right");
        }
        halves.sort();
        QCOMPARE(halves, (QStringList{"left", "right"}));
        // The decoration lies over the code's corner.
        QVERIFY2(decorationDrawnOnce(image), qPrintable(colourText(image.pixelColor(93, 193))));
        QVERIFY(leftoverTempFiles().isEmpty());
    }

    void qrArea_data() {
        QTest::addColumn<std::optional<TemplateSlot>>("area");
        QTest::addColumn<bool>("answerHasQr");
        QTest::addColumn<bool>("embedded");
        // A height of 201 differs from the default area by a single pixel, which is enough for the
        // area to count as set.
        QTest::newRow("an area") << std::optional(TemplateSlot{0, 0, 200, 201, true}) << true << true;
        QTest::newRow("the untouched default area")
            << std::optional(TemplateSlot{0, 0, 200, 200, true}) << true << false;
        QTest::newRow("an area without geometry") << std::optional(TemplateSlot{0, 0, 0, 0, false}) << true << false;
        QTest::newRow("no area") << std::optional<TemplateSlot>() << true << false;
        QTest::newRow("no QR code in the answer") << std::optional(TemplateSlot{0, 0, 200, 201, true}) << false << false;
    }
    void qrArea() {
        QFETCH(std::optional<TemplateSlot>, area);
        QFETCH(bool, answerHasQr);
        QFETCH(bool, embedded);
        StripWorld w(area);
        w.drawAnswer = w.drawReply(answerHasQr);
        w.decoration.x = 150;  // clear of the code in every row
        w.decoration.y = 260;
        w.stitch();
        // Taken before the run, because embedding the code replaces the bytes the provider shows.
        const QByteArray preview = *w.provider.resultBytes();
        QVERIFY(w.run());
        QVERIFY(w.provider.synced());
        QCOMPARE(w.stripUploads(), 1);
        // Where no code is embedded, its image is not even fetched.
        QCOMPARE(w.f.backend.requestCount(kQrFile), embedded ? 1 : 0);
        QVERIFY(w.uploadedTheStripShown());
        QCOMPARE(*w.provider.resultBytes() != preview, embedded);
        QCOMPARE(QrCodes::read(decode(*w.provider.resultBytes())).size(), embedded ? 2 : 0);
    }

    // A QR image that cannot be had or read leaves the strip without it; the
    // run goes on.
    void qrImageUnusable_data() {
        // The two rows fail at different steps, and the expected log line tells which: garbage
        // arrives and fails when the layer is drawn, while a 404 already fails the fetch.
        QTest::addColumn<QString>("served");
        QTest::addColumn<QString>("line");
        QTest::newRow("not an image") << "garbage" << "[ImageStitchService] overlayMultipleLayers 渲染单层失败: ";
        QTest::newRow("not found") << "404" << "[MultiGridProvider] ⚠️ 二维码嵌入失败（不影响核心流程）: ";
    }
    void qrImageUnusable() {
        QFETCH(QString, served);
        QFETCH(QString, line);
        StripWorld w;
        w.f.backend.handle(kQrFile, [served](const LoopbackRequest&) {
            return served == "404" ? LoopbackReply::text("no such file", 404) : LoopbackReply::file("garbage", "image/png");
        });
        w.stitch();
        // Both sides are brought to the same format, so the comparison is about colours and not
        // about how the strip was encoded again.
        const QImage preview = decode(*w.provider.resultBytes()).convertToFormat(QImage::Format_RGB32);
        // Starts after the stitch, so that only lines logged during the run are counted.
        ConsoleCapture console;
        QVERIFY(w.run());
        QVERIFY(w.provider.synced());
        QCOMPARE(decode(*w.provider.resultBytes()).convertToFormat(QImage::Format_RGB32), preview);
        QVERIFY(w.uploadedTheStripShown());
        QCOMPARE(console.linesStartingWith(line).size(), 1);
    }

    // The value column is what uploadAndSubmit() returns. It is false when no result was obtained
    // or no strip is there to send, and true once the strip step was reached, even if that step
    // failed. The failure then shows in the error, and the result, draw id and QR code stay. A
    // star in state or requests stands for text or a count that is left open.
    void failures_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("value");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("requests");  // photo uploads, draws, strip uploads, styles
        QTest::newRow("no photos") << "no photos" << false
                                   << "error=没有可上传的照片 result=none draw=none qr=none synced=no uploading=no stage=none"
                                   << "0 0 0 0";
        QTest::newRow("no template") << "no template" << false
                                     << "error=none result=none draw=none qr=none synced=no uploading=no stage=none"
                                     << "0 0 0 0";
        // Both photos are sent before the missing key ends the run, and no draw goes out with an
        // incomplete list.
        QTest::newRow("a photo without key")
            << "missing key" << false
            << "error=部分图片上传失败 result=none draw=none qr=none synced=no uploading=no stage=none" << "2 0 0 0";
        QTest::newRow("photo upload refused by the network")
            << "network" << false << "error=上传出错: * result=none draw=none qr=none synced=no uploading=no stage=none"
            << "* 0 0 0";
        QTest::newRow("draw refused") << "draw refused" << false
                                      << "error=余额不足 result=none draw=none qr=none synced=no uploading=no stage=none"
                                      << "2 1 0 0";
        QTest::newRow("draw refused without message")
            << "draw silent" << false
            << "error=提交生成结果失败 result=none draw=none qr=none synced=no uploading=no stage=none" << "2 1 0 0";
        QTest::newRow("draw data no map")
            << "draw data" << false
            << "error=上传出错: 服务器返回了无法识别的数据 result=none draw=none qr=none synced=no uploading=no stage=none"
            << "2 1 0 0";
        // An id that is neither text nor number makes the answer malformed:
        // no JSON text of it is kept as an id to print with.
        QTest::newRow("draw id a map")
            << "draw id map" << false
            << "error=上传出错: 服务器返回了无法识别的数据 result=none draw=none qr=none synced=no uploading=no stage=none"
            << "2 1 0 0";
        QTest::newRow("result id a list")
            << "result id list" << false
            << "error=上传出错: 服务器返回了无法识别的数据 result=none draw=none qr=none synced=no uploading=no stage=none"
            << "2 1 0 0";
        QTest::newRow("strip upload refused")
            << "strip refused" << true
            << "error=拼图上传失败: 存储已满 result=901 draw=d-1 qr=yes synced=no uploading=no stage=none" << "2 1 1 0";
        QTest::newRow("strip upload without key")
            << "strip keyless" << true
            << "error=拼图上传失败: 服务器未返回文件 Key result=901 draw=d-1 qr=yes synced=no uploading=no stage=none"
            << "2 1 1 0";
        QTest::newRow("style refused")
            << "style refused" << true
            << "error=拼图上传失败: 结果不存在 result=901 draw=d-1 qr=yes synced=no uploading=no stage=none" << "2 1 1 1";
        // The style submit takes a number: sent as 0 it would mark another
        // result, and the strip would pass for synced.
        QTest::newRow("result id that is no number")
            << "style id text" << true
            << "error=拼图上传失败: 结果编号无效: R-77 result=R-77 draw=d-1 qr=yes synced=no uploading=no stage=none"
            << "2 1 0 0";
        // Not an error: the result is kept and the strip can follow in a later run, as
        // resultWithoutQrResumesWithTheStrip shows.
        QTest::newRow("the strip is not stitched yet")
            << "not stitched" << false << "error=none result=901 draw=d-1 qr=yes synced=no uploading=no stage=none"
            << "2 1 0 0";
    }
    void failures() {
        QFETCH(QString, fault);
        QFETCH(bool, value);
        QFETCH(QString, state);
        QFETCH(QString, requests);
        StripWorld w;
        if (fault == "no photos") w.provider.resetShots();
        // Unlike resetShots() above, this also drops the template, and the run then ends without
        // an error message.
        if (fault == "no template") w.provider.reset();
        if (fault == "missing key") w.missingKey = "k-b";
        if (fault == "network") w.uploadsFail = true;
        if (fault == "draw refused") w.drawAnswer = LoopbackReply::envelope(5, "余额不足");
        if (fault == "draw silent") w.drawAnswer = LoopbackReply::json(Json::object({{"code", 5}}));
        if (fault == "draw data") w.drawAnswer = LoopbackReply::envelope(0, "success", Json::array());
        if (fault == "strip refused") w.stripUploadReply = LoopbackReply::envelope(9, "存储已满");
        if (fault == "strip keyless") w.stripUploadReply = LoopbackReply::envelope(0, "success", Json::object());
        if (fault == "style refused") w.styleAnswer = LoopbackReply::envelope(3, "结果不存在");
        // The draw step accepts a text as id and keeps it for printing. The number is required
        // only for the style submit, and the run stops before the strip upload, hence 2 1 0 0.
        if (fault == "style id text") w.drawAnswer = w.drawReply(true, "R-77");
        if (fault == "draw id map") {
            w.drawAnswer = LoopbackReply::envelope(
                0, "success",
                Json::object({{"resultId", 901}, {"drawId", Json::object({{"id", "was a text"}})}}));
        }
        if (fault == "result id list") w.drawAnswer = w.drawReply(true, Json::array({901}));
        if (fault != "not stitched" && fault != "no template") w.stitch();
        // Kept to show below that the strip changed during the run.
        const QByteArray strip = w.provider.resultBytes().value_or("");

        QCOMPARE(w.run(), value);
        const QString line = w.stateLine();
        // The star splits the expected text: what stands before it must open the line and what
        // follows must close it, while the words of the network error between them may vary.
        if (state.contains('*')) QVERIFY2(line.startsWith(state.section('*', 0, 0)) && line.endsWith(state.section('*', 1)), qPrintable(line));
        else QCOMPARE(line, state);
        const QString counts = QStringLiteral("%1 %2 %3 %4")
                                   .arg(w.photoUploads())
                                   .arg(w.f.backend.requestCount(kDrawPath))
                                   .arg(w.stripUploads())
                                   .arg(w.f.backend.requestCount(kStylePath));
        // With a star only the last three counts are compared: * 0 0 0 becomes 0 0 0.
        if (requests.startsWith('*')) QCOMPARE(counts.section(' ', 1), requests.section(' ', 1));
        else QCOMPARE(counts, requests);
        // Nothing is lost: the strip stays for printing, no file stays behind.
        if (fault != "no template" && fault != "not stitched") QVERIFY(w.provider.resultBytes());
        // Goes by the names of the rows: those starting with strip or style fail after the code
        // was embedded. A new row with such a name has to fail that late too.
        if (fault.startsWith("strip") || fault.startsWith("style")) QVERIFY(w.provider.resultBytes() != strip);  // with its QR code
        QVERIFY(leftoverTempFiles().isEmpty());
    }

    // The strip's file on a folder that fills up (a small tmpfs, as root):
    // the write fails with the full disk's words and a file of that name
    // keeps its bytes.
    void aFullDiskFailsTheStripFile() {
        QTemporaryDir dir;
        // Declared after dir and so destroyed before it, while the folder that holds it still
        // exists.
        SmallTmpfs fs(dir.path() + "/tmp");
        SKIP_WITHOUT_TMPFS(fs);
        const QString path = MultiGridProvider::writeTempFile(fs.path(), "strip.jpg", "earlier strip");
        QVERIFY(fs.fill());
        QString error;
        try {
            // Uses the same file name as the first write, on a file system that is now full. If
            // nothing is thrown, error stays empty and the comparison fails.
            MultiGridProvider::writeTempFile(fs.path(), "strip.jpg", QByteArray(5000, 's'));
        } catch (const std::runtime_error& e) {
            error = QString::fromUtf8(e.what());
        }
        QCOMPARE(error, QStringLiteral("存储空间不足"));
        QFile kept(path);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("earlier strip"));
    }

    // After a refused strip upload a new call uploads only the strip again.
    void resumesWithTheStrip() {
        StripWorld w;
        w.stripUploadReply = LoopbackReply::envelope(9, "存储已满");
        w.stitch();
        // True in spite of the refused upload, since the result itself exists; synced() is what
        // tells that the strip is still owed.
        QVERIFY(w.run());
        QVERIFY(!w.provider.synced());
        w.stripUploadReply = LoopbackReply::envelope(0, "success", Json::object({{"key", "k-strip"}}));
        QVERIFY(w.run());
        QCOMPARE(w.stateLine(), QString("error=none result=901 draw=d-1 qr=yes synced=yes uploading=no stage=none"));
        QCOMPARE(w.photoUploads(), 2);
        QCOMPARE(w.f.backend.requestCount(kDrawPath), 1);
        QCOMPARE(w.stripUploads(), 2);
        QVERIFY(w.uploadedTheStripShown());
        // The second run starts from a strip that already has its code. Two codes and a decoration
        // drawn once show that nothing was laid over it again.
        const QImage strip = decode(*w.provider.resultBytes());
        QCOMPARE(QrCodes::read(strip).size(), 2);
        QVERIFY2(decorationDrawnOnce(strip), qPrintable(colourText(strip.pixelColor(93, 193))));

        QVERIFY(w.run());  // all done: nothing more is sent
        QCOMPARE(w.f.backend.requestCount(kUploadPath), 4);
    }

    // The ids belong to the shots: a result without a QR code is not
    // submitted again; the next run only adds the strip.
    void resultWithoutQrResumesWithTheStrip() {
        StripWorld w;
        w.drawAnswer = w.drawReply(false);
        QVERIFY(!w.run());  // not stitched yet: ends after the result
        QCOMPARE(w.provider.resultId().value_or("none"), QString("901"));
        w.stitch();
        QCOMPARE(w.provider.resultId().value_or("none"), QString("901"));
        QVERIFY(w.run());
        QCOMPARE(w.stateLine(), QString("error=none result=901 draw=d-1 qr=none synced=yes uploading=no stage=none"));
        // The first run made the only draw; the second reuses its result id and the photos sent
        // then.
        QCOMPARE(w.f.backend.requestCount(kDrawPath), 1);
        QCOMPARE(w.photoUploads(), 2);
        QCOMPARE(w.stripUploads(), 1);
        QCOMPARE(w.f.backend.requestCount(kStylePath), 1);
    }

    // What ends the shot set ends its result; a new stitch of the same
    // shots keeps it.
    void idsFollowTheShots_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("kept");
        QTest::newRow("stitched again") << "stitch" << true;
        QTest::newRow("retake") << "clearShot" << false;
        QTest::newRow("shots restarted") << "resetShots" << false;
        QTest::newRow("another template") << "selectTemplate" << false;
        QTest::newRow("home") << "reset" << false;
    }
    void idsFollowTheShots() {
        QFETCH(QString, change);
        QFETCH(bool, kept);
        StripWorld w;
        // There is no strip yet, so the run returns false but leaves the result, draw id and QR
        // code that the changes below act on.
        QVERIFY(!w.run());
        w.provider.setSelectedFilterId("lut-1");
        if (change == "stitch") w.stitch();
        else if (change == "clearShot") w.provider.clearShot(1);
        else if (change == "resetShots") w.provider.resetShots();
        else if (change == "selectTemplate") w.provider.selectTemplate(w.layout);
        else w.provider.reset();
        QCOMPARE(w.provider.resultId().has_value(), kept);
        QCOMPARE(w.provider.drawId().has_value(), kept);
        QCOMPARE(w.provider.qrCodeUrl().has_value(), kept);
        // The filter does not follow the ids everywhere: a retake of one shot drops the result but
        // keeps the chosen filter, while the other changes that drop the ids set it back to
        // original.
        QCOMPARE(w.provider.selectedFilterId(), QString(kept || change == "clearShot" ? "lut-1" : "original"));
        // The rest needs a dropped result. Shots are added only until there are two again, and
        // after reset() the template must be selected first.
        if (kept) return;
        // A new result for the new shots: the photos go up again.
        if (change == "reset") w.provider.selectTemplate(w.layout);
        while (w.provider.shotCursor() < 2) w.provider.addShot(MultiGridPhoto{w.photoA, "t"});
        QVERIFY(!w.run());
        QCOMPARE(w.f.backend.requestCount(kDrawPath), 2);
    }

    // A retake while the photos upload ends that run: its answer would
    // name the old shots.
    void retakeDuringTheRun() {
        StripWorld w;
        // The task runs up to its first wait as soon as it is called, so isUploading() is true
        // before any event is handled.
        QCoro::Task<bool> run = w.provider.uploadAndSubmit();
        QVERIFY(w.provider.isUploading());
        w.provider.clearShot(0);
        QVERIFY(!w.provider.isUploading());
        // The abandoned task still has to be run to its end; it returns false and must leave no
        // result id behind.
        QCOMPARE(w.f.run(std::move(run)).value, std::optional<bool>(false));
        QVERIFY(!w.provider.resultId());
    }

    void secondCallWhileRunning() {
        StripWorld w;
        w.stitch();
        QCoro::Task<bool> first = w.provider.uploadAndSubmit();
        QVERIFY(w.provider.isUploading());
        // The second call is answered with true while the first is under way, and sends nothing of
        // its own: the counts below stay at two photos and one draw.
        const auto second = w.f.run(w.provider.uploadAndSubmit());
        QCOMPARE(second.value, std::optional<bool>(true));
        QVERIFY(w.f.run(std::move(first)).value.value_or(false));
        QCOMPARE(w.photoUploads(), 2);
        QCOMPARE(w.f.backend.requestCount(kDrawPath), 1);
    }

    // A reset while photos upload ends the run: nothing of it lands later.
    void resetDuringTheRun() {
        StripWorld w;
        w.stitch();
        QCoro::Task<bool> run = w.provider.uploadAndSubmit();
        w.provider.reset();
        const auto outcome = w.f.run(std::move(run));
        QCOMPARE(outcome.value, std::optional<bool>(false));
        QCOMPARE(w.stateLine(), QString("error=none result=none draw=none qr=none synced=no uploading=no stage=none"));
        // Photos may already have reached the backend, but the draw that would create a result is
        // not sent after the reset.
        QCOMPARE(w.f.backend.requestCount(kDrawPath), 0);
        QVERIFY(leftoverTempFiles().isEmpty());
    }

    // A new stitch while the strip uploads: the new strip goes up in its
    // place and only it is submitted as the result's picture.
    void restitchDuringTheStripUpload() {
        StripWorld w;
        w.stitch();
        bool restitched = false;
        connect(&w.provider, &MultiGridProvider::changed, this, [&] {
            // The flag limits this to one new stitch. stitch() changes the provider from within
            // its own signal, and the second strip upload shows the same stage again, so without
            // the flag the strip would be replaced over and over.
            if (!restitched && w.provider.uploadStatusText() == QString("正在上传合成图...")) {
                restitched = true;
                w.stitch();
            }
        });
        QVERIFY(w.run());
        QVERIFY(restitched);
        QCOMPARE(w.stateLine(), QString("error=none result=901 draw=d-1 qr=yes synced=yes uploading=no stage=none"));
        QCOMPARE(w.photoUploads(), 2);
        QCOMPARE(w.f.backend.requestCount(kDrawPath), 1);
        QCOMPARE(w.stripUploads(), 2);
        QCOMPARE(w.f.backend.requestCount(kStylePath), 1);
        // The style submit came after the second strip.
        QStringList order;
        for (const LoopbackRequest& request : w.f.backend.requests()) {
            if (request.path == kStylePath) order << "style";
            else if (request.path == kUploadPath && isStrip(request)) order << "strip";
        }
        // A single style submit, after both strips: the upload of the replaced strip does not lead
        // to one.
        QCOMPARE(order, (QStringList{"strip", "strip", "style"}));
        QVERIFY(w.uploadedTheStripShown());
        // The strip from the new stitch carried no code, so finding two shows that it was embedded
        // again before the upload.
        QCOMPARE(QrCodes::read(decode(*w.provider.resultBytes())).size(), 2);
    }

    // printId wins over id, so the row with 55 and 9 gives 55, and id is used when it stands
    // alone. A success without data still counts as sent, just without a print id. Without a
    // result no request goes out at all.
    void printTask_data() {
        QTest::addColumn<QString>("answer");  // JSON, or "network"
        QTest::addColumn<bool>("withResult");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<QString>("state");
        QTest::newRow("no result") << R"({"code":0})" << false << false << "sent=no id=none error=none requests=0";
        QTest::newRow("print id") << R"({"code":0,"data":{"printId":55,"id":9}})" << true << true
                                  << "sent=yes id=55 error=none requests=1";
        QTest::newRow("id") << R"({"code":0,"data":{"id":"p-9"}})" << true << true << "sent=yes id=p-9 error=none requests=1";
        QTest::newRow("no data") << R"({"code":0})" << true << true << "sent=yes id=none error=none requests=1";
        QTest::newRow("refused") << R"({"code":4,"message":"打印机离线"})" << true << false
                                 << "sent=no id=none error=打印机离线 requests=1";
        QTest::newRow("refused silently") << R"({"code":4})" << true << false
                                          << "sent=no id=none error=提交打印失败 requests=1";
        QTest::newRow("network") << "network" << true << false << "sent=no id=none error=打印出错: * requests=1";
    }
    void printTask() {
        QFETCH(QString, answer);
        QFETCH(bool, withResult);
        QFETCH(bool, sent);
        QFETCH(QString, state);
        StripWorld w;
        w.f.backend.script(kPrintPath, {answer == "network" ? LoopbackReply::withFault(LoopbackReply::Fault::CloseWithoutAnswer)
                                                             : LoopbackReply::text(answer.toUtf8(), 200, "application/json")});
        if (withResult) {
            QVERIFY(!w.run());  // the result, without a strip yet
        }
        // Created after the run, so that it counts only the signals of the print submission.
        QSignalSpy spy(&w.provider, &MultiGridProvider::changed);
        const auto outcome = w.f.run(w.provider.submitPrintTask(3));
        QCOMPARE(outcome.value, std::optional<bool>(sent));
        QVERIFY(!w.provider.isSubmittingPrint());
        const QString line = QStringLiteral("sent=%1 id=%2 error=%3 requests=%4")
                                 .arg(w.provider.printSent() ? "yes" : "no", w.provider.printId().value_or("none"),
                                      w.provider.errorMessage().value_or("none"))
                                 .arg(w.f.backend.requestCount(kPrintPath));
        if (state.contains('*')) QVERIFY2(line.startsWith(state.section('*', 0, 0)), qPrintable(line));
        else QCOMPARE(line, state);
        if (withResult) {
            // The ids go out as text and the page count as a number.
            QCOMPARE(jsonDump(w.f.backend.requestsTo(kPrintPath).value(0).json),
                     QString(R"({"resultId":"901","drawId":"d-1","printPages":3})"));
            // One submission signals exactly two changes, whether it succeeds, is refused or loses
            // the network.
            QCOMPARE(spy.count(), 2);
        }
    }

    // A print answer that arrives after the guest went home changes nothing.
    void printAnswerAfterReset() {
        StripWorld w;
        w.f.backend.script(kPrintPath, {LoopbackReply::envelope(0, "success", Json::object({{"printId", 5}}))});
        QVERIFY(!w.run());
        QCoro::Task<bool> print = w.provider.submitPrintTask(1);
        w.provider.reset();
        // The backend answers with success, yet the task returns false, because the reset came
        // while it was waiting.
        QCOMPARE(w.f.run(std::move(print)).value, std::optional<bool>(false));
        QVERIFY(!w.provider.printSent() && !w.provider.printId() && !w.provider.isSubmittingPrint());
    }
};

LUMORA_TEST_MAIN(TestStripUpload)
#include "tst_strip_upload.moc"
