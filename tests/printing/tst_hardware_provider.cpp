/*
 * Tests the printer state holder and the hardware service below it, using a scripted dispatcher
 * that answers status queries and listings and a fake clock that makes waiting instant. A World
 * wires them together with a paused print queue. A test stores preferences or scripts answers,
 * starts the holder, and may then overwrite its private state to reach a case directly. It runs a
 * coroutine or sends an event, advances the clock and compares connection, readiness, message and
 * whether the queue runs. One test uses a private print server instead, to follow a printer
 * through a restart.
 */
#include <stdexcept>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QSignalSpy>
#include <QTest>

#include "app/event_buses.h"
#include "app/log_service.h"
#include "app/preference_store.h"
#include "platform/windows_hardware_slot.h"
#include "printing/hardware_provider.h"
#include "printing/hardware_service.h"
#include "printing/print_task_service.h"
#include "printing/printer_adapter.h"
#include "printing/printer_fault_signal.h"
#include "printing/printer_maps.h"
#include "printing/printer_service.h"
#include "printing_fixture.h"
#include "support/fake_printer_service.h"
#include "support/test_main.h"

// Sets the printer state a scenario starts from.
struct HardwareProviderTestAccess {
    // Writes the private fields directly, so no signal is sent, nothing is stored and the queue is
    // neither started nor stopped. Readiness, message, product and counts stay as start-up left
    // them; a test needing other values sets them separately.
    static void set(HardwareProvider& p, bool connected, std::optional<QString> brand, bool usb,
                    std::optional<QString> port) {
        p.m_isConnected = connected;
        p.m_brand = std::move(brand);
        p.m_usbConnected = usb;
        p.m_port = std::move(port);
    }
    // Sets the flag alone. setNetworkPrintListenerEnabled would store the preference as well and
    // could start the queue, which the tests want to see caused by something else.
    static void setListener(HardwareProvider& p, bool on) {
        p.m_isNetworkPrintListenerEnabled = on;
    }
    static void setMessage(HardwareProvider& p, std::optional<QString> message) {
        p.m_statusMessage = std::move(message);
    }
    static void setProduct(HardwareProvider& p, std::optional<QString> product) {
        p.m_productName = std::move(product);
    }
    // The first number is the used count, the second the total, in the order the printer line
    // shows them: 12 and 400 become 12/400.
    static void setCounts(HardwareProvider& p, qint64 used, qint64 total) {
        p.m_usedCount = used;
        p.m_totalCount = total;
    }
};

namespace {

// Text that is not a valid JSON object gives an empty map without complaint, so a mistyped table
// row acts like an answer without a status word.
QVariantMap mapOf(const QString& json) {
    return QJsonDocument::fromJson(json.toUtf8()).object().toVariantMap();
}

// Data tables hold plain texts, so "-" stands for an absent value, both in the states set and in
// the results expected. A real text "-" cannot be told from it.
std::optional<QString> optionalText(const QString& text) {
    return text == "-" ? std::nullopt : std::optional<QString>(text);
}

// What a selected printer answers unless told otherwise.
const QVariantMap kAttached{{"status", "attached"}, {"isReady", true}};

// The dispatcher as the holder sees it: status answers as the test scripts
// them (a map, nothing, a failure, or a late one), listings per brand, and
// a record of selections.
class ScriptedDispatcher : public PrinterAdapter {
public:
    // Left as it is, an answer is "nothing": an empty optional given at once.
    struct Answer {
        enum class Kind { map, none, fails } kind = Kind::none;
        QVariantMap map;
        int delayMs = 0;
    };
    // "none", "throw", "late" (an attached map 15 s later: past the limit),
    // "late:<ms>", or a JSON map.
    static Answer parse(const QString& spec) {
        // "late" is matched by its beginning, so both forms come here: plain "late" waits 15000
        // ms, "late:5000" waits 5000 ms. Any text that is no known word is read as a JSON map.
        Answer answer;
        if (spec == "throw") {
            answer.kind = Answer::Kind::fails;
        } else if (spec.startsWith("late")) {
            answer.kind = Answer::Kind::map;
            answer.map = kAttached;
            answer.delayMs = spec.contains(':') ? spec.section(':', 1).toInt() : 15000;
        } else if (spec != "none") {
            answer.kind = Answer::Kind::map;
            answer.map = mapOf(spec);
        }
        return answer;
    }
    void script(const QStringList& specs) {
        // Appends to what is left, so answers not used up by start-up come before the ones added
        // now.
        for (const QString& spec : specs) answers.append(parse(spec));
    }

    struct Listing {
        QList<QVariantMap> printers;
        int delayMs = 0;
        bool fails = false;
    };

    // Taken from the front, one per query. A query takes its answer when it starts, so a slow
    // answer does not change which one the next query gets.
    QList<Answer> answers;
    // The answer once the script is used up: kAttached while a printer is
    // selected (or always, when told), nothing otherwise.
    bool selected = false;
    // For tests that put a printer into the holder directly: no selection passes through this
    // dispatcher then, so without the flag an empty script would answer nothing.
    bool alwaysAttached = false;
    int statusQueries = 0;
    // Holds the descriptions exactly as they arrived, including those without a name, so tests can
    // compare each key that was passed down.
    QList<QVariantMap> selections;
    int clearedSelections = 0;
    int resumes = 0;
    // Keyed by brand, with an empty key for a listing without one. A brand not in the map gives an
    // empty list at once.
    QMap<QString, Listing> listings;
    QStringList listedBrands;

    QCoro::Task<std::optional<QVariantMap>> getStatus() override {
        // Counted at the start, so a query still waiting for its late answer is already included.
        ++statusQueries;
        Answer answer;
        if (!answers.isEmpty()) {
            answer = answers.takeFirst();
        } else if (selected || alwaysAttached) {
            answer.kind = Answer::Kind::map;
            answer.map = kAttached;
        }
        if (answer.delayMs > 0) {
            auto wait = Clock::instance().sleep(answer.delayMs);
            co_await std::move(wait);
        }
        // Comes after the wait, so a failure could be late too. The exception is kept by the
        // coroutine and thrown again where its result is awaited.
        if (answer.kind == Answer::Kind::fails) throw std::runtime_error("status query broke");
        if (answer.kind == Answer::Kind::none) co_return std::nullopt;
        co_return std::optional<QVariantMap>(answer.map);
    }
    QCoro::Task<bool> selectPrinter(QVariantMap printer) override {
        selections << printer;
        // A description without a name selects nothing and also drops an earlier selection, as the
        // flag is overwritten either way.
        selected = !printerDescriptionName(printer).isEmpty();
        co_return selected;
    }
    void clearSelection() override {
        ++clearedSelections;
        selected = false;
    }
    QCoro::Task<QList<QVariantMap>> listPrinters(std::optional<QString> brand) override {
        const QString key = brand.value_or(QString());
        // Recorded before any wait, so the list shows the order in which the listings were
        // started, not the order in which they ended.
        listedBrands << key;
        // A copy, so a test changing the table while this listing waits does not alter its answer.
        const Listing listing = listings.value(key);
        if (listing.delayMs > 0) {
            auto wait = Clock::instance().sleep(listing.delayMs);
            co_await std::move(wait);
        }
        if (listing.fails) throw std::runtime_error("listing broke");
        co_return QList<QVariantMap>(listing.printers);
    }
    QCoro::Task<QVariantMap> printImage(QString, std::optional<QString>, int,
                                        std::optional<QString>) override {
        // Printing is not part of these tests. An error result would make a print that strayed
        // here visible.
        co_return printError("not here");
    }
    QCoro::Task<QString> resumeQueue() override {
        // The empty text is the answer without a complaint. The counter shows how often the holder
        // asked for the queue to be resumed.
        ++resumes;
        co_return QString();
    }
    QString adapterName() const override { return QStringLiteral("ScriptedDispatcher"); }
};

// The text of what a task fails with; empty when it does not fail.
template <typename T>
QString failureOf(FakeClock& clock, QCoro::Task<T> task) {
    // Catches by the common base class, so a logic error from the service and a runtime error from
    // the script are both turned into their text.
    try {
        PrintingFixture::run<T>(clock, std::move(task));
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

// Runs a task to its end, the fake clock firing what it waits for.
void runTask(FakeClock& clock, QCoro::Task<> task) {
    // The flag is shared between the coroutine and the condition below, so it exists for as long
    // as either needs it.
    auto done = std::make_shared<bool>(false);
    auto drive = [](QCoro::Task<> t, std::shared_ptr<bool> flag) -> QCoro::Task<> {
        co_await std::move(t);
        *flag = true;
    };
    auto driver = drive(std::move(task), done);
    // A failed check in a helper returns from the helper only. The test that called it is marked
    // as failed but goes on with its next line.
    QVERIFY(clock.runUntil([&] { return *done; }));
}

// One test's world: the holder over a scripted dispatcher, with a cloud
// print queue of its own that is paused (it never pulls).
struct World {
    // The members are already built when this body runs, so the log starts inside the temporary
    // home. The dispatcher is set before a holder can exist, because start-up may already select a
    // printer and ask for its status.
    explicit World(bool withPlatform = true) {
        LogService::instance().init();
        // Left out by one test, which checks what the holder still does when the platform was
        // never set.
        if (withPlatform) hardware.initPlatform();
        hardware.setDispatcher(&dispatcher);
        queue.pausePolling();
    }
    // The holder goes first, since it keeps pointers to the hardware service and the queue and
    // must not react to the queue being stopped.
    ~World() {
        provider.reset();
        queue.stop();
    }
    // Preferences and answers that start-up is to use must be in place before this call. It
    // returns once the first load has ended, including a status check for a stored printer, which
    // may already have used the first scripted answer.
    HardwareProvider& start() {
        provider =
            std::make_unique<HardwareProvider>(HardwareProvider::Dependencies{&hardware, &queue});
        // This helper returns a reference and so cannot use the test macros. It warns and goes on,
        // and the test's own checks then fail.
        if (!clock->runUntil([&] { return provider->hasFinishedStartup(); }))
            qWarning("the start-up load did not end");
        return *provider;
    }
    void run(QCoro::Task<> task) { runTask(clock.clock, std::move(task)); }
    // Takes the way of a real connection event, through the platform. It therefore needs a World
    // built with one.
    void printerEvent(const QVariantMap& event) {
        hardware.platform().reportPrinterConnection(event);
    }
    // An absent key reads as "-", the same mark the data tables use for "no value".
    QString pref(const QString& key) const {
        return PreferenceStore::instance().getString(key).value_or(QStringLiteral("-"));
    }

    // The order of these members matters: they are built from top to bottom and destroyed from
    // bottom to top. The home comes first so it outlives whatever writes into it, and the
    // dispatcher comes before the service that points to it.
    TempHome home;
    ScopedFakeClock clock;
    ScriptedDispatcher dispatcher;
    HardwareService hardware;
    PrintTaskService queue;
    // The print entry the holder asks whether a print runs.
    FakePrinterService entry;
    std::unique_ptr<HardwareProvider> provider;
};

}  // namespace

// The printer state holder: start-up, the refresh and its gate, readiness,
// scan and search, the connection dialog's choices, the listener switch,
// printer events and print failures.
class TestHardwareProvider : public QObject {
    Q_OBJECT
private slots:
    // ---- the hardware service ---------------------------------------------------------------

    void hardwarePlatformIsSetOnce() {
        HardwareService service;
        QVERIFY_THROWS_EXCEPTION(std::logic_error, service.platform());
        service.initPlatform();
        QVERIFY(service.hasPlatform());
        QVERIFY_THROWS_EXCEPTION(std::logic_error, service.initPlatform());
    }

    // The camera side finds the DSLR session's slot of the booth's platform,
    // not of a service of its own, and none before the booth's is set.
    void theBoothsPlatformHoldsTheCameraSlot() {
        // Depends on no earlier test having set a platform on the shared instance. The one before
        // uses a service of its own, which does not register its slot.
        QVERIFY_THROWS_EXCEPTION(std::logic_error, WindowsHardwareSlot::current());
        {
            HardwareService own;
            own.initPlatform();
            QVERIFY_THROWS_EXCEPTION(std::logic_error, WindowsHardwareSlot::current());
        }
        // The instance lives as long as the process, and its platform can be set once, so no other
        // test here may initialize it.
        HardwareService& booth = HardwareService::instance();
        booth.initPlatform();
        QCOMPARE(&WindowsHardwareSlot::current(), &booth.platform().windowsHardwareSlot());
        // A slot that goes away is not found any more.
        {
            // This platform ends with the block while its slot is the current one. Asking
            // afterwards must throw: it neither gives a dangling reference nor falls back to the
            // booth's slot.
            auto platform = std::make_unique<WindowsHardwarePlatform>();
            WindowsHardwareSlot::setCurrent(&platform->windowsHardwareSlot());
        }
        QVERIFY_THROWS_EXCEPTION(std::logic_error, WindowsHardwareSlot::current());
        // Registered again, so the process is left as it was after the booth's platform was set.
        WindowsHardwareSlot::setCurrent(&booth.platform().windowsHardwareSlot());
    }

    // Each row is the name of one operation, and the test body runs the branch with that name. A
    // name without a branch would leave the failure text empty and so fail.
    void everyPrinterOperationNeedsThePlatform_data() {
        QTest::addColumn<QString>("operation");
        for (const char* name :
             {"getPrinterStatus", "checkCurrentPrinter", "selectPrinter", "connectCanonPrinter",
              "connectEpsonPrinter", "listPrinters", "listCanonPrinters", "listEpsonPrinters",
              "clearSelection", "printerEvents"})
            QTest::newRow(name) << QString(name);
    }
    void everyPrinterOperationNeedsThePlatform() {
        QFETCH(QString, operation);
        ScopedFakeClock clock;
        ScriptedDispatcher dispatcher;
        HardwareService service;
        // The dispatcher is there and would answer. What stops each operation is the missing
        // platform and nothing else.
        service.setDispatcher(&dispatcher);
        FakeClock& c = clock.clock;
        QString failure;
        if (operation == "getPrinterStatus") failure = failureOf(c, service.getPrinterStatus());
        if (operation == "checkCurrentPrinter")
            failure = failureOf(c, service.checkCurrentPrinter());
        if (operation == "selectPrinter")
            failure = failureOf(c, service.selectPrinter({{"name", "DNP_DS820"}}));
        if (operation == "connectCanonPrinter")
            failure = failureOf(c, service.connectCanonPrinter("10.0.0.7", "G7", "Canon_G7"));
        if (operation == "connectEpsonPrinter")
            failure = failureOf(c, service.connectEpsonPrinter("10.0.0.5", "L8050", "EPSON_L8050"));
        if (operation == "listPrinters") failure = failureOf(c, service.listPrinters("DNP"));
        if (operation == "listCanonPrinters") failure = failureOf(c, service.listCanonPrinters());
        if (operation == "listEpsonPrinters") failure = failureOf(c, service.listEpsonPrinters());
        // These two are plain functions, not coroutines: they throw straight out of the call and
        // need a handler of their own.
        try {
            if (operation == "clearSelection") service.clearSelection();
            if (operation == "printerEvents") service.printerEvents();
        } catch (const std::logic_error& e) {
            failure = QString::fromUtf8(e.what());
        }
        QVERIFY2(failure.contains("platform is not set"), qPrintable(failure));
        // One sum over the four records: the platform is checked before anything is passed on, so
        // not even a query is counted.
        QCOMPARE(dispatcher.statusQueries + dispatcher.selections.size() +
                     dispatcher.listedBrands.size() + dispatcher.clearedSelections,
                 0);
    }

    // The queue's name goes with the brand and the address: the dispatcher
    // selects by it, and a selection without one selects nothing.
    void theConnectShortcutsSelectTheQueue() {
        World w;
        // The three calls are awaited one after another, so the recorded selections have a fixed
        // order. The service is passed as a parameter, which keeps the lambda free of captures.
        w.run([](HardwareService& s) -> QCoro::Task<> {
            auto canon = s.connectCanonPrinter("10.0.0.7", "Canon G7", "Canon_G7");
            co_await std::move(canon);
            auto epson = s.connectEpsonPrinter("10.0.0.5", "EPSON L8050", "EPSON_L8050");
            co_await std::move(epson);
            // With no queue name given, the expected selection has no "name" key at all, rather
            // than one with an empty value.
            auto unnamed = s.connectEpsonPrinter("10.0.0.6", "EPSON L805", "");
            co_await std::move(unnamed);
        }(w.hardware));
        QCOMPARE(w.dispatcher.selections,
                 (QList<QVariantMap>{
                     {{"brand", "Canon"},
                      {"ip", "10.0.0.7"},
                      {"productName", "Canon G7"},
                      {"name", "Canon_G7"}},
                     {{"brand", "Epson"},
                      {"ip", "10.0.0.5"},
                      {"productName", "EPSON L8050"},
                      {"name", "EPSON_L8050"}},
                     {{"brand", "Epson"}, {"ip", "10.0.0.6"}, {"productName", "EPSON L805"}}}));
    }

    // ---- start-up ---------------------------------------------------------------------------

    void hardwareProviderLoadsThePrinterSettings() {
        // No World here: the holder is made with its default dependencies, to see the moment
        // between its construction and the end of loading.
        TempHome home;
        PrintingFixture::storeChosenPrinter("DNP DS-RX1");
        HardwareProvider provider;
        QVERIFY(!provider.hasLoadedSettings());  // started, not awaited
        // The default is there before anything was read, so a caller asking early gets a usable
        // value.
        QCOMPARE(provider.epsonPrintType(), QString("EPS_MTID_PGPHOTO"));
        // Loading goes on from the event loop. One round of it is enough here.
        QCoreApplication::processEvents();
        QVERIFY(provider.hasLoadedSettings());
        QCOMPARE(provider.selectedPrinter(), std::optional<QString>("DNP DS-RX1"));
        // The preference helper used above stores more than a name: the listener is on as well.
        QVERIFY(provider.isNetworkPrintListenerEnabled());
        QCOMPARE(provider.epsonPrintType(), QString("EPS_MTID_PGPHOTO"));

        // The stored value must win over the default. A second holder is needed, as the settings
        // are read while one starts.
        PreferenceStore::instance().setString("hardware.epsonPrintType", "EPS_MTID_PLAIN");
        HardwareProvider stored;
        QCoreApplication::processEvents();
        QCOMPARE(stored.epsonPrintType(), QString("EPS_MTID_PLAIN"));
    }

    // A stored setting of the wrong type starts as if absent (no printer,
    // the listener off), and the log file says which, and in which file.
    void aWronglyTypedSettingIsInTheLogFile() {
        World w;
        // A number where a text belongs, and below a text where a truth value belongs. Both are in
        // place before the holder reads them.
        PreferenceStore::instance().setInt("hardware.selectedPrinter", 5);
        PreferenceStore::instance().setString("hardware.isNetworkPrintListenerEnabled", "yes");
        HardwareProvider& provider = w.start();
        QVERIFY(!provider.selectedPrinter().has_value());
        QVERIFY(!provider.isNetworkPrintListenerEnabled());
        QFile log(LogService::instance().logFilePath());
        QVERIFY(log.open(QIODevice::ReadOnly));
        // Narrowed to warning lines that name the preferences file; each key must then be found
        // exactly once, so a warning repeated on each read would fail.
        const QStringList warnings =
            QString::fromUtf8(log.readAll()).split('\n').filter("[W]").filter("(preferences.json)");
        QCOMPARE(warnings.filter("读取设置失败 hardware.selectedPrinter ").size(), 1);
        QCOMPARE(warnings.filter("读取设置失败 hardware.isNetworkPrintListenerEnabled ").size(), 1);
    }

    void theStoredPrinterIsSelectedAgain() {
        World w;
        // Only a name is stored, without brand or address. The selection made from it therefore
        // carries that name under both keys.
        PreferenceStore::instance().setString("hardware.selectedPrinter", "DNP_DS820");
        w.start();
        QCOMPARE(w.dispatcher.selections,
                 (QList<QVariantMap>{{{"name", "DNP_DS820"}, {"productName", "DNP_DS820"}}}));
    }

    // The stored printer comes back as it was chosen whenever its queue
    // answers, a system queue's "ok" too; the listener starts only for a
    // ready printer, and a stored printer that is not back ready is asked
    // again.
    void theStoredPrinterComesBack_data() {
        // The answer is what the first status check after selecting the stored printer gets, and
        // the other columns are what the holder makes of it.
        QTest::addColumn<bool>("listener");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<bool>("ready");
        QTest::addColumn<bool>("running");
        QTest::addColumn<QString>("brand");
        const QString attached =
            R"({"status": "attached", "brand": "Citizen", "productName": "CZ-01",
                                     "serialNumber": "SN-9", "ip": "USB001", "port": "usb", "isReady": true,
                                     "totalCount": 400, "usedCount": 12, "mediaInfo": "6x8"})";
        QTest::newRow("attached, listener on")
            << true << attached << true << true << true << "Citizen";
        QTest::newRow("attached, listener off")
            << false << attached << true << true << false << "Citizen";
        QTest::newRow("a system queue's ok")
            << true << R"({"status": "ok", "brand": "Canon", "productName": "Canon_SELPHY_CP1500",
                   "message": "Windows System Driver Active"})"
            << true << true << true << "Canon";
        QTest::newRow("a stopped queue")
            << true << R"({"status": "ok", "brand": "Epson", "productName": "EPSON_L8050_Series",
                   "isReady": false, "message": "打印队列已停止: Backend failed"})"
            << true << false << false << "Epson";
        QTest::newRow("no answer") << true << "none" << false << false << false << "-";
        QTest::newRow("the check fails") << true << "throw" << false << false << false << "-";
    }
    void theStoredPrinterComesBack() {
        QFETCH(bool, listener);
        QFETCH(QString, answer);
        QFETCH(bool, connected);
        QFETCH(bool, ready);
        QFETCH(bool, running);
        QFETCH(QString, brand);
        World w;
        PreferenceStore::instance().setString("hardware.selectedPrinter", "Stored_Queue");
        PreferenceStore::instance().setBool("hardware.isNetworkPrintListenerEnabled", listener);
        // Exactly one answer. Once the stored queue is selected, a second query would be given
        // kAttached, so the rows expecting no connection also show that start-up asks once and
        // does not try again.
        w.dispatcher.script({answer});
        HardwareProvider& p = w.start();
        QCOMPARE(p.isConnected(), connected);
        // Readiness is compared only for a connected printer; for one that is not there, the row
        // says nothing about the flag itself.
        QCOMPARE(connected && p.isReady(), ready);
        QCOMPARE(p.brand(), optionalText(brand));
        QCOMPARE(w.queue.isRunning(), running);
        if (running) QCOMPARE(w.queue.brand(), optionalText(brand));
        // Expected in each row, also for a printer that did not answer: this refresh is how such a
        // printer is found again later.
        QVERIFY(p.isRefreshingWhileIdle());
        // Two rows use the detailed answer, and their fields are compared one by one. The
        // consumable level is not part of it and so must stay absent.
        if (answer.contains("CZ-01")) {
            QCOMPARE(p.productName(), std::optional<QString>("CZ-01"));
            QCOMPARE(p.serialNumber(), std::optional<QString>("SN-9"));
            QCOMPARE(p.ip(), std::optional<QString>("USB001"));
            QCOMPARE(p.port(), std::optional<QString>("usb"));
            QVERIFY(p.usbConnected());
            QCOMPARE(p.totalCount(), std::optional<qint64>(400));
            QCOMPARE(p.usedCount(), std::optional<qint64>(12));
            QCOMPARE(p.consumableLevel(), std::nullopt);
            QCOMPARE(p.mediaInfo(), std::optional<QString>("6x8"));
        }
    }

    // The chosen printer is asked every 30 s while no print runs, ready or
    // not: a restored printer whose queue is stopped is seen ready without a
    // tap (the listener starts then), one that stops later is seen before a
    // job meets it (the listener stops), and a running print is left alone.
    void theChosenPrinterIsAskedEveryThirtySecondsWhileIdle() {
        World w;
        PrintingFixture::storeChosenPrinter("EPSON_L8050_Series");
        const QString stopped = R"({"status": "ok", "brand": "Epson", "isReady": false,
                                    "queueStopped": true, "message": "打印队列已停止"})";
        const QString ready = R"({"status": "ok", "brand": "Epson"})";
        // One answer for start-up and then one per refresh: still stopped, ready, stopped again,
        // and ready after the print. The counts checked below keep script and refreshes in step.
        w.dispatcher.script({stopped, stopped, ready, stopped, ready});
        HardwareProvider& p = w.start();
        QVERIFY(p.isConnected() && !p.isReady());
        QCOMPARE(p.statusMessage(), std::optional<QString>("打印队列已停止"));
        QVERIFY(!w.queue.isRunning());
        QVERIFY(p.isRefreshingWhileIdle());
        const int afterStartup = w.dispatcher.statusQueries;
        // Advancing the clock starts a refresh that is due, and the second line lets it finish.
        // Without that, state would be compared while a query is still running.
        const auto refreshAfter = [&](qint64 ms) {
            w.clock->advance(ms);
            QVERIFY(w.clock->runUntil([&] { return !p.hardwareBusy(); }));
        };

        // One millisecond short of the interval there must be no query; the single millisecond
        // after it brings the refresh. Together they pin the interval exactly.
        refreshAfter(HardwareProvider::kIdleRefreshMs - 1);
        QCOMPARE(w.dispatcher.statusQueries, afterStartup);
        refreshAfter(1);
        QCOMPARE(w.dispatcher.statusQueries, afterStartup + 1);
        QVERIFY(!p.isReady());
        QVERIFY(!w.queue.isRunning());

        refreshAfter(HardwareProvider::kIdleRefreshMs);
        // The printer was only looked at, not touched by anyone, and the queue starts as a result
        // of its becoming ready.
        QCOMPARE(w.dispatcher.statusQueries, afterStartup + 2);
        QVERIFY(p.isReady());
        QVERIFY(w.queue.isRunning());
        QCOMPARE(w.queue.brand(), std::optional<QString>("Epson"));

        // Stopped again while idle: not ready at the next refresh, and the
        // listener pulls no more.
        refreshAfter(HardwareProvider::kIdleRefreshMs);
        QCOMPARE(w.dispatcher.statusQueries, afterStartup + 3);
        QVERIFY(!p.isReady());
        QVERIFY(!w.queue.isRunning());

        // A print runs: no refresh comes between it and its printer.
        w.entry.hold();
        auto job = w.entry.printImageAuto("photo.jpg", QString("Epson"), 1, std::nullopt);
        QVERIFY(w.entry.isBusy());
        // Two whole intervals pass, so at least one refresh would have been due while the print
        // runs.
        refreshAfter(2 * HardwareProvider::kIdleRefreshMs);
        QCOMPARE(w.dispatcher.statusQueries, afterStartup + 3);
        w.entry.release();
        QVERIFY(w.clock->runUntil([&] { return !w.entry.isBusy(); }));
        // The count rises by one: refreshes left out during the print are not made up for
        // afterwards.
        refreshAfter(HardwareProvider::kIdleRefreshMs);
        QCOMPARE(w.dispatcher.statusQueries, afterStartup + 4);
        QVERIFY(p.isReady());
        QVERIFY(w.queue.isRunning());
    }

    // Without a chosen printer there is nothing to ask.
    void noChosenPrinterIsNeverAsked() {
        World w;
        HardwareProvider& p = w.start();
        const int afterStartup = w.dispatcher.statusQueries;
        // Three intervals, so a timer that runs without a chosen printer would be noticed. The
        // number of queries made by start-up does not matter, as it is taken as the starting
        // point.
        w.clock->advance(3 * HardwareProvider::kIdleRefreshMs);
        QVERIFY(w.clock->runUntil([&] { return !p.hardwareBusy(); }));
        QCOMPARE(w.dispatcher.statusQueries, afterStartup);
    }

    // A job the printer failed keeps it not ready with the failure, the
    // listener off, whatever its status says later (a queue whose error
    // policy keeps it running), until the operator connects it again:
    // that resumes its queue and the listener serves it once it is ready.
    void aPrinterFaultHoldsUntilTheOperatorReconnects() {
        World w;
        const QVariantMap chosen{{"name", "Canon_SELPHY_CP1500"},
                                 {"productName", "Canon_SELPHY_CP1500"},
                                 {"brand", "Canon"}};
        // The printer answers attached and ready throughout, so from here on "not ready" can only
        // come from the fault.
        w.dispatcher.alwaysAttached = true;
        HardwareProvider& p = w.start();
        HardwareProviderTestAccess::setListener(p, true);
        w.run(p.connectDiscoveredPrinter(chosen));
        QVERIFY(p.isReady());
        QVERIFY(w.queue.isRunning());
        // Connecting resumes the queue once, even where there was no fault before.
        QCOMPARE(w.dispatcher.resumes, 1);

        QSignalSpy changed(&p, &HardwareProvider::changed);
        // The fault reaches the holder within this call: its effects are checked right after,
        // without the event loop running.
        PrinterFaultSignal::instance().raise("Lumora test backend refused the job");
        QCOMPARE(changed.size(), 1);
        QVERIFY(p.isConnected() && !p.isReady());
        QCOMPARE(p.printerFault(), std::optional<QString>("Lumora test backend refused the job"));
        QCOMPARE(p.statusMessage(), std::optional<QString>("Lumora test backend refused the job"));
        QVERIFY(!w.queue.isRunning());

        // The queue runs on as far as CUPS can tell.
        for (int i = 0; i < 3; ++i) {
            w.clock->advance(HardwareProvider::kIdleRefreshMs);
            QVERIFY(w.clock->runUntil([&] { return !p.hardwareBusy(); }));
        }
        QVERIFY(!p.isReady());
        QCOMPARE(p.statusMessage(), std::optional<QString>("Lumora test backend refused the job"));
        QVERIFY(!w.queue.isRunning());
        // The listener switch does not start it either.
        w.run(p.setNetworkPrintListenerEnabled(true));
        QVERIFY(!w.queue.isRunning());

        // The same description as before: it is the act of connecting that ends the fault, not a
        // change of printer.
        w.run(p.connectDiscoveredPrinter(chosen));
        QCOMPARE(w.dispatcher.resumes, 2);
        QCOMPARE(p.printerFault(), std::nullopt);
        QVERIFY(p.isReady());
        QVERIFY(w.queue.isRunning());
        QCOMPARE(w.queue.brand(), std::optional<QString>("Canon"));
    }

    // The check before each pull: only a connected printer that is ready
    // (its status asked now) takes a task; one that is not stops the queue
    // with why, except a silent USB printer, which keeps it to ask again.
    void theCheckBeforeAPull_data() {
        // "pulls" is the answer of the check, "queueRuns" is what becomes of the queue. They
        // differ in one row: the silent USB printer gets no task now, but the queue lives on.
        QTest::addColumn<QString>("brand");
        QTest::addColumn<bool>("usb");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("pulls");
        QTest::addColumn<bool>("queueRuns");
        QTest::addColumn<QString>("message");  // "-" for none
        QTest::newRow("ready") << "Canon" << false
                               << R"({"status": "ok", "brand": "Canon"})" << true << true << "-";
        QTest::newRow("CUPS out of reach")
            << "Canon" << false
            << R"({"status": "ok", "brand": "Canon", "isReady": false, "queueStopped": true, "message": "无法连接打印服务"})"
            << false << false << "无法连接打印服务";
        QTest::newRow("no paper") << "Citizen" << false
                                  << R"j({"status": "attached", "isReady": false, "message": "Paper End (缺纸)"})j"
                                  << false << false << "Paper End (缺纸)";
        QTest::newRow("gone") << "Epson" << false << "none" << false << false << "已断开连接";
        QTest::newRow("silent USB printer") << "Citizen" << true << "none" << false << true
                                            << "打印机通信中(暂未就绪)";
    }
    void theCheckBeforeAPull() {
        QFETCH(QString, brand);
        QFETCH(bool, usb);
        QFETCH(QString, answer);
        QFETCH(bool, pulls);
        QFETCH(bool, queueRuns);
        QFETCH(QString, message);
        World w;
        HardwareProvider& p = w.start();
        HardwareProviderTestAccess::set(p, true, brand, usb,
                                        usb ? std::optional<QString>("usb") : std::nullopt);
        HardwareProviderTestAccess::setListener(p, true);
        // Started by hand, so the rows can show whether the check stops it.
        w.queue.start(brand);
        // The answer is there twice because the check may ask a second time when the first answer
        // is empty. A row needing one query leaves the other unused.
        w.dispatcher.script({answer, answer});
        const int before = w.dispatcher.statusQueries;
        const std::optional<bool> open = PrintingFixture::run(w.clock.clock, p.checkBeforePull());
        QCOMPARE(open, std::optional<bool>(pulls));
        // The state set above already says connected. The check must not be content with that and
        // has to ask the printer now.
        QVERIFY(w.dispatcher.statusQueries > before);
        QCOMPARE(p.isReady(), pulls);
        QCOMPARE(w.queue.isRunning(), queueRuns);
        QCOMPARE(p.statusMessage(),
                 message == "-" ? std::nullopt : std::optional<QString>(message));
    }

    // A job refused before CUPS took it opens an outage: the printer is not
    // ready and the queue stops, once for the outage, until a refresh finds
    // it ready, which starts the queue again without the operator. A job
    // the printer failed is a fault: held for the first fault, whatever
    // comes after it, a check before a pull neither asking the printer nor
    // letting a task through, until the operator reconnects.
    void outagesEndByThemselvesFaultsWithTheOperator() {
        World w;
        w.dispatcher.alwaysAttached = true;
        HardwareProvider& p = w.start();
        HardwareProviderTestAccess::setListener(p, true);
        const QVariantMap canon{{"name", "Canon_SELPHY_CP1500"},
                                {"productName", "Canon_SELPHY_CP1500"},
                                {"brand", "Canon"}};
        w.run(p.connectDiscoveredPrinter(canon));
        QVERIFY(w.queue.isRunning());
        QSignalSpy changed(&p, &HardwareProvider::changed);
        // True means that this call opened the outage. The next one falls into the same outage and
        // returns false, sends no signal and leaves the first message in place.
        QVERIFY(PrinterFaultSignal::instance().raiseOutage("无法连接打印服务"));
        QVERIFY(!PrinterFaultSignal::instance().raiseOutage("打印队列已停止"));
        QCOMPARE(changed.size(), 1);
        // An outage is not held like a fault: printerFault stays empty even though the printer is
        // not ready.
        QVERIFY(!PrinterFaultSignal::instance().isHeld());
        QCOMPARE(p.printerFault(), std::nullopt);
        QVERIFY(!p.isReady());
        QCOMPARE(p.statusMessage(), std::optional<QString>("无法连接打印服务"));
        QVERIFY(!w.queue.isRunning());

        // CUPS is back: the refresh every 30 s sees it.
        w.clock->advance(HardwareProvider::kIdleRefreshMs + 1);
        QVERIFY(w.clock->runUntil([&] { return w.queue.isRunning(); }));
        QVERIFY(p.isReady());
        QVERIFY(!PrinterFaultSignal::instance().isOutageOpen());
        // The earlier outage has ended, so a new one can open and reports true again. It is closed
        // this time by a refresh called directly.
        QVERIFY(PrinterFaultSignal::instance().raiseOutage("无法连接打印服务"));
        w.run(p.doRefreshPrinterStatus());
        QVERIFY(p.isReady());

        // From here on the problem is a fault, which takes priority: an outage reported meanwhile
        // is refused, and a second fault does not replace the first one's text.
        PrinterFaultSignal::instance().raise("打印任务执行超时");
        QVERIFY(PrinterFaultSignal::instance().isHeld());
        QVERIFY(!PrinterFaultSignal::instance().raiseOutage("无法连接打印服务"));
        PrinterFaultSignal::instance().raise("打印失败");
        QCOMPARE(p.printerFault(), std::optional<QString>("打印任务执行超时"));
        QCOMPARE(p.statusMessage(), std::optional<QString>("打印任务执行超时"));
        const int queries = w.dispatcher.statusQueries;
        QCOMPARE(PrintingFixture::run(w.clock.clock, p.checkBeforePull()),
                 std::optional<bool>(false));
        // The check said no without a single query, since an answer of "ready" could not lift the
        // fault anyway.
        QCOMPARE(w.dispatcher.statusQueries, queries);
        QVERIFY(!w.queue.isRunning());
        // The refresh does not end a fault.
        w.run(p.doRefreshPrinterStatus());
        QVERIFY(!p.isReady());
        QVERIFY(!w.queue.isRunning());

        // The operator's reconnect does.
        w.run(p.connectDiscoveredPrinter(canon));
        QVERIFY(!PrinterFaultSignal::instance().isHeld());
        QVERIFY(p.isReady());
        QVERIFY(w.queue.isRunning());
    }

    // The printer as the print screens name it: the brand once.
    void printerLine_data() {
        // The brand is put in front only when the product does not already begin with it; the
        // comparison ignores case, as the second row shows. The counts row adds used and total in
        // brackets.
        QTest::addColumn<QString>("brand");
        QTest::addColumn<QString>("product");
        QTest::addColumn<bool>("counts");
        QTest::addColumn<QString>("line");
        QTest::newRow("a queue named after its printer")
            << "Canon"
            << "Canon_SELPHY_CP1500" << false << "Canon_SELPHY_CP1500";
        QTest::newRow("in another case") << "Epson"
                                         << "EPSON_L8050_Series" << false << "EPSON_L8050_Series";
        QTest::newRow("a product without the brand")
            << "Canon"
            << "SELPHY CP1500" << false << "Canon SELPHY CP1500";
        QTest::newRow("with the prints used")
            << "DNP"
            << "DNP_DS-RX1HS" << true << "DNP_DS-RX1HS (已用: 12/400)";
        QTest::newRow("the brand alone") << "Citizen"
                                         << "-" << false << "Citizen";
    }
    void printerLine() {
        QFETCH(QString, brand);
        QFETCH(QString, product);
        QFETCH(bool, counts);
        QFETCH(QString, line);
        World w;
        HardwareProvider& p = w.start();
        HardwareProviderTestAccess::set(p, true, brand, false, QString("wifi"));
        // The product may be absent, written as "-" in the table. The line is then the brand
        // alone.
        HardwareProviderTestAccess::setProduct(p, optionalText(product));
        if (counts) HardwareProviderTestAccess::setCounts(p, 12, 400);
        QCOMPARE(p.printerLine(), line);
    }

    // A printer that never answers does not keep the holder deaf: both
    // subscriptions stand, and the check gives up after 10 s.
    void aHangingCheckEndsAfterTenSeconds() {
        World w;
        // Ten minutes, far longer than the limit, so start-up can end only by giving up on this
        // answer.
        w.dispatcher.script({"late:600000"});
        const qint64 before = w.clock->monotonicMillis();
        HardwareProvider& p = w.start();
        QVERIFY(p.hasFinishedStartup());
        // On the fake clock this is exact: start-up took the limit and nothing on top, so no
        // second query was waited for.
        QCOMPARE(w.clock->monotonicMillis() - before, qint64(HardwareProvider::kStatusLimitMs));
        QVERIFY(!p.isConnected());

        AppEventBus::instance().post("打印失败: 打印机卡纸，请清理");
        // Posted messages arrive through the event loop, so it has to run once before their effect
        // can be seen. The printer event further down acts at once.
        QCoreApplication::processEvents();
        QVERIFY(!p.isReady());
        QCOMPARE(p.statusMessage(), std::optional<QString>("打印失败: 打印机卡纸，请清理"));
        w.printerEvent({{"status", "attached"}, {"port", "usb"}, {"brand", "DNP"}});
        QVERIFY(p.isConnected());
    }

    void withoutAPlatformPrintFailuresAreStillHeard() {
        // Without a platform there are no printer events to listen to. The start-up must still end
        // and the other subscription still be made.
        World w(false);
        HardwareProvider& p = w.start();
        QVERIFY(p.hasFinishedStartup());
        AppEventBus::instance().post("打印异常: 打印机连接失败，请检查连接线");
        QCoreApplication::processEvents();
        QCOMPARE(p.statusMessage(),
                 std::optional<QString>("打印异常: 打印机连接失败，请检查连接线"));
    }

    void aPostedFailureMarksThePrinterNotReady() {
        World w;
        // Used by the start-up check, so the printer is connected and ready before the failure is
        // posted.
        w.dispatcher.script({R"({"status": "attached", "brand": "DNP", "isReady": true})"});
        HardwareProvider& p = w.start();
        QVERIFY(p.isConnected() && p.isReady());
        QSignalSpy changed(&p, &HardwareProvider::changed);
        AppEventBus::instance().post("打印失败: 打印机缺纸，请装入相纸");
        QCoreApplication::processEvents();
        // A failed print says nothing about the connection: the printer stays connected and only
        // its readiness goes.
        QVERIFY(p.isConnected());
        QVERIFY(!p.isReady());
        QCOMPARE(p.statusMessage(), std::optional<QString>("打印失败: 打印机缺纸，请装入相纸"));
        QCOMPARE(changed.size(), 1);
    }

    // ---- the refresh ------------------------------------------------------------------------

    void refresh_data() {
        // Each list is read by position in the test body: "1" and "0" are truth values and "-" is
        // an absent text. The state is what the holder has before the refresh, the expected list
        // what it has afterwards.
        QTest::addColumn<QStringList>(
            "state");  // connected, brand, usb, port, listener, queue running
        QTest::addColumn<QStringList>("answers");  // in the order the queries take them
        QTest::addColumn<QStringList>(
            "expected");  // connected, ready, message, port, usb, queue running
        QTest::addColumn<int>("queries");
        // A network printer that lets both queries time out is dropped with its port, and the
        // queue stops. The next row has the same silence from a USB printer: it stays connected,
        // not ready, and its queue runs on.
        QTest::newRow("network printer, both queries time out")
            << QStringList{"1", "Epson", "0", "wifi", "1", "1"} << QStringList{"late", "late"}
            << QStringList{"0", "0", "打印机通信超时", "-", "0", "0"} << 2;
        QTest::newRow("USB printer, both queries time out")
            << QStringList{"1", "Citizen", "1", "usb", "1", "1"} << QStringList{"late", "late"}
            << QStringList{"1", "0", "打印机通信超时", "usb", "1", "1"} << 2;
        // The queue is not running before the refresh but is afterwards: with the listener on, a
        // silent USB printer has its queue started so that it is asked again.
        QTest::newRow("a silent USB printer restarts a stopped queue")
            << QStringList{"1", "Citizen", "1", "usb", "1", "0"} << QStringList{"none", "none"}
            << QStringList{"1", "0", "打印机通信中(暂未就绪)", "usb", "1", "1"} << 2;
        QTest::newRow("a silent network printer is gone")
            << QStringList{"1", "Epson", "0", "wifi", "1", "1"} << QStringList{"none", "none"}
            << QStringList{"0", "0", "已断开连接", "-", "0", "0"} << 2;
        // Counts as connected and ready with a message of its own. The queue is not started by it
        // even with the listener on, and no port is known yet.
        QTest::newRow("initializing") << QStringList{"0", "-", "0", "-", "1", "0"}
                                      << QStringList{R"({"status": "initializing"})"}
                                      << QStringList{"1", "1", "正在初始化...", "-", "0", "0"} << 1;
        // The port is worked out from the address when the answer has none: "USB001" here and a
        // path containing "usb" in the next row both give "usb", an IP address gives "wifi".
        QTest::newRow("attached on USB001 starts the queue")
            << QStringList{"0", "-", "0", "-", "1", "0"}
            << QStringList{R"({"status": "attached", "brand": "DNP", "ip": "USB001", "isReady": true})"}
            << QStringList{"1", "1", "-", "usb", "1", "1"} << 1;
        QTest::newRow("ok on /dev/usb/lp0")
            << QStringList{"0", "-", "0", "-", "0", "0"}
            << QStringList{R"({"status": "ok", "brand": "Citizen", "ip": "/dev/usb/lp0"})"}
            << QStringList{"1", "1", "-", "usb", "1", "0"} << 1;
        QTest::newRow("attached over the network")
            << QStringList{"0", "-", "0", "-", "0", "0"}
            << QStringList{R"({"status": "attached", "brand": "Epson", "ip": "192.168.1.20", "isReady": true})"}
            << QStringList{"1", "1", "-", "wifi", "0", "0"} << 1;
        // A connected printer that reports an error is asked once more, and the good second answer
        // wins: the error text is gone again.
        QTest::newRow("an error, then attached")
            << QStringList{"1", "Citizen", "0", "wifi", "0", "0"}
            << QStringList{R"j({"status": "error", "message": "Cover Open (上盖打开)"})j",
                           R"({"status": "attached", "isReady": true})"}
            << QStringList{"1", "1", "-", "wifi", "0", "0"} << 2;
        QTest::newRow("the first query fails, the second answers nothing")
            << QStringList{"1", "Epson", "0", "wifi", "0", "0"} << QStringList{"throw", "none"}
            << QStringList{"0", "0", "已断开连接", "-", "0", "0"} << 2;
        // The second query brings nothing, so the first answer's error text is kept rather than
        // replaced by the time-out message. It also shows that the text may come under the key
        // "msg".
        QTest::newRow("an error kept when the second query times out")
            << QStringList{"1", "Epson", "0", "wifi", "1", "1"}
            << QStringList{R"j({"status": "error", "msg": "Paper Jam (卡纸)"})j", "late"}
            << QStringList{"0", "0", "Paper Jam (卡纸)", "-", "0", "0"} << 2;
        QTest::newRow("an error on a USB printer keeps it connected")
            << QStringList{"1", "Citizen", "1", "usb", "1", "1"}
            << QStringList{R"j({"status": "error", "msg": "Paper Jam (卡纸)"})j", "late"}
            << QStringList{"1", "0", "Paper Jam (卡纸)", "usb", "1", "1"} << 2;
        // One query only: this printer was not connected before, so there is no connection to be
        // confirmed by asking again. The error has no text and gets a general one.
        QTest::newRow("an error without a text")
            << QStringList{"0", "-", "0", "-", "0", "0"} << QStringList{R"({"status": "error"})"}
            << QStringList{"0", "0", "打印机状态异常", "-", "0", "0"} << 1;
        // Neither a "port" nor an address says USB: the port word becomes
        // "wifi", the USB flag stays.
        QTest::newRow("busy") << QStringList{"1", "DNP", "1", "usb", "0", "0"}
                              << QStringList{R"({"status": "busy"})"}
                              << QStringList{"1", "0", "正在打印...", "wifi", "1", "0"} << 1;
        QTest::newRow("a queue that takes no jobs does not start the queue")
            << QStringList{"0", "-", "0", "-", "1", "0"}
            << QStringList{R"({"status": "attached", "brand": "DNP", "isReady": false,
                              "queueStopped": true, "message": "打印队列已停止: Backend failed"})"}
            << QStringList{"1", "0", "打印队列已停止: Backend failed", "wifi", "0", "0"} << 1;
        QTest::newRow("a queue that stopped stops the queue")
            << QStringList{"1", "DNP", "0", "wifi", "1", "1"}
            << QStringList{R"({"status": "attached", "brand": "DNP", "isReady": false,
                              "queueStopped": true, "message": "打印队列已停止: Paused"})"}
            << QStringList{"1", "0", "打印队列已停止: Paused", "wifi", "0", "0"} << 1;
        // A status word nobody knows is taken as a connected printer, and since neither the
        // message nor a flag speaks against it, as a ready one.
        QTest::newRow("an unknown status word")
            << QStringList{"1", "Epson", "0", "wifi", "0", "0"}
            << QStringList{R"({"status": "sleeping", "message": "Standby"})"}
            << QStringList{"1", "1", "Standby", "wifi", "0", "0"} << 1;
        // Both answers say disconnected but only the second has a text, and that one is shown
        // instead of the general message.
        QTest::newRow("disconnected, with the second answer's text")
            << QStringList{"1", "Epson", "0", "wifi", "0", "0"}
            << QStringList{R"({"status": "disconnected"})",
                           R"({"status": "disconnected", "message": "打印机已断开连接"})"}
            << QStringList{"0", "0", "打印机已断开连接", "-", "0", "0"} << 2;
    }
    void refresh() {
        QFETCH(QStringList, state);
        QFETCH(QStringList, answers);
        QFETCH(QStringList, expected);
        QFETCH(int, queries);
        World w;
        HardwareProvider& p = w.start();
        // Start-up may have asked already; set to zero so the count covers this refresh alone.
        w.dispatcher.statusQueries = 0;
        HardwareProviderTestAccess::set(p, state[0] == "1", optionalText(state[1]), state[2] == "1",
                                        optionalText(state[3]));
        HardwareProviderTestAccess::setListener(p, state[4] == "1");
        // Started under the brand in the state list, so it is already running when the refresh
        // begins.
        if (state[5] == "1") w.queue.start(optionalText(state[1]));
        w.dispatcher.script(answers);
        QSignalSpy changed(&p, &HardwareProvider::changed);

        w.run(p.refreshPrinterStatus());
        QCOMPARE(w.dispatcher.statusQueries, queries);
        QCOMPARE(p.isConnected(), expected[0] == "1");
        QCOMPARE(p.isReady(), expected[1] == "1");
        QCOMPARE(p.statusMessage(), optionalText(expected[2]));
        QCOMPARE(p.port(), optionalText(expected[3]));
        QCOMPARE(p.usbConnected(), expected[4] == "1");
        QCOMPARE(w.queue.isRunning(), expected[5] == "1");
        QVERIFY(!p.hardwareBusy());
        // One signal for the whole refresh, even where two queries were made, so listeners do not
        // see the state between them.
        QCOMPARE(changed.size(), 1);
    }

    void readiness_data() {
        // These rows give status maps directly to applyPrinterStatus, without a query, so what
        // decides readiness can be seen alone.
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("before");  // the status text before
        QTest::addColumn<bool>("ready");
        QTest::addColumn<QString>("message");
        // The status word outweighs the flag: a busy printer is not ready although isReady is
        // true.
        QTest::newRow("busy") << R"({"status": "busy", "isReady": true})"
                              << "-" << false << "正在打印...";
        // A message containing "Error" outweighs the flag as well.
        QTest::newRow("ready, but the message says Error")
            << R"({"isReady": true, "message": "Printer Error 5"})"
            << "-" << false << "Printer Error 5";
        QTest::newRow("ready without a message keeps the old text") << R"({"isReady": true})"
                                                                    << "old" << true << "old";
        QTest::newRow("paper end without isReady") << R"({"paperEnd": true})"
                                                   << "-" << false << "纸张耗尽";
        // The flag has to be a real truth value. QVariant would convert the text "true" to true,
        // so the type must be looked at too.
        QTest::newRow("isReady as text is not true") << R"({"isReady": "true"})"
                                                     << "-" << false << "-";
        // When both keys are there, "msg" is the one used. Its text makes the printer not ready
        // although the other one says "Ready".
        QTest::newRow("msg before message")
            << R"({"isReady": true, "msg": "脱机", "message": "Ready"})"
            << "-" << false << "脱机";
        // "fail" in small letters is not one of the words that speak against readiness, so this
        // printer stays ready.
        QTest::newRow("a case-sensitive Fail")
            << R"({"isReady": true, "message": "fail-safe mode"})"
            << "-" << true << "fail-safe mode";
    }
    void readiness() {
        QFETCH(QString, status);
        QFETCH(QString, before);
        QFETCH(bool, ready);
        QFETCH(QString, message);
        World w;
        HardwareProvider& p = w.start();
        HardwareProviderTestAccess::setMessage(p, optionalText(before));
        p.applyPrinterStatus(mapOf(status));
        QCOMPARE(p.isReady(), ready);
        QCOMPARE(p.statusMessage(), optionalText(message));
    }

    // ---- the gate ---------------------------------------------------------------------------

    void aRefreshDuringAScanChangesNothing() {
        World w;
        HardwareProvider& p = w.start();
        w.dispatcher.statusQueries = 0;
        // Keeps the scan waiting for five seconds, long enough to try a refresh in the middle of
        // it.
        w.dispatcher.script({"late:5000"});
        // Runs at once up to its first wait, so the scan is already under way on the next line.
        // The task is kept in a local and finished further down.
        QCoro::Task<> scan = p.scanAndConnectPrinters();
        QVERIFY(p.scanning() && p.hardwareBusy());
        QSignalSpy changed(&p, &HardwareProvider::changed);
        w.run(p.refreshPrinterStatus());
        // The one query is the scan's own. The refresh returned without asking, without a signal
        // and without ending the scan's busy state.
        QCOMPARE(w.dispatcher.statusQueries, 1);
        QCOMPARE(changed.size(), 0);
        QVERIFY(p.scanning());
        QVERIFY(w.clock->runUntil([&] { return !p.scanning(); }));
        QVERIFY(!p.hardwareBusy());
    }

    void aDnpPrinterIsAskedAtMostEveryTenSeconds() {
        World w;
        HardwareProvider& p = w.start();
        HardwareProviderTestAccess::set(p, true, QString("DNP"), true, QString("usb"));
        w.dispatcher.alwaysAttached = true;
        w.dispatcher.statusQueries = 0;
        w.run(p.refreshPrinterStatus());
        QCOMPARE(w.dispatcher.statusQueries, 1);
        // One millisecond short of ten seconds since the last query. The answers here take no
        // time, so the clock has moved by exactly this much.
        w.clock->advance(9999);
        QSignalSpy changed(&p, &HardwareProvider::changed);
        w.run(p.refreshPrinterStatus());
        QCOMPARE(w.dispatcher.statusQueries, 1);
        QCOMPARE(changed.size(), 0);
        // Completes the ten seconds, and the next refresh asks again. The refused one in between
        // did not restart the wait.
        w.clock->advance(1);
        w.run(p.refreshPrinterStatus());
        QCOMPARE(w.dispatcher.statusQueries, 2);
    }

    void aWallClockSetBackBlocksNothing() {
        World w;
        HardwareProvider& p = w.start();
        HardwareProviderTestAccess::set(p, true, QString("DNP"), true, QString("usb"));
        w.dispatcher.alwaysAttached = true;
        w.dispatcher.statusQueries = 0;
        w.run(p.refreshPrinterStatus());
        // One hour back, in microseconds. A limit measured by the wall clock would now see its
        // last query in the future and block refreshes for an hour.
        w.clock->setNowMicros(w.clock->nowMicros() - 3600LL * 1000 * 1000);
        w.clock->advance(10000);
        w.run(p.refreshPrinterStatus());
        QCOMPARE(w.dispatcher.statusQueries, 2);

        // The cool-down after a printer event ends 3 s later, whatever the wall clock does.
        w.printerEvent({{"status", "attached"}, {"port", "usb"}, {"brand", "DNP"}});
        w.clock->setNowMicros(w.clock->nowMicros() - 3600LL * 1000 * 1000);
        // Ten seconds cover both the cool-down after the event and the spacing between queries.
        // The count then rises by one, so the event itself asked nothing.
        w.clock->advance(10000);
        w.run(p.refreshPrinterStatus());
        QCOMPARE(w.dispatcher.statusQueries, 3);
    }

    // ---- scan and search --------------------------------------------------------------------

    void theSearchJoinsTheListings() {
        World w;
        HardwareProvider& p = w.start();
        // The second entry has no address and so is left out of the result.
        w.dispatcher.listings["Epson"] = {
            {{{"name", "EPSON_L8050"}, {"brand", "Epson"}, {"ip", "10.0.0.5"}},
             {{"name", "EPSON_NOWHERE"}, {"brand", "Epson"}}},
            0,
            false};
        w.dispatcher.listings["Canon"] = {
            {{{"name", "Canon_G7"}, {"brand", "Canon"}, {"ip", "10.0.0.7"}}}, 1000, false};
        // The same address as the first brand's printer, though found 14 s later. The two count as
        // one printer, and this later entry is the one kept.
        w.dispatcher.listings["DNP"] = {
            {{{"name", "DNP_DS820"}, {"brand", "DNP"}, {"ip", "10.0.0.5"}}}, 14000, false};
        // Two seconds later than the listing before it, and too late: the search has given up
        // waiting for it by then.
        w.dispatcher.listings["Citizen"] = {
            {{{"name", "Citizen_CZ-01"}, {"ip", "10.0.0.9"}}}, 16000, false};
        const qint64 before = w.clock->monotonicMillis();
        w.run(p.searchWifiPrinters());
        // The listings run side by side: one after another they would need 1 + 14 + 16 seconds.
        // The search ends when its limit is reached, as one listing is still out.
        QCOMPARE(w.clock->monotonicMillis() - before,
                 qint64(HardwareProvider::kPrinterListingLimitMs));
        QCOMPARE(w.dispatcher.listedBrands, (QStringList{"Epson", "Canon", "DNP", "Citizen"}));
        const QList<QVariantMap> found = p.foundPrinters();
        // Five queues went in and two came out: one lacked an address, one was replaced by another
        // at the same address, and one came too late.
        QCOMPARE(found.size(), 2);
        QCOMPARE(found[0].value("name").toString(), QString("DNP_DS820"));
        QCOMPARE(found[1].value("name").toString(), QString("Canon_G7"));

        // One failing listing empties the whole result, including what the other brands found and
        // what the previous search had left.
        w.dispatcher.listings["DNP"].fails = true;
        w.run(p.searchWifiPrinters());
        QVERIFY(p.foundPrinters().isEmpty());
    }

    void aScanSearchesOnlyWithoutAUsbPrinter_data() {
        // The status is asked first, and its answer decides whether the slower search over the
        // brands follows. A failed query counts as finding no printer.
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("searched");
        QTest::newRow("a USB printer")
            << R"({"status": "attached", "brand": "DNP", "port": "usb"})" << false;
        QTest::newRow("initializing") << R"({"status": "initializing"})" << false;
        QTest::newRow("a network printer")
            << R"({"status": "attached", "brand": "Epson", "ip": "10.0.0.5"})" << true;
        QTest::newRow("no printer") << "none" << true;
        QTest::newRow("the query fails") << "throw" << true;
    }
    void aScanSearchesOnlyWithoutAUsbPrinter() {
        QFETCH(QString, answer);
        QFETCH(bool, searched);
        World w;
        HardwareProvider& p = w.start();
        // One printer with an address, so a search that did run is seen in the result as well as
        // in the list of brands asked.
        w.dispatcher.listings["Epson"] = {
            {{{"name", "EPSON_L8050"}, {"ip", "10.0.0.5"}}}, 0, false};
        w.dispatcher.script({answer});
        QSignalSpy changed(&p, &HardwareProvider::changed);
        w.run(p.scanAndConnectPrinters());
        QCOMPARE(!w.dispatcher.listedBrands.isEmpty(), searched);
        QCOMPARE(p.foundPrinters().size(), searched ? 1 : 0);
        QVERIFY(!p.scanning() && !p.hardwareBusy());
        // One signal when the scan begins and one when it ends, whether or not the search was part
        // of it.
        QCOMPARE(changed.size(), 2);
    }

    // ---- the connection dialog's choices ----------------------------------------------------

    void aChosenPrinterIsSelectedByItsBrand_data() {
        QTest::addColumn<QString>("printer");
        QTest::addColumn<QString>("selection");  // "=": the description itself
        // With an address, two of the brands are selected by a new map of four keys. In the other
        // rows the description is handed on whole, with whatever else it holds, such as a serial
        // number.
        QTest::newRow("Epson with an address")
            << R"({"name": "EPSON_L8050", "productName": "EPSON L8050", "brand": "Epson", "ip": "10.0.0.5"})"
            << R"({"brand": "Epson", "ip": "10.0.0.5", "productName": "EPSON L8050", "name": "EPSON_L8050"})";
        QTest::newRow("Epson without an address")
            << R"({"name": "EPSON_L8050", "productName": "EPSON L8050", "brand": "Epson"})"
            << "=";
        QTest::newRow("Canon with an address")
            << R"({"name": "Canon_G7", "productName": "Canon G7", "brand": "Canon", "ip": "10.0.0.7"})"
            << R"({"brand": "Canon", "ip": "10.0.0.7", "productName": "Canon G7", "name": "Canon_G7"})";
        QTest::newRow("Canon without an address")
            << R"({"name": "Canon_G7", "productName": "Canon G7", "brand": "Canon"})"
            << "=";
        QTest::newRow("DNP")
            << R"({"name": "DNP_DS820", "productName": "DNP DS820", "brand": "DNP", "ip": "DNP_DS820",
                                    "serialNumber": "SN-1"})"
            << "=";
    }
    void aChosenPrinterIsSelectedByItsBrand() {
        QFETCH(QString, printer);
        QFETCH(QString, selection);
        World w;
        HardwareProvider& p = w.start();
        HardwareProviderTestAccess::setListener(p, true);
        // The answer has no brand in it, so the brand checked below must have come from the
        // description.
        w.dispatcher.alwaysAttached = true;
        const QVariantMap description = mapOf(printer);
        w.run(p.connectDiscoveredPrinter(description));
        QCOMPARE(w.dispatcher.selections,
                 QList<QVariantMap>{selection == "=" ? description : mapOf(selection)});
        QVERIFY(p.isConnected());
        QCOMPARE(p.brand().value_or("-"), description.value("brand").toString());
        QCOMPARE(p.selectedPrinter(),
                 std::optional<QString>(description.value("productName").toString()));
        QCOMPARE(w.pref("hardware.selectedPrinter"), description.value("productName").toString());
        // Both sides read "-" for "none": the description when it has no serial number, the
        // preference when nothing was stored.
        QCOMPARE(w.pref("hardware.currentPrinterSerialNumber"),
                 description.value("serialNumber", "-").toString());
        QVERIFY(w.queue.isRunning());
    }

    // A printer chosen while the listener serves another one: the listener
    // stops until the new one is ready, then serves it.
    void theListenerServesAChosenPrinterOnceReady() {
        World w;
        HardwareProvider& p = w.start();
        HardwareProviderTestAccess::set(p, true, QString("DNP"), false, QString("wifi"));
        HardwareProviderTestAccess::setListener(p, true);
        w.queue.start(QString("DNP"));
        // The first answer belongs to the connecting, the second to the idle refresh after it.
        w.dispatcher.script({R"({"status": "ok", "brand": "Canon", "isReady": false,
                                 "message": "打印队列已停止: Backend failed"})",
                             R"({"status": "ok", "brand": "Canon"})"});
        w.run(p.connectDiscoveredPrinter(mapOf(
            R"({"name": "Canon_G7", "productName": "Canon_G7", "brand": "Canon", "ip": "10.0.0.7"})")));
        QVERIFY(p.isConnected() && !p.isReady());
        QCOMPARE(p.brand(), std::optional<QString>("Canon"));
        // The queue was serving the former printer. It must be off now, or tasks would be pulled
        // for a printer that cannot print them.
        QVERIFY(!w.queue.isRunning());
        QVERIFY(p.isRefreshingWhileIdle());
        // No one reconnects here: the refresh finds the printer ready, and the queue starts under
        // the new brand, not the one it had before.
        w.clock->advance(HardwareProvider::kIdleRefreshMs);
        QVERIFY(w.clock->runUntil([&] { return !p.hardwareBusy(); }));
        QVERIFY(p.isReady());
        QVERIFY(w.queue.isRunning());
        QCOMPARE(w.queue.brand(), std::optional<QString>("Canon"));
    }

    void theListenerSwitch_data() {
        // Connected and ready are set separately, because either one missing is enough to keep the
        // queue off. The flag itself is stored in each row.
        QTest::addColumn<bool>("connected");
        QTest::addColumn<bool>("ready");
        QTest::addColumn<bool>("on");
        QTest::addColumn<bool>("running");
        QTest::newRow("on without a printer") << false << true << true << false;
        QTest::newRow("on with a printer") << true << true << true << true;
        QTest::newRow("on with a printer that is not ready") << true << false << true << false;
        QTest::newRow("off") << true << true << false << false;
    }
    void theListenerSwitch() {
        QFETCH(bool, connected);
        QFETCH(bool, ready);
        QFETCH(bool, on);
        QFETCH(bool, running);
        World w;
        HardwareProvider& p = w.start();
        HardwareProviderTestAccess::set(p, connected, QString("Epson"), false, QString("wifi"));
        // A status with nothing but the flag, as the access helper does not set readiness.
        p.applyPrinterStatus({{"isReady", ready}});
        // For switching off, the queue has to be running first, or finding it stopped would show
        // nothing.
        if (!on) w.queue.start(QString("Epson"));
        w.run(p.setNetworkPrintListenerEnabled(on));
        QCOMPARE(p.isNetworkPrintListenerEnabled(), on);
        QCOMPARE(PreferenceStore::instance().getBool("hardware.isNetworkPrintListenerEnabled"),
                 std::optional<bool>(on));
        QCOMPARE(w.queue.isRunning(), running);
        if (running) QCOMPARE(w.queue.brand(), std::optional<QString>("Epson"));
    }

    // A printer the user disconnected stays disconnected: the drivers forget
    // it too, and the dialog offers the chooser again.
    void aDisconnectedPrinterStaysDisconnected() {
        World w;
        HardwareProvider& p = w.start();
        HardwareProviderTestAccess::setListener(p, true);
        // Nothing is scripted: the selection made while connecting lets the dispatcher answer
        // attached. The address is what marks this printer as a USB one.
        w.run(p.connectDiscoveredPrinter(mapOf(
            R"({"name": "DNP_DS820", "productName": "DNP_DS820", "brand": "DNP", "ip": "USB001",
                      "serialNumber": "SN-1"})")));
        QVERIFY(p.isConnected() && p.usbConnected());
        QCOMPARE(w.pref("hardware.currentPrinterSerialNumber"), QString("SN-1"));
        QVERIFY(w.queue.isRunning());

        // Takes back each thing connecting had set up: the state, both stored preferences, the
        // drivers' selection and the running queue.
        w.run(p.disconnectPrinter());
        QVERIFY(!p.isConnected() && !p.isReady() && !p.usbConnected());
        QCOMPARE(p.brand(), std::nullopt);
        QCOMPARE(p.port(), std::nullopt);
        QCOMPARE(p.selectedPrinter(), std::nullopt);
        QVERIFY(!PreferenceStore::instance().contains("hardware.selectedPrinter"));
        QVERIFY(!PreferenceStore::instance().contains("hardware.currentPrinterSerialNumber"));
        QCOMPARE(w.dispatcher.clearedSelections, 1);
        QVERIFY(!w.queue.isRunning());

        // Goes past the spacing between queries, so the refresh below really asks. The dispatcher
        // has no selection any more and answers nothing, hence no reconnection.
        w.clock->advance(HardwareProvider::kDnpPollIntervalMs);
        w.run(p.refreshPrinterStatus());
        QVERIFY(!p.isConnected());
        QCOMPARE(p.statusMessage(), std::optional<QString>("已断开连接"));
    }

    // ---- a restart, against the private CUPS server -----------------------------------------

    // A printer chosen after a scan on one run of the booth is back on the
    // next as it was chosen, its brand included, with the listener serving
    // it; the next print goes to its queue and to no other.
    void aChosenPrinterComesBackAfterARestart_data() {
        QTest::addColumn<QString>("queue");
        QTest::addColumn<QString>("brand");
        QTest::newRow("DNP") << "DNP_DS-RX1HS"
                             << "DNP";
        QTest::newRow("Citizen") << "Citizen_CZ-01"
                                 << "Citizen";
        QTest::newRow("Epson") << "EPSON_L8050_Series"
                               << "Epson";
        QTest::newRow("Canon") << "Canon_SELPHY_CP1500"
                               << "Canon";
    }
    void aChosenPrinterComesBackAfterARestart() {
        // Needs a server of its own, so it is left out where none can be started.
        PRIVATE_CUPS_OR_SKIP();
        QFETCH(QString, queue);
        QFETCH(QString, brand);
        TempHome home;
        LogService::instance().init();
        ScopedFakeClock clock;
        PrintingFixture::CupsPrinting printing;
        QVERIFY2(printing.started, qPrintable(printing.cups.errorText()));
        QTemporaryDir files;
        const QString photo = PrintingFixture::writePhoto(files.path(), "restart.jpg", 1200, 1800);
        // Stored before the first holder starts, so both runs find the listener on.
        PreferenceStore::instance().setBool("hardware.isNetworkPrintListenerEnabled", true);

        HardwareProvider& first = printing.startProvider(clock.clock);
        // A different helper from the other tests: a real server takes part here, and its answers
        // come in real time while the holder waits on the fake clock.
        QVERIFY(PrintingFixture::runWithCups(clock.clock, first.scanAndConnectPrinters()));
        QVariantMap chosen;
        // The description is taken from what the scan found instead of being made up, so
        // connecting gets exactly what the dialog would pass on.
        for (const QVariantMap& found : first.foundPrinters()) {
            if (found.value("name").toString() == queue) chosen = found;
        }
        QVERIFY2(!chosen.isEmpty(), qPrintable(queue + " not found"));
        QVERIFY(PrintingFixture::runWithCups(clock.clock, first.connectDiscoveredPrinter(chosen)));
        QVERIFY(first.isConnected());
        QCOMPARE(first.brand(), std::optional<QString>(brand));
        // The stored text is the queue's name, which is what the next run has to find the printer
        // by.
        QCOMPARE(PreferenceStore::instance().getString("hardware.selectedPrinter"),
                 std::optional<QString>(queue));

        // Ends the first run; the reference to its holder must not be used from here on. The
        // preferences are what carries the choice across.
        printing.restart();
        HardwareProvider& back = printing.startProvider(clock.clock);
        QVERIFY(back.isConnected());
        QCOMPARE(back.brand(), std::optional<QString>(brand));
        QCOMPARE(back.productName(), std::optional<QString>(queue));
        QVERIFY(back.isReady());
        QVERIFY(printing.queue->isRunning());
        QCOMPARE(printing.queue->brand(), std::optional<QString>(brand));
        // Only the brand is passed, not the queue. That the right queue is reached depends on the
        // selection made during the second start-up.
        const PrintAnswer answer = printing.print(clock.clock, photo, back.brand());
        QVERIFY2(answer.succeeded(), qPrintable(answer.message()));
        QVERIFY(printing.cups.waitUntilIdle(queue));
        // The map as a whole is compared, so a job sent to a second queue would fail the test just
        // like a missing one.
        QCOMPARE(printing.jobCounts(), (QMap<QString, int>{{queue, 1}}));
    }

    // ---- printer events ---------------------------------------------------------------------

    void aUsbDropIsDebounced_data() {
        QTest::addColumn<int>("reattachAfter");  // -1: never
        QTest::addColumn<bool>("connected");
        QTest::newRow("back within 3 s") << 2999 << true;
        QTest::newRow("gone for 3 s") << -1 << false;
    }
    void aUsbDropIsDebounced() {
        QFETCH(int, reattachAfter);
        QFETCH(bool, connected);
        World w;
        HardwareProvider& p = w.start();
        HardwareProviderTestAccess::setListener(p, true);
        // Used for the first attach and for coming back, so the returning printer is the same one.
        const QVariantMap attach{
            {"status", "attached"}, {"port", "usb"}, {"brand", "DNP"}, {"productName", "DS820"}};
        w.printerEvent(attach);
        // Stored so that its removal can be seen in the row where the printer does not come back.
        w.run(p.saveSelectedPrinter(QString("DS820")));
        QVERIFY(w.queue.isRunning());
        w.printerEvent({{"status", "detached"}, {"port", "usb"}});
        // Right after the drop nothing has changed yet: a cable that is loose for a moment should
        // not cost the connection.
        QVERIFY(p.isConnected());
        if (reattachAfter >= 0) {
            w.clock->advance(reattachAfter);
            w.printerEvent(attach);
        }
        // In the first row the clock is now 2999 ms plus a full debounce time past the drop. A
        // timer not cancelled by the return would have fired by now and disconnected the printer.
        w.clock->advance(HardwareProvider::kDetachDebounceMs);
        QCOMPARE(p.isConnected(), connected);
        QCOMPARE(w.queue.isRunning(), connected);
        if (!connected) {
            QCOMPARE(p.brand(), std::nullopt);
            QCOMPARE(p.port(), std::nullopt);
            QVERIFY(!p.usbConnected());
            QVERIFY(!PreferenceStore::instance().contains("hardware.selectedPrinter"));
        }
    }

    void aNetworkDropClearsAtOnce() {
        World w;
        HardwareProvider& p = w.start();
        // Differs from the USB case by the port alone, and the clock is not advanced: a network
        // printer's drop takes effect within the event.
        HardwareProviderTestAccess::set(p, true, QString("Epson"), false, QString("wifi"));
        w.printerEvent({{"status", "disconnected"}, {"port", "wifi"}});
        QVERIFY(!p.isConnected());
        QCOMPARE(p.brand(), std::nullopt);
    }

    void aUsbPrinterReplacesANetworkOne() {
        World w;
        HardwareProvider& p = w.start();
        HardwareProviderTestAccess::set(p, true, QString("Epson"), false, QString("wifi"));
        // The word "connected" works like "attached". The event replaces the brand and port of the
        // network printer and brings its own counts.
        w.printerEvent({{"status", "connected"},
                        {"port", "usb"},
                        {"brand", "DNP"},
                        {"productName", "DS-RX1"},
                        {"totalCount", 700}});
        QCOMPARE(p.brand(), std::optional<QString>("DNP"));
        QCOMPARE(p.port(), std::optional<QString>("usb"));
        QVERIFY(p.usbConnected() && p.isReady());
        QCOMPARE(p.totalCount(), std::optional<qint64>(700));

        // A network printer's event does not push a USB printer aside.
        w.printerEvent({{"status", "attached"}, {"port", "wifi"}, {"brand", "Epson"}});
        QCOMPARE(p.brand(), std::optional<QString>("DNP"));
    }

    // A printer other than DNP is not ready at once: it is asked again 4 s
    // later, after the 3 s cool-down in which refreshes are skipped.
    void aNewPrinterIsAskedAgainAfterItsCoolDown() {
        World w;
        HardwareProvider& p = w.start();
        w.dispatcher.alwaysAttached = true;
        w.dispatcher.statusQueries = 0;
        // Becomes connected at once but shows a connecting message, since the event alone does not
        // say whether this printer can print.
        w.printerEvent({{"status", "attached"}, {"port", "usb"}, {"brand", "Citizen"}});
        QVERIFY(p.isConnected() && !p.isReady());
        QCOMPARE(p.statusMessage(), std::optional<QString>("正在连接打印机..."));
        // One millisecond before the cool-down ends. The refresh returns without a query, and it
        // also does not use up the one planned for later.
        w.clock->advance(2999);
        w.run(p.refreshPrinterStatus());
        QCOMPARE(w.dispatcher.statusQueries, 0);
        // Brings the total to exactly the delay set after the event: 2999 ms have passed already,
        // and the rest is added here.
        w.clock->advance(HardwareProvider::kEventRefreshDelayMs - 2999);
        // Waits for the planned query to be made and finished. No one called refresh here, so the
        // count of one is the holder's own.
        QVERIFY(w.clock->runUntil(
            [&] { return w.dispatcher.statusQueries == 1 && !p.hardwareBusy(); }));
        QVERIFY(p.isReady());
    }
};

LUMORA_TEST_MAIN(TestHardwareProvider)
#include "tst_hardware_provider.moc"
