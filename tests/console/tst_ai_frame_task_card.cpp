/*
 * Tests a drawing task's card from its first poll to the saved picture, and the merge, label and
 * address rules on their own. The card tests script answers on a loopback backend, show a card
 * through make() and then move the test clock, which sends the polls, while the answers themselves
 * travel in real time. So a test has to advance the clock first and then wait on a real timer;
 * tick() joins the two steps for one poll. Downloads are run to their end with f.run() and judged
 * by the snack bars and by what lies in the documents and temporary folders.
 */
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QScopeGuard>

#include "app/app_localizations.h"
#include "api/image_download.h"
#include "app/app_paths.h"
#include "console/ai_frame_task_rules.h"
#include "console/frame_image_download.h"
#include "console/ui/ai_frame_task_card.h"
#include "support/plain_http_server.h"
#include "console/ui/console_widgets.h"
#include "console_fixture.h"
#include "support/test_main.h"

namespace Rules = AiFrameTaskRules;

namespace {

const QString kResult = QStringLiteral("/gm/tenant/image/draw/result");

// An empty status stands for a task whose record has none. No picture address is set, so a test
// that downloads adds its own. The default id of 77 is the one statusTexts expects to find in the
// poll's query.
TenantImageDrawTask taskWith(std::optional<qint64> status, qint64 id = 77) {
    TenantImageDrawTask task;
    task.id = id;
    task.prompt = QStringLiteral("浪漫海滩婚礼");
    task.style = QStringLiteral("二宫格");
    task.aspectRatio = QStringLiteral("3:4");
    task.drawStatus = status;
    return task;
}

QByteArray pngBytes() {
    QImage image(64, 48, QImage::Format_ARGB32);
    image.fill(QColor(0xC9, 0xA2, 0x27));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Holds one card beside the backend and clock of the console fixture. The card gets no parent and
// its refresh callback points into this fixture, so a test deletes the card itself before the
// fixture goes out of scope.
struct CardFixture : ConsoleFixture {
    using ConsoleFixture::ConsoleFixture;
    AiFrameTaskCard* make(TenantImageDrawTask task) {
        card = new AiFrameTaskCard(std::move(task), [this] { ++refreshes; });
        card->resize(320, 400);
        card->show();
        QApplication::processEvents();
        return card;
    }
    // Real time only: the booth's clock stays where the test put it.
    static bool realWait(const std::function<bool()>& done, int ms = 5000) {
        QElapsedTimer real;
        real.start();
        while (!done() && real.elapsed() < ms) QTest::qWait(10);
        // The condition is asked once more after the loop, so a timeout comes back as false, while
        // a condition that turned true during the last wait still counts.
        return done();
    }
    // One poll period, and the poll's answer.
    void tick() {
        // Counted before the clock moves, so that a poll sent during the advance itself is seen as
        // new. Counted afterwards, it would already be included and the wait below would run to
        // its limit.
        const int before = backend.requestCount(kResult);
        clock->advance(Rules::kPollMs);
        // The backend sees the request before the card has handled the answer, hence the second
        // wait, for the poll to end. Neither result is checked here: after a timeout it is the
        // test's own comparisons that fail.
        realWait([&] { return backend.requestCount(kResult) > before; });
        realWait([&] { return !pollInFlight(); });
    }
    bool pollInFlight() const { return card && card->isPollInFlight(); }
    // Raised by the card's refresh callback, so a test can tell one call from none or several.
    int refreshes = 0;
    AiFrameTaskCard* card = nullptr;
};

}  // namespace

// The slots share no state: those that need a card, a backend or a clock build their own fixture,
// and the slots ending in _data supply the rows for their namesakes.
class TestAiFrameTaskCard : public QObject {
    Q_OBJECT
private slots:
    // Absent fields of an answer keep the card's values; only id, picture,
    // status and reason are taken over.
    void merge() {
        TenantImageDrawTask held = taskWith(1);
        held.targetImageUrl = QStringLiteral("https://x/old.png");
        held.seed = 9;
        // Id, picture and seed stay unset in this answer, so the merged task must keep 77, old.png
        // and 9 from the held one.
        TenantImageDrawTask answer;
        answer.drawStatus = 2;
        // The answer does carry a prompt, yet the held one must survive: this field is not taken
        // over even when it is present.
        answer.prompt = QStringLiteral("other");
        answer.reason = QStringLiteral("r");
        const TenantImageDrawTask merged = Rules::merge(held, answer);
        QCOMPARE(merged.id, held.id);
        QCOMPARE(merged.targetImageUrl, held.targetImageUrl);
        QCOMPARE(merged.drawStatus, 2);
        QCOMPARE(merged.reason, QString("r"));
        QCOMPARE(merged.prompt, held.prompt);
        QCOMPARE(merged.seed, 9);
    }

    // Of these rows, 0 and 1 alone are polled. An absent status looks just like a queued one but
    // sends nothing.
    void statusTexts_data() {
        QTest::addColumn<int>("status");  // -1: absent
        QTest::addColumn<QString>("chip");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("polled");
        QTest::newRow("absent") << -1 << "排队中"
                                << "共享算力繁忙，正在等待空闲资源..." << false;
        QTest::newRow("queued") << 0 << "排队中"
                                << "共享算力繁忙，正在等待空闲资源..." << true;
        QTest::newRow("generating") << 1 << "生成中"
                                    << "AI 正在加速绘制创作中..." << true;
        // Status 2 ends the polling even without a picture. The chip says done, while the text
        // remains that of a task still being drawn.
        QTest::newRow("done without picture") << 2 << "已完成"
                                              << "AI 正在加速绘制创作中..." << false;
        QTest::newRow("failed") << 3 << "失败"
                                << "生成失败，请调整参数重试" << false;
        // A status outside 0 to 3 mixes two rows: the chip of a queued task with the text of a
        // generating one, and no polling.
        QTest::newRow("unknown 5") << 5 << "排队中"
                                   << "AI 正在加速绘制创作中..." << false;
    }
    void statusTexts() {
        QFETCH(int, status);
        QFETCH(QString, chip);
        QFETCH(QString, text);
        QFETCH(bool, polled);
        CardFixture f;
        // Answering with status 1 keeps a polled card in a running state, so no final answer
        // interferes with the row's checks.
        f.backend.handle(kResult, [](const LoopbackRequest&) {
            return LoopbackReply::envelope(0, "ok", Json{{"drawStatus", 1}});
        });
        AiFrameTaskCard* card =
            f.make(taskWith(status < 0 ? std::nullopt : std::optional<qint64>(status)));
        QCOMPARE(card->chipText(), chip);
        QCOMPARE(card->progressText(), text);
        QCOMPARE(card->isPolling(), polled);
        // Holds for status 2 as well, because the task has no picture address to download from.
        QVERIFY(!card->downloadButton()->isVisible());
        f.clock->advance(3 * Rules::kPollMs);
        // Polled rows wait up to three seconds of real time for the request to arrive; for the
        // others the condition is true at once.
        CardFixture::realWait([&] { return !polled || f.backend.requestCount(kResult) > 0; }, 3000);
        QCOMPARE(f.backend.requestCount(kResult) > 0, polled);
        // Without a request, value(0) gives a default-constructed one, whose query has no id and
        // so yields an empty string instead of reading past the end of the list.
        QCOMPARE(f.backend.requestsTo(kResult).value(0).query.queryItemValue("id"),
                 polled ? QString("77") : QString());
        delete card;
    }

    // Three misses in a row stop the poll; two misses and then a record
    // start the count again.
    void misses() {
        CardFixture f;
        // The second reply reports success but has no record in it, and counts as a miss like the
        // failed first one: after two ticks the count is 2. The third reply brings it back to 0,
        // and the last three raise it to the limit.
        f.backend.script(
            kResult, {LoopbackReply::envelope(500, "busy"), LoopbackReply::envelope(0, "ok"),
                      LoopbackReply::envelope(0, "ok", Json{{"drawStatus", 1}}),
                      LoopbackReply::envelope(500, "busy"), LoopbackReply::envelope(500, "busy"),
                      LoopbackReply::envelope(500, "busy")});
        AiFrameTaskCard* card = f.make(taskWith(0));
        f.tick();
        f.tick();
        QCOMPARE(card->missCount(), 2);
        f.tick();
        QCOMPARE(card->missCount(), 0);
        QCOMPARE(card->task().drawStatus, 1);
        QVERIFY(card->isPolling());
        f.tick();
        f.tick();
        QVERIFY(card->isPolling());
        f.tick();
        QVERIFY(!card->isPolling());
        // One request for each of the six ticks. The ten further periods below must not add a
        // seventh.
        QCOMPARE(f.backend.requestCount(kResult), 6);
        f.clock->advance(10 * Rules::kPollMs);
        QApplication::processEvents();
        QCOMPARE(f.backend.requestCount(kResult), 6);
        // Giving up after misses is not a final answer, so the refresh callback stays uncalled.
        QCOMPARE(f.refreshes, 0);
        delete card;
    }

    // A poll slower than the period: no second poll goes out meanwhile, the
    // final answer calls onRefresh once, and nothing follows it.
    void finalOnceWithSlowPolls() {
        CardFixture f;
        // The whole envelope is written out here because the streamed reply takes a raw body.
        const Json answer{
            {"code", 0},
            {"message", "ok"},
            {"data", Json{{"drawStatus", 2},
                          {"targetImageUrl", (f.backend.origin() + "/done.png").toStdString()}}}};
        const QByteArray body = QByteArray::fromStdString(answer.dump());
        f.backend.script(kResult, {LoopbackReply::streamed(body, "application/json", 12, 120)});
        AiFrameTaskCard* card = f.make(taskWith(1));
        f.clock->advance(Rules::kPollMs);
        QVERIFY(CardFixture::realWait([&] { return f.backend.requestCount(kResult) == 1; }));
        QElapsedTimer real;
        real.start();
        // Each turn lets a full poll period pass on the test clock and then gives the slow reply
        // about 400 ms of real time (40 waits of 10 ms). The period thus runs out while the first
        // poll is still open, which is when a second one could wrongly go out.
        while (f.refreshes == 0 && real.elapsed() < 8000) {
            f.clock->advance(Rules::kPollMs);
            for (int i = 0; i < 40; ++i) QTest::qWait(10);
        }
        QCOMPARE(f.refreshes, 1);
        QCOMPARE(f.backend.requestCount(kResult), 1);
        QCOMPARE(card->task().drawStatus, 2);
        QVERIFY(!card->isPolling());
        QCOMPARE(card->chipText(), QString("已完成"));
        f.clock->advance(5 * Rules::kPollMs);
        QApplication::processEvents();
        QCOMPARE(f.refreshes, 1);
        delete card;
    }

    // The picture lands as ai_frame_<ms>.png in the documents folder; the
    // temporary file goes; refusals show the failure.
    void download_data() {
        // "@" stands for the backend's origin, "%" for a picture host without TLS
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("saved");
        QTest::newRow("picture") << "@/files/frame.png" << true;
        QTest::newRow("plain http address") << "%/files/frame.png" << false;
        QTest::newRow("404") << "@/files/missing.png" << false;
        QTest::newRow("not a picture") << "@/files/page.html" << false;
        // The card makes these relative to the backend's origin, where they
        // are missing; the scheme check itself is tested in addressCheck.
        QTest::newRow("file address, under the origin") << "file:///etc/hostname" << false;
        QTest::newRow("data address, under the origin")
            << "data:image/png;base64,iVBORw0KGgo=" << false;
    }
    void download() {
        QFETCH(QString, address);
        QFETCH(bool, saved);
        CardFixture f;
        f.backend.serveFile("/files/frame.png", pngBytes(), "image/png");
        f.backend.serveFile("/files/page.html", "<html>no</html>", "text/html");
        PlainHttpServer plain(pngBytes(), "image/png");
        QVERIFY(plain.start());
        TenantImageDrawTask task = taskWith(2);
        // Puts the two servers' addresses, known only at run time, in place of the marks used in
        // the rows.
        task.targetImageUrl =
            QString(address).replace("@", f.backend.origin()).replace("%", plain.url(""));
        AiFrameTaskCard* card = f.make(task);
        QDir().mkpath(AppPaths::documentsDir());
        // Taken before the download, so the check below counts what this download added and does
        // not depend on an empty folder.
        const QStringList before = QDir(AppPaths::documentsDir()).entryList({"ai_frame_*"});
        f.run(card->downloadFrameImage());
        QApplication::processEvents();
        const QStringList after = QDir(AppPaths::documentsDir()).entryList({"ai_frame_*"});
        QCOMPARE(after.size() - before.size(), saved ? 1 : 0);
        if (saved) {
            // The test clock stands still during the download, so its present time is also the one
            // in the file's name.
            QCOMPARE(after.last(), QStringLiteral("ai_frame_%1.png").arg(f.clock->nowMillis()));
            QCOMPARE(f.snackTexts().last(), QString("✅ 图片已成功下载保存至系统相册！"));
            QCOMPARE(f.snackBars.last().second, SnackBarTone::success);
        } else {
            QVERIFY(f.snackTexts().last().startsWith("❌ 保存相册失败："));
        }
        // The notice of the start comes first in the refused cases too; the outcome follows it.
        QCOMPARE(f.snackTexts().first(), QString("⏳ 正在后台下载相框图片..."));
        QVERIFY(QDir(AppPaths::privateTempDir()).entryList({"ai_frame_*"}).isEmpty());
        QVERIFY(!card->isDownloading());
        // The plain server is running and would serve a valid picture, so zero requests show that
        // the address itself was refused, not the content.
        QCOMPARE(plain.requestCount(), 0);
        // Two downloads in the same millisecond get two names.
        if (saved) {
            // The clock has not moved since the first download, so both want the same name. Two
            // more files than before mean that the second did not overwrite the first.
            f.run(card->downloadFrameImage());
            QCOMPARE(QDir(AppPaths::documentsDir()).entryList({"ai_frame_*"}).size(),
                     before.size() + 2);
        }
        delete card;
    }

    // A picture that does not fit on the disk says so in the snack bar. The
    // download's file is /dev/full, which answers every write with ENOSPC.
    void aFullDiskSaysSo() {
        CardFixture f;
        const QFileDevice::Permissions mode = QFile::permissions("/dev/full");
        // The download works through a link, so a change of permissions could reach the device
        // itself. The guard puts the old mode back on every way out, including the early return of
        // a failed check.
        const auto restore = qScopeGuard([&] { QFile::setPermissions("/dev/full", mode); });
        f.backend.serveFile("/files/frame.png", pngBytes(), "image/png");
        TenantImageDrawTask task = taskWith(2);
        task.targetImageUrl = f.backend.origin() + "/files/frame.png";
        AiFrameTaskCard* card = f.make(task);
        // The booth's own download, into a file that is full.
        card->setFetch([](QUrl url) -> QCoro::Task<QString> {
            const QString path = AppPaths::privateTempDir() + "/ai_frame_full.part";
            QFile::link("/dev/full", path);
            // Held by the coroutine's own frame, so the downloader stays alive while the download
            // is awaited.
            auto downloader = std::make_shared<ImageDownloader>();
            co_await downloader->download(url, path);
            co_return path;
        });
        f.run(card->downloadFrameImage());
        QApplication::processEvents();
        QCOMPARE(f.snackTexts().last(), QString("❌ 保存相册失败：存储空间不足"));
        QCOMPARE(f.snackBars.last().second, SnackBarTone::error);
        QVERIFY(QDir(AppPaths::documentsDir()).entryList({"ai_frame_*"}).isEmpty());
        // Asks about the link, not its target: the temporary entry must be gone although the
        // device behind it remains.
        QVERIFY(!QFileInfo(AppPaths::privateTempDir() + "/ai_frame_full.part").isSymLink());
        delete card;
    }

    // Only an https address with a host is fetched at all; any other (plain
    // http too) is refused before the fetch, and nothing is saved.
    void addressCheck_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("fetched");
        QTest::newRow("https") << "https://cdn.example.test/frame.png" << true;
        QTest::newRow("http") << "http://cdn.example.test/frame.png" << false;
        QTest::newRow("file") << "file:///etc/hostname" << false;
        QTest::newRow("data") << "data:image/png;base64,iVBORw0KGgo=" << false;
        QTest::newRow("ftp") << "ftp://cdn.example.test/frame.png" << false;
        QTest::newRow("https without a host") << "https:///frame.png" << false;
        // The function is called directly here, so nothing completes the path with the backend's
        // origin as the card would, and it is refused for want of a scheme.
        QTest::newRow("no scheme") << "/frame.png" << false;
    }
    void addressCheck() {
        QFETCH(QString, address);
        QFETCH(bool, fetched);
        CardFixture f;
        QStringList fetches;
        // Stands in for the network: it notes the address and leaves a valid picture in the
        // temporary folder. It refers to the local list of addresses, and as a named variable it
        // lives until the run below has ended.
        const FrameImageDownload::Fetch fetch = [&](QUrl url) -> QCoro::Task<QString> {
            fetches << url.toString();
            const QString path = AppPaths::privateTempDir() + "/ai_frame_fetched.part";
            QFile file(path);
            // The file is a local of the coroutine, so it is closed and its data written out
            // before the awaiting caller goes on to use the path.
            if (file.open(QIODevice::WriteOnly)) file.write(pngBytes());
            co_return path;
        };
        const auto outcome = f.run(FrameImageDownload::saveToDocuments(QUrl(address), 1234, fetch));
        // Being done means that the run came to an end, which a refusal does too; whether it
        // succeeded is told by the value.
        QVERIFY(outcome.done);
        QCOMPARE(fetches.size(), fetched ? 1 : 0);
        QCOMPARE(outcome.value.has_value(), fetched);
        if (fetched) {
            QCOMPARE(*outcome.value, AppPaths::documentsDir() + "/ai_frame_1234.png");
        } else {
            QVERIFY2(outcome.errorText().contains("unsupported address"),
                     qPrintable(outcome.errorText()));
            QVERIFY(QDir(AppPaths::documentsDir()).entryList({"ai_frame_*"}).isEmpty());
        }
    }

    // A style is translated when the whole text is known: the longer name begins with a known one
    // and still comes back unchanged. Without localizations the stored text is returned, and a
    // task with neither style nor ratio gets both default labels.
    void gridStyleLabels() {
        const AppLocalizationsEn english;
        QCOMPARE(Rules::gridStyleLabel("二宫格", &english), QString("2-Grid"));
        QCOMPARE(Rules::gridStyleLabel("二宫格加长", &english), QString("二宫格加长"));
        QCOMPARE(Rules::gridStyleLabel("二宫格", nullptr), QString("二宫格"));
        TenantImageDrawTask bare;
        QCOMPARE(Rules::styleRatioLabel(bare, &english), QString("Default grid | Default ratio"));
    }
};

LUMORA_TEST_MAIN(TestAiFrameTaskCard)
#include "tst_ai_frame_task_card.moc"
