/*
 * Runs the photo generation of a WeddingProvider against a fake backend: upload of the capture,
 * submission of the render job, polling, download of the layers, local composition and the
 * background upload of the result. A Pipeline object bundles the backend, its default answers and
 * a provider that is ready to generate; a test then changes one thing and checks fields, requests
 * and pixels. Waits are measured on the fixture's fake clock. Some handlers change the session
 * from inside a request, which places a cancel or reset at an exact point. The test without a
 * private temporary folder has to run before a Pipeline exists.
 */
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QScopeGuard>
#include <QSignalSpy>

#include "api/api_fixture.h"
#include "app/app_paths.h"
#include "app/json_text.h"
#include "app/network_image_cache.h"
#include "session/wedding_provider.h"
#include "session_fixture.h"
#include "support/test_main.h"

namespace {

const QString kCollectPath = QStringLiteral("/api/app/b/product/image/collect/original");
const QString kDrawPath = QStringLiteral("/api/app/b/product/image/draw/submit");
const QString kStatusPath = QStringLiteral("/api/app/b/product/image/result/draw/list");
const QString kUploadPath = QStringLiteral("/api/app/b/file/upload/image/original");
const QString kMergePath = QStringLiteral("/api/app/b/product/image/result/style/submit");

// The layers have plain colours that lie much further apart than the tolerance of near(). One
// pixel is then enough to tell which layer is on top at that place.
const QColor kAiColour(220, 30, 30);
const QColor kPhotoColour(30, 160, 60);
const QColor kFrameColour(40, 60, 200);

// Takes a QString so that fixtures can be put together with arg(). A malformed text ends the run
// through qFatal, as a test could not give a meaningful result with it.
Json parse(const QString& text) {
    Json value = Json::parse(text.toStdString(), nullptr, false);
    if (value.is_discarded()) qFatal("bad fixture JSON: %s", qPrintable(text));
    return value;
}

// Gives an encoded image of a single colour, so scaling it in the composite does not change what a
// pixel check expects.
QByteArray solid(const QColor& colour, int w, int h, const char* format) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(colour);
    return encodeImage(image, format);
}

// A frame of 12 x 18 pixels, transparent but for a one-pixel border.
QByteArray borderFrame() {
    // The template is 120 x 180, ten times this size, so the border covers about 10 pixels there.
    // A check at (3, 3) hits the frame, and one at (60, 60) sees through it.
    QImage image(12, 18, QImage::Format_ARGB32);
    image.fill(kFrameColour);
    QPainter p(&image);
    // Source mode replaces the pixels together with their alpha. With the default mode, painting a
    // transparent colour would leave the fill as it was and the frame would hide everything.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(QRect(1, 1, 10, 16), Qt::transparent);
    // PNG is needed here because JPEG has no alpha channel and would lose the opening.
    return encodeImage(image, "PNG");
}

// The render item the status query lists, with a status given as JSON text.
Json renderItem(const QString& status) {
    // The result id is a number while the draw id is text, and both picture addresses lack an
    // origin. The provider has to turn the id into text and complete the addresses, as the checks
    // after a success show.
    Json item = parse(R"({"resultId": 77, "drawId": "d-9", "targetImage": "/files/ai.jpg",
                          "qrcodeUrl": "/files/qr.png"})");
    // The status is parsed as JSON so that it can be a number, a text or a map. A text status
    // therefore needs its own quotes in the argument.
    item["drawStatus"] = parse(status);
    return item;
}

// One scripted status answer: "1", "2" (a number), "FINISHED" (a text),
// "map2", "fail" ({"code": 3, "msg": "x"}), "unlisted", "throw" (a server
// failure the request core raises).
LoopbackReply statusAnswer(const QString& token) {
    if (token == "throw")
        return LoopbackReply::json(parse(R"({"code": 500, "message": "down"})"), 500);
    // The answer is successful but lists another result, so the poll has to treat it as "not ready
    // yet" and go on.
    if (token == "unlisted") return LoopbackReply::envelope(0, "ok", parse(R"([{"resultId": 5}])"));
    // The request is accepted and left without a reply, so the time-outs of the client decide how
    // it ends.
    if (token == "stall") return LoopbackReply::withFault(LoopbackReply::Fault::NeverAnswer);
    QString status = token;
    // The tokens below stand for JSON that would be awkward in a table row. Any other token, such
    // as "1" or "2", is used as the status itself.
    if (token == "FINISHED") status = R"("FINISHED")";
    if (token == "map2") status = R"({"code": 2})";
    if (token == "fail") status = R"({"code": 3, "msg": "x"})";
    return LoopbackReply::envelope(0, "ok", Json::array({renderItem(status)}));
}

// The booth's world for one generation: the fake backend serves the render
// job, its status, the layer images and the composite's upload.
struct Pipeline {
    // Sets up a run that succeeds once a status answer is scripted. Tests replace single answers
    // afterwards, so the status path is the one thing a generating test must supply itself.
    Pipeline() {
        f.backend.serveFile("/files/ai.jpg", solid(kAiColour, 20, 30, "JPG"), "image/jpeg");
        f.backend.serveFile("/files/frame.png", borderFrame(), "image/png");
        f.backend.serveFile("/files/qr.png", solid(Qt::black, 4, 4, "PNG"), "image/png");
        f.backend.serveFile("/files/deco.png", solid(Qt::yellow, 4, 4, "PNG"), "image/png");
        f.backend.script(kDrawPath,
                         {LoopbackReply::envelope(0, "ok", parse(R"({"resultId": 77})"))});
        f.backend.script(kUploadPath,
                         {LoopbackReply::envelope(0, "ok", parse(R"({"key": "key-1"})"))});
        f.backend.script(kMergePath, {LoopbackReply::envelope(0, "ok")});
        // The provider's own start-up notification goes out before the test.
        QCoreApplication::processEvents();
        // The private temporary folder is shared by all tests of the process, so its present
        // content is noted to leave it out later.
        filesBefore = QDir(AppPaths::privateTempDir()).entryList(QDir::Files);
        provider.setCapturedPhoto(solid(kPhotoColour, 30, 30, "JPG"), {}, QImage(), 30);
        // The upload id is set directly, so a generation can start without sending the capture
        // first. Tests of the upload itself remove it again.
        WeddingProviderTestAccess::setUploadImageId(provider, QStringLiteral("upload-1"));
        // The model id is text made of digits, which is accepted. The "bad model id" variation
        // shows that text without a number is refused.
        provider.setSelectedModel(parse(R"({"modelId": "700"})"));
        // One slot at (12, 18) of 96 x 100, so the render covers x 12 to 108 and y 18 to 118 of
        // the template.
        provider.setSelectedStyle(
            style(R"([{"location": {"x": 12, "y": 18}, "size": {"width": 96, "height": 100}}])"));
    }

    // A 120 x 180 style with the frame, a decoration and a QR area; its
    // grid list as JSON text.
    Json style(const QString& gridList,
               const QString& qrArea =
                   R"({"location": {"x": 80, "y": 140}, "size": {"width": 30, "height": 30}})") {
        // The backend's origin is known only at run time, so the addresses are filled in here. The
        // three-argument arg() replaces its markers in one pass, so a "%" inside an inserted text
        // is not taken for another marker.
        const QString origin = f.backend.origin();
        return parse(QStringLiteral(
                         R"({"styleId": 900, "size": {"width": 120, "height": 180}, "gridList": %1,
                        "styleImageUrl": "%2/files/frame.png",
                        "imageList": [{"url": "%2/files/deco.png", "location": {"x": 10, "y": 150},
                                       "size": {"width": 20, "height": 20}}],
                        "extConfig": {"wxQrcode": %3}})")
                         .arg(gridList, origin, qrArea));
    }

    // Answers are handed out in order and the last one repeats: the time-out row gives a single
    // "1" and still expects 30 requests.
    void scriptStatuses(const QStringList& tokens) {
        QList<LoopbackReply> replies;
        for (const QString& token : tokens) replies << statusAnswer(token);
        f.backend.script(kStatusPath, replies);
    }

    // Runs a whole generation on the fixture's loop. An empty optional means that no value came
    // back, which is different from a generation that returned false.
    std::optional<bool> generate() { return f.run(provider.generateAiPhoto()).value; }

    // Without a composite this returns a null image, whose size fails the comparison instead of an
    // empty optional being read.
    QImage composite() const {
        return provider.stitchedBytes() ? QImage::fromData(*provider.stitchedBytes()) : QImage();
    }
    // The booth's private temporary files this test made (the folder lives
    // for the whole process).
    QStringList privateTempFiles() const {
        // Subtracts the files that were there at the start, so leftovers of an earlier test are
        // not blamed on this one.
        QStringList made = QDir(AppPaths::privateTempDir()).entryList(QDir::Files);
        for (const QString& old : filesBefore) made.removeAll(old);
        return made;
    }

    // Members are built in this order and destroyed in reverse. The provider therefore starts
    // after the fixture with its backend is up, and goes before it.
    ApiFixture f;
    WeddingProvider provider;
    QStringList filesBefore;
};

// Compares channel by channel. Some tolerance is needed because the pictures pass through lossy
// JPEG, which shifts plain colours a little.
bool near(const QColor& a, const QColor& b, int tolerance = 16) {
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance &&
           qAbs(a.blue() - b.blue()) <= tolerance;
}

}  // namespace

// Qt Test runs the private slots in the order of their declaration, which matters here: the first
// test needs a process in which the private temporary folder has not been made yet.
class TestGenerationPipeline : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { AppPaths::applyIdentity(); }

    // First of all: the private temporary folder, once made, lasts for the
    // process. A folder that cannot be made fails the upload before anything
    // is written or sent.
    void noPrivateTempFolder_data() {
        QTest::addColumn<bool>("composite");
        QTest::newRow("the capture") << false;
        QTest::newRow("the composite") << true;
    }
    // Uses a bare ApiFixture because the constructor of Pipeline asks for the private temporary
    // folder and would create it.
    void noPrivateTempFolder() {
        QFETCH(bool, composite);
        ApiFixture f;
        WeddingProvider provider;
        provider.setCapturedPhoto(solid(kPhotoColour, 30, 30, "JPG"), {}, QImage(), 30);
        provider.setSelectedStyle(parse(R"({"styleId": 900})"));
        f.backend.script(kUploadPath,
                         {LoopbackReply::envelope(0, "ok", parse(R"({"key": "key-1"})"))});
        // The temporary path is pointed at a regular file. No folder can be created below a file,
        // so making the private folder has to fail, whatever rights the process has.
        const QString blocker = QDir(f.home.path()).filePath("a-file");
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        const QByteArray oldTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", blocker.toUtf8());
        // A failing check returns from the function early, so the variable is restored by a guard
        // and not at the end. An unset variable reads as empty and is unset again.
        const auto restore = qScopeGuard([&] {
            if (oldTmp.isEmpty()) {
                qunsetenv("TMPDIR");
            } else {
                qputenv("TMPDIR", oldTmp);
            }
        });
        // Checks the precondition: had the folder been made earlier, its path would still be
        // returned here and the rest would prove nothing.
        QVERIFY2(AppPaths::privateTempDir().isEmpty(),
                 "the private temporary folder was made before this test");

        ConsoleCapture console;
        const QString expected = QStringLiteral("cannot create the private temporary folder");
        if (composite) {
            QVERIFY(f.run(provider.backgroundUploadStitched(solid(kAiColour, 4, 4, "JPG"), 900,
                                                            QStringLiteral("77")))
                        .done);
            // The background upload has no caller waiting for its result, so the failure is
            // expected on the console. The upload of the capture reports through its return value
            // and the error text instead.
            QCOMPARE(console
                         .linesStartingWith(
                             "[BackgroundUpload] ❌ Error during background upload: " + expected)
                         .size(),
                     1);
            QCOMPARE(f.backend.requestCount(kUploadPath), 0);
            QVERIFY(!provider.isMergeDone());
        } else {
            QCOMPARE(f.run(provider.uploadCapturedPhoto()).value, std::optional<bool>(false));
            QCOMPARE(provider.errorMessage().value_or("null"), expected);
            QCOMPARE(f.backend.requestCount(kCollectPath), 0);
        }
        // An empty folder name joined with "/" and a file name would point to the root folder, so
        // the test looks for stray files there.
        QVERIFY(QDir("/").entryList({"capture_*", "stitched_*"}, QDir::Files).isEmpty());
    }

    // One generation per row: the status answers in order, one variation of
    // the session or the backend, and what the session holds afterwards.
    void generation_data() {
        // The first poll comes 1 s after the submit and later ones follow 2 s apart. Three quick
        // answers therefore end at 1 + 2 + 2 = 5 s, and one answer at 1 s.
        QTest::addColumn<QStringList>("statuses");
        QTest::addColumn<QString>("variation");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("error");  // "null": none; "*": any text
        QTest::addColumn<int>("statusRequests");
        QTest::addColumn<int>("elapsedMs");  // -1: not checked
        // Covers two reasons to keep waiting, a result that is not listed and one still running,
        // before the final status comes.
        QTest::newRow("not listed, running, then a number 2")
            << QStringList{"unlisted", "1", "2"} << "" << true << "null" << 3 << 5000;
        QTest::newRow("the text FINISHED")
            << QStringList{"FINISHED"} << "" << true << "null" << 1 << 1000;
        QTest::newRow("a map with code 2")
            << QStringList{"map2"} << "" << true << "null" << 1 << 1000;
        QTest::newRow("failed on the server: its msg")
            << QStringList{"fail"} << "" << false << "x" << 1 << 1000;
        QTest::newRow("30 answers without a final status: timed out after 1 s + 29 x 2 s")
            << QStringList{"1"} << "" << false << "Generation timed out." << 30 << 59000;
        // Every status request may be re-sent and wait; the whole render wait
        // ends 3 minutes after the submit, with the request core's time-out.
        QTest::newRow("status requests that never answer: failed 3 min after the submit")
            << QStringList{"stall"} << "" << false << "网络请求超时，请检查联网状态后重试" << 12
            << WeddingProvider::kRenderWaitMs;
        // The four silent requests are one poll with its repeats. Of the 66 s, 1 s comes before
        // the first poll and 2 s before the next, which leaves 63 s for the repeats.
        QTest::newRow("one poll that never answers, then finished within the 3 min")
            << QStringList{"stall", "stall", "stall", "stall", "2"} << "" << true << "null" << 5
            << 66000;
        // A server failure during one poll does not end the generation: the next poll, 2 s later,
        // finishes it.
        QTest::newRow("a failed request, then finished")
            << QStringList{"throw", "2"} << "" << true << "null" << 2 << 3000;
        QTest::newRow("cancel during the poll") << QStringList{"1"} << "cancel in poll" << false
                                                << "Polling cancelled by user." << 1 << 1000;
        // The cancel arrives while the submit is still in flight. It has to be noticed before the
        // first wait, hence no status request and no time passed.
        QTest::newRow("cancel during the draw submission: no status request")
            << QStringList{"2"} << "cancel in submit" << false << "Polling cancelled by user." << 0
            << 0;
        // An empty id cannot be polled for, so the generation must stop right after the submit
        // instead of waiting for the time-out.
        QTest::newRow("empty result id: no status request")
            << QStringList{"2"} << "empty result id" << false << " 服务器未返回结果 ID" << 0 << 0;
        // An id that is neither text nor number makes the answer malformed.
        QTest::newRow("draw answer with a result id that is a list")
            << QStringList{"2"} << "result id list" << false << " 服务器返回了无法识别的数据" << 0
            << 0;
        // The status is final, but the record with it is malformed. The generation fails after one
        // request instead of taking over a map as the draw id.
        QTest::newRow("finished with a draw id that is a map")
            << QStringList{"2"} << "draw id map" << false << " 服务器返回了无法识别的数据" << 1
            << -1;
        QTest::newRow("draw refused")
            << QStringList{"2"} << "draw refused" << false << "余额不足" << 0 << 0;
        QTest::newRow("draw refused without a message")
            << QStringList{"2"} << "draw refused silently" << false << "提交失败" << 0 << 0;
        // The id is converted before anything is sent, so this fails with no time passed. The
        // wording is left open by "*".
        QTest::newRow("model id that is no number")
            << QStringList{"2"} << "bad model id" << false << "*" << 0 << 0;
        QTest::newRow("finished without a picture")
            << QStringList{"2"} << "no target image" << false << "无法从服务器响应中提取目标图片"
            << 1 << -1;
        // This particular area means that no QR code is drawn. The session still learns the
        // address of the code, but its picture is not requested.
        QTest::newRow("QR area 0, 0, 200, 200: no QR request")
            << QStringList{"2"} << "default qr area" << true << "null" << 1 << -1;
        QTest::newRow("one slot of width 0: the template's size at the slot")
            << QStringList{"2"} << "slot width 0" << true << "null" << 1 << -1;
        QTest::newRow("two slots: photo in the first, AI in the second")
            << QStringList{"2"} << "two slots" << true << "null" << 1 << -1;
        QTest::newRow("no slots: the style's image keys")
            << QStringList{"2"} << "no slots" << true << "null" << 1 << -1;
        // The frame is optional and the render is not. A missing frame gives a composite without
        // it, whereas a missing render, in the next row, fails the generation.
        QTest::newRow("frame 404: made without it")
            << QStringList{"2"} << "frame 404" << true << "null" << 1 << -1;
        QTest::newRow("AI image 404: failed")
            << QStringList{"2"} << "ai 404" << false << "*" << 1 << -1;
        // A width of 0 has a meaning, the template's size, but a negative one leaves no area to
        // draw in, so no composite can be made.
        QTest::newRow("AI box of a negative size: no composite")
            << QStringList{"2"} << "negative slot" << false << "拼图失败，无法生成合成图" << 1
            << -1;
        // A reset must not look like a failure: the call returns false, but the new session shows
        // no error text.
        QTest::newRow("session reset during the poll: nothing written")
            << QStringList{"1", "2"} << "reset in poll" << false << "null" << 1 << -1;
        QTest::newRow("session reset during the layer download: nothing written")
            << QStringList{"2"} << "reset in download" << false << "null" << 1 << -1;
    }
    void generation() {
        QFETCH(QStringList, statuses);
        QFETCH(QString, variation);
        QFETCH(bool, ok);
        QFETCH(QString, error);
        QFETCH(int, statusRequests);
        QFETCH(int, elapsedMs);
        Pipeline p;
        QVERIFY(p.f.started);
        p.scriptStatuses(statuses);
        WeddingProvider& provider = p.provider;
        FakeBackend& backend = p.f.backend;
        // The second slot spans x 70 to 110 and y 20 to 80, clear of the first one, which ends at
        // x 50.
        const QString slot1 =
            R"({"location": {"x": 70, "y": 20}, "size": {"width": 40, "height": 60}})";
        // A handler set here takes the place of the answer scripted for the same path. Acting
        // inside the handler puts the change in the middle of the request, before its answer
        // arrives.
        if (variation == "cancel in poll") {
            backend.handle(kStatusPath, [&](const LoopbackRequest&) {
                WeddingProviderTestAccess::setCancelled(provider, true);
                return statusAnswer("1");
            });
        } else if (variation == "cancel in submit") {
            backend.handle(kDrawPath, [&](const LoopbackRequest&) {
                WeddingProviderTestAccess::setCancelled(provider, true);
                return LoopbackReply::envelope(0, "ok", parse(R"({"resultId": 77})"));
            });
        } else if (variation == "empty result id") {
            backend.handle(kDrawPath, [](const LoopbackRequest&) {
                return LoopbackReply::envelope(0, "ok", parse(R"({"resultId": ""})"));
            });
        } else if (variation == "result id list") {
            backend.handle(kDrawPath, [](const LoopbackRequest&) {
                return LoopbackReply::envelope(0, "ok", parse(R"({"resultId": [77]})"));
            });
        } else if (variation == "draw id map") {
            Json item = renderItem("2");
            // The status is final and the picture is present, so the draw id is the one thing
            // wrong with this record.
            item["drawId"] = parse(R"({"id": "was a text"})");
            backend.handle(kStatusPath, [item](const LoopbackRequest&) {
                return LoopbackReply::envelope(0, "ok", Json::array({item}));
            });
        } else if (variation == "draw refused") {
            backend.handle(kDrawPath, [](const LoopbackRequest&) {
                return LoopbackReply::envelope(5, "余额不足");
            });
        } else if (variation == "draw refused silently") {
            backend.handle(kDrawPath, [](const LoopbackRequest&) {
                return LoopbackReply::json(parse(R"({"code": 5})"));
            });
        } else if (variation == "bad model id") {
            provider.setSelectedModel(parse(R"({"modelId": "seven"})"));
        } else if (variation == "no target image") {
            Json item = renderItem("2");
            item.erase("targetImage");
            backend.handle(kStatusPath, [item](const LoopbackRequest&) {
                return LoopbackReply::envelope(0, "ok", Json::array({item}));
            });
        } else if (variation == "default qr area") {
            provider.setSelectedStyle(p.style(
                R"([])",
                R"({"location": {"x": 0, "y": 0}, "size": {"width": 200, "height": 200}})"));
        } else if (variation == "slot width 0") {
            // The height of 40 is given although the width is 0. The pixel checks further down
            // show that the height is ignored too.
            provider.setSelectedStyle(p.style(
                R"([{"location": {"x": 12, "y": 18}, "size": {"width": 0, "height": 40}}])"));
        } else if (variation == "two slots") {
            provider.setSelectedStyle(p.style(
                QStringLiteral(
                    R"([{"location": {"x": 10, "y": 20}, "size": {"width": 40, "height": 60}}, %1])")
                    .arg(slot1)));
        } else if (variation == "no slots") {
            // No size of its own: the template keeps no slot, and the box at
            // the style's image location takes the template's size.
            Json style = p.style("[]");
            style["imageLocation"] = parse(R"({"x": 30, "y": 30})");
            provider.setSelectedStyle(style);
        } else if (variation == "frame 404") {
            Json style = p.style(
                R"([{"location": {"x": 12, "y": 18}, "size": {"width": 96, "height": 100}}])");
            // Nothing is served under this name, so the backend answers 404 for the frame alone.
            style["styleImageUrl"] = (backend.origin() + "/files/missing-frame.png").toStdString();
            provider.setSelectedStyle(style);
        } else if (variation == "ai 404") {
            Json item = renderItem("2");
            item["targetImage"] = "/files/missing-ai.jpg";
            backend.handle(kStatusPath, [item](const LoopbackRequest&) {
                return LoopbackReply::envelope(0, "ok", Json::array({item}));
            });
        } else if (variation == "negative slot") {
            provider.setSelectedStyle(p.style(
                R"([{"location": {"x": 12, "y": 18}, "size": {"width": -5, "height": 40}}])"));
        } else if (variation == "reset in poll") {
            backend.handle(kStatusPath, [&](const LoopbackRequest&) {
                // The answer that follows says "finished", so the old generation has everything it
                // needs to go on and must be stopped by the change of session.
                provider.resetSession();
                return statusAnswer("2");
            });
        } else if (variation == "reset in download") {
            backend.handle("/files/ai.jpg", [&](const LoopbackRequest&) {
                // By now the status has been read and the layers are being fetched. The reply is a
                // valid picture, so no download error can hide a missing session check.
                provider.resetSession();
                return LoopbackReply::file(solid(kAiColour, 20, 30, "JPG"), "image/jpeg");
            });
        }
        // Taken before the run because the tests compare with the state at the start: a reset must
        // raise the counter by exactly one.
        const int counterBefore = provider.sessionCounter();
        const qsizetype recentBefore = provider.recentResults().size();

        ConsoleCapture console;
        const std::optional<bool> result = p.generate();
        QVERIFY(result.has_value());
        QCOMPARE(*result, ok);
        QCOMPARE(backend.requestCount(kStatusPath), statusRequests);
        if (elapsedMs >= 0) QCOMPARE(p.f.loop.elapsedFakeMs(), qint64(elapsedMs));
        if (error == "*") {
            QVERIFY(!provider.errorMessage().value_or("").isEmpty());
        } else {
            QCOMPARE(provider.errorMessage().value_or("null"), error);
        }
        // Back to idle on every way out.
        QVERIFY(!provider.isGenerating());
        // These three are checked for each row, since a flag left behind would block the screen or
        // cancel the next generation.
        QVERIFY(!provider.generationStep());
        QVERIFY(!provider.isCancelled());

        if (variation.startsWith("reset in")) {
            // The old generation left nothing in the new session.
            QCOMPARE(provider.sessionCounter(), counterBefore + 1);
            QVERIFY(!provider.stitchedBytes());
            QVERIFY(!provider.resultId());
            QVERIFY(!provider.qrcodeUrl());
            QVERIFY(!provider.aiImageUrl());
            QCOMPARE(provider.recentResults().size(), recentBefore);
            // The condition never holds, so this simply lets the loop run on for a while. A
            // background upload started by mistake would show up in the count after it.
            p.f.loop.runUntil([] { return false; }, 200);
            QCOMPARE(backend.requestCount(kUploadPath), 0);
            return;
        }
        if (!ok) {
            QVERIFY(!provider.stitchedBytes());
            QCOMPARE(provider.recentResults().size(), recentBefore);
            // The photo and its upload stay for a retry.
            QCOMPARE(provider.uploadImageId().value_or(""), QString("upload-1"));
            QVERIFY(provider.photoBytes() && !provider.photoBytes()->isEmpty());
            return;
        }

        // A success: the fields, the record, the composite and its upload.
        QCOMPARE(provider.resultId().value_or(""), QString("77"));
        QCOMPARE(provider.drawId().value_or(""), QString("d-9"));
        // The backend sent an address without an origin; the provider must complete it, as other
        // code cannot load it otherwise.
        QCOMPARE(provider.aiImageUrl().value_or(""), backend.origin() + "/files/ai.jpg");
        QCOMPARE(provider.qrcodeUrl().value_or(""), backend.origin() + "/files/qr.png");
        QCOMPARE(provider.recentResults().size(), recentBefore + 1);
        const Json& record = provider.recentResults().first();
        // The history record carries the composite itself as binary data and no picture address,
        // so it can be shown without another download.
        QCOMPARE(jsonTextForm(record["resultId"]), QString("77"));
        QCOMPARE(jsonTextForm(record["drawId"]), QString("d-9"));
        QVERIFY(!presentValue(record, "imageUrl"));
        QVERIFY(record["stitchedBytes"].is_binary());
        const Json draw = backend.requestsTo(kDrawPath).first().json;
        // Comparing the whole text also checks the types: the three ids go out as text, while the
        // category is a number.
        QCOMPARE(
            QString::fromStdString(draw.dump()),
            QString(R"({"uploadImageId":"upload-1","modelId":"700","gender":1,"styleId":"900"})"));

        const QImage image = p.composite();
        QCOMPARE(image.size(), QSize(120, 180));
        // (60, 60) lies inside the single slot. With two slots it falls into the gap between x 50
        // and 70, where the white ground shows.
        QVERIFY(near(image.pixelColor(60, 60),
                     variation == "two slots" ? QColor(Qt::white) : kAiColour));
        QCOMPARE(backend.requestCount("/files/qr.png"), variation == "default qr area" ? 0 : 1);
        // (95, 155) is the middle of the QR area, which starts at (80, 140) and measures 30 x 30.
        // The decoration is checked at its middle in the same way.
        if (variation != "default qr area") QVERIFY(near(image.pixelColor(95, 155), Qt::black));
        QVERIFY(near(image.pixelColor(20, 160), Qt::yellow));
        if (variation == "frame 404") {
            // Without the frame the corner shows the white ground. The console has to name the
            // missing layer, as the generation itself reports success.
            QVERIFY(near(image.pixelColor(3, 3), Qt::white));
            QVERIFY(
                !console.linesStartingWith("[LocalStitch] Failed to get styleImageUrl").isEmpty());
        } else {
            QVERIFY(near(image.pixelColor(3, 3), kFrameColour));
        }
        if (variation == "slot width 0") {
            // The box takes the template's 120 x 180 at (12, 18).
            QVERIFY(near(image.pixelColor(100, 120), kAiColour));
            QVERIFY(near(image.pixelColor(60, 16), Qt::white));
        }
        if (variation == "two slots") {
            // Both points are the middle of their slot: (30, 50) in the first and (90, 50) in the
            // second.
            QVERIFY(near(image.pixelColor(30, 50), kPhotoColour));
            QVERIFY(near(image.pixelColor(90, 50), kAiColour));
        }
        if (variation == "no slots") {
            // The box starts at (30, 30), so (100, 100) is inside. The other two points lie 5
            // pixels to the left of it and above it, beyond the frame's border.
            QVERIFY(near(image.pixelColor(100, 100), kAiColour));
            QVERIFY(near(image.pixelColor(25, 60), Qt::white));
            QVERIFY(near(image.pixelColor(60, 25), Qt::white));
        }

        // The background upload registers the composite with the result.
        QVERIFY(p.f.loop.runUntil([&] { return provider.isMergeDone(); }));
        QCOMPARE(QString::fromStdString(backend.requestsTo(kMergePath).first().json.dump()),
                 QString(R"({"resultId":"77","styleId":"900","targetImage":"key-1"})"));
        // The backend gets what the upload claims: the composite's pixels as
        // a JPEG at quality 92, named "original.jpg" of type "image/jpeg"; the
        // session keeps the PNG for the screen and the printer.
        const MultipartPart* uploaded = backend.requestsTo(kUploadPath).first().part("image");
        QVERIFY(uploaded);
        QCOMPARE(uploaded->fileName, QString("original.jpg"));
        QCOMPARE(uploaded->contentType, QByteArray("image/jpeg"));
        QVERIFY(uploaded->data.startsWith("\xFF\xD8\xFF"));
        QVERIFY(provider.stitchedBytes()->startsWith("\x89PNG"));
        // Encodes the session's composite again with the same conversion and quality and compares
        // the bytes. If either value changes in the provider, it has to change here too.
        QByteArray expected;
        QBuffer buffer(&expected);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(image.convertToFormat(QImage::Format_RGB32).save(&buffer, "JPEG", 92));
        QCOMPARE(uploaded->data, expected);
        // The upload goes through a temporary file, which must be gone once the merge is done.
        QVERIFY(p.privateTempFiles().filter("stitched_").isEmpty());
    }

    // The generating screen's back clears the photos while the poll waits:
    // the generation still ends with its final step, and a newer one that
    // started meanwhile keeps its own flags until it ends itself.
    void aGenerationEndsInAnotherSession_data() {
        QTest::addColumn<bool>("newer");
        QTest::newRow("alone") << false;
        QTest::newRow("a newer generation running") << true;
    }
    void aGenerationEndsInAnotherSession() {
        QFETCH(bool, newer);
        Pipeline p;
        WeddingProvider& provider = p.provider;
        FakeBackend& backend = p.f.backend;
        auto gate = std::make_shared<ReplyGate>();
        std::shared_ptr<RunningTask> second;
        int draws = 0;
        // The first submit is answered at once and a later one is held by the gate. This keeps the
        // newer generation in its first step while the older one comes to its end.
        backend.handle(kDrawPath, [&](const LoopbackRequest&) {
            const LoopbackReply reply = LoopbackReply::envelope(0, "ok", parse(R"({"resultId": 77})"));
            return ++draws == 1 ? reply : LoopbackReply::heldBy(gate, reply);
        });
        backend.handle(kStatusPath, [&](const LoopbackRequest&) {
            // Runs inside the older generation's status request, so that generation finds itself
            // in another session as soon as the answer arrives.
            provider.clearPhotos();
            if (newer) {
                provider.setCapturedPhoto(solid(kPhotoColour, 30, 30, "JPG"), {}, QImage(), 30);
                WeddingProviderTestAccess::setUploadImageId(provider, QStringLiteral("upload-2"));
                // The provider is passed as a parameter and not captured. Parameters live in the
                // coroutine's frame, whereas captures belong to the lambda object, which is
                // destroyed at the end of this statement.
                second = startTask([](WeddingProvider& w) -> QCoro::Task<> {
                    co_await w.generateAiPhoto();
                }(provider));
            }
            return statusAnswer("2");
        });
        // The older generation returns false although its status was final, and it leaves no
        // error, because the session it belonged to is over.
        QCOMPARE(p.generate(), std::optional<bool>(false));
        QVERIFY(!provider.errorMessage());
        if (!newer) {
            QVERIFY(!provider.isGenerating());
            QVERIFY(!provider.generationStep());
            return;
        }
        // Waits until the newer submit has reached the backend. From here on the newer generation
        // is known to be suspended in that request.
        QVERIFY(p.f.loop.runUntil([&] { return gate->waiting() == 1; }));
        QVERIFY(provider.isGenerating());
        // Had the older generation cleared the flags on its way out, the step would be gone and
        // the newer one would look idle.
        QCOMPARE(provider.generationStep().value_or("none"), QString("step_designing"));
        // Moves the session on once more, so the newer generation also ends in another session
        // than its own, this time with no successor to leave the flags to.
        provider.clearPhotos();
        gate->open();
        QVERIFY(p.f.loop.runUntil([&] { return second && second->done; }));
        QVERIFY(!provider.isGenerating());
        QVERIFY(!provider.generationStep());
    }

    void offlineGeneratesNothing() {
        Pipeline p;
        // Set before the spy is created, so a notification from this call is not counted. Offline
        // the generation returns true at once, with no request, no notification and no composite.
        p.provider.setOfflineMode(true);
        QSignalSpy changed(&p.provider, &WeddingProvider::changed);
        QCOMPARE(p.generate(), std::optional<bool>(true));
        QCOMPARE(changed.count(), 0);
        QVERIFY(p.f.backend.requests().isEmpty());
        QVERIFY(!p.provider.stitchedBytes());
    }

    void missingInputsAreRefusedSilently() {
        Pipeline p;
        WeddingProviderTestAccess::setUploadImageId(p.provider, std::nullopt);
        QSignalSpy changed(&p.provider, &WeddingProvider::changed);
        QCOMPARE(p.generate(), std::optional<bool>(false));
        QCOMPARE(p.provider.errorMessage().value_or(""), QString("缺少生成所需的参数"));
        // The refusal sets the error text but sends no notification, so the caller has to read the
        // text after the false result.
        QCOMPARE(changed.count(), 0);
        QVERIFY(p.f.backend.requests().isEmpty());
    }

    // A failed render keeps the upload: the retry sends the same id again
    // and uploads nothing.
    void retryAfterAFailureReusesTheUpload() {
        Pipeline p;
        // The first generation uses up "fail" and the second gets "2". Both submits are answered
        // with the same result id.
        p.scriptStatuses({"fail", "2"});
        QCOMPARE(p.generate(), std::optional<bool>(false));
        QCOMPARE(p.provider.uploadImageId().value_or(""), QString("upload-1"));
        QCOMPARE(p.generate(), std::optional<bool>(true));
        QCOMPARE(p.f.backend.requestCount(kCollectPath), 0);
        QCOMPARE(p.f.backend.requestCount(kDrawPath), 2);
        for (const LoopbackRequest& r : p.f.backend.requestsTo(kDrawPath)) {
            QCOMPARE(QString::fromStdString(r.json["uploadImageId"].get<std::string>()),
                     QString("upload-1"));
        }
    }

    // The QR code is known as soon as a status answer names it.
    void qrCodeArrivesBeforeTheImage() {
        Pipeline p;
        Json running = renderItem("1");
        p.f.backend.script(kStatusPath, {LoopbackReply::envelope(0, "ok", Json::array({running})),
                                         statusAnswer("2")});
        std::optional<QString> qrWhileProcessing;
        // Takes the address while the step is still the processing one. Reading it after the end
        // would not tell whether it came with the first answer or the last.
        connect(&p.provider, &WeddingProvider::changed, this, [&] {
            if (p.provider.generationStep() == QString("step_processing") && p.provider.qrcodeUrl())
                qrWhileProcessing = p.provider.qrcodeUrl();
        });
        QCOMPARE(p.generate(), std::optional<bool>(true));
        QCOMPARE(qrWhileProcessing.value_or(""), p.f.backend.origin() + "/files/qr.png");
    }

    void upload_data() {
        QTest::addColumn<QString>("answer");  // JSON text, or "http 500"
        QTest::addColumn<QString>("variation");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("uploadId");  // "null": none
        QTest::addColumn<QString>("error");
        QTest::newRow("an upload id") << R"({"code": 0, "data": {"uploadImageId": "u-5"}})"
                                      << "" << true << "u-5"
                                      << "null";
        // The id may come under either of two names and as a number; it is kept as text in both
        // cases.
        QTest::newRow("a numeric image id") << R"({"code": 0, "data": {"imageId": 12}})"
                                            << "" << true << "12"
                                            << "null";
        // The code says success, but without an id there is nothing to generate from, so this
        // counts as a failure with its own text.
        QTest::newRow("no id") << R"({"code": 0, "data": {}})"
                               << "" << false << "null"
                               << "服务器未返回有效的图片 ID";
        QTest::newRow("refused") << R"({"code": 3, "message": "照片过大"})"
                                 << "" << false << "null"
                                 << "照片过大";
        QTest::newRow("refused without a message") << R"({"code": 3})"
                                                   << "" << false << "null"
                                                   << "上传失败";
        QTest::newRow("server failure") << "http 500"
                                        << "" << false << "null"
                                        << "*";
        // A missing photo and a missing style share one error text, and neither sends a request.
        QTest::newRow("no photo") << ""
                                  << "no photo" << false << "null"
                                  << "缺少图片或模板";
        QTest::newRow("no style") << ""
                                  << "no style" << false << "null"
                                  << "缺少图片或模板";
        QTest::newRow("an answer after the session moved on writes nothing")
            << R"({"code": 0, "data": {"uploadImageId": "u-old"}})"
            << "new session" << false << "null"
            << "null";
        QTest::newRow("a failure after the session moved on writes nothing")
            << R"({"code": 3, "message": "late"})"
            << "new session" << false << "null"
            << "null";
    }
    void upload() {
        QFETCH(QString, answer);
        QFETCH(QString, variation);
        QFETCH(bool, ok);
        QFETCH(QString, uploadId);
        QFETCH(QString, error);
        Pipeline p;
        WeddingProvider& provider = p.provider;
        // Removes the id preset by Pipeline, so an id found afterwards can come from this upload
        // alone.
        WeddingProviderTestAccess::setUploadImageId(provider, std::nullopt);
        // Rows with an empty answer send no request. They get an empty object here because parse()
        // would end the run on an empty text.
        const LoopbackReply reply =
            answer == "http 500"
                ? LoopbackReply::json(parse(R"({"code": 500})"), 500)
                : LoopbackReply::json(answer.isEmpty() ? Json::object() : parse(answer));
        QStringList filesDuringRequest;
        p.f.backend.handle(kCollectPath, [&, reply](const LoopbackRequest&) {
            // Looks into the folder while the request is in flight, the one moment at which the
            // temporary copy of the photo must exist.
            filesDuringRequest = p.privateTempFiles();
            if (variation == "new session") provider.clearPhotos();
            return reply;
        });
        if (variation == "no photo") provider.clearPhotos();
        if (variation == "no style") provider.resetSession();
        // Copied before the call, because the "new session" rows clear the provider's photo during
        // the request and it is still compared with the data sent.
        const QByteArray photo = provider.photoBytes().value_or(QByteArray());

        // Created after the preparations above, so their notifications are not counted as coming
        // from the upload.
        QSignalSpy changed(&provider, &WeddingProvider::changed);
        QCOMPARE(p.f.run(provider.uploadCapturedPhoto()).value, std::optional<bool>(ok));
        QCOMPARE(provider.uploadImageId().value_or("null"), uploadId);
        if (error == "*") {
            QVERIFY(!provider.errorMessage().value_or("").isEmpty());
        } else {
            QCOMPARE(provider.errorMessage().value_or("null"), error);
        }
        // The temporary copy must be gone after success, refusal and server failure alike.
        QVERIFY(p.privateTempFiles().filter("capture").isEmpty());
        if (variation.startsWith("no ")) {
            QCOMPARE(changed.count(), 0);
            QCOMPARE(p.f.backend.requestCount(kCollectPath), 0);
            return;
        }
        // The upload sends no notification of its own, not even with an error. Rows that clear the
        // photos are left out, as that call may notify.
        if (variation.isEmpty()) QCOMPARE(changed.count(), 0);
        // The photo went out as "capture.jpg" with the category and the
        // style, from a file only the booth could read.
        QCOMPARE(filesDuringRequest.filter("capture").size(), 1);
        const LoopbackRequest request = p.f.backend.requestsTo(kCollectPath).first();
        QCOMPARE(request.part("image")->fileName, QString("capture.jpg"));
        QCOMPARE(request.part("image")->data, photo);
        QCOMPARE(request.part("gender")->data, QByteArray("1"));
        QCOMPARE(request.part("styleId")->data, QByteArray("900"));
    }

    void backgroundUpload_data() {
        QTest::addColumn<QString>("resultId");
        QTest::addColumn<QString>("variation");
        QTest::addColumn<int>("merges");
        QTest::addColumn<bool>("mergeDone");
        QTest::newRow("uploaded and merged") << "77"
                                             << "" << 1 << true;
        // The merge needs a numeric result id. The upload is made before that matters, so it still
        // happens and the merge is skipped.
        QTest::newRow("result id that is no number: uploaded, not merged") << "r-77"
                                                                           << "" << 0 << false;
        QTest::newRow("upload refused") << "77"
                                        << "upload refused" << 0 << false;
        QTest::newRow("upload failed on the server") << "77"
                                                     << "upload 500" << 0 << false;
        QTest::newRow("no key: nothing more") << "77"
                                              << "no key" << 0 << false;
        QTest::newRow("merge refused") << "77"
                                       << "merge refused" << 1 << false;
        // The merge is accepted by the backend, but the provider has moved on. Marking it as done
        // would credit the new session with the old one's composite.
        QTest::newRow("a new session began meanwhile") << "77"
                                                       << "new session" << 1 << false;
        QTest::newRow("another result meanwhile") << "77"
                                                  << "other result" << 1 << false;
    }
    void backgroundUpload() {
        QFETCH(QString, resultId);
        QFETCH(QString, variation);
        QFETCH(int, merges);
        QFETCH(bool, mergeDone);
        Pipeline p;
        FakeBackend& backend = p.f.backend;
        WeddingProvider& provider = p.provider;
        // Makes the uploaded result the session's current one. Without this the merge would belong
        // to another result and could not be reported as done.
        WeddingProviderTestAccess::setResultId(provider, resultId);
        if (variation == "upload refused") {
            backend.handle(kUploadPath,
                           [](const LoopbackRequest&) { return LoopbackReply::envelope(4, "no"); });
        } else if (variation == "upload 500") {
            backend.handle(kUploadPath,
                           [](const LoopbackRequest&) { return LoopbackReply::text("down", 500); });
        } else if (variation == "no key") {
            backend.handle(kUploadPath, [](const LoopbackRequest&) {
                return LoopbackReply::envelope(0, "ok", parse(R"({"key": ""})"));
            });
        } else if (variation == "merge refused") {
            backend.handle(kMergePath,
                           [](const LoopbackRequest&) { return LoopbackReply::envelope(4, "no"); });
        } else if (variation == "new session" || variation == "other result") {
            // The session changes while the merge request is in flight, after the last point at
            // which the upload could have been stopped. What is left to check is that the late
            // success writes nothing.
            backend.handle(kMergePath, [&](const LoopbackRequest&) {
                if (variation == "new session") {
                    provider.resetSession();
                } else {
                    WeddingProviderTestAccess::setResultId(provider, QStringLiteral("78"));
                }
                return LoopbackReply::envelope(0, "ok");
            });
        }

        ConsoleCapture console;
        const QByteArray jpeg = encodeImage(quarterImage(), "JPEG");
        QVERIFY(p.f.run(provider.backgroundUploadStitched(jpeg, 900, resultId)).done);
        QCOMPARE(backend.requestCount(kUploadPath), 1);
        // A JPEG handed in goes out byte for byte. The PNG composite of a whole generation is
        // converted first, as generation() checks.
        QCOMPARE(backend.requestsTo(kUploadPath).first().part("image")->data, jpeg);
        QCOMPARE(backend.requestCount(kMergePath), merges);
        QCOMPARE(provider.isMergeDone(), mergeDone);
        // Holds for every row, so the temporary file is removed on failures as well.
        QVERIFY(p.privateTempFiles().filter("stitched_").isEmpty());
        QVERIFY(
            !console
                 .linesStartingWith(
                     "[BackgroundUpload] Starting upload in background for resultId: " + resultId)
                 .isEmpty());
    }

    // The candidates are tried in a fixed order: the given key, then the url inside the view
    // image, then the record's own url. An empty value counts as missing and passes the turn on.
    void extractImageUrl_data() {
        QTest::addColumn<QString>("record");
        QTest::addColumn<QString>("expected");  // "null": none; a leading "/" gets the origin
        QTest::newRow("the key") << R"({"targetImage": "/a.jpg", "url": "/b.jpg"})"
                                 << "/a.jpg";
        QTest::newRow("empty key: the view image")
            << R"({"targetImage": "", "viewImage": {"url": "/v.jpg"}, "url": "/b.jpg"})"
            << "/v.jpg";
        // Another address inside the view image, such as the cover, is not used in place of its
        // url.
        QTest::newRow("view image without url: the record's url")
            << R"({"viewImage": {"coverUrl": "/c.jpg"}, "url": "/b.jpg"})"
            << "/b.jpg";
        QTest::newRow("view image with an empty url: the record's url")
            << R"({"viewImage": {"url": ""}, "url": "/b.jpg"})"
            << "/b.jpg";
        QTest::newRow("view image not a map: the record's url")
            << R"({"viewImage": "x", "url": "/b.jpg"})"
            << "/b.jpg";
        QTest::newRow("nothing") << R"({"other": 1})"
                                 << "null";
        QTest::newRow("absolute address kept")
            << R"({"targetImage": "https://cdn.example.com/x.png"})"
            << "https://cdn.example.com/x.png";
        QTest::newRow("not a map") << R"(["/a.jpg"])"
                                   << "null";
        // A value of spaces alone must not be completed with the origin, which would give an
        // address that leads nowhere.
        QTest::newRow("blank: none") << R"({"targetImage": "   "})"
                                     << "null";
    }
    void extractImageUrl() {
        QFETCH(QString, record);
        QFETCH(QString, expected);
        ApiFixture f;
        const std::optional<QString> url = f.api().extractImageUrl(parse(record), "targetImage");
        if (expected == "null") {
            QVERIFY(!url);
        } else {
            // Expected values with a leading "/" are completed here, as the origin of the backend
            // is not known when the table is written. "/a.jpg" becomes the origin followed by
            // "/a.jpg".
            QCOMPARE(url.value_or("null"),
                     expected.startsWith('/') ? f.backend.origin() + expected : expected);
        }
    }
};

// As the test class is defined in this source file, the output of moc is included below, after the
// full definition.
LUMORA_TEST_MAIN(TestGenerationPipeline)
#include "tst_generation_pipeline.moc"
