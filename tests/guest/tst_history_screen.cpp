/*
 * Tests the history page: its list and paging, its time texts, and above all where a reprint goes
 * and what the guest is told. HistoryBooth fakes the print entry, scripts the printable list and
 * records the snack bars; a test then sets the printer's state, opens the page and either clicks a
 * card's button or awaits reprint() directly. Assertions compare the printer's calls, the
 * backend's requests, the printed marks and the leftover temporary files. The printed marks and
 * the print entry belong to the whole process, so result ids and the lifetimes of fakes matter
 * across tests. One test uses a private CUPS server instead and checks the page that comes out.
 */
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>

#include "../printing/print_screens_fixture.h"
#include "app/input_modality.h"
#include "app/keyboard_navigation.h"
#include "guest/ui/guest_widgets.h"
#include "guest/ui/history_screen.h"
#include "app/ui/network_picture.h"
#include "printing/print_task_service.h"
#include "support/json_helpers.h"
#include "support/private_cups.h"
#include "support/screenshot.h"
#include "support/snack_bar_checks.h"
#include "support/test_main.h"

using namespace PrintScreensFixture;

namespace {

// The first path lists the records, the second registers a print or queues it in the cloud, and
// the third reports the outcome of a local print.
const QString kPrintable = QStringLiteral("/api/app/b/product/image/printable/cursor");
const QString kSubmit = QStringLiteral("/api/app/b/print/task/submit");
const QString kCollect = QStringLiteral("/api/app/b/print/task/collect/status");

Json parse(const QString& text) { return Json::parse(text.toStdString()); }

// The booth's reprint downloads left in its private temporary folder.
QStringList reprintFiles() {
    // Only names starting with "reprint_" count, so other temporary files do not disturb the
    // tests. An empty list after a reprint shows that its download was removed.
    return QDir(AppPaths::privateTempDir()).entryList({QStringLiteral("reprint_*")}, QDir::Files);
}

// A print entry that answers every job busy while saying it is free, the
// way a driver that finds the printer occupied answers.
class BusyOutcomePrinter : public PrinterService {
public:
    // Takes over the process-wide print entry on construction and leaves none behind on
    // destruction. It must be created after a fixture that installs its own fake, or that fake
    // would replace it.
    BusyOutcomePrinter() { PrinterService::setInstance(this); }
    ~BusyOutcomePrinter() override { PrinterService::setInstance(nullptr); }
    bool isBusy() const override { return false; }
    QCoro::Task<PrintAnswer> printImageAuto(QString, std::optional<QString>, int,
                                            std::optional<QString>, QVariantMap) override {
        ++calls;
        // Uses the dispatching service's own busy answer instead of a made-up text, so the test
        // covers recognition by outcome as well as by words in a message.
        co_return DispatchingPrinterService::busyAnswer();
    }
    // Stands in for the call list of FakePrinterService, which sees nothing while this printer is
    // installed.
    int calls = 0;
};

// One snack bar as it was requested. Keeping them all lets a test check that there was exactly
// one, or none, which the bar now on screen cannot tell.
struct Snack {
    QString text;
    SnackBarTone tone;
};

// The booth on "/history" with the print entry faked and the printable
// list answered as the test says.
struct HistoryBooth : PrintBooth {
    // The printable list answers with the pages in order (the last one
    // for every later request).
    explicit HistoryBooth(
        const QString& language = QStringLiteral("zh"),
        const QStringList& pages = {QStringLiteral(R"({"content": [], "cursor": "nomore"})")},
        QList<LoopbackReply> later = {})
        : PrintBooth(language) {
        // Successful pages come first and the replies in "later" follow, which is how a test makes
        // the second request fail. With no pages at all, "later" answers the very first request.
        QList<LoopbackReply> replies;
        for (const QString& page : pages) replies << LoopbackReply::envelope(0, "ok", parse(page));
        booth.api.backend.script(kPrintable, replies + later);
        booth.api.backend.serveFile(QStringLiteral("/files/h1.jpg"), portraitBytes(), "image/jpeg");
        // Declared as a JPEG but holding plain text: the download succeeds and the content then
        // has to be rejected. The address /files/none.jpg is not served here and covers the
        // download that fails outright.
        booth.api.backend.serveFile(QStringLiteral("/files/text.jpg"),
                                    QByteArray("hello, not a picture"), "image/jpeg");
        QObject::connect(&booth.overlay(), &OverlayHost::snackBarRequested,
                         [this](const QString& text, SnackBarTone tone) {
                             snacks.append({text, tone});
                         });
        // Settling on home first means the history page is entered by a navigation, and its first
        // request happens inside open() or the test, not in this constructor.
        booth.router().go(QStringLiteral("/home"));
        booth.settle();
    }

    // Opens the page and waits for its list. The request count adds up over visits, so on a second
    // visit the first condition already holds; a test that needs the second request to be over
    // must wait for a count of 2 itself, as failedPageIsTold does.
    HistoryScreen* open() {
        booth.router().go(QStringLiteral("/history"));
        booth.settle();
        auto* screen = booth.screen<HistoryScreen>();
        booth.runUntil([&] {
            return booth.api.backend.requestCount(kPrintable) >= 1 &&
                   !booth.wedding.isLoadingHistory();
        });
        booth.settle(0);
        return screen;
    }

    // Runs a reprint to its end.
    bool reprint(HistoryScreen* screen, const Json& record) {
        // The flag is shared with the coroutine because runUntil may give up first. A local bool
        // would then be gone when the reprint finally finishes and writes to it.
        auto done = std::make_shared<bool>(false);
        // The lambda captures nothing on purpose. Parameters are copied into the coroutine's
        // frame, whereas captures live in the lambda object, which is destroyed when this method
        // returns, possibly before the coroutine ends.
        auto drive = [](HistoryScreen* s, Json r, std::shared_ptr<bool> flag) -> QCoro::Task<> {
            auto task = s->reprint(std::move(r));
            co_await task;
            *flag = true;
        };
        // The returned task is dropped: a QCoro task starts at once and runs on by itself, and the
        // flag tells when it is over.
        drive(screen, record, done);
        return booth.runUntil([&] { return *done; });
    }

    // Gives a full address on the test backend for records handed straight to reprint(). Records
    // in a listed page carry bare paths such as "/files/h1.jpg" instead.
    QString url(const QString& path) const { return booth.api.backend.origin() + path; }

    QList<Snack> snacks;
};

// A page of count records with pictures, ids and times, then the cursor.
QString recordsPage(int count, const QString& cursor) {
    // Record i gets result id 900 + i and minute 10 + i: the second one is "902", "D902" and
    // 21:12. The minutes stay valid up to a count of 49.
    QStringList items;
    for (int i = 1; i <= count; ++i) {
        items << QString(R"({"resultId": "%1", "drawId": "D%1", "coverUrl": "/files/h1.jpg",
                            "imageUrl": "/files/h1.jpg", "createTime": "2026-03-07 21:%2"})")
                     .arg(900 + i)
                     .arg(10 + i);
    }
    // The joined records hold no percent marks of their own, so filling in the cursor afterwards
    // cannot hit text inside them.
    return QString(R"({"content": [%1], "cursor": "%2"})").arg(items.join(", "), cursor);
}

// Scrolls the grid so that widget's middle lies y pixels above the window's
// bottom edge, as far as the grid scrolls.
void scrollToAboveBottom(HistoryScreen* screen, QWidget* widget, int y) {
    // Measures where the widget's middle is now and scrolls by its distance from the target. In a
    // window 1080 high with y = 60 the target is 1020, so a middle at 1400 adds 380 to the scroll
    // value. The scroll bar itself clamps a value beyond its range.
    QWidget* window = screen->window();
    const int middle = widget->mapTo(window, widget->rect().center()).y();
    QScrollBar* bar = screen->scrollArea()->verticalScrollBar();
    bar->setValue(bar->value() + middle - (window->height() - y));
}

// Writes a real picture for an offline record and returns its path. The file is closed on return,
// so its bytes are on disk before anyone reads it, and it exists only as long as the caller keeps
// the directory.
QString localPortrait(const QTemporaryDir& dir) {
    const QString path = dir.filePath(QStringLiteral("offline_1.jpg"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) qFatal("cannot write the local record");
    file.write(portraitBytes());
    return path;
}

// Renders a PDF's first page with pdftoppm and tells whether any pixel is
// far from white.
bool pdfPageHasInk(const QString& pdf) {
    QTemporaryDir out;
    QProcess render;
    // Asks for page 1 only and at 30 dots per inch, since the picture is merely searched for dark
    // pixels.
    render.start(QStringLiteral("pdftoppm"),
                 {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("30"),
                  QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"),
                  QStringLiteral("1"), pdf, out.filePath(QStringLiteral("page"))});
    // A tool that cannot start, runs too long or writes no page gives false, the same answer as
    // for a blank page.
    if (!render.waitForFinished(30000)) return false;
    const QStringList pages = QDir(out.path()).entryList({QStringLiteral("page*.png")});
    if (pages.isEmpty()) return false;
    const QImage page(out.filePath(pages.first()));
    int inked = 0;
    for (int y = 0; y < page.height(); y += 2)
        for (int x = 0; x < page.width(); x += 2) inked += qGray(page.pixel(x, y)) < 200 ? 1 : 0;
    // Every second pixel in both directions is tested, about a quarter of them all, so the limit
    // of one fortieth of the page is about a tenth of the tested pixels. A page of 120 × 180 has
    // 21600 pixels, 5400 of them tested, and needs more than 540 dark ones.
    return inked > (page.width() * page.height()) / 40;
}

}  // namespace

class TstHistoryScreen : public QObject {
    Q_OBJECT
private slots:
    // An idle reprint on the private CUPS server's Canon queue: a printed
    // page, then the submit and the report at the backend. First, while no
    // other booth of this run has touched the printer layer.
    void realCupsReprint() {
        // A machine without what the private server needs skips the test with the reason, so it is
        // not counted as a failure.
        const QString reason = PrivateCups::unavailableReason();
        if (!reason.isEmpty()) QSKIP(qPrintable(QStringLiteral("private CUPS: ") + reason));
        PrivateCups cups;
        QVERIFY2(cups.start(), qPrintable(cups.errorText()));
        QVERIFY2(cups.addStandardQueues(), qPrintable(cups.errorText()));
        // The hardware service is one object for the whole process, so its platform is set up only
        // if nothing has done so yet.
        if (!HardwareService::instance().hasPlatform()) HardwareService::instance().initPlatform();
        GuestBooth booth("zh", QSize(1920, 1080));
        // The printer is connected by hand below, so the booth's own startup has to be over first
        // and cannot interfere with that connection.
        QVERIFY(booth.runUntil([&] { return booth.hardware.hasFinishedStartup(); }));
        // The backend gives the print id as the number 12, and the report further down must return
        // it as the text "12".
        booth.api.backend.script(
            kSubmit, {LoopbackReply::envelope(0, "ok", Json::object({{"printId", 12}}))});
        booth.api.backend.script(kCollect, {LoopbackReply::envelope(0, "ok")});
        booth.api.backend.serveFile(QStringLiteral("/files/h1.jpg"), portraitBytes(), "image/jpeg");
        booth.api.backend.script(
            kPrintable, {LoopbackReply::envelope(
                            0, "ok", parse(R"({"content": [{"resultId": "r-cups", "drawId": "d-c",
                                     "imageUrl": "/files/h1.jpg"}], "cursor": "nomore"})"))});
        // The name is that of the queue on the private server whose jobs are read back at the end.
        booth.hardware.connectDiscoveredPrinter({{"name", "Canon_SELPHY_CP1500"},
                                                 {"productName", "Canon_SELPHY_CP1500"},
                                                 {"brand", "Canon"}});
        // In real time: CUPS answers from a worker while the event loop
        // idles, and fake time moving on then would time the check out.
        QVERIFY(QTest::qWaitFor(
            [&] { return booth.hardware.isConnected() && !booth.hardware.hardwareBusy(); }, 30000));
        // Idle: the status check that would say so runs on the booth's
        // clock, which this test drives faster than CUPS answers.
        HardwareProviderTestAccess::setDetails(booth.hardware, booth.hardware.productName(),
                                               booth.hardware.ip(), true, std::nullopt);
        booth.router().go(QStringLiteral("/home"));
        booth.settle();
        booth.router().go(QStringLiteral("/history"));
        booth.settle();
        auto* screen = booth.screen<HistoryScreen>();
        QVERIFY(booth.runUntil([&] { return screen->cards().size() == 1; }));
        // A click on the card's button, not a call of reprint(), so the link between the two is
        // tested as well.
        QTest::mouseClick(screen->cards().first()->reprintButton(), Qt::LeftButton);
        // The report is the last request of a local reprint, after the print and the submit, so
        // its arrival means both are done. The limit is long because a real print is awaited.
        QVERIFY(
            booth.runUntil([&] { return booth.api.backend.requestCount(kCollect) == 1; }, 60000));
        LUMORA_COMPARE_JSON(
            booth.api.backend.requestsTo(kSubmit).first().json,
            Json::object({{"resultId", "r-cups"}, {"drawId", "d-c"}, {"printPages", 1}}));
        LUMORA_COMPARE_JSON(booth.api.backend.requestsTo(kCollect).first().json,
                            Json::object({{"printId", "12"}, {"success", true}}));
        // CUPS works on the job in its own process, so the output is read only once the queue has
        // finished with it.
        QVERIFY(cups.waitUntilIdle("Canon_SELPHY_CP1500"));
        const QList<PrivateCups::Job> jobs = cups.jobs("Canon_SELPHY_CP1500");
        QCOMPARE(jobs.size(), 1);
        const QString pdf = cups.pdfOutput(jobs.first().id);
        QVERIFY(!pdf.isEmpty());
        // A PDF can exist and still show an empty page, so the page is rendered and searched for
        // ink.
        QVERIFY(pdfPageHasInk(pdf));
        // The card is released at the very end of a reprint, so waiting for it comes before the
        // check that no download is left.
        QVERIFY(booth.runUntil([&] { return !screen->isSubmitting("r-cups"); }));
        QCOMPARE(reprintFiles(), QStringList());
    }

    void formatTimestamp_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("expected");
        // 2026-03-07 09:05 local time.
        const qint64 ms = QDateTime(QDate(2026, 3, 7), QTime(9, 5)).toMSecsSinceEpoch();
        // Month and day carry no leading zero, hour and minute do: 7 March at 9:05 reads "3/7
        // 09:05". The input is built from local time, so the result does not depend on the
        // machine's time zone.
        QTest::newRow("integer") << QString::number(ms) << "3/7 09:05";
        QTest::newRow("numeric text") << ("\"" + QString::number(ms) + "\"") << "3/7 09:05";
        const qint64 late = QDateTime(QDate(2025, 12, 31), QTime(23, 59)).toMSecsSinceEpoch();
        QTest::newRow("two-digit month and day") << QString::number(late) << "12/31 23:59";
        // From here on the rows hold values that are not usable times. They give an empty text, so
        // a card shows no time and not a false one.
        QTest::newRow("x") << R"("x")"
                           << "";
        QTest::newRow("null") << "null"
                              << "";
        // This is a whole number by value but JSON reads it as floating point, and only integers
        // and their text form are accepted.
        QTest::newRow("fraction") << "1.5e12"
                                  << "";
        // One millisecond more than 100 million days, so the row sits just beyond the accepted
        // range.
        QTest::newRow("out of range") << "8640000000000001"
                                      << "";
        // The largest unsigned 64-bit number. Converted carelessly to a signed one it would become
        // -1, a valid moment just before the epoch, so the range must be checked before the
        // conversion.
        QTest::newRow("far out of range") << "18446744073709551615"
                                          << "";
        QTest::newRow("a map") << R"({"t": 1})"
                               << "";
    }
    void formatTimestamp() {
        QFETCH(QString, value);
        QFETCH(QString, expected);
        QCOMPARE(HistoryScreen::formatTimestamp(parse(value)), expected);
    }

    void timeText_data() {
        QTest::addColumn<QString>("record");
        QTest::addColumn<QString>("expected");
        const qint64 ms = QDateTime(QDate(2026, 3, 7), QTime(9, 5)).toMSecsSinceEpoch();
        // Both fields are present with different hours, 21:00 and 09:05, so the result shows which
        // one was used. The text of createTime is passed on unchanged, without the shortening a
        // timestamp gets.
        QTest::newRow("createTime wins")
            << QString(R"({"createTime": "2026-03-07 21:00", "timestamp": %1})").arg(ms)
            << "2026-03-07 21:00";
        QTest::newRow("timestamp") << QString(R"({"timestamp": %1})").arg(ms) << "3/7 09:05";
        QTest::newRow("neither") << "{}"
                                 << "";
    }
    void timeText() {
        QFETCH(QString, record);
        QFETCH(QString, expected);
        QCOMPARE(HistoryScreen::timeText(parse(record)), expected);
    }

    // Connected × brand × ready × busy × status words in each language ×
    // local record × the print entry's answer → where the reprint goes and
    // what the guest is told.
    void reprintDecision_data() {
        // The language decides the wording of the notices and also which status words count as
        // busy.
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QString>("brand");
        QTest::addColumn<bool>("ready");
        // This is what the print entry says of itself through isBusy(), apart from the ready flag
        // and the status text. Any one of the three is enough to send a backend record to the
        // cloud.
        QTest::addColumn<bool>("entryBusy");
        // Words in the status text count only in the language in use: "Printing" means busy under
        // en but not under zh, and "正在打印" the other way round. The printer's answer is judged more
        // widely, as "device busy" counts under zh too.
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("record");  // "remote", "local", "local missing", "no image", "no
                                              // drawId", "text", "404"
        QTest::addColumn<QString>(
            "print");  // "success", "error:<message>", "throw:<message>", "busy outcome"
        // The raw body the submit path answers with. The print id may come as a number, as text or
        // as the data itself: {"printId": 12}, {"id": "12"} and plain 12 all lead to a report for
        // "12".
        QTest::addColumn<QString>("submitAnswer");
        // "local" means the booth's printer made the page, "cloud" that the backend queued it, and
        // "none" that the reprint failed.
        QTest::addColumn<QString>("route");  // "local", "cloud", "none"
        // Only the beginning is compared because download failures end with a detail that is not
        // fixed. Their rows stop after the colon and the space.
        QTest::addColumn<QString>("snack");  // the start of the snack bar's text
        // The number of reports on a local print. It is 1 when a backend record was printed here
        // and the submit returned a usable id; an id of "x", a refused submit, a cloud job and an
        // offline record all give 0.
        QTest::addColumn<int>("reports");

        const QString ok = R"({"code": 0, "data": {"printId": 12}})";
        // Also expected when the backend refuses the submit after a local print: the page is
        // already out, so the guest is still told of a success.
        const QString sent = "🖨️ 重新打印任务已成功发送至打印机！";
        const QString viaCloud = "重新打印任务已成功发送至云端，将由网络打印机拉取执行";
        const QString handedOver = "打印机正忙，重新打印任务已转交云端排队";
        const QString handedOverEn = "Printer is busy, reprint task transferred to cloud queue";
        // An offline record has no way to the cloud. The same text is therefore expected whether
        // the printer is absent, not ready or answers busy.
        const QString offlineRefused =
            "重新打印失败: Exception: 本地打印机正忙，离线任务无法云端排队，请稍后重试";

        // Gives the address of the row that Qt Test has just added and keeps. The values streamed
        // into it must follow the order of the columns above, since they are matched by position.
        auto row = [](const char* name) { return &QTest::newRow(name); };
        *row("idle printer prints") << "zh" << true << "Canon" << true << false << "就绪"
                                    << "remote"
                                    << "success" << ok << "local" << sent << 1;
        *row("print id as an id text") << "zh" << true << "Canon" << true << false << ""
                                       << "remote"
                                       << "success"
                                       << R"({"code": 0, "data": {"id": "12"}})"
                                       << "local" << sent << 1;
        *row("print id as the data") << "zh" << true << "Canon" << true << false << ""
                                     << "remote"
                                     << "success"
                                     << R"({"code": 0, "data": 12})"
                                     << "local" << sent << 1;
        *row("print id x: no report") << "zh" << true << "Canon" << true << false << ""
                                      << "remote"
                                      << "success"
                                      << R"({"code": 0, "data": "x"})"
                                      << "local" << sent << 0;
        *row("submit refused after a local print") << "zh" << true << "Canon" << true << false << ""
                                                   << "remote"
                                                   << "success"
                                                   << R"({"code": 500, "message": "no"})"
                                                   << "local" << sent << 0;
        *row("no printer") << "zh" << false << "" << false << false << ""
                           << "remote"
                           << "success" << ok << "cloud" << viaCloud << 0;
        *row("connected without a brand") << "zh" << true << "" << true << false << ""
                                          << "remote"
                                          << "success" << ok << "cloud" << viaCloud << 0;
        *row("not ready") << "zh" << true << "DNP" << false << false << ""
                          << "remote"
                          << "success" << ok << "cloud" << handedOver << 0;
        *row("entry busy") << "zh" << true << "DNP" << true << true << ""
                           << "remote"
                           << "success" << ok << "cloud" << handedOver << 0;
        *row("zh status printing") << "zh" << true << "Canon" << true << false << "正在打印第1张"
                                   << "remote"
                                   << "success" << ok << "cloud" << handedOver << 0;
        *row("zh status busy") << "zh" << true << "Canon" << true << false << "设备忙"
                               << "remote"
                               << "success" << ok << "cloud" << handedOver << 0;
        *row("en status Printing") << "en" << true << "Canon" << true << false << "Printing job 1"
                                   << "remote"
                                   << "success" << ok << "cloud" << handedOverEn << 0;
        *row("en status busy") << "en" << true << "Canon" << true << false << "device busy"
                               << "remote"
                               << "success" << ok << "cloud" << handedOverEn << 0;
        *row("English word under zh is no busy")
            << "zh" << true << "Canon" << true << false << "Printing"
            << "remote"
            << "success" << ok << "local" << sent << 1;
        *row("Chinese word under en is no busy")
            << "en" << true << "Canon" << true << false << "正在打印"
            << "remote"
            << "success" << ok << "local"
            << "🖨️ Reprint task successfully sent to printer!" << 1;
        *row("answer with the busy word") << "zh" << true << "Canon" << true << false << ""
                                          << "remote"
                                          << "error:打印机忙" << ok << "cloud" << handedOver << 0;
        *row("answer says busy") << "zh" << true << "Canon" << true << false << ""
                                 << "remote"
                                 << "error:device busy" << ok << "cloud" << handedOver << 0;
        *row("answer says Printing") << "en" << true << "Canon" << true << false << ""
                                     << "remote"
                                     << "error:Printing now" << ok << "cloud" << handedOverEn << 0;
        *row("busy outcome without a word") << "en" << true << "Canon" << true << false << ""
                                            << "remote"
                                            << "busy outcome" << ok << "cloud" << handedOverEn << 0;
        *row("answer with a message") << "zh" << true << "Canon" << true << false << ""
                                      << "remote"
                                      << "error:纸张用尽" << ok << "none"
                                      << "重新打印失败: Exception: 纸张用尽" << 0;
        *row("answer without a message") << "zh" << true << "Canon" << true << false << ""
                                         << "remote"
                                         << "error:" << ok << "none"
                                         << "重新打印失败: Exception: 本地打印失败" << 0;
        *row("answer without a message en")
            << "en" << true << "Canon" << true << false << ""
            << "remote"
            << "error:" << ok << "none"
            << "Reprint failed: Exception: Local printing failed" << 0;
        *row("the entry throws") << "zh" << true << "Canon" << true << false << ""
                                 << "remote"
                                 << "throw:driver gone" << ok << "none"
                                 << "重新打印失败: driver gone" << 0;
        *row("cloud refused with a message") << "zh" << false << "" << false << false << ""
                                             << "remote"
                                             << "success"
                                             << R"({"code": 500, "message": "队列已满"})"
                                             << "none"
                                             << "重新打印失败: Exception: 队列已满" << 0;
        *row("cloud refused without a message")
            << "en" << false << "" << false << false << ""
            << "remote"
            << "success"
            << R"({"code": 500})"
            << "none"
            << "Reprint failed: Exception: Failed to queue to cloud" << 0;
        *row("download fails") << "zh" << true << "Canon" << true << false << ""
                               << "404"
                               << "success" << ok << "none"
                               << "重新打印失败: Exception: 下载历史图片失败: " << 0;
        *row("download is no picture") << "zh" << true << "Canon" << true << false << ""
                                       << "text"
                                       << "success" << ok << "none"
                                       << "重新打印失败: Exception: 下载历史图片失败: " << 0;
        *row("no image address") << "zh" << true << "Canon" << true << false << ""
                                 << "no image"
                                 << "success" << ok << "none"
                                 << "重新打印失败: Exception: 未找到有效的图片文件路径" << 0;
        *row("local record prints its file") << "zh" << true << "Canon" << true << false << ""
                                             << "local"
                                             << "success" << ok << "local" << sent << 0;
        *row("local record, no printer") << "zh" << false << "" << false << false << ""
                                         << "local"
                                         << "success" << ok << "none" << offlineRefused << 0;
        *row("local record, printer busy") << "zh" << true << "Canon" << false << false << ""
                                           << "local"
                                           << "success" << ok << "none" << offlineRefused << 0;
        *row("local record, answer busy") << "zh" << true << "Canon" << true << false << ""
                                          << "local"
                                          << "error:busy" << ok << "none" << offlineRefused << 0;
        *row("local record, file missing")
            << "zh" << true << "Canon" << true << false << ""
            << "local missing"
            << "success" << ok << "none"
            << "重新打印失败: Exception: 未找到有效的图片文件路径" << 0;
        *row("missing drawId") << "zh" << true << "Canon" << true << false << ""
                               << "no drawId"
                               << "success" << ok << "none"
                               << "无法提交，缺少必要ID参数" << 0;
        *row("missing drawId en") << "en" << false << "" << false << false << ""
                                  << "no drawId"
                                  << "success" << ok << "none"
                                  << "Unable to submit, missing required ID parameters" << 0;
    }
    void reprintDecision() {
        QFETCH(QString, language);
        QFETCH(bool, connected);
        QFETCH(QString, brand);
        QFETCH(bool, ready);
        QFETCH(bool, entryBusy);
        QFETCH(QString, status);
        QFETCH(QString, record);
        QFETCH(QString, print);
        QFETCH(QString, submitAnswer);
        QFETCH(QString, route);
        QFETCH(QString, snack);
        QFETCH(int, reports);

        HistoryBooth f(language);
        // Declared after the booth, so it replaces the booth's fake printer and is destroyed
        // before the booth is.
        std::unique_ptr<BusyOutcomePrinter> busyOutcome;
        if (print == "busy outcome") busyOutcome = std::make_unique<BusyOutcomePrinter>();
        // Both prefixes are six characters long, so mid(6) leaves the message. For "error:" alone
        // that is an empty text, which makes the rows for an answer without a message.
        if (print.startsWith("error:")) f.printer.answerError(print.mid(6));
        if (print.startsWith("throw:")) f.printer.answerThrow(print.mid(6));
        f.printer.answerBusy(entryBusy);
        // An empty cell becomes an absent value, not an empty text, because the brand and the
        // status are optional in the hardware state.
        HardwareProviderTestAccess::set(
            f.booth.hardware, connected,
            brand.isEmpty() ? std::nullopt : std::optional<QString>(brand));
        HardwareProviderTestAccess::setDetails(
            f.booth.hardware, std::nullopt, std::nullopt, ready,
            status.isEmpty() ? std::nullopt : std::optional<QString>(status));
        // The order of the local print's steps: the result is marked printed
        // before the backend hears of the print.
        bool markedBeforeSubmit = false;
        // The handler runs while the submit is being answered, so it sees the mark exactly as it
        // stands between the print and the backend's reply. Reading it after the reprint could not
        // show the order.
        f.booth.api.backend.handle(kSubmit, [&](const LoopbackRequest& request) {
            markedBeforeSubmit =
                PrintTaskService::instance().isResultPrinted(QString::fromStdString(
                    request.json.value("resultId", Json("")).get<std::string>()));
            return LoopbackReply::json(parse(submitAnswer));
        });
        HistoryScreen* screen = f.open();
        QVERIFY(screen);

        QTemporaryDir dir;
        // Printed marks live in a service shared by all rows. A fixed id would still carry the
        // mark of an earlier row, so each row takes a new one from the clock.
        const QString resultId = QStringLiteral("r-%1").arg(QDateTime::currentMSecsSinceEpoch());
        // Clip code 2 is included so that every local print can also be checked for the cut mode
        // it leads to, "TWO_INCH_CUT".
        Json item =
            Json::object({{"resultId", resultId.toStdString()},
                          {"drawId", "d-7"},
                          {"imageUrl", f.url("/files/h1.jpg").toStdString()},
                          {"style", Json::object({{"clipType", Json::object({{"code", 2}})}})}});
        QString localPath;
        if (record == "local" || record == "local missing") {
            // For "local missing" the path lies in the same directory but nothing is ever written
            // there, so only the file's existence differs between the two cases.
            localPath = record == "local" ? localPortrait(dir) : dir.filePath("gone.jpg");
            item["imageUrl"] = localPath.toStdString();
            item["isLocal"] = true;
            item["drawId"] = "offline_draw";
        }
        // The remaining kinds each change one field of an otherwise complete record, so a failure
        // can be traced to that field.
        if (record == "no image") item.erase("imageUrl");
        if (record == "no drawId") item.erase("drawId");
        if (record == "text") item["imageUrl"] = f.url("/files/text.jpg").toStdString();
        if (record == "404") item["imageUrl"] = f.url("/files/none.jpg").toStdString();

        // Opening the page has already sent requests. Forgetting them makes the counts below speak
        // of the reprint alone.
        f.booth.api.backend.clearRecord();
        QVERIFY(f.reprint(screen, item));
        f.booth.settle(0);

        // The calls are counted at whichever printer is installed for this row.
        const int printCalls = busyOutcome ? busyOutcome->calls : int(f.printer.calls().size());
        const int submits = f.booth.api.backend.requestCount(kSubmit);
        const bool isLocal = record.startsWith("local");
        if (route == "local") {
            QCOMPARE(printCalls, 1);
            const FakePrinterService::Call call = f.printer.calls().first();
            QCOMPARE(call.brand, std::optional<QString>(brand));
            QCOMPARE(call.copies, 1);
            QCOMPARE(call.cutMode, std::optional<QString>("TWO_INCH_CUT"));
            // An offline record is printed straight from its own file, while a backend record must
            // first be downloaded into the private folder.
            if (isLocal)
                QCOMPARE(call.imagePath, localPath);
            else
                QVERIFY(call.imagePath.startsWith(AppPaths::privateTempDir()));
            // Marked printed here until the backend answers the submit; a
            // refusal made no task to skip, so the mark goes.
            const bool submitTaken = parse(submitAnswer).value("code", Json(-1)) == Json(0);
            QCOMPARE(PrintTaskService::instance().isResultPrinted(resultId),
                     isLocal || submitTaken);
            QCOMPARE(submits, isLocal ? 0 : 1);
            if (!isLocal) QVERIFY(markedBeforeSubmit);
        } else if (route == "cloud") {
            QCOMPARE(submits, 1);
            // The cloud job carries exactly these three fields, so the cut mode known from the
            // style is not part of the request.
            LUMORA_COMPARE_JSON(
                f.booth.api.backend.requestsTo(kSubmit).first().json,
                Json::object(
                    {{"resultId", resultId.toStdString()}, {"drawId", "d-7"}, {"printPages", 1}}));
            QVERIFY(!PrintTaskService::instance().isResultPrinted(resultId));
        } else {
            QVERIFY(!PrintTaskService::instance().isResultPrinted(resultId));
            // A refused local record never reaches the backend.
            if (isLocal || record == "no drawId" || print != "success") QCOMPARE(submits, 0);
        }
        // An error answer still means exactly one attempt, whether the reprint then fails or moves
        // to the cloud. The printer is not asked twice.
        if (print.startsWith("error:") && !isLocal) QCOMPARE(printCalls, 1);
        // If the busy state was known beforehand, or there is no usable printer, the print entry
        // is not tried at all.
        if (route == "cloud" && print == "success") QCOMPARE(printCalls, 0);
        QCOMPARE(f.booth.api.backend.requestCount(kCollect), reports);
        if (reports) {
            LUMORA_COMPARE_JSON(f.booth.api.backend.requestsTo(kCollect).first().json,
                                Json::object({{"printId", "12"}, {"success", true}}));
        }
        // One reprint gives one notice, even when it starts at the printer and ends in the cloud.
        QCOMPARE(f.snacks.size(), 1);
        QVERIFY2(f.snacks.first().text.startsWith(snack), qPrintable(f.snacks.first().text));
        const bool good = route != "none";
        QCOMPARE(f.snacks.first().tone, good ? SnackBarTone::success : SnackBarTone::error);
        // Nothing is left behind, and the booth's own file stays.
        QCOMPARE(reprintFiles(), QStringList());
        if (record == "local") QVERIFY(QFile::exists(localPath));
        QVERIFY(!screen->isSubmitting(resultId));
    }

    // Backend items never point at local files: one claiming to be local is
    // fetched by its address like any other, never opened as a path.
    void backendLocalClaimIsNoFile() {
        QTemporaryDir dir;
        // The path leads to a real picture on purpose: if it were opened as a file the print would
        // succeed, and the checks below would notice.
        const QString path = localPortrait(dir);
        HistoryBooth f("zh",
                       {QString(R"({"content": [{"resultId": "b-1", "drawId": "d", "isLocal": true,
                                         "imageUrl": "%1"}], "cursor": "nomore"})")
                            .arg(path)});
        f.connectPrinter();
        HardwareProviderTestAccess::setDetails(f.booth.hardware, std::nullopt, std::nullopt, true,
                                               std::nullopt);
        HistoryScreen* screen = f.open();
        QCOMPARE(screen->cards().size(), 1);
        // The claim is already gone from the card's record, so nothing later in the reprint can
        // act on it.
        QVERIFY(!screen->cards().first()->record().contains("isLocal"));
        QTest::mouseClick(screen->cards().first()->reprintButton(), Qt::LeftButton);
        QVERIFY(f.booth.runUntil([&] { return !f.snacks.isEmpty(); }));
        for (const FakePrinterService::Call& call : f.printer.calls())
            QVERIFY(call.imagePath != path);
        // The path is treated as an address, and fetching it fails like any other broken download.
        QVERIFY(f.snacks.first().text.startsWith("重新打印失败: Exception: 下载历史图片失败: "));
    }

    // The page: loading, empty, the grid with Load More, one reprint at a
    // time per card, the close button.
    void pageStates() {
        // The second record lacks both a draw id and pictures, which exercises the fallback on the
        // card. The cursor "c-2" announces another page, "nomore" the end.
        HistoryBooth f(
            "zh", {R"({"content": [{"resultId": "1", "drawId": "d1", "coverUrl": "/files/h1.jpg",
                                  "imageUrl": "/files/h1.jpg"}, {"resultId": "2"}], "cursor": "c-2"})",
                   R"({"content": [{"resultId": "3"}], "cursor": "nomore"})"});
        QTemporaryDir dir;
        GenerationResult offline;
        offline.imageUrl = localPortrait(dir);
        offline.resultId = QStringLiteral("offline_1.jpg");
        offline.drawId = QStringLiteral("offline_draw");
        offline.isLocal = true;
        // Added before the page opens, so it is in the session when the backend's records arrive.
        // It must come first in the list, in front of the two from the backend.
        f.booth.wedding.addRecentResult(offline.toJson());
        HistoryScreen* screen = f.open();
        QCOMPARE(screen->body(), HistoryScreen::Body::grid);
        QCOMPARE(screen->cards().size(), 3);
        QCOMPARE(screen->cards()[0]->chipText(), QString("#offline_draw"));
        QCOMPARE(screen->cards()[1]->chipText(), QString("#d1"));
        // The chip shows the draw id and falls back to the result id, which is "2" here.
        QCOMPARE(screen->cards()[2]->chipText(), QString("#2"));
        QVERIFY(screen->loadMoreButton()->isVisible());
        QCOMPARE(screen->loadMoreButton()->text(), QString("加载更多 Load More"));
        // The local record's thumbnail comes from its file; the others through the cache.
        for (HistoryCard* card : screen->cards()) {
            QVERIFY(f.booth.runUntil([&] { return !card->picture()->isLoading(); }));
        }
        QCOMPARE(screen->cards()[0]->picture()->state(), NetworkPicture::State::loaded);
        QCOMPARE(screen->cards()[1]->picture()->state(), NetworkPicture::State::loaded);
        // A record without any address has no picture at all, which is a different state from a
        // picture that failed to load.
        QCOMPARE(screen->cards()[2]->picture()->state(), NetworkPicture::State::none);
        // Decoded at card size, not at the file's 1200 × 1800.
        const QSize held = screen->cards()[1]->picture()->image().size();
        QVERIFY2(held.width() <= screen->cards()[1]->width() * 2,
                 qPrintable(QString::number(held.width())));

        // Load More appends the next page and hides itself on "nomore".
        QTest::mouseClick(screen->loadMoreButton(), Qt::LeftButton);
        // Three cards were there and the second page brings one more, so the earlier ones must
        // have been kept.
        QVERIFY(f.booth.runUntil([&] { return screen->cards().size() == 4; }));
        f.booth.settle(0);
        QVERIFY(!screen->loadMoreButton()->isVisible());
        // The cursor received with the first page has to be sent back unchanged to get the next
        // one.
        LUMORA_COMPARE_JSON(
            f.booth.api.backend.requestsTo(kPrintable).last().json.value("cursor", Json()),
            Json("c-2"));

        // A second tap while a reprint runs starts nothing.
        f.connectPrinter();
        // A connected printer is not enough: unless it is also marked ready, the reprint goes to
        // the cloud and the held printer below is never called.
        HardwareProviderTestAccess::setDetails(f.booth.hardware, std::nullopt, std::nullopt, true,
                                               std::nullopt);
        // A held printer takes the job but does not answer before release(), which keeps the
        // reprint unfinished for as long as the checks need.
        f.printer.hold();
        HistoryCard* card = screen->cards()[1];
        QTest::mouseClick(card->reprintButton(), Qt::LeftButton);
        QVERIFY(f.booth.runUntil([&] { return f.printer.calls().size() == 1; }));
        f.booth.settle(0);
        QVERIFY(card->isSubmitting());
        QCOMPARE(card->reprintButton()->text(), QString("提交中"));
        // The button is pressed a second time while its record is still being submitted; the call
        // count must stay at 1.
        QTest::mouseClick(card->reprintButton(), Qt::LeftButton);
        f.booth.settle(0);
        QCOMPARE(f.printer.calls().size(), 1);
        f.printer.release();
        // The guest hears of the print at once; the card is free again once
        // the backend has been told.
        QVERIFY(f.booth.runUntil([&] { return !f.snacks.isEmpty(); }));
        // Waiting for the notice is not enough, because the submit and the report come after it
        // and the card stays locked until they are over.
        QVERIFY(f.booth.runUntil([&] { return !card->isSubmitting(); }));
        QCOMPARE(f.booth.api.backend.requestCount(kCollect), 1);
        QCOMPARE(card->reprintButton()->text(), QString("重新打印"));

        // Close goes home.
        QTest::mouseClick(screen->closeButton(), Qt::LeftButton);
        f.booth.settle();
        QCOMPARE(f.booth.router().currentPath(), QString("/home"));
    }

    // A reprint still running when the page closes ends without touching it.
    void closedPageIsLeftAlone() {
        HistoryBooth f(
            "zh",
            {R"({"content": [{"resultId": "1", "drawId": "d1", "imageUrl": "/files/h1.jpg"}]})"});
        f.connectPrinter();
        HardwareProviderTestAccess::setDetails(f.booth.hardware, std::nullopt, std::nullopt, true,
                                               std::nullopt);
        // Holding the print makes sure the page closes in the middle of the reprint and not after
        // it.
        f.printer.hold();
        HistoryScreen* screen = f.open();
        QTest::mouseClick(screen->cards().first()->reprintButton(), Qt::LeftButton);
        QVERIFY(f.booth.runUntil([&] { return f.printer.calls().size() == 1; }));
        f.booth.router().go(QStringLiteral("/home"));
        f.booth.settle();
        f.printer.release();
        // Both conditions are awaited together: the report shows that the work was carried to its
        // end, and the empty folder that its download was cleaned up, even with the page gone.
        QVERIFY(f.booth.runUntil([&] {
            return f.booth.api.backend.requestCount(kCollect) == 1 && reprintFiles().isEmpty();
        }));
        f.booth.settle(0);
        // The guest has left the page, so a notice about it would turn up on the home screen.
        QVERIFY(f.snacks.isEmpty());
        QCOMPARE(reprintFiles(), QStringList());
    }

    // The style's clip code reaches the printer as the cut mode every print
    // flow uses, never as the code itself.
    void reprintCutMode_data() {
        QTest::addColumn<QString>("style");  // "-": the record has none
        QTest::addColumn<QString>("cutMode");
        QTest::newRow("code 2") << R"({"clipType": {"code": 2}})"
                                << "TWO_INCH_CUT";
        // The code may arrive as text. "3" is understood like a number and gives a different mode
        // from code 2.
        QTest::newRow("code 3 as text") << R"({"clipType": {"code": "3"}})"
                                        << "HORIZONTAL_HALF";
        // Here the clip type is a bare word, not an object with a code, and it leads to the same
        // mode as code 2.
        QTest::newRow("VERTICAL") << R"({"clipType": "VERTICAL"})"
                                  << "TWO_INCH_CUT";
        // Code 1 asks for no special cut, so the printer gets an absent value, neither an empty
        // text nor the number.
        QTest::newRow("code 1") << R"({"clipType": {"code": 1}})"
                                << "-";
        QTest::newRow("no style") << "-"
                                  << "-";
    }
    void reprintCutMode() {
        QFETCH(QString, style);
        QFETCH(QString, cutMode);
        HistoryBooth f;
        f.connectPrinter("DNP");
        HardwareProviderTestAccess::setDetails(f.booth.hardware, std::nullopt, std::nullopt, true,
                                               std::nullopt);
        HistoryScreen* screen = f.open();
        Json item = Json::object({{"resultId", "r-cut"},
                                  {"drawId", "d-cut"},
                                  {"imageUrl", f.url("/files/h1.jpg").toStdString()}});
        // "-" leaves the style out of the record entirely, which is not the same as an empty or
        // null style.
        if (style != "-") item["style"] = parse(style);
        QVERIFY(f.reprint(screen, item));
        QCOMPARE(f.printer.calls().size(), 1);
        QCOMPARE(f.printer.calls().first().cutMode,
                 cutMode == "-" ? std::nullopt : std::optional<QString>(cutMode));
    }

    // The page closes while the printer works and the printer then answers
    // busy: the reprint still goes to the cloud queue, touching nothing of
    // the closed page.
    void aBusyAnswerAfterThePageClosedGoesToTheCloud() {
        HistoryBooth f(
            "zh",
            {R"({"content": [{"resultId": "1", "drawId": "d1", "imageUrl": "/files/h1.jpg"}]})"});
        f.connectPrinter();
        HardwareProviderTestAccess::setDetails(f.booth.hardware, std::nullopt, std::nullopt, true,
                                               std::nullopt);
        f.printer.hold();
        // The message carries the word for busy, so it is read as a reason to use the cloud and
        // not as a failed print.
        f.printer.answerError(QStringLiteral("打印机正忙，请稍后重试"));
        // A QPointer turns null when the page is deleted, so the test can tell a destroyed page
        // from one that is merely hidden.
        QPointer<HistoryScreen> screen = f.open();
        QTest::mouseClick(screen->cards().first()->reprintButton(), Qt::LeftButton);
        QVERIFY(f.booth.runUntil([&] { return f.printer.calls().size() == 1; }));
        f.booth.router().go(QStringLiteral("/home"));
        f.booth.settle();
        // The printer may answer only after the page is really destroyed. Released earlier, the
        // reprint could still finish with the page alive and prove nothing.
        QVERIFY(f.booth.runUntil([&] { return !screen; }));
        f.printer.release();
        QVERIFY(f.booth.runUntil([&] {
            return f.booth.api.backend.requestCount(kSubmit) == 1 && reprintFiles().isEmpty();
        }));
        f.booth.settle(0);
        LUMORA_COMPARE_JSON(f.booth.api.backend.requestsTo(kSubmit).first().json,
                            Json::object({{"resultId", "1"}, {"drawId", "d1"}, {"printPages", 1}}));
        QVERIFY(f.snacks.isEmpty());
        QCOMPARE(f.booth.router().currentPath(), QString("/home"));
    }

    // Opening the page with no list: a spinner, then the empty text; a
    // failed first page keeps the booth's own records.
    void emptyAndFailedPages() {
        // The first visit gets an empty list and every later request a refusal, so the second
        // visit tests the failure.
        HistoryBooth f("en", {QStringLiteral(R"({"content": [], "cursor": "nomore"})")},
                       {LoopbackReply::envelope(500, "down")});
        HistoryScreen* screen = f.open();
        QCOMPARE(screen->body(), HistoryScreen::Body::empty);
        QVERIFY(!screen->loadMoreButton()->isVisible());
        f.booth.router().go(QStringLiteral("/home"));
        f.booth.settle();
        GenerationResult offline;
        // The file does not exist, and the record is listed all the same. Only its picture ends up
        // as failed.
        offline.imageUrl = QStringLiteral("/nowhere/offline.jpg");
        offline.resultId = QStringLiteral("offline.jpg");
        offline.drawId = QStringLiteral("offline_draw");
        offline.isLocal = true;
        f.booth.wedding.addRecentResult(offline.toJson());
        screen = f.open();
        QCOMPARE(screen->body(), HistoryScreen::Body::grid);
        // The offline record keeps the page on its grid, so the failed request does not empty it.
        QCOMPARE(screen->cards().size(), 1);
        QCOMPARE(f.booth.wedding.errorMessage(), std::optional<QString>("down"));
        QVERIFY(f.booth.runUntil([&] { return !screen->cards().first()->picture()->isLoading(); }));
        QCOMPARE(screen->cards().first()->picture()->state(), NetworkPicture::State::failed);
    }

    // A page that does not come leaves the list as it was, and the guest
    // is told in red: the session holder's text, or the page's own when it
    // has none.
    void failedPageIsTold_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("page");  // which page fails: "first" or "more"
        QTest::addColumn<QString>("answer");
        // For a dropped connection the wording comes from lower layers, so the row does not fix it
        // and the session's own message is compared instead.
        QTest::addColumn<QString>("told");  // "-": the session holder's text of the failure
        QTest::newRow("zh, more, refused with a message")
            << "zh"
            << "more"
            << R"({"code": 500, "message": "服务维护中"})"
            << "服务维护中";
        QTest::newRow("zh, more, refused without one") << "zh"
                                                       << "more"
                                                       << R"({"code": 500})"
                                                       << "获取历史记录失败";
        QTest::newRow("en, more, refused without one") << "en"
                                                       << "more"
                                                       << R"({"code": 500})"
                                                       << "Failed to load history";
        QTest::newRow("en, more, unreachable") << "en"
                                               << "more"
                                               << "unreachable"
                                               << "-";
        QTest::newRow("zh, first, unreachable") << "zh"
                                                << "first"
                                                << "unreachable"
                                                << "-";
        QTest::newRow("en, first, refused without one") << "en"
                                                        << "first"
                                                        << R"({"code": 1, "message": ""})"
                                                        << "Failed to load history";
    }
    void failedPageIsTold() {
        QFETCH(QString, language);
        QFETCH(QString, page);
        QFETCH(QString, answer);
        QFETCH(QString, told);
        // A dropped connection and a refusal take different ways to the guest: the first has no
        // body to read a message from, the second may carry an empty one or none.
        const LoopbackReply failure =
            answer == "unreachable"
                ? LoopbackReply::withFault(LoopbackReply::Fault::CloseWithoutAnswer)
                : LoopbackReply::json(parse(answer));
        // The cursor is not "nomore", so the page shows Load More and has something to ask for
        // next.
        const QStringList pages{recordsPage(2, "c-2")};
        HistoryBooth f(language, pages, {failure});
        // The two kinds differ in what sends the second request: coming back to the page, or
        // pressing Load More. The failure is scripted second, so either way it is that request
        // that fails.
        if (page == "first") {
            // The list the booth holds from an earlier visit.
            f.open();
            f.booth.router().go(QStringLiteral("/home"));
            f.booth.settle();
            // Notices of the first visit are dropped so that the count of one below belongs to the
            // failed visit.
            f.snacks.clear();
        }
        HistoryScreen* screen = f.open();
        if (page == "first") {
            QVERIFY(f.booth.runUntil([&] {
                return f.booth.api.backend.requestCount(kPrintable) >= 2 &&
                       !f.booth.wedding.isLoadingHistory();
            }));
            f.booth.settle(0);
        } else {
            // The page that loaded well gave no notice, so the one counted later comes from the
            // press on Load More.
            QCOMPARE(f.snacks.size(), 0);
            QTest::mouseClick(screen->loadMoreButton(), Qt::LeftButton);
            QVERIFY(f.booth.runUntil([&] {
                return f.booth.api.backend.requestCount(kPrintable) >= 2 &&
                       !f.booth.wedding.isLoadingHistory();
            }));
            f.booth.settle(0);
        }
        QCOMPARE(screen->cards().size(), 2);
        QCOMPARE(screen->cards()[1]->chipText(), QString("#D902"));
        // The pager has to stay usable after a failure, since it is how the guest tries again.
        QVERIFY(screen->loadMoreButton()->isVisible() && screen->loadMoreButton()->isEnabled());
        QCOMPARE(f.snacks.size(), 1);
        // The fallback "?" makes the comparison fail if the session holds no message, where an
        // empty text might match an empty notice.
        const QString expected = told == "-" ? f.booth.wedding.errorMessage().value_or("?") : told;
        QVERIFY(!expected.isEmpty());
        QCOMPARE(f.snacks.first().text, expected);
        QCOMPARE(f.snacks.first().tone, SnackBarTone::error);
        // The signal alone shows only that a notice was asked for; this checks that it is also the
        // one on screen.
        QCOMPARE(f.booth.overlay().currentSnackBarText(), expected);
    }

    // The notice of a failed page leaves the pager free to press again.
    void failedPageLeavesThePagerFree_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("zh") << "zh";
        QTest::newRow("en") << "en";
    }
    void failedPageLeavesThePagerFree() {
        QFETCH(QString, language);
        // Eight records fill enough rows for the grid to scroll, which the placement of the button
        // below depends on.
        HistoryBooth f(language, {recordsPage(8, "c-2")},
                       {LoopbackReply::envelope(500, "服务维护中")});
        HistoryScreen* screen = f.open();
        QVERIFY(screen->loadMoreButton()->isVisible());
        // Puts the button where the notice would normally appear. Anywhere else the two could not
        // overlap, and the test would pass without showing anything.
        scrollToAboveBottom(screen, screen->loadMoreButton(), 60);
        QTest::mouseClick(screen->loadMoreButton(), Qt::LeftButton);
        QVERIFY(f.booth.runUntil([&] { return !f.snacks.isEmpty(); }));
        f.booth.settle(0);
        // The helper returns a description of what is wrong, or an empty text, so a failure prints
        // its own reason.
        const QString problem = snackBarProblem(f.booth.overlay(), screen->loadMoreButton());
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QVERIFY(!saveScreenshot(f.booth.app.get(), "history_failed_page_" + language).isEmpty());
    }

    // The notice of a reprint leaves every Reprint button in view free, the
    // pressed one at the bottom edge included.
    void reprintNoticeLeavesTheButtonsFree_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("zh") << "zh";
        QTest::newRow("en") << "en";
    }
    void reprintNoticeLeavesTheButtonsFree() {
        QFETCH(QString, language);
        HistoryBooth f(language, {recordsPage(8, "nomore")});
        HistoryScreen* screen = f.open();
        for (HistoryCard* card : screen->cards())
            QVERIFY(f.booth.runUntil([&] { return !card->picture()->isLoading(); }));
        f.connectPrinter();
        HardwareProviderTestAccess::setDetails(f.booth.hardware, std::nullopt, std::nullopt, true,
                                               std::nullopt);
        // The card in the middle of the last row, its button where the bar
        // would rest.
        HistoryCard* card = screen->cards()[7];
        // The eighth card is the last one, so the grid may reach the end of its range here, and
        // the notice has to leave room even then.
        scrollToAboveBottom(screen, card->reprintButton(), 60);
        QTest::mouseClick(card->reprintButton(), Qt::LeftButton);
        // Success is announced before the backend has been told, so the card is awaited too.
        // Otherwise the button would still be in its submitting state.
        QVERIFY(f.booth.runUntil([&] { return !f.snacks.isEmpty() && !card->isSubmitting(); }));
        f.booth.settle(0);
        QCOMPARE(f.snacks.first().tone, SnackBarTone::success);
        const QString problem = snackBarProblem(f.booth.overlay(), card->reprintButton());
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        // The bar's place is read once everything has settled and is then compared with each
        // card's button, not just the pressed one.
        const QRect bar = f.booth.overlay().currentSnackBarGeometry();
        for (HistoryCard* other : screen->cards())
            QVERIFY(!shownRectIn(other->reprintButton(), f.booth.app.get()).intersects(bar));
        QVERIFY(!saveScreenshot(f.booth.app.get(), "history_reprint_sent_" + language).isEmpty());
    }

    void screenshots_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("zh") << "zh";
        QTest::newRow("en") << "en";
    }
    void screenshots() {
        QFETCH(QString, language);
        QString page = R"({"content": [)";
        for (int i = 1; i <= 8; ++i) {
            // The third placeholder takes the comma between records. It is left out after the
            // eighth, because JSON allows none before the closing bracket.
            page +=
                QString(
                    R"({"resultId": "%1", "drawId": "D%1", "coverUrl": "/files/h1.jpg", "imageUrl": "/files/h1.jpg",
                              "createTime": "2026-03-07 21:%2"}%3)")
                    .arg(900 + i)
                    .arg(10 + i)
                    .arg(i < 8 ? "," : "");
        }
        // A cursor other than "nomore" keeps Load More on the page, which the last picture needs.
        page += R"(], "cursor": "c-2"})";
        {
            // No page is scripted and the only reply never comes, so the page stays on its loading
            // state for the picture.
            HistoryBooth f(language, {},
                           {LoopbackReply::withFault(LoopbackReply::Fault::NeverAnswer)});
            // The steps of open() are written out here because open() waits for loading to end,
            // which never happens in this block.
            f.booth.router().go(QStringLiteral("/history"));
            f.booth.settle();
            auto* screen = f.booth.screen<HistoryScreen>();
            QVERIFY(f.booth.runUntil([&] { return f.booth.wedding.isLoadingHistory(); }));
            f.booth.settle(0);
            QCOMPARE(screen->body(), HistoryScreen::Body::loading);
            QVERIFY(!saveScreenshot(f.booth.app.get(), "history_loading_" + language).isEmpty());
        }
        {
            HistoryBooth f(language);
            f.open();
            QVERIFY(!saveScreenshot(f.booth.app.get(), "history_empty_" + language).isEmpty());
        }
        {
            HistoryBooth f(language, {page});
            HistoryScreen* screen = f.open();
            for (HistoryCard* card : screen->cards())
                QVERIFY(f.booth.runUntil([&] { return !card->picture()->isLoading(); }));
            f.connectPrinter();
            HardwareProviderTestAccess::setDetails(f.booth.hardware, std::nullopt, std::nullopt,
                                                   true, std::nullopt);
            // With the printer held, the second card keeps its submitting look, so one picture
            // shows both states of the button.
            f.printer.hold();
            QTest::mouseClick(screen->cards()[1]->reprintButton(), Qt::LeftButton);
            QVERIFY(f.booth.runUntil([&] { return f.printer.calls().size() == 1; }));
            f.booth.settle(0);
            QVERIFY(screen->cards()[1]->isSubmitting());
            QVERIFY(!saveScreenshot(f.booth.app.get(), "history_grid_" + language).isEmpty());

            // The mode is switched before the focus moves, so that the button takes the focus as
            // it would for a guest using keys.
            InputModality::instance().setMode(InputModality::Mode::keyboard);
            KeyboardNavigation::focusControl(screen->loadMoreButton(), Qt::TabFocusReason);
            QTest::qWait(350);  // the focus look eases in on Qt's own timer
            QCOMPARE(QApplication::focusWidget(), screen->loadMoreButton());
            QVERIFY(!saveScreenshot(f.booth.app.get(), "history_loadmore_" + language).isEmpty());
            // The held reprint is let go and awaited inside the block, so it ends while the booth
            // it works with still exists.
            f.printer.release();
            QVERIFY(f.booth.runUntil([&] { return !screen->cards()[1]->isSubmitting(); }));
        }
    }
};

LUMORA_TEST_MAIN(TstHistoryScreen)
#include "tst_history_screen.moc"
