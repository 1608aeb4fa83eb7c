/*
 * Plays the booth and the operator console against the demo backend, through the same ApiService
 * the program uses, and checks that the answers fit together. DemoFixture starts a DemoBackend
 * under the test CA and points the API at it; a test then logs in as booth, operator or both
 * before it asks for anything else. Ids, storage keys and cookies from one answer feed the next
 * call, so the order of calls within a test matters. The free functions build photos and turn
 * answers into comparable text. The last test starts the separate tool instead and reads its
 * address and code from its output.
 */
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "../session/session_fixture.h"
#include "api_fixture.h"
#include "app/app_localizations.h"
#include "app/network_image_cache.h"
#include "console/frame_config.h"
#include "console/login_error_texts.h"
#include "console/picker_labels.h"
#include "demo_backend.h"
#include "frames/multi_grid_template.h"
#include "session/wedding_provider.h"
#include "support/qr_codes.h"
#include "support/test_main.h"

namespace {

// A test photo with enough structure for a render to change visibly.
QString writePhoto(const QTemporaryDir& dir) {
    QImage photo(640, 480, QImage::Format_RGB32);
    for (int y = 0; y < photo.height(); ++y) {
        for (int x = 0; x < photo.width(); ++x) {
            // Dividing by 639 and 479, the last indices, lets red and green run from 0 to 255
            // across the picture. Blue jumps between 30 and 230 in squares of 40 pixels, which
            // gives the photo hard edges.
            photo.setPixel(x, y, qRgb((x * 255) / 639, (y * 255) / 479, ((x / 40 + y / 40) % 2) * 200 + 30));
        }
    }
    const QString path = dir.filePath("capture.jpg");
    // The file lives only as long as the caller's QTemporaryDir, which deletes its directory when
    // destroyed.
    photo.save(path, "JPEG", 92);
    return path;
}

// Mean absolute difference per colour channel, from 0 for equal pictures to 255, taken on every
// fourth pixel of every fourth row. At 640 x 480 that is 160 x 120 samples of three channels. Both
// sides must measure at least 4 pixels, or the divisor is zero.
double meanDifference(const QImage& a, const QImage& b) {
    const QImage left = a.convertToFormat(QImage::Format_RGB32);
    // Scaled to the size of a first, so that one pair of coordinates is valid in both pictures.
    const QImage right = b.scaled(a.size()).convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int y = 0; y < left.height(); y += 4) {
        for (int x = 0; x < left.width(); x += 4) {
            const QRgb p = left.pixel(x, y), q = right.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    }
    return sum / ((left.width() / 4) * (left.height() / 4) * 3.0);
}

// A valid one-bit PNG of width x height, all black: a few kilobytes that
// decode to any number of pixels.
QByteArray blackAndWhitePng(quint32 width, quint32 height) {
    // The CRC-32 that PNG asks for, bit by bit in its reflected form: start with all ones, invert
    // at the end. A decoder rejects a chunk whose sum is wrong.
    const auto crc32 = [](const QByteArray& data) {
        quint32 c = 0xFFFFFFFFu;
        for (const char byte : data) {
            c ^= quint8(byte);
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        return c ^ 0xFFFFFFFFu;
    };
    // PNG stores its numbers with the high byte first, whatever the machine's own order.
    const auto be32 = [](quint32 v) {
        const char bytes[] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
        return QByteArray(bytes, 4);
    };
    const auto chunk = [&](const char* type, const QByteArray& data) {
        const QByteArray typed = QByteArray(type) + data;
        // The length counts the data alone, while the checksum covers the type and the data.
        return be32(quint32(data.size())) + typed + be32(crc32(typed));
    };
    // Each row is one filter byte plus the pixels packed eight to a byte, rounded up. A width of
    // 10000 gives 1 + 1250 bytes, so 10000 rows take 12,510,000 bytes before compression. All
    // zeros mean no filter and black pixels.
    QByteArray rows(qsizetype(height) * (1 + (width + 7) / 8), '\0');
    // qCompress puts four bytes of length before the zlib stream; a PNG decoder expects the bare
    // stream.
    const QByteArray zlib = qCompress(rows, 9).mid(4);  // without Qt's length prefix
    return QByteArray("\x89PNG\r\n\x1a\n", 8) +
           chunk("IHDR", be32(width) + be32(height) + QByteArray("\x01\x00\x00\x00\x00", 5)) +
           chunk("IDAT", zlib) + chunk("IEND", {});
}

// Ids arrive as JSON strings or numbers, and both give the same text here: "101" and 101 become
// 101. A null becomes the word null, not an empty text.
QString textOf(const Json& value) { return QString::fromStdString(value.is_string() ? value.get<std::string>() : value.dump()); }

// What the console shows of an event, field by field, to compare a save
// with what was read before it.
QStringList shown(const ProductDetail& d) {
    const auto time = [](const std::optional<QDateTime>& t) { return t ? t->toString("yyyy-MM-dd HH:mm:ss") : "none"; };
    // Missing numbers read as -1 and missing texts as "none", so a save that turns an absent
    // password, plan or picture into 0 or an empty text shows up as a difference.
    QStringList fields{"name " + d.name.value_or("none"),
                       "password " + QString::number(d.password.value_or(-1)),
                       "status " + QString::number(d.status.value_or(-1)),
                       "plan " + QString::number(d.serviceProductId.value_or(-1)),
                       "start " + time(d.startTime),
                       "end " + time(d.endTime),
                       "print " + QString::number(d.enablePrint.value_or(false)) + " " +
                           QString::number(d.wxPrintQuota.value_or(-1)),
                       "main " + d.mainImage.value_or("none"),
                       "banner " + d.banner.value_or("none")};
    // Models and frames are added in list order, so a save that reorders them fails the comparison
    // too.
    for (const AppModel& m : d.appModelList.value_or(QList<AppModel>())) {
        fields << QString("model %1 %2 %3 %4").arg(m.modelId).arg(m.modelName).arg(m.category)
                      .arg(m.tagList.isEmpty() ? "no tag" : m.tagList.first().logoUrl.value_or("no logo"));
    }
    for (const TemplateStyle& t : d.styleList.value_or(QList<TemplateStyle>())) {
        fields << QString("frame %1 %2 %3 %4").arg(t.styleId).arg(t.styleName, t.gridType.value_or("none"),
                                                                 t.exampleImage.value_or("none"));
    }
    return fields;
}

// The request the event form sends for an event it loaded and did not change.
ProductSaveRequest unchangedSave(qint64 id, const ProductDetail& d) {
    // The request is given no end time, so the end of a delayed event survives a save only if the
    // backend keeps it.
    ProductSaveRequest request;
    request.productId = id;
    request.name = d.name.value_or(QString());
    request.password = d.password.value_or(0);
    request.serviceProductId = d.serviceProductId.value_or(0);
    request.startTime = d.startTime.value_or(QDateTime());
    // The day of the event at midnight, taken from the start. Without a start time both stay
    // invalid.
    request.time = QDateTime(request.startTime.date(), QTime(0, 0), Qt::LocalTime);
    request.enablePrint = d.enablePrint.value_or(false);
    request.wxPrintQuota = d.wxPrintQuota.value_or(0);
    request.mainImage = d.mainImage.value_or(QString());
    request.banner = d.banner.value_or(QString());
    // These three are not taken from the loaded event, and shown() does not compare them.
    request.intro = request.location = request.protagonist = QStringLiteral("默认");
    // Only the ids go back, in the order loaded; names and pictures must come from the catalogue
    // when the event is read again.
    for (const AppModel& m : d.appModelList.value_or(QList<AppModel>())) request.appModelList << m.modelId;
    for (const TemplateStyle& t : d.styleList.value_or(QList<TemplateStyle>())) request.styleList << t.styleId;
    return request;
}

// The demo backend in this process, trusted through the test CA.
struct DemoFixture : ApiFixture {
    // The API is pointed at the demo once it has started, in place of whatever ApiFixture set up.
    // The result of start() is kept for the test to check before its first request.
    DemoFixture() {
        ThrowawayCa& ca = ThrowawayCa::forTests();
        DemoBackend::Options options;
        // A fixed code, so that a test can use a wrong one such as 111111 and be sure that it
        // differs.
        options.accessCode = QStringLiteral("482913");
        demo = std::make_unique<DemoBackend>(ca.certificate(ThrowawayCa::Server::Loopback),
                                             ca.key(ThrowawayCa::Server::Loopback), options);
        demoStarted = demo->start();
        resetApi(demo->origin());
    }

    // The API over the demo for the booth and the console alike, with the
    // demo operator logged in to the console: the answer's code.
    int operatorLogin() {
        // The constructor gives the API only the booth's origin; the console calls need the demo
        // as the third argument as well.
        resetApi(demo->origin(), {}, demo->origin());
        const auto answer = run(api().adminLogin(DemoBackend::operatorAccount(), demo->operatorPassword()));
        // -1 stands for a request that got no answer, so it cannot be taken for a code the backend
        // sent.
        return answer.value ? (*answer.value)["code"].get<int>() : -1;
    }

    // A plain GET through the API's own client, and so under the same trust. Empty when the
    // request failed; an HTTP error status is left for the caller to look at.
    std::optional<HttpResponse> fetch(const QString& url) {
        HttpRequest request;
        request.method = "GET";
        request.url = QUrl(url);
        const auto outcome = run(api().httpClient().send(request));
        return outcome.value;
    }
    QImage fetchImage(const QString& url) {
        // A failed request and a body that is no picture both give a null image, so one isNull
        // check covers the two.
        const auto answer = fetch(url);
        return answer ? QImage::fromData(answer->raw) : QImage();
    }
    // The text of the one QR code in the image at url.
    QString qrText(const QString& url) {
        const QList<QrCodes::Found> found = QrCodes::read(fetchImage(url));
        // No code and several codes both give an empty text, which then fails the caller's
        // comparison.
        return found.size() == 1 ? found.first().text : QString();
    }

    // Declared in the derived struct, so it is destroyed before the ApiFixture part, while the
    // fixture's event loop still exists.
    std::unique_ptr<DemoBackend> demo;
    bool demoStarted = false;
};

}  // namespace

// Slots that use the demo in this process start one of their own, for every data row too, so
// events, frames and print tasks made by one are not seen by the next.
class TestDemoBackend : public QObject {
    Q_OBJECT
private slots:
    void loginNeedsThePrintedCode() {
        DemoFixture f;
        QVERIFY(f.demoStarted);
        QVERIFY(!f.run(f.api().init()).error);
        const auto wrong = f.run(f.api().login("111111"));
        // A wrong code is an answer, not a failed request: the error stays empty and the body
        // carries code 1001.
        QVERIFY(!wrong.error);
        QCOMPARE((*wrong.value)["code"].get<int>(), 1001);
        QVERIFY(!f.api().sessionCookie());
        // Worded so that the English login screen can name it.
        const AppLocalizationsEn english;
        // The message goes through the screen's own translation, so a change of the demo's wording
        // that the login screen cannot match fails here.
        QCOMPARE(localizeLoginError(&english, textOf((*wrong.value)["message"])), QString("Invalid access code"));
        const auto right = f.run(f.api().login(f.demo->accessCode()));
        QCOMPARE((*right.value)["code"].get<int>(), 0);
        // Here 1001 is the id of the booth's event; it only happens to equal the error code above.
        QCOMPARE((*right.value)["data"]["productId"].get<int>(), 1001);
        QVERIFY(f.api().sessionCookie());
        // The event as the home screen shows it: running, with a relative
        // address of its main picture.
        const Json& product = (*right.value)["data"]["product"];
        QCOMPARE(product["status"].get<int>(), 1);
        QVERIFY(!product["statusDesc"].get<std::string>().empty());
        const QString picture = QString::fromStdString(product["mainImageUrl"].get<std::string>());
        QVERIFY2(picture.startsWith('/'), qPrintable(picture));
        // The client has to complete the relative address; fixUrl puts the backend's origin before
        // it.
        QVERIFY(!f.fetchImage(*f.api().fixUrl(picture)).isNull());
    }

    // The whole guest road against the demo: catalogue, render, composite,
    // print task, gallery and update check.
    void catalogueAndRenderSequence() {
        DemoFixture f;
        QVERIFY(f.demoStarted);
        QTemporaryDir dir;
        const QString photoPath = writePhoto(dir);
        ApiService& api = f.api();
        QVERIFY(!f.run(api.init()).error);
        QCOMPARE((*f.run(api.login(f.demo->accessCode())).value)["code"].get<int>(), 0);

        const Json styles = *f.run(api.getProductStyles()).value;
        QCOMPARE(styles["code"].get<int>(), 0);
        const Json& records = styles["data"]["records"];
        QVERIFY(records.size() >= 3);
        const Json& style = records[0];
        const QString frameUrl = textOf(style["backImageUrl"]);
        // Unlike the event's main picture, the frame comes with a full address under the demo's
        // origin.
        QVERIFY2(frameUrl.startsWith(f.demo->origin() + "/"), qPrintable(frameUrl));
        const QImage frame = f.fetchImage(frameUrl);
        QVERIFY(!frame.isNull());
        // The frame is laid over the photo, so without transparency it would hide it.
        QVERIFY(frame.hasAlphaChannel());
        QVERIFY(!f.fetchImage(textOf(style["exampleImageUrl"])).isNull());

        const Json models = *f.run(api.getProductModelList(1)).value;
        QVERIFY(models["data"].size() >= 1);
        const Json& model = models["data"][0];
        QVERIFY(!f.fetchImage(textOf(model["logoImageUrl"])).isNull());

        // The road is a chain of ids: the photo's upload id goes into the draw, the draw gives a
        // result id, and polling needs both.
        const Json collected = *f.run(api.collectOriginalImage(photoPath, 1, textOf(style["styleId"]))).value;
        QCOMPARE(collected["code"].get<int>(), 0);
        // Kept as JSON and handed on as it came, so the test does not depend on whether it is a
        // number or a text.
        const Json uploadId = collected["data"]["uploadImageId"];
        const Json draw = *f.run(api.submitDraw(uploadId, model["modelId"].get<qint64>(), 1, style["styleId"].get<qint64>())).value;
        const QString resultId = textOf(draw["data"]["resultId"]);

        Json status;
        int polls = 0;
        // An answer without "imageUrl" means the render is still under way. Ten polls are the
        // limit, so a render that never ends fails the test and does not hang it.
        do {
            const auto poll = f.run(api.checkGenerationStatus(uploadId, 1, resultId, style["styleId"]));
            QVERIFY2(!poll.error, qPrintable(poll.errorText()));
            status = *poll.value;
            ++polls;
        } while (!status["data"].contains("imageUrl") && polls < 10);
        // The demo is ready at the third poll, so the waiting screen gets two unfinished answers
        // first.
        QCOMPARE(polls, 3);
        QCOMPARE(status["code"].get<int>(), 0);
        const QImage rendered = f.fetchImage(textOf(status["data"]["imageUrl"]));
        QVERIFY(!rendered.isNull());
        const QImage original(photoPath);
        QCOMPARE(rendered.size(), original.size());
        // 20 of 255 levels on average; a plain copy of the photo would come out near 0.
        QVERIFY2(meanDifference(original, rendered) > 20, "the render should look visibly different");
        // "qrcodeUrl" is a QR code's image; the code leads to the result's
        // page, which shows the result.
        const QString shareAddress = f.qrText(textOf(status["data"]["qrcodeUrl"]));
        // The address depends only on the result id, so a code handed out now still leads to the
        // right page after the composite replaces the render.
        QCOMPARE(shareAddress, f.demo->origin() + "/demo/share/" + resultId);
        const auto sharePage = f.fetch(shareAddress);
        QVERIFY(sharePage && sharePage->status == 200);
        QVERIFY2(sharePage->raw.contains("/demo/files/result-" + resultId.toUtf8() + ".jpg"), sharePage->raw.constData());

        // The photo stands in for the composite. What matters is its storage key, which the
        // result's page and the gallery must show later.
        const Json uploaded = *f.run(api.uploadOriginalImage(photoPath)).value;
        const QString key = textOf(uploaded["data"]["key"]);
        QVERIFY(!key.isEmpty());
        // The call takes the result id as a number, so the demo's id has to be all digits;
        // toLongLong gives 0 for other text.
        QCOMPARE((*f.run(api.submitMergeResult(resultId.toLongLong(), style["styleId"].get<qint64>(), key)).value)["code"].get<int>(), 0);
        // From now on the result's page shows the composite.
        QVERIFY(f.fetch(shareAddress)->raw.contains("/demo/files/" + key.toUtf8()));

        QCOMPARE((*f.run(api.submitPrintTask(Json(resultId.toStdString()), status["data"]["drawId"], 1)).value)["code"].get<int>(), 0);
        const Json queue = *f.run(api.queryPrintTasks()).value;
        // Exactly the one task just submitted: the demo starts with an empty print queue.
        QCOMPARE(queue["data"]["content"].size(), 1u);
        QVERIFY(textOf(queue["data"]["content"][0]["imageUrl"]).startsWith(f.demo->origin()));
        // The task's time, as the print monitor shows it.
        QVERIFY(QDateTime::fromString(textOf(queue["data"]["content"][0]["gmtCreated"]), "yyyy-MM-dd HH:mm:ss").isValid());
        // Pulling hands over the task and its printId, and the report closes it under that id.
        const Json task = *f.run(api.pullPrintTask()).value;
        const qint64 printId = task["data"]["printId"].get<qint64>();
        QCOMPARE((*f.run(api.reportPrintTaskStatus(printId, true)).value)["code"].get<int>(), 0);
        // With nothing left to print the answer simply lacks "data"; it is not an error.
        QVERIFY(!(*f.run(api.pullPrintTask()).value).contains("data"));

        // Newest first, ten a page: this run's result, then the seeded ones;
        // the last page says "nomore".
        QList<Json> gallery;
        QString cursor;
        QStringList cursors;
        // The empty cursor asks for the first page, and each answer's cursor asks for the next.
        // The limit of five pages ends the loop even if "nomore" never comes.
        for (int page = 0; page < 5 && cursor != "nomore"; ++page) {
            const Json answer = *f.run(api.getPrintableImages(cursor)).value;
            QCOMPARE(answer["code"].get<int>(), 0);
            const Json& content = answer["data"]["content"];
            QVERIFY(content.size() <= 10u);
            for (const Json& item : content) gallery.append(item);
            cursor = textOf(answer["data"]["cursor"]);
            cursors << cursor;
        }
        QCOMPARE(cursors.constLast(), QString("nomore"));
        QVERIFY(cursors.size() >= 2);
        // One own result and at least twelve seeded ones. At ten a page that needs a second page,
        // so the cursor is really used.
        QVERIFY(gallery.size() >= 13);
        const Json& own = gallery.first();
        QCOMPARE(textOf(own["resultId"]), resultId);
        // Its picture is the composite the booth sent, its time and style
        // those of the render.
        QCOMPARE(textOf(own["imageUrl"]), f.demo->origin() + "/demo/files/" + key);
        QVERIFY(!f.fetchImage(textOf(own["coverUrl"])).isNull());
        QVERIFY(own["style"]["styleId"] == style["styleId"]);
        QVERIFY(own["style"]["clipType"].contains("code"));
        QDateTime previous = QDateTime::fromString(textOf(own["createTime"]), "yyyy-MM-dd HH:mm:ss");
        QVERIFY(previous.isValid());
        for (const Json& item : gallery.mid(1)) {
            const QDateTime created = QDateTime::fromString(textOf(item["createTime"]), "yyyy-MM-dd HH:mm:ss");
            // Times are given in whole seconds, so two results may share one; the order only has
            // to never rise.
            QVERIFY2(created.isValid() && created <= previous, item.dump().c_str());
            previous = created;
        }
        const Json& seeded = gallery[1];
        QVERIFY(seeded["style"]["clipType"].contains("code"));
        QVERIFY(!textOf(seeded["createTime"]).isEmpty());
        QVERIFY(!f.fetchImage(textOf(seeded["coverUrl"])).isNull());
        // The seeded results are full 4 x 6 prints, 1200 x 1800, not the size of the test photo.
        QCOMPARE(f.fetchImage(textOf(seeded["imageUrl"])).size(), QSize(1200, 1800));
        // The finished task is no longer in the queue the monitor asks for.
        const Json listed = *f.run(api.queryPrintTasks()).value;
        QCOMPARE(listed["data"]["content"].size(), 0u);

        const auto update = f.run(api.checkUpdate());
        // Two layers: the outer value says that the request worked, the inner one would hold an
        // update. Only the inner one may be empty.
        QVERIFY(!update.value->has_value());
        QVERIFY(f.logText().contains("[ApiService] App is up to date."));
    }

    // The queue answer holds the statuses the request asked for
    // ("printStatusList"); without a list, or with an empty one, every task.
    void printQueueAnswersTheStatusesAskedFor_data() {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QStringList>("listed");
        // The expected order is not that of the request: the filter names PENDING first, but the
        // tasks keep their place in the queue.
        QTest::newRow("the monitor's") << R"({"cursor": "", "printStatusList": ["PENDING", "PRINTING", "FAILED"]})"
                                       << QStringList{"FAILED", "PRINTING", "PENDING"};
        QTest::newRow("finished only") << R"({"printStatusList": ["SUCCESS"]})" << QStringList{"SUCCESS"};
        QTest::newRow("no list") << R"({"cursor": ""})" << QStringList{"SUCCESS", "FAILED", "PRINTING", "PENDING"};
        QTest::newRow("empty list") << R"({"printStatusList": []})"
                                    << QStringList{"SUCCESS", "FAILED", "PRINTING", "PENDING"};
        // A filter of the wrong type counts as no filter, so every task is listed.
        QTest::newRow("not a list") << R"({"printStatusList": "PENDING"})"
                                    << QStringList{"SUCCESS", "FAILED", "PRINTING", "PENDING"};
        // Entries that are not texts are skipped one by one, and the valid one beside them still
        // filters.
        QTest::newRow("other entries ignored") << R"({"printStatusList": ["PENDING", 7, null, {"a": 1}]})"
                                               << QStringList{"PENDING"};
        // A list that matches nothing gives an empty answer; only a list without entries means
        // every task.
        QTest::newRow("unknown status") << R"({"printStatusList": ["LOST"]})" << QStringList{};
    }
    void printQueueAnswersTheStatusesAskedFor() {
        QFETCH(QString, body);
        QFETCH(QStringList, listed);
        DemoFixture f;
        QVERIFY(f.demoStarted);
        ApiService& api = f.api();
        QVERIFY(!f.run(api.init()).error);
        QCOMPARE((*f.run(api.login(f.demo->accessCode())).value)["code"].get<int>(), 0);
        // Four tasks: one printed, one failed, one printing, one waiting.
        for (int i = 0; i < 4; ++i)
            QCOMPARE((*f.run(api.submitPrintTask(Json(std::to_string(900001 + i)), Json("d"), 1)).value)["code"].get<int>(), 0);
        // Takes the next waiting task, which then counts as PRINTING until its result is reported.
        const auto pull = [&] { return (*f.run(api.pullPrintTask()).value)["data"]["printId"].get<qint64>(); };
        QCOMPARE((*f.run(api.reportPrintTaskStatus(pull(), true)).value)["code"].get<int>(), 0);
        QCOMPARE((*f.run(api.reportPrintTaskStatus(pull(), false, "缺纸")).value)["code"].get<int>(), 0);
        // Pulled but not reported, so this third task stays PRINTING while the fourth is still
        // PENDING.
        pull();

        // Posted by hand, because queryPrintTasks builds its own body and could not send the
        // malformed filters.
        const auto answer = f.run(api.post("/app/b/print/task/query/cursor", Json::parse(body.toStdString())));
        QVERIFY2(!answer.error, qPrintable(answer.errorText()));
        QCOMPARE((*answer.value)["code"].get<int>(), 0);
        QStringList statuses;
        for (const Json& task : (*answer.value)["data"]["content"]) statuses << textOf(task["printStatus"]);
        QCOMPARE(statuses, listed);
    }

    // The strip templates are shaped like the 4 x 6 paper they print on:
    // a cut strip doubled (ClipType 2, side by side) included.
    void stripTemplatesAreShapedLikeThePaper() {
        DemoFixture f;
        QVERIFY(f.demoStarted);
        ApiService& api = f.api();
        QVERIFY(!f.run(api.init()).error);
        QCOMPARE((*f.run(api.login(f.demo->accessCode())).value)["code"].get<int>(), 0);
        const Json styles = *f.run(api.getAllProductStyles()).value;
        int strips = 0;
        for (const Json& style : styles["data"]["records"]) {
            const MultiGridTemplate t = MultiGridTemplate::fromJson(style);
            // One-photo styles are left out; only layouts with two or more slots count as strips
            // here.
            if (t.gridList.size() < 2) continue;
            ++strips;
            QSizeF printed(t.width, t.height);
            // The template describes one strip, but the paper carries two. A strip of 600 x 1800
            // with a vertical cut prints as 1200 x 1800, which is 0.667 and fits 4 / 6.
            if (t.clipType == ClipType::vertical) printed.setWidth(2 * t.width);
            if (t.clipType == ClipType::horizontal) printed.setHeight(2 * t.height);
            const QString name = textOf(style["styleName"]);
            QVERIFY2(qAbs(printed.width() / printed.height() - 4.0 / 6.0) < 0.005,
                     qPrintable(name + QString(": %1 x %2").arg(printed.width()).arg(printed.height())));
            // Every slot lies on the strip.
            for (const TemplateSlot& slot : t.gridList)
                QVERIFY2(slot.x >= 0 && slot.y >= 0 && slot.x + slot.width <= t.width && slot.y + slot.height <= t.height,
                         qPrintable(name));
        }
        // Without strips in the catalogue the loop would check nothing and still pass.
        QVERIFY(strips >= 2);
    }

    // The strip road: the photos, the draw with its download code, the
    // strip and its style submit.
    void stripUploadAndSubmit() {
        DemoFixture f;
        QVERIFY(f.demoStarted);
        QTemporaryDir dir;
        const QString photoPath = writePhoto(dir);
        ApiService& api = f.api();
        QVERIFY(!f.run(api.init()).error);
        QCOMPARE((*f.run(api.login(f.demo->accessCode())).value)["code"].get<int>(), 0);
        const Json styles = *f.run(api.getAllProductStyles()).value;
        qint64 styleId = 0;
        for (const Json& style : styles["data"]["records"]) {
            // The last style with two or more slots wins; 0 means that none was found.
            if (style["gridList"].size() >= 2) styleId = style["styleId"].get<qint64>();
        }
        QVERIFY(styleId != 0);
        // The strip road sends storage keys: each photo is uploaded by itself first, and the draw
        // names them together.
        QStringList keys;
        for (int i = 0; i < 2; ++i) {
            const Json uploaded = *f.run(api.uploadOriginalImage(photoPath)).value;
            keys << textOf(uploaded["data"]["key"]);
        }
        const Json draw = *f.run(api.submitResultDraw(keys, styleId)).value;
        QCOMPARE(draw["code"].get<int>(), 0);
        const QString resultId = textOf(draw["data"]["resultId"]);
        QVERIFY(!resultId.isEmpty());
        // The code's address may be relative. If it cannot be completed, the empty text gives no
        // image and the comparison fails.
        QCOMPARE(f.qrText(api.fixUrl(textOf(draw["data"]["qrcode"]["url"])).value_or(QString())),
                 f.demo->origin() + "/demo/share/" + resultId);
        // The strip is a further upload with a key of its own; the merge ties it to the result id
        // from the draw.
        const Json strip = *f.run(api.uploadOriginalImage(photoPath)).value;
        const QString key = textOf(strip["data"]["key"]);
        QCOMPARE((*f.run(api.submitMergeResult(resultId.toLongLong(), styleId, key)).value)["code"].get<int>(), 0);
    }

    // What the guest screens need of every style: its size and pictures; one
    // one-photo style with a sticker, one with two photos; and every frame,
    // sample and sticker cached by the login's preload.
    void stylesCarryTheirLayersAndArePreloaded() {
        DemoFixture f;
        QVERIFY(f.demoStarted);
        QTemporaryDir cache;
        // Set before the preload starts: the cache is shared by the whole process, and a fresh
        // directory means that a later hit can only come from this preload.
        NetworkImageCache::instance().setDirectory(cache.path());
        QVERIFY(!f.run(f.api().init()).error);
        QCOMPARE((*f.run(f.api().login(f.demo->accessCode())).value)["code"].get<int>(), 0);
        WeddingProvider provider;
        // Must exist before preloadAll runs, because the wait below looks for a line in the
        // captured output.
        ConsoleCapture console;
        QVERIFY(f.run(provider.preloadAll()).done);
        // preloadAll returns while pictures are still loading in the background. Only this line
        // tells that they are done; 60 seconds is the most the test waits.
        QVERIFY(f.loop.runUntil([&] { return console.text().contains("[Preload] Background download session complete."); },
                                60000));

        const QList<Json> styles = provider.styles();
        QVERIFY(styles.size() >= 4);
        int layered = 0;
        int twoPhoto = 0;
        QStringList layers;
        for (const Json& style : styles) {
            const MultiGridTemplate layout = MultiGridTemplate::fromJson(style);
            QVERIFY(style["size"]["width"].get<int>() > 0 && style["size"]["height"].get<int>() > 0);
            // Checked before the next line, which reads both addresses without asking again.
            QVERIFY(layout.exampleImageUrl && layout.backImageUrl);
            layers << *layout.exampleImageUrl << *layout.backImageUrl;
            if (layout.styleImageUrl) layers << *layout.styleImageUrl;
            for (const TemplateDecoration& sticker : layout.imageList) {
                QVERIFY(sticker.url && sticker.width > 0 && sticker.height > 0);
                layers << *sticker.url;
            }
            // Counts styles with one photo and at least one sticker over it.
            if (layout.gridList.size() == 1 && layout.backImageUrl && !layout.imageList.isEmpty()) ++layered;
            if (layout.gridList.size() == 2) ++twoPhoto;
        }
        QVERIFY(layered >= 1);
        QVERIFY(twoPhoto >= 1);
        for (const QString& url : layers) {
            const std::optional<QString> file = NetworkImageCache::instance().lookup(url);
            QVERIFY2(file, qPrintable("not cached: " + url));
            // Being listed in the cache is not enough: the stored file must also decode as a
            // picture.
            QVERIFY2(!QImage(*file).isNull(), qPrintable(url));
        }
        // Points the shared cache away from the temporary directory, which is deleted when this
        // test returns.
        NetworkImageCache::instance().setDirectory(QString());
    }

    // The console's first steps: the printed operator logs in and sees the
    // demo event; without the admin session the list is refused.
    void operatorLoginAndEventList() {
        DemoFixture f;
        QVERIFY(f.demoStarted);
        // operatorLogin() is not used here, since the list must be asked for once without a
        // session.
        f.resetApi(f.demo->origin(), {}, f.demo->origin());
        const auto refusedPage = f.run(f.api().queryProductPage());
        // The refusal arrives as a normal answer with a message for the operator, not as a failed
        // request.
        QCOMPARE(refusedPage.value->message, QStringLiteral("请先登录后台"));
        QCOMPARE((*f.run(f.api().adminLogin(DemoBackend::operatorAccount(), "wrong")).value)["code"].get<int>(), 1001);
        QVERIFY(!f.api().adminSessionCookie());

        const Json login = *f.run(f.api().adminLogin(DemoBackend::operatorAccount(), f.demo->operatorPassword())).value;
        QCOMPARE(login["code"].get<int>(), 0);
        // The operator's cookie has its own name, so the console's session and the booth's can
        // exist side by side.
        QVERIFY(f.api().adminSessionCookie()->startsWith("LUMORA_DEMO_ADMIN="));
        const auto page = *f.run(f.api().queryProductPage()).value;
        QVERIFY(page.ok());
        QCOMPARE(page.data.total, qint64(2));
        QCOMPARE(page.data.list.last().productId.value_or(0), qint64(1001));
        // The event's password is the booth's access code, sent as a number: 482913 without
        // quotes.
        QVERIFY(page.data.list.last().password == Json(f.demo->accessCode().toLongLong()));
    }

    // What the operator console does with the demo: bind the booth, read
    // an event and the plans, upload a picture, create and edit an event,
    // delay and cancel one, and download an archive.
    void operatorConsoleEndpoints() {
        DemoFixture f;
        QVERIFY(f.demoStarted);
        f.resetApi(f.demo->origin(), {}, f.demo->origin());
        QVERIFY(!f.run(f.api().init()).error);
        // Binding checks the operator's password too and answers a wrong one with the same code as
        // the login does.
        QCOMPARE((*f.run(f.api().bindDevice(DemoBackend::operatorAccount(), "wrong")).value)["code"].get<int>(), 1001);
        const Json bound = *f.run(f.api().bindDevice(DemoBackend::operatorAccount(), f.demo->operatorPassword())).value;
        QCOMPARE(bound["code"].get<int>(), 0);
        QVERIFY(!f.fetchImage(*f.api().fixUrl(QString::fromStdString(bound["data"]["helpWxQrcode"]["url"]))).isNull());

        QCOMPARE((*f.run(f.api().adminLogin(DemoBackend::operatorAccount(), f.demo->operatorPassword())).value)["code"].get<int>(), 0);
        const auto detail = *f.run(f.api().getProductDetail(1001)).value;
        QVERIFY(detail.ok());
        QCOMPARE(detail.data.status, std::optional<qint64>(1));
        // Seven or more models: the booth asks for the lists 0 to 6, and none of them may be
        // empty.
        QVERIFY(detail.data.appModelList->size() >= 7);
        // Its pictures: storage keys, and addresses under the origin that load.
        QVERIFY(detail.data.mainImage && !detail.data.mainImage->startsWith("http"));
        QCOMPARE(detail.data.mainImageUrl, std::optional<QString>(f.demo->origin() + "/" + *detail.data.mainImage));
        QCOMPARE(f.fetchImage(*detail.data.mainImageUrl).size(), QSize(1920, 1200));
        QVERIFY(!f.fetchImage(*detail.data.bannerImageUrl).isNull());
        // The pictures of its models (a first tag's logo) and frames.
        QVERIFY(!f.fetchImage(*f.api().fixUrl(detail.data.appModelList->first().tagList.first().logoUrl)).isNull());
        QVERIFY(!f.fetchImage(*f.api().fixUrl(detail.data.styleList->first().exampleImage)).isNull());
        const QList<ServiceProduct> plans = f.run(f.api().getServiceProductList()).value->data;
        QCOMPARE(plans.size(), 2);
        QCOMPARE(plans.first().duration, qint64(24));

        QTemporaryDir dir;
        const QString picture = dir.filePath("banner.png");
        QImage(40, 30, QImage::Format_RGB32).save(picture, "PNG");
        const Json uploaded = *f.run(f.api().uploadFile(picture, "PRODUCT_IMAGE")).value;
        QCOMPARE(uploaded["code"].get<int>(), 0);
        const QString key = QString::fromStdString(uploaded["data"]["key"]);
        // The folder name, in lower case, becomes the first part of the key.
        QVERIFY(key.startsWith("product_image/"));
        // The key is its path under the origin, the demo's object storage.
        QCOMPARE(QString::fromStdString(uploaded["data"]["url"]), f.demo->origin() + "/" + key);
        QVERIFY(!f.fetchImage(f.demo->origin() + "/" + key).isNull());
        // A folder name is no path.
        const Json odd = *f.run(f.api().uploadFile(picture, "../../etc")).value;
        // A folder the demo does not know is stored under "other/", so dots and slashes in the
        // name never become part of the path.
        QVERIFY(QString::fromStdString(odd["data"]["key"]).startsWith("other/"));

        ProductSaveRequest create;
        create.name = "Demo gala";
        create.password = 482913;
        // Plan 6 lasts two hours: a start at 9:30 must give the end 11:30 that is checked below.
        create.serviceProductId = 6;
        create.startTime = QDateTime(QDate(2030, 5, 1), QTime(9, 30), Qt::LocalTime);
        create.time = QDateTime(QDate(2030, 5, 1), QTime(0, 0), Qt::LocalTime);
        create.appModelList = {300};
        create.styleList = {101};
        create.banner = key;
        const Json created = *f.run(f.api().saveProduct(create)).value;
        QCOMPARE(created["code"].get<int>(), 0);
        // For a save, "data" is the new event's id itself, not an object.
        const qint64 id = created["data"].get<qint64>();
        const auto fresh = *f.run(f.api().getProductDetail(id)).value;
        QCOMPARE(fresh.data.endTime, std::optional(QDateTime(QDate(2030, 5, 1), QTime(11, 30), Qt::LocalTime)));
        QVERIFY(fresh.data.bannerImageUrl->endsWith(key));
        // With an id set, the same call changes the event and does not create another.
        create.productId = id;
        create.name = "Demo gala 2";
        QCOMPARE((*f.run(f.api().saveProduct(create)).value)["code"].get<int>(), 0);
        QCOMPARE((*f.run(f.api().getProductDetail(id)).value).data.name, std::optional<QString>("Demo gala 2"));
        // The form sends the password as a number, and 12 is refused with code 400 where 482913
        // was accepted.
        create.password = 12;
        QCOMPARE((*f.run(f.api().saveProduct(create)).value)["code"].get<int>(), 400);

        QVERIFY(f.run(f.api().delayProduct(id)).value->ok());
        // One delay adds 24 hours to the end: from 11:30 on 1 May to 11:30 on 2 May.
        QCOMPARE((*f.run(f.api().getProductDetail(id)).value).data.endTime,
                 std::optional(QDateTime(QDate(2030, 5, 2), QTime(11, 30), Qt::LocalTime)));
        // An effective event cannot be cancelled; a new one can.
        QVERIFY(!f.run(f.api().cancelProduct(1001)).value->ok());
        QVERIFY(f.run(f.api().cancelProduct(id)).value->ok());
        // A cancelled event stays readable and reports status 2.
        QCOMPARE((*f.run(f.api().getProductDetail(id)).value).data.status, std::optional<qint64>(2));

        const auto saved = f.run(f.api().downloadProductImages(1001, 2));
        QVERIFY2(!saved.error, qPrintable(saved.errorText()));
        QFile archive(*saved.value);
        QVERIFY(archive.open(QIODevice::ReadOnly));
        const QByteArray zip = archive.readAll();
        // The four bytes that open a ZIP file. File names inside are not compressed, so README.txt
        // can be found in the raw bytes.
        QVERIFY(zip.startsWith("PK\x03\x04"));
        QVERIFY(zip.contains("README.txt"));
        // An unknown event must give an error, not an empty archive.
        QVERIFY(f.run(f.api().downloadProductImages(9999, 0)).error);
    }

    // The frame picker's chips read the grid type's desc: each is one the
    // picker knows, for its code, and the grid filter is honoured.
    void frameStylesNameTheirGrid() {
        DemoFixture f;
        QVERIFY(f.demoStarted);
        QCOMPARE(f.operatorLogin(), 0);
        const AppLocalizationsEn english;
        const QStringList labels = {"Single Grid", "2-Grid", "3-Grid", "4-Grid"};
        const AdminPage<TemplateStyle> page = f.run(f.api().getStyleList({})).value->data;
        QVERIFY(page.list.size() >= 4);
        for (const TemplateStyle& style : page.list) {
            QVERIFY(style.gridType);
            // The label comes from the picker's own table, so a description it does not know fails
            // here and not on the operator's screen.
            QVERIFY2(labels.contains(PickerLabels::gridTypeLabel(*style.gridType, &english)), qPrintable(*style.gridType));
        }
        QVERIFY(!f.fetchImage(*f.api().fixUrl(page.list.first().exampleImage)).isNull());
        ApiService::StyleQuery twoGrid;
        twoGrid.gridType = 2;
        const AdminPage<TemplateStyle> filtered = f.run(f.api().getStyleList(twoGrid)).value->data;
        // An empty list would pass the loop below without testing the filter.
        QVERIFY(!filtered.list.isEmpty());
        for (const TemplateStyle& style : filtered.list) {
            QCOMPARE(PickerLabels::gridTypeLabel(*style.gridType, &english), QString("2-Grid"));
            // Without an English table the label falls back to Chinese, so both languages are
            // checked against the same description.
            QCOMPARE(PickerLabels::gridTypeLabel(*style.gridType, nullptr), QString("二宫格"));
        }
    }

    // The frame a guest gets is what the selection's preview lays over the
    // model ("backImageUrl", the top of every composite): each style's is
    // a picture of its canvas, open at each photo slot and closed around
    // them.
    void stylesSendTheirFrameForThePreview() {
        DemoFixture f;
        QVERIFY(f.demoStarted);
        QVERIFY(!f.run(f.api().init()).error);
        QCOMPARE((*f.run(f.api().login(f.demo->accessCode())).value)["code"].get<int>(), 0);
        // These are the styles as a guest gets them after the booth's login, not the console's
        // list.
        const Json styles = *f.run(f.api().getProductStyles()).value;
        const Json& records = styles["data"]["records"];
        QVERIFY(records.size() >= 5);
        for (const Json& style : records) {
            const MultiGridTemplate layout = MultiGridTemplate::fromJson(style);
            const QString name = layout.name;
            QVERIFY2(layout.backImageUrl, qPrintable(name));
            const QImage frame = f.fetchImage(*layout.backImageUrl);
            // Preview and composite place the photos by the layout's numbers, so the picture must
            // have that very size.
            QCOMPARE(frame.size(), QSize(int(layout.width), int(layout.height)));
            // A point near the corner, outside the slots, has to be fully opaque.
            QVERIFY2(qAlpha(frame.pixel(4, 4)) == 255, qPrintable(name));
            QVERIFY(!layout.gridList.isEmpty());
            for (const TemplateSlot& slot : layout.gridList) {
                // A slot must be open in its middle and closed 8 pixels to its left. For one at
                // 50, 840 of 500 x 700 these are the points 300, 1190 and 42, 1190.
                const QPoint centre(int(slot.x + slot.width / 2), int(slot.y + slot.height / 2));
                QVERIFY2(qAlpha(frame.pixel(centre)) == 0, qPrintable(name));
                QVERIFY2(qAlpha(frame.pixel(int(slot.x) - 8, centre.y())) == 255, qPrintable(name));
            }
            // Its card's picture: the sample, the frame over a portrait.
            const QImage sample = f.fetchImage(*layout.exampleImageUrl);
            QCOMPARE(sample.size(), frame.size());
        }
    }

    // One catalogue: a model id has one name and one picture in the booth's
    // lists, the console's picker and the booth's event; a frame has one
    // name and sample, and its grid label names its photo slots; the booth
    // offers what the console shows for its event.
    void catalogueIsOneSet() {
        DemoFixture f;
        QVERIFY(f.demoStarted);
        // Booth and operator log in on one API object, because the lists of both sides are
        // compared with each other.
        f.resetApi(f.demo->origin(), {}, f.demo->origin());
        QVERIFY(!f.run(f.api().init()).error);
        QCOMPARE((*f.run(f.api().login(f.demo->accessCode())).value)["code"].get<int>(), 0);
        QCOMPARE((*f.run(f.api().adminLogin(DemoBackend::operatorAccount(), f.demo->operatorPassword())).value)["code"].get<int>(), 0);
        // Brings relative and full addresses to one form before they are compared; a missing one
        // becomes "none".
        const auto absolute = [&](const std::optional<QString>& url) { return f.api().fixUrl(url).value_or("none"); };

        QMap<qint64, QString> booth;  // id -> name and picture
        // The booth asks list by list, and the seven lists together make up its whole offer.
        for (int gender = 0; gender <= 6; ++gender) {
            const Json answer = *f.run(f.api().getProductModelList(gender)).value;
            QVERIFY2(answer["data"].size() >= 1, qPrintable(QString::number(gender)));
            for (const Json& model : answer["data"]) {
                QCOMPARE(model["gender"].get<int>(), gender);
                QCOMPARE(textOf(model["modelImage"]), textOf(model["logoImageUrl"]));
                // A model belongs to one list only; a second appearance would quietly replace its
                // entry in the map.
                QVERIFY(!booth.contains(model["modelId"].get<qint64>()));
                booth[model["modelId"].get<qint64>()] = textOf(model["modelName"]) + " " + textOf(model["logoImageUrl"]);
            }
        }
        QMap<qint64, QString> picker;
        QSet<QString> names, pictures;
        for (int page = 1; page <= 10; ++page) {
            const AdminPage<AppModel> models =
                f.run(f.api().getAppModelList(std::nullopt, QString(), page)).value->data;
            for (const AppModel& m : models.list) {
                QVERIFY(!m.tagList.isEmpty());
                picker[m.modelId] = m.modelName + " " + absolute(m.tagList.first().logoUrl);
                names << m.modelName;
                pictures << absolute(m.tagList.first().logoUrl);
            }
            // Pages hold 20 models. With 45 in all the loop ends after page 3, since 60 covers
            // them; ten pages are the limit.
            if (page * 20 >= models.total) break;
        }
        // As many names, and below as many pictures, as ids: no two models share either.
        QCOMPARE(names.size(), picker.size());
        QCOMPARE(pictures.size(), picker.size());
        const auto event = *f.run(f.api().getProductDetail(1001)).value;
        QMap<qint64, QString> offered;
        for (const AppModel& m : *event.data.appModelList) {
            offered[m.modelId] = m.modelName + " " + absolute(m.tagList.first().logoUrl);
            // value() gives an empty text for an unknown id, so a model of the event that the
            // picker lacks fails here.
            QCOMPARE(picker.value(m.modelId), offered[m.modelId]);
        }
        // Compares ids, names and pictures at once, and in both directions: nothing missing and
        // nothing extra.
        QCOMPARE(booth, offered);
        // A picture is the model's own: one picture, told apart by its name.
        const QImage first = f.fetchImage(booth.first().section(' ', 1));
        const QImage last = f.fetchImage(booth.last().section(' ', 1));
        QVERIFY(!first.isNull() && !last.isNull() && first != last);

        const AppLocalizationsEn english;
        const Json styles = *f.run(f.api().getAllProductStyles()).value;
        QMap<qint64, QString> boothFrames;
        for (const Json& style : styles["data"]["records"]) {
            const MultiGridTemplate layout = MultiGridTemplate::fromJson(style);
            // The grid type counts from zero: a single photo is 0, two photos are 1.
            QCOMPARE(int(layout.gridType) + 1, int(layout.gridList.size()));
            boothFrames[layout.styleId] = QString("%1 %2 %3").arg(layout.name).arg(layout.gridList.size())
                                              .arg(layout.exampleImageUrl.value_or("none"));
        }
        const QStringList labels = {"Single Grid", "2-Grid", "3-Grid", "4-Grid"};
        const AdminPage<TemplateStyle> frames = f.run(f.api().getStyleList({})).value->data;
        QMap<qint64, QString> pickerFrames;
        for (const TemplateStyle& t : frames.list) {
            // The place in the label list plus one is the number of photos. A label not in the
            // list gives -1 and so 0, which matches no frame.
            const int grid = int(labels.indexOf(PickerLabels::gridTypeLabel(t.gridType.value_or(""), &english))) + 1;
            pickerFrames[t.styleId] = QString("%1 %2 %3").arg(t.styleName).arg(grid).arg(absolute(t.exampleImage));
        }
        QMap<qint64, QString> eventFrames;
        // Only the id is taken from the event, so the last comparison proves which frames it has,
        // described as the picker does.
        for (const TemplateStyle& t : *event.data.styleList) eventFrames[t.styleId] = pickerFrames.value(t.styleId);
        QCOMPARE(pickerFrames, boothFrames);
        QCOMPARE(eventFrames, boothFrames);
    }

    // A frame the configuration saves joins the catalogue: the frame picker
    // lists it at once; the booth offers it once its event has it, at its
    // next login, as the frame was laid out (background, areas, QR code).
    void savedFrameReachesThePickerAndItsEvent_data() {
        QTest::addColumn<qint64>("event");
        QTest::addColumn<bool>("qrCode");
        QTest::newRow("the booth's event, with a QR code") << qint64(1001) << true;
        QTest::newRow("the booth's event, no QR code") << qint64(1001) << false;
        // Event 1002 is not the booth's: the save must work, but the booth must not see the frame.
        QTest::newRow("another event") << qint64(1002) << true;
    }
    void savedFrameReachesThePickerAndItsEvent() {
        QFETCH(qint64, event);
        QFETCH(bool, qrCode);
        DemoFixture f;
        QVERIFY(f.demoStarted);
        f.resetApi(f.demo->origin(), {}, f.demo->origin());
        QVERIFY(!f.run(f.api().init()).error);
        QCOMPARE((*f.run(f.api().login(f.demo->accessCode())).value)["code"].get<int>(), 0);
        QCOMPARE((*f.run(f.api().adminLogin(DemoBackend::operatorAccount(), f.demo->operatorPassword())).value)["code"].get<int>(), 0);
        // Asks the backend anew at each call, so the same lambda shows the booth's offer before
        // and after the changes.
        const auto boothFrames = [&] {
            QMap<qint64, MultiGridTemplate> frames;
            const Json answer = *f.run(f.api().getAllProductStyles()).value;
            for (const Json& style : answer["data"]["records"]) {
                const MultiGridTemplate layout = MultiGridTemplate::fromJson(style);
                frames.insert(layout.styleId, layout);
            }
            return frames;
        };
        const int before = int(boothFrames().size());

        // As the frame configuration saves it: the background uploaded, then the record.
        QTemporaryDir dir;
        const QString png = dir.filePath("garland.png");
        QImage background(600, 1800, QImage::Format_ARGB32);
        // One flat opaque colour, so a single pixel later proves that the booth gets this very
        // background.
        background.fill(QColor(0xC9, 0xA2, 0x27));
        QVERIFY(background.save(png, "PNG"));
        const Json uploaded = *f.run(f.api().uploadFile(png, "OTHER")).value;
        QCOMPARE(uploaded["code"].get<int>(), 0);
        FrameConfig config;
        // The spaces around the name must be gone once it is saved; the one inside stays.
        config.nameText = QStringLiteral(" 花环双联 Garland ");
        // The record names the background by its storage key, which is why the upload comes first.
        config.backgroundUrl = QString::fromStdString(uploaded["data"]["key"]);
        // Two strips of 600 x 1800 side by side fill the 4 x 6 paper; the booth must read this as
        // a vertical cut.
        config.clipType = 2;
        config.areas[0] = {1, 50, 80, 500, 700, true};
        // After the area's number come x, y, width and height, then whether it is in use. The
        // booth's second slot is compared with these figures.
        config.areas[1] = {2, 50, 840, 500, 700, true};
        config.qrCodeShow = qrCode;
        config.qrCodeLength = 160;
        config.qrCodeX = 400;
        config.qrCodeY = 1600;
        config.selectedPrinters = {DemoBackend::printerQueue()};
        const Json saved = *f.run(f.api().saveComplexStyle(FrameConfigRules::saveRecord(config))).value;
        QCOMPARE(saved["code"].get<int>(), 0);
        const qint64 id = saved["data"]["styleId"].get<qint64>();

        ApiService::StyleQuery byName;
        // Part of the name is enough for the search.
        byName.styleName = QStringLiteral("花环");
        const AdminPage<TemplateStyle> picked = f.run(f.api().getStyleList(byName)).value->data;
        QCOMPARE(picked.list.size(), 1);
        const TemplateStyle& listed = picked.list.first();
        QCOMPARE(listed.styleId, id);
        QCOMPARE(listed.styleName, QStringLiteral("花环双联 Garland"));
        // No grid type was set by hand; the label has to follow from the two areas.
        QCOMPARE(PickerLabels::gridTypeLabel(listed.gridType.value_or(""), nullptr), QString("二宫格"));
        QCOMPARE(f.fetchImage(*f.api().fixUrl(listed.exampleImage)).size(), QSize(600, 1800));
        ApiService::StyleQuery onCanon;
        // Filters the list by the queue the frame was saved for; the frame must be among those
        // found.
        onCanon.printer = DemoBackend::printerQueue();
        bool suitsCanon = false;
        const AdminPage<TemplateStyle> canonPage = f.run(f.api().getStyleList(onCanon)).value->data;
        for (const TemplateStyle& style : canonPage.list) suitsCanon |= style.styleId == id;
        QVERIFY(suitsCanon);
        // Nothing reaches a booth before an event has it.
        QVERIFY(!boothFrames().contains(id));

        // The operator adds it to the event, as the event form saves it.
        ProductDetail detail = (*f.run(f.api().getProductDetail(event)).value).data;
        // The event is sent back as loaded with one frame added, so that nothing else about it
        // changes.
        ProductSaveRequest request = unchangedSave(event, detail);
        request.styleList << id;
        QCOMPARE((*f.run(f.api().saveProduct(request)).value)["code"].get<int>(), 0);
        bool inEvent = false;
        const ProductDetail after = (*f.run(f.api().getProductDetail(event)).value).data;
        for (const TemplateStyle& t : after.styleList.value_or(QList<TemplateStyle>())) inEvent |= t.styleId == id;
        QVERIFY(inEvent);

        QCOMPARE((*f.run(f.api().login(f.demo->accessCode())).value)["code"].get<int>(), 0);
        const QMap<qint64, MultiGridTemplate> frames = boothFrames();
        if (event != 1001) {
            // For the other event the booth's offer keeps its size, and the layout checks below do
            // not apply.
            QCOMPARE(int(frames.size()), before);
            QVERIFY(!frames.contains(id));
            return;
        }
        QCOMPARE(int(frames.size()), before + 1);
        QVERIFY(frames.contains(id));
        const MultiGridTemplate& layout = frames[id];
        QCOMPARE(layout.name, QStringLiteral("花环双联 Garland"));
        QCOMPARE(QSizeF(layout.width, layout.height), QSizeF(600, 1800));
        QCOMPARE(layout.clipType, ClipType::vertical);
        QCOMPARE(layout.gridList.size(), 2);
        QCOMPARE(QRectF(layout.gridList[1].x, layout.gridList[1].y, layout.gridList[1].width, layout.gridList[1].height),
                 QRectF(50, 840, 500, 700));
        QVERIFY(layout.backImageUrl && layout.exampleImageUrl);
        QCOMPARE(f.fetchImage(*layout.backImageUrl).pixelColor(10, 10), QColor(0xC9, 0xA2, 0x27));
        // The operator uploads no sample, so the background serves as the frame's example too.
        QCOMPARE(*layout.exampleImageUrl, *layout.backImageUrl);
        QCOMPARE(layout.imageList.size(), 0);
        // Without a QR code the slot must be absent altogether, not present with no size.
        QCOMPARE(bool(layout.extConfig && layout.extConfig->wxQrcode), qrCode);
        if (qrCode) {
            const TemplateSlot& qr = *layout.extConfig->wxQrcode;
            // The code is square: the one length of 160 serves as width and height.
            QCOMPARE(QRectF(qr.x, qr.y, qr.width, qr.height), QRectF(400, 1600, 160, 160));
        }
    }

    // A frame record the backend cannot keep is refused, and nothing of it
    // is listed.
    void savedFrameIsChecked_data() {
        QTest::addColumn<QString>("change");
        QTest::newRow("no name") << "name";
        QTest::newRow("a background never uploaded") << "background";
        QTest::newRow("a background that is no PNG") << "jpeg";
        QTest::newRow("no photo area") << "areas";
        QTest::newRow("an area of no size") << "size";
        QTest::newRow("an area as text") << "text";
    }
    void savedFrameIsChecked() {
        QFETCH(QString, change);
        DemoFixture f;
        QVERIFY(f.demoStarted);
        QCOMPARE(f.operatorLogin(), 0);
        QTemporaryDir dir;
        // The name and the real format change together, so this row is a proper JPEG and is
        // refused for its type alone.
        const QString picture = dir.filePath(change == "jpeg" ? "frame.jpg" : "frame.png");
        QVERIFY(QImage(300, 400, QImage::Format_RGB32).save(picture, change == "jpeg" ? "JPEG" : "PNG"));
        const Json uploaded = *f.run(f.api().uploadFile(picture, "OTHER")).value;
        FrameConfig config;
        // Blanks alone count as no name, since the name is trimmed when it is saved.
        config.nameText = change == "name" ? QStringLiteral("  ") : QStringLiteral("Checked");
        // A key that looks right but belongs to no upload.
        config.backgroundUrl = change == "background" ? QStringLiteral("other/never.png")
                                                      : QString::fromStdString(uploaded["data"]["key"]);
        config.areas[0].enabled = change != "areas";
        if (change == "size") config.areas[0].width = 0;
        Json record = FrameConfigRules::saveRecord(config);
        // Changed in the finished record, because the configuration holds numbers and could not
        // carry a text.
        if (change == "text") record["gridList"][0]["location"]["x"] = "80";
        const Json answer = *f.run(f.api().saveComplexStyle(record)).value;
        // Every row must be refused with the same code, whatever part of the record is wrong.
        QCOMPARE(answer["code"].get<int>(), 400);
        ApiService::StyleQuery byName;
        byName.styleName = QStringLiteral("Checked");
        QCOMPARE(f.run(f.api().getStyleList(byName)).value->data.list.size(), 0);
    }

    // The console's printers include the queue the demo run prints on.
    void printerGroupsNameTheDemoQueue() {
        DemoFixture f;
        QVERIFY(f.demoStarted);
        QCOMPARE(f.operatorLogin(), 0);
        QStringList printers;
        const QList<PrinterGroup> groups = f.run(f.api().getPrinterGroupList()).value->data;
        // The groups are joined into one list; the group in which the demo's queue stands does not
        // matter.
        for (const PrinterGroup& group : groups) printers << group.itemList;
        QVERIFY(printers.contains(DemoBackend::printerQueue()));
        FrameConfig config;
        FrameConfigRules::addPrinterOptions(config, printers);
        // The operator can only choose what addPrinterOptions puts on offer, so being in the
        // backend's answer is not enough.
        QVERIFY(config.printerOptions.contains(DemoBackend::printerQueue()));
    }

    // A save keeps what the operator saw in the form: an unchanged event
    // reads back unchanged (its end, delays included, and its models and
    // frames as the catalogue names them), and the event list shows it so.
    void savedEventReadsBackAsEntered_data() {
        QTest::addColumn<QString>("event");
        QTest::newRow("a new event") << "new";
        QTest::newRow("the booth's event") << "booth";
        // Takes the same road as the new event, with one delay before the save.
        QTest::newRow("an event delayed before") << "delayed";
    }
    void savedEventReadsBackAsEntered() {
        QFETCH(QString, event);
        DemoFixture f;
        QVERIFY(f.demoStarted);
        QCOMPARE(f.operatorLogin(), 0);

        qint64 id = 1001;
        if (event != "booth") {
            // Created from what the pickers offer, on the two-hour plan.
            const AdminPage<AppModel> models =
                f.run(f.api().getAppModelList(1, QString(), 1)).value->data;
            const AdminPage<TemplateStyle> frames = f.run(f.api().getStyleList({})).value->data;
            QVERIFY(models.list.size() >= 2 && frames.list.size() >= 2);
            ProductSaveRequest create;
            create.name = "Demo gala";
            create.password = 482913;
            create.serviceProductId = 6;
            create.startTime = QDateTime(QDate(2030, 5, 1), QTime(9, 30), Qt::LocalTime);
            create.time = QDateTime(QDate(2030, 5, 1), QTime(0, 0), Qt::LocalTime);
            // Second before first, so a backend that sorted the ids or used catalogue order would
            // be caught below.
            create.appModelList = {models.list[1].modelId, models.list[0].modelId};
            create.styleList = {frames.list[1].styleId, frames.list[0].styleId};
            const Json created = *f.run(f.api().saveProduct(create)).value;
            QCOMPARE(created["code"].get<int>(), 0);
            id = created["data"].get<qint64>();
            const ProductDetail fresh = (*f.run(f.api().getProductDetail(id)).value).data;
            // The end the form shows for a new event: the start plus the
            // plan's two hours.
            QCOMPARE(fresh.endTime, std::optional(QDateTime(QDate(2030, 5, 1), QTime(11, 30), Qt::LocalTime)));
            QCOMPARE(fresh.appModelList->size(), 2);
            QCOMPARE(fresh.appModelList->at(0).modelName, models.list[1].modelName);
            QCOMPARE(fresh.appModelList->at(0).tagList.first().logoUrl, models.list[1].tagList.first().logoUrl);
            QCOMPARE(fresh.appModelList->at(1).modelName, models.list[0].modelName);
            QCOMPARE(fresh.styleList->at(0).styleName, frames.list[1].styleName);
            QCOMPARE(fresh.styleList->at(0).gridType, frames.list[1].gridType);
        }
        if (event == "delayed") QVERIFY(f.run(f.api().delayProduct(id)).value->ok());

        // Read after the delay, so that this state, with the later end, is what the save has to
        // keep.
        const ProductDetail before = (*f.run(f.api().getProductDetail(id)).value).data;
        const Json saved = *f.run(f.api().saveProduct(unchangedSave(id, before))).value;
        QCOMPARE(saved["code"].get<int>(), 0);
        const ProductDetail after = (*f.run(f.api().getProductDetail(id)).value).data;
        // Two lists of texts, so a failure names the first field that differs.
        QCOMPARE(shown(after), shown(before));
        if (event == "delayed") {
            // Working out the end again from start and plan would give 1 May, 11:30, and lose the
            // delay.
            QCOMPARE(after.endTime, std::optional(QDateTime(QDate(2030, 5, 2), QTime(11, 30), Qt::LocalTime)));
        }
        const auto page = *f.run(f.api().queryProductPage()).value;
        bool listed = false;
        for (const ProductSummary& summary : page.data.list) {
            if (summary.productId != id) continue;
            listed = true;
            QCOMPARE(summary.name, before.name);
            // The list carries its times as text, so the detail's times are written in the same
            // format first.
            QCOMPARE(summary.startTime, before.startTime->toString("yyyy-MM-dd HH:mm:ss"));
            QCOMPARE(summary.endTime, before.endTime->toString("yyyy-MM-dd HH:mm:ss"));
        }
        // An event missing from the list would otherwise pass, as the loop would compare nothing.
        QVERIFY(listed);
    }

    // Uploads are read with limits: a photo over 25 MB is refused, and one
    // whose header claims more than 50 million pixels renders as the drawn
    // portrait, without being decoded.
    void oversizedPhotos_data() {
        QTest::addColumn<QByteArray>("photo");
        QTest::addColumn<int>("code");
        QByteArray huge(26 * 1024 * 1024, '\0');
        // The file starts like a JPEG, so it is refused for its size and not for its type.
        huge.replace(0, 3, "\xFF\xD8\xFF");
        QTest::newRow("26 MB") << huge << 400;
        // 10000 x 10000 pixels that compress to a small file: it passes the limit on bytes and
        // meets only the one on pixels.
        QTest::newRow("100 million pixels") << blackAndWhitePng(10000, 10000) << 0;
    }
    void oversizedPhotos() {
        QFETCH(QByteArray, photo);
        QFETCH(int, code);
        DemoFixture f;
        QVERIFY(f.demoStarted);
        QTemporaryDir dir;
        QFile file(dir.filePath("capture.jpg"));
        // The name stays capture.jpg in both rows, although the second photo is a PNG.
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(photo) == photo.size());
        file.close();
        ApiService& api = f.api();
        QVERIFY(!f.run(api.init()).error);
        QCOMPARE((*f.run(api.login(f.demo->accessCode())).value)["code"].get<int>(), 0);
        const Json collected = *f.run(api.collectOriginalImage(file.fileName(), 1, "101")).value;
        QCOMPARE(collected["code"].get<int>(), code);
        // A refused photo has no upload id, so there is nothing to draw.
        if (code != 0) return;
        const Json uploadId = collected["data"]["uploadImageId"];
        const QString resultId = textOf((*f.run(api.submitDraw(uploadId, 310, 1, 101)).value)["data"]["resultId"]);
        Json status;
        // On the first pass status is still null; [] turns it into an object with empty data,
        // contains is false, and the first poll runs.
        for (int polls = 0; polls < 10 && !status["data"].contains("imageUrl"); ++polls) {
            status = *f.run(api.checkGenerationStatus(uploadId, 1, resultId, Json(101))).value;
        }
        // The size of the drawn portrait. A render of the photo itself would have kept the photo's
        // size, as the small one does.
        QCOMPARE(f.fetchImage(textOf(status["data"]["imageUrl"])).size(), QSize(900, 1200));
    }

    // A lost session (cookie gone) is renewed with the stored access code.
    void lostSessionIsRenewedAutomatically() {
        DemoFixture f;
        QVERIFY(f.demoStarted);
        PreferenceStore::secrets().setString("loginCode", f.demo->accessCode());
        // Both secrets are stored before init(), as if left by an earlier run: a cookie the demo
        // never issued and the code to log in again with.
        PreferenceStore::secrets().setString("session_cookie", "LUMORA_DEMO_SESSION=stale");
        QVERIFY(!f.run(f.api().init()).error);
        // The caller notices nothing of the renewal: it asks once and gets the styles.
        const auto styles = f.run(f.api().getProductStyles());
        QVERIFY2(!styles.error, qPrintable(styles.errorText()));
        QCOMPARE((*styles.value)["code"].get<int>(), 0);
        QVERIFY(f.api().sessionCookie()->startsWith("LUMORA_DEMO_SESSION="));
        // The stale cookie has the same name, so the check above would pass with it; this one
        // proves that it was replaced.
        QVERIFY(*f.api().sessionCookie() != "LUMORA_DEMO_SESSION=stale");
    }

    // The tool as the run script starts it: it prints its CA, its address
    // and the access code that logs in.
    void standaloneToolPrintsALoginCode() {
        ApiFixture f;
        QTemporaryDir state;
        QProcess tool;
        // Port 0 lets the system choose a free port, so the address is known only from what the
        // tool prints.
        tool.start(QStringLiteral(LUMORA_DEMO_BACKEND_PATH), {"--state-dir", state.path(), "--port", "0"});
        QVERIFY(tool.waitForStarted());
        QString output;
        const QRegularExpression code("Demo access code: (\\d{6})");
        // Waits up to 100 times 100 ms for the code. The output is collected because a line can
        // arrive in pieces.
        for (int i = 0; i < 100 && !code.match(output).hasMatch(); ++i) {
            tool.waitForReadyRead(100);
            output += QString::fromUtf8(tool.readAllStandardOutput());
        }
        const auto codeMatch = code.match(output);
        const auto origin = QRegularExpression("Listening: (https://127\\.0\\.0\\.1:\\d+)").match(output);
        const auto caPath = QRegularExpression("CA certificate: (\\S+)").match(output);
        QVERIFY2(codeMatch.hasMatch() && origin.hasMatch() && caPath.hasMatch(), qPrintable(output));
        // The operator's line may follow the code in a later piece of output, so up to two more
        // seconds are allowed for it.
        for (int i = 0; i < 20 && !output.contains("Demo operator: "); ++i) {
            tool.waitForReadyRead(100);
            output += QString::fromUtf8(tool.readAllStandardOutput());
        }
        QVERIFY2(QRegularExpression("Demo operator: demo / [a-z0-9]{10}").match(output).hasMatch(), qPrintable(output));

        QFile ca(caPath.captured(1));
        QVERIFY(ca.open(QIODevice::ReadOnly));
        // The tool signs with a CA of its own, not the test CA. Without this install, done before
        // the first request, the handshake would be refused.
        AppHttpOverrides::install(ca.readAll());
        f.resetApi(origin.captured(1));
        QVERIFY(!f.run(f.api().init()).error);
        const auto login = f.run(f.api().login(codeMatch.captured(1)));
        // Stopped before the login is judged, since a failing check returns at once and would skip
        // these two lines.
        tool.kill();
        tool.waitForFinished();
        QVERIFY2(!login.error, qPrintable(login.errorText()));
        QCOMPARE((*login.value)["code"].get<int>(), 0);
    }
};

LUMORA_TEST_MAIN(TestDemoBackend)
#include "tst_demo_backend.moc"
