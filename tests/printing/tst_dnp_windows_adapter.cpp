/*
 * Exercises a printer driver's status, printing, cutter and listing calls, comparing its answers
 * with the jobs a private print server took and the calls a recording vendor library saw. Server,
 * library and hardware service are built once for the class; queues, library settings and
 * requested delays are put back before each test. A test usually sets the library's answers or the
 * queue's state, makes a driver with a printer selected, and awaits its coroutines on the fake
 * clock. It then reads what was left behind: jobs, recorded calls, port number and log lines.
 */
#include <QFileInfo>
#include <QTest>

#include "platform/print_spooler.h"
#include "printing/dnp_windows_adapter.h"
#include "printing/printer_messages.h"
#include "printing_fixture.h"
#include "support/test_main.h"

using namespace PrintingFixture;

// The DNP driver against a private CUPS server and the test build of the
// status library stand-in.
class TestDnpWindowsAdapter : public QObject {
    Q_OBJECT

    std::unique_ptr<TempHome> m_home;
    // Null until initTestCase builds it. Tests stop standard queues and set state reasons on them
    // without undoing it; init puts those queues back before the next test, while a queue a test
    // adds itself has to be removed by that test.
    std::unique_ptr<PrivateCups> m_cups;
    std::unique_ptr<VendorStat> m_vendor;
    // Drivers are constructed from a reference to this service. Each driver is local to its test,
    // so it is gone before cleanupTestCase resets the service.
    std::unique_ptr<HardwareService> m_hardware;
    FakeClock m_clock;
    QTemporaryDir m_files;
    QString m_photo;

    // Drives one coroutine to its end on the fake clock and hands back its result, so a test body
    // can use a driver call like an ordinary function. The task is taken by value and moved on,
    // because a coroutine task has a single owner.
    template <typename T>
    T await(QCoro::Task<T> task) {
        return runToEnd(m_clock, std::move(task));
    }

    // A driver with the printer selected.
    std::unique_ptr<DnpWindowsAdapter> driverFor(const QString& printer,
                                                 HardwareService* hardware = nullptr) {
        // Uses the shared service with the complete library unless the test passes its own. A
        // passed service has to outlive the driver, so a test declares it before the driver and
        // lets reverse destruction order do the rest.
        auto driver = std::make_unique<DnpWindowsAdapter>(hardware ? *hardware : *m_hardware);
        // The answer of the selection is dropped here. A selection that failed would show up
        // later, in the status or job checks of the test.
        await(driver->selectPrinter({{"name", printer}}));
        return driver;
    }

    QList<PrivateCups::Job> jobsOf(const QString& queue) {
        // Waits before listing, so the documents have been handled by the time a test reads what
        // the printer received. Tests expecting no new job read the server directly instead, as a
        // stopped queue with a waiting job would not drain.
        m_cups->waitUntilIdle(queue);
        return m_cups->jobs(queue);
    }

private slots:
    void initTestCase() {
        // Comes first so that nothing has been built when the server is not available. The cleanup
        // then resets null pointers, which does nothing.
        PRIVATE_CUPS_OR_SKIP();
        m_home = std::make_unique<TempHome>();
        LogService::instance().init();
        m_clock.install();
        m_cups = std::make_unique<PrivateCups>();
        QVERIFY2(m_cups->start(), qPrintable(m_cups->errorText()));
        QVERIFY2(m_cups->addStandardQueues(), qPrintable(m_cups->errorText()));
        m_vendor = std::make_unique<VendorStat>();
        // The default hardware uses the complete library; the tests for absent or incomplete
        // libraries make a service of their own from another folder.
        m_hardware = hardwareWith(vendorLibraryDir("full"));
        m_photo = writeImage(m_files.path(), "photo.jpg", 1800, 1200);
    }
    void init() {
        // The reset is checked, because a queue left stopped by the previous test would make the
        // next one fail for an unrelated reason.
        QVERIFY2(m_cups->resetStandardQueues(), qPrintable(m_cups->errorText()));
        m_vendor->reset();
        // Delays are counted by value in the copies test, so those requested in earlier tests must
        // not be left in the list.
        m_clock.clearRequestedDelays();
    }
    void cleanupTestCase() {
        // Taken down in reverse of the building order: the hardware service before the library it
        // uses, the server next, and the temporary home last, as it was there before the others.
        m_hardware.reset();
        m_vendor.reset();
        m_cups.reset();
        m_home.reset();
    }

    // The code column is 64 bits wide, so negative codes and large positive ones travel through
    // the table unchanged and can be compared with the raw status at the end.
    void statusFromTheLibrary_data() {
        QTest::addColumn<qint64>("code");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("ready");
        QTest::addColumn<QString>("message");
        QTest::newRow("ready") << qint64(0x10001) << "attached" << true << "Ready";
        // Positive, so attached; but not ready.
        QTest::newRow("paper end") << qint64(0x10008) << "attached" << false << "Paper End (缺纸)";
        // The text shows the low 32 bits of the code in hexadecimal: -1 has all of them set, hence
        // 0xFFFFFFFF. The sign alone already makes the status word "error".
        QTest::newRow("-1") << qint64(-1) << "error" << false << "Unknown Status (0xFFFFFFFF)";
        // The lowest 32-bit value. It shows that status word and readiness are separate results:
        // the code is negative, so the word is "error", and yet isReady is expected to be true.
        QTest::newRow("communication lock")
            << qint64(-2147483648LL) << "error" << true << "Status Receiving Error (通讯错误)";
    }
    void statusFromTheLibrary() {
        QFETCH(qint64, code);
        QFETCH(QString, status);
        QFETCH(bool, ready);
        QFETCH(QString, message);
        // Set before the driver is made, so whatever the driver asks during selection or status
        // already meets these values.
        m_vendor->set("status", code);
        m_vendor->set("media", 42);
        auto driver = driverFor("DNP_DS-RX1HS");
        const std::optional<QVariantMap> answer = await(driver->getStatus());
        QVERIFY(answer);
        QCOMPARE(answer->value("status").toString(), status);
        QCOMPARE(answer->value("isReady").toBool(), ready);
        QCOMPARE(answer->value("message").toString(), message);
        // The code has to come back as it was given, sign included: -1 stays -1 here although its
        // message shows it as 0xFFFFFFFF.
        QCOMPARE(answer->value("rawStatus").toLongLong(), code);
        QCOMPARE(answer->value("remainingMedia").toInt(), 42);
        QCOMPARE(answer->value("brand").toString(), QString("DNP"));
        QCOMPARE(answer->value("productName").toString(), QString("DNP_DS-RX1HS"));
    }

    // The rows differ in nothing but the state reasons put on the queue; no library status is set,
    // so a changed message can come from the queue alone.
    void statusFollowsTheQueue_data() {
        QTest::addColumn<QStringList>("reasons");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("idle") << QStringList{"none"} << "attached"
                              << "Ready";
        QTest::newRow("media empty") << QStringList{"media-empty-error"} << "attached"
                                     << "Paper End (缺纸)";
        QTest::newRow("cover open") << QStringList{"cover-open-warning"} << "attached"
                                    << "Cover Open (上盖打开)";
    }
    void statusFollowsTheQueue() {
        QFETCH(QStringList, reasons);
        QFETCH(QString, status);
        QFETCH(QString, message);
        QVERIFY(m_cups->setStateReasons("DNP_DS820", reasons));
        auto driver = driverFor("DNP_DS820");
        const std::optional<QVariantMap> answer = await(driver->getStatus());
        QVERIFY(answer);
        QCOMPARE(answer->value("status").toString(), status);
        QCOMPARE(answer->value("message").toString(), message);
        // No marker levels on the queue: the counter is unknown.
        QCOMPARE(answer->value("remainingMedia").toInt(), -1);
        // An empty tray or an open cover is reported as state, but the queue still takes jobs.
        // This keeps these rows apart from the stopped queue tested next.
        QVERIFY(PrintSpooler::queueStateNow("DNP_DS820")->takesJobs());
    }

    // A stopped queue is no printer at work, even with jobs waiting in it:
    // not ready with the queue's text, the printer never asked, no job sent
    // there, and the queue left stopped.
    void aStoppedQueueThatStaysStoppedTakesNoJob_data() {
        QTest::addColumn<int>("waiting");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty") << 0 << "Backend failed"
                               << "打印队列已停止: Backend failed";
        QTest::newRow("a job waits") << 1 << "Backend failed"
                                     << "打印队列已停止: Backend failed";
        QTest::newRow("no reason given") << 0 << ""
                                         << "打印队列已停止: Paused";
    }
    void aStoppedQueueThatStaysStoppedTakesNoJob() {
        QFETCH(int, waiting);
        QFETCH(QString, reason);
        QFETCH(QString, message);
        QVERIFY(m_cups->disable("DNP_DS-RX1HS", reason));
        // Submitted after the queue was stopped, so the job stays where it is; on a running queue
        // it would be printed before the status is asked.
        for (int i = 0; i < waiting; ++i) QVERIFY(m_cups->submitJob("DNP_DS-RX1HS", "waiting") > 0);
        auto driver = driverFor("DNP_DS-RX1HS");
        const std::optional<QVariantMap> answer = await(driver->getStatus());
        QVERIFY(answer);
        QCOMPARE(answer->value("status").toString(), QString("attached"));
        QCOMPARE(answer->value("isReady").toBool(), false);
        QCOMPARE(answer->value("message").toString(), message);
        QCOMPARE(answer->value("queueStopped").toBool(), true);
        // The job is tried although the status already said no: printImage must refuse by itself,
        // with the same text, and not rely on the caller having looked at the status.
        const QVariantMap result = await(driver->printImage(m_photo, "DNP", 1, std::nullopt));
        QCOMPARE(result.value("status").toString(), QString("error"));
        QCOMPARE(result.value("message").toString(), message);
        // The count equals the jobs the test put there, 0 or 1, so the refused print added none
        // and the waiting one was not removed.
        QCOMPARE(m_cups->jobs("DNP_DS-RX1HS").size(), waiting);
        QVERIFY(m_vendor->calls().isEmpty());
        QVERIFY(logContains(
            "[DNP-Windows] ⚠️ 打印队列已停止，不发送任务: DNP_DS-RX1HS"));
        QCOMPARE(m_cups->printerAttribute("DNP_DS-RX1HS", "printer-state"), QString("stopped"));
    }

    // Jobs on their way to the printer keep the status library away; held
    // ones (not the booth's, put on hold; or one whose document never came)
    // print nothing, so the library is asked and tells what it sees.
    void onlyLiveJobsKeepTheLibraryAway_data() {
        // The jobs column selects how the queue is filled in the test body: "live" for one job
        // printing and one behind it, "held" for a job on hold, and any other word for a job
        // without its document.
        QTest::addColumn<QString>("jobs");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("ready");
        QTest::addColumn<QString>("message");
        QTest::newRow("one printing, one waiting")
            << "live" << false << true << "正在发送数据 (2 个任务)...";
        QTest::newRow("held, paper out") << "held" << true << false << "Paper End (缺纸)";
        QTest::newRow("without its document, paper out")
            << "incoming" << true << false << "Paper End (缺纸)";
    }
    void onlyLiveJobsKeepTheLibraryAway() {
        QFETCH(QString, jobs);
        QFETCH(bool, asked);
        QFETCH(bool, ready);
        QFETCH(QString, message);
        // A queue of its own, because its backend has to hang: a job sent to it stays in
        // processing for as long as the test looks at it.
        const QString queue = QStringLiteral("DNP_Held");
        QVERIFY(m_cups->addTestQueue(queue, PrivateCups::TestBackend::hang));
        if (jobs == "live") {
            const int printing = m_cups->submitJob(queue, "printing");
            // The server works in its own time, so the first job is watched until it is really
            // printing. Asking earlier could find both jobs merely pending, which is not the case
            // the row describes.
            QVERIFY(waitReal(
                [&] { return m_cups->jobAttribute(printing, "job-state") == "processing"; }));
            QVERIFY(m_cups->submitJob(queue, "waiting") > 0);
        } else if (jobs == "held") {
            QVERIFY(m_cups->submitHeldJob(queue, "held") > 0);
        } else {
            QVERIFY(m_cups->createJobWithoutDocument(queue, "incoming") > 0);
        }
        // The library would report paper out in each row. The live row expects ready all the same,
        // so it passes only when the driver did not use the library's answer.
        m_vendor->set("status", PrinterStatusCode::paperEnd);
        auto driver = driverFor(queue);
        const std::optional<QVariantMap> answer = await(driver->getStatus());
        // Jobs and queue are removed before the answer is checked, because a failing check returns
        // from the test at once. A queue left over would also upset listsTheDnpQueues, which
        // expects exactly two names.
        QVERIFY(m_cups->cancelAllJobs());
        QVERIFY(m_cups->removeQueue(queue));
        QVERIFY(answer);
        QCOMPARE(answer->value("status").toString(), QString("attached"));
        QCOMPARE(answer->value("isReady").toBool(), ready);
        QCOMPARE(answer->value("message").toString(), message);
        const QStringList called = m_vendor->functions();
        if (asked) {
            // Either status function counts as asking, since which one is used depends on the mode
            // the port opened in.
            QVERIFY2(called.contains("GetStatus") || called.contains("CvGetStatus"),
                     qPrintable(called.join(", ")));
        } else {
            QCOMPARE(called, QStringList());
            // The number given for the media when the library was not asked: neither the -1 of an
            // unknown counter nor a value read from the printer.
            QCOMPARE(answer->value("remainingMedia").toInt(), 999);
        }
    }

    // Without a selection the status is an empty optional rather than a map with an error, while a
    // print does give an error map whose message says that no printer is selected.
    void noSelectionNoStatus() {
        DnpWindowsAdapter driver(*m_hardware);
        QVERIFY(!await(driver.getStatus()));
        QCOMPARE(
            await(driver.printImage(m_photo, "DNP", 1, std::nullopt)).value("message").toString(),
            QString("未选择 DNP 打印机"));
    }

    // Copies are sent as separate jobs with a pause of 500 ms between them: three copies need two
    // pauses, with none before the first or after the last. The titles end in _1, _2 and _3 in the
    // order of the jobs.
    void threeCopiesAreThreeDocumentsWithTwoPauses() {
        auto driver = driverFor("DNP_DS-RX1HS");
        const QString photo = writePhoto(m_files.path(), "portrait.jpg", 1200, 1800);
        const QVariantMap result = await(driver->printImage(photo, "DNP", 3, std::nullopt));
        QCOMPARE(result.value("status").toString(), QString("success"));
        const QList<PrivateCups::Job> jobs = jobsOf("DNP_DS-RX1HS");
        QCOMPARE(jobs.size(), 3);
        for (int n = 1; n <= 3; ++n) {
            QVERIFY2(jobs[n - 1].title.startsWith("DNP_Print_") &&
                         jobs[n - 1].title.endsWith(QString("_%1").arg(n)),
                     qPrintable(jobs[n - 1].title));
        }
        QCOMPARE(m_clock.requestedDelays().count(500), 2);
        // What the printer received: one page of the prepared bitmap.
        const QString received =
            keepOutput(m_cups->receivedDocument(jobs.first().id), "dnp_copy_1.pdf");
        // One page in the first job shows that the copies were not also multiplied inside the
        // document.
        QCOMPARE(pdfPageSizes(received).size(), 1);
        QVERIFY(!renderFirstPage(received, 40).isEmpty());
    }

    // The last column is a line the log must contain, which tells a supported cut, a fallback and
    // a job without a cut apart. The latter two send the same mode 0 to the printer.
    void cutterFollowsTheCutTable_data() {
        QTest::addColumn<QString>("printer");
        QTest::addColumn<QString>("cutMode");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("rx1 cuts") << "DNP_DS-RX1HS"
                                  << "TWO_INCH_CUT" << 120
                                  << "✂️ 物理切刀配置结果: true";
        QTest::newRow("ds820 falls back")
            << "DNP_DS820"
            << "TWO_INCH_CUT" << 0
            << "⚠️ "
               "降级处理机制：当前打印机[DNP_DS820]物理上不支持或未定义对裁剪模式"
               "[TWO_INCH_CUT]的支持。";
        QTest::newRow("no cut asked") << "DNP_DS-RX1HS"
                                      << "" << 0 << "✂️ 任务未请求裁剪 (cutMode=null)";
    }
    void cutterFollowsTheCutTable() {
        QFETCH(QString, printer);
        QFETCH(QString, cutMode);
        QFETCH(int, mode);
        QFETCH(QString, logLine);
        auto driver = driverFor(printer);
        // The table marks "no cut" with an empty text, while the driver takes an absent optional
        // for it, so the text is converted here.
        const std::optional<QString> cut =
            cutMode.isEmpty() ? std::nullopt : std::optional<QString>(cutMode);
        QCOMPARE(await(driver->printImage(m_photo, "DNP", 1, cut)).value("status").toString(),
                 QString("success"));
        const QList<VendorCall> cutter = m_vendor->callsOf("SetCutterMode");
        // One call is expected in each row, also without a cut: the cutter is then told 0 instead
        // of being left as it was.
        QCOMPARE(cutter.size(), 1);
        QCOMPARE(cutter.first().arguments, QString("%1, %2").arg(driver->portNumber()).arg(mode));
        QVERIFY2(logContains(logLine), qPrintable(logLine));
    }

    // Lists the exact library calls of a status query made after a print. The first one shows
    // which mode the driver remembered, and the port is initialized again even though the print
    // had opened it.
    void cvModeIsKeptForLaterQueries_data() {
        QTest::addColumn<bool>("standardFails");
        QTest::addColumn<QStringList>("statusCalls");
        QTest::newRow("standard opens")
            << false << QStringList{"PortInitialize", "GetStatus", "GetMediaCounter_R"};
        QTest::newRow("only cv opens")
            << true << QStringList{"CvInitialize", "CvGetStatus", "GetMediaCounter_R"};
    }
    void cvModeIsKeptForLaterQueries() {
        QFETCH(bool, standardFails);
        QFETCH(QStringList, statusCalls);
        // A negative result from opening a port means failure. With the standard way failing, the
        // other one is left to open the port.
        if (standardFails) m_vendor->set("port.standard", -3);
        auto driver = driverFor("DNP_DS-RX1HS");
        QVERIFY(driver->preferCv());  // before the first job
        QCOMPARE(
            await(driver->printImage(m_photo, "DNP", 1, std::nullopt)).value("status").toString(),
            QString("success"));
        // The print settles the mode: where the standard way opened, the initial preference turns
        // false; where it failed, the preference stays true.
        QCOMPARE(driver->preferCv(), standardFails);
        QVERIFY(driver->portNumber() >= 0);
        // The reset clears the recorded calls and the settings together, so the failure has to be
        // set once more. Otherwise the second row would find a working standard port.
        m_vendor->reset();
        if (standardFails) m_vendor->set("port.standard", -3);
        QVERIFY(await(driver->getStatus()));
        QCOMPARE(m_vendor->functions(), statusCalls);
    }

    // The two error numbers differ, so the log line shows which attempt it reports: -7 belongs to
    // the cv way. The driver's own port number must be -1 afterwards, as keeping -5 or -7 could
    // pass for a port later.
    void aFailedPortIsNeverTakenForAnOpenOne() {
        m_vendor->set("port.standard", -5);
        m_vendor->set("port.cv", -7);
        auto driver = driverFor("DNP_DS-RX1HS");
        // The cutter cannot be set, the page is printed all the same.
        QCOMPARE(
            await(driver->printImage(m_photo, "DNP", 1, "TWO_INCH_CUT")).value("status").toString(),
            QString("success"));
        QCOMPARE(driver->portNumber(), -1);
        QVERIFY(m_vendor->callsOf("SetCutterMode").isEmpty());
        QVERIFY(logContains("❌ 所有初始化模式均失败 (PortNum=-7)"));

        // The same driver is used again with working ports. Nothing about the earlier failure may
        // be remembered: this print opens the port and sets the cutter, using the number it then
        // got.
        m_vendor->reset();
        QCOMPARE(
            await(driver->printImage(m_photo, "DNP", 1, "TWO_INCH_CUT")).value("status").toString(),
            QString("success"));
        QCOMPARE(m_vendor->callsOf("PortInitialize").size(), 1);
        const QList<VendorCall> cutter = m_vendor->callsOf("SetCutterMode");
        QCOMPARE(cutter.size(), 1);
        QVERIFY(driver->portNumber() >= 0);
        QCOMPARE(cutter.first().arguments, QString("%1, 120").arg(driver->portNumber()));
    }

    // The port stays open as long as the selected printer is the same, whichever key names it, and
    // is given up when another one is selected.
    void selectingAnotherPrinterClosesThePort() {
        auto driver = driverFor("DNP_DS-RX1HS");
        QVERIFY(await(driver->ensureLibrary("DNP_DS-RX1HS")));
        const qint32 port = driver->portNumber();
        QVERIFY(port >= 0);
        // Selected by productName instead of name, but it resolves to the same printer, so the
        // open port is kept.
        QVERIFY(await(driver->selectPrinter({{"productName", "DNP_DS-RX1HS"}})));
        QCOMPARE(driver->portNumber(), port);
        m_vendor->reset();
        QVERIFY(await(driver->ensureLibrary("DNP_DS-RX1HS")));
        // With the port open, ensureLibrary has nothing left to do. The calls were cleared just
        // before, so one new call would show here.
        QVERIFY(m_vendor->calls().isEmpty());
        QVERIFY(await(driver->selectPrinter({{"name", "DNP_DS820"}})));
        QCOMPARE(driver->portNumber(), -1);
        QCOMPARE(driver->selectedPrinter(), std::optional<QString>("DNP_DS820"));
    }

    void withoutACompleteLibraryStatusFailsAndPagesStillPrint_data() {
        QTest::addColumn<QString>("variant");
        QTest::newRow("no library") << "none";
        // All nine functions must be there; this one lacks one never called.
        QTest::newRow("incomplete library") << "partial";
    }
    void withoutACompleteLibraryStatusFailsAndPagesStillPrint() {
        QFETCH(QString, variant);
        // Declared before the driver, which refers to it; locals are destroyed in reverse order,
        // so the driver goes first.
        auto hardware = hardwareWith(vendorLibraryDir(variant.toLatin1().constData()));
        auto driver = driverFor("DNP_DS-RX1HS", hardware.get());
        const std::optional<QVariantMap> status = await(driver->getStatus());
        QVERIFY(status);
        QCOMPARE(status->value("status").toString(), QString("error"));
        // A missing library is an error map with a message, not an empty optional. The empty
        // answer is what a driver without a selection gives.
        QCOMPARE(status->value("message").toString(), QString("初始化端口失败"));
        QCOMPARE(
            await(driver->printImage(m_photo, "DNP", 1, "TWO_INCH_CUT")).value("status").toString(),
            QString("success"));
        QCOMPARE(jobsOf("DNP_DS-RX1HS").size(), 1);
        // Both rows expect the same line: a library lacking one function is treated like one that
        // is not there, and none of its functions is called.
        QVERIFY(logContains("❌ 无法加载 libCyStat64.so"));
        QVERIFY(logContains("✂️ 物理切刀配置结果: false"));
        QVERIFY(m_vendor->calls().isEmpty());
    }

    // Three ways to miss the library. A relative folder is refused even though it may exist below
    // the current one, a file name may not lead out of its folder, and a name absent from the
    // folder is not looked for elsewhere.
    void libraryComesFromItsOwnFolderOnly_data() {
        QTest::addColumn<QString>("directory");
        QTest::addColumn<QString>("fileName");
        QTest::newRow("relative folder") << "vendorstat/full"
                                         << "libCyStat64.so";
        QTest::newRow("name with a path") << vendorLibraryDir("none") << "../full/libCyStat64.so";
        QTest::newRow("absent from the folder") << vendorLibraryDir("none") << "libCyStat64.so";
    }
    void libraryComesFromItsOwnFolderOnly() {
        QFETCH(QString, directory);
        QFETCH(QString, fileName);
        // The current folder holds the library; it must not matter.
        const QString saved = QDir::currentPath();
        // Makes the current folder the one place where a search by bare name would succeed, so a
        // loader falling back to it would be caught.
        QDir::setCurrent(vendorLibraryDir("full"));
        QString error;
        const VendorLibraryLoader loader(directory);
        const bool loaded = bool(loader.load(fileName, {"PortInitialize"}, &error));
        // Put back before the checks, since a failing check returns at once and later tests would
        // run in the wrong folder.
        QDir::setCurrent(saved);
        QVERIFY(!loaded);
        QVERIFY(!error.isEmpty());
        // The same file name does load from its proper absolute folder, so the refusals above come
        // from where it was looked for, not from a broken library.
        QVERIFY(VendorLibraryLoader(vendorLibraryDir("full"))
                    .load("libCyStat64.so", {"PortInitialize"}, &error));
    }

    void everyLibraryCallRunsOffTheUiThread() {
        auto driver = driverFor("DNP_DS-RX1HS");
        await(driver->printImage(m_photo, "DNP", 1, "TWO_INCH_CUT"));
        await(driver->getStatus());
        const QList<VendorCall> calls = m_vendor->calls();
        // A lower bound, so that the loop cannot pass by having no or hardly any calls to look at.
        QVERIFY(calls.size() >= 5);
        for (const VendorCall& call : calls) {
            QVERIFY2(call.thread != threadId(), qPrintable(call.function));
            // One thread for the library: never two calls at once.
            QCOMPARE(call.thread, calls.first().thread);
        }
    }

    // Two callers get one answer: the second waits for the query already under way instead of
    // starting another.
    void aQueryWhileOneIsPendingJoinsIt() {
        // Slows the library down, so the first query is still pending when the second one starts.
        m_vendor->set("delay_ms", 150);
        auto driver = driverFor("DNP_DS-RX1HS");
        std::optional<QVariantMap> first, second;
        int done = 0;
        // The lambda captures nothing and takes what it needs as parameters: those live in the
        // coroutine, while captures would live in the lambda object. The references point to
        // locals of this test, which outlast both tasks.
        auto ask = [](DnpWindowsAdapter* d, std::optional<QVariantMap>& out,
                      int& count) -> QCoro::Task<> {
            out = co_await d->getStatus();
            ++count;
        };
        auto a = ask(driver.get(), first, done);
        auto b = ask(driver.get(), second, done);
        QVERIFY(m_clock.runUntil([&] { return done == 2; }, 20000));
        QVERIFY(first && second);
        QCOMPARE(first->value("message"), second->value("message"));
        // Two answers but one reading of the counter, which is how the joining can be seen from
        // outside.
        QCOMPARE(m_vendor->callsOf("GetMediaCounter_R").size(), 1);
    }

    void jobFailures_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("message");
        // Only the beginning of the message is compared, as the text goes on after the colon.
        QTest::newRow("missing file") << "missing.jpg"
                                      << "图片文件不存在: ";
        QTest::newRow("not an image") << "notes.jpg"
                                      << "图像处理失败";
    }
    void jobFailures() {
        QFETCH(QString, file);
        QFETCH(QString, message);
        // Plain text under an image's name, so the file exists and passes the first check but
        // cannot be decoded. The other row's file is never written.
        writeBytes(m_files.path(), "notes.jpg", "just some notes");
        auto driver = driverFor("DNP_DS-RX1HS");
        const QString path = m_files.path() + "/" + file;
        const QVariantMap result = await(driver->printImage(path, "DNP", 1, std::nullopt));
        QCOMPARE(result.value("status").toString(), QString("error"));
        QVERIFY2(result.value("message").toString().startsWith(message),
                 qPrintable(result.value("message").toString()));
        QVERIFY(m_cups->jobs("DNP_DS-RX1HS").isEmpty());
    }

    // The driver lists its own brand's queues whatever brand it is asked for, so another brand's
    // name is passed on purpose.
    void listsTheDnpQueues() {
        DnpWindowsAdapter driver(*m_hardware);
        const QList<QVariantMap> printers = await(driver.listPrinters("Canon"));
        QStringList names;
        for (const QVariantMap& p : printers) {
            names << p.value("name").toString();
            QCOMPARE(p.value("brand").toString(), QString("DNP"));
            QCOMPARE(p.value("port").toString(), QString("usb"));
            // The test queues print into files, so the address reported is the queue's device URI:
            // "file:", the output folder, and the queue name with ".raw".
            QCOMPARE(p.value("ip").toString(), "file:" + m_cups->outputDirectory() + "/" +
                                                   p.value("name").toString() + ".raw");
        }
        // Sorted first, so the order in which the server lists its queues does not matter.
        names.sort();
        QCOMPARE(names, QStringList({"DNP_DS-RX1HS", "DNP_DS820"}));
    }
};

LUMORA_TEST_MAIN(TestDnpWindowsAdapter)
#include "tst_dnp_windows_adapter.moc"
