/*
 * Tests how a print job finds its driver: DispatchingPrinterService takes a job, lets one through
 * at a time, and hands it to the driver that PrinterDispatcher picks from the brand or the
 * selected printer. Rig wires both to three FakeDriver objects, whose answers a test sets and
 * whose recorded calls it reads afterwards. Jobs are coroutines, run to their end by await on a
 * fake clock. The last two tests use the real drivers with CUPS, where awaitCups has to be used
 * because those drivers wait in real time.
 */
#include <stdexcept>

#include <QTest>

#include "app/preference_store.h"
#include "printing/printer_dispatcher.h"
#include "printing/printer_maps.h"
#include "printing/printer_service.h"
#include "printing_fixture.h"
#include "support/test_main.h"

using namespace PrintingFixture;

namespace {

// A driver that answers what the test sets and records what it is asked.
class FakeDriver : public PrinterAdapter {
public:
    explicit FakeDriver(QString name) : m_name(std::move(name)) {}

    // No value means that this driver has no printer, which is different from a status that
    // reports an error.
    std::optional<QVariantMap> status;
    bool statusThrows = false;
    bool acceptsSelection = true;
    QVariantMap printResult = printSuccess();
    // Fake milliseconds a job takes.
    int jobMs = 0;
    // What listPrinters returns, whatever filter it is asked with.
    QList<QVariantMap> listed;

    QStringList printed;  // image paths
    QList<QVariantMap> selections;
    int statusQueries = 0;
    int clearedSelections = 0;
    int resumes = 0;

    QCoro::Task<std::optional<QVariantMap>> getStatus() override {
        // Counted before the throw, so a failed query is still seen as a query. The exception does
        // not leave this call: the task keeps it and throws it where the task is awaited.
        ++statusQueries;
        if (statusThrows) throw std::runtime_error("status query broke");
        // Copies: QCoro moves from an lvalue handed to co_return.
        co_return std::optional<QVariantMap>(status);
    }
    QCoro::Task<bool> selectPrinter(QVariantMap printer) override {
        // Recorded before the answer, so a refused printer also appears in the list.
        selections << printer;
        co_return acceptsSelection;
    }
    void clearSelection() override { ++clearedSelections; }
    QCoro::Task<QList<QVariantMap>> listPrinters(std::optional<QString>) override {
        co_return QList<QVariantMap>(listed);
    }
    // Only the path is kept; copies, cut and the other settings are ignored, so tests on
    // parameters read them from the service instead.
    QCoro::Task<QVariantMap> printImage(QString path, std::optional<QString>, int,
                                        std::optional<QString>) override {
        // Noted before the wait, so a job counts as printed once it has reached the driver, even
        // while it is still running.
        printed << path;
        // With jobMs at 0 the job never pauses here. A positive value holds it on the installed
        // clock, which lets a test look at the service in the middle of a job.
        if (jobMs > 0) co_await Clock::instance().sleep(jobMs);
        co_return QVariantMap(printResult);
    }
    QCoro::Task<QString> resumeQueue() override {
        ++resumes;
        co_return QString();
    }
    QString adapterName() const override { return m_name; }

private:
    QString m_name;
};

// A status that passes the pre-check, used as the starting point of all three drivers so that a
// test changes only the one it is about.
QVariantMap attached() { return {{"status", "attached"}, {"isReady", true}, {"message", "Ready"}}; }

// Three fake drivers behind a dispatcher and a print entry.
struct Rig {
    // Borrowed pointers: the drivers belong to the dispatcher's table and live as long as the
    // dispatcher does.
    FakeDriver* dnp;
    FakeDriver* citizen;
    FakeDriver* system;
    std::unique_ptr<PrinterDispatcher> dispatcher;
    std::unique_ptr<HardwareService> hardware = std::make_unique<HardwareService>();
    // Declared last and so destroyed first, because the service is built on references to the
    // hardware service and the dispatcher above it.
    std::unique_ptr<DispatchingPrinterService> service;

    // Passing false leaves the hardware service without its platform, for the test of a job that
    // fails on that account.
    explicit Rig(bool withPlatform = true) {
        auto d = std::make_unique<FakeDriver>("DnpWindowsAdapter");
        auto c = std::make_unique<FakeDriver>("CitizenWindowsAdapter");
        auto s = std::make_unique<FakeDriver>("SystemPrinter");
        // The plain pointers are taken before the drivers are moved into the table; afterwards d,
        // c and s are null.
        dnp = d.get();
        citizen = c.get();
        system = s.get();
        for (FakeDriver* driver : {dnp, citizen, system}) driver->status = attached();
        // The table is filled entry by entry because unique pointers cannot be copied out of an
        // initializer list. The drivers are found by these keys and not by their adapter names.
        PrinterDispatcher::DriverTable table;
        table["dnp"] = std::move(d);
        table["citizen"] = std::move(c);
        table["system"] = std::move(s);
        dispatcher = std::make_unique<PrinterDispatcher>(std::move(table));
        if (withPlatform) hardware->initPlatform();
        service = std::make_unique<DispatchingPrinterService>(*hardware, *dispatcher);
    }
    FakeDriver* byName(const QString& name) const {
        for (FakeDriver* driver : {dnp, citizen, system}) {
            if (driver->adapterName() == name) return driver;
        }
        return nullptr;
    }
};

std::optional<QString> text(const QString& value) {
    return value == "<none>" ? std::nullopt : std::optional<QString>(value);
}

}  // namespace

// The print entry and the dispatcher: one job at a time, routing by brand,
// the status pre-check, and the real drivers against CUPS.
class TestPrinterDispatcher : public QObject {
    Q_OBJECT

    std::unique_ptr<TempHome> m_home;
    FakeClock m_clock;
    QTemporaryDir m_files;
    QString m_photo;

    // For the fake drivers, whose only waits are on the clock, so fake time can be moved on freely
    // until the task ends.
    template <typename T>
    T await(QCoro::Task<T> task) {
        return runToEnd(m_clock, std::move(task));
    }
    // The real drivers wait for CUPS in real time: fake time must not jump
    // to the pre-check's limit while a status query is still on its thread.
    template <typename T>
    T awaitCups(QCoro::Task<T> task) {
        std::optional<T> value = runWithCups(m_clock, std::move(task));
        // A check macro cannot be used here, since it returns without a value and this function
        // must return one. Aborting also stops the test from going on with a result that does not
        // exist.
        if (!value) qFatal("task did not finish");
        return *value;
    }

private slots:
    void initTestCase() {
        m_home = std::make_unique<TempHome>();
        LogService::instance().init();
        // From here on the shared clock is the fake one, which FakeDriver's sleep depends on. It
        // is installed once, before any test runs.
        m_clock.install();
        // One image serves all tests.
        m_photo = writeImage(m_files.path(), "photo.jpg", 900, 600);
    }
    void cleanupTestCase() { m_home.reset(); }

    void oneJobAtATime() {
        Rig rig;
        // Two fake seconds keep the first job unfinished until the clock is moved, so the second
        // request is sure to meet a busy service.
        rig.dnp->jobMs = 2000;
        std::optional<PrintAnswer> first;
        // The lambda captures nothing. Its arguments are kept in the coroutine's own frame, so
        // they last across the wait, and the answer goes through the reference to a variable of
        // the test.
        auto start = [](DispatchingPrinterService* s, QString path,
                        std::optional<PrintAnswer>& out) -> QCoro::Task<> {
            out = co_await s->printImageAuto(path, "DNP", 1, std::nullopt);
        };
        // The task starts running at once and comes back here at its first wait, inside the
        // driver's sleep.
        auto job = start(rig.service.get(), m_photo, first);
        // Same turn of the event loop: the first call has not waited yet.
        QVERIFY(rig.service->isBusy());
        std::optional<PrintAnswer> second;
        auto refused = start(rig.service.get(), m_photo, second);
        // The answer is already there although the clock has not moved: a busy service refuses at
        // once and does not queue the job.
        QVERIFY(second);
        QCOMPARE(second->outcome, PrintOutcome::busy);
        QCOMPARE(second->message(), QString("打印机正忙，请稍后重试"));
        // Moves fake time on until the first job is through; the refused request must not have
        // disturbed it.
        QVERIFY(m_clock.runUntil([&] { return first.has_value(); }));
        QCOMPARE(first->outcome, PrintOutcome::success);
        QVERIFY(!rig.service->isBusy());
        // One print so far, so the refused job never reached the driver.
        QCOMPARE(rig.dnp->printed.size(), 1);
        // The same request that was refused now succeeds, which shows that the end of a job frees
        // the entry.
        const PrintAnswer third =
            await(rig.service->printImageAuto(m_photo, "DNP", 1, std::nullopt));
        QCOMPARE(third.outcome, PrintOutcome::success);
        QCOMPARE(rig.dnp->printed.size(), 2);
    }

    void routing_data() {
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QString>("brand");
        QTest::addColumn<QString>("driver");
        // A given brand outranks the selection: the job goes to the DNP driver although a Canon is
        // selected.
        QTest::newRow("DNP brand over a selected system printer") << "Canon_SELPHY_CP1500"
                                                                  << "DNP"
                                                                  << "DnpWindowsAdapter";
        QTest::newRow("Citizen brand") << "<none>"
                                       << "Citizen"
                                       << "CitizenWindowsAdapter";
        // The reverse case. A DNP is selected, but a brand without a driver of its own goes to the
        // system driver. The next three rows repeat this, and "Other" shows that the brand need
        // not be a known one.
        QTest::newRow("HP") << "DNP_DS820"
                            << "HP"
                            << "SystemPrinter";
        QTest::newRow("Canon") << "DNP_DS820"
                               << "Canon"
                               << "SystemPrinter";
        QTest::newRow("Epson") << "DNP_DS820"
                               << "Epson"
                               << "SystemPrinter";
        QTest::newRow("Other") << "DNP_DS820"
                               << "Other"
                               << "SystemPrinter";
        // Without a brand, the driver of the selected printer takes the job, and the printer's
        // name decided which one that is.
        QTest::newRow("no brand: the selected DNP") << "DNP_DS820"
                                                    << "<none>"
                                                    << "DnpWindowsAdapter";
        // An empty brand is treated as none, so it falls back to the selection and not to the
        // system driver.
        QTest::newRow("empty brand: the selected Citizen") << "Citizen_CZ-01"
                                                           << ""
                                                           << "CitizenWindowsAdapter";
        QTest::newRow("no brand: the selected system printer") << "EPSON_L8050_Series"
                                                               << "<none>"
                                                               << "SystemPrinter";
    }
    void routing() {
        QFETCH(QString, selected);
        QFETCH(QString, brand);
        QFETCH(QString, driver);
        Rig rig;
        // The row without a selection skips this step, which shows that a brand alone is enough to
        // find a driver.
        if (selected != "<none>")
            QVERIFY(await(rig.dispatcher->selectPrinter({{"name", selected}})));
        const PrintAnswer answer =
            await(rig.service->printImageAuto(m_photo, text(brand), 1, std::nullopt));
        QCOMPARE(answer.outcome, PrintOutcome::success);
        // All three drivers are checked, so a job printed twice or handed on to a second driver
        // fails as well.
        for (FakeDriver* d : {rig.dnp, rig.citizen, rig.system}) {
            QCOMPARE(d->printed.size(), d->adapterName() == driver ? 1 : 0);
        }
    }

    void noDriverForTheJob() {
        // All three drivers have a printer attached, yet with no brand and no selection none of
        // them is picked as a default.
        Rig rig;
        const PrintAnswer answer =
            await(rig.service->printImageAuto(m_photo, std::nullopt, 1, std::nullopt));
        QCOMPARE(answer.outcome, PrintOutcome::error);
        QCOMPARE(answer.message(), QString("尚未选择任何打印机，请先在设置中连接设备。"));
    }

    void statusPreCheck_data() {
        QTest::addColumn<QVariant>("status");  // a map, "none" or "throws"
        QTest::addColumn<bool>("passes");
        QTest::addColumn<QString>("message");
        // Being attached is enough to pass; isReady is not what decides.
        QTest::newRow("attached but not ready")
            << QVariant(
                   QVariantMap{{"status", "attached"}, {"isReady", false}, {"rawStatus", 0x10008}})
            << true << "";
        // A printer reported as disconnected is still tried, while the "detached" row below is
        // refused.
        QTest::newRow("disconnected")
            << QVariant(QVariantMap{{"status", "disconnected"}, {"message", "打印机已断开连接"}})
            << true << "";
        // The smallest 32-bit integer. It is written as a subtraction because 2147483648 on its
        // own does not fit an int.
        QTest::newRow("lock, negative")
            << QVariant(QVariantMap{{"status", "error"}, {"rawStatus", -2147483647 - 1}}) << true
            << "";
        // The same 32 bits held as a positive 64-bit number, 2147483648. Both forms have to be
        // recognised, as a status may arrive as either.
        QTest::newRow("lock, positive")
            << QVariant(QVariantMap{{"status", "error"}, {"rawStatus", qint64(0x80000000LL)}})
            << true << "";
        // As 32 bits, -1 is 0xFFFFFFFF and has the same top bit set as the two rows above, yet it
        // is refused. So the exception is for that one value, not for the bit. The driver's
        // message is added to the refusal.
        QTest::newRow("error -1") << QVariant(QVariantMap{{"status", "error"},
                                                          {"rawStatus", -1},
                                                          {"message", "Status 0xFFFFFFFF"}})
                                  << false << "打印机未就绪：Status 0xFFFFFFFF";
        // With no message from the driver, the refusal ends in a fixed text.
        QTest::newRow("detached without a message") << QVariant(QVariantMap{{"status", "detached"}})
                                                    << false << "打印机未就绪：设备处于离线状态";
        // A driver that has no printer is refused with the same words as a detached one.
        QTest::newRow("no status") << QVariant("none") << false << "打印机未就绪：设备处于离线状态";
        // A query that fails says nothing about the printer, so the job goes ahead.
        QTest::newRow("query throws") << QVariant("throws") << true << "";
    }
    void statusPreCheck() {
        QFETCH(QVariant, status);
        QFETCH(bool, passes);
        QFETCH(QString, message);
        Rig rig;
        // A map held in a QVariant converts to an empty string, so the rows with a map pass both
        // word tests and reach the last branch.
        if (status.toString() == "none") {
            rig.citizen->status.reset();
        } else if (status.toString() == "throws") {
            rig.citizen->statusThrows = true;
        } else {
            rig.citizen->status = status.toMap();
        }
        const PrintAnswer answer =
            await(rig.service->printImageAuto(m_photo, "Citizen", 1, std::nullopt));
        // A refused job must not touch the printer, so the driver's count is checked as well as
        // the outcome.
        QCOMPARE(rig.citizen->printed.size(), passes ? 1 : 0);
        QCOMPARE(answer.outcome, passes ? PrintOutcome::success : PrintOutcome::error);
        if (!passes) {
            QCOMPARE(answer.message(), message);
            // A refusal carries a "rawStatus" entry even if the driver gave no status.
            QVERIFY(answer.result.contains("rawStatus"));
            // For rows with a map, the entry holds the whole status map and not the number of the
            // same name inside it. The row without a status has nothing to compare.
            if (status.typeId() == QMetaType::QVariantMap)
                QCOMPARE(answer.result.value("rawStatus"), status);
        }
    }

    void copiesBelowOneAreRefused_data() {
        QTest::addColumn<int>("copies");
        QTest::newRow("0") << 0;
        QTest::newRow("-1") << -1;
    }
    void copiesBelowOneAreRefused() {
        QFETCH(int, copies);
        Rig rig;
        const PrintAnswer answer =
            await(rig.service->printImageAuto(m_photo, "DNP", copies, std::nullopt));
        QCOMPARE(answer.outcome, PrintOutcome::error);
        QCOMPARE(answer.message(), QString("打印份数无效: %1").arg(copies));
        QCOMPARE(rig.dnp->printed.size(), 0);
        // The number of copies is checked before the driver is asked for its status, so a bad
        // request costs no query.
        QCOMPARE(rig.dnp->statusQueries, 0);
        // An early refusal must leave the entry free, or every later job would be told that the
        // printer is busy.
        QVERIFY(!rig.service->isBusy());
    }

    void withoutAPlatformTheJobFailsAndTheEntryIsFree() {
        Rig rig(false);
        // The job ends in an exception here and not in an error answer. The task carries it, and
        // await throws it again.
        QVERIFY_THROWS_EXCEPTION(
            std::logic_error, await(rig.service->printImageAuto(m_photo, "DNP", 1, std::nullopt)));
        // The busy state has to be cleared on the way out of an exception too, not just after an
        // answer.
        QVERIFY(!rig.service->isBusy());
        QCOMPARE(rig.dnp->printed.size(), 0);
    }

    void driverErrorsReachTheCallerAndFreeTheEntry() {
        Rig rig;
        // The printer passes the pre-check and the job itself fails. The driver's message must
        // arrive unchanged, without the prefix that the pre-check adds.
        rig.system->printResult = printError("系统打印任务提交失败");
        const PrintAnswer answer =
            await(rig.service->printImageAuto(m_photo, "Canon", 1, std::nullopt));
        QCOMPARE(answer.outcome, PrintOutcome::error);
        QCOMPARE(answer.message(), QString("系统打印任务提交失败"));
        QVERIFY(!rig.service->isBusy());
    }

    void epsonMediaTypeIsCompleted_data() {
        QTest::addColumn<QString>("brand");
        QTest::addColumn<QVariantMap>("params");
        QTest::addColumn<QString>("stored");  // the preference, "" when unset
        QTest::addColumn<QVariant>("mediaType");
        // With no preference stored, an Epson job gets the default media type.
        QTest::newRow("unset preference")
            << "Epson" << QVariantMap{} << "" << QVariant("EPS_MTID_PGPHOTO");
        // The brand text may hold more than the word Epson.
        QTest::newRow("stored preference")
            << "EPSON L8050" << QVariantMap{} << "EPS_MTID_PLAIN" << QVariant("EPS_MTID_PLAIN");
        // The brand is matched whatever its case, and a media type given with the job outranks the
        // stored one.
        QTest::newRow("given media type kept") << "epson" << QVariantMap{{"mediaType", "MINE"}}
                                               << "EPS_MTID_PLAIN" << QVariant("MINE");
        // An invalid QVariant is what the lookup of a missing key returns, so this row expects
        // that no media type was added although one is stored.
        QTest::newRow("not an Epson job")
            << "Canon" << QVariantMap{{"x", 1}} << "EPS_MTID_PLAIN" << QVariant();
    }
    void epsonMediaTypeIsCompleted() {
        QFETCH(QString, brand);
        QFETCH(QVariantMap, params);
        QFETCH(QString, stored);
        QFETCH(QVariant, mediaType);
        // The preference store is shared by all rows and tests, so what the row before left behind
        // is removed first.
        PreferenceStore::instance().remove("hardware.epsonPrintType");
        if (!stored.isEmpty())
            PreferenceStore::instance().setString("hardware.epsonPrintType", stored);
        Rig rig;
        QCOMPARE(
            await(rig.service->printImageAuto(m_photo, brand, 1, std::nullopt, params)).outcome,
            PrintOutcome::success);
        // These are the parameters after completion, kept by the service; the fake driver does not
        // receive them.
        QCOMPARE(rig.service->lastParams().value("mediaType"), mediaType);
        // Completion may add to the caller's parameters but must not change or drop them.
        for (auto it = params.cbegin(); it != params.cend(); ++it)
            QCOMPARE(rig.service->lastParams().value(it.key()), it.value());
    }

    void aMediaTypeThatCannotBeReadDoesNotStopTheJob() {
        // A bool is stored where a string is expected, which makes the preference unreadable as a
        // media type.
        PreferenceStore::instance().setBool("hardware.epsonPrintType", true);
        Rig rig;
        QCOMPARE(await(rig.service->printImageAuto(m_photo, "Epson", 1, std::nullopt)).outcome,
                 PrintOutcome::success);
        // The media type is left out altogether; the default is for a preference that is unset,
        // not for one that cannot be read.
        QVERIFY(!rig.service->lastParams().contains("mediaType"));
        // Taken out again so that later tests do not find the bad value in the shared store.
        PreferenceStore::instance().remove("hardware.epsonPrintType");
    }

    void statusComesFromTheFirstDriverWithAPrinter() {
        Rig rig;
        for (FakeDriver* d : {rig.dnp, rig.citizen, rig.system}) d->status.reset();
        // No printer anywhere: no status, rather than one that looks connected.
        QVERIFY(!await(rig.dispatcher->getStatus()));
        // The DNP driver has nothing to report, so the search goes on to the Citizen driver.
        rig.citizen->status = QVariantMap{{"status", "attached"}, {"brand", "Citizen"}};
        QCOMPARE(await(rig.dispatcher->getStatus())->value("brand").toString(), QString("Citizen"));
        // An error still counts as a status. The DNP driver is asked before the Citizen driver, so
        // its error now hides the attached Citizen printer.
        rig.dnp->status = QVariantMap{{"status", "error"}, {"brand", "DNP"}};
        QCOMPARE(await(rig.dispatcher->getStatus())->value("brand").toString(), QString("DNP"));
        rig.system->status = QVariantMap{{"status", "ok"}, {"brand", "system"}};
        // Here the name comes under "productName"; the other tests use "name", and both are
        // accepted.
        QVERIFY(await(rig.dispatcher->selectPrinter({{"productName", "Canon_SELPHY_CP1500"}})));
        QCOMPARE(rig.dispatcher->selectedDriver(), rig.system);
        // The selected driver is asked ahead of the other two, although both of them have a status
        // to give.
        QCOMPARE(await(rig.dispatcher->getStatus())->value("brand").toString(), QString("system"));
    }

    void selectionRoutesByName() {
        Rig rig;
        // A brand without a name is not enough to select by, so the call fails and no driver is
        // set.
        QVERIFY(!await(rig.dispatcher->selectPrinter({{"brand", "DNP"}})));
        QCOMPARE(rig.dispatcher->selectedDriver(), nullptr);
        rig.citizen->acceptsSelection = false;
        // Replaced even when the driver refuses the printer.
        QVERIFY(!await(rig.dispatcher->selectPrinter({{"name", "Citizen_CY-02"}})));
        QCOMPARE(rig.dispatcher->selectedDriver(), rig.citizen);
        // The driver was asked once, and its refusal is passed back to the caller with no second
        // attempt.
        QCOMPARE(rig.citizen->selections.size(), 1);
    }

    void listingWithoutABrandSelectsEachFamilysLastPrinter() {
        Rig rig;
        // The system driver supplies the list for all families. The two DNP queues stand apart, so
        // the order of the selections shows that the list is walked from start to end.
        rig.system->listed = {{{"name", "DNP_DS-RX1HS"}},
                              {{"name", "Citizen_CZ-01"}},
                              {{"name", "EPSON_L8050_Series"}},
                              {{"name", "DNP_DS820"}}};
        QCOMPARE(await(rig.dispatcher->listPrinters()).size(), 4);
        // Both DNP queues are handed to the driver in turn, and the later one, DNP_DS820, is what
        // stays selected in it.
        QCOMPARE(rig.dnp->selections.size(), 2);
        QCOMPARE(rig.dnp->selections.last().value("name").toString(), QString("DNP_DS820"));
        QCOMPARE(rig.citizen->selections.size(), 1);
        // The Epson queue is not selected anywhere: listing prepares the DNP and Citizen drivers
        // but not the system driver.
        QCOMPARE(rig.system->selections.size(), 0);
        // The drivers have their printers, but the dispatcher has no selection, so a job without a
        // brand would still be refused after a listing.
        QCOMPARE(rig.dispatcher->selectedDriver(), nullptr);
    }

    // The real drivers against a CUPS server that is not there.
    void aDeadServerGivesClearErrors() {
        auto hardware = hardwareWith(vendorLibraryDir("full"));
        PrinterDispatcher dispatcher(*hardware);
        DispatchingPrinterService service(*hardware, dispatcher);
        // The variable belongs to the whole process, so its old value is kept and put back once
        // the dead server is no longer needed.
        const QByteArray saved = qgetenv("CUPS_SERVER");
        qputenv("CUPS_SERVER", (m_home->path() + "/no-cupsd.sock").toUtf8());

        // The DNP driver accepts a printer without reaching the server, so the failure appears
        // only when a job is sent.
        QVERIFY(awaitCups(dispatcher.selectPrinter({{"name", "DNP_DS-RX1HS"}})));
        QCOMPARE(awaitCups(service.printImageAuto(m_photo, "DNP", 1, std::nullopt)).message(),
                 QString("无法连接打印服务"));
        // The Citizen driver refuses at the selection already. The job that follows must still
        // name the print service as the cause.
        QVERIFY(!awaitCups(dispatcher.selectPrinter({{"name", "Citizen_CZ-01"}})));
        QCOMPARE(awaitCups(service.printImageAuto(m_photo, "Citizen", 1, std::nullopt)).message(),
                 QString("无法连接打印服务"));
        const QString system =
            awaitCups(service.printImageAuto(m_photo, "Canon", 1, std::nullopt)).message();
        // The system driver adds details after the fixed text, and the socket's name in them shows
        // that the dead server was the one asked.
        QVERIFY2(
            system.startsWith("无法连接打印服务 ") && system.contains("no-cupsd.sock"),
            qPrintable(system));
        QString listing;
        try {
            // Listing reports a dead server by an exception and not by an empty list, which would
            // look like a machine without printers. If nothing is thrown, the text stays empty and
            // the check below fails.
            awaitCups(dispatcher.listPrinters());
        } catch (const std::exception& e) {
            listing = QString::fromUtf8(e.what());
        }
        qputenv("CUPS_SERVER", saved);
        QVERIFY2(listing.contains("no-cupsd.sock"), qPrintable(listing));
        // After three failed jobs the entry must be free again.
        QVERIFY(!service.isBusy());
    }

    // The real drivers against a private CUPS server.
    void listedPrinterPrintsThroughItsDriver() {
        PRIVATE_CUPS_OR_SKIP();
        PrivateCups cups;
        QVERIFY2(cups.start(), qPrintable(cups.errorText()));
        QVERIFY2(cups.addStandardQueues(), qPrintable(cups.errorText()));
        VendorStat vendor;
        auto hardware = hardwareWith(vendorLibraryDir("full"));
        PrinterDispatcher dispatcher(*hardware);
        DispatchingPrinterService service(*hardware, dispatcher);
        // This call does more than count the six queues: it also gives the DNP driver its printer,
        // without which the next job would have no queue.
        QCOMPARE(awaitCups(dispatcher.listPrinters()).size(), 6);
        // The listing left DNP_DS820, the last DNP queue, in the DNP driver.
        QCOMPARE(awaitCups(service.printImageAuto(m_photo, "DNP", 1, "TWO_INCH_CUT")).outcome,
                 PrintOutcome::success);
        // The print call returns once the job is handed over, so the queue is given time to finish
        // before its jobs are counted.
        cups.waitUntilIdle("DNP_DS820");
        QCOMPARE(cups.jobs("DNP_DS820").size(), 1);
        // The other DNP queue was handed to the driver earlier in the listing and must have
        // received nothing.
        QVERIFY(cups.jobs("DNP_DS-RX1HS").isEmpty());
        // The log line shows that the job went through the pre-check and then to this driver; its
        // wording must match the dispatcher's exactly.
        QVERIFY(logContains(
            "[PrinterDispatcher] ✅ 状态预检通过，正在通过 [DnpWindowsAdapter] 执行打印任务..."));
    }
};

LUMORA_TEST_MAIN(TestPrinterDispatcher)
#include "tst_printer_dispatcher.moc"
