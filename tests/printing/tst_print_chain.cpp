#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include "../api/api_fixture.h"
#include "app/app_paths.h"
#include "printing/print_chain.h"
#include "printing/print_task_service.h"
#include "printing_fixture.h"
#include "support/fake_printer_service.h"
#include "support/json_helpers.h"
#include "support/picture_bytes.h"
#include "support/test_main.h"

using namespace PrintingFixture;

namespace {

const QString kSubmit = QStringLiteral("/api/app/b/print/task/submit");
const QString kCollect = QStringLiteral("/api/app/b/print/task/collect/status");
const QString kTag = QStringLiteral("[PrintChainTest] ");

// A small true JPEG.
QByteArray jpeg() { return jpegClaiming(16, 16); }

// The files the chain makes, left in the private temporary folder.
QStringList printFiles() {
    return QDir(AppPaths::privateTempDir())
        .entryList({QStringLiteral("temp_print_*"), QStringLiteral("download_print_*")},
                   QDir::Files);
}

// One test's world: the fake backend (submits answer print id 12, reports
// are taken), a fake print entry and a local picture file.
struct Chain {
    Chain() {
        api.backend.script(kSubmit, {LoopbackReply::envelope(0, "ok", Json{{"printId", 12}})});
        api.backend.script(kCollect, {LoopbackReply::envelope(0, "ok")});
        api.backend.serveFile("/files/photo.jpg", jpeg(), "image/jpeg");
        api.backend.serveFile("/files/page.jpg", "<html>denied</html>", "text/html");
        api.backend.serveFile("/files/empty.jpg", QByteArray(), "image/jpeg");
        localFile = writeImage(files.path(), "offline.jpg", 60, 90);
    }

    // A request for the source: "bytes", "local", "download", "page" (a
    // download that is no picture), "empty" (an empty download), "gone" (a
    // download that fails) or "none".
    PrintChainRequest request(const QString& source, const QString& resultId) const {
        PrintChainRequest r;
        r.logTag = kTag;
        r.brand = QStringLiteral("Canon");
        r.copies = 2;
        r.resultId = resultId;
        r.drawId = QStringLiteral("d-1");
        r.downloadPrefix = QStringLiteral("download_print_") + resultId + QLatin1Char('_');
        if (source == "bytes") r.bytes = jpeg();
        if (source == "local") r.localPath = localFile;
        const QString origin = api.backend.origin();
        if (source == "download") r.address = origin + "/files/photo.jpg";
        if (source == "page") r.address = origin + "/files/page.jpg";
        if (source == "empty") r.address = origin + "/files/empty.jpg";
        if (source == "gone") r.address = origin + "/files/missing.jpg";
        return r;
    }

    PrintChainOutcome print(PrintChainRequest r) {
        auto outcome = api.run(PrintChain::printHere(std::move(r)));
        if (!outcome.done) qFatal("the print chain did not end");
        return *outcome.value;
    }

    ApiFixture api;
    FakePrinterService printer;
    QTemporaryDir files;
    QString localFile;
};

using Kind = PrintChainOutcome::Kind;
using Image = PrintChainOutcome::Image;

}  // namespace

// The print chain every screen prints through: the picture's sources, the
// printer's answers, what follows a print on paper and only it, the cloud
// queue, and one mapping of the clip code.
class TestPrintChain : public QObject {
    Q_OBJECT
private slots:
    void printHere_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("answer");  // success, error, busy, throw
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("image");
        QTest::addColumn<QString>("message");
        QTest::newRow("bytes printed") << "bytes" << "success" << int(Kind::printed)
                                       << int(Image::ok) << "";
        QTest::newRow("local file printed") << "local" << "success" << int(Kind::printed)
                                            << int(Image::ok) << "";
        QTest::newRow("download printed") << "download" << "success" << int(Kind::printed)
                                          << int(Image::ok) << "";
        QTest::newRow("paper end") << "bytes" << "error" << int(Kind::failed) << int(Image::ok)
                                   << "Paper End";
        QTest::newRow("busy") << "bytes" << "busy" << int(Kind::busy) << int(Image::ok)
                              << "打印机正忙，请稍后重试";
        QTest::newRow("the entry throws") << "download" << "throw" << int(Kind::failed)
                                          << int(Image::ok) << "USB disconnect";
        QTest::newRow("download is a page") << "page" << "success" << int(Kind::noImage)
                                            << int(Image::notAnImage) << "";
        QTest::newRow("empty download") << "empty" << "success" << int(Kind::noImage)
                                        << int(Image::missing) << "";
        QTest::newRow("no picture at all") << "none" << "success" << int(Kind::noImage)
                                           << int(Image::missing) << "";
    }
    void printHere() {
        QFETCH(QString, source);
        QFETCH(QString, answer);
        QFETCH(int, kind);
        QFETCH(int, image);
        QFETCH(QString, message);
        Chain f;
        if (answer == "error") f.printer.answerError("Paper End");
        if (answer == "busy") f.printer.answerBusy();
        if (answer == "throw") f.printer.answerThrow("USB disconnect");
        const QString resultId =
            QStringLiteral("r-here-%1").arg(QTest::currentDataTag()).replace(' ', '-');
        PrintChainRequest request = f.request(source, resultId);
        request.record = PrintChainRequest::Record::beforeAnswer;
        const PrintChainOutcome outcome = f.print(request);

        QCOMPARE(int(outcome.kind), kind);
        QCOMPARE(int(outcome.image), image);
        QCOMPARE(outcome.message, message);
        QCOMPARE(bool(outcome.error), answer == "throw");
        if (kind != int(Kind::noImage) && answer != "busy") {
            QCOMPARE(f.printer.calls().size(), 1);
            const FakePrinterService::Call call = f.printer.calls().first();
            QCOMPARE(call.brand, std::optional<QString>("Canon"));
            QCOMPARE(call.copies, 2);
            if (source == "local") {
                QCOMPARE(call.imagePath, f.localFile);
            } else {
                QVERIFY(call.imagePath.startsWith(AppPaths::privateTempDir() + "/"));
                QVERIFY2(call.imagePath.contains(source == "download"
                                                     ? "download_print_" + resultId + "_"
                                                     : QString("temp_print_")),
                         qPrintable(call.imagePath));
            }
        } else if (kind == int(Kind::noImage)) {
            QCOMPARE(f.printer.calls().size(), 0);
        }
        // Files the chain made are gone, the local result's own file stays.
        QCOMPARE(printFiles(), QStringList());
        QVERIFY(QFile::exists(f.localFile));

        // Only a print on paper is marked, submitted and reported, before
        // the outcome is answered when the request asks so.
        const bool printed = kind == int(Kind::printed);
        QCOMPARE(PrintTaskService::instance().isResultPrinted(resultId), printed);
        QCOMPARE(f.api.backend.requestCount(kSubmit), printed ? 1 : 0);
        QCOMPARE(f.api.backend.requestCount(kCollect), printed ? 1 : 0);
        if (printed) {
            LUMORA_COMPARE_JSON(
                f.api.backend.requestsTo(kSubmit).first().json,
                Json::object(
                    {{"resultId", resultId.toStdString()}, {"drawId", "d-1"}, {"printPages", 2}}));
            LUMORA_COMPARE_JSON(f.api.backend.requestsTo(kCollect).first().json,
                                Json::object({{"printId", "12"}, {"success", true}}));
        }
    }

    // A failed download tells its error; nothing is printed or kept.
    void failedDownload() {
        Chain f;
        const PrintChainOutcome outcome = f.print(f.request("gone", "r-gone"));
        QCOMPARE(outcome.kind, Kind::noImage);
        QCOMPARE(outcome.image, Image::downloadFailed);
        QVERIFY(!outcome.message.isEmpty());
        QCOMPARE(f.printer.calls().size(), 0);
        QCOMPARE(printFiles(), QStringList());
        QVERIFY(!PrintTaskService::instance().isResultPrinted("r-gone"));
    }

    // Whether and when a print on paper reaches the backend: a result of
    // this booth alone is marked only; in the background the outcome comes
    // before the backend has answered, and the report follows.
    void recording_data() {
        QTest::addColumn<int>("record");
        QTest::newRow("none") << int(PrintChainRequest::Record::none);
        QTest::newRow("in background") << int(PrintChainRequest::Record::inBackground);
        QTest::newRow("before answer") << int(PrintChainRequest::Record::beforeAnswer);
    }
    void recording() {
        QFETCH(int, record);
        Chain f;
        const QString resultId = QStringLiteral("r-rec-%1").arg(record);
        PrintChainRequest request = f.request("bytes", resultId);
        request.record = PrintChainRequest::Record(record);
        auto gate = std::make_shared<ReplyGate>();
        f.api.backend.handle(kSubmit, [gate](const LoopbackRequest&) {
            return LoopbackReply::heldBy(gate,
                                         LoopbackReply::envelope(0, "ok", Json{{"printId", "34"}}));
        });
        QCoro::Task<PrintChainOutcome> task = PrintChain::printHere(std::move(request));
        using R = PrintChainRequest::Record;
        if (R(record) == R::beforeAnswer) {
            // The outcome waits for the backend.
            QVERIFY(f.api.loop.runUntil([&] { return f.api.backend.requestCount(kSubmit) == 1; },
                                        30000));
            QVERIFY(!task.isReady());
            gate->open();
        }
        auto outcome = f.api.run(std::move(task));
        QVERIFY(outcome.done);
        QCOMPARE(outcome.value->kind, Kind::printed);
        QVERIFY(PrintTaskService::instance().isResultPrinted(resultId));
        if (R(record) == R::none) {
            f.api.loop.runUntil([] { return false; }, 300);
            QCOMPARE(f.api.backend.requestCount(kSubmit), 0);
            return;
        }
        if (R(record) == R::inBackground) {
            QCOMPARE(f.api.backend.requestCount(kCollect), 0);
            gate->open();
        }
        QVERIFY(f.api.loop.runUntil([&] { return f.api.backend.requestCount(kCollect) == 1; },
                                    30000));
        LUMORA_COMPARE_JSON(f.api.backend.requestsTo(kCollect).first().json,
                            Json::object({{"printId", "34"}, {"success", true}}));
    }

    // A second print while one runs is answered busy, and nothing of it is
    // marked or sent.
    void busyWhileAnotherPrints() {
        Chain f;
        f.printer.hold();
        auto first = PrintChain::printHere(f.request("bytes", "r-first"));
        const PrintChainOutcome second = f.print(f.request("bytes", "r-second"));
        QCOMPARE(second.kind, Kind::busy);
        QVERIFY(!PrintTaskService::instance().isResultPrinted("r-second"));
        f.printer.release();
        auto done = f.api.run(std::move(first));
        QVERIFY(done.done);
        QCOMPARE(done.value->kind, Kind::printed);
        QCOMPARE(f.api.backend.requestCount(kSubmit), 0);  // Record::none
        QCOMPARE(printFiles(), QStringList());
    }

    // The clip code is mapped here only, the same way whatever the picture's
    // source (as the print, strip and history screens send them).
    void cutMode_data() {
        QTest::addColumn<QString>("clipType");
        QTest::addColumn<QString>("cut");  // "" for none
        QTest::newRow("map with code 2") << R"({"code": 2})" << "TWO_INCH_CUT";
        QTest::newRow("map with code 1") << R"({"code": 1})" << "";
        QTest::newRow("map with text code 3") << R"({"code": "3"})" << "HORIZONTAL_HALF";
        QTest::newRow("vertical") << R"("VERTICAL")" << "TWO_INCH_CUT";
        QTest::newRow("lower-case horizontal") << R"("horizontal")" << "HORIZONTAL_HALF";
        QTest::newRow("cut mode's own name") << R"("TWO_INCH_CUT")" << "TWO_INCH_CUT";
        QTest::newRow("unknown code") << R"({"code": 7})" << "";
        QTest::newRow("unknown text") << R"("DIAGONAL")" << "";
        QTest::newRow("map without code") << R"({"name": "2"})" << "";
        QTest::newRow("none") << "null" << "";
    }
    void cutMode() {
        QFETCH(QString, clipType);
        QFETCH(QString, cut);
        Chain f;
        for (const char* source : {"bytes", "local", "download"}) {
            PrintChainRequest request = f.request(source, "r-cut");
            request.clipType = Json::parse(clipType.toStdString());
            QCOMPARE(f.print(request).kind, Kind::printed);
        }
        QCOMPARE(f.printer.calls().size(), 3);
        for (const FakePrinterService::Call& call : f.printer.calls())
            QCOMPARE(call.cutMode, cut.isEmpty() ? std::nullopt : std::optional<QString>(cut));
    }

    // The cloud queue: the submit's body, and the backend's refusal or a
    // failing request as the failure; nothing is marked printed.
    void queueToCloud_data() {
        QTest::addColumn<QString>("reply");  // ok, refused, refusedSilently, closed
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("queued") << "ok" << int(Kind::queued) << "";
        QTest::newRow("refused") << "refused" << int(Kind::failed) << "队列已满";
        QTest::newRow("refused without message")
            << "refusedSilently" << int(Kind::failed) << "";
        QTest::newRow("no answer") << "closed" << int(Kind::failed) << "*";
    }
    void queueToCloud() {
        QFETCH(QString, reply);
        QFETCH(int, kind);
        QFETCH(QString, message);
        Chain f;
        f.api.backend.handle(kSubmit, [reply](const LoopbackRequest&) {
            if (reply == "refused") return LoopbackReply::envelope(500, "队列已满");
            if (reply == "refusedSilently") return LoopbackReply::json(Json{{"code", 1}});
            if (reply == "closed")
                return LoopbackReply::withFault(LoopbackReply::Fault::CloseWithoutAnswer);
            return LoopbackReply::envelope(0, "ok", Json{{"printId", 5}});
        });
        auto outcome = f.api.run(PrintChain::queueToCloud(kTag, "r-cloud", "d-9", 3));
        QVERIFY(outcome.done);
        QCOMPARE(int(outcome.value->kind), kind);
        if (message == "*") {
            QVERIFY(!outcome.value->message.isEmpty());
        } else {
            QCOMPARE(outcome.value->message, message);
        }
        QVERIFY(f.api.backend.requestCount(kSubmit) >= 1);
        LUMORA_COMPARE_JSON(
            f.api.backend.requestsTo(kSubmit).first().json,
            Json::object({{"resultId", "r-cloud"}, {"drawId", "d-9"}, {"printPages", 3}}));
        QCOMPARE(f.printer.calls().size(), 0);
        QCOMPARE(f.api.backend.requestCount(kCollect), 0);
        QVERIFY(!PrintTaskService::instance().isResultPrinted("r-cloud"));
    }

    // With a printer here, the job reaches its queue of the private CUPS
    // server, and the print is recorded.
    void printerHereReachesTheQueue() {
        PRIVATE_CUPS_OR_SKIP();
        CupsPrinting printing;
        QVERIFY2(printing.started, qPrintable(printing.cups.errorText()));
        Chain f;
        PrinterService::setInstance(printing.entry.get());
        FakeClock& clock = f.api.clock.clock;
        const QString queue = QStringLiteral("DNP_DS-RX1HS");
        QCOMPARE(runWithCups(clock, printing.hardware->selectPrinter({{"name", queue}})),
                 std::optional<bool>(true));
        PrintChainRequest request = f.request("bytes", "r-cups");
        QFile photo(writePhoto(f.files.path(), "photo.jpg", 1200, 1800));
        QVERIFY(photo.open(QIODevice::ReadOnly));
        request.bytes = photo.readAll();
        request.brand = QStringLiteral("DNP");
        request.copies = 1;
        request.clipType = Json("VERTICAL");
        request.record = PrintChainRequest::Record::beforeAnswer;
        const std::optional<PrintChainOutcome> outcome =
            runWithCups(clock, PrintChain::printHere(std::move(request)));
        QVERIFY(outcome);
        QVERIFY2(outcome->printed(), qPrintable(outcome->message));
        QVERIFY(printing.cups.waitUntilIdle(queue));
        QCOMPARE(printing.jobCounts(), (QMap<QString, int>{{queue, 1}}));
        QVERIFY(PrintTaskService::instance().isResultPrinted("r-cups"));
        QCOMPARE(f.api.backend.requestCount(kCollect), 1);
        QCOMPARE(printFiles(), QStringList());
    }
};

LUMORA_TEST_MAIN(TestPrintChain)
#include "tst_print_chain.moc"
