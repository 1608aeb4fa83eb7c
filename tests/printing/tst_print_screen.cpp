/*
 * Opens the booth's print screen on a loopback backend, a fake printer and a fake clock, and
 * compares what the guest is told, what the printer is given and what the backend is sent. A print
 * case sets the session and the printer first, opens "/print", waits for isBusy to fall and then
 * submits; the result is read from the screen's state, the snack bar, the router's path and the
 * recorded requests. On this screen isPrinted means handed over, so with the fake printer held it
 * is true before anything is on paper. Two cases print through a private CUPS server instead,
 * where answers come in real time while the booth's own time is still moved by hand.
 */
#include <QElapsedTimer>
#include <QPushButton>
#include <QSignalSpy>

#include "api/http_client.h"
#include "app/idle_timeout_wrapper.h"
#include "app/input_modality.h"
#include "app/time_limit.h"
#include "app/ui/kiosk_style.h"
#include "app/ui/print_controls.h"
#include "app/ui/result_backdrop.h"
#include "imaging/backdrop_blur.h"
#include "print_screens_fixture.h"
#include "printing/print_chain.h"
#include "printing/print_task_service.h"
#include "printing/printer_maps.h"
#include "printing/printer_messages.h"
#include "printing/ui/print_screen.h"
#include "printing_fixture.h"
#include "support/json_helpers.h"
#include "support/private_cups.h"
#include "support/snack_bar_checks.h"
#include "support/test_main.h"

using namespace PrintScreensFixture;

namespace {

// The two requests that follow a print. A cloud print sends the submit alone; a local one sends
// the submit and then the report, both after the printer has said that the photo is out.
const QString kSubmit = QStringLiteral("/api/app/b/print/task/submit");
const QString kCollect = QStringLiteral("/api/app/b/print/task/collect/status");
// The three steps of a generation: the photo goes up, the draw is ordered, its status is asked
// for. A count of 0 on them shows that nothing was generated or that a step was skipped.
const QString kUpload = QStringLiteral("/api/app/b/product/image/collect/original");
const QString kDraw = QStringLiteral("/api/app/b/product/image/draw/submit");
const QString kStatus = QStringLiteral("/api/app/b/product/image/result/draw/list");

Json parse(const char* text) { return Json::parse(text); }

// The backend paths of the print requests, in the order they were made.
QStringList printRequests(FakeBackend& backend) {
    // Repeats are kept and other paths dropped, so a comparison with the list of submit and
    // collect proves three things at once: the order, that each was sent once, and that neither is
    // missing. An empty list means that the backend has heard nothing about a print.
    QStringList paths;
    for (const LoopbackRequest& request : backend.requests()) {
        if (request.path == kSubmit || request.path == kCollect) paths << request.path;
    }
    return paths;
}

// "/print" over a finished composite of the result resultId (draw "d-1").
PrintScreen* openWithComposite(GuestBooth& booth, const QString& resultId) {
    // The same bytes serve as the captured photo and as the finished composite. With both in the
    // session the screen has something to show at once and no generation needs to run before the
    // print.
    const QByteArray bytes = portraitBytes();
    booth.wedding.setCapturedPhoto(bytes, {}, QImage(), 600);
    booth.wedding.setSelectedStyle(Json::object({{"styleId", 900}}));
    booth.wedding.setStitchedResult(bytes);
    GenerationResult record;
    record.stitchedBytes = bytes;
    record.resultId = resultId;
    record.drawId = QStringLiteral("d-1");
    // The history's newest record and the session are given the same result id and draw id, so a
    // print names one result whichever of the two it reads them from.
    booth.wedding.addRecentResult(record.toJson());
    WeddingProviderTestAccess::setResultId(booth.wedding, resultId);
    WeddingProviderTestAccess::setDrawId(booth.wedding, QStringLiteral("d-1"));
    booth.router().push("/print");
    booth.settle();
    // The callers check this pointer before they use it; it is read after the settle, when the
    // route has had time to build its screen.
    return booth.screen<PrintScreen>();
}

}  // namespace

// A slot whose name ends in _data fills the table for the slot without that ending, which then
// runs once for each row with a fresh booth or window. A failed QVERIFY or QCOMPARE returns from
// the slot at once, so anything that must be put back for the next case has to come before the
// checks or be tied to a local object.
class TestPrintScreen : public QObject {
    Q_OBJECT
private slots:
    // Which way a print goes, by the printer, the mode and the session.
    void submitPrint_data() {
        // Online, a print goes to the local printer when it is both connected and has a brand;
        // with one of the two missing it goes to the cloud. Offline it goes local in both rows,
        // with or without a printer, and the missing result id does not matter there, while online
        // the same gap stops the print.
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QString>("brand");
        QTest::addColumn<bool>("offline");
        QTest::addColumn<bool>("mergeDone");
        QTest::addColumn<bool>("resultId");
        QTest::addColumn<QString>("before");   // "", "sending" or "printed"
        QTest::addColumn<QString>("outcome");  // cloud, local, syncing, nothing
        QTest::newRow("printer here") << true << "Canon" << false << true << true << ""
                                      << "local";
        QTest::newRow("connected without brand") << true << "" << false << true << true << ""
                                                 << "cloud";
        QTest::newRow("brand but not connected") << false << "Canon" << false << true << true << ""
                                                 << "cloud";
        QTest::newRow("offline without printer") << false << "" << true << true << false << ""
                                                 << "local";
        QTest::newRow("offline with printer") << true << "DNP" << true << true << false << ""
                                              << "local";
        QTest::newRow("merge not done") << true << "Canon" << false << false << true << ""
                                        << "syncing";
        QTest::newRow("no result id") << true << "Canon" << false << true << false << ""
                                      << "nothing";
        // The guest leaves once a local print is with the printer: only the
        // cloud submit keeps the screen sending.
        QTest::newRow("while sending") << false << "" << false << true << true << "sending"
                                       << "nothing";
        QTest::newRow("after printing") << false << "" << false << true << true << "printed"
                                        << "nothing";
    }
    void submitPrint() {
        QFETCH(bool, connected);
        QFETCH(QString, brand);
        QFETCH(bool, offline);
        QFETCH(bool, mergeDone);
        QFETCH(bool, resultId);
        QFETCH(QString, before);
        QFETCH(QString, outcome);
        PrintBooth f;
        f.seed(QStringLiteral("r-submit-%1").arg(QTest::currentDataTag()));
        // The row's special conditions are laid over the seeded session before the screen opens,
        // so the screen never sees the ordinary session first.
        f.booth.wedding.setOfflineMode(offline);
        WeddingProviderTestAccess::setMergeDone(f.booth.wedding, mergeDone);
        if (!resultId) WeddingProviderTestAccess::setResultId(f.booth.wedding, std::nullopt);
        // An empty brand in the table stands for no brand at all and is passed on as nullopt,
        // which is a different value from an empty string.
        HardwareProviderTestAccess::set(
            f.booth.hardware, connected,
            brand.isEmpty() ? std::nullopt : std::optional<QString>(brand));
        auto* screen = f.open<PrintScreen>("/print");
        QVERIFY(screen);
        QVERIFY(f.booth.runUntil([&] { return !screen->state().isBusy; }));
        // The backend's handler holds a share of the gate, so the gate lives as long as a reply
        // may still be waiting on it. While it is closed the submit has arrived but has no answer,
        // which keeps isSending true for the key press below.
        auto gate = std::make_shared<ReplyGate>();
        if (before == "sending") {
            f.booth.api.backend.handle(kSubmit, [gate](const LoopbackRequest&) {
                return LoopbackReply::heldBy(gate, LoopbackReply::envelope(0, "ok"));
            });
            screen->submitPrint();
            QVERIFY(f.booth.runUntil([&] { return gate->waiting() == 1; }));
            QVERIFY(screen->state().isSending);
        } else if (before == "printed") {
            screen->submitPrint();
            QVERIFY(f.booth.runUntil([&] { return screen->state().isPrinted; }));
        }
        // Counted after the first print, so that the numbers below are those of the key press
        // alone. In "while sending" the held submit is already in the baseline: 1 before and 1
        // after gives 0 submits, the expected "nothing".
        const int printsBefore = int(f.printer.calls().size());
        const int submitsBefore = f.booth.api.backend.requestCount(kSubmit);

        // The keypad's confirm key runs the print action.
        QVERIFY(QApplication::focusWidget() == screen->printButton());
        pressKey(Qt::Key_F1);
        if (outcome == "cloud") {
            QVERIFY(f.booth.runUntil([&] { return screen->state().isPrinted; }));
        } else if (outcome == "local") {
            // The printer's call is the first sign of a local print that holds offline as well,
            // where no request follows to wait for.
            QVERIFY(f.booth.runUntil([&] { return int(f.printer.calls().size()) > printsBefore; }));
        } else {
            // Nothing happens: looked at after a while.
            f.booth.api.loop.runUntil([] { return false; }, 300);
        }

        const int prints = int(f.printer.calls().size()) - printsBefore;
        const int submits = f.booth.api.backend.requestCount(kSubmit) - submitsBefore;
        const QString syncing = "⌛ 正在同步资源，请稍后点击打印...";
        QCOMPARE(prints, outcome == "local" ? 1 : 0);
        if (outcome == "cloud") {
            QCOMPARE(submits, 1);
            LUMORA_COMPARE_JSON(f.booth.api.backend.requestsTo(kSubmit).last().json["printPages"],
                                Json(1));
        } else if (outcome == "local" && !offline) {
            // Online a local print ends with the report, so this wait covers the background work
            // after the paper. The other rows, offline printing among them, must not have made a
            // submit.
            QVERIFY(
                f.booth.runUntil([&] { return f.booth.api.backend.requestCount(kCollect) == 1; }));
        } else {
            QCOMPARE(submits, 0);
        }
        // Compared as two booleans, so it fails both when the syncing row lacks the note and when
        // another row shows it.
        QCOMPARE(f.snack() == syncing, outcome == "syncing");
        if (before == "sending") {
            // The first print still gets its answer and finishes, which shows that the second key
            // press did not disturb it.
            gate->open();
            QVERIFY(f.booth.runUntil([&] { return screen->state().isPrinted; }));
        }
    }

    // The local print: the job's values, then what the booth does with the
    // printer's answer. Nothing is marked, submitted or reported before the
    // printer has answered, and only a printed result is.
    void localPrint_data() {
        QTest::addColumn<QString>("answer");  // success, error, busy, throw
        // Two more values are used below: html, where the address answers with a web page, and
        // local, where the record names a file on disk.
        QTest::addColumn<QString>("source");  // bytes, download, missing
        // JSON text that is parsed and handed to the seed. Code 2 must reach the printer as
        // TWO_INCH_CUT; code 1 and null must reach it as no cut mode at all.
        QTest::addColumn<QString>("clipType");
        QTest::addColumn<QString>("cut");
        // Empty means that the print must succeed. Otherwise this is the whole snack bar text, and
        // nothing may be marked or sent.
        QTest::addColumn<QString>("failure");
        QTest::newRow("printed, two-inch cut") << "success"
                                               << "bytes"
                                               << R"({"code": 2})"
                                               << "TWO_INCH_CUT"
                                               << "";
        QTest::newRow("printed, no cut") << "success"
                                         << "bytes"
                                         << R"({"code": 1})"
                                         << ""
                                         << "";
        QTest::newRow("printed from a download") << "success"
                                                 << "download"
                                                 << "null"
                                                 << ""
                                                 << "";
        QTest::newRow("paper end") << "error"
                                   << "bytes"
                                   << "null"
                                   << ""
                                   << "打印失败: 打印机缺纸，请装入相纸";
        // The printer's own words, "USB disconnect", do not reach the guest: the note tells of a
        // lost connection and asks for the cable to be checked.
        QTest::newRow("the entry throws") << "throw"
                                          << "bytes"
                                          << "null"
                                          << ""
                                          << "打印失败: 打印机连接失败，请检查连接线";
        // The printer would answer "success" here and in the last row, so the failure can come
        // only from the picture, before the printer is called.
        QTest::newRow("download not an image") << "success"
                                               << "html"
                                               << "null"
                                               << ""
                                               << "打印失败: 没有可打印的图片";
        // A local result's own file is printed as it is and never removed,
        // whatever its name.
        QTest::newRow("a local result's file") << "success"
                                               << "local"
                                               << "null"
                                               << ""
                                               << "";
        QTest::newRow("download failed") << "success"
                                         << "missing"
                                         << "null"
                                         << ""
                                         << "打印失败: 没有可打印的图片";
    }
    void localPrint() {
        QFETCH(QString, answer);
        QFETCH(QString, source);
        QFETCH(QString, clipType);
        QFETCH(QString, cut);
        QFETCH(QString, failure);
        PrintBooth f;
        // The id becomes part of the downloaded file's name, so the tag's spaces are turned into
        // hyphens: "paper end" gives r-local-paper-end.
        const QString resultId =
            QStringLiteral("r-local-%1").arg(QTest::currentDataTag()).replace(' ', '-');
        f.seed(resultId, Json::parse(clipType.toStdString()));
        QTemporaryDir local;
        // The name starts with temp_print_ just as the booth's own temporary files do. A clean-up
        // that went by the name alone would delete the guest's result, which the check for the
        // file further down would catch.
        const QString localFile =
            PrintingFixture::writeImage(local.path(), "temp_print_offline.jpg", 60, 90);
        if (source != "bytes") {
            // The newest record names its image by address or path only.
            GenerationResult record;
            record.resultId = resultId;
            // The query part is there for the log: its token is searched for after the print and
            // must not be found.
            record.imageUrl = f.booth.api.backend.origin() + "/files/result.png?sig=secret-token";
            if (source == "local") record.imageUrl = localFile;
            f.booth.wedding.addRecentResult(record.toJson());
            // The html source gets a good reply with the wrong content, while for "missing"
            // nothing is served at that address. Both must end in the same note, that there is no
            // picture to print.
            if (source == "html")
                f.booth.api.backend.serveFile("/files/result.png", "<html>not found</html>",
                                              "text/html");
            if (source == "download") {
                QImage png(60, 90, QImage::Format_RGB32);
                png.fill(Qt::darkCyan);
                f.booth.api.backend.serveFile("/files/result.png", encodeImage(png, "PNG"),
                                              "image/png");
            }
        }
        f.connectPrinter("Canon");
        if (answer == "error") f.printer.answerError("Paper End (缺纸)");
        if (answer == "throw") f.printer.answerThrow("USB disconnect");
        auto* screen = f.open<PrintScreen>("/print");
        QVERIFY(f.booth.runUntil([&] { return !screen->state().isBusy; }));
        screen->setCopies(2);
        screen->submitPrint();
        // Sending ends on success and on failure alike, so one wait serves every row; isPrinted
        // would not come true where the picture is missing.
        QVERIFY(f.booth.runUntil([&] { return !screen->state().isSending; }));

        if (source == "local") {
            QCOMPARE(f.printer.calls().size(), 1);
            QCOMPARE(f.printer.calls().first().imagePath, localFile);
            QVERIFY(QFile::exists(localFile));
        } else if (source != "missing" && source != "html") {
            QCOMPARE(f.printer.calls().size(), 1);
            const FakePrinterService::Call call = f.printer.calls().first();
            // The file's name tells which way the picture came: download_print_ with the result id
            // for a fetched one, temp_print_ for bytes that were in the session. The closing slash
            // in the next check keeps a sibling folder whose name merely begins the same from
            // passing.
            QVERIFY2(call.imagePath.contains(
                         source == "download" ? "download_print_" + resultId + "_" : "temp_print_"),
                     qPrintable(call.imagePath));
            QVERIFY(call.imagePath.startsWith(AppPaths::privateTempDir() + "/"));
            QCOMPARE(call.brand, std::optional<QString>("Canon"));
            QCOMPARE(call.copies, 2);
            // No cut is compared with nullopt, so an empty string passed to the printer would fail
            // here.
            QCOMPARE(call.cutMode, cut.isEmpty() ? std::nullopt : std::optional<QString>(cut));
        } else if (source == "missing" || source == "html") {
            QCOMPARE(f.printer.calls().size(), 0);
        }
        // Whatever the answer, no print file stays behind.
        QCOMPARE(printFiles(), QStringList());

        if (failure.isEmpty()) {
            QVERIFY(screen->state().isPrinted);
            QCOMPARE(f.snack(), QString("🖨️ 打印任务已成功发送至打印机！"));
            QCOMPARE(f.booth.overlay().currentSnackBarTone(), SnackBarTone::success);
            QVERIFY(PrintTaskService::instance().isResultPrinted(resultId));
            // The submit and the report run on after sending has ended, so the report is waited
            // for before the two requests are read.
            QVERIFY(
                f.booth.runUntil([&] { return f.booth.api.backend.requestCount(kCollect) == 1; }));
            QCOMPARE(printRequests(f.booth.api.backend), (QStringList{kSubmit, kCollect}));
            LUMORA_COMPARE_JSON(
                f.booth.api.backend.requestsTo(kSubmit).first().json,
                Json::object(
                    {{"resultId", resultId.toStdString()}, {"drawId", "d-1"}, {"printPages", 2}}));
            LUMORA_COMPARE_JSON(f.booth.api.backend.requestsTo(kCollect).first().json,
                                Json::object({{"printId", "12"}, {"success", true}}));
            // The address is logged without its signature.
            QVERIFY(!PrintingFixture::logContains("secret-token"));
            // The whole three-second countdown in one step; the screen must then go home on its
            // own.
            f.booth.api.clock->advance(3000);
            QVERIFY(f.booth.runUntil([&] { return f.booth.router().currentPath() == "/home"; }));
        } else {
            QCOMPARE(f.snack(), failure);
            QCOMPARE(f.booth.overlay().currentSnackBarTone(), SnackBarTone::error);
            QVERIFY(!screen->state().isPrinted);
            QVERIFY(!PrintTaskService::instance().isResultPrinted(resultId));
            QCOMPARE(printRequests(f.booth.api.backend), QStringList());
            // The guest can print again, and the message stays 4 s.
            f.booth.settle(0);
            QVERIFY(screen->printButton()->isActive());
            // The two steps bracket the 4 s: at 3.9 s the note is still there, at 4.1 s it is
            // gone. The path is read after that, when a countdown of three seconds would long have
            // taken the guest home.
            f.booth.api.clock->advance(3900);
            QCOMPARE(f.snack(), failure);
            f.booth.api.clock->advance(200);
            QCOMPARE(f.snack(), QString());
            QCOMPARE(f.booth.router().currentPath(), QString("/print"));
        }
    }

    // Once the job is with the printer the guest is told that it prints and
    // the screen counts home; "printed" is said only of a print that came
    // out while the guest is still here, and a failure then is told and
    // the guest may print again. Nothing is marked or sent before the
    // print is on paper, whether or not the screen is still shown.
    void theGuestIsToldOnlyWhatIsTrue_data() {
        QTest::addColumn<QString>("answer");  // success, or the printer's error
        // Measured against the three seconds after which the screen goes home: 1000 falls inside
        // them, 10000 well after.
        QTest::addColumn<int>("endsAfterMs");
        // Every note shown from the submit on, in order. The row where the guest has left expects
        // one, so a success told to an empty screen would fail it.
        QTest::addColumn<QStringList>("snacks");
        const QString printing = "🖨️ 照片正在打印，请稍候取相片";
        QTest::newRow("on paper before the guest leaves")
            << "success" << 1000
            << QStringList{printing, "🖨️ 打印任务已成功发送至打印机！"};
        QTest::newRow("on paper after the guest left")
            << "success" << 10000 << QStringList{printing};
        QTest::newRow("failed before the guest leaves")
            << "Paper End (缺纸)" << 1000 << QStringList{printing, "打印失败: 打印机缺纸，请装入相纸"};
        // The raw error carries a file path and a system message; the guest reads that storage is
        // short and sees neither.
        QTest::newRow("a full disk before the guest leaves")
            << "cannot write /tmp/print.jpg: No space left on device" << 1000
            << QStringList{printing, "打印失败: 存储空间不足"};
    }
    void theGuestIsToldOnlyWhatIsTrue() {
        QFETCH(QString, answer);
        QFETCH(int, endsAfterMs);
        QFETCH(QStringList, snacks);
        PrintBooth f;
        f.seed("r-truth");
        f.connectPrinter("DNP");
        if (answer != "success") f.printer.answerError(answer);
        auto* screen = f.open<PrintScreen>("/print");
        QVERIFY(f.booth.runUntil([&] { return !screen->state().isBusy; }));
        // Installed after the screen is ready, so that notes from opening it are not counted. It
        // keeps notes that were replaced meanwhile, which the overlay's current text would not
        // show.
        QSignalSpy shown(&f.booth.overlay(), &OverlayHost::snackBarRequested);
        // The printer takes the job but holds back its answer, which opens the gap between handing
        // over and paper that this case is about.
        f.printer.hold();
        // Context for the delayed release. It is declared after f and so destroyed before it, as
        // the callback works on f's printer.
        QObject timer;
        Clock::instance().singleShot(endsAfterMs, &timer, [&] { f.printer.release(); });
        screen->submitPrint();
        // True as soon as the job is handed over, with the printer still held. The neutral tone
        // and the empty list of requests show that the booth does not yet treat the photo as
        // printed.
        QVERIFY(f.booth.runUntil([&] { return screen->state().isPrinted; }));
        QCOMPARE(f.booth.overlay().currentSnackBarTone(), SnackBarTone::neutral);
        QCOMPARE(printRequests(f.booth.api.backend), QStringList());

        const bool printed = answer == "success";
        // Stops at whichever comes first, the printer's answer or the guest's leaving: min(1000,
        // 3000) is 1000 and min(10000, 3000) is 3000.
        f.booth.api.clock->advance(std::min(endsAfterMs, 3000));
        f.booth.settle(0);
        // A failure in time takes the handover back: isPrinted falls and the button works again.
        // After 5 s more the path is still "/print", so the countdown that had begun was stopped
        // as well.
        if (endsAfterMs < 3000 && !printed) {
            // The guest stays and may print again.
            QVERIFY(!screen->state().isPrinted);
            QVERIFY(screen->printButton()->isActive());
            f.booth.api.clock->advance(5000);
            QCOMPARE(f.booth.router().currentPath(), QString("/print"));
        } else {
            // For the 10000 row the guest is home while the printer is still held; the further 10
            // s then pass the moment of the release, so the answer arrives with no print screen
            // shown.
            QVERIFY(f.booth.runUntil([&] { return f.booth.router().currentPath() == "/home"; }));
            f.booth.api.clock->advance(endsAfterMs);
        }
        if (printed) {
            QVERIFY(
                f.booth.runUntil([&] { return f.booth.api.backend.requestCount(kCollect) == 1; }));
            QCOMPARE(printRequests(f.booth.api.backend), (QStringList{kSubmit, kCollect}));
        } else {
            f.booth.settle(0);
            QCOMPARE(printRequests(f.booth.api.backend), QStringList());
        }
        QCOMPARE(PrintTaskService::instance().isResultPrinted("r-truth"), printed);
        QStringList texts;
        // The first argument of the signal is the text of the note.
        for (const QList<QVariant>& args : shown) texts << args.value(0).toString();
        QCOMPARE(texts, snacks);
        // One call also after a failure: the booth does not try again by itself.
        QCOMPARE(f.printer.calls().size(), 1);
        QCOMPARE(printFiles(), QStringList());
    }

    // A print that meets another job waits for it: the guest hears so and
    // leaves on time, and the photo is printed once after the job, however
    // long the job takes (it has its own bound).
    void aPrintThatMeetsAnotherJobWaitsItsTurn_data() {
        QTest::addColumn<int>("jobSeconds");
        // 4 s is one second more than the countdown, so the job is still on the printer when the
        // guest leaves.
        QTest::newRow("the job ends after the guest left") << 4;
        QTest::newRow("a 200 s job") << 200;
    }
    void aPrintThatMeetsAnotherJobWaitsItsTurn() {
        QFETCH(int, jobSeconds);
        PrintBooth f;
        f.seed("r-wait");
        f.connectPrinter("DNP");
        auto* screen = f.open<PrintScreen>("/print");
        QVERIFY(f.booth.runUntil([&] { return !screen->state().isBusy; }));
        f.printer.hold();
        // The other job goes straight to the fake printer, not through the screen, and is the
        // first entry in its calls. The count of calls therefore stays at 1 while the photo waits
        // and becomes 2 when its turn comes. The future is kept to see at the end that this job
        // finished too.
        auto other = f.printer.printImageAuto("/other/job.jpg", std::nullopt, 1, std::nullopt);
        QObject timer;
        Clock::instance().singleShot(jobSeconds * 1000, &timer, [&] { f.printer.release(); });
        screen->submitPrint();
        QVERIFY(f.booth.runUntil([&] { return screen->state().isPrinted; }));
        // The note differs from the one for a free printer: it says that the photo comes after the
        // one now printing. It is neutral, since nothing is on paper.
        QCOMPARE(
            f.snack(),
            QString("🖨️ 打印机正在打印上一张照片，您的照片将随后打印"));
        QCOMPARE(f.booth.overlay().currentSnackBarTone(), SnackBarTone::neutral);
        f.booth.api.clock->advance(3000);
        QVERIFY(f.booth.runUntil([&] { return f.booth.router().currentPath() == "/home"; }));
        // Still the other job alone: going home neither dropped the waiting print nor pushed it
        // onto the busy printer.
        QCOMPARE(f.printer.calls().size(), 1);

        // At home the booth's clock is moved by hand: the job ends, and the
        // waiting print looks again within its recheck time.
        f.booth.api.clock->advance(jobSeconds * 1000 + PrintChain::kTurnRecheckMs);
        // The report is the last step of the waiting print, so once it has arrived the printer's
        // calls, the order of the requests and the printed mark can be read without further
        // waiting.
        QVERIFY(f.booth.runUntil([&] { return f.booth.api.backend.requestCount(kCollect) == 1; }));
        QVERIFY(PrintingFixture::logContains("[PrintScreen] 等待当前打印任务完成..."));
        QCOMPARE(f.printer.calls().size(), 2);
        QCOMPARE(printRequests(f.booth.api.backend), (QStringList{kSubmit, kCollect}));
        QVERIFY(PrintTaskService::instance().isResultPrinted("r-wait"));
        QVERIFY(f.booth.runUntil([&] { return other.isReady(); }));
        QCOMPARE(printFiles(), QStringList());
    }

    // Arriving with a composite shows it and asks the backend for nothing.
    void arrivingWithAComposite() {
        PrintBooth f;
        f.seed();
        auto* screen = f.open<PrintScreen>("/print");
        QVERIFY(f.booth.runUntil([&] { return !screen->state().isBusy; }));
        QCOMPARE(screen->resultPage(), QString("composite"));
        QCOMPARE(screen->titleText(), QString("您的照片已准备就绪"));
        for (const QString& path : {kUpload, kDraw, kStatus, kSubmit})
            QCOMPARE(f.booth.api.backend.requestCount(path), 0);
        // The blurred picture may come later than the end of isBusy, so it has a wait of its own;
        // it must then fill the screen exactly.
        QVERIFY(f.booth.runUntil([&] { return !screen->backdrop()->blurred().isNull(); }));
        QCOMPARE(screen->backdrop()->blurred().size(), screen->size());
    }

    // With no printer the result only goes to the cloud queue; the screen
    // still says it was sent and three ticks later a new session starts.
    void noPrinterQueuesAndCountsHome() {
        PrintBooth f;
        f.seed("r-cloud");
        auto* screen = f.open<PrintScreen>("/print");
        QVERIFY(f.booth.runUntil([&] { return !screen->state().isBusy; }));
        screen->submitPrint();
        QVERIFY(f.booth.runUntil([&] { return screen->state().isPrinted; }));
        QCOMPARE(f.printer.calls().size(), 0);
        QCOMPARE(printRequests(f.booth.api.backend), QStringList{kSubmit});
        LUMORA_COMPARE_JSON(
            f.booth.api.backend.requestsTo(kSubmit).first().json,
            Json::object({{"resultId", "r-cloud"}, {"drawId", "d-1"}, {"printPages", 1}}));
        // The screen's isPrinted and the service's mark part here: the guest's order is complete,
        // but no paper has been seen, so the result is not marked and no report is sent.
        QVERIFY(!PrintTaskService::instance().isResultPrinted("r-cloud"));
        // Queued, not printed: the guest hears that another printer prints it.
        QCOMPARE(
            f.snack(),
            QString("🖨️ 打印任务已成功发送！将由网络打印机自动执行"));
        // Lets the button take up the new state before its text is read.
        f.booth.settle(0);
        QVERIFY(screen->printButton()->text().contains("3s"));
        f.booth.api.clock->advance(1000);
        QCOMPARE(screen->state().returnCountdown, 2);
        f.booth.api.clock->advance(1000);
        QCOMPARE(screen->state().returnCountdown, 1);
        // Read before the last second, as that tick starts the new session; the steps before it
        // leave 3, 2 and then 1 on the countdown.
        const int session = f.booth.wedding.sessionCounter();
        f.booth.api.clock->advance(1000);
        QVERIFY(f.booth.runUntil([&] { return f.booth.router().currentPath() == "/home"; }));
        QCOMPARE(f.booth.wedding.sessionCounter(), session + 2);  // resetSession, clearPhotos
        QVERIFY(!f.booth.wedding.photoBytes());
        QVERIFY(!f.booth.wedding.stitchedBytes());
    }

    // A refused cloud submission is shown and printing stays possible.
    void cloudRefusal() {
        PrintBooth f;
        f.seed("r-refused");
        f.booth.api.backend.handle(kSubmit, [](const LoopbackRequest&) {
            return LoopbackReply::envelope(500, "队列已满");
        });
        auto* screen = f.open<PrintScreen>("/print");
        QVERIFY(f.booth.runUntil([&] { return !screen->state().isBusy; }));
        screen->submitPrint();
        QVERIFY(f.booth.runUntil([&] { return !screen->state().isSending; }));
        // The guest reads the text from the backend's reply behind the usual prefix for a failed
        // print.
        QCOMPARE(f.snack(), QString("打印失败: 队列已满"));
        QVERIFY(!screen->state().isPrinted);
    }

    // Copies stay within 1 and 5, by tap and by key.
    void copies() {
        PrintBooth f;
        f.seed();
        auto* screen = f.open<PrintScreen>("/print");
        QVERIFY(f.booth.runUntil([&] { return !screen->state().isBusy; }));
        QVERIFY(!screen->minusButton()->isEnabled());
        // Four taps lead from 1 to 5; the two further rounds find the button disabled and skip the
        // tap, so the count must stay where it is. The settle between taps lets the button's state
        // follow the count.
        for (int i = 0; i < 6; ++i) {
            if (screen->plusButton()->isEnabled()) touchTap(screen->plusButton());
            f.booth.settle(0);
        }
        QCOMPARE(screen->state().copies, 5);
        QCOMPARE(screen->copiesText(), QString("5"));
        QVERIFY(!screen->plusButton()->isEnabled());
        // The setter has the same limits as the buttons, since a caller is not held back by a
        // disabled button: 9 ends as 5 here, and 0 as 1 below.
        screen->setCopies(9);
        QCOMPARE(screen->state().copies, 5);
        // By key: the "-" button focused, Enter steps down to 1 and no further.
        screen->minusButton()->setFocus(Qt::TabFocusReason);
        // Four presses lead from 5 to 1. A widget that is disabled loses the focus, so the loop
        // ends when the focus has moved on; otherwise the remaining presses would go to some other
        // control.
        for (int i = 0; i < 6; ++i) {
            if (QApplication::focusWidget() != screen->minusButton()) break;
            pressKey(Qt::Key_Return);
            f.booth.settle(0);
        }
        QCOMPARE(screen->state().copies, 1);
        screen->setCopies(0);
        QCOMPARE(screen->state().copies, 1);
    }

    // The generation runs from the screen: its steps show, the confirm key
    // does nothing meanwhile, and leaving cancels the render job.
    void generationAndLeaving() {
        PrintBooth f;
        FakeBackend& backend = f.booth.api.backend;
        backend.script(kUpload,
                       {LoopbackReply::envelope(0, "ok", parse(R"({"uploadImageId": "u-5"})"))});
        backend.script(kDraw, {LoopbackReply::envelope(0, "ok", parse(R"({"resultId": 77})"))});
        // This status leaves the render unfinished, so the screen stays busy until the guest
        // leaves.
        backend.script(kStatus,
                       {LoopbackReply::envelope(
                           0, "ok", parse(R"([{"resultId": 77, "drawStatus": {"code": 1}}])"))});
        backend.script("/api/app/b/product/image/cancel", {LoopbackReply::envelope(0, "ok")});
        f.booth.wedding.setCapturedPhoto(portraitBytes(), {}, QImage(), 600);
        f.booth.wedding.setSelectedStyle(
            parse(R"({"styleId": 900, "size": {"width": 600, "height": 900}})"));
        f.booth.wedding.setSelectedModel(parse(R"({"modelId": 700})"));
        // A printer is connected, so the missing print further down is due to the running
        // generation and not to a missing printer.
        f.connectPrinter();
        auto* screen = f.open<PrintScreen>("/print");
        // A status request means that the upload and the draw are behind it. Only then is there a
        // render job at the backend that leaving has to cancel.
        QVERIFY(f.booth.runUntil([&] { return backend.requestCount(kStatus) >= 1; }));
        f.booth.settle(0);
        QVERIFY(screen->state().isBusy);
        QCOMPARE(screen->resultPage(), QString("busy"));
        QCOMPARE(screen->resultText(), QString("AI生图处理中..."));
        QCOMPARE(screen->titleText(), QString("正在生成中..."));
        QVERIFY(!screen->printButton()->isActive());
        // The key is ignored without a word: no note and no call to the printer.
        pressKey(Qt::Key_F1);
        f.booth.settle(0);
        QCOMPARE(f.snack(), QString());
        QCOMPARE(f.printer.calls().size(), 0);

        // Leaving this way must do as much as the home button: one cancel at the backend, and the
        // guest's photo gone from the session.
        f.booth.router().pop();  // the back gesture
        QVERIFY(f.booth.runUntil([&] { return f.booth.router().currentPath() == "/home"; }));
        QCOMPARE(backend.requestCount("/api/app/b/product/image/cancel"), 1);
        QVERIFY(!f.booth.wedding.photoBytes());
    }

    // A failed generation shows the error and "Try Again" runs it again
    // without a second upload.
    void failureAndRetry() {
        PrintBooth f;
        FakeBackend& backend = f.booth.api.backend;
        backend.script(kDraw, {LoopbackReply::envelope(1, "风格不可用")});
        f.booth.wedding.setCapturedPhoto(portraitBytes(), {}, QImage(), 600);
        f.booth.wedding.setSelectedStyle(parse(R"({"styleId": 900})"));
        f.booth.wedding.setSelectedModel(parse(R"({"modelId": 700})"));
        // The session already knows the id of an uploaded photo, so both the first run and the
        // retry begin with the draw and the count of uploads stays 0.
        WeddingProviderTestAccess::setUploadImageId(f.booth.wedding, QStringLiteral("u-1"));
        auto* screen = f.open<PrintScreen>("/print");
        // Both conditions are needed: isBusy alone could be read as false before the run has
        // begun, and the count alone rises while the answer is still on its way.
        QVERIFY(f.booth.runUntil(
            [&] { return backend.requestCount(kDraw) == 1 && !screen->state().isBusy; }));
        f.booth.settle(0);
        QCOMPARE(screen->resultPage(), QString("error"));
        QCOMPARE(screen->resultText(), QString("风格不可用"));
        touchTap(screen->retryButton());
        QVERIFY(f.booth.runUntil(
            [&] { return backend.requestCount(kDraw) == 2 && !screen->state().isBusy; }));
        QCOMPARE(backend.requestCount(kUpload), 0);
    }

    // The main button while it cannot print is grey, also with the keypad's
    // focus on it: only a button that prints turns white with the ring.
    void printButtonLook_data() {
        // The enum travels as an int, which QtTest can keep in a column without a registered type,
        // and is cast back when the button is set up.
        QTest::addColumn<int>("look");
        QTest::addColumn<bool>("active");
        QTest::addColumn<bool>("focused");
        QTest::addColumn<QColor>("fill");
        const QColor inert(0x4A, 0x4A, 0x52);
        using Look = PrintMainButton::Look;
        QTest::newRow("print, at rest") << int(Look::print) << true << false << KioskStyle::kBlue;
        QTest::newRow("print, focused") << int(Look::print) << true << true << QColor(Qt::white);
        QTest::newRow("inert, at rest") << int(Look::print) << false << false << inert;
        QTest::newRow("inert, focused") << int(Look::print) << false << true << inert;
        QTest::newRow("sending, focused") << int(Look::sending) << false << true << inert;
        QTest::newRow("printed, focused") << int(Look::printed) << true << true << QColor(Qt::white);
    }
    void printButtonLook() {
        QFETCH(int, look);
        QFETCH(bool, active);
        QFETCH(bool, focused);
        QFETCH(QColor, fill);
        QWidget window;
        // Takes the focus in the rows "at rest", so that the main button surely does not have it.
        auto* other = new QPushButton("other", &window);
        other->setGeometry(0, 100, 80, 30);
        auto* button = new PrintMainButton(&window);
        button->setGeometry(0, 0, 320, 64);
        button->setLook(PrintMainButton::Look(look), QStringLiteral("打印照片"), active);
        window.resize(400, 200);
        window.show();
        window.activateWindow();
        // Keyboard focus takes effect in an active window, so the window must be active before the
        // focus is set.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        InputModality::instance().setMode(InputModality::Mode::keyboard);
        (focused ? static_cast<QWidget*>(button) : other)->setFocus(Qt::TabFocusReason);
        QCoreApplication::processEvents();
        const QImage shot = button->grab().toImage();
        // Put back before the colour is checked: the mode belongs to the whole process, and a
        // failed check would leave the function with the keyboard mode still on for the next case.
        InputModality::instance().setMode(InputModality::Mode::touch);
        // Inside the pill, clear of the ring and the label.
        const QColor seen = shot.pixelColor(QPoint(40, 32) * shot.devicePixelRatio());
        // Two steps of difference per colour channel are allowed for drawing. The three possible
        // fills lie much further apart than that, so a wrong one cannot pass.
        QVERIFY2(qAbs(seen.red() - fill.red()) <= 2 && qAbs(seen.green() - fill.green()) <= 2 &&
                     qAbs(seen.blue() - fill.blue()) <= 2,
                 qPrintable(seen.name() + " instead of " + fill.name()));
    }

    // Without a photo there is nothing to make: back home at once.
    void noPhotoGoesHome() {
        // Nothing is seeded, so the screen opens on an empty session.
        PrintBooth f;
        f.booth.router().push("/print");
        QVERIFY(f.booth.runUntil([&] { return f.booth.router().currentPath() == "/home"; }));
    }

    // The printer line, by what the state holder knows.
    void printerLine_data() {
        QTest::addColumn<QString>("brand");
        QTest::addColumn<QString>("product");
        // -1 stands for a count that is not known and becomes nullopt below; 0 would be a real
        // count.
        QTest::addColumn<int>("used");
        QTest::addColumn<int>("total");
        QTest::addColumn<QString>("line");
        QTest::newRow("counts") << "DNP"
                                << "DS-RX1" << 12 << 700 << "DNP DS-RX1 (已用: 12/700)";
        QTest::newRow("brand and product") << "Canon"
                                           << "SELPHY" << -1 << -1 << "Canon SELPHY";
        // A total without a used count is not shown: 50 is known here and the line still falls
        // back to its general text.
        QTest::newRow("nothing known") << ""
                                       << "" << -1 << 50 << "Auto Selection";
    }
    void printerLine() {
        QFETCH(QString, brand);
        QFETCH(QString, product);
        QFETCH(int, used);
        QFETCH(int, total);
        QFETCH(QString, line);
        PrintBooth f;
        HardwareProviderTestAccess::set(
            f.booth.hardware, true, brand.isEmpty() ? std::nullopt : std::optional<QString>(brand));
        HardwareProviderTestAccess::setDetails(
            f.booth.hardware, product.isEmpty() ? std::nullopt : std::optional<QString>(product),
            std::nullopt, true, std::nullopt);
        HardwareProviderTestAccess::setCounts(
            f.booth.hardware, used < 0 ? std::nullopt : std::optional<qint64>(used),
            total < 0 ? std::nullopt : std::optional<qint64>(total), std::nullopt);
        // The line is worked out from the state holder alone, so no screen has to be opened for
        // it.
        QCOMPARE(PrintScreen::printerLine(f.booth.hardware), line);
    }

    // The backdrop's shortcut blurs like the direct sigma-60 blur.
    void backdropMatchesTheDirectBlur() {
        const QImage composite = QImage::fromData(portraitBytes()).scaled(1200, 1800);
        const QSize screen(480, 270);
        // Both pictures are turned into 8-bit grey, where pixelIndex gives the grey level itself,
        // so one subtraction per pixel measures the difference in brightness.
        const QImage fast =
            blurredBackdrop(composite, screen).convertToFormat(QImage::Format_Grayscale8);
        const QImage direct =
            directlyBlurredBackdrop(composite, screen).convertToFormat(QImage::Format_Grayscale8);
        QCOMPARE(fast.size(), screen);
        double total = 0;
        for (int y = 0; y < screen.height(); ++y)
            for (int x = 0; x < screen.width(); ++x)
                total += std::abs(fast.pixelIndex(x, y) - direct.pixelIndex(x, y));
        const double mean = total / (screen.width() * screen.height());
        // A mean of 3 of 255 grey levels lets single pixels differ but not a shift of the whole
        // picture. Two blank pictures would also pass, with a mean of 0, which is why the middle
        // is looked at as well.
        QVERIFY2(mean <= 3.0, qPrintable(QString::number(mean)));
        // A picture, not an empty buffer: the portrait's light frame and its
        // orange suit give a bright middle.
        QVERIFY(qGray(fast.pixel(screen.width() / 2, screen.height() / 2)) > 60);
    }

    // Two copies on the private CUPS server's Canon queue: one job of two
    // pages, then the submit and the printed report at the backend.
    void twoCopiesOnTheCanonQueue() {
        PRIVATE_CUPS_OR_SKIP();
        // Declared before the booth, so the server is still there while the booth is torn down.
        PrivateCups cups;
        QVERIFY2(cups.start(), qPrintable(cups.errorText()));
        QVERIFY2(cups.addStandardQueues(), qPrintable(cups.errorText()));
        GuestBooth booth("zh", QSize(1920, 1080));
        // The hardware service is one for the process; a case that ran earlier may have set up its
        // platform already.
        if (!HardwareService::instance().hasPlatform()) HardwareService::instance().initPlatform();
        QVERIFY(booth.runUntil([&] { return booth.hardware.hasFinishedStartup(); }));
        // The id is a number in this reply and must come back as the string "31" in the report
        // below.
        booth.api.backend.script(
            kSubmit, {LoopbackReply::envelope(0, "ok", Json::object({{"printId", 31}}))});
        booth.api.backend.script(kCollect, {LoopbackReply::envelope(0, "ok")});
        booth.hardware.connectDiscoveredPrinter({{"name", "Canon_SELPHY_CP1500"},
                                                 {"productName", "Canon_SELPHY_CP1500"},
                                                 {"brand", "Canon"}});
        // In real time: CUPS answers from a worker while the event loop
        // idles, and fake time moving on then would time the check out.
        QVERIFY(QTest::qWaitFor(
            [&] { return booth.hardware.isConnected() && !booth.hardware.hardwareBusy(); }, 30000));
        auto* screen = openWithComposite(booth, QStringLiteral("r-cups"));
        QVERIFY(screen);
        QVERIFY(booth.runUntil([&] { return !screen->state().isBusy; }));
        screen->setCopies(2);
        screen->submitPrint();
        QVERIFY(
            booth.runUntil([&] { return booth.api.backend.requestCount(kCollect) == 1; }, 60000));
        LUMORA_COMPARE_JSON(booth.api.backend.requestsTo(kCollect).first().json,
                            Json::object({{"printId", "31"}, {"success", true}}));
        // The report at the backend does not prove that the queue is done with its output, so the
        // server is waited for before its jobs and the PDF are read.
        QVERIFY(cups.waitUntilIdle("Canon_SELPHY_CP1500"));
        const QList<PrivateCups::Job> jobs = cups.jobs("Canon_SELPHY_CP1500");
        QCOMPARE(jobs.size(), 1);
        const QString pdf = cups.pdfOutput(jobs.first().id);
        QVERIFY(!pdf.isEmpty());
        const QString kept = PrintingFixture::keepOutput(pdf, "print_screen_copies_2.pdf");
        // Two copies are two pages inside the one job counted above, not two jobs.
        QCOMPARE(PrintingFixture::pdfPageSizes(kept).size(), 2);
        QCOMPARE(printFiles(), QStringList());
    }

    // A print that stops part-way while the guest is still here: the guest
    // is told how many copies are on paper, in the booth's language.
    void aPrintThatStopsPartWayTellsTheCopiesPrinted_data() {
        // The same failure in both languages: the prefix and the count of copies follow the
        // booth's language, while the printer's own reason stays as it was given.
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("snack");
        QTest::newRow("zh") << "zh"
                            << "打印失败: GDI 渲染失败，请检查驱动状态（已打印 1/3 份）";
        QTest::newRow("en") << "en"
                            << "Print failed: GDI 渲染失败，请检查驱动状态 (1 of 3 copies printed)";
    }
    void aPrintThatStopsPartWayTellsTheCopiesPrinted() {
        QFETCH(QString, language);
        QFETCH(QString, snack);
        PrintBooth f(language);
        f.seed("r-part");
        f.connectPrinter("DNP");
        // The answer is an error that also carries the numbers, 1 copy out of 3, from which the
        // screen builds the last part of its note.
        f.printer.answer(
            {PrintOutcome::error,
             printErrorAfterCopies(QStringLiteral("GDI 渲染失败，请检查驱动状态"), 1, 3)});
        auto* screen = f.open<PrintScreen>("/print");
        QVERIFY(f.booth.runUntil([&] { return !screen->state().isBusy; }));
        screen->setCopies(3);
        screen->submitPrint();
        // The tone is waited for, not isPrinted, which is true in between and falls again when the
        // failure arrives.
        QVERIFY(f.booth.runUntil(
            [&] { return f.booth.overlay().currentSnackBarTone() == SnackBarTone::error; }));
        QCOMPARE(f.snack(), snack);
        QVERIFY(!screen->state().isPrinted);
        // One copy is on paper, yet nothing is sent: a print that came out in part does not count
        // as printed.
        QCOMPARE(printRequests(f.booth.api.backend), QStringList());
    }

    // Three copies on the private CUPS server's DNP queue, which refuses
    // jobs once the first is printed: the guest has gone home on time; the
    // log tells that one copy is on paper, and nothing is reported printed.
    void aPrintThatStopsPartWayAfterTheGuestLeft() {
        PRIVATE_CUPS_OR_SKIP();
        PrintingFixture::CupsPrinting printing;
        QVERIFY2(printing.started, qPrintable(printing.cups.errorText()));
        GuestBooth booth("zh", QSize(1920, 1080));
        if (!HardwareService::instance().hasPlatform()) HardwareService::instance().initPlatform();
        QVERIFY(booth.runUntil([&] { return booth.hardware.hasFinishedStartup(); }));
        FakeClock& clock = booth.api.clock.clock;
        const QString queue = QStringLiteral("DNP_DS-RX1HS");
        // Sets the queue up so that it takes the first copy and refuses the jobs after it; this
        // has to be in place before the print is submitted.
        PrintingFixture::stopAfterFirstCopy(printing.hardware->platform(), printing.cups, queue,
                                            PrintingFixture::PartWay::queueRejects);
        QCOMPARE(PrintingFixture::runWithCups(clock,
                                              printing.hardware->selectPrinter({{"name", queue}})),
                 std::optional<bool>(true));
        HardwareProviderTestAccess::set(booth.hardware, true, QStringLiteral("DNP"));
        auto* screen = openWithComposite(booth, QStringLiteral("r-part"));
        QVERIFY(screen);
        QVERIFY(booth.runUntil([&] { return !screen->state().isBusy; }));
        screen->setCopies(3);
        screen->submitPrint();
        // The print's pauses, the note, the countdown and whatever the home
        // screen starts may pass, never a time limit (the pre-check's) nor a
        // request's time-out: CUPS and the backend answer in real time.
        const QString failed =
            "[PrintScreen] 后台物理出纸失败: 打印队列已停止: Rejecting Jobs（已打印 1/3 份）";
        QElapsedTimer elapsed;
        elapsed.start();
        // Bounded by 60 s of real time, as the fake clock could be moved on without end. The log
        // line is checked again after the loop, because the loop also ends when the time is up.
        while (!PrintingFixture::logContains(failed) && elapsed.elapsed() < 60000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QCoreApplication::sendPostedEvents();
            const int next = clock.nextTimerInterval();
            // Decides whether the next timer may be jumped to. A negative interval means that
            // there is none; a request's time-out is told by its interval and a time limit by its
            // timer's name. Firing either would make a slow but healthy answer look like a
            // failure.
            const bool movable = next >= 0 && next != HttpClient::kReceiveTimeoutMs &&
                                 clock.nextTimerName() != QLatin1String(kTimeLimitTimerName);
            // When time may not move, or there was nothing to move to, the thread sleeps for a
            // millisecond, which gives CUPS and the backend real time to answer before the next
            // look.
            if (!movable || !clock.advanceToNextTimer()) QThread::msleep(1);
        }
        QVERIFY(PrintingFixture::logContains(failed));
        QCOMPARE(booth.router().currentPath(), QString("/home"));
        // The first copy is the one job on the queue; the refused copy left none behind, and the
        // third was not sent as a job either.
        QCOMPARE(printing.cups.jobs(queue).size(), 1);
        QCOMPARE(booth.api.backend.requestCount(kSubmit), 0);
        QCOMPARE(booth.api.backend.requestCount(kCollect), 0);
        QVERIFY(!PrintTaskService::instance().isResultPrinted("r-part"));
    }

    // 180 s without a touch or key the screen goes home as BACK TO HOME
    // does: a new session, the result kept in the history. A tap anywhere
    // or a key starts the count again.
    void idleTimeoutGoesHome_data() {
        QTest::addColumn<QString>("input");
        QTest::newRow("no input") << "none";
        QTest::newRow("a tap on the QR code at 179 s") << "tap";
        QTest::newRow("an arrow key at 179 s") << "key";
    }
    void idleTimeoutGoesHome() {
        QFETCH(QString, input);
        PrintBooth f;
        f.seed("r-idle");
        FakeClock& clock = f.booth.api.clock.clock;
        // Opening the screen may itself use up some of the booth's time, so the moment before it
        // is kept and the time spent is taken off the steps below.
        const qint64 opened = clock.nowMillis();
        auto* screen = f.open<PrintScreen>("/print");
        QVERIFY(f.booth.runUntil([&] { return !screen->state().isBusy; }));
        const int counter = f.booth.wedding.sessionCounter();
        qint64 since = clock.nowMillis() - opened;
        if (input != "none") {
            // Brings the screen to 179 s. Had opening taken 500 ms, the step would be 180000 -
            // 1000 - 500 = 178500. The tap or key then starts the count afresh, so nothing is left
            // to take off and since becomes 0.
            clock.advance(IdleTimeoutWrapper::kGuestIdleMs - 1000 - since);
            if (input == "tap") touchTap(screen->qrCard());
            if (input == "key") pressKey(Qt::Key_Down);
            since = 0;
        }
        // One millisecond short of the limit: the screen and the composite must still be there,
        // and the next single millisecond must take the guest home. Without input and with 500 ms
        // spent on opening this step is 179499.
        clock.advance(IdleTimeoutWrapper::kGuestIdleMs - since - 1);
        f.booth.settle(0);
        QCOMPARE(f.booth.router().currentPath(), QString("/print"));
        QVERIFY(f.booth.wedding.stitchedBytes());
        clock.advance(1);
        QVERIFY(f.booth.runUntil([&] { return f.booth.router().currentPath() == "/home"; }));
        // Home is the one route left, so no print screen stays alive beneath it.
        QCOMPARE(f.booth.router().stack().size(), 1);
        QCOMPARE(f.booth.wedding.sessionCounter(), counter + 2);  // resetSession, clearPhotos
        QVERIFY(!f.booth.wedding.photoBytes() && !f.booth.wedding.stitchedBytes());
        // The session is emptied but the history is not: the guest's result can still be found
        // there.
        QCOMPARE(f.booth.wedding.recentResults().size(), 1);
        QCOMPARE(GenerationResult::fromJson(f.booth.wedding.recentResults().first()).resultId,
                 std::optional<QString>("r-idle"));
        QCOMPARE(printRequests(f.booth.api.backend), QStringList());
        QCOMPARE(f.printer.calls().size(), 0);
    }

    // A generation that still runs when the guest has gone (its upload was
    // slow, its status requests go unanswered) is cancelled at the backend
    // on the way home, as BACK TO HOME cancels it.
    void idleTimeoutCancelsARunningGeneration() {
        PrintBooth f;
        FakeClock& clock = f.booth.api.clock.clock;
        const QString cancel = QStringLiteral("/api/app/b/product/image/cancel");
        f.booth.wedding.setCapturedPhoto(portraitBytes(), {}, QImage(), 600);
        f.booth.wedding.setSelectedStyle(Json::object({{"styleId", 900}}));
        f.booth.wedding.setSelectedModel(Json::object({{"modelId", 700}}));
        auto gate = std::make_shared<ReplyGate>();
        // Holding the upload keeps the generation at its first step while the time is moved on.
        f.booth.api.backend.handle(kUpload, [gate](const LoopbackRequest&) {
            return LoopbackReply::heldBy(
                gate, LoopbackReply::envelope(0, "ok", parse(R"({"uploadImageId": "u-9"})")));
        });
        f.booth.api.backend.script(
            kDraw, {LoopbackReply::envelope(0, "ok", parse(R"({"resultId": 77})"))});
        // The requests are taken and left without an answer, so the generation neither finishes
        // nor fails by a reply.
        f.booth.api.backend.script(kStatus,
                                   {LoopbackReply::withFault(LoopbackReply::Fault::NeverAnswer)});
        f.booth.api.backend.script(cancel, {LoopbackReply::envelope(0, "ok")});
        const qint64 opened = clock.nowMillis();
        auto* screen = f.open<PrintScreen>("/print");
        QVERIFY(f.booth.runUntil([&] { return gate->waiting() == 1; }));
        // The render's own three minutes start after the upload.
        clock.advance(10000);
        // The idle time counts from the opening of the screen and the render's limit from here, 10
        // s later, so the idle limit is the first of the two to run out.
        gate->open();
        QVERIFY(f.booth.runUntil([&] { return f.booth.api.backend.requestCount(kStatus) == 1; }));
        QVERIFY(screen->state().isBusy);
        // Makes sure that the steps so far have not used up the idle time already; otherwise the
        // loop below would have nothing to show.
        QVERIFY(clock.nowMillis() - opened < IdleTimeoutWrapper::kGuestIdleMs);
        // The booth's time moves by hand: the spinner's frames would keep
        // the loop's own steps tiny. The status requests time out on it.
        while (f.booth.wedding.isGenerating() &&
               clock.nowMillis() - opened < IdleTimeoutWrapper::kGuestIdleMs) {
            // A second at a time with the events handled in between, so that each time-out is
            // dealt with when it is due. One big step would give the status requests no chance to
            // follow one another.
            clock.advance(1000);
            QCoreApplication::processEvents();
        }
        // Also ends when the generation stops by itself. The path check that follows then fails at
        // once and shows what happened, where a wait for home alone would just run out.
        QVERIFY(f.booth.runUntil([&] {
            return f.booth.router().currentPath() == "/home" ||
                   !f.booth.wedding.isGenerating();
        }));
        QCOMPARE(f.booth.router().currentPath(), QString("/home"));
        QVERIFY(f.booth.runUntil([&] { return f.booth.api.backend.requestCount(cancel) == 1; }));
        // No result has come back, so the job is named by the id of its upload.
        LUMORA_COMPARE_JSON(f.booth.api.backend.requestsTo(cancel).first().json,
                            Json::object({{"uploadImageId", "u-9"}}));
        QVERIFY(!f.booth.wedding.photoBytes() && !f.booth.wedding.selectedStyle());
    }

    // A print being sent holds the count: the guest waits for its answer
    // (here the last touch was long before, the cloud submit slow). Once it
    // is handed over the countdown takes the guest home, not the idle.
    void idleTimeoutWaitsWhileAPrintIsSent() {
        PrintBooth f;
        f.seed("r-idle-send");
        FakeClock& clock = f.booth.api.clock.clock;
        auto gate = std::make_shared<ReplyGate>();
        f.booth.api.backend.handle(kSubmit, [gate](const LoopbackRequest&) {
            return LoopbackReply::heldBy(
                gate, LoopbackReply::envelope(0, "ok", Json::object({{"printId", 3}})));
        });
        const qint64 opened = clock.nowMillis();
        auto* screen = f.open<PrintScreen>("/print");
        QVERIFY(f.booth.runUntil([&] { return !screen->state().isBusy; }));
        // Leaves 5 s of the idle time, with whatever opening the screen took already counted in.
        clock.advance(IdleTimeoutWrapper::kGuestIdleMs - 5000 - (clock.nowMillis() - opened));
        // No printer here (a printer an earlier test chose may look attached).
        HardwareProviderTestAccess::set(f.booth.hardware, false, std::nullopt);
        screen->submitPrint();
        QVERIFY(f.booth.runUntil([&] { return gate->waiting() == 1; }));
        // 10 s with 5 s left: the idle limit would have passed 5 s ago if the count were still
        // running while the submit waits for its answer.
        clock.advance(10000);
        f.booth.settle(0);
        QCOMPARE(f.booth.router().currentPath(), QString("/print"));
        QVERIFY(screen->state().isSending);
        gate->open();
        QVERIFY(f.booth.runUntil([&] { return screen->state().isPrinted; }));
        // From here the countdown rules: 2999 ms leave the guest on the screen and one more takes
        // them home. The idle limit would have struck at another moment.
        clock.advance(2999);
        f.booth.settle(0);
        QCOMPARE(f.booth.router().currentPath(), QString("/print"));
        clock.advance(1);
        QVERIFY(f.booth.runUntil([&] { return f.booth.router().currentPath() == "/home"; }));
        QCOMPARE(f.booth.api.backend.requestCount(kSubmit), 1);
    }

    // A print that failed after it was handed over leaves the guest free to
    // print again: the count runs once more, a full period from then.
    void idleTimeoutCountsAgainAfterAFailedPrint() {
        PrintBooth f;
        f.seed("r-idle-failed");
        f.connectPrinter("DNP");
        f.printer.answerError("Paper End (缺纸)");
        FakeClock& clock = f.booth.api.clock.clock;
        auto* screen = f.open<PrintScreen>("/print");
        QVERIFY(f.booth.runUntil([&] { return !screen->state().isBusy; }));
        f.printer.hold();
        screen->submitPrint();
        // Handed over, with the printer held; the countdown home has begun and is one second in
        // when the error is let through.
        QVERIFY(f.booth.runUntil([&] { return screen->state().isPrinted; }));
        clock.advance(1000);
        f.printer.release();
        QVERIFY(f.booth.runUntil([&] { return !screen->state().isPrinted; }));
        f.booth.settle(0);
        // The full period counts from the failure. Neither the time before the print nor the
        // second spent in the countdown is taken off it.
        clock.advance(IdleTimeoutWrapper::kGuestIdleMs - 1);
        f.booth.settle(0);
        QCOMPARE(f.booth.router().currentPath(), QString("/print"));
        clock.advance(1);
        QVERIFY(f.booth.runUntil([&] { return f.booth.router().currentPath() == "/home"; }));
        QCOMPARE(printRequests(f.booth.api.backend), QStringList());
    }

    // A screen pushed above has the booth's attention: the print screen
    // under it does not count, and a full period runs once it shows again.
    void idleTimeoutStopsWhileCovered() {
        PrintBooth f;
        f.seed("r-idle-covered");
        FakeClock& clock = f.booth.api.clock.clock;
        auto* screen = f.open<PrintScreen>("/print");
        QVERIFY(f.booth.runUntil([&] { return !screen->state().isBusy; }));
        // Uses up 100 s of the 180 s, so that a count which was merely paused could be told from
        // one that starts again: it would go home 80 s after the pop.
        clock.advance(100000);
        f.booth.router().push("/logs");
        f.booth.settle();
        // Three whole periods under the other screen, more than enough for a count that went on
        // unseen.
        clock.advance(3 * IdleTimeoutWrapper::kGuestIdleMs);
        f.booth.settle(0);
        QCOMPARE(f.booth.router().currentPath(), QString("/logs"));
        QVERIFY(f.booth.router().pop());
        f.booth.settle(0);
        QCOMPARE(f.booth.router().currentPath(), QString("/print"));
        clock.advance(IdleTimeoutWrapper::kGuestIdleMs - 1);
        f.booth.settle(0);
        QCOMPARE(f.booth.router().currentPath(), QString("/print"));
        QVERIFY(f.booth.wedding.stitchedBytes());
        clock.advance(1);
        QVERIFY(f.booth.runUntil([&] { return f.booth.router().currentPath() == "/home"; }));
    }

    // A failed print's note leaves the guest's picture and the download
    // code in sight: it covers neither the composite nor the QR code.
    void failureNoteLeavesThePictureInSight_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("note");
        QTest::newRow("zh") << "zh" << "Paper jam in the printer" << "打印失败: ";
        QTest::newRow("en") << "en" << "Paper jam in the printer" << "Print failed: ";
    }
    void failureNoteLeavesThePictureInSight() {
        QFETCH(QString, language);
        QFETCH(QString, reason);
        QFETCH(QString, note);
        PrintBooth f(language);
        f.seed();
        // A stand-alone picture of 12 by 12 cells, 10 px each, gives the QR card something to load
        // and show; its pattern carries no code.
        QImage qr(120, 120, QImage::Format_RGB32);
        qr.fill(Qt::white);
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 12; ++x)
                if ((x * 5 + y * 7 + x * y) % 3 == 0)
                    for (int dy = 0; dy < 10; ++dy)
                        for (int dx = 0; dx < 10; ++dx) qr.setPixel(x * 10 + dx, y * 10 + dy, qRgb(0, 0, 0));
        f.booth.api.backend.serveFile("/files/qr.png", encodeImage(qr, "PNG"), "image/png");
        WeddingProviderTestAccess::setQrcodeUrl(f.booth.wedding, f.booth.api.backend.origin() + "/files/qr.png");
        f.connectPrinter();
        f.printer.answerError(reason);
        auto* screen = f.open<PrintScreen>("/print");
        // The card must show its picture and the blurred backdrop must be there, or the rectangles
        // measured below would not be those the guest sees.
        QVERIFY(f.booth.runUntil([&] {
            return !screen->state().isBusy && screen->qrCard()->phase() == QrCodeCard::Phase::shown &&
                   !screen->backdrop()->blurred().isNull();
        }));
        screen->submitPrint();
        QVERIFY(f.booth.runUntil([&] { return f.booth.overlay().currentSnackBarTone() == SnackBarTone::error; }));
        f.booth.settle(0);
        QTest::qWait(100);
        QVERIFY2(f.snack().startsWith(note), qPrintable(f.snack()));
        OverlayHost& overlay = f.booth.overlay();
        QWidget* window = overlay.hostWidget();
        // The bar, the composite and the code are all brought into the coordinates of the window
        // that hosts the overlay; rectangles from different widgets could not be compared.
        const QRect bar = overlay.currentSnackBarGeometry();
        const QRect composite = screen->compositeView()->shownFrame().translated(
            screen->compositeView()->mapTo(window, QPoint(0, 0)));
        const QRect code = shownRectIn(screen->qrCard(), window);
        // Checked first because an empty rectangle intersects nothing: a picture that was not
        // shown would pass the checks for overlap.
        QVERIFY(!composite.isEmpty() && !code.isEmpty());
        QVERIFY2(!bar.intersects(composite), qPrintable(QStringLiteral("the bar covers the composite")));
        QVERIFY2(!bar.intersects(code), qPrintable(QStringLiteral("the bar covers the QR code")));
        QVERIFY2(snackBarCoverProblem(overlay).isEmpty(), qPrintable(snackBarCoverProblem(overlay)));
        // The note must also leave free the two ways on from a failure, printing again and going
        // home.
        for (QWidget* control : {static_cast<QWidget*>(screen->printButton()), screen->findChild<QWidget*>("print_back_home")})
            QVERIFY(!bar.intersects(shownRectIn(control, window)));
        QVERIFY(!saveScreenshot(f.booth.app.get(), "print_screen_print_failed_" + language).isEmpty());
    }

    // The screen as a guest sees it, in both languages.
    void screenshots_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("zh") << "zh";
        QTest::newRow("en") << "en";
    }
    void screenshots() {
        QFETCH(QString, language);
        {
            // The three scenes have a block each, so that one booth is gone before the next is
            // built.
            PrintBooth f(language);
            f.booth.wedding.setCapturedPhoto(portraitBytes(), {}, QImage(), 600);
            f.booth.wedding.setSelectedStyle(Json::object({{"styleId", 900}}));
            f.booth.wedding.setSelectedModel(Json::object({{"modelId", 700}}));
            WeddingProviderTestAccess::setUploadImageId(f.booth.wedding, QStringLiteral("u-1"));
            f.booth.api.backend.script(
                kDraw, {LoopbackReply::envelope(0, "ok", parse(R"({"resultId": 77})"))});
            // The status is a plain number here and an object with a code in the case above; with
            // both the screen stays in its generating state.
            f.booth.api.backend.script(
                kStatus, {LoopbackReply::envelope(
                             0, "ok", parse(R"([{"resultId": 77, "drawStatus": 1}])"))});
            f.connectPrinter();
            auto* screen = f.open<PrintScreen>("/print");
            QVERIFY(
                f.booth.runUntil([&] { return f.booth.api.backend.requestCount(kStatus) >= 1; }));
            // The keypad's focus on the print button, which cannot print yet.
            InputModality::instance().setMode(InputModality::Mode::keyboard);
            screen->printButton()->setFocus(Qt::TabFocusReason);
            QTest::qWait(100);
            QVERIFY(!saveScreenshot(f.booth.app.get(), "print_screen_generating_" + language)
                         .isEmpty());
            InputModality::instance().setMode(InputModality::Mode::touch);
        }
        {
            PrintBooth f(language);
            f.booth.wedding.setCapturedPhoto(portraitBytes(), {}, QImage(), 600);
            f.booth.wedding.setSelectedStyle(Json::object({{"styleId", 900}}));
            f.booth.wedding.setSelectedModel(Json::object({{"modelId", 700}}));
            WeddingProviderTestAccess::setUploadImageId(f.booth.wedding, QStringLiteral("u-1"));
            f.booth.api.backend.script(kDraw, {LoopbackReply::envelope(1, "风格不可用")});
            f.connectPrinter();
            auto* screen = f.open<PrintScreen>("/print");
            QVERIFY(f.booth.runUntil([&] {
                return f.booth.api.backend.requestCount(kDraw) == 1 && !screen->state().isBusy;
            }));
            InputModality::instance().setMode(InputModality::Mode::keyboard);
            screen->printButton()->setFocus(Qt::TabFocusReason);
            QTest::qWait(100);
            // After a failed generation there is no picture, so the button stays inactive even
            // with a printer connected and the focus on it.
            QVERIFY(!screen->printButton()->isActive());
            QVERIFY(!saveScreenshot(f.booth.app.get(), "print_screen_failed_" + language).isEmpty());
            InputModality::instance().setMode(InputModality::Mode::touch);
        }
        {
            PrintBooth f(language);
            f.seed();
            QImage qr(120, 120, QImage::Format_RGB32);
            qr.fill(Qt::white);
            // Much like the pattern of the failure note's case, with three corners filled in dark,
            // so that the screenshot looks like a QR code.
            for (int y = 0; y < 12; ++y)
                for (int x = 0; x < 12; ++x)
                    if ((x * 7 + y * 3 + x * y) % 3 == 0 || (x < 3 && y < 3) || (x > 8 && y < 3) ||
                        (x < 3 && y > 8))
                        for (int dy = 0; dy < 10; ++dy)
                            for (int dx = 0; dx < 10; ++dx)
                                qr.setPixel(x * 10 + dx, y * 10 + dy, qRgb(0, 0, 0));
            f.booth.api.backend.serveFile("/files/qr.png", encodeImage(qr, "PNG"), "image/png");
            WeddingProviderTestAccess::setQrcodeUrl(f.booth.wedding,
                                                    f.booth.api.backend.origin() + "/files/qr.png");
            f.connectPrinter();
            // Gives the printer line a product name to show beside the brand.
            HardwareProviderTestAccess::setDetails(f.booth.hardware,
                                                   QStringLiteral("SELPHY CP1500"), std::nullopt,
                                                   true, std::nullopt);
            auto* screen = f.open<PrintScreen>("/print");
            QVERIFY(f.booth.runUntil([&] {
                return !screen->state().isBusy &&
                       screen->qrCard()->phase() == QrCodeCard::Phase::shown &&
                       !screen->backdrop()->blurred().isNull();
            }));
            f.booth.settle(0);
            QTest::qWait(100);
            QVERIFY(!saveScreenshot(f.booth.app.get(), "print_screen_ready_" + language).isEmpty());
            // With the printer: the note that it prints, then that it printed.
            f.printer.hold();
            // With the printer held the screen rests between handing over and paper, long enough
            // for a screenshot of the first note; the release then brings the second.
            screen->submitPrint();
            QVERIFY(f.booth.runUntil([&] { return screen->state().isPrinted; }));
            f.booth.settle(0);
            QTest::qWait(100);
            QVERIFY(
                !saveScreenshot(f.booth.app.get(), "print_screen_printing_" + language).isEmpty());
            f.printer.release();
            QVERIFY(f.booth.runUntil(
                [&] { return f.booth.overlay().currentSnackBarTone() == SnackBarTone::success; }));
            f.booth.settle(0);
            QTest::qWait(100);
            QVERIFY(
                !saveScreenshot(f.booth.app.get(), "print_screen_printed_" + language).isEmpty());
        }
    }
};

// The class with Q_OBJECT stands in a .cpp file, so the code that moc makes for it has to be
// included here, after the class.
LUMORA_TEST_MAIN(TestPrintScreen)
#include "tst_print_screen.moc"
