/*
 * Checks the system printer driver at two levels. Printer choice and PDF building are called as
 * static functions and need no server, while the job tests print through a driver object to a
 * private CUPS server and read back the job list and the PDF output. One server and one hardware
 * service are set up for the whole run, and the queues are reset before each test, so the job
 * tests can count jobs from zero. Driver calls are coroutines, which await() runs to their end
 * with the fake clock.
 */
#include <QDir>
#include <QImage>
#include <QTest>

#include "app/app_paths.h"
#include "printing/printer_fault_signal.h"
#include "printing/system_printer.h"
#include "printing_fixture.h"
#include "support/test_main.h"

using namespace PrintingFixture;

// Test data columns are stored by meta type, so addColumn and QFETCH need this declaration. It has
// to stand outside any namespace, because the macro specialises a Qt template.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

BridgePrinter printer(const QString& name, const QString& model = {}, bool isDefault = false) {
    BridgePrinter p;
    p.name = name;
    p.address = name;
    p.model = model;
    p.isDefault = isDefault;
    return p;
}

// Keeps "nothing given" apart from "given but empty": text(nullptr) has no value, text("") holds
// an empty string. The choice rows need both.
std::optional<QString> text(const char* value) {
    return value ? std::optional<QString>(value) : std::nullopt;
}

bool near(double a, double b) { return qAbs(a - b) <= 0.5; }

}  // namespace

// The system printer driver: printer choice, the PDF it builds, and jobs on
// the private CUPS server's cups-pdf queues.
class TestSystemPrinter : public QObject {
    Q_OBJECT

    std::unique_ptr<TempHome> m_home;
    std::unique_ptr<PrivateCups> m_cups;
    // Stays null when there is no server, so a test may dereference it only after
    // PRIVATE_CUPS_OR_SKIP. Drivers are built on a reference to it, so it has to outlive them.
    std::unique_ptr<HardwareService> m_hardware;
    FakeClock m_clock;
    // One folder for the whole run: a file written by one test is still there for the next. No
    // test may create "missing.jpg", which jobFailures expects to be absent.
    QTemporaryDir m_files;

    template <typename T>
    T await(QCoro::Task<T> task) {
        // The task is moved because a coroutine task cannot be copied.
        return runToEnd(m_clock, std::move(task));
    }

    // The job the printer got for the last print, and its cups-pdf output.
    QString lastOutput(const QString& queue, PrivateCups::Job* job = nullptr) {
        // The last job in the list is taken as the newest. Without a job the result is empty and
        // *job is left untouched, so callers check the output before they rely on either.
        const QList<PrivateCups::Job> jobs = m_cups->jobs(queue);
        if (jobs.isEmpty()) return {};
        if (job) *job = jobs.last();
        return m_cups->pdfOutput(jobs.last().id);
    }

private slots:
    void initTestCase() {
        m_home = std::make_unique<TempHome>();
        LogService::instance().init();
        m_clock.install();
        // The choice and PDF tests run without a server; the job tests skip.
        if (!PrivateCups::unavailableReason().isEmpty()) return;
        m_cups = std::make_unique<PrivateCups>();
        QVERIFY2(m_cups->start(), qPrintable(m_cups->errorText()));
        QVERIFY2(m_cups->addStandardQueues(), qPrintable(m_cups->errorText()));
        // Comes last: an early return above leaves both this and, without a server, m_cups null.
        m_hardware = hardwareWith(vendorLibraryDir("full"));
    }
    // Runs before each data row too, not just once per test method. It undoes the queues that
    // statusOfTheSelectedPrinter removes, stops or closes, and jobFailures relies on it to find no
    // jobs although earlier tests have printed.
    void init() {
        if (m_cups) QVERIFY2(m_cups->resetStandardQueues(), qPrintable(m_cups->errorText()));
        // No state holder here ends an outage a refused print opened: each
        // test starts as after a refresh that found the printer ready.
        PrinterFaultSignal::instance().setOutageOpen(false);
    }
    // Takes things down in the reverse order of initTestCase, so the hardware service goes before
    // the server and the home goes last. Resetting a null pointer does nothing, so this also holds
    // for a run without a server.
    void cleanupTestCase() {
        m_hardware.reset();
        m_cups.reset();
        m_home.reset();
    }

    void choosesThePrinter_data() {
        QTest::addColumn<std::optional<QString>>("selected");
        QTest::addColumn<std::optional<QString>>("brand");
        QTest::addColumn<QString>("chosen");
        // The list: Canon, an HP without "hp" in its name, a model-only
        // match, the default Epson.
        QTest::newRow("selected first")
            << text("Canon_SELPHY_CP1500") << text("Epson") << "Canon_SELPHY_CP1500";
        // A selected name that is not in the list is passed over rather than reported. The
        // lower-case "canon" also shows that the brand match ignores case.
        QTest::newRow("selected gone: brand")
            << text("Gone_Printer") << text("canon") << "Canon_SELPHY_CP1500";
        QTest::newRow("brand by name") << text(nullptr) << text("EPSON") << "EPSON_L8050_Series";
        // The name "Studio_One" says nothing of the brand; "Photo Pro" is found inside the model
        // "Photo Pro 9".
        QTest::newRow("brand by model") << text(nullptr) << text("Photo Pro") << "Studio_One";
        // Neither the name nor the empty model contains "HP", so a plain text search would miss
        // this printer and end at the default Epson.
        QTest::newRow("brand by table") << text(nullptr) << text("HP") << "Office_LaserJet";
        // Every string contains the empty string, so an unguarded search would pick the first
        // printer, the Canon. An empty brand has to count as no brand.
        QTest::newRow("empty brand: default") << text(nullptr) << text("") << "EPSON_L8050_Series";
        QTest::newRow("no match: default")
            << text(nullptr) << text("Kodak") << "EPSON_L8050_Series";
    }
    void choosesThePrinter() {
        QFETCH(std::optional<QString>, selected);
        QFETCH(std::optional<QString>, brand);
        QFETCH(QString, chosen);
        // The default stands last on purpose for these rows: a choice that fell back to the first
        // printer would give the Canon and fail.
        const QList<BridgePrinter> printers = {
            printer("Canon_SELPHY_CP1500"), printer("Office_LaserJet"),
            printer("Studio_One", "Photo Pro 9"), printer("EPSON_L8050_Series", {}, true)};
        const std::optional<BridgePrinter> choice =
            SystemPrinter::choosePrinter(printers, selected, brand);
        QVERIFY(choice);
        QCOMPARE(choice->name, chosen);
    }

    void withoutADefaultTheFirstIsChosen() {
        const QList<BridgePrinter> printers = {printer("Alpha"), printer("Beta")};
        QCOMPARE(SystemPrinter::choosePrinter(printers, std::nullopt, std::nullopt)->name,
                 QString("Alpha"));
        // With an empty list even a selected name and a brand give no value, so callers have to
        // check before they dereference.
        QVERIFY(!SystemPrinter::choosePrinter({}, text("Alpha"), text("Epson")));
    }

    void pdfHasOnePagePerCopyTurnedToTheImage_data() {
        QTest::addColumn<QSize>("image");
        QTest::addColumn<int>("copies");
        QTest::addColumn<QString>("page");
        // Sizes are in points, 72 to the inch: 6 x 4 inches is 432 x 288.
        QTest::newRow("landscape, 3 copies") << QSize(600, 400) << 3 << "432 x 288";
        QTest::newRow("portrait") << QSize(400, 600) << 1 << "288 x 432";
        // Only an image wider than it is tall turns the page; equal sides keep it upright.
        QTest::newRow("square is portrait") << QSize(500, 500) << 2 << "288 x 432";
    }
    void pdfHasOnePagePerCopyTurnedToTheImage() {
        QFETCH(QSize, image);
        QFETCH(int, copies);
        QFETCH(QString, page);
        QFile file(writeImage(m_files.path(), "page.jpg", image.width(), image.height()));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const SystemPrintDocument document =
            await(SystemPrinter::buildPdf(file.readAll(), SystemPrinter::photoFormat(), copies));
        const QString pdf = writeBytes(m_files.path(), "built.pdf", document.bytes);
        // The expected list repeats the page once per copy, so one comparison checks both count
        // and size: 2 copies of the square give "288 x 432" twice.
        QCOMPARE(pdfPageSizes(pdf), QStringList(QList<QString>(copies, page)));
        QCOMPARE(document.format.margins(), QMarginsF(0, 0, 0, 0));
    }

    void pdfEmbedsTheImageOnce() {
        QFile file(writeImage(m_files.path(), "noise.png", 1200, 1800, "PNG"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        const qsizetype one =
            SystemPrinter::buildPdfNow(bytes, SystemPrinter::photoFormat(), 1).bytes.size();
        const qsizetype five =
            SystemPrinter::buildPdfNow(bytes, SystemPrinter::photoFormat(), 5).bytes.size();
        // Copies may add page entries but not image data. If one copy takes 1,000,000 bytes, five
        // must stay below 1,100,000; embedding the image per page would come near 5,000,000. This
        // works only while the image makes up nearly all of the PDF.
        QVERIFY2(five < one * 1.1, qPrintable(QString("%1 vs %2").arg(five).arg(one)));
    }

    // The builder itself throws on bytes it cannot decode; printImage turns that into an error
    // result, as jobFailures checks.
    void pdfOfNoImageThrows() {
        QVERIFY_THROWS_EXCEPTION(
            std::exception,
            SystemPrinter::buildPdfNow("not an image", SystemPrinter::photoFormat(), 1));
    }

    void threeLandscapeCopiesAreOneJobOfThreePages() {
        PRIVATE_CUPS_OR_SKIP();
        SystemPrinter driver(*m_hardware);
        QVERIFY(await(driver.selectPrinter({{"name", "Canon_SELPHY_CP1500"}})));
        const QString photo = writePhoto(m_files.path(), "landscape.jpg", 1800, 1200);
        QCOMPARE(
            await(driver.printImage(photo, "Canon", 3, "TWO_INCH_CUT")).value("status").toString(),
            QString("success"));
        PrivateCups::Job job;
        const QString output = lastOutput("Canon_SELPHY_CP1500", &job);
        // Counts the jobs of all queues, so copies sent as separate jobs, or one sent to another
        // printer, would fail here. The cut argument adds no pages either.
        QCOMPARE(m_cups->jobs().size(), 1);
        QVERIFY2(QRegularExpression("^PhotoBooth_\\d+$").match(job.title).hasMatch(),
                 qPrintable(job.title));
        QVERIFY2(!output.isEmpty(), qPrintable(m_cups->errorLog()));
        const QString kept = keepOutput(output, "system_canon_3copies.pdf");
        QCOMPARE(pdfPageSizes(kept), QStringList({"432 x 288", "432 x 288", "432 x 288"}));
        QVERIFY(!renderFirstPage(kept).isEmpty());
        QVERIFY(QFile::exists(photo));  // the caller's file is the caller's
    }

    void epsonJobsPrintOnPortraitA4AndLeaveNoFile() {
        PRIVATE_CUPS_OR_SKIP();
        SystemPrinter driver(*m_hardware);
        const QString photo = writePhoto(m_files.path(), "wide.jpg", 3000, 2000);
        // Listed before printing and compared afterwards, so a temporary file the driver forgets
        // shows up as an extra name.
        const QStringList before = QDir(AppPaths::privateTempDir()).entryList(QDir::Files);
        QCOMPARE(
            await(driver.printImage(photo, "Epson", 1, std::nullopt)).value("status").toString(),
            QString("success"));
        QCOMPARE(QDir(AppPaths::privateTempDir()).entryList(QDir::Files), before);
        const QString output = lastOutput("EPSON_L8050_Series");
        QVERIFY2(!output.isEmpty(), qPrintable(m_cups->errorLog()));
        const QString kept = keepOutput(output, "system_epson_a4.pdf");
        const QStringList pages = pdfPageSizes(kept);
        QCOMPARE(pages.size(), 1);
        const QStringList size = pages.first().split(" x ");
        // A4 is 210 x 297 mm, and 210 / 25.4 * 72 = 595.2756 points. The photo is 3000 x 2000, yet
        // the sheet stays upright, unlike the Canon pages, which turn with the image.
        QVERIFY2(near(size[0].toDouble(), 595.2756) && near(size[1].toDouble(), 841.8898),
                 qPrintable(pages.first()));
        QVERIFY(!renderFirstPage(kept).isEmpty());
    }

    void jobFailures_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("message");
        // Both messages are only the beginning of the expected text, since the test compares with
        // startsWith.
        QTest::newRow("missing") << "missing.jpg"
                                 << "文件不存在: ";
        QTest::newRow("not an image") << "notes.jpg"
                                      << "打印异常: 无法解码图片数据";
    }
    void jobFailures() {
        PRIVATE_CUPS_OR_SKIP();
        QFETCH(QString, file);
        QFETCH(QString, message);
        writeBytes(m_files.path(), "notes.jpg", "notes, not a picture");
        SystemPrinter driver(*m_hardware);
        const QVariantMap result =
            await(driver.printImage(m_files.path() + "/" + file, "Canon", 1, std::nullopt));
        QCOMPARE(result.value("status").toString(), QString("error"));
        QVERIFY2(result.value("message").toString().startsWith(message),
                 qPrintable(result.value("message").toString()));
        QVERIFY(m_cups->jobs().isEmpty());
    }

    void noPrinterAtAll() {
        PRIVATE_CUPS_OR_SKIP();
        // A second server without queues. The shared one has its standard queues at this point, so
        // the expected message comes only if the driver asks the server started here.
        PrivateCups empty;
        QVERIFY2(empty.start(), qPrintable(empty.errorText()));
        SystemPrinter driver(*m_hardware);
        const QString photo = writeImage(m_files.path(), "photo.jpg", 600, 400);
        QCOMPARE(await(driver.printImage(photo, std::nullopt, 1, std::nullopt))
                     .value("message")
                     .toString(),
                 QString("未找到可用打印机"));
    }

    // The status names the printer; a queue stopped or refusing jobs is a
    // printer that is not ready, takes no job, and stays as it is.
    void statusOfTheSelectedPrinter_data() {
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("ready");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("brand");
        const QString canon = "Canon_SELPHY_CP1500";
        QTest::newRow("present") << canon << ""
                                 << "ok" << true << "Windows System Driver Active"
                                 << "Canon";
        QTest::newRow("none selected") << ""
                                       << ""
                                       << "ok" << true << "Windows System Driver Active"
                                       << "";
        // Ready is true here because a missing isReady counts as true below; the loss is told by
        // the status and the message alone.
        QTest::newRow("removed") << canon << "remove"
                                 << "disconnected" << true << "打印机已断开连接"
                                 << "";
        QTest::newRow("stopped") << canon << "stop"
                                 << "ok" << false << "打印队列已停止: Backend failed"
                                 << "Canon";
        // No reason is passed to reject(), unlike the stop row, whose own text comes back after
        // the colon.
        QTest::newRow("rejecting jobs") << canon << "reject"
                                        << "ok" << false << "打印队列已停止: Rejecting Jobs"
                                        << "Canon";
    }
    void statusOfTheSelectedPrinter() {
        PRIVATE_CUPS_OR_SKIP();
        QFETCH(QString, selected);
        QFETCH(QString, change);
        QFETCH(QString, status);
        QFETCH(bool, ready);
        QFETCH(QString, message);
        QFETCH(QString, brand);
        SystemPrinter driver(*m_hardware);
        // Selected while the queue is still intact and changed only afterwards, so the driver has
        // to notice the change when it is asked for the status.
        QVERIFY(await(driver.selectPrinter({{"name", selected}})));
        QCOMPARE(driver.selectedPrinter().has_value(), !selected.isEmpty());
        if (change == "remove") QVERIFY(m_cups->removeQueue(selected));
        if (change == "stop") QVERIFY(m_cups->disable(selected, "Backend failed"));
        if (change == "reject") QVERIFY(m_cups->reject(selected));
        const std::optional<QVariantMap> answer = await(driver.getStatus());
        QVERIFY(answer);
        QCOMPARE(answer->value("status").toString(), status);
        QCOMPARE(answer->value("isReady", true).toBool(), ready);
        QCOMPARE(answer->value("message").toString(), message);
        QCOMPARE(answer->value("brand").toString(), brand);
        if (!brand.isEmpty()) QCOMPARE(answer->value("productName").toString(), selected);
        // A missing key reads as false, so answers that say nothing of the queue pass in the ready
        // rows.
        QCOMPARE(answer->value("queueStopped").toBool(), !ready);
        if (!ready) {
            const QString photo = writeImage(m_files.path(), "stopped.jpg", 600, 400);
            const QVariantMap result = await(driver.printImage(photo, "Canon", 1, std::nullopt));
            QCOMPARE(result.value("status").toString(), QString("error"));
            QCOMPARE(result.value("message").toString(), message);
            // Refused before CUPS took a job: the outage's first refusal
            // carries the printer-fault flag (its one dialog).
            QVERIFY(result.value("printerFault").toBool());
            QVERIFY(m_cups->jobs(selected).isEmpty());
            // Asks CUPS directly after the refused print: the driver must not have restarted or
            // reopened the queue to get its job through.
            QVERIFY(!PrintSpooler::queueStateNow(selected)->takesJobs());
        }
    }

    void listsAndDescribesPrinters() {
        PRIVATE_CUPS_OR_SKIP();
        SystemPrinter driver(*m_hardware);
        // The number of standard queues; it has to change along with addStandardQueues().
        QCOMPARE(await(driver.listPrinters()).size(), 6);
        const QList<QVariantMap> dnp = await(driver.listPrinters("dnp"));
        QCOMPARE(dnp.size(), 2);
        const QList<QVariantMap> epson = await(driver.listPrinters("Epson"));
        QCOMPARE(epson.size(), 1);
        const QVariantMap e = epson.first();
        QCOMPARE(e.value("name").toString(), QString("EPSON_L8050_Series"));
        QCOMPARE(e.value("productName").toString(), QString("EPSON_L8050_Series"));
        QCOMPARE(e.value("brand").toString(), QString("Epson"));
        QCOMPARE(e.value("port").toString(), QString("system"));
        QCOMPARE(e.value("isDefault").toBool(), true);
        // For a system printer "ip" carries the device URI of the queue, not a network address.
        QVERIFY(e.value("ip").toString().startsWith("cups-pdf:/"));
        QVERIFY(e.value("model").toString().contains("CUPS-PDF"));
    }
};

LUMORA_TEST_MAIN(TestSystemPrinter)
#include "tst_system_printer.moc"
