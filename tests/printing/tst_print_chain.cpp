#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "../api/api_fixture.h"
#include "app/app_paths.h"
#include "app/event_buses.h"
#include "printing/local_print_reports.h"
#include "printing/print_chain.h"
#include "printing/print_task_service.h"
#include "printing/print_turns.h"
#include "printing/prints_in_hand.h"
#include "printing/printer_messages.h"
#include "platform/print_spooler.h"
#include "platform/serial_executor.h"
#include "printing/printed_here_store.h"
#include "printing/printer_maps.h"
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
        QTest::newRow("the entry answers busy")
            << "bytes"
            << "busy" << int(Kind::busy) << int(Image::ok) << "打印机正忙，请稍后重试";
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
        // Busy by its answer alone: a print that finds the entry busy waits.
        if (answer == "busy") f.printer.answer(DispatchingPrinterService::busyAnswer());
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
        if (kind != int(Kind::noImage)) {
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
        } else {
            // No picture: nothing reaches the printer.
            QCOMPARE(f.printer.calls().size(), 0);
        }
        // Files the chain made are gone, the local result's own file stays.
        QCOMPARE(printFiles(), QStringList());
        QVERIFY(QFile::exists(f.localFile));

        // Only a print on paper is marked, submitted and reported, before
        // the outcome is answered when the request asks so.
        const bool printed = kind == int(Kind::printed);
        QCOMPARE(PrintTaskService::instance().isResultPrinted(resultId), printed);
        // Whatever came of it, it is no longer in hand.
        QVERIFY(PrintedHereStore::instance().printsInHand().isEmpty());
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
        f.printer.hold();
        QCoro::Task<PrintChainOutcome> task = PrintChain::printHere(std::move(request));
        // In hand from before its first copy, its jobs kept with it.
        QVERIFY(f.api.loop.runUntil([&] { return f.printer.calls().size() == 1; }, 30000));
        const QList<PrintedHereStore::PrintInHand> inHand =
            PrintedHereStore::instance().printsInHand();
        QCOMPARE(inHand.size(), 1);
        QCOMPARE(inHand.first().resultId, resultId);
        QCOMPARE(inHand.first().drawId, QString("d-1"));
        QCOMPARE(inHand.first().copies, 2);
        QCOMPARE(inHand.first().record, record);
        QCOMPARE(inHand.first().flow, int(PrintFlow::guestPrint));
        QCOMPARE(f.printer.calls().first().params.value(PrintedHereStore::kInHandParam).toLongLong(),
                 inHand.first().serial);
        f.printer.release();
        using R = PrintChainRequest::Record;
        if (R(record) == R::beforeAnswer) {
            // The outcome waits for the backend; the result is marked printed
            // already, so the print is no longer in hand.
            QVERIFY(f.api.loop.runUntil([&] { return f.api.backend.requestCount(kSubmit) == 1; },
                                        30000));
            QVERIFY(!task.isReady());
            QVERIFY(PrintedHereStore::instance().printsInHand().isEmpty());
            gate->open();
        }
        auto outcome = f.api.run(std::move(task));
        QVERIFY(outcome.done);
        QCOMPARE(outcome.value->kind, Kind::printed);
        QVERIFY(PrintTaskService::instance().isResultPrinted(resultId));
        QVERIFY(PrintedHereStore::instance().printsInHand().isEmpty());
        if (R(record) == R::none) {
            f.api.loop.runUntil([] { return false; }, 300);
            QCOMPARE(f.api.backend.requestCount(kSubmit), 0);
            return;
        }
        if (R(record) == R::inBackground) {
            QCOMPARE(f.api.backend.requestCount(kCollect), 0);
            gate->open();
        }
        // The backend took the report: nothing of it is sent again.
        QVERIFY(f.api.loop.runUntil(
            [&] {
                return PrintedHereStore::instance().reportOf(34) == PrintedHereStore::Report::taken;
            },
            30000));
        QCOMPARE(f.api.backend.requestCount(kCollect), 1);
        LUMORA_COMPARE_JSON(f.api.backend.requestsTo(kCollect).first().json,
                            Json::object({{"printId", "34"}, {"success", true}}));
    }

    // A print that meets another job waits for it (and for the prints that
    // came before it) as long as the job runs, then prints, once each, in
    // the order they came; nothing is told to the operator.
    void aPrintWaitsItsTurn_data() {
        QTest::addColumn<int>("jobSeconds");  // when the job before ends
        QTest::newRow("the job before ends in a minute") << 60;
        QTest::newRow("a 200 s job before") << 200;
    }
    void aPrintWaitsItsTurn() {
        QFETCH(int, jobSeconds);
        Chain f;
        QSignalSpy unprinted(&PrintTurns::instance(), &PrintTurns::unprinted);
        f.printer.hold();
        PrintChainRequest firstRequest = f.request("bytes", "r-first");
        firstRequest.copies = 1;
        auto first = PrintChain::printHere(std::move(firstRequest));
        QObject timer;
        Clock::instance().singleShot(jobSeconds * 1000, &timer, [&] { f.printer.release(); });
        QList<bool> handedOver;
        PrintChainRequest second = f.request("bytes", "r-second");
        second.onHandedOver = [&handedOver](bool waiting) { handedOver << waiting; };
        auto secondPrint = PrintChain::printHere(std::move(second));
        PrintChainRequest third = f.request("bytes", "r-third");
        third.copies = 3;
        auto thirdPrint = PrintChain::printHere(std::move(third));
        QVERIFY(f.api.loop.runUntil([] { return PrintTurns::instance().waiting() == 2; }));
        QCOMPARE(PrintTurns::instance().waitingPrints().first().resultId, QString("r-second"));
        const qint64 start = f.api.clock->monotonicMillis();
        auto two = f.api.run(std::move(secondPrint));
        auto three = f.api.run(std::move(thirdPrint));
        QVERIFY(two.done && three.done);
        QVERIFY(f.api.clock->monotonicMillis() - start >= qint64(jobSeconds) * 1000);
        QCOMPARE(handedOver, QList<bool>{true});
        QVERIFY(two.value->waited);
        QVERIFY(two.value->printed());
        QVERIFY(three.value->printed());
        QCOMPARE(PrintTurns::instance().waiting(), 0);
        QVERIFY(PrintingFixture::logContains("[PrintChainTest] 等待当前打印任务完成..."));
        QVERIFY(f.api.run(std::move(first)).done);
        // In the order they came (told apart by their copies), once each.
        QList<int> order;
        for (const FakePrinterService::Call& call : f.printer.calls()) order << call.copies;
        QCOMPARE(order, (QList<int>{1, 2, 3}));
        for (const char* resultId : {"r-first", "r-second", "r-third"})
            QVERIFY(PrintTaskService::instance().isResultPrinted(resultId));
        QCOMPARE(unprinted.size(), 0);
        QCOMPARE(printFiles(), QStringList());
    }

    // A print that waited and then could not print at all: the guest was
    // told it would print, so the operator hears which one (its result, its
    // copies, when it was asked for) and why, once, and the log says so;
    // nothing marks it printed, so the reprint history still offers it. A
    // print that did not wait is its screen's to tell.
    void aWaitingPrintThatCannotPrintIsToldToTheOperator_data() {
        QTest::addColumn<int>("flow");
        QTest::addColumn<QString>("failure");  // fault, throw, refused
        QTest::addColumn<bool>("waits");
        QTest::addColumn<QString>("reason");
        const int guest = int(PrintFlow::guestPrint);
        QTest::newRow("guest print, the printer fails")
            << guest << "fault" << true << "Paper End";
        QTest::newRow("strip print, the entry throws")
            << int(PrintFlow::stripPrint) << "throw" << true << "USB disconnect";
        QTest::newRow("reprint, the printer refuses")
            << int(PrintFlow::reprint) << "refused" << true << "打印机未就绪：设备处于离线状态";
        QTest::newRow("a print that did not wait") << guest << "fault" << false << "";
    }
    void aWaitingPrintThatCannotPrintIsToldToTheOperator() {
        QFETCH(int, flow);
        QFETCH(QString, failure);
        QFETCH(bool, waits);
        QFETCH(QString, reason);
        Chain f;
        QSignalSpy unprinted(&PrintTurns::instance(), &PrintTurns::unprinted);
        const QDateTime asked = Clock::instance().now();
        PrintChainRequest request = f.request("download", "r-promised");
        request.flow = PrintFlow(flow);
        request.printer.here = true;
        request.record = PrintChainRequest::Record::beforeAnswer;
        // Its route is chosen with the printer free; while its picture
        // downloads, another job takes the printer.
        auto print = PrintChain::print(std::move(request));
        std::optional<QCoro::Task<PrintChainOutcome>> ahead;
        if (waits) {
            f.printer.hold();
            ahead = PrintChain::printHere(f.request("bytes", "r-ahead"));
            QVERIFY(f.api.loop.runUntil([] { return PrintTurns::instance().waiting() == 1; }));
            f.api.clock->advance(200 * 1000);
        }
        if (failure == "fault") {
            QVariantMap result = printErrorAfterCopies(QStringLiteral("Paper End"), 0, 2);
            result.insert(QStringLiteral("printerFault"), true);
            f.printer.answer({PrintOutcome::error, result});
        } else if (failure == "throw") {
            f.printer.answerThrow("USB disconnect");
        } else {
            f.printer.answerError("打印机未就绪：设备处于离线状态");
        }
        if (waits) f.printer.release();
        auto outcome = f.api.run(std::move(print));
        QVERIFY(outcome.done);
        QCOMPARE(outcome.value->kind, Kind::failed);
        QCOMPARE(outcome.value->waited, waits);
        if (ahead) QVERIFY(f.api.run(std::move(*ahead)).done);
        QCOMPARE(f.printer.calls().size(), waits ? 2 : 1);

        QCOMPARE(unprinted.size(), waits ? 1 : 0);
        if (waits) {
            const auto told = unprinted.first().first().value<UnprintedPrint>();
            QCOMPARE(int(told.print.flow), flow);
            QCOMPARE(told.print.resultId, QString("r-promised"));
            QCOMPARE(told.print.copies, 2);
            QCOMPARE(told.print.askedAt, asked);
            QCOMPARE(told.reason, reason);
            QVERIFY(PrintingFixture::logContains(
                "[PrintTurns] 等待打印的照片未能打印，已通知操作员: resultId=r-promised, "
                "copies=2"));
        }
        QVERIFY(!PrintTaskService::instance().isResultPrinted("r-promised"));
        QCOMPARE(f.api.backend.requestCount(kSubmit), 0);
        QCOMPARE(f.api.backend.requestCount(kCollect), 0);
        QCOMPARE(PrintTurns::instance().waiting(), 0);
        QCOMPARE(printFiles(), QStringList());
    }

    // The booth quits while prints wait: they never print; the log names
    // each, and the next start hears of each once: one of a result by the
    // settle of its record in hand, one of this booth alone from the record
    // of the quit. A record that is not one of those is ignored, and so is
    // an entry past its limits.
    void aPrintStillWaitingAtTheQuitIsToldOnceAtTheNextStart() {
        Chain f;
        f.printer.hold();
        auto ahead = PrintChain::printHere(f.request("bytes", "r-ahead"));
        const QDateTime asked = Clock::instance().now();
        PrintChainRequest request = f.request("bytes", "r-left");
        request.flow = PrintFlow::stripPrint;
        request.copies = 3;
        auto waiting = PrintChain::printHere(std::move(request));
        PrintChainRequest own = f.request("bytes", "r-own");
        own.resultId.reset();
        own.copies = 1;
        auto ownWaiting = PrintChain::printHere(std::move(own));
        QVERIFY(f.api.loop.runUntil([] { return PrintTurns::instance().waiting() == 2; }));
        PrintTurns::instance().keepWaitingAtQuit();
        QVERIFY(PrintingFixture::logContains(
            "[PrintTurns] 程序退出，等待中的打印未发起，照片未打印: resultId=r-left, copies=3"));
        QVERIFY(PrintingFixture::logContains(
            "[PrintTurns] 程序退出，等待中的打印未发起，照片未打印: resultId=（本机照片）, copies=1"));
        // The print ahead was with the printer, not waiting: the quit does not name it.
        QVERIFY(!PrintingFixture::logContains("照片未打印: resultId=r-ahead"));
        QCOMPARE(QFile(PrintTurns::leftAtQuitPath()).permissions() & 0x0077, QFileDevice::Permissions());
        QFile storeFile(PrintedHereStore::defaultFilePath());
        QVERIFY(storeFile.open(QIODevice::ReadOnly));
        const QByteArray leftInStore = storeFile.readAll();
        storeFile.close();

        const QList<UnprintedPrint> left = PrintTurns::instance().takeLeftAtLastQuit();
        QCOMPARE(left.size(), 1);
        QCOMPARE(left.first().print.resultId, QString());
        QCOMPARE(left.first().print.copies, 1);
        QVERIFY(PrintTurns::instance().takeLeftAtLastQuit().isEmpty());
        f.printer.release();
        QVERIFY(f.api.run(std::move(waiting)).done);
        QVERIFY(f.api.run(std::move(ownWaiting)).done);
        QVERIFY(f.api.run(std::move(ahead)).done);

        // The next start, on the store the quit left: the record of r-left
        // has no job, and is told once, as a print that did not come out.
        QVERIFY(storeFile.open(QIODevice::WriteOnly | QIODevice::Truncate));
        storeFile.write(leftInStore);
        storeFile.close();
        PrintedHereStore::resetInstance();
        QSignalSpy unprinted(&PrintTurns::instance(), &PrintTurns::unprinted);
        SerialExecutor io(QStringLiteral("test-print-io"));
        PrintSpooler spooler(io);
        PrintTaskService queue;
        PrintsInHand prints(spooler, queue);
        QSignalSpy settled(&prints, &PrintsInHand::settled);
        prints.start();
        QVERIFY(f.api.loop.runUntil([&] { return !settled.isEmpty(); }));
        prints.stop();
        QCOMPARE(unprinted.size(), 2);
        QStringList told;
        for (const QList<QVariant>& args : unprinted) {
            const auto one = args.first().value<UnprintedPrint>();
            told << one.print.resultId;
            if (one.print.resultId == "r-left") {
                QCOMPARE(one.print.flow, PrintFlow::stripPrint);
                QCOMPARE(one.print.copies, 3);
                QCOMPARE(one.print.askedAt, asked);
                QCOMPARE(one.reason, QString("打印在自助机停止时中断"));
            }
        }
        // r-ahead was in hand too, at the printer: it is told as well.
        told.sort();
        QCOMPARE(told, (QStringList{"r-ahead", "r-left"}));
        QVERIFY(PrintedHereStore::instance().printsInHand().isEmpty());
    }

    // At most kMaxWaiting prints wait for the printer: all of them, and the
    // one at the printer, are in the store on disk at once (a restart
    // settles each); one asked beyond them is refused to the guest with
    // words that say the printer is busy, logged, and left unmarked, so the
    // reprint history still offers it.
    void theLineOfWaitingPrintsIsKeptAndBounded() {
        Chain f;
        f.printer.hold();
        std::vector<QCoro::Task<PrintChainOutcome>> prints;
        prints.push_back(PrintChain::printHere(f.request("bytes", "r-0")));
        for (int i = 1; i <= PrintTurns::kMaxWaiting; ++i) {
            prints.push_back(PrintChain::printHere(f.request("bytes", QStringLiteral("r-%1").arg(i))));
            if (i == 20) {
                QVERIFY(f.api.loop.runUntil([] { return PrintTurns::instance().waiting() == 20; }));
                // What a kill leaves: every one of them read from the file.
                PrintedHereStore store(PrintedHereStore::defaultFilePath());
                QCOMPARE(store.printsInHand().size(), 21);
                QCOMPARE(store.printsInHand().first().resultId, QString("r-0"));
                QCOMPARE(store.printsInHand().last().resultId, QString("r-20"));
            }
        }
        QVERIFY(f.api.loop.runUntil(
            [] { return PrintTurns::instance().waiting() == PrintTurns::kMaxWaiting; }));
        const PrintChainOutcome refused = f.print(f.request("bytes", "r-beyond"));
        QCOMPARE(refused.kind, Kind::failed);
        QCOMPARE(refused.message, QString("打印机繁忙，请稍后再试"));
        QCOMPARE(localizedPrinterText(refused.message, true),
                 QString("The printer is busy, please try again later"));
        QVERIFY(PrintingFixture::logContains("已有 50 张照片等待打印机，本次打印未发起: resultId=r-beyond"));
        QVERIFY(!PrintTaskService::instance().isResultPrinted("r-beyond"));
        QCOMPARE(PrintedHereStore::instance().printsInHand().size(), PrintTurns::kMaxWaiting + 1);

        f.printer.release();
        for (QCoro::Task<PrintChainOutcome>& print : prints) {
            auto outcome = f.api.run(std::move(print));
            QVERIFY(outcome.done);
            QVERIFY(outcome.value->printed());
        }
        QCOMPARE(f.printer.calls().size(), PrintTurns::kMaxWaiting + 1);
        QVERIFY(PrintedHereStore::instance().printsInHand().isEmpty());
    }

    void aRecordOfPrintsLeftAtQuitIsReadWithinLimits_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("resultIds");
        QTest::newRow("not JSON") << QByteArray("{\"prints\": [") << QStringList{};
        QTest::newRow("no list") << QByteArray(R"({"prints": 3})") << QStringList{};
        QTest::newRow("entries past their limits are dropped")
            << QByteArray(R"({"prints": [)"
                          R"({"flow": "guestPrint", "resultId": "r-1", "askedAt": 1, "copies": 1},)"
                          R"({"flow": "guestPrint", "resultId": "r-2", "askedAt": 1, "copies": 100},)"
                          R"({"flow": "rm -rf", "resultId": "r-3", "askedAt": 1, "copies": 1},)"
                          R"({"flow": "reprint", "resultId": 4, "askedAt": 1, "copies": 1},)"
                          R"({"flow": "reprint", "resultId": "", "askedAt": 1, "copies": 2}]})")
            << QStringList{"r-1", ""};
        QTest::newRow("larger than the limit")
            << (QByteArray(R"({"prints": [], "pad": ")") + QByteArray(70 * 1024, 'x') + "\"}")
            << QStringList{};
    }
    void aRecordOfPrintsLeftAtQuitIsReadWithinLimits() {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, resultIds);
        Chain f;
        QDir().mkpath(QFileInfo(PrintTurns::leftAtQuitPath()).absolutePath());
        QFile out(PrintTurns::leftAtQuitPath());
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(file);
        out.close();
        QStringList read;
        for (const UnprintedPrint& unprinted : PrintTurns::instance().takeLeftAtLastQuit())
            read << unprinted.print.resultId;
        QCOMPARE(read, resultIds);
        QVERIFY(!QFile::exists(PrintTurns::leftAtQuitPath()));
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

    // The one cloud submit: its body, a queued task kept as handed over on
    // purpose, the backend's refusal or a failing request as the failure;
    // nothing printed or marked printed.
    void submitToCloud_data() {
        QTest::addColumn<QString>("reply");  // ok, refused, refusedSilently, closed
        QTest::addColumn<bool>("queued");
        QTest::addColumn<QString>("message");
        QTest::newRow("queued") << "ok" << true << "ok";
        QTest::newRow("refused") << "refused" << false << "队列已满";
        QTest::newRow("refused without message") << "refusedSilently" << false << "";
        QTest::newRow("no answer") << "closed" << false << "";
    }
    void submitToCloud() {
        QFETCH(QString, reply);
        QFETCH(bool, queued);
        QFETCH(QString, message);
        Chain f;
        f.api.backend.handle(kSubmit, [reply](const LoopbackRequest&) {
            if (reply == "refused") return LoopbackReply::envelope(500, "队列已满");
            if (reply == "refusedSilently") return LoopbackReply::json(Json{{"code", 1}});
            if (reply == "closed")
                return LoopbackReply::withFault(LoopbackReply::Fault::CloseWithoutAnswer);
            return LoopbackReply::envelope(0, "ok", Json{{"printId", 5}});
        });
        auto outcome = f.api.run(PrintChain::submitToCloud(kTag, "r-cloud", "d-9", 3));
        QVERIFY(outcome.done);
        QCOMPARE(outcome.value->queued(), queued);
        QCOMPARE(outcome.value->message(), message);
        QCOMPARE(bool(outcome.value->error), reply == "closed");
        QCOMPARE(outcome.value->printId(), queued ? std::optional<qint64>(5) : std::nullopt);
        QCOMPARE(f.api.backend.requestCount(kSubmit), 1);
        LUMORA_COMPARE_JSON(
            f.api.backend.requestsTo(kSubmit).first().json,
            Json::object({{"resultId", "r-cloud"}, {"drawId", "d-9"}, {"printPages", 3}}));
        QCOMPARE(f.printer.calls().size(), 0);
        QCOMPARE(f.api.backend.requestCount(kCollect), 0);
        QCOMPARE(PrintedHereStore::instance().isHandedOver(5), queued);
        QVERIFY(!PrintTaskService::instance().isResultPrinted("r-cloud"));
    }

    // The one choice of a print's way, by its flow: this booth's printer,
    // the cloud queue or none.
    void routeFor_data() {
        QTest::addColumn<int>("flow");
        QTest::addColumn<QString>(
            "printer");  // "here", "busy" (entry), "unready", "printing", "none"
        QTest::addColumn<bool>("offline");
        QTest::addColumn<bool>("cloudAllowed");
        QTest::addColumn<int>("route");
        const int guest = int(PrintFlow::guestPrint), strip = int(PrintFlow::stripPrint),
                  reprint = int(PrintFlow::reprint), live = int(PrintFlow::liveCamera);
        const int here = int(PrintRoute::here), cloud = int(PrintRoute::cloud),
                  none = int(PrintRoute::none);
        QTest::newRow("guest, printer here") << guest << "here" << false << true << here;
        QTest::newRow("guest, printer busy waits here") << guest << "busy" << false << true << here;
        QTest::newRow("guest, no printer") << guest << "none" << false << true << cloud;
        QTest::newRow("guest, offline without printer") << guest << "none" << true << true << here;
        QTest::newRow("strip, printer here") << strip << "here" << false << true << here;
        QTest::newRow("strip, printer busy waits here") << strip << "busy" << false << true << here;
        QTest::newRow("strip, no printer") << strip << "none" << false << true << cloud;
        QTest::newRow("strip, offline without printer") << strip << "none" << true << true << none;
        QTest::newRow("reprint, printer idle") << reprint << "here" << false << true << here;
        QTest::newRow("reprint, entry busy") << reprint << "busy" << false << true << cloud;
        QTest::newRow("reprint, out of paper") << reprint << "unready" << false << true << cloud;
        QTest::newRow("reprint, status printing")
            << reprint << "printing" << false << true << cloud;
        QTest::newRow("reprint, no printer") << reprint << "none" << false << true << cloud;
        QTest::newRow("reprint of a local record, idle")
            << reprint << "here" << false << false << here;
        QTest::newRow("reprint of a local record, busy")
            << reprint << "busy" << false << false << none;
        QTest::newRow("live camera") << live << "here" << false << true << cloud;
    }
    void routeFor() {
        QFETCH(int, flow);
        QFETCH(QString, printer);
        QFETCH(bool, offline);
        QFETCH(bool, cloudAllowed);
        QFETCH(int, route);
        Chain f;
        PrintChainRequest request = f.request("bytes", "r-route");
        request.flow = PrintFlow(flow);
        request.offline = offline;
        request.cloudAllowed = cloudAllowed;
        request.printer.here = printer != "none";
        request.printer.ready = printer != "unready";
        if (printer == "printing") request.printer.statusMessage = QStringLiteral("正在打印...");
        f.printer.answerBusy(printer == "busy");
        QCOMPARE(int(PrintChain::routeFor(request)), route);
    }

    // A reprint whose printer turns out busy (a driver's answer about a busy
    // printer) goes to the cloud queue instead; a local record has no way.
    void aReprintMetByABusyPrinterGoesToTheCloud_data() {
        QTest::addColumn<bool>("cloudAllowed");
        QTest::newRow("a backend result") << true;
        QTest::newRow("a local record") << false;
    }
    void aReprintMetByABusyPrinterGoesToTheCloud() {
        QFETCH(bool, cloudAllowed);
        Chain f;
        f.api.backend.handle(kSubmit, [](const LoopbackRequest&) {
            return LoopbackReply::envelope(0, "ok", Json{{"printId", 6}});
        });
        f.printer.answerError("Printer busy");
        PrintChainRequest request = f.request("bytes", "r-reprint");
        request.flow = PrintFlow::reprint;
        request.printer.here = true;
        request.cloudAllowed = cloudAllowed;
        request.copies = 1;
        request.record = PrintChainRequest::Record::beforeAnswer;
        auto outcome = f.api.run(PrintChain::print(std::move(request)));
        QVERIFY(outcome.done);
        QCOMPARE(f.printer.calls().size(), 1);
        QCOMPARE(outcome.value->kind, cloudAllowed ? Kind::queued : Kind::noRoute);
        QCOMPARE(f.api.backend.requestCount(kSubmit), cloudAllowed ? 1 : 0);
        QCOMPARE(f.api.backend.requestCount(kCollect), 0);
        QCOMPARE(PrintedHereStore::instance().isHandedOver(6), cloudAllowed);
        QVERIFY(!PrintTaskService::instance().isResultPrinted("r-reprint"));
    }

    // A job CUPS took and that then did not come out: the operator hears of
    // it on the event bus, since the guest may be gone; a refusal before the
    // job (a busy printer, a pre-check) is the flow's to tell.
    void aPrinterFaultIsPostedForTheOperator_data() {
        QTest::addColumn<bool>("fault");
        QTest::addColumn<QStringList>("posted");
        QTest::newRow("failed after CUPS took it")
            << true << QStringList{"打印失败: 打印机缺纸，请装入相纸（已打印 1/3 份）"};
        QTest::newRow("refused before the job") << false << QStringList{};
    }
    void aPrinterFaultIsPostedForTheOperator() {
        QFETCH(bool, fault);
        QFETCH(QStringList, posted);
        Chain f;
        QVariantMap result = printErrorAfterCopies(QStringLiteral("Paper End"), 1, 3);
        if (fault) result.insert(QStringLiteral("printerFault"), true);
        f.printer.answer({PrintOutcome::error, result});
        QSignalSpy posts(&AppEventBus::instance(), &AppEventBus::message);
        const PrintChainOutcome outcome = f.print(f.request("bytes", "r-fault"));
        QCoreApplication::processEvents();
        QCOMPARE(outcome.kind, Kind::failed);
        QStringList texts;
        for (const QList<QVariant>& args : posts) texts << args.value(0).toString();
        QCOMPARE(texts, posted);
        QVERIFY(!PrintTaskService::instance().isResultPrinted("r-fault"));
    }

    // Operators look for each flow's own log lines.
    void theLogKeepsEachFlowsTexts_data() {
        QTest::addColumn<int>("flow");
        QTest::addColumn<QString>("answer");  // success, throw
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("guest print")
            << int(PrintFlow::guestPrint) << "success"
            << QStringList{"从 stitchedBytes 写入本地临时打印文件成功: ",
                           "后台物理出纸调用完成，结果: ", "后台异步清理临时图片成功: ",
                           "后台提交任务成功，获取到 printId=12，"
                           "立即将其同步设置为打印成功"};
        QTest::newRow("guest print throws") << int(PrintFlow::guestPrint) << "throw"
                                            << QStringList{"后台物理出纸抛出异常: USB disconnect"};
        QTest::newRow("strip") << int(PrintFlow::stripPrint) << "success"
                               << QStringList{
                                      "发起本地直接物理出纸: path=",
                                      ", brand=Canon, copies=2, cutMode=null, params=null",
                                      "后台物理出纸调用结束，结果: ", "后台异步清理临时图片成功: ",
                                      "后台成功上报大头贴打印任务完成，printId=12"};
        QTest::newRow("strip throws") << int(PrintFlow::stripPrint) << "throw"
                                      << QStringList{"后台物理出纸发生异常: USB disconnect"};
    }
    void theLogKeepsEachFlowsTexts() {
        QFETCH(int, flow);
        QFETCH(QString, answer);
        QFETCH(QStringList, lines);
        Chain f;
        if (answer == "throw") f.printer.answerThrow("USB disconnect");
        PrintChainRequest request = f.request("bytes", "r-log");
        request.flow = PrintFlow(flow);
        request.record = PrintChainRequest::Record::beforeAnswer;
        f.print(request);
        for (const QString& line : lines) {
            const QString expected = line.startsWith(", ") ? line : kTag + line;
            QVERIFY2(PrintingFixture::logContains(expected), qPrintable(expected));
        }
    }

    // A local print's success report the backend refused is sent again
    // every 30 s until it is taken, for a day at most; one whose answer
    // never came is not sent again.
    void aLocalReportNotTakenIsSentAgain_data() {
        QTest::addColumn<QStringList>("answers");  // to each report, the last one to the rest
        QTest::addColumn<int>("sent");
        QTest::newRow("taken at once") << QStringList{"ok"} << 1;
        QTest::newRow("refused twice, then taken") << QStringList{"refused", "refused", "ok"} << 3;
        QTest::newRow("HTTP 500, then taken") << QStringList{"500", "ok"} << 2;
        // The report, the one at start-up, then one each 30 s until a day passed.
        QTest::newRow("never taken: a day") << QStringList{"refused"} << 6;
        QTest::newRow("the connection closed") << QStringList{"closed"} << 1;
        QTest::newRow("refused, then closed") << QStringList{"refused", "closed", "ok"} << 2;
    }
    void aLocalReportNotTakenIsSentAgain() {
        QFETCH(QStringList, answers);
        QFETCH(int, sent);
        Chain f;
        auto left = std::make_shared<QStringList>(answers);
        f.api.backend.handle(kCollect, [left](const LoopbackRequest&) {
            const QString name = left->size() > 1 ? left->takeFirst() : left->first();
            if (name == "refused") return LoopbackReply::envelope(1, "任务状态更新失败");
            if (name == "500")
                return LoopbackReply::json(Json{{"code", 500}, {"message", "服务器内部错误"}}, 500);
            if (name == "closed")
                return LoopbackReply::withFault(LoopbackReply::Fault::CloseWithoutAnswer);
            return LoopbackReply::envelope(0, "ok");
        });
        PrintChainRequest request = f.request("bytes", "r-report");
        request.record = PrintChainRequest::Record::beforeAnswer;
        const qint64 printedAt = f.api.clock->monotonicMillis();
        QCOMPARE(f.print(request).kind, Kind::printed);
        QCOMPARE(f.api.backend.requestCount(kCollect), 1);
        // The booth starts its resends (as start-up does), then its clock
        // runs four rounds, the wall clock set forward a day before the
        // last (which ends no window); no other timer moves meanwhile. Then
        // a day of the booth's time has passed since the print (its clock
        // held busy, as over a long wait), and the rounds send nothing.
        LocalPrintReports& reports = LocalPrintReports::instance();
        QSignalSpy rounds(&reports, &LocalPrintReports::roundEnded);
        reports.start();
        const auto stop = qScopeGuard([&] { reports.stop(); });
        QVERIFY(waitReal([&] { return rounds.size() == 1; }));
        for (int tick = 0; tick < 5; ++tick) {
            if (tick == 3)
                f.api.clock->setNowMicros(f.api.clock->nowMicros() +
                                          (PrintedHereStore::kReportWindowMs + 3600 * 1000) * 1000);
            if (tick == 4)
                f.api.clock->stall(printedAt + PrintedHereStore::kReportWindowMs +
                                   LocalPrintReports::kResendIntervalMs -
                                   f.api.clock->monotonicMillis());
            const int before = int(rounds.size());
            f.api.clock->advance(LocalPrintReports::kResendIntervalMs);
            QVERIFY(waitReal([&] { return rounds.size() > before; }));
        }
        QCOMPARE(f.api.backend.requestCount(kCollect), sent);
        for (const LoopbackRequest& report : f.api.backend.requestsTo(kCollect))
            LUMORA_COMPARE_JSON(report.json, Json::object({{"printId", "12"}, {"success", true}}));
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
