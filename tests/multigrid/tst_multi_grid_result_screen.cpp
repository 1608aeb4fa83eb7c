/*
 * Exercises the strip result screen through a booth whose backend, printer and clock are
 * controlled by the test, then repeats the print on a private CUPS server. A typical test builds a
 * finished strip session, opens the screen, presses print or lets time pass, and checks the route,
 * snack text, printer calls and recorded backend requests. Held printer and backend replies freeze
 * a print or upload half way, so the states in between can be checked. Order matters: replies and
 * holds are set before the action they affect, and a frame is run before reading what the screen
 * shows. Booths are local to each test, but the print task service and the print turns are reached
 * through shared instances.
 */
#include <utility>

#include <QFileInfo>

#include "../printing/print_screens_fixture.h"
#include "../printing/printing_fixture.h"
#include "app/idle_timeout_wrapper.h"
#include "app/kiosk_button.h"
#include "app/ui/print_controls.h"
#include "frames/image_stitch_service.h"
#include "multigrid/ui/multi_grid_result_screen.h"
#include "printing/print_chain.h"
#include "printing/print_task_service.h"
#include "printing/print_turns.h"
#include "printing/printed_here_store.h"
#include "strip_screens_fixture.h"
#include "support/test_main.h"

using namespace StripScreens;
using PrintScreensFixture::PlatformReady;

namespace {

// The result screen's world: a stitched two-slot strip, synced with the
// backend unless asked otherwise, and the fake print entry.
struct ResultBooth : PlatformReady {
    // Builds the session in the order the booth would reach it: hardware startup, two shots,
    // stitched strip, then optionally the upload. With sync false the strip is stitched but not
    // uploaded, which leaves the upload to whatever the test or the opened screen starts.
    explicit ResultBooth(const QString& language = QStringLiteral("zh"),
                         ClipType clip = ClipType::vertical, bool sync = true)
        : f(language) {
        // Startup has to end first, so that a later connectPrinter is not mixed up with the
        // hardware's own startup.
        f.booth.runUntil([this] { return f.booth.hardware.hasFinishedStartup(); });
        seedShots(f.strip(), layout(2, clip), 2);
        // The layout has two slots, so exactly two final photos are paired with empty second
        // fields.
        const QList<MultiGridPhoto> photos{{f.strip().finalPhotos()[0], {}},
                                           {f.strip().finalPhotos()[1], {}}};
        // The result is dereferenced just below without a check: rendering must succeed for the
        // booth to be usable at all.
        const std::optional<StitchedImage> strip =
            ImageStitchService::renderMultiGrid({}, {}, {}, photos, *f.strip().selectedTemplate());
        f.strip().setStitchResult(*strip, strip->png, std::nullopt);
        if (sync) {
            // The returned run is moved into the fixture's runner, so the upload has been driven
            // before the constructor goes on.
            auto run = f.strip().uploadAndSubmit();
            f.booth.api.run(std::move(run));
        }
        // Drops the requests made during setup, so the counts in a test cover only what happens
        // after construction.
        f.booth.api.backend.clearRecord();
    }
    // Sets the screen pointer that pressPrint uses, so it has to run before the first press.
    // Settling lets the work that opening starts get going.
    MultiGridResultScreen* open() {
        screen = f.open<MultiGridResultScreen>("/multi-grid/result");
        f.booth.settle();
        return screen;
    }
    // Sets the provider's state directly and runs no discovery. The brand given here is the one
    // expected to reach the print call.
    void connectPrinter(const QString& brand = QStringLiteral("Canon")) {
        HardwareProviderTestAccess::set(f.booth.hardware, true, brand);
    }
    // Goes through focus and the Return key, so the button's own handling is part of the test.
    // Tests that call printStrip directly skip that part. The frame afterwards lets the snack and
    // the button text catch up.
    void pressPrint() {
        screen->printButton()->setFocus();
        pressKey(Qt::Key_Return);
        Road::firstFrame();
    }
    QString snack() { return f.snack(); }
    // Counts the requests that queue a print task; reports counts those that tell the backend
    // about a print done here. Both start from the last clearRecord.
    int tasks() const { return f.count(kPrintPath); }
    int reports() const { return f.count(kCollectPath); }

    // Members are built in this order and destroyed in reverse, so the fake printer goes before
    // the booth. The PlatformReady base is set up before both and outlives them.
    StripBooth f;
    FakePrinterService printer;
    MultiGridResultScreen* screen = nullptr;
};

}  // namespace

// Slots ending in _data supply the rows for the slot of the same name, which then runs once for
// each row with a new booth.
class TestMultiGridResultScreen : public QObject {
    Q_OBJECT
private slots:
    // The cut layout picks the printer's cut mode; an Epson gets its media type.
    void cutModeAndBrand_data() {
        // The layout travels as an int and is cast back to ClipType in the test, so the enum need
        // not be known to the test data tables.
        QTest::addColumn<int>("clip");
        QTest::addColumn<QString>("brand");
        QTest::addColumn<QString>("cutMode");
        QTest::addColumn<QString>("mediaType");
        QTest::newRow("vertical, Canon") << int(ClipType::vertical) << "Canon"
                                         << "TWO_INCH_CUT"
                                         << "";
        QTest::newRow("horizontal, DNP") << int(ClipType::horizontal) << "DNP"
                                         << "HORIZONTAL_HALF"
                                         << "";
        // Here "none" stands for a call without a cut mode: the test reads the optional with that
        // word as its fallback.
        QTest::newRow("no cut, Citizen") << int(ClipType::none) << "Citizen"
                                         << "none"
                                         << "";
        // The brand holds a model name as well, so this row also shows that the media type is
        // chosen when more than the bare maker's name is given.
        QTest::newRow("vertical, EPSON L8058") << int(ClipType::vertical) << "EPSON L8058"
                                               << "TWO_INCH_CUT"
                                               << "EPS_MTID_PGPHOTO";
    }
    void cutModeAndBrand() {
        QFETCH(int, clip);
        QFETCH(QString, brand);
        QFETCH(QString, cutMode);
        QFETCH(QString, mediaType);
        ResultBooth r("zh", ClipType(clip));
        r.connectPrinter(brand);
        r.open();
        r.pressPrint();
        // The strip counts as sent once it is handed to the printer, so by then the fake has
        // recorded the call.
        QVERIFY(r.f.booth.runUntil([&] { return r.f.strip().printSent(); }));
        QCOMPARE(r.printer.calls().size(), 1);
        const FakePrinterService::Call call = r.printer.calls().first();
        QCOMPARE(call.cutMode.value_or("none"), cutMode);
        QCOMPARE(call.brand.value_or(""), brand);
        QCOMPARE(call.params.value("mediaType").toString(), mediaType);
        // Beside the print in hand that its jobs are kept with.
        QVariantMap options = call.params;
        // Taking the id out of the copy leaves only the other options. For Canon, DNP and Citizen
        // nothing may remain; for the Epson row the media type does.
        QVERIFY(options.take(PrintedHereStore::kInHandParam).toLongLong() > 0);
        QCOMPARE(options.isEmpty(), mediaType.isEmpty());
        QVERIFY(call.imagePath.endsWith(".png"));
        // Both sides are made absolute first, so a relative or differently written temp path does
        // not fail the comparison.
        QCOMPARE(QFileInfo(call.imagePath).absolutePath(),
                 QFileInfo(AppPaths::privateTempDir()).absoluteFilePath());
    }

    // When printing is refused, and what a refusal does.
    void refusals_data() {
        QTest::addColumn<bool>("online");
        QTest::addColumn<bool>("synced");
        QTest::addColumn<bool>("submitting");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<bool>("prints");
        QTest::addColumn<bool>("warns");
        // The columns are the state before the press, then the outcome. In the second row, online
        // but not synced, the press gives no printer call, one sync warning and one new strip
        // upload. A print already submitting or sent is refused silently.
        QTest::newRow("online, synced") << true << true << false << false << true << false;
        QTest::newRow("online, not synced") << true << false << false << false << false << true;
        QTest::newRow("online, submitting") << true << true << true << false << false << false;
        QTest::newRow("online, sent") << true << true << false << true << false << false;
        // Offline there is no backend to sync with, so a strip that was never uploaded still
        // prints.
        QTest::newRow("offline, never synced") << false << false << false << false << true << false;
        QTest::newRow("offline, submitting") << false << false << true << false << false << false;
    }
    void refusals() {
        QFETCH(bool, online);
        QFETCH(bool, synced);
        QFETCH(bool, submitting);
        QFETCH(bool, sent);
        QFETCH(bool, prints);
        QFETCH(bool, warns);
        ResultBooth r("zh", ClipType::vertical, synced);
        // Set before the screen opens, because opening an unsynced strip online starts an upload.
        r.f.booth.wedding.setOfflineMode(!online);
        // The strip upload keeps failing, so nothing syncs behind the test's back.
        r.f.booth.api.backend.handle(kUploadPath, [&r](const LoopbackRequest& request) {
            if (r.f.isStripUpload(request)) return LoopbackReply::envelope(7, "存储已满");
            return LoopbackReply::envelope(0, "ok", Json::object({{"key", "k-photo"}}));
        });
        r.connectPrinter();
        r.open();
        // Opening may have started an upload of its own. It must end first, or its request would
        // be counted as the retry that the press causes.
        QVERIFY(r.f.booth.runUntil([&] { return !r.f.strip().isUploading(); }));
        // The session has a result id even though its strip was turned down, so the refusal below
        // comes from the strip and not from an absent result.
        if (online) QVERIFY(r.f.strip().resultId());
        r.f.booth.api.backend.clearRecord();
        // The flags are set by hand to reach states that otherwise last only for a moment during a
        // print.
        r.f.strip().setSubmittingPrint(submitting);
        r.f.strip().setPrintSent(sent);
        // Called directly, so the answer comes from printStrip itself and not from whether the
        // button takes a key in this state.
        r.screen->printStrip();
        Road::firstFrame();
        // For rows that must not print the condition holds at once, so the wait ends immediately;
        // the checks below then look for calls that should not be there.
        QVERIFY(r.f.booth.runUntil([&] { return !prints || r.f.strip().printSent(); }));
        QCOMPARE(r.printer.calls().size(), prints ? 1 : 0);
        // Compares two truth values, so rows without a warning also fail if the sync text shows
        // up.
        QCOMPARE(r.snack() == "⌛ 正在同步资源，请稍后点击打印...", warns);
        // A refusal for the sync tries the strip again.
        if (warns)
            QVERIFY(r.f.booth.runUntil(
                [&] { return r.f.stripUploads() == 1 && !r.f.strip().isUploading(); }));
        else
            QCOMPARE(r.f.stripUploads(), 0);
        r.f.booth.wedding.setOfflineMode(false);
    }

    // A failed strip upload is resumed by the next press, and the print
    // goes through once the strip is accepted.
    void refusedPrintResumesTheStrip() {
        ResultBooth r("zh", ClipType::vertical, false);
        // Only strip uploads use up the count, since the left side of the condition is tested
        // first. The first strip upload sees 1 and is refused, the next sees 0 and is accepted;
        // photo uploads leave the number alone.
        int refusals = 1;
        r.f.booth.api.backend.handle(kUploadPath, [&](const LoopbackRequest& request) {
            const bool strip = r.f.isStripUpload(request);
            if (strip && refusals-- > 0) return LoopbackReply::envelope(7, "网络异常");
            return LoopbackReply::envelope(0, "ok", Json::object({{"key", "k"}}));
        });
        r.connectPrinter();
        r.open();
        // The result id shows that the submission got through, and the ended upload shows that the
        // refusal has been dealt with. Only then does the press meet a failed strip and not a
        // running one.
        QVERIFY(r.f.booth.runUntil(
            [&] { return !r.f.strip().isUploading() && r.f.strip().resultId(); }));
        QVERIFY(!r.f.strip().synced());
        r.pressPrint();
        QVERIFY(r.f.booth.runUntil([&] { return r.f.strip().synced(); }));
        // The resumed upload sends only the strip again: still one draw and two photo uploads in
        // total, not two and four.
        QCOMPARE(r.f.count(kDrawPath), 1);
        QCOMPARE(r.f.photoUploads(), 2);
        // The first press restarts the upload but does not print by itself once the strip is
        // synced; the guest has to press again.
        QCOMPARE(r.printer.calls().size(), 0);
        r.pressPrint();
        QVERIFY(r.f.booth.runUntil([&] { return r.f.strip().printSent(); }));
    }

    // A printer that refuses or throws once the strip was handed to it: the
    // guest hears that it prints, then the reason; nothing marked or
    // queued, the countdown stopped, printing usable again.
    void printerFailures_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("snack");
        // Each row gives the raw fault and the text the guest should read. The raw message is
        // translated into a cause, so neither "Paper End" nor a file path reaches the snack.
        QTest::newRow("paper out") << "error" << "Paper End"
                                   << "❌ 打印发起失败: 打印机缺纸，请装入相纸";
        QTest::newRow("throws") << "throw" << "USB disconnect"
                                << "❌ 打印发起失败: 打印机连接失败，请检查连接线";
        QTest::newRow("a full disk")
            << "error" << "cannot write /tmp/strip.jpg: No space left on device"
            << "❌ 打印发起失败: 存储空间不足";
    }
    void printerFailures() {
        QFETCH(QString, fault);
        QFETCH(QString, message);
        QFETCH(QString, snack);
        ResultBooth r;
        r.connectPrinter();
        // The answer is chosen before the press but given only at release, which leaves time to
        // see the screen in its printing state.
        if (fault == "error") r.printer.answerError(message);
        if (fault == "throw") r.printer.answerThrow(message);
        r.open();
        r.printer.hold();
        r.pressPrint();
        QVERIFY(r.f.booth.runUntil([&] { return r.printer.calls().size() == 1; }));
        Road::firstFrame();
        QCOMPARE(r.snack(), QString("🖨️ 照片正在打印，请稍候取相片"));
        // The countdown starts at the handover, before the printer has answered, so a later
        // failure has to stop it.
        QCOMPARE(r.screen->printButtonText(), QString("返回主页 (3s)"));
        r.printer.release();
        // Handing over sets the sent flag and the failure takes it back, which is what makes a new
        // press possible.
        QVERIFY(r.f.booth.runUntil([&] { return !r.f.strip().printSent(); }));
        Road::firstFrame();
        QCOMPARE(r.snack(), snack);
        QVERIFY(!r.f.strip().isSubmittingPrint());
        // A result marked as printed, a queued task or a report would tell the backend of a print
        // that never came out.
        QVERIFY(!PrintTaskService::instance().isResultPrinted(r.f.resultId));
        QCOMPARE(r.tasks(), 0);
        QCOMPARE(r.reports(), 0);
        QVERIFY(r.screen->printButton()->isActive());
        QCOMPARE(stripTempFiles(), QStringList());
        // Five seconds is longer than the three second countdown, so still being here proves that
        // it was stopped and not just slow.
        r.f.clock().advance(5000);
        Road::firstFrame();
        QCOMPARE(r.f.path(), QString("/multi-grid/result"));
        // Usable again: the next press prints.
        r.printer.answerSuccess();
        r.pressPrint();
        QVERIFY(r.f.booth.runUntil([&] { return r.f.strip().printSent(); }));
    }

    // A printer on another job: the strip waits for it; the guest hears so
    // and goes home on time, and the strip is printed once after the job.
    void aBusyPrinterIsWaitedFor() {
        ResultBooth r;
        r.connectPrinter();
        r.open();
        r.printer.hold();
        // Takes the held printer with a job that the print chain did not start. The future is kept
        // so the end of the test can check that this job was answered too.
        auto other = r.printer.printImageAuto("/other/job.jpg", std::nullopt, 1, std::nullopt);
        r.pressPrint();
        // The flag is set while the strip is still waiting for its turn, which is why the guest
        // can be sent home before anything is printed.
        QVERIFY(r.f.booth.runUntil([&] { return r.f.strip().printSent(); }));
        Road::firstFrame();
        QCOMPARE(
            r.snack(),
            QString("🖨️ 打印机正在打印上一张照片，您的照片将随后打印"));
        // The one call so far is the other job; the strip must not reach the printer while it is
        // busy.
        QCOMPARE(r.printer.calls().size(), 1);
        r.f.clock().advance(3000);
        Road::firstFrame();
        QCOMPARE(r.f.path(), QString("/home"));
        r.printer.release();
        // The waiting strip looks again within its recheck time (no one
        // tells it that a job started elsewhere ended).
        r.f.clock().advance(PrintChain::kTurnRecheckMs);
        QVERIFY(r.f.booth.runUntil([&] { return r.reports() == 1; }));
        // The other job plus the strip. A third call would mean that the waiting strip was printed
        // twice.
        QCOMPARE(r.printer.calls().size(), 2);
        QCOMPARE(r.tasks(), 1);
        QVERIFY(PrintTaskService::instance().isResultPrinted(r.f.resultId));
        QVERIFY(other.isReady());
        // The turn has to be given back, as the instance is shared and a turn left over would hold
        // up later prints.
        QCOMPARE(PrintTurns::instance().waiting(), 0);
        QCOMPARE(stripTempFiles(), QStringList());
    }

    // Success: the file exists while the printer works and is gone after;
    // one task queued and reported; 3 → 2 → 1 → home, with a fresh session.
    void printedThenHome() {
        ResultBooth r;
        r.connectPrinter();
        r.open();
        // Holding the answer keeps the image file on disk long enough to check that it exists and
        // can be decoded.
        r.printer.hold();
        r.pressPrint();
        QVERIFY(r.f.booth.runUntil([&] { return r.printer.calls().size() == 1; }));
        const QString file = r.printer.calls().first().imagePath;
        QVERIFY(QFile::exists(file));
        QCOMPARE(QImage(file).isNull(), false);
        // The task is queued only after the printer has answered, so a refused print leaves none
        // behind.
        QCOMPARE(r.tasks(), 0);
        // Handed over: the guest hears that it prints, not that it printed.
        QVERIFY(r.f.strip().printSent());
        QCOMPARE(r.snack(), QString("🖨️ 照片正在打印，请稍候取相片"));
        r.printer.release();
        // The file's removal marks the end of the printer's work, and the success text must be
        // there by then.
        QVERIFY(r.f.booth.runUntil([&] { return !QFile::exists(file); }));
        QCOMPARE(r.snack(), QString("🖨️ 打印任务已成功发送至打印机！"));
        Road::firstFrame();
        QStringList texts{r.screen->printButtonText()};
        pressKey(Qt::Key_F1);  // the keypad after the print: nothing
        QCOMPARE(r.f.path(), QString("/multi-grid/result"));
        // Steps one second at a time and collects the text only while the screen is still shown.
        // From 3s the steps give 2s, 1s and then home, so the list has three texts; the loop's
        // bound stops it if home never comes.
        for (int i = 0; i < 3 && r.f.path() == "/multi-grid/result"; ++i) {
            r.f.clock().advance(1000);
            Road::firstFrame();
            if (r.f.path() == "/multi-grid/result") texts << r.screen->printButtonText();
        }
        QCOMPARE(texts, (QStringList{"返回主页 (3s)", "返回主页 (2s)", "返回主页 (1s)"}));
        QCOMPARE(r.f.path(), QString("/home"));
        // The template belongs to the strip session, so its absence shows that the session was
        // reset and not just left.
        QVERIFY(!r.f.strip().selectedTemplate());
        // The task and its report go on after the guest went home.
        QVERIFY(r.f.booth.runUntil([&] { return r.reports() == 1; }));
        QCOMPARE(r.tasks(), 1);
        // The body still carries the result and draw ids although the session was reset on the way
        // home, so the task cannot depend on reading them from the session afterwards.
        QCOMPARE(jsonDump(r.f.booth.api.backend.requestsTo(kPrintPath).first().json),
                 QString(R"({"resultId":"%1","drawId":"d-9","printPages":1})").arg(r.f.resultId));
        QVERIFY(PrintTaskService::instance().isResultPrinted(r.f.resultId));
        QCOMPARE(stripTempFiles(), QStringList());
    }

    void copies() {
        ResultBooth r;
        r.connectPrinter();
        r.open();
        QVERIFY(!r.screen->minusButton()->isEnabled());
        // From 1, four clicks reach 5 and the other two change nothing. The plus button is then
        // disabled, as the minus button is at 1.
        for (int i = 0; i < 6; ++i) QTest::mouseClick(r.screen->plusButton(), Qt::LeftButton);
        Road::firstFrame();
        QCOMPARE(r.screen->copies(), 5);
        QVERIFY(!r.screen->plusButton()->isEnabled());
        QVERIFY(r.screen->minusButton()->isEnabled());
        // Setting the number in code is limited too: 0 becomes 1.
        r.screen->setCopies(0);
        QCOMPARE(r.screen->copies(), 1);
        r.screen->setCopies(4);
        r.pressPrint();
        QVERIFY(r.f.booth.runUntil([&] { return r.f.strip().printSent(); }));
        QCOMPARE(r.printer.calls().first().copies, 4);
    }

    // No printer here: one cloud task through the session; a second press
    // while it is sent is refused; home after 3 s.
    void cloudQueueWithoutPrinter() {
        ResultBooth r;
        // The gate keeps the cloud reply back, so the second press falls while the first is still
        // being submitted.
        auto gate = std::make_shared<ReplyGate>();
        r.f.booth.api.backend.handle(kPrintPath, [gate](const LoopbackRequest&) {
            return LoopbackReply::heldBy(
                gate, LoopbackReply::envelope(0, "ok", Json::object({{"printId", 5}})));
        });
        r.open();
        r.pressPrint();
        QVERIFY(r.f.booth.runUntil([&] { return gate->waiting() == 1; }));
        QVERIFY(r.f.strip().isSubmittingPrint());
        // The refusal shows in the count of tasks below, which stays at 1.
        r.pressPrint();
        gate->open();
        QVERIFY(r.f.booth.runUntil([&] { return r.f.strip().printSent(); }));
        Road::firstFrame();
        QCOMPARE(r.tasks(), 1);
        QCOMPARE(r.printer.calls().size(), 0);
        QCOMPARE(
            r.snack(),
            QString("🖨️ 打印任务已成功发送！将由网络打印机自动执行"));
        r.f.clock().advance(3000);
        Road::firstFrame();
        QCOMPARE(r.f.path(), QString("/home"));
    }

    // Offline: a printer here prints without any backend request; without
    // one, the guest hears that a local printer is needed.
    void offline_data() {
        QTest::addColumn<bool>("printer");
        QTest::newRow("with a printer") << true;
        QTest::newRow("without") << false;
    }
    void offline() {
        QFETCH(bool, printer);
        ResultBooth r("zh", ClipType::vertical, false);
        r.f.booth.wedding.setOfflineMode(true);
        if (printer) r.connectPrinter();
        r.open();
        // Offline the strip counts as synced without an upload; the request count at the end shows
        // that nothing was sent for it.
        QVERIFY(r.f.strip().synced());
        r.pressPrint();
        QVERIFY(r.f.booth.runUntil([&] { return !r.f.strip().isSubmittingPrint(); }));
        Road::firstFrame();
        if (printer) {
            QVERIFY(r.f.booth.runUntil([&] { return r.f.strip().printSent(); }));
            QCOMPARE(r.printer.calls().size(), 1);
        } else {
            QCOMPARE(r.snack(), QString("❌ 离线模式必须连接本地打印机，否则无法打印"));
            QVERIFY(!r.f.strip().printSent());
        }
        // Holds for both rows: neither the print nor its refusal may turn to the backend.
        QCOMPARE(r.f.booth.api.backend.requests().size(), 0);
        QCOMPARE(stripTempFiles(), QStringList());
        r.f.booth.wedding.setOfflineMode(false);
    }

    // The printer line and the stage texts.
    void texts() {
        ResultBooth r("en");
        r.open();
        // This text stands in until a printer is attached; then brand and model replace it, and
        // the counts are added once known, here 12 and 108 as 12/108.
        QCOMPARE(r.screen->printerText(), QString("Auto select printer"));
        HardwareProviderTestAccess::set(r.f.booth.hardware, true, QString("Canon"));
        HardwareProviderTestAccess::setDetails(r.f.booth.hardware, QString("SELPHY CP1500"),
                                               std::nullopt, true, std::nullopt);
        Road::firstFrame();
        QCOMPARE(r.screen->printerText(), QString("Canon SELPHY CP1500"));
        HardwareProviderTestAccess::setCounts(r.f.booth.hardware, 12, 108, std::nullopt);
        Road::firstFrame();
        QCOMPARE(r.screen->printerText(), QString("Canon SELPHY CP1500 (已用: 12/108)"));
        // A known step name is found inside a longer text and replaced by its wording. A text
        // without one, as in the next check, comes back unchanged.
        QCOMPARE(MultiGridResultScreen::stageText("x step_designing", nullptr),
                 QString("AI 正在设计中..."));
        QCOMPARE(MultiGridResultScreen::stageText("正在上传合成图...", nullptr),
                 QString("正在上传合成图..."));
        QCOMPARE(r.screen->printButtonText(), QString("Print Photo"));
        // The router reports that the pop did not happen, yet the screen takes it as a wish to
        // leave and goes home.
        QVERIFY(!r.f.booth.router().pop());
        Road::firstFrame();
        QCOMPARE(r.f.path(), QString("/home"));
    }

    // A vertical strip on the private CUPS server's Canon queue lands as a PDF.
    void printsOnTheCanonQueue() {
        // Comes first, so a machine that cannot run a private server skips the test before
        // anything is built.
        PRIVATE_CUPS_OR_SKIP();
        PrivateCups cups;
        QVERIFY2(cups.start(), qPrintable(cups.errorText()));
        QVERIFY2(cups.addStandardQueues(), qPrintable(cups.errorText()));
        // Built by hand, because ResultBooth brings a fake printer service and this job has to
        // reach CUPS.
        StripBooth f;
        PlatformReady ready;
        QVERIFY(f.booth.runUntil([&] { return f.booth.hardware.hasFinishedStartup(); }));
        f.booth.hardware.connectDiscoveredPrinter({{"name", "Canon_SELPHY_CP1500"},
                                                   {"productName", "Canon_SELPHY_CP1500"},
                                                   {"brand", "Canon"}});
        // In real time: CUPS answers from a worker while the event loop
        // idles, and fake time moving on then would time the check out.
        QVERIFY(QTest::qWaitFor(
            [&] { return f.booth.hardware.isConnected() && !f.booth.hardware.hardwareBusy(); }, 30000));
        seedShots(f.strip(), layout(2, ClipType::vertical), 2);
        const QList<MultiGridPhoto> photos{{f.strip().finalPhotos()[0], {}},
                                           {f.strip().finalPhotos()[1], {}}};
        const std::optional<StitchedImage> strip =
            ImageStitchService::renderMultiGrid({}, {}, {}, photos, *f.strip().selectedTemplate());
        f.strip().setStitchResult(*strip, strip->png, std::nullopt);
        auto* screen = f.open<MultiGridResultScreen>("/multi-grid/result");
        // The strip was not uploaded in the setup, so opening the screen has to sync it; a press
        // before that would be refused.
        QVERIFY(f.booth.runUntil([&] { return f.strip().synced(); }));
        screen->printStrip();
        // The report follows a finished print, so it marks the end of the whole path. The longer
        // limit leaves room for the CUPS job.
        QVERIFY(f.booth.runUntil([&] { return f.count(kCollectPath) == 1; }, 60000));
        // The queue must be done before its jobs and output are read, or the PDF may not be
        // complete.
        QVERIFY(cups.waitUntilIdle("Canon_SELPHY_CP1500"));
        const QList<PrivateCups::Job> jobs = cups.jobs("Canon_SELPHY_CP1500");
        QCOMPARE(jobs.size(), 1);
        const QString pdf = cups.pdfOutput(jobs.first().id);
        QVERIFY(!pdf.isEmpty());
        PrintingFixture::keepOutput(pdf, "strip_vertical_canon.pdf");
        QCOMPARE(stripTempFiles(), QStringList());
    }

    // Three copies of a strip on the private CUPS server's Citizen queue,
    // which refuses jobs once the first is sent: that one is printed, no
    // other is sent, and the guest is told that one copy is on paper, in
    // the booth's language.
    void aPrintThatStopsPartWayTellsTheCopiesPrinted_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("snack");
        // The count is added after the reason. The reason from the queue is the same in both rows,
        // while the text around it follows the language.
        QTest::newRow("zh") << "zh"
                            << "❌ 打印发起失败: 打印队列已停止: Rejecting Jobs（已打印 1/3 份）";
        QTest::newRow("en")
            << "en"
            << "❌ Print failed to start: Print queue stopped: Rejecting Jobs (1 of 3 copies printed)";
    }
    void aPrintThatStopsPartWayTellsTheCopiesPrinted() {
        PRIVATE_CUPS_OR_SKIP();
        QFETCH(QString, language);
        QFETCH(QString, snack);
        PrintingFixture::CupsPrinting printing;
        QVERIFY2(printing.started, qPrintable(printing.cups.errorText()));
        StripBooth f(language);
        PlatformReady ready;
        QVERIFY(f.booth.runUntil([&] { return f.booth.hardware.hasFinishedStartup(); }));
        FakeClock& clock = f.booth.api.clock.clock;
        const QString queue = QStringLiteral("Citizen_CZ-01");
        // Arranged before the print starts, so the queue turns jobs away from the second copy on.
        PrintingFixture::stopAfterFirstCopy(printing.hardware->platform(), printing.cups, queue,
                                            PrintingFixture::PartWay::queueRejects);
        // The selection talks to the CUPS server, so it runs through the helper that drives the
        // fake clock alongside. Anything but a definite true, an empty result included, fails
        // here.
        QCOMPARE(PrintingFixture::runWithCups(clock,
                                              printing.hardware->selectPrinter({{"name", queue}})),
                 std::optional<bool>(true));
        HardwareProviderTestAccess::set(f.booth.hardware, true, QStringLiteral("Citizen"));
        seedShots(f.strip(), layout(2, ClipType::none), 2);
        const QList<MultiGridPhoto> photos{{f.strip().finalPhotos()[0], {}},
                                           {f.strip().finalPhotos()[1], {}}};
        const std::optional<StitchedImage> strip =
            ImageStitchService::renderMultiGrid({}, {}, {}, photos, *f.strip().selectedTemplate());
        f.strip().setStitchResult(*strip, strip->png, std::nullopt);
        auto* screen = f.open<MultiGridResultScreen>("/multi-grid/result");
        QVERIFY(f.booth.runUntil([&] { return f.strip().synced(); }));
        // Of the three copies, the first is accepted and the second refused, which gives the 1 of
        // 3 in the snack; the third is not tried.
        screen->setCopies(3);
        screen->printStrip();
        // Only the print's short pauses may pass, never its pre-check's limit.
        QVERIFY(PrintingFixture::waitForCups(clock, [&] { return f.snack().startsWith("❌"); }));
        QCOMPARE(f.snack(), snack);
        QCOMPARE(printing.cups.jobs(queue).size(), 1);
        // A print that stopped part way is not reported as done, even though one copy is on paper.
        QCOMPARE(f.count(kCollectPath), 0);
    }

    // 180 s without a touch or key the screen goes home as BACK TO HOME
    // does, the strip session reset; a tap or a key starts the count again.
    void idleTimeoutGoesHome_data() {
        QTest::addColumn<QString>("input");
        QTest::newRow("no input") << "none";
        QTest::newRow("a tap on the strip at 179 s") << "tap";
        QTest::newRow("an arrow key at 179 s") << "key";
    }
    void idleTimeoutGoesHome() {
        QFETCH(QString, input);
        ResultBooth r;
        r.connectPrinter();
        FakeClock& clock = r.f.clock();
        const qint64 opened = clock.nowMillis();
        r.open();
        // Opening itself uses up some fake time, which already counts as idle. If it took 400 ms,
        // the first advance is 180000 - 1000 - 400 = 178600 ms and ends exactly at 179 s.
        qint64 since = clock.nowMillis() - opened;
        if (input != "none") {
            clock.advance(IdleTimeoutWrapper::kGuestIdleMs - 1000 - since);
            if (input == "tap")
                touchTap(r.screen->findChild<QWidget*>(QStringLiteral("strip_result_view")));
            if (input == "key") pressKey(Qt::Key_Down);
            // The input has just started a new count, so the time spent before it no longer
            // matters.
            since = 0;
        }
        // Stops one millisecond short of the limit, and the next step adds it. Together they pin
        // the timeout to the exact moment and would catch an early or a late one.
        clock.advance(IdleTimeoutWrapper::kGuestIdleMs - since - 1);
        Road::firstFrame();
        QCOMPARE(r.f.path(), QString("/multi-grid/result"));
        QVERIFY(r.f.strip().resultBytes());
        clock.advance(1);
        Road::firstFrame();
        QCOMPARE(r.f.path(), QString("/home"));
        QVERIFY(!r.f.strip().selectedTemplate() && !r.f.strip().resultBytes());
        QVERIFY(!r.f.strip().qrCodeUrl());
        // Leaving through the timeout must not print the strip or queue a task for it.
        QCOMPARE(r.printer.calls().size(), 0);
        QCOMPARE(r.tasks(), 0);
    }

    // While the strip is uploaded or its print is sent the count is held:
    // home would drop the upload (the guest's download would lack the
    // strip), and the guest waits for the print's answer. Each starts here
    // long after the last touch and runs slow; nothing of it is cut, and
    // once it ended the count runs again, or the print's countdown.
    void idleTimeoutWaitsForTheUploadAndThePrint_data() {
        QTest::addColumn<QString>("running");
        QTest::addColumn<int>("homeAfterMs");
        // Time from the end of the work until home: a full idle period after an upload, but the
        // print's own three seconds after a submit.
        QTest::newRow("the strip upload") << "upload" << IdleTimeoutWrapper::kGuestIdleMs;
        QTest::newRow("the cloud print submit") << "print" << 3000;
    }
    void idleTimeoutWaitsForTheUploadAndThePrint() {
        QFETCH(QString, running);
        QFETCH(int, homeAfterMs);
        const bool upload = running == "upload";
        auto gate = std::make_shared<ReplyGate>();
        // The first strip upload is refused, so the strip waits unsynced.
        bool refuse = true;
        // The upload row starts unsynced so there is still something to upload; the print row
        // needs a synced strip, or its print would be refused.
        ResultBooth r("zh", ClipType::vertical, !upload);
        // The handler refers to locals of this test, so they must live as long as requests can
        // arrive. The gate is shared and copied in, since both handlers hold it.
        r.f.booth.api.backend.handle(kUploadPath, [&, gate](const LoopbackRequest& request) {
            const LoopbackReply accepted =
                LoopbackReply::envelope(0, "ok", Json::object({{"key", "k"}}));
            if (!r.f.isStripUpload(request)) return accepted;
            // The exchange returns the old value and clears it in one step: the first strip upload
            // sees true and is refused, and later ones see false and wait at the gate.
            if (std::exchange(refuse, false)) return LoopbackReply::envelope(7, "网络异常");
            return LoopbackReply::heldBy(gate, accepted);
        });
        r.f.booth.api.backend.handle(kPrintPath, [gate](const LoopbackRequest&) {
            return LoopbackReply::heldBy(
                gate, LoopbackReply::envelope(0, "ok", Json::object({{"printId", 5}})));
        });
        FakeClock& clock = r.f.clock();
        const qint64 opened = clock.nowMillis();
        r.open();
        QVERIFY(r.f.booth.runUntil(
            [&] { return !r.f.strip().isUploading() && r.f.strip().resultId(); }));
        QCOMPARE(r.f.strip().synced(), !upload);
        // Leaves five seconds of the idle period, after taking off the time that opening and its
        // failed upload used.
        clock.advance(IdleTimeoutWrapper::kGuestIdleMs - 5000 - (clock.nowMillis() - opened));
        Road::firstFrame();
        QCOMPARE(r.f.path(), QString("/multi-grid/result"));
        if (upload) {
            r.f.strip().uploadAndSubmit();
        } else {
            // No printer here (a printer an earlier test chose may look attached).
            HardwareProviderTestAccess::set(r.f.booth.hardware, false, std::nullopt);
            r.screen->printStrip();
        }
        QVERIFY(r.f.booth.runUntil([&] { return gate->waiting() == 1; }));
        // Ten seconds with five left goes well past the limit, so only a held count explains that
        // the screen is still shown.
        clock.advance(10000);
        Road::firstFrame();
        QCOMPARE(r.f.path(), QString("/multi-grid/result"));
        QVERIFY(upload ? r.f.strip().isUploading() : r.f.strip().isSubmittingPrint());
        gate->open();
        QVERIFY(r.f.booth.runUntil([&] {
            return upload ? r.f.strip().synced() && !r.f.strip().isUploading()
                          : r.f.strip().printSent() && !r.f.strip().isSubmittingPrint();
        }));
        Road::firstFrame();
        clock.advance(homeAfterMs - 1);
        Road::firstFrame();
        QCOMPARE(r.f.path(), QString("/multi-grid/result"));
        clock.advance(1);
        Road::firstFrame();
        QCOMPARE(r.f.path(), QString("/home"));
        // The accepted strip was also submitted, once, which would not have happened had the
        // screen gone home during the upload.
        QCOMPARE(r.f.count(kStylePath), upload ? 1 : 0);
        QCOMPARE(r.tasks(), upload ? 0 : 1);
    }

    // A screen pushed above has the booth's attention: the result screen
    // under it does not count, and a full period runs once it shows again.
    void idleTimeoutStopsWhileCovered() {
        ResultBooth r;
        FakeClock& clock = r.f.clock();
        r.open();
        // Uses 100 of the 180 seconds. If the count were merely paused while covered, home would
        // come 80 seconds after the return; the check below asks for the full 180.
        clock.advance(100000);
        r.f.booth.router().push("/logs");
        r.f.booth.settle();
        // Three whole periods pass under the other screen, so a count still running below would
        // certainly have gone home.
        clock.advance(3 * IdleTimeoutWrapper::kGuestIdleMs);
        Road::firstFrame();
        QCOMPARE(r.f.path(), QString("/logs"));
        QVERIFY(r.f.booth.router().pop());
        Road::firstFrame();
        QCOMPARE(r.f.path(), QString("/multi-grid/result"));
        clock.advance(IdleTimeoutWrapper::kGuestIdleMs - 1);
        Road::firstFrame();
        QCOMPARE(r.f.path(), QString("/multi-grid/result"));
        QVERIFY(r.f.strip().resultBytes());
        clock.advance(1);
        Road::firstFrame();
        QCOMPARE(r.f.path(), QString("/home"));
    }

    void screenshots_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("zh") << "zh";
        QTest::newRow("en") << "en";
    }
    void screenshots() {
        QFETCH(QString, language);
        ResultBooth r(language);
        const QString qr = "/files/qr.png";
        // The backend serves a plain black square as the QR image, so the picture on the screen
        // does not change from run to run.
        r.f.booth.api.backend.serveFile(
            qr, Road::encoded(Road::portrait(QSize(200, 200), Qt::black), "PNG"), "image/png");
        HardwareProviderTestAccess::set(r.f.booth.hardware, true, QString("Canon"));
        HardwareProviderTestAccess::setDetails(r.f.booth.hardware, QString("SELPHY CP1500"),
                                               std::nullopt, true, std::nullopt);
        r.open();
        r.f.booth.settle(600);
        // Real time, unlike the settling before it, for work that does not follow the fake clock.
        QTest::qWait(200);
        QVERIFY(!saveScreenshot(r.f.booth.app.get(), "strip_result_" + language).isEmpty());
        // The strip with the printer: the note that it prints.
        r.printer.hold();
        r.pressPrint();
        // The printer is still held here, so the second picture shows the printing note and not
        // the success text.
        QVERIFY(r.f.booth.runUntil([&] { return r.f.strip().printSent(); }));
        Road::firstFrame();
        QTest::qWait(100);
        QVERIFY(!saveScreenshot(r.f.booth.app.get(), "strip_result_printing_" + language).isEmpty());
        r.printer.release();
        // Lets the released print finish and remove its file before the booth is destroyed, so no
        // temp file is left for other tests to find.
        QVERIFY(r.f.booth.runUntil([&] { return stripTempFiles().isEmpty(); }));
    }
};

LUMORA_TEST_MAIN(TestMultiGridResultScreen)
#include "tst_multi_grid_result_screen.moc"
