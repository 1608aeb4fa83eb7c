#include <QTest>

#include "printing/citizen_windows_adapter.h"
#include "printing_fixture.h"
#include "support/test_main.h"

using namespace PrintingFixture;

// The Citizen driver against a private CUPS server and the test build of
// the status library stand-in.
class TestCitizenWindowsAdapter : public QObject {
    Q_OBJECT

    std::unique_ptr<TempHome> m_home;
    std::unique_ptr<PrivateCups> m_cups;
    std::unique_ptr<VendorStat> m_vendor;
    std::unique_ptr<HardwareService> m_hardware;
    FakeClock m_clock;
    QTemporaryDir m_files;
    QString m_photo;

    // Fires the fake clock's timers while it waits. An error thrown by the task comes out here; a
    // task still unfinished after 60 seconds of real time ends the whole program through qFatal,
    // not just the current test.
    template <typename T>
    T await(QCoro::Task<T> task) {
        return runToEnd(m_clock, std::move(task));
    }

    // A selection that fails is only warned about, because QVERIFY leaves with a bare return and
    // cannot stand in a function that returns a value. Such a driver is still handed back, so the
    // test fails later at its own checks.
    std::unique_ptr<CitizenWindowsAdapter> driverFor(const QString& printer) {
        auto driver = std::make_unique<CitizenWindowsAdapter>(*m_hardware);
        if (!await(driver->selectPrinter({{"name", printer}})))
            qWarning("%s not selected", qPrintable(printer));
        return driver;
    }

private slots:
    void initTestCase() {
        // Has to be the first step: a skip raised in initTestCase skips every test of the class,
        // before anything has been started.
        PRIVATE_CUPS_OR_SKIP();
        m_home = std::make_unique<TempHome>();
        LogService::instance().init();
        m_clock.install();
        m_cups = std::make_unique<PrivateCups>();
        QVERIFY2(m_cups->start(), qPrintable(m_cups->errorText()));
        QVERIFY2(m_cups->addStandardQueues(), qPrintable(m_cups->errorText()));
        m_vendor = std::make_unique<VendorStat>();
        m_hardware = hardwareWith(vendorLibraryDir("full"));
        m_photo = writeImage(m_files.path(), "photo.jpg", 1200, 1800);
    }
    // Tests remove, stop and reject queues, count library calls and look at requested delays, so
    // anything left over from the test before would falsify the next one.
    void init() {
        QVERIFY2(m_cups->resetStandardQueues(), qPrintable(m_cups->errorText()));
        m_vendor->reset();
        m_clock.clearRequestedDelays();
    }
    void cleanupTestCase() {
        m_hardware.reset();
        m_vendor.reset();
        m_cups.reset();
        m_home.reset();
    }

    void aPrinterIsSelectedOnlyWhenItsPortOpens() {
        auto driver = driverFor("Citizen_CZ-01");
        QCOMPARE(driver->selectedPrinter(), std::optional<QString>("Citizen_CZ-01"));
        QVERIFY(driver->portNumber() >= 0);

        // Makes the next port opening answer -1; the port opened by driverFor above was not
        // affected.
        m_vendor->set("port.standard", -1);
        QVERIFY(!await(driver->selectPrinter({{"name", "Citizen_CY-02"}})));
        QCOMPARE(driver->selectedPrinter(), std::optional<QString>("Citizen_CZ-01"));
        // The failed port is not kept as the selected printer's.
        QCOMPARE(driver->portNumber(), -1);
        QVERIFY(logContains("❌ 初始化失败 (PortNum=-1)"));

        // The old selection opens its port again when next used.
        m_vendor->reset();
        // The reset has dropped both the -1 and the calls logged so far, so the single
        // PortInitialize counted below is the one made here.
        QVERIFY(await(driver->ensureLibrary("Citizen_CZ-01")));
        QVERIFY(driver->portNumber() >= 0);
        QCOMPARE(m_vendor->callsOf("PortInitialize").size(), 1);
        // A choice without a "name" entry is refused, even when it gives the brand.
        QVERIFY(!await(driver->selectPrinter({{"brand", "Citizen"}})));
    }

    void anIncompleteLibraryFailsWithoutCrashing() {
        auto hardware = hardwareWith(vendorLibraryDir("partial"));
        CitizenWindowsAdapter driver(*hardware);
        // The second round shows that a failed load gives the same answers when tried again.
        for (int attempt = 0; attempt < 2; ++attempt) {
            QVERIFY(!await(driver.selectPrinter({{"name", "Citizen_CZ-01"}})));
            QVERIFY(!await(driver.getStatus()));
            QCOMPARE(await(driver.printImage(m_photo, "Citizen", 1, std::nullopt))
                         .value("message")
                         .toString(),
                     QString("未选择 Citizen 打印机"));
        }
        QVERIFY(logContains("❌ 加载 libCZ01Stat64.so 失败: function GetMediaCounter missing"));
        // The missing function is noticed before any of the others is called, so nothing reaches
        // the call log.
        QVERIFY(m_vendor->calls().isEmpty());
    }

    void statusCodes_data() {
        QTest::addColumn<qint64>("code");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("ready");
        QTest::addColumn<QString>("message");
        QTest::newRow("ready") << qint64(0x10001) << "attached" << true << "Ready";
        // A negative code is not an error in itself: this one counts as ready, while -1 below does
        // not. The message shows -1 as 32 bits in hex, 0xFFFFFFFF, but rawStatus keeps the signed
        // number.
        QTest::newRow("communication lock")
            << qint64(-2147483648LL) << "attached" << true << "Ready (Communication Lock)";
        QTest::newRow("paper end") << qint64(0x10008) << "attached" << false << "Paper End (缺纸)";
        QTest::newRow("-1") << qint64(-1) << "error" << false << "Status 0xFFFFFFFF";
    }
    void statusCodes() {
        QFETCH(qint64, code);
        QFETCH(QString, status);
        QFETCH(bool, ready);
        QFETCH(QString, message);
        auto driver = driverFor("Citizen_CZ-01");
        // Set only after the selection, so that the code affects nothing but the status query.
        m_vendor->set("status", code);
        m_vendor->set("media", 7);
        const std::optional<QVariantMap> answer = await(driver->getStatus());
        QVERIFY(answer);
        QCOMPARE(answer->value("status").toString(), status);
        QCOMPARE(answer->value("isReady").toBool(), ready);
        QCOMPARE(answer->value("message").toString(), message);
        QCOMPARE(answer->value("rawStatus").toLongLong(), code);
        QCOMPARE(answer->value("remainingMedia").toInt(), 7);
        QCOMPARE(answer->value("brand").toString(), QString("Citizen"));
    }

    void aPortThatNoLongerOpensIsReported() {
        auto driver = driverFor("Citizen_CZ-01");
        // The port opened well during selection. The expected -4 can only come from getStatus
        // opening it anew, and it arrives as an answer with status "error", not as an empty
        // optional.
        m_vendor->set("port.standard", -4);
        const std::optional<QVariantMap> answer = await(driver->getStatus());
        QVERIFY(answer);
        QCOMPARE(answer->value("status").toString(), QString("error"));
        QCOMPARE(answer->value("message").toString(),
                 QString("portInitialize failed with code: -4"));
        QVERIFY(!answer->value("isReady").toBool());
    }

    // A queue that went away, or takes no jobs, is not asked, and a stopped
    // one stays stopped.
    void aQueueThatTakesNoJobIsNotAsked_data() {
        // The change texts are not run as commands; the test compares them to pick a PrivateCups
        // call, so a new row needs its own branch there.
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("ready");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("asked");
        QTest::newRow("removed") << "lpadmin -x"
                                 << "disconnected" << false << "打印机已断开连接" << false;
        QTest::newRow("stopped") << "cupsdisable"
                                 << "attached" << false << "打印队列已停止: Backend failed"
                                 << false;
        QTest::newRow("rejecting")
            << "cupsreject"
            << "attached" << false << "打印队列已停止: Rejecting Jobs" << false;
    }
    void aQueueThatTakesNoJobIsNotAsked() {
        QFETCH(QString, change);
        QFETCH(QString, status);
        QFETCH(bool, ready);
        QFETCH(QString, message);
        QFETCH(bool, asked);
        auto driver = driverFor("Citizen_CY-02");
        if (change == "lpadmin -x") QVERIFY(m_cups->removeQueue("Citizen_CY-02"));
        if (change == "cupsdisable") QVERIFY(m_cups->disable("Citizen_CY-02", "Backend failed"));
        if (change == "cupsreject") QVERIFY(m_cups->reject("Citizen_CY-02"));
        // Selecting the printer already called the library; without this reset those calls would
        // count as the status query having asked.
        m_vendor->reset();
        const std::optional<QVariantMap> answer = await(driver->getStatus());
        QVERIFY(answer);
        QCOMPARE(answer->value("status").toString(), status);
        QCOMPARE(answer->value("isReady").toBool(), ready);
        QCOMPARE(answer->value("message").toString(), message);
        QCOMPARE(!m_vendor->calls().isEmpty(), asked);
        // Leaves out the removed queue, whose status is "disconnected". For the other two,
        // printing must be refused with the same message as the status and leave no job.
        if (status == "attached" && !ready) {
            const QVariantMap result =
                await(driver->printImage(m_photo, "Citizen", 1, std::nullopt));
            QCOMPARE(result.value("message").toString(), message);
            QVERIFY(m_cups->jobs("Citizen_CY-02").isEmpty());
        }
    }

    void twoCopiesGoOutBackToBack() {
        auto driver = driverFor("Citizen_CZ-01");
        QCOMPARE(await(driver->printImage(m_photo, "Citizen", 2, std::nullopt))
                     .value("status")
                     .toString(),
                 QString("success"));
        m_cups->waitUntilIdle("Citizen_CZ-01");
        const QList<PrivateCups::Job> jobs = m_cups->jobs("Citizen_CZ-01");
        QCOMPARE(jobs.size(), 2);
        for (const PrivateCups::Job& job : jobs) {
            QVERIFY2(QRegularExpression("^Citizen_Print_\\d+$").match(job.title).hasMatch(),
                     qPrintable(job.title));
            // Two copies are two jobs of one page each, not one job of two pages.
            QCOMPARE(pdfPageSizes(m_cups->receivedDocument(job.id)).size(), 1);
        }
        // 500 ms is the pause between copies that kShortPauseMs names; this driver must not ask
        // for it.
        QVERIFY(!m_clock.requestedDelays().contains(500));
    }

    void cutterFollowsTheCutTable_data() {
        QTest::addColumn<QString>("printer");
        QTest::addColumn<QString>("cutMode");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("cz-01 cuts")
            << "Citizen_CZ-01"
            << "HORIZONTAL_HALF" << 120 << "✂️ 物理切刀配置结果: 1";
        // The same cut gives mode 120 on the CZ-01 but 0 on the CY-02, which prints uncut with a
        // warning instead of failing.
        QTest::newRow("cy-02 falls back")
            << "Citizen_CY-02"
            << "HORIZONTAL_HALF" << 0
            << "⚠️ 降级处理机制：当前打印机[Citizen_CY-02]";
        QTest::newRow("no cut asked")
            << "Citizen_CZ-01"
            << "" << 0 << "✂️ 物理切刀已重置为标准满幅模式: 1";
    }
    void cutterFollowsTheCutTable() {
        QFETCH(QString, printer);
        QFETCH(QString, cutMode);
        QFETCH(int, mode);
        QFETCH(QString, logLine);
        auto driver = driverFor(printer);
        // The column is a plain QString, so an empty one stands for no cut given.
        const std::optional<QString> cut =
            cutMode.isEmpty() ? std::nullopt : std::optional<QString>(cutMode);
        QCOMPARE(await(driver->printImage(m_photo, "Citizen", 1, cut)).value("status").toString(),
                 QString("success"));
        const QList<VendorCall> cutter = m_vendor->callsOf("SetCutterMode");
        // One call is expected even when no cut was asked: the cutter is then set to 0 explicitly.
        // With port 3 and mode 120 the logged arguments would read "3, 120".
        QCOMPARE(cutter.size(), 1);
        QCOMPARE(cutter.first().arguments, QString("%1, %2").arg(driver->portNumber()).arg(mode));
        QVERIFY2(logContains(logLine), qPrintable(logLine));
    }

    void jobFailures_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing file") << "missing.jpg"
                                      << "文件不存在";
        QTest::newRow("not an image") << "notes.jpg"
                                      << "图像处理失败";
    }
    void jobFailures() {
        QFETCH(QString, file);
        QFETCH(QString, message);
        // Has the name of a JPEG but holds text, so it gets past the check that the file exists
        // and fails at decoding. missing.jpg is never written.
        writeBytes(m_files.path(), "notes.jpg", "just some notes");
        auto driver = driverFor("Citizen_CZ-01");
        const QVariantMap result =
            await(driver->printImage(m_files.path() + "/" + file, "Citizen", 1, std::nullopt));
        QCOMPARE(result.value("message").toString(), message);
        QVERIFY(m_cups->jobs("Citizen_CZ-01").isEmpty());
    }

    void libraryCallsRunOffTheUiThread() {
        auto driver = driverFor("Citizen_CZ-01");
        await(driver->getStatus());
        await(driver->printImage(m_photo, "Citizen", 1, "HORIZONTAL_HALF"));
        const QList<VendorCall> calls = m_vendor->calls();
        // Guards the loop, which would pass without checking anything on an empty log. The calls
        // must also share one thread, not merely avoid the test's own.
        QVERIFY(calls.size() >= 4);
        for (const VendorCall& call : calls) {
            QVERIFY(call.thread != threadId());
            QCOMPARE(call.thread, calls.first().thread);
        }
    }

    void listsTheCitizenQueues() {
        CitizenWindowsAdapter driver(*m_hardware);
        QStringList names;
        for (const QVariantMap& p : await(driver.listPrinters())) {
            names << p.value("name").toString();
            QCOMPARE(p.value("brand").toString(), QString("Citizen"));
            QCOMPARE(p.value("port").toString(), QString("usb"));
        }
        // The order of the listing is not part of the check, but its content is exact: a queue too
        // many or too few fails.
        names.sort();
        QCOMPARE(names, QStringList({"Citizen_CY-02", "Citizen_CZ-01"}));
    }
};

// The include after it is needed because a class with Q_OBJECT is defined in this .cpp, so its moc
// output has to be compiled in here.
LUMORA_TEST_MAIN(TestCitizenWindowsAdapter)
#include "tst_citizen_windows_adapter.moc"
