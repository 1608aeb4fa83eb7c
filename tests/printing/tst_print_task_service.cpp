#include <algorithm>
#include <deque>
#include <functional>
#include <limits>
#include <memory>

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <cups/cups.h>

#include "../api/api_fixture.h"
#include "api/image_download.h"
#include "app/app_paths.h"
#include "app/event_buses.h"
#include "app/time_limit.h"
#include "platform/print_spooler.h"
#include "platform/serial_executor.h"
#include "printing/citizen_windows_adapter.h"
#include "printing/cloud_print_task.h"
#include "printing/hardware_provider.h"
#include "printing/local_print_reports.h"
#include "printing/print_chain.h"
#include "printing/print_task_service.h"
#include "printing/print_turns.h"
#include "printing/printed_here_store.h"
#include "printing/printer_dispatcher.h"
#include "printing/printer_fault_signal.h"
#include "printing/printer_messages.h"
#include "printing/printer_service.h"
#include "printing/prints_in_hand.h"
#include "printing_fixture.h"
#include "support/fake_printer_service.h"
#include "support/json_helpers.h"
#include "support/test_main.h"

using namespace PrintingFixture;

namespace {

const QString kPull = QStringLiteral("/api/app/b/print/task/pull");
const QString kCollect = QStringLiteral("/api/app/b/print/task/collect/status");
const QString kSubmit = QStringLiteral("/api/app/b/print/task/submit");
const QString kTimedOut = QStringLiteral("打印任务执行超时（超过10分钟未完成）");

QByteArray encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, 90);
    return bytes;
}

QImage picture() {
    QImage image(120, 80, QImage::Format_RGB32);
    image.fill(QColor(200, 120, 40));
    return image;
}

// The print task files left in the private temporary folder.
QStringList taskFiles() {
    return QDir(AppPaths::privateTempDir())
        .entryList({QStringLiteral("print_task_*")}, QDir::Files);
}

// The queue's pull answers one task for the result r-<printId>, whose
// picture (a 1200 x 1800 JPEG) the backend serves, then no more tasks.
bool scriptOneTask(ApiFixture& api, int printId, std::optional<int> pages) {
    QTemporaryDir files;
    QFile photo(writePhoto(files.path(), "task.jpg", 1200, 1800));
    if (!photo.open(QIODevice::ReadOnly)) return false;
    const QString name = QStringLiteral("/files/r-%1.jpg").arg(printId);
    api.backend.serveFile(name, photo.readAll(), "image/jpeg");
    Json task = Json::object({{"printId", printId},
                              {"resultId", QStringLiteral("r-%1").arg(printId).toStdString()},
                              {"imageUrl", (api.backend.origin() + name).toStdString()}});
    if (pages) task["printPages"] = *pages;
    api.backend.script(kPull, {LoopbackReply::envelope(0, "ok", task),
                               LoopbackReply::envelope(0, "暂无打印任务")});
    return true;
}

// One test's world: the fake backend serving the task images, the fake
// print entry and a cloud print queue of its own.
struct Queue {
    Queue() : posts(&AppEventBus::instance(), &AppEventBus::message) {
        const QByteArray jpeg = encoded(picture(), "JPG");
        api.backend.serveFile("/files/photo.jpg", jpeg, "image/jpeg");
        api.backend.serveFile("/files/png.jpg", encoded(picture(), "PNG"), "image/png");
        api.backend.serveFile("/files/page.jpg",
                              "<!DOCTYPE html><html><body>Access denied</body></html>",
                              "text/html");
        api.backend.serveFile("/files/empty.jpg", QByteArray(), "image/jpeg");
        api.backend.handle("/files/stalled.jpg", [jpeg](const LoopbackRequest&) {
            LoopbackReply reply = LoopbackReply::file(jpeg, "image/jpeg");
            reply.fault = LoopbackReply::Fault::StalledBody;
            return reply;
        });
        api.backend.script(kCollect, {LoopbackReply::envelope(0, "ok")});
        api.backend.handle(kPull, [this](const LoopbackRequest&) {
            if (pending.empty()) return LoopbackReply::envelope(0, "暂无打印任务");
            const LoopbackReply next = pending.front();
            pending.pop_front();
            return next;
        });
    }

    QString url(const QString& path) const { return api.backend.origin() + path; }

    // The next pull answers this task, the ones after it an empty queue.
    void queue(const Json& task) { pending.push_back(LoopbackReply::envelope(0, "ok", task)); }
    Json task(qint64 printId, const QString& resultId, const QString& imagePath) const {
        return Json::object({{"printId", printId},
                             {"resultId", resultId.toStdString()},
                             {"imageUrl", url(imagePath).toStdString()}});
    }

    void cycle() {
        const auto outcome = api.run(service.pullAndPrint());
        QVERIFY(outcome.done);
        QCoreApplication::processEvents();  // posts on the bus are queued
    }

    QList<Json> reports() const {
        QList<Json> bodies;
        for (const LoopbackRequest& request : api.backend.requestsTo(kCollect))
            bodies << request.json;
        return bodies;
    }
    int pulls() const { return api.backend.requestCount(kPull); }
    int downloads() const {
        int count = 0;
        for (const LoopbackRequest& request : api.backend.requests())
            count += request.path.startsWith("/files/");
        return count;
    }
    QStringList posted() const {
        QStringList texts;
        for (const QList<QVariant>& args : posts) texts << args.value(0).toString();
        return texts;
    }

    ApiFixture api;
    FakePrinterService printer;
    PrintTaskService service;
    QSignalSpy posts;
    std::deque<LoopbackReply> pending;
};

// The booth's spooler, calling the test back the first time it finds a job
// completed (the first copy of a print on paper), before it answers.
class OnFirstCompletion : public PrintSpooler {
public:
    OnFirstCompletion(SerialExecutor& io, std::function<void()> then)
        : PrintSpooler(io), m_then(std::move(then)) {}
    QCoro::Task<SpoolerJobState> jobState(int jobId) override {
        const SpoolerJobState state = co_await PrintSpooler::jobState(jobId);
        if (m_then && state.answer == SpoolerJobState::Answer::known &&
            state.state == SpoolerJobState::completed)
            std::exchange(m_then, {})();
        co_return state;
    }

private:
    std::function<void()> m_then;
};

// The booth's printing on a private CUPS server (CupsPrinting) with tasks
// waiting at the backend: each pull hands out the next one (prints 61, 62,
// ... of one picture, one copy each) until none is left; every report is
// taken.
struct Backlog {
    explicit Backlog(int count, QByteArray cupsConfig = {})
        : printing(std::move(cupsConfig)),
          posts(&AppEventBus::instance(), &AppEventBus::message),
          faults(&PrinterFaultSignal::instance(), &PrinterFaultSignal::printerFault),
          outages(&PrinterFaultSignal::instance(), &PrinterFaultSignal::printerOutage) {
        QTemporaryDir files;
        QFile photo(writePhoto(files.path(), "task.jpg", 1200, 1800));
        if (photo.open(QIODevice::ReadOnly)) jpeg = photo.readAll();
        api.backend.handle("/files/backlog.jpg", [this](const LoopbackRequest&) {
            if (onFirstDownload) std::exchange(onFirstDownload, {})();
            return LoopbackReply::file(jpeg, "image/jpeg");
        });
        for (int i = 0; i < count; ++i) {
            const int id = 61 + i;
            pending.push_back(Json::object(
                {{"printId", id},
                 {"resultId", QStringLiteral("r-%1").arg(id).toStdString()},
                 {"imageUrl", (api.backend.origin() + "/files/backlog.jpg").toStdString()}}));
        }
        api.backend.handle(kPull, [this](const LoopbackRequest&) {
            if (pending.empty()) return LoopbackReply::envelope(0, "暂无打印任务");
            const Json next = pending.front();
            pending.pop_front();
            return LoopbackReply::envelope(0, "ok", next);
        });
        api.backend.script(kCollect, {LoopbackReply::envelope(0, "ok")});
    }

    // What the hardware was asked comes back before the test destroys it,
    // the fake clock held where it is: a refresh or a pull's check in
    // flight and every query within its limit end first. A query left past
    // its limit goes on unseen, a step at a time on the print I/O thread:
    // that thread runs its jobs in order, so once an empty job given after
    // them ended, so did they, and their continuations run here; a query
    // takes at most a few such steps.
    ~Backlog() {
        const bool settled = waitReal(
            [this] {
                const bool busy = printing.provider && printing.provider->hardwareBusy();
                return !busy && !api.clock->hasActiveTimer(QLatin1String(kTimeLimitTimerName));
            },
            30000);
        if (!settled) qWarning("the hardware's queries did not end before the teardown");
        if (!printing.hardware) return;
        for (int step = 0; step < 16; ++step) {
            const QFuture<void> before = printing.hardware->platform().printIo().run([] {});
            if (!waitReal([&] { return before.isFinished(); }, 30000)) break;
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }

    bool ready() const { return api.started && printing.started && !jpeg.isEmpty(); }
    int pulls() const { return api.backend.requestCount(kPull); }
    QList<Json> reports() const {
        QList<Json> bodies;
        for (const LoopbackRequest& request : api.backend.requestsTo(kCollect))
            bodies << request.json;
        return bodies;
    }
    // The tasks reported printed, in the order reported.
    QList<int> printedTasks() const {
        QList<int> printed;
        for (const Json& each : reports()) {
            if (each["success"] == Json(true))
                printed << QString::fromStdString(each["printId"].get<std::string>()).toInt();
        }
        return printed;
    }
    QStringList posted() const {
        QStringList texts;
        for (const QList<QVariant>& args : posts) texts << args.value(0).toString();
        return texts;
    }
    // The refresh every 30 s, to its end. The clock moves in steps well
    // within a status query's limit, and a refresh that falls due in a step
    // is waited for before the next: its queries, which CUPS answers in
    // real time, come back before their limits run out on the fake clock.
    void refreshWhileIdle(HardwareProvider& provider) {
        constexpr int kStepMs = 1000;
        static_assert(kStepMs < HardwareProvider::kStatusLimitMs);
        for (int moved = 0; moved < HardwareProvider::kIdleRefreshMs; moved += kStepMs) {
            api.clock->advance(kStepMs);
            QVERIFY(waitForCups(api.clock.clock, [&] { return !provider.hardwareBusy(); }));
        }
    }
    // The listener's cycles, as its loop runs them while it runs, until
    // that many reports came.
    void cyclesWhileRunning(int wanted) {
        for (int i = 0; i < 3 * wanted && reports().size() < wanted; ++i) {
            if (!printing.queue->isRunning()) break;
            QVERIFY(runWithCups(api.clock.clock, printing.queue->pullAndPrint()));
            QCoreApplication::processEvents();
        }
    }
    // Each of the prints reported printed once, and one job of each in
    // the queue, completed.
    void expectPrintedOnce(const QList<int>& ids, const QString& queue) {
        QList<int> printed;
        for (const Json& report : reports()) {
            if (report["success"] == Json(true))
                printed << QString::fromStdString(report["printId"].get<std::string>()).toInt();
        }
        QCOMPARE(printed, ids);
        QVERIFY(printing.cups.waitUntilIdle(queue));
        const QList<PrivateCups::Job> jobs = printing.cups.jobs(queue);
        QCOMPARE(jobs.size(), ids.size());
        for (const PrivateCups::Job& job : jobs) QCOMPARE(job.state, int(IPP_JSTATE_COMPLETED));
        QCOMPARE(printing.jobCounts().keys(), QList<QString>{queue});
    }

    ApiFixture api;
    CupsPrinting printing;
    QSignalSpy posts;
    QSignalSpy faults;
    QSignalSpy outages;
    QByteArray jpeg;
    std::deque<Json> pending;
    std::function<void()> onFirstDownload;
};

LoopbackReply reportAnswer(const QString& name);

// Answers the queue's reports by name, in order, the last one every further report.
void answerReports(FakeBackend& backend, const QStringList& names) {
    auto left = std::make_shared<QStringList>(names);
    backend.handle(kCollect, [left](const LoopbackRequest&) {
        const QString name = left->size() > 1 ? left->takeFirst() : left->first();
        return reportAnswer(name);
    });
}

// A collect-status answer by its name in a table.
LoopbackReply reportAnswer(const QString& name) {
    if (name == "ok") return LoopbackReply::envelope(0, "ok");
    if (name == "500")
        return LoopbackReply::json(Json::object({{"code", 500}, {"message", "服务器内部错误"}}),
                                   500);
    if (name == "refused") return LoopbackReply::envelope(1, "任务状态更新失败");
    if (name == "timeout") return LoopbackReply::withFault(LoopbackReply::Fault::NeverAnswer);
    if (name == "closed") return LoopbackReply::withFault(LoopbackReply::Fault::CloseWithoutAnswer);
    qFatal("no such answer");
}

// The cloud tasks whose outcome the store keeps for a report not taken yet.
QList<qint64> awaitingReport() {
    QList<qint64> ids;
    for (const PrintedHereStore::PrintInHand& print : PrintedHereStore::instance().printsInHand()) {
        if (print.outcome && print.printId) ids << *print.printId;
    }
    return ids;
}

std::optional<QString> optionalText(const QString& text) {
    return text == "<none>" ? std::nullopt : std::optional<QString>(text);
}

}  // namespace

// The cloud print queue: reading tasks, one cycle per outcome, the loop,
// and a task printed on a Citizen printer through the private CUPS server.
class TestPrintTaskService : public QObject {
    Q_OBJECT
private slots:
    void readsTasks_data() {
        QTest::addColumn<QByteArray>("task");
        QTest::addColumn<qint64>("printId");  // -1: none
        QTest::addColumn<QString>("resultId");
        QTest::addColumn<qint64>("copies");
        QTest::addColumn<QString>("cutMode");
        QTest::newRow("printId 12")
            << QByteArray(R"({"printId": 12})") << 12LL << "<none>" << 1LL << "<none>";
        QTest::newRow("printId \"12\"")
            << QByteArray(R"({"printId": "12"})") << 12LL << "<none>" << 1LL << "<none>";
        QTest::newRow("printId \"12a\"")
            << QByteArray(R"({"printId": "12a"})") << -1LL << "<none>" << 1LL << "<none>";
        QTest::newRow("printId 12.5")
            << QByteArray(R"({"printId": 12.5})") << -1LL << "<none>" << 1LL << "<none>";
        QTest::newRow("printId beyond 64 bits")
            << QByteArray(R"({"printId": "99999999999999999999"})") << -1LL << "<none>" << 1LL
            << "<none>";
        QTest::newRow("printPages \"3\"")
            << QByteArray(R"({"printPages": "3"})") << -1LL << "<none>" << 3LL << "<none>";
        QTest::newRow("printPages \"x\"")
            << QByteArray(R"({"printPages": "x"})") << -1LL << "<none>" << 1LL << "<none>";
        QTest::newRow("printPages \"0\"")
            << QByteArray(R"({"printPages": "0"})") << -1LL << "<none>" << 0LL << "<none>";
        QTest::newRow("printPages beyond 64 bits")
            << QByteArray(R"({"printPages": "123456789012345678901"})") << -1LL << "<none>"
            << std::numeric_limits<qint64>::max() << "<none>";
        QTest::newRow("recordId only")
            << QByteArray(R"({"recordId": "r-9"})") << -1LL << "r-9" << 1LL << "<none>";
        QTest::newRow("null resultId, numeric recordId")
            << QByteArray(R"({"resultId": null, "recordId": 77})") << -1LL << "77" << 1LL
            << "<none>";
        QTest::newRow("resultId keeps all 64 bits")
            << QByteArray(R"({"resultId": 9007199254740993, "recordId": 1})") << -1LL
            << "9007199254740993" << 1LL << "<none>";
        QTest::newRow("clipType {code: 3}") << QByteArray(R"({"clipType": {"code": 3}})") << -1LL
                                            << "<none>" << 1LL << "HORIZONTAL_HALF";
        QTest::newRow("clipType vertical") << QByteArray(R"({"clipType": "vertical"})") << -1LL
                                           << "<none>" << 1LL << "TWO_INCH_CUT";
        QTest::newRow("clipType 1 stops the search")
            << QByteArray(R"({"clipType": 1, "options": {"cutMode": 2}})") << -1LL << "<none>"
            << 1LL << "<none>";
        QTest::newRow("null values are passed over")
            << QByteArray(R"({"clipType": null, "ClipType": null, "options": {"cutMode": "2"}})")
            << -1LL << "<none>" << 1LL << "TWO_INCH_CUT";
        QTest::newRow("options that are no map are passed over")
            << QByteArray(R"({"options": "2", "style": {"ClipType": "horizontal"}})") << -1LL
            << "<none>" << 1LL << "HORIZONTAL_HALF";
    }
    void readsTasks() {
        QFETCH(QByteArray, task);
        QFETCH(qint64, printId);
        QFETCH(QString, resultId);
        QFETCH(qint64, copies);
        QFETCH(QString, cutMode);
        const CloudPrintTask read = CloudPrintTask::read(
            parseJsonBytes(task), [](const std::optional<QString>& url) { return url; });
        QCOMPARE(read.printId, printId < 0 ? std::nullopt : std::optional<qint64>(printId));
        QCOMPARE(read.resultId, optionalText(resultId));
        QCOMPARE(read.copies, copies);
        QCOMPARE(read.cutMode, optionalText(cutMode));
        QCOMPARE(read.imageUrl, QString());
    }

    // Each outcome of one cycle: what the backend is told, what is posted
    // for the operator, what reaches the printer, and no file left behind.
    void oneCycle_data() {
        QTest::addColumn<QByteArray>("task");    // "$" stands for the fake backend's origin
        QTest::addColumn<QString>("marked");     // a result marked printed before the cycle
        QTest::addColumn<QString>("printer");    // "success", "error:<text>" or "throw:<text>"
        QTest::addColumn<QByteArray>("report");  // the collect-status body, empty: none
        QTest::addColumn<QStringList>("posted");
        QTest::addColumn<int>("prints");
        QTest::addColumn<int>("downloads");
        QTest::addColumn<int>("copies");  // of each print call
        auto row = [](const char* name, const char* task, const char* marked, const char* printer,
                      const char* report, QStringList posted, int prints, int downloads,
                      int copies = 1) {
            QTest::newRow(name) << QByteArray(task) << QString(marked) << QString::fromUtf8(printer)
                                << QByteArray(report) << posted << prints << downloads << copies;
        };
        row("already printed",
            R"({"printId": 1, "resultId": "r-1", "imageUrl": "$/files/photo.jpg"})", "r-1",
            "success", R"({"printId": "1", "success": true})", {}, 0, 0);
        row("recordId only, already printed",
            R"({"printId": 2, "recordId": "r-2", "imageUrl": "$/files/photo.jpg"})", "r-2",
            "success", R"({"printId": "2", "success": true})", {}, 0, 0);
        row("empty image URL", R"({"printId": 3, "resultId": "r-3", "imageUrl": "  "})", "",
            "success", R"({"printId": "3", "success": false, "printError": "图片URL为空"})", {}, 0,
            0);
        row("an HTML page", R"({"printId": 4, "imageUrl": "$/files/page.jpg"})", "", "success",
            R"({"printId": "4", "success": false, "printError": "图片下载失败"})", {}, 0, 1);
        row("an empty body", R"({"printId": 5, "imageUrl": "$/files/empty.jpg"})", "", "success",
            R"({"printId": "5", "success": false, "printError": "图片下载失败"})", {}, 0, 1);
        row("a stalled body", R"({"printId": 6, "imageUrl": "$/files/stalled.jpg"})", "", "success",
            R"({"printId": "6", "success": false, "printError": "图片下载失败"})", {}, 0, 1);
        row("no such image", R"({"printId": 7, "imageUrl": "$/files/missing.jpg"})", "", "success",
            R"({"printId": "7", "success": false, "printError": "图片下载失败"})", {}, 0, 1);
        row("a PNG under .jpg", R"({"printId": 8, "imageUrl": "$/files/png.jpg"})", "", "success",
            R"({"printId": "8", "success": true})", {}, 1, 1);
        row("printed",
            R"({"printId": "9", "resultId": "r-9", "imageUrl": "$/files/photo.jpg", "printPages": "3"})",
            "r-other", "success", R"({"printId": "9", "success": true})", {}, 1, 1, 3);
        row("paper end", R"({"printId": 10, "imageUrl": "$/files/photo.jpg"})", "",
            "error:Paper End (缺纸)",
            R"({"printId": "10", "success": false, "printError": "打印机缺纸，请装入相纸"})",
            {"打印失败: 打印机缺纸，请装入相纸"}, 1, 1);
        row("a driver answer about a busy printer",
            R"({"printId": 11, "imageUrl": "$/files/photo.jpg"})", "", "error:Printer busy",
            R"({"printId": "11", "success": false, "printError": "打印机正忙，请稍后重试"})", {}, 1,
            1);
        row("the print call throws", R"({"printId": 12, "imageUrl": "$/files/photo.jpg"})", "",
            "throw:Printer offline",
            R"({"printId": "12", "success": false, "printError": "打印机连接失败，请检查连接线"})",
            {"打印异常: 打印机连接失败，请检查连接线"}, 1, 1);
        // A count the task cannot mean is the task's fault: nothing fetched,
        // no printer error shown, the printer left as it is.
        row("zero copies", R"({"printId": 13, "imageUrl": "$/files/photo.jpg", "printPages": "0"})",
            "", "success",
            R"({"printId": "13", "success": false, "printError": "打印份数无效: 0"})", {}, 0, 0);
        row("negative copies",
            R"({"printId": 15, "imageUrl": "$/files/photo.jpg", "printPages": -2})", "", "success",
            R"({"printId": "15", "success": false, "printError": "打印份数无效: -2"})", {}, 0, 0);
        row("100000 copies",
            R"({"printId": 14, "imageUrl": "$/files/photo.jpg", "printPages": "100000"})", "",
            "success",
            R"({"printId": "14", "success": false, "printError": "打印份数无效: 100000"})", {}, 0,
            0);
        row("no printId",
            R"({"printId": "14a", "resultId": "r-1", "imageUrl": "$/files/photo.jpg"})", "r-1",
            "success", "", {}, 0, 0);
    }
    void oneCycle() {
        QFETCH(QByteArray, task);
        QFETCH(QString, marked);
        QFETCH(QString, printer);
        QFETCH(QByteArray, report);
        QFETCH(QStringList, posted);
        QFETCH(int, prints);
        QFETCH(int, downloads);
        QFETCH(int, copies);
        Queue q;
        QVERIFY2(q.api.started, qPrintable(q.api.backend.errorText()));
        q.queue(parseJsonBytes(task.replace("$", q.api.backend.origin().toUtf8())));
        if (!marked.isEmpty()) q.service.markResultPrinted(marked);
        if (printer.startsWith("error:")) q.printer.answerError(printer.mid(6));
        if (printer.startsWith("throw:")) q.printer.answerThrow(printer.mid(6));

        q.cycle();
        QCOMPARE(q.pulls(), 1);
        const QList<Json> reports = q.reports();
        if (report.isEmpty()) {
            QCOMPARE(reports.size(), 0);
        } else {
            QCOMPARE(reports.size(), 1);
            LUMORA_COMPARE_JSON(reports.first(), parseJsonBytes(report));
        }
        QCOMPARE(q.posted(), posted);
        QCOMPARE(q.printer.calls().size(), prints);
        QCOMPARE(q.downloads(), downloads);
        for (const FakePrinterService::Call& call : q.printer.calls()) {
            QVERIFY2(call.imagePath.startsWith(AppPaths::privateTempDir() + "/print_task_") &&
                         call.imagePath.endsWith(".jpg"),
                     qPrintable(call.imagePath));
            QCOMPARE(call.copies, copies);
        }
        QCOMPARE(taskFiles(), QStringList());
        QVERIFY(!q.service.isProcessing());
    }

    void theTaskReachesThePrinterAsAsked() {
        Queue q;
        q.queue(Json::object({{"printId", 21},
                              {"imageUrl", q.url("/files/photo.jpg").toStdString()},
                              {"printPages", "3"},
                              {"clipType", Json::object({{"code", 3}})}}));
        q.service.pausePolling();
        q.service.start(QStringLiteral("DNP"));
        q.service.resumePolling();
        q.cycle();
        QCOMPARE(q.printer.calls().size(), 1);
        const FakePrinterService::Call call = q.printer.calls().first();
        QCOMPARE(call.brand, std::optional<QString>("DNP"));
        QCOMPARE(call.copies, 3);
        QCOMPARE(call.cutMode, std::optional<QString>("HORIZONTAL_HALF"));
        // No print options: only the print in hand that its jobs are kept with.
        QCOMPARE(call.params.keys(), QStringList{PrintedHereStore::kInHandParam});
        QVERIFY(PrintedHereStore::instance().printsInHand().isEmpty());
        q.service.stop();
    }

    // The log names the keys the booth uses, never the rest of the task nor
    // the query of an address, which can carry a signature.
    void theLogKeepsNoSecretsOfTheTask() {
        Queue q;
        Json task = q.task(22, "r-22", "/files/photo.jpg?Signature=SECRET-SIGNATURE&Expires=1");
        task["ownerToken"] = "SECRET-TOKEN";
        task["options"] = Json::object({{"cutMode", 2}, {"customerPhone", "SECRET-PHONE"}});
        q.queue(task);
        q.cycle();
        QCOMPARE(q.printer.calls().size(), 1);
        const QString log = q.api.logText();
        for (const char* secret : {"SECRET-SIGNATURE", "SECRET-TOKEN", "SECRET-PHONE", "Expires"})
            QVERIFY2(!log.contains(secret), secret);
        QVERIFY(log.contains("[PrintTaskService] 原始任务数据: "));
        QVERIFY(
            log.contains(q.url("/files/photo.jpg") + " -> "));  // the address, without its query
        QVERIFY(log.contains("[PrintTaskService] 解析结果: printId=22, cutMode=TWO_INCH_CUT"));
    }

    // What this booth printed is not printed again: a task whose print id it
    // printed, or whose result it printed while the task was not known yet
    // (for 10 minutes). A result alone is no reason to skip a task: a
    // reprint of it, or a task handed over on purpose, is printed.
    void whatThisBoothPrintedIsNotPrintedAgain_data() {
        QTest::addColumn<QString>("kept");
        QTest::addColumn<bool>("printed");
        QTest::newRow("its print id printed here") << "printed 31" << false;
        QTest::newRow("its result printed, task unknown") << "awaiting" << false;
        QTest::newRow("its result marked 10 minutes ago") << "awaiting, 10 min" << true;
        QTest::newRow("its result printed under another task") << "printed 30" << true;
        QTest::newRow("handed over on purpose, result marked") << "awaiting, handed over" << true;
        QTest::newRow("nothing") << "" << true;
    }
    void whatThisBoothPrintedIsNotPrintedAgain() {
        QFETCH(QString, kept);
        QFETCH(bool, printed);
        Queue q;
        PrintedHereStore& store = PrintedHereStore::instance();
        if (kept.startsWith("awaiting")) store.markAwaitingTask("r-31");
        if (kept.endsWith("10 min")) q.api.clock->advance(PrintedHereStore::kAwaitingTaskMs);
        if (kept.endsWith("handed over")) store.addHandedOver(31, "r-31");
        if (kept == "printed 31") store.addPrintedHere(31, "r-31");
        if (kept == "printed 30") store.addPrintedHere(30, "r-31");
        q.queue(q.task(31, "r-31", "/files/photo.jpg"));
        q.cycle();
        QCOMPARE(q.printer.calls().size(), printed ? 1 : 0);
        QCOMPARE(q.downloads(), printed ? 1 : 0);
        QCOMPARE(q.reports().size(), 1);
        LUMORA_COMPARE_JSON(q.reports().first(),
                            parseJsonBytes(R"({"printId": "31", "success": true})"));
        const QString log = q.api.logText();
        QCOMPARE(log.contains("[PrintTaskService] ⚠️ 检测到 resultId=r-31 "
                              "已经在本地直接打印过了，直接上报成功，跳过物理打印"),
                 !printed);
        // A task skipped by its result is known by its print id from now on.
        if (!printed) QVERIFY(store.isPrintedHere(31));
    }

    void pullFailuresAndAnEmptyQueueAreNotReported_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("code other than 0")
            << QByteArray(R"({"code": 500, "message": "服务器繁忙"})");
        QTest::newRow("null data") << QByteArray(R"({"code": 0, "message": "ok", "data": null})");
        QTest::newRow("no data") << QByteArray(R"({"code": 0, "message": "暂无打印任务"})");
        QTest::newRow("data without printId")
            << QByteArray(R"({"code": 0, "data": {"resultId": "r"}})");
    }
    void pullFailuresAndAnEmptyQueueAreNotReported() {
        QFETCH(QByteArray, answer);
        Queue q;
        q.pending.push_back(LoopbackReply::json(parseJsonBytes(answer)));
        q.cycle();
        QCOMPARE(q.pulls(), 1);
        QVERIFY(q.reports().isEmpty());
        QCOMPARE(q.downloads(), 0);
        QVERIFY(!q.service.isProcessing());
    }

    // A local print holds the printer when the task comes to print: the
    // task waits for it instead of failing, never while a capture holds the
    // pause, and is printed once.
    void aBusyPrinterIsWaitedFor() {
        Queue q;
        const QByteArray jpeg = encoded(picture(), "JPG");
        // The local job starts while the task's image is on its way.
        QCoro::Task<PrintAnswer> local;
        q.api.backend.handle("/files/busy.jpg", [&](const LoopbackRequest&) {
            q.printer.hold();
            local = q.printer.printImageAuto("/local/print.jpg", std::nullopt, 1, std::nullopt);
            return LoopbackReply::file(jpeg, "image/jpeg");
        });
        q.queue(q.task(41, "r-41", "/files/busy.jpg"));
        QCoro::Task<> cycle = q.service.pullAndPrint();
        QVERIFY(q.api.loop.runUntil([&] { return q.printer.calls().size() == 2; }));
        QCOMPARE(q.printer.calls()[1].copies, 1);

        // The local job ends 3 s later, while a capture holds the pause until 6 s.
        int printsWhilePaused = -1;
        const qint64 refusedAt = q.api.clock->monotonicMillis();
        Clock::instance().singleShot(3000, &q.service, [&] {
            q.service.pausePolling();
            q.printer.release();
        });
        Clock::instance().singleShot(5500, &q.service,
                                     [&] { printsWhilePaused = int(q.printer.calls().size()); });
        Clock::instance().singleShot(6000, &q.service, [&] { q.service.resumePolling(); });
        QVERIFY(q.api.loop.runUntil([&] { return !q.service.isProcessing(); }));
        QCoreApplication::processEvents();

        QCOMPARE(q.reports().size(), 1);
        LUMORA_COMPARE_JSON(q.reports().first(),
                            parseJsonBytes(R"({"printId": "41", "success": true})"));
        QVERIFY(q.posted().isEmpty());
        const QList<FakePrinterService::Call> calls = q.printer.calls();
        QCOMPARE(calls.size(), 3);  // the local job, the task refused busy, the task printed
        QCOMPARE(calls[0].imagePath, QString("/local/print.jpg"));
        QCOMPARE(calls[1].imagePath, calls[2].imagePath);
        QCOMPARE(printsWhilePaused, 2);
        const qint64 waited = q.api.clock->monotonicMillis() - refusedAt;
        QVERIFY2(waited >= 6000 && waited <= 7000, qPrintable(QString::number(waited)));
        QVERIFY(!q.api.logText().contains("[PrintTaskService] ❌"));
    }

    void aPrintThatTakesTenMinutesIsReportedAndTheQueueWaits() {
        Queue q;
        q.printer.hold();
        q.queue(q.task(51, "r-51", "/files/photo.jpg"));
        const qint64 start = q.api.clock->monotonicMillis();
        q.cycle();
        QVERIFY(q.api.clock->monotonicMillis() - start >= PrintTaskService::kPrintTimeLimitMs);
        QCOMPARE(q.reports().size(), 1);
        LUMORA_COMPARE_JSON(
            q.reports().first(),
            Json::object(
                {{"printId", "51"}, {"success", false}, {"printError", kTimedOut.toStdString()}}));
        QCOMPARE(q.posted(), QStringList{kTimedOut});
        QCOMPARE(taskFiles(), QStringList());

        // The job goes on: the print entry stays busy, so no cycle pulls.
        QVERIFY(q.printer.isBusy());
        q.cycle();
        QCOMPARE(q.pulls(), 1);
        QVERIFY(q.api.logText().contains("[PrintTaskService] 本地打印机正忙，跳过本次轮询..."));
        q.printer.release();
        QVERIFY(q.api.loop.runUntil([&] { return !q.printer.isBusy(); }));
    }

    // The queue's own limit is a backstop beyond the drivers' bound of a
    // copy (hardware.printJobTimeoutSeconds, 300 s): a three-copy job the
    // driver still follows after 10 minutes may yet come out.
    void theQueuesLimitLeavesTheDriversTheirTime_data() {
        QTest::addColumn<int>("copies");
        QTest::addColumn<int>("perCopySeconds");  // 0: not set
        QTest::addColumn<int>("jobMinutes");
        QTest::addColumn<int>("limitSeconds");
        QTest::addColumn<bool>("timedOut");
        QTest::newRow("1 copy, a 9-minute job") << 1 << 0 << 9 << 600 << false;
        QTest::newRow("1 copy, never less than 10 minutes") << 1 << 0 << 12 << 600 << true;
        QTest::newRow("3 copies, a 14-minute job") << 3 << 0 << 14 << 960 << false;
        QTest::newRow("3 copies, past the drivers' bound") << 3 << 0 << 17 << 960 << true;
        QTest::newRow("2 copies of 400 s, a 13-minute job") << 2 << 400 << 13 << 860 << false;
        QTest::newRow("5 copies of 60 s") << 5 << 60 << 11 << 600 << true;
    }
    void theQueuesLimitLeavesTheDriversTheirTime() {
        QFETCH(int, copies);
        QFETCH(int, perCopySeconds);
        QFETCH(int, jobMinutes);
        QFETCH(int, limitSeconds);
        QFETCH(bool, timedOut);
        Queue q;
        if (perCopySeconds > 0)
            PreferenceStore::instance().setInt("hardware.printJobTimeoutSeconds", perCopySeconds);
        QCOMPARE(PrintTaskService::printTimeLimitMs(copies), qint64(limitSeconds) * 1000);
        Json task = q.task(52, "r-52", "/files/photo.jpg");
        task["printPages"] = copies;
        q.queue(task);
        q.printer.hold();
        Clock::instance().singleShot(jobMinutes * 60 * 1000, &q.service,
                                     [&] { q.printer.release(); });
        const qint64 start = q.api.clock->monotonicMillis();
        q.cycle();
        const qint64 took = q.api.clock->monotonicMillis() - start;
        QCOMPARE(q.reports().size(), 1);
        if (timedOut) {
            QVERIFY2(
                took >= qint64(limitSeconds) * 1000 && took < qint64(limitSeconds) * 1000 + 5000,
                qPrintable(QString::number(took)));
            QVERIFY(q.reports().first()["success"] == Json(false));
            QCOMPARE(q.posted(), QStringList{kTimedOut});
            QVERIFY(q.api.loop.runUntil([&] { return !q.printer.isBusy(); }));
        } else {
            LUMORA_COMPARE_JSON(q.reports().first(),
                                parseJsonBytes(R"({"printId": "52", "success": true})"));
            QVERIFY(q.posted().isEmpty());
        }
    }

    // A guest's print pressed while the printer is on another job waits for
    // it and is printed once, right after it; the cloud queue pulls nothing
    // while the guest's print waits, even once the printer is free. The job
    // before is a cloud task, or one started elsewhere (no one tells the
    // waiting print that it ended).
    void aGuestPrintWaitsItsTurnAndGoesFirst_data() {
        QTest::addColumn<bool>("cloudTask");
        QTest::newRow("after a cloud task") << true;
        QTest::newRow("after a job started elsewhere") << false;
    }
    void aGuestPrintWaitsItsTurnAndGoesFirst() {
        QFETCH(bool, cloudTask);
        Queue q;
        q.printer.hold();
        QCoro::Task<PrintAnswer> other;
        if (cloudTask) {
            q.queue(q.task(43, "r-43", "/files/photo.jpg"));
        } else {
            other = q.printer.printImageAuto("/other/job.jpg", std::nullopt, 1, std::nullopt);
        }
        q.service.start(QStringLiteral("DNP"));
        QVERIFY(q.api.loop.runUntil([&] { return q.printer.calls().size() == 1; }));
        // The guest comes a second after a cycle: the queue's next cycle
        // falls between the job's end and the waiting print's next look.
        q.api.clock->advance(1000);

        PrintChainRequest guest;
        guest.logTag = QStringLiteral("[PrintScreen] ");
        guest.bytes = encoded(picture(), "JPG");
        guest.brand = QStringLiteral("DNP");
        QList<bool> handedOver;
        guest.onHandedOver = [&handedOver](bool waiting) { handedOver << waiting; };
        QCoro::Task<PrintChainOutcome> print = PrintChain::printHere(std::move(guest));
        QVERIFY(q.api.loop.runUntil([&] { return !handedOver.isEmpty(); }));
        QCOMPARE(handedOver, QList<bool>{true});
        QCOMPARE(PrintTurns::instance().waiting(), 1);
        const int pullsBefore = q.pulls();
        q.api.clock->advance(60000);
        QCOMPARE(q.printer.calls().size(), 1);

        // The job before ends; the printer is free, the guest's print goes.
        q.printer.release();
        auto done = q.api.run(std::move(print));
        QVERIFY(done.done);
        QVERIFY(done.value->printed());
        QVERIFY(done.value->waited);
        QCOMPARE(PrintTurns::instance().waiting(), 0);
        const QList<FakePrinterService::Call> calls = q.printer.calls();
        QCOMPARE(calls.size(), 2);
        QVERIFY(calls[1].imagePath.contains("temp_print_"));
        QCOMPARE(q.pulls(), pullsBefore);
        const QString log = q.api.logText();
        QVERIFY(log.contains("[PrintScreen] 等待当前打印任务完成..."));
        if (!cloudTask) {
            QVERIFY(log.contains("[PrintTaskService] 本地打印任务正在等待打印机，跳过本次轮询..."));
        } else {
            QVERIFY(waitReal([&] { return q.reports().size() == 1; }));
            LUMORA_COMPARE_JSON(q.reports().first(),
                                parseJsonBytes(R"({"printId": "43", "success": true})"));
        }
        // Then the queue pulls again.
        q.api.clock->advance(PrintTaskService::kPollIntervalMs);
        QVERIFY(q.api.loop.runUntil([&] { return q.pulls() > pullsBefore; }));
        q.service.stop();
        QVERIFY(q.api.loop.runUntil([&] { return !q.service.isProcessing(); }));
    }

    // A local print whose success report the backend did not take: a
    // restarted booth (its services rebuilt from the store file) sends the
    // report again and, pulling the task, reports it done without printing
    // it a second time.
    void aLocalPrintIsNotPrintedAgainAfterARestart_data() {
        QTest::addColumn<QString>("fault");
        QTest::newRow("the report refused") << "refused";
        QTest::newRow("the booth stopped while reporting") << "stopped";
        QTest::newRow("the submit not answered") << "submit";
    }
    void aLocalPrintIsNotPrintedAgainAfterARestart() {
        QFETCH(QString, fault);
        Queue q;
        auto held = std::make_shared<ReplyGate>();
        auto answerReports = std::make_shared<QString>(fault);
        q.api.backend.handle(kCollect, [held, answerReports](const LoopbackRequest&) {
            const QString now = std::exchange(*answerReports, QStringLiteral("ok"));
            if (now == "refused") return LoopbackReply::envelope(1, "任务状态更新失败");
            if (now == "stopped")
                return LoopbackReply::heldBy(held, LoopbackReply::envelope(0, "ok"));
            return LoopbackReply::envelope(0, "ok");
        });
        q.api.backend.handle(kSubmit, [fault](const LoopbackRequest&) {
            if (fault == "submit")
                return LoopbackReply::withFault(LoopbackReply::Fault::CloseWithoutAnswer);
            return LoopbackReply::envelope(0, "ok", Json{{"printId", 12}});
        });
        PrintChainRequest local;
        local.logTag = QStringLiteral("[PrintScreen] ");
        local.bytes = encoded(picture(), "JPG");
        local.resultId = QStringLiteral("r-restart");
        local.drawId = QStringLiteral("d-1");
        local.record = PrintChainRequest::Record::inBackground;
        auto outcome = q.api.run(PrintChain::printHere(std::move(local)));
        QVERIFY(outcome.done && outcome.value->printed());
        QVERIFY(q.api.loop.runUntil([&] {
            const QString log = q.api.logText();
            if (fault == "refused")
                return log.contains("[LocalPrintReports] 🔁 本地打印成功未被后台接收");
            if (fault == "stopped") return q.reports().size() == 1;
            return log.contains("[PrintScreen] 本地打印已发起，但后台上报或更新任务状态失败: ");
        }));
        QCOMPARE(q.printer.calls().size(), 1);

        // The restart: the store read again from its file, new services.
        PrintedHereStore::resetInstance();
        PrintTaskService restarted;
        LocalPrintReports reports;
        reports.start();
        if (fault != "submit") {
            QVERIFY(q.api.loop.runUntil([&] {
                return PrintedHereStore::instance().reportOf(12) == PrintedHereStore::Report::taken;
            }));
            QCOMPARE(q.reports().size(), 2);
        }
        const int reportsBefore = int(q.reports().size());
        q.queue(q.task(12, "r-restart", "/files/photo.jpg"));
        QVERIFY(q.api.run(restarted.pullAndPrint()).done);
        QCOMPARE(q.printer.calls().size(), 1);
        QCOMPARE(q.downloads(), 0);
        QCOMPARE(q.reports().size(), reportsBefore + 1);
        for (const Json& report : q.reports())
            LUMORA_COMPARE_JSON(report, parseJsonBytes(R"({"printId": "12", "success": true})"));
        // Taken: nothing more is sent.
        q.api.clock->advance(LocalPrintReports::kResendIntervalMs * 3);
        q.api.loop.runUntil([] { return false; }, 300);
        QCOMPARE(q.reports().size(), reportsBefore + 1);
        reports.stop();
        if (fault == "stopped") {
            // The report the stopped booth sent ends without an answer; what
            // the backend took stays taken.
            QVERIFY(q.api.loop.runUntil([&] {
                return q.api.logText().contains(
                    "[LocalPrintReports] ⚠️ 本地打印成功上报未收到应答，不再重复上报: "
                    "printId=12");
            }));
            QCOMPARE(PrintedHereStore::instance().reportOf(12),
                     std::optional(PrintedHereStore::Report::taken));
            held->open();
        }
    }

    // A history reprint of a result printed here, handed to the cloud queue
    // because the printer is out of paper: this booth's queue pulls it
    // later and prints it, once.
    void aReprintHandedToTheCloudIsPrintedOnce_data() {
        QTest::addColumn<bool>("reported");
        QTest::newRow("the first print reported") << true;
        QTest::newRow("the first print's task not known yet") << false;
    }
    void aReprintHandedToTheCloudIsPrintedOnce() {
        QFETCH(bool, reported);
        Queue q;
        PrintedHereStore& store = PrintedHereStore::instance();
        if (reported) {
            store.addPrintedHere(12, "r-again");
            store.setReport(12, PrintedHereStore::Report::taken);
        } else {
            store.markAwaitingTask("r-again");
        }
        q.api.backend.script(kSubmit, {LoopbackReply::envelope(0, "ok", Json{{"printId", 5}})});
        PrintChainRequest reprint;
        reprint.logTag = QStringLiteral("[HistoryScreen] ");
        reprint.flow = PrintFlow::reprint;
        reprint.address = q.url("/files/photo.jpg");
        reprint.resultId = QStringLiteral("r-again");
        reprint.drawId = QStringLiteral("d-1");
        reprint.record = PrintChainRequest::Record::beforeAnswer;
        reprint.printer.here = true;
        reprint.printer.ready = false;
        reprint.printer.statusMessage = QStringLiteral("纸张耗尽");
        auto handed = q.api.run(PrintChain::print(std::move(reprint)));
        QVERIFY(handed.done);
        QVERIFY(handed.value->queued());
        QCOMPARE(q.printer.calls().size(), 0);
        QVERIFY(store.isHandedOver(5));

        q.queue(q.task(5, "r-again", "/files/photo.jpg"));
        q.cycle();
        QCOMPARE(q.printer.calls().size(), 1);
        QCOMPARE(q.reports().size(), 1);
        LUMORA_COMPARE_JSON(q.reports().first(),
                            parseJsonBytes(R"({"printId": "5", "success": true})"));
        // The first print's task, should the backend hand it out, is not.
        q.queue(q.task(12, "r-again", "/files/photo.jpg"));
        q.cycle();
        QCOMPARE(q.printer.calls().size(), 1);
    }

    // A report the backend answers with an error, or that never left the
    // booth, stays with the task's record and is sent again at each round
    // (every 30 s) until it is taken, for a day; one whose answer never
    // came may have been taken, and is not.
    void aReportNotTakenIsSentAgain_data() {
        QTest::addColumn<QStringList>("answers");  // to the report, then to each one sent again
        QTest::addColumn<int>("sent");
        QTest::newRow("taken at once") << QStringList{"ok"} << 1;
        QTest::newRow("HTTP 500, then taken") << QStringList{"500", "ok"} << 2;
        QTest::newRow("taken at the fifth round")
            << QStringList{"500", "500", "500", "500", "500", "ok"} << 6;
        QTest::newRow("answered with an error code") << QStringList{"refused", "ok"} << 2;
        QTest::newRow("the connection closed") << QStringList{"closed", "ok"} << 1;
        QTest::newRow("closed at a resend") << QStringList{"refused", "closed", "ok"} << 2;
        QTest::newRow("no answer") << QStringList{"timeout"} << 1;
        QTest::newRow("no answer to a resend") << QStringList{"500", "timeout"} << 2;
        QTest::newRow("never taken") << QStringList{"500"} << 7;
    }
    void aReportNotTakenIsSentAgain() {
        QFETCH(QStringList, answers);
        QFETCH(int, sent);
        Queue q;
        answerReports(q.api.backend, answers);
        q.queue(q.task(71, "r-71", "/files/photo.jpg"));
        q.cycle();
        for (int round = 0; round < 6; ++round) {
            QVERIFY(q.api.run(q.service.resendOutcomes()).done);
            q.cycle();
        }
        QCOMPARE(q.printer.calls().size(), 1);
        const QList<Json> reports = q.reports();
        QCOMPARE(reports.size(), sent);
        for (const Json& report : reports)
            LUMORA_COMPARE_JSON(report, parseJsonBytes(R"({"printId": "71", "success": true})"));
        const bool kept = answers == QStringList{"500"};
        QCOMPARE(awaitingReport(), kept ? QList<qint64>{71} : QList<qint64>{});

        // A day later one still refused is given up, and sent no more.
        q.api.clock->advance(PrintedHereStore::kReportWindowMs);
        QVERIFY(q.api.run(q.service.resendOutcomes()).done);
        QCOMPARE(q.reports().size(), sent);
        QVERIFY(awaitingReport().isEmpty());
        QCOMPARE(q.api.logText().contains(
                     "❌ 打印状态 24 小时内仍未被后台接收，不再回传: printId=71, success=true"),
                 kept);
    }

    // A backend that answers every report with HTTP 500 for two minutes:
    // the booth sends the outcome again every 30 s while it runs, and it is
    // reported once the backend takes it, then never again.
    void reportsRefusedForTwoMinutesAreReportedOnceTaken() {
        Queue q;
        const qint64 start = q.api.clock->monotonicMillis();
        q.api.backend.handle(kCollect, [&q, start](const LoopbackRequest&) {
            return q.api.clock->monotonicMillis() - start < 120 * 1000 ? reportAnswer("500")
                                                                        : reportAnswer("ok");
        });
        q.queue(q.task(72, "r-72", "/files/photo.jpg"));
        q.cycle();
        QCOMPARE(awaitingReport(), QList<qint64>{72});
        SerialExecutor io(QStringLiteral("test-print-io"));
        PrintSpooler spooler(io);
        PrintsInHand rounds(spooler, q.service);
        QSignalSpy settled(&rounds, &PrintsInHand::settled);
        QSignalSpy resent(&q.service, &PrintTaskService::outcomesResent);
        rounds.start();
        QVERIFY(q.api.loop.runUntil([&] { return !settled.isEmpty(); }));
        // The start sent it once more: still refused.
        QCOMPARE(q.reports().size(), 2);
        for (int round = 1; round <= 6; ++round) {
            const qsizetype before = resent.size();
            q.api.clock->advance(PrintsInHand::kRetryMs);
            QVERIFY(q.api.loop.runUntil([&] { return resent.size() > before; }));
        }
        rounds.stop();
        // Refused at the start and at 30, 60 and 90 s; taken at 120 s.
        QCOMPARE(q.reports().size(), 6);
        for (const Json& report : q.reports())
            LUMORA_COMPARE_JSON(report, parseJsonBytes(R"({"printId": "72", "success": true})"));
        QVERIFY(awaitingReport().isEmpty());
        QCOMPARE(q.printer.calls().size(), 1);
    }

    // The report of each task is kept, and sent again, on its own.
    void reportsNotTakenAreKeptPerTask() {
        Queue q;
        // Task 81's report and task 82's are refused, then 82's first
        // resend; 81's first resend and 82's second are taken.
        answerReports(q.api.backend, {"500", "500", "ok", "500", "ok"});
        q.queue(q.task(81, "r-81", "/files/photo.jpg"));
        q.queue(q.task(82, "r-82", "/files/page.jpg"));
        q.cycle();
        QCOMPARE(awaitingReport(), QList<qint64>{81});
        q.cycle();
        QCOMPARE(awaitingReport(), (QList<qint64>{81, 82}));
        QVERIFY(q.api.run(q.service.resendOutcomes()).done);
        QCOMPARE(awaitingReport(), QList<qint64>{82});
        QVERIFY(q.api.run(q.service.resendOutcomes()).done);
        QVERIFY(awaitingReport().isEmpty());
        const QList<Json> reports = q.reports();
        const Json printed = parseJsonBytes(R"({"printId": "81", "success": true})");
        const Json refused =
            parseJsonBytes(R"({"printId": "82", "success": false, "printError": "图片下载失败"})");
        const QList<Json> expected{printed, refused, printed, refused, refused};
        QCOMPARE(reports.size(), expected.size());
        for (int i = 0; i < reports.size(); ++i) LUMORA_COMPARE_JSON(reports[i], expected[i]);
    }

    // A task the backend hands out again ends with the outcome of its last
    // print: what was kept of the first one is not sent after it.
    void theLatestOutcomeOfATaskIsTheOneKept() {
        Queue q;
        answerReports(q.api.backend, {"500", "500", "ok"});
        q.queue(q.task(91, "r-91", "/files/photo.jpg"));
        q.queue(q.task(91, "r-91", "/files/page.jpg"));
        q.cycle();
        q.cycle();
        for (int round = 0; round < 3; ++round) QVERIFY(q.api.run(q.service.resendOutcomes()).done);
        const Json printed = parseJsonBytes(R"({"printId": "91", "success": true})");
        const Json failed =
            parseJsonBytes(R"({"printId": "91", "success": false, "printError": "图片下载失败"})");
        const QList<Json> expected{printed, failed, failed};
        const QList<Json> reports = q.reports();
        QCOMPARE(reports.size(), expected.size());
        for (int i = 0; i < reports.size(); ++i) LUMORA_COMPARE_JSON(reports[i], expected[i]);
        QVERIFY(awaitingReport().isEmpty());
    }

    // While outcomes wait for a backend that takes no report, the queue
    // pulls no more than the store can keep of them.
    void noTaskIsPulledWhileTooManyReportsWait() {
        Queue q;
        answerReports(q.api.backend, {"500"});
        for (int id = 1; id <= PrintTaskService::kMaxReportsAwaited + 2; ++id)
            q.queue(q.task(100 + id, QStringLiteral("r-%1").arg(id), "/files/photo.jpg"));
        for (int cycle = 0; cycle < PrintTaskService::kMaxReportsAwaited + 2; ++cycle) q.cycle();
        QCOMPARE(q.pulls(), PrintTaskService::kMaxReportsAwaited);
        QCOMPARE(awaitingReport().size(), PrintTaskService::kMaxReportsAwaited);
        QCOMPARE(q.api.logText().count("暂停拉取新任务"), 1);
        // Taken: the queue goes on.
        answerReports(q.api.backend, {"ok"});
        QVERIFY(q.api.run(q.service.resendOutcomes()).done);
        QVERIFY(awaitingReport().isEmpty());
        q.cycle();
        q.cycle();
        QCOMPARE(q.pulls(), PrintTaskService::kMaxReportsAwaited + 2);
        QCOMPARE(q.printer.calls().size(), PrintTaskService::kMaxReportsAwaited + 2);
    }

    // Twenty outcomes the backend answers with HTTP 500 hold the queue. The
    // day they are sent for counts the time the booth ran, whatever the wall
    // clock does: set forward 25 h, none is given up at the next round;
    // made while it ran a year ahead and then set right, they are given up
    // after 24 h of the booth's time, and the queue pulls again. A restart
    // halfway keeps the time counted.
    void theReportWindowCountsTheTimeTheBoothRan_data() {
        QTest::addColumn<qint64>("aheadMs");  // the wall clock while the outcomes are made
        QTest::addColumn<qint64>("setMs");    // then set by this much
        QTest::addColumn<bool>("restart");    // at 12 h of the booth's time
        constexpr qint64 hour = 60 * 60 * 1000;
        constexpr qint64 year = 365 * 24 * hour;
        QTest::newRow("the wall clock set forward 25 h") << qint64(0) << 25 * hour << false;
        QTest::newRow("made a year ahead, the clock set right") << year << -year << false;
        QTest::newRow("made a year ahead, set right, a restart halfway") << year << -year << true;
    }
    void theReportWindowCountsTheTimeTheBoothRan() {
        QFETCH(qint64, aheadMs);
        QFETCH(qint64, setMs);
        QFETCH(bool, restart);
        constexpr int held = PrintTaskService::kMaxReportsAwaited;
        Queue q;
        FakeClock& clock = q.api.clock.clock;
        const auto shiftWall = [&clock](qint64 ms) {
            clock.setNowMicros(clock.nowMicros() + ms * 1000);
        };
        answerReports(q.api.backend, {"500"});
        for (int id = 1; id <= held + 1; ++id)
            q.queue(q.task(300 + id, QStringLiteral("r-%1").arg(id), "/files/photo.jpg"));
        shiftWall(aheadMs);
        for (int cycle = 0; cycle < held + 1; ++cycle) q.cycle();
        QCOMPARE(q.pulls(), held);
        shiftWall(setMs);
        clock.advance(PrintsInHand::kRetryMs);
        QVERIFY(q.api.run(q.service.resendOutcomes()).done);
        QCOMPARE(awaitingReport().size(), held);
        QCOMPARE(q.reports().size(), 2 * held);
        QVERIFY(!q.api.logText().contains("不再回传"));
        q.cycle();
        QCOMPARE(q.pulls(), held);

        // A day of the booth's time since the outcomes were made, a resend
        // round halfway (its clock held busy in between, as a long wait is).
        qint64 oldest = std::numeric_limits<qint64>::max();
        qint64 newest = std::numeric_limits<qint64>::min();
        for (const PrintedHereStore::PrintInHand& print :
             PrintedHereStore::instance().printsInHand()) {
            oldest = std::min(oldest, print.outcome->boothAtMs);
            newest = std::max(newest, print.outcome->boothAtMs);
        }
        const qint64 window = PrintedHereStore::kReportWindowMs;
        clock.stall(oldest + window / 2 - PrintedHereStore::instance().boothMillis());
        QVERIFY(q.api.run(q.service.resendOutcomes()).done);
        QCOMPARE(awaitingReport().size(), held);
        const qint64 round = PrintedHereStore::instance().boothMillis();
        PrintTaskService* service = &q.service;
        std::unique_ptr<PrintTaskService> restarted;
        if (restart) {
            // Killed: what the round wrote is what the next start reads.
            PrintedHereStore::resetInstance();
            restarted = std::make_unique<PrintTaskService>();
            service = restarted.get();
            QCOMPARE(awaitingReport().size(), held);
        }
        clock.stall(oldest + window - 1000 - round);
        QVERIFY(q.api.run(service->resendOutcomes()).done);
        QCOMPARE(awaitingReport().size(), held);
        clock.stall(newest - oldest + 1000 + PrintsInHand::kRetryMs);
        QVERIFY(q.api.run(service->resendOutcomes()).done);
        QVERIFY(awaitingReport().isEmpty());
        QCOMPARE(q.reports().size(), 4 * held);
        QCOMPARE(q.api.logText().count("❌ 打印状态 24 小时内仍未被后台接收，不再回传"), held);
        QVERIFY(q.api.run(service->pullAndPrint()).done);
        QCOMPARE(q.pulls(), held + 1);
        QCOMPARE(q.printer.calls().size(), held + 1);
    }

    // Records in hand as a damaged file leaves them, read at a restart: a
    // record at the serial bound beside a print made after it, records
    // sharing a serial, and records of one task. Each record's task is
    // reported, each task once (its newest record's outcome), and ending
    // one record ends no other task's; the hold counts tasks, so a task of
    // 27 records does not stop the pulls.
    void recordsADamagedFileLeavesAreReportedOncePerTask_data() {
        QTest::addColumn<QByteArray>("records");
        QTest::addColumn<QStringList>("answers");     // after the restart
        QTest::addColumn<QList<qint64>>("reported");  // after the restart, in order
        QTest::addColumn<QList<qint64>>("left");      // tasks still awaiting their report
        const auto task = [](int printId, qint64 serial, bool success) {
            Json outcome = {{"success", success}, {"at", 1}, {"boothAt", 0}};
            if (!success) outcome["printError"] = "图片下载失败";
            return dumpJson({{"kind", "inHand"},
                             {"printId", printId},
                             {"serial", serial},
                             {"copies", 1},
                             {"jobs", Json::array()},
                             {"at", 1},
                             {"outcome", outcome}});
        };
        QTest::newRow("a record at the serial bound and a new print")
            << task(1007, PrintedHereStore::kMaxSerial, true) << QStringList{"ok"}
            << QList<qint64>{1007, 1008} << QList<qint64>{};
        QTest::newRow("two records sharing a serial")
            << task(1101, 5, true) + ", " + task(1102, 5, true) << QStringList{"ok", "500", "ok"}
            << QList<qint64>{1101, 1102, 1008} << QList<qint64>{1102};
        QTest::newRow("two records of one task")
            << task(1201, 1, false) + ", " + task(1201, 2, true) << QStringList{"ok"}
            << QList<qint64>{1201, 1008} << QList<qint64>{};
        QByteArray many;
        for (int serial = 1; serial <= 27; ++serial)
            many += (serial > 1 ? ", " : "") + task(1301, serial, serial % 2 == 0);
        QTest::newRow("27 records of one task")
            << many << QStringList{"500"} << QList<qint64>{1301, 1008} << QList<qint64>{1301, 1008};
    }
    void recordsADamagedFileLeavesAreReportedOncePerTask() {
        QFETCH(QByteArray, records);
        QFETCH(QStringList, answers);
        QFETCH(QList<qint64>, reported);
        QFETCH(QList<qint64>, left);
        Queue q;
        {
            QDir().mkpath(QFileInfo(PrintedHereStore::defaultFilePath()).absolutePath());
            QFile file(PrintedHereStore::defaultFilePath());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("{\"entries\": [" + records + "]}");
        }
        PrintedHereStore::resetInstance();
        // A task pulled now, its report refused: the pulls go on beside
        // what the file holds.
        answerReports(q.api.backend, {"500"});
        q.queue(q.task(1008, "r-1008", "/files/photo.jpg"));
        q.cycle();
        QCOMPARE(q.pulls(), 1);
        QCOMPARE(q.printer.calls().size(), 1);
        const qsizetype before = q.reports().size();
        QCOMPARE(before, 1);

        PrintedHereStore::resetInstance();
        answerReports(q.api.backend, answers);
        PrintTaskService restarted;
        QVERIFY(q.api.run(restarted.resendOutcomes()).done);
        QList<qint64> sent;
        for (const Json& report : q.reports().mid(before))
            sent << QString::fromStdString(report["printId"].get<std::string>()).toLongLong();
        QCOMPARE(sent, reported);
        QList<qint64> awaiting = awaitingReport();
        awaiting.erase(std::unique(awaiting.begin(), awaiting.end()), awaiting.end());
        QCOMPARE(awaiting, left);
        // A task's newest outcome is the one told.
        if (reported.contains(1201)) {
            LUMORA_COMPARE_JSON(q.reports()[before],
                                parseJsonBytes(R"({"printId": "1201", "success": true})"));
        }
    }

    // A store file of 10 000 entries, past the size an earlier booth read,
    // keeps what matters: the tasks it printed are not printed again when
    // pulled, and the outcomes it kept are reported.
    void aStoreOfTenThousandEntriesPrintsNoTaskAgain() {
        Queue q;
        const qint64 now = q.api.clock->nowMillis();
        QByteArray file = "{\"entries\": [\n";
        const auto add = [&file](const Json& entry) { file += dumpJson(entry) + ",\n"; };
        for (int id = 2001; id <= 2003; ++id)
            add({{"kind", "printedHere"},
                 {"printId", id},
                 {"resultId", QStringLiteral("r-%1").arg(id).toStdString()},
                 {"report", "taken"},
                 {"at", now}});
        for (int i = 0; i < 9994; ++i)
            add({{"kind", "printedHere"},
                 {"printId", 10000 + i},
                 {"resultId", QStringLiteral("result-%1-5f0c2e9b7a").arg(10000 + i).toStdString()},
                 {"report", "taken"},
                 {"at", 1}});
        for (int id = 2101; id <= 2103; ++id)
            add({{"kind", "inHand"},
                 {"printId", id},
                 {"serial", id},
                 {"copies", 1},
                 {"jobs", Json::array()},
                 {"at", 1},
                 {"outcome", {{"success", true}, {"at", now}}}});
        file.chop(2);
        file += "]}";
        QVERIFY(file.size() > 1000 * 1000);
        {
            QDir().mkpath(QFileInfo(PrintedHereStore::defaultFilePath()).absolutePath());
            QFile out(PrintedHereStore::defaultFilePath());
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(file);
        }
        PrintedHereStore::resetInstance();
        QVERIFY(q.api.run(q.service.resendOutcomes()).done);
        for (int id = 2001; id <= 2003; ++id) {
            q.queue(q.task(id, QStringLiteral("r-%1").arg(id), "/files/photo.jpg"));
            q.cycle();
        }
        QCOMPARE(q.printer.calls().size(), 0);
        QCOMPARE(q.downloads(), 0);
        QList<qint64> sent;
        for (const Json& report : q.reports()) {
            QVERIFY(report["success"] == Json(true));
            sent << QString::fromStdString(report["printId"].get<std::string>()).toLongLong();
        }
        QCOMPARE(sent, (QList<qint64>{2101, 2102, 2103, 2001, 2002, 2003}));
        QVERIFY(!QFile::exists(PrintedHereStore::defaultFilePath() + ".corrupt"));
    }

    // ---- the loop ---------------------------------------------------------------------------

    void pausedCyclesAreSkippedYetANewBrandIsTaken() {
        Queue q;
        q.service.pausePolling();
        q.service.start(QStringLiteral("DNP"));
        q.api.clock->advance(15000);
        QCOMPARE(q.pulls(), 0);
        q.service.start(QStringLiteral("Citizen"));
        QCOMPARE(q.service.brand(), std::optional<QString>("Citizen"));
        QVERIFY(q.service.isRunning());
        q.service.resumePolling();
        QVERIFY(q.api.loop.runUntil([&] { return q.pulls() == 1; }));
        q.service.stop();
    }

    void aRestartSoonAfterAStopLeavesOneLoop() {
        Queue q;
        QList<qint64> pulledAt;
        q.api.backend.handle(kPull, [&](const LoopbackRequest&) {
            pulledAt << q.api.clock->monotonicMillis();
            return LoopbackReply::envelope(0, "暂无打印任务");
        });
        const qint64 t0 = q.api.clock->monotonicMillis();
        q.service.start(QStringLiteral("DNP"));
        QVERIFY(
            q.api.loop.runUntil([&] { return pulledAt.size() == 1 && !q.service.isProcessing(); }));
        q.api.clock->advance(2000);
        q.service.stop();
        q.service.start(QStringLiteral("DNP"));
        QVERIFY(
            q.api.loop.runUntil([&] { return pulledAt.size() == 5 && !q.service.isProcessing(); }));
        q.service.stop();
        QList<qint64> offsets;
        for (qint64 at : pulledAt) offsets << at - t0;
        QCOMPARE(offsets, (QList<qint64>{0, 2000, 7000, 12000, 17000}));
    }

    // The stop is logged when the listener stops, not at every stop asked
    // of a listener already stopped (a printer that stays disconnected).
    void aStopIsLoggedOnce() {
        Queue q;
        q.service.stop();
        q.service.start(QStringLiteral("DNP"));
        QVERIFY(q.api.loop.runUntil([&] { return q.pulls() == 1 && !q.service.isProcessing(); }));
        for (int i = 0; i < 3; ++i) q.service.stop();
        QCOMPARE(logLines().filter("[PrintTaskService] ⛔ 轮询服务停止").size(), 1);
    }

    // While the pull gate says the printer cannot take a job, a cycle pulls
    // nothing; once it can, the task is pulled and printed.
    void aClosedPullGateLeavesTheTaskAtTheBackend() {
        Queue q;
        q.queue(q.task(71, "r-71", "/files/photo.jpg"));
        bool open = false;
        int asked = 0;
        q.service.setPullGate([&open, &asked]() -> QCoro::Task<bool> {
            ++asked;
            co_return open;
        });
        q.cycle();
        QCOMPARE(asked, 1);
        QCOMPARE(q.pulls(), 0);
        QCOMPARE(q.printer.calls().size(), 0);
        open = true;
        q.cycle();
        QCOMPARE(q.pulls(), 1);
        QCOMPARE(q.reports().size(), 1);
        QVERIFY(q.reports().first()["success"] == Json(true));
    }

    void aStopDuringACycleLeavesItToFinish() {
        Queue q;
        q.printer.hold();
        q.queue(q.task(61, "r-61", "/files/photo.jpg"));
        q.service.start(QStringLiteral("DNP"));
        QVERIFY(q.api.loop.runUntil([&] { return q.printer.calls().size() == 1; }));
        q.service.stop();
        QVERIFY(!q.service.isRunning());
        QVERIFY(q.service.isProcessing());
        QVERIFY(q.service.isPaused() == false);
        q.printer.release();
        QVERIFY(q.api.loop.runUntil([&] { return !q.service.isProcessing(); }));
        QCOMPARE(q.reports().size(), 1);
        q.api.clock->advance(20000);
        QCOMPARE(q.pulls(), 1);
    }

    // ---- the downloader ---------------------------------------------------------------------

    void theDownloaderRefusesWhatItMustNotKeep_data() {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("declared");  // Content-Length sent
        QTest::addColumn<bool>("kept");
        QTest::newRow("at the limit") << 4096 << true << true;
        QTest::newRow("past the limit, declared") << 4097 << true << false;
        QTest::newRow("past the limit, not declared") << 4097 << false << false;
    }
    void theDownloaderRefusesWhatItMustNotKeep() {
        QFETCH(int, size);
        QFETCH(bool, declared);
        QFETCH(bool, kept);
        ApiFixture api;
        QByteArray body(size, 'x');
        body[0] = char(0xFF);
        api.backend.handle("/files/big.jpg", [body, declared](const LoopbackRequest&) {
            LoopbackReply reply = LoopbackReply::file(body, "image/jpeg");
            reply.closeDelimited = !declared;
            return reply;
        });
        api.backend.handle("/files/cookie.jpg", [body](const LoopbackRequest&) {
            return LoopbackReply::file(body, "image/jpeg").withCookie("tracker=1");
        });
        ImageDownloader downloader;
        const QString path = ImageDownloader::createFile("print_task_9_", ".jpg");
        QVERIFY(QFileInfo(path).fileName().startsWith("print_task_9_"));
        QCOMPARE(QFileInfo(path).dir().path(), AppPaths::privateTempDir());
        const auto outcome =
            api.run(downloader.download(QUrl(api.backend.origin() + "/files/big.jpg"), path, 4096));
        QCOMPARE(outcome.value.has_value(), kept);
        QCOMPARE(QFile::exists(path), kept);
        if (kept) {
            QCOMPARE(outcome.value->size, qint64(size));
            QCOMPARE(outcome.value->head.size(), ImageDownloader::kHeadBytes);
            QFile::remove(path);
        }
        // A second download never sends what the first answer set.
        const QString second = ImageDownloader::createFile("print_task_9_", ".jpg");
        QVERIFY(second != path);
        QVERIFY(
            api.run(downloader.download(QUrl(api.backend.origin() + "/files/cookie.jpg"), second))
                .value);
        QVERIFY(
            api.run(downloader.download(QUrl(api.backend.origin() + "/files/cookie.jpg"), second))
                .value);
        for (const LoopbackRequest& request : api.backend.requests())
            QVERIFY(!request.hasHeader("Cookie"));
        QFile::remove(second);
    }

    void imageSignatures_data() {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<int>("signature");
        QTest::newRow("jpeg") << QByteArray("\xFF\xD8\xFF\xE0", 4) << int(ImageSignature::jpeg);
        QTest::newRow("png") << QByteArray("\x89PNG\r\n", 6) << int(ImageSignature::png);
        QTest::newRow("three bytes of a png")
            << QByteArray("\x89PN", 3) << int(ImageSignature::unknown);
        QTest::newRow("html") << QByteArray("<!DOCTYPE") << int(ImageSignature::unknown);
        QTest::newRow("two bytes") << QByteArray("\xFF\xD8", 2) << int(ImageSignature::tooShort);
    }
    void imageSignatures() {
        QFETCH(QByteArray, head);
        QFETCH(int, signature);
        QCOMPARE(int(imageSignatureOf(head)), signature);
    }

    // ---- end to end -------------------------------------------------------------------------

    // The listener on and a Citizen CZ-01 stored: start-up connects it and
    // starts the queue, which prints a backend task in three copies with
    // the horizontal cut, and reports a task for a result printed here as
    // done without printing it.
    void aCloudTaskIsPrintedOnTheCitizenPrinter() {
        PRIVATE_CUPS_OR_SKIP();
        ApiFixture api;
        QVERIFY2(api.started, qPrintable(api.backend.errorText()));
        PrivateCups cups;
        QVERIFY2(cups.start(), qPrintable(cups.errorText()));
        QVERIFY2(cups.addStandardQueues(), qPrintable(cups.errorText()));
        VendorStat vendor;
        auto hardware = hardwareWith(vendorLibraryDir("full"));
        DispatchingPrinterService entry(*hardware, hardware->dispatcher());
        PrinterService::setInstance(&entry);
        const auto restoreEntry = qScopeGuard([] { PrinterService::setInstance(nullptr); });

        QTemporaryDir files;
        QFile photo(writePhoto(files.path(), "task.jpg", 1200, 1800));
        QVERIFY(photo.open(QIODevice::ReadOnly));
        api.backend.serveFile("/files/r-7.jpg", photo.readAll(), "image/jpeg");
        api.backend.script(
            kPull, {LoopbackReply::envelope(
                        0, "ok",
                        Json::object(
                            {{"printId", 7},
                             {"resultId", "r-7"},
                             {"imageUrl", (api.backend.origin() + "/files/r-7.jpg").toStdString()},
                             {"printPages", "3"},
                             {"clipType", Json::object({{"code", 3}})}})),
                    LoopbackReply::envelope(
                        0, "ok",
                        Json::object({{"printId", 8},
                                      {"resultId", "r-8"},
                                      {"imageUrl",
                                       (api.backend.origin() + "/files/r-7.jpg").toStdString()}})),
                    LoopbackReply::envelope(0, "暂无打印任务")});
        api.backend.script(kCollect, {LoopbackReply::envelope(0, "ok")});
        PrintingFixture::storeChosenPrinter("Citizen_CZ-01");

        PrintTaskService queue;
        HardwareProvider provider({hardware.get(), &queue});
        auto reports = [&] { return api.backend.requestsTo(kCollect); };
        // The copies are followed to their end on the fake clock.
        QVERIFY(waitForCups(api.clock.clock,
                            [&] { return reports().size() == 1 && !queue.isProcessing(); }));
        QVERIFY(provider.isConnected());
        QCOMPARE(provider.brand(), std::optional<QString>("Citizen"));
        QVERIFY(queue.isRunning());
        LUMORA_COMPARE_JSON(reports().first().json,
                            parseJsonBytes(R"({"printId": "7", "success": true})"));

        queue.markResultPrinted("r-8");
        api.clock->advance(PrintTaskService::kPollIntervalMs);
        QVERIFY(waitForCups(api.clock.clock,
                            [&] { return reports().size() == 2 && !queue.isProcessing(); }));
        LUMORA_COMPARE_JSON(reports().last().json,
                            parseJsonBytes(R"({"printId": "8", "success": true})"));
        QCOMPARE(api.backend.requestCount("/files/r-7.jpg"), 1);
        queue.stop();

        QVERIFY(cups.waitUntilIdle("Citizen_CZ-01"));
        const QList<PrivateCups::Job> jobs = cups.jobs("Citizen_CZ-01");
        QCOMPARE(jobs.size(), 3);
        for (int i = 0; i < jobs.size(); ++i) {
            QVERIFY2(jobs[i].title.startsWith("Citizen_Print_"), qPrintable(jobs[i].title));
            const QString kept = keepOutput(cups.receivedDocument(jobs[i].id),
                                            QString("cloud_task_copy_%1.pdf").arg(i + 1));
            QCOMPARE(pdfPageSizes(kept).size(), 1);
        }
        auto* citizen = static_cast<CitizenWindowsAdapter*>(
            static_cast<PrinterDispatcher&>(hardware->dispatcher()).driver("citizen"));
        const QList<VendorCall> cutter = vendor.callsOf("SetCutterMode");
        QVERIFY(!cutter.isEmpty());
        QCOMPARE(cutter.last().arguments, QString("%1, 120").arg(citizen->portNumber()));
        QCOMPARE(taskFiles(), QStringList());
    }

    // A print of three copies on a DNP or Citizen printer that stops after
    // the first went out: a queue that then refuses jobs gets no second
    // copy, and the backend and the operator hear that one copy is on
    // paper; a CUPS server that dies leaves the copy it took unconfirmed,
    // so the print fails once its bound passed, none counted. The log names
    // the job of the copy that went out.
    void aPrintThatStopsPartWay_data() {
        QTest::addColumn<QString>("queue");
        QTest::addColumn<QString>("brand");
        QTest::addColumn<int>("how");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("logLine");
        const QString rejecting = "打印队列已停止: Rejecting Jobs（已打印 1/3 份）";
        const QString timedOut = "打印任务执行超时";
        for (const auto& [queue, brand] :
             {std::pair{"DNP_DS-RX1HS", "DNP"}, std::pair{"Citizen_CZ-01", "Citizen"}}) {
            const QByteArray b(brand);
            QTest::newRow(b + ", the queue rejects jobs")
                << queue << brand << int(PartWay::queueRejects) << rejecting
                << "❌ 打印中止 (第 2/3 份, 已打印 1 份)";
            QTest::newRow(b + ", CUPS dies") << queue << brand << int(PartWay::serverDies)
                                             << timedOut << "❌ 打印失败 (第 1/3 份, 已打印 0 份)";
        }
    }
    void aPrintThatStopsPartWay() {
        PRIVATE_CUPS_OR_SKIP();
        QFETCH(QString, queue);
        QFETCH(QString, brand);
        QFETCH(int, how);
        QFETCH(QString, failure);
        QFETCH(QString, logLine);
        ApiFixture api;
        QVERIFY2(api.started, qPrintable(api.backend.errorText()));
        CupsPrinting printing;
        QVERIFY2(printing.started, qPrintable(printing.cups.errorText()));
        // A short bound: a server that died answers nothing to the follower.
        PreferenceStore::instance().setInt(HardwareProvider::kPrintJobTimeoutKey, 10);
        QSignalSpy posts(&AppEventBus::instance(), &AppEventBus::message);
        QVERIFY(scriptOneTask(api, 41, 3));
        api.backend.script(kCollect, {LoopbackReply::envelope(0, "ok")});
        const QString tag = brand == "DNP" ? "[DNP-Windows]" : "[Citizen-Windows]";
        const int jobsBefore = int(loggedCopyJobs(tag).size());

        stopAfterFirstCopy(printing.hardware->platform(), printing.cups, queue, PartWay(how));
        QCOMPARE(runWithCups(api.clock.clock, printing.hardware->selectPrinter({{"name", queue}})),
                 std::optional<bool>(true));
        printing.queue->start(brand);
        QVERIFY(runWithCups(api.clock.clock, printing.queue->pullAndPrint()));
        QCoreApplication::processEvents();  // posts on the bus are queued

        QCOMPARE(api.backend.requestCount(kCollect), 1);
        LUMORA_COMPARE_JSON(
            api.backend.requestsTo(kCollect).first().json,
            Json::object(
                {{"printId", "41"}, {"success", false}, {"printError", failure.toStdString()}}));
        QCOMPARE(posts.size(), 1);
        QCOMPARE(posts.first().value(0).toString(), "打印失败: " + failure);
        // The copy that went out is the job the log names, and the printer
        // has its document.
        const QList<int> logged = loggedCopyJobs(tag).mid(jobsBefore);
        QCOMPARE(logged.size(), 1);
        QVERIFY(QFileInfo::exists(printing.cups.receivedDocument(logged.first())));
        QVERIFY2(logContains(tag + " " + logLine), qPrintable(logLine));
        if (PartWay(how) == PartWay::queueRejects) {
            const QList<PrivateCups::Job> jobs = printing.cups.jobs(queue);
            QCOMPARE(jobs.size(), 1);
            QCOMPARE(jobs.first().id, logged.first());
            QCOMPARE(jobs.first().state, int(IPP_JSTATE_COMPLETED));
        }
        printing.queue->stop();
        QCOMPARE(taskFiles(), QStringList());
    }

    // A CUPS server that stops answering holds a task for the pre-check's
    // ten seconds, not for as long as CUPS waits: the task fails then as a
    // printer not reached, and nothing is printed when CUPS comes back.
    void aFrozenServerFailsTheTaskInTenSeconds() {
        PRIVATE_CUPS_OR_SKIP();
        ApiFixture api;
        QVERIFY2(api.started, qPrintable(api.backend.errorText()));
        CupsPrinting printing;
        QVERIFY2(printing.started, qPrintable(printing.cups.errorText()));
        FakeClock& clock = api.clock.clock;
        QTemporaryDir files;
        QFile photo(writePhoto(files.path(), "task.jpg", 1200, 1800));
        QVERIFY(photo.open(QIODevice::ReadOnly));
        const QByteArray jpeg = photo.readAll();
        api.backend.script(
            kPull, {LoopbackReply::envelope(
                        0, "ok",
                        Json::object({{"printId", 42},
                                      {"resultId", "r-42"},
                                      {"imageUrl",
                                       (api.backend.origin() + "/files/r-42.jpg").toStdString()}})),
                    LoopbackReply::envelope(0, "暂无打印任务")});
        api.backend.script(kCollect, {LoopbackReply::envelope(0, "ok")});
        // The task goes to the selected printer; the queue's loop is not
        // started, so that its next poll is no timer of the test's.
        QCOMPARE(runWithCups(clock, printing.hardware->selectPrinter({{"name", "DNP_DS-RX1HS"}})),
                 std::optional<bool>(true));

        // CUPS stops answering once the task is on its way to the printer.
        api.backend.handle("/files/r-42.jpg", [&](const LoopbackRequest&) {
            printing.cups.freeze();
            return LoopbackReply::file(jpeg, "image/jpeg");
        });
        const qint64 started = clock.monotonicMillis();
        bool done = false;
        auto cycle = [](PrintTaskService& queue, bool& flag) -> QCoro::Task<> {
            co_await queue.pullAndPrint();
            flag = true;
        }(*printing.queue, done);
        QElapsedTimer real;
        real.start();
        while (!done && real.elapsed() < 60000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            // Only the pre-check's limit may pass; the print's own ten
            // minutes and the network's time-outs never do.
            if (clock.nextTimerInterval() == PrinterDispatcher::kPreCheckLimitMs)
                clock.advanceToNextTimer();
            QThread::msleep(1);
        }
        QVERIFY(done);
        QCOMPARE(clock.monotonicMillis() - started, qint64(PrinterDispatcher::kPreCheckLimitMs));
        QCOMPARE(api.backend.requestCount(kCollect), 1);
        LUMORA_COMPARE_JSON(api.backend.requestsTo(kCollect).first().json,
                            Json::object({{"printId", "42"},
                                          {"success", false},
                                          {"printError", "打印机连接失败，请检查连接线"}}));
        QVERIFY(logContains("[PrinterDispatcher] ⚠️ 状态预检超时 (10s)"));
        QVERIFY(logContains(
            "[PrintTaskService] ❌ 打印失败: printId=42, error=打印机未就绪：打印机通信超时"));

        // CUPS answers again: the query that was given up ends, and no job
        // follows it.
        QVERIFY(printing.cups.thaw());
        for (int i = 0; i < 2; ++i)
            QVERIFY(runWithCups(clock, printing.hardware->getPrinterStatus()));
        QVERIFY(printing.cups.waitUntilIdle("DNP_DS-RX1HS"));
        QCOMPARE(printing.jobCounts(), (QMap<QString, int>{}));
        QCOMPARE(taskFiles(), QStringList());
    }

    // A stopped queue, for each driver, stays stopped: at start-up the
    // printer is not ready with the queue's text and no listener; a
    // listener started all the same pulls no task (it waits at the
    // backend) and sends the queue no job (one that waited there still
    // waits), and the queue is as the administrator left it.
    void aStoppedQueue_data() {
        QTest::addColumn<QString>("queue");
        QTest::addColumn<QString>("brand");
        QTest::addColumn<bool>("waiting");  // a job already waits in the queue
        const QList<QPair<QString, QString>> printers{{"DNP_DS-RX1HS", "DNP"},
                                                      {"Citizen_CZ-01", "Citizen"},
                                                      {"Canon_SELPHY_CP1500", "Canon"}};
        for (const auto& [queue, brand] : printers) {
            const QByteArray b = brand.toUtf8();
            QTest::newRow(b + ", stopped before a job") << queue << brand << false;
            QTest::newRow(b + ", stopped while one waits") << queue << brand << true;
        }
    }
    void aStoppedQueue() {
        PRIVATE_CUPS_OR_SKIP();
        QFETCH(QString, queue);
        QFETCH(QString, brand);
        QFETCH(bool, waiting);
        ApiFixture api;
        QVERIFY2(api.started, qPrintable(api.backend.errorText()));
        CupsPrinting printing;
        QVERIFY2(printing.started, qPrintable(printing.cups.errorText()));
        QSignalSpy posts(&AppEventBus::instance(), &AppEventBus::message);
        QVERIFY(scriptOneTask(api, 31, std::nullopt));
        api.backend.script(kCollect, {LoopbackReply::envelope(0, "ok")});

        QVERIFY(printing.cups.disable(queue, "Backend failed"));
        if (waiting) QVERIFY(printing.cups.submitJob(queue, "waiting") > 0);
        PrintingFixture::storeChosenPrinter(queue);
        const QString stopped = QStringLiteral("打印队列已停止: Backend failed");

        HardwareProvider& provider = printing.startProvider(api.clock.clock);
        QVERIFY(provider.isConnected());
        QCOMPARE(provider.brand(), std::optional<QString>(brand));
        QVERIFY(!provider.isReady());
        QCOMPARE(provider.statusMessage(), std::optional<QString>(stopped));
        QVERIFY(!printing.queue->isRunning());
        QVERIFY(provider.isRefreshingWhileIdle());

        // A listener all the same (one that ran when the queue stopped).
        printing.queue->start(brand);
        QVERIFY(runWithCups(api.clock.clock, printing.queue->pullAndPrint()));
        QCoreApplication::processEvents();  // posts on the bus are queued
        QCOMPARE(api.backend.requestCount(kPull), 0);
        QCOMPARE(api.backend.requestCount(kCollect), 0);
        QCOMPARE(posts.size(), 0);
        QVERIFY(!printing.queue->isRunning());
        QCOMPARE(provider.statusMessage(), std::optional<QString>(stopped));
        const QList<PrivateCups::Job> jobs = printing.cups.jobs(queue);
        QCOMPARE(jobs.size(), waiting ? 1 : 0);
        // The job that waited still waits: nothing was printed.
        if (waiting) QCOMPARE(jobs.first().state, int(IPP_JSTATE_PENDING));
        QCOMPARE(printing.cups.printerAttribute(queue, "printer-state"), QString("stopped"));
        QVERIFY(!logContains("打印队列已恢复"));
        // No other queue got anything.
        QCOMPARE(printing.jobCounts().keys(),
                 jobs.isEmpty() ? QList<QString>() : QList<QString>{queue});
        QCOMPARE(taskFiles(), QStringList());
    }

    // ---- a printer that cannot take a job ---------------------------------------------------

    // The booth idles with five tasks waiting at the backend while its
    // printer cannot take a job (or CUPS cannot be reached): no task is
    // pulled and none is reported failed, however many cycles and
    // refreshes pass; the printer is not ready with CUPS's words and the
    // listener waits, its stop logged once. Once the printer is back the
    // refresh every 30 s sees it, and the five print, once each.
    void anOutageWhileIdlePullsNothing_data() {
        QTest::addColumn<QString>("outage");
        QTest::addColumn<QString>("queue");
        QTest::addColumn<QString>("brand");
        QTest::addColumn<QString>("shown");
        const QString unreachable = QStringLiteral("无法连接打印服务");
        const QString canon = QStringLiteral("Canon_SELPHY_CP1500");
        const QString dnp = QStringLiteral("DNP_DS-RX1HS");
        const QString citizen = QStringLiteral("Citizen_CZ-01");
        QTest::newRow("cupsd stopped, system printer")
            << "cupsd stopped" << canon << "Canon" << unreachable;
        QTest::newRow("cupsd stopped, DNP") << "cupsd stopped" << dnp << "DNP" << unreachable;
        QTest::newRow("cupsd not up at start-up, system printer")
            << "cupsd not up" << canon << "Canon" << unreachable;
        QTest::newRow("cupsd not up at start-up, Citizen")
            << "cupsd not up" << citizen << "Citizen" << unreachable;
        QTest::newRow("queue disabled, DNP")
            << "disabled" << dnp << "DNP" << QString("打印队列已停止: Stopped by the test");
        QTest::newRow("queue refusing jobs, system printer")
            << "refusing" << canon << "Canon" << QString("打印队列已停止: Rejecting Jobs");
        QTest::newRow("printer offline, system printer")
            << "offline-report" << canon << "Canon" << QString("打印机离线: offline-report");
        QTest::newRow("out of paper, system printer")
            << "media-empty-error" << canon << "Canon" << QString("打印机故障: media-empty-error");
        // The Citizen's own status library tells it.
        QTest::newRow("out of paper, Citizen")
            << "media-empty-error" << citizen << "Citizen" << QString("Paper End (缺纸)");
        QTest::newRow("DNP port does not open") << "port" << dnp << "DNP" << QString("初始化端口失败");
    }
    void anOutageWhileIdlePullsNothing() {
        PRIVATE_CUPS_OR_SKIP();
        QFETCH(QString, outage);
        QFETCH(QString, queue);
        QFETCH(QString, brand);
        QFETCH(QString, shown);
        Backlog b(5);
        QVERIFY2(b.ready(), qPrintable(b.printing.cups.errorText()));
        CupsPrinting& printing = b.printing;
        FakeClock& clock = b.api.clock.clock;
        PrintingFixture::storeChosenPrinter(queue);

        if (outage == "cupsd not up") printing.cups.halt();
        HardwareProvider& provider = printing.startProvider(clock);
        if (outage != "cupsd not up") {
            QVERIFY(provider.isReady());
            QVERIFY(printing.queue->isRunning());
            if (outage == "cupsd stopped") {
                printing.cups.halt();
            } else if (outage == "disabled") {
                QVERIFY(printing.cups.disable(queue, "Stopped by the test"));
            } else if (outage == "refusing") {
                QVERIFY(printing.cups.reject(queue));
            } else if (outage == "port") {
                printing.vendor.set("port.standard", -1);
                printing.vendor.set("port.cv", -1);
            } else {
                QVERIFY(printing.cups.setStateReasons(queue, {outage}));
            }
        }
        // The listener's next cycles (one in flight as the printer went),
        // and the refreshes every 30 s while it is down.
        for (int i = 0; i < 3; ++i) {
            QVERIFY(runWithCups(clock, printing.queue->pullAndPrint()));
            QCOMPARE(b.pulls(), 0);
            b.refreshWhileIdle(provider);
            QVERIFY(!provider.isReady());
            QCOMPARE(provider.statusMessage(), std::optional<QString>(shown));
            QVERIFY(!printing.queue->isRunning());
        }
        QCOMPARE(b.reports().size(), 0);
        QCOMPARE(b.posted(), QStringList());
        QCOMPARE(b.faults.size(), 0);
        QCOMPARE(b.outages.size(), 0);
        QCOMPARE(logLines().filter("[PrintTaskService] ⛔ 轮询服务停止").size(),
                 outage == "cupsd not up" ? 0 : 1);

        if (outage == "cupsd stopped" || outage == "cupsd not up") {
            QVERIFY2(printing.cups.start(), qPrintable(printing.cups.errorText()));
        } else if (outage == "disabled") {
            QVERIFY(printing.cups.enable(queue));
        } else if (outage == "refusing") {
            QVERIFY(printing.cups.accept(queue));
        } else if (outage == "port") {
            printing.vendor.unset("port.standard");
            printing.vendor.unset("port.cv");
        } else {
            QVERIFY(printing.cups.setStateReasons(queue, {"none"}));
        }
        b.refreshWhileIdle(provider);
        QVERIFY(provider.isReady());
        QVERIFY(printing.queue->isRunning());
        b.cyclesWhileRunning(5);
        b.expectPrintedOnce({61, 62, 63, 64, 65}, queue);
        QCOMPARE(b.posted(), QStringList());
    }

    // The printer cannot take the task in hand as it goes to it (CUPS goes
    // down, or the queue starts refusing jobs, before CUPS took the job):
    // that task alone is reported failed, with one error dialog for the
    // outage and no fault held. The other four wait at the backend while
    // the printer is down; once it is back the refresh every 30 s sees it,
    // and they print, once each, without anyone acting.
    void aPrinterThatFailsWithATaskInHand_data() {
        QTest::addColumn<QString>("outage");
        QTest::addColumn<QString>("queue");
        QTest::addColumn<QString>("brand");
        QTest::addColumn<QString>("failure");
        QTest::newRow("cupsd goes down, system printer")
            << "cupsd" << "Canon_SELPHY_CP1500" << "Canon" << "无法连接打印服务";
        QTest::newRow("cupsd goes down, DNP") << "cupsd" << "DNP_DS-RX1HS" << "DNP"
                                              << "无法连接打印服务";
        QTest::newRow("the queue starts refusing, Citizen")
            << "refusing" << "Citizen_CZ-01" << "Citizen" << "打印队列已停止: Rejecting Jobs";
    }
    void aPrinterThatFailsWithATaskInHand() {
        PRIVATE_CUPS_OR_SKIP();
        QFETCH(QString, outage);
        QFETCH(QString, queue);
        QFETCH(QString, brand);
        QFETCH(QString, failure);
        Backlog b(5);
        QVERIFY2(b.ready(), qPrintable(b.printing.cups.errorText()));
        CupsPrinting& printing = b.printing;
        FakeClock& clock = b.api.clock.clock;
        PrintingFixture::storeChosenPrinter(queue);
        HardwareProvider& provider = printing.startProvider(clock);
        QVERIFY(provider.isReady());
        QVERIFY(printing.queue->isRunning());

        b.onFirstDownload = [&] {
            if (outage == "cupsd") {
                printing.cups.halt();
            } else if (!printing.cups.reject(queue)) {
                qWarning("cannot reject: %s", qPrintable(printing.cups.errorText()));
            }
        };
        for (int i = 0; i < 4; ++i) {
            QVERIFY(runWithCups(clock, printing.queue->pullAndPrint()));
            QCoreApplication::processEvents();  // posts on the bus are queued
        }
        QCOMPARE(b.pulls(), 1);
        QCOMPARE(b.reports().size(), 1);
        LUMORA_COMPARE_JSON(
            b.reports().first(),
            Json::object(
                {{"printId", "61"}, {"success", false}, {"printError", failure.toStdString()}}));
        QCOMPARE(b.posted(), QStringList{"打印失败: " + failure});
        QCOMPARE(b.faults.size(), 0);
        QCOMPARE(b.outages.size(), 1);
        QCOMPARE(provider.printerFault(), std::nullopt);
        QVERIFY(!provider.isReady());
        QVERIFY(!printing.queue->isRunning());
        QCOMPARE(printing.jobCounts(), (QMap<QString, int>{}));

        // The printer is back: the refresh sees it, and the queue serves again.
        if (outage == "cupsd") {
            QVERIFY2(printing.cups.start(), qPrintable(printing.cups.errorText()));
        } else {
            QVERIFY(printing.cups.accept(queue));
        }
        b.refreshWhileIdle(provider);
        QVERIFY(provider.isReady());
        QVERIFY(printing.queue->isRunning());
        b.cyclesWhileRunning(5);
        b.expectPrintedOnce({62, 63, 64, 65}, queue);
        QCOMPARE(b.reports().size(), 5);
        QCOMPARE(b.faults.size(), 0);
        QCOMPARE(b.outages.size(), 1);
        QCOMPARE(b.posted().size(), 1);
    }

    // CUPS goes away between copy 1 and copy 2 of a 3-copy task, with three
    // tasks behind it: cupsd is down for a moment (a package upgrade
    // restarts it), or the queue is disabled and then enabled again outside
    // the booth. The task in hand is reported failed with the copy on paper
    // counted; the printer is not ready meanwhile, no fault is held, and
    // once the refresh every 30 s sees the printer back, the three tasks
    // behind it print, once each, without anyone acting.
    void anOutageBetweenCopiesEndsByItself_data() {
        QTest::addColumn<QString>("outage");
        QTest::addColumn<QString>("failure");  // empty: any, with the count
        QTest::newRow("cupsd down for a moment") << "cupsd" << "无法连接打印服务（已打印 1/3 份）";
        QTest::newRow("the queue disabled, then enabled outside the booth") << "disabled" << "";
    }
    void anOutageBetweenCopiesEndsByItself() {
        PRIVATE_CUPS_OR_SKIP();
        QFETCH(QString, outage);
        QFETCH(QString, failure);
        Backlog b(4);
        QVERIFY2(b.ready(), qPrintable(b.printing.cups.errorText()));
        b.pending.front()["printPages"] = 3;
        CupsPrinting& printing = b.printing;
        FakeClock& clock = b.api.clock.clock;
        const QString queue = QStringLiteral("DNP_DS-RX1HS");
        // The moment copy 1 is on paper, before copy 2 goes.
        printing.hardware->platform().setSpooler(std::make_unique<OnFirstCompletion>(
            printing.hardware->platform().printIo(), [&] {
                if (outage == "cupsd") {
                    printing.cups.halt();
                } else if (!printing.cups.disable(queue)) {
                    qWarning("cannot disable: %s", qPrintable(printing.cups.errorText()));
                }
            }));
        PrintingFixture::storeChosenPrinter(queue);
        HardwareProvider& provider = printing.startProvider(clock);
        QVERIFY(provider.isReady());
        QVERIFY(printing.queue->isRunning());

        QVERIFY(runWithCups(clock, printing.queue->pullAndPrint()));
        QCoreApplication::processEvents();  // posts on the bus are queued
        QCOMPARE(b.reports().size(), 1);
        const Json report = b.reports().first();
        QVERIFY(report["printId"] == Json("61"));
        QVERIFY(report["success"] == Json(false));
        const QString printError = QString::fromStdString(report["printError"].get<std::string>());
        if (failure.isEmpty()) {
            QVERIFY2(printError.endsWith("（已打印 1/3 份）"), qPrintable(printError));
        } else {
            QCOMPARE(printError, failure);
        }
        QCOMPARE(b.faults.size(), 0);
        QCOMPARE(b.outages.size(), 1);
        QCOMPARE(provider.printerFault(), std::nullopt);
        QVERIFY(!provider.isReady());
        QVERIFY(!printing.queue->isRunning());

        // Back a few seconds later, by itself or by someone outside the booth.
        clock.advance(3000);
        if (outage == "cupsd") {
            QVERIFY2(printing.cups.start(), qPrintable(printing.cups.errorText()));
        } else {
            QVERIFY(printing.cups.enable(queue));
        }
        b.refreshWhileIdle(provider);
        QVERIFY(provider.isReady());
        QVERIFY(printing.queue->isRunning());
        b.cyclesWhileRunning(4);
        QCOMPARE(b.printedTasks(), (QList<int>{62, 63, 64}));
        QCOMPARE(b.reports().size(), 4);
        QVERIFY(printing.cups.waitUntilIdle(queue));
        int completed = 0;
        for (const PrivateCups::Job& job : printing.cups.jobs(queue))
            completed += job.state == IPP_JSTATE_COMPLETED;
        QCOMPARE(completed, 4);  // copy 1 of 61, then one of each behind it
        QCOMPARE(b.faults.size(), 0);
        QCOMPARE(b.posted().size(), 1);
    }

    // A queue paused outside the booth (cupsdisable) while a copy of a
    // 3-copy task prints, three tasks behind it, and enabled again outside
    // 10 s later: CUPS takes the job back from the printer; the task is
    // reported failed with CUPS's words and the copies on paper counted, the
    // printer is not ready meanwhile, no fault is held, and the refresh
    // after the enable has it ready, so the tasks behind print without
    // anyone acting. A backend that fails the copy and stops the queue
    // (CUPS's stop-printer policy) is the printer's fault: it is held
    // through the enable and the tasks behind wait for the operator.
    void aQueuePausedWhileACopyPrints_data() {
        QTest::addColumn<QString>("queue");
        QTest::addColumn<int>("copy");  // the copy at the printer
        QTest::addColumn<bool>("backendFails");
        const QString dnp = QStringLiteral("DNP_DS-RX1HS");
        const QString canon = QStringLiteral("Canon_SELPHY_CP1500");
        QTest::newRow("DNP, paused during copy 1") << dnp << 1 << false;
        QTest::newRow("DNP, paused during copy 2") << dnp << 2 << false;
        // The system printer's one job holds every copy.
        QTest::newRow("Canon, paused as it prints") << canon << 1 << false;
        QTest::newRow("DNP, the backend fails copy 1") << dnp << 1 << true;
        QTest::newRow("Canon, the backend fails") << canon << 1 << true;
    }
    void aQueuePausedWhileACopyPrints() {
        PRIVATE_CUPS_OR_SKIP();
        QFETCH(QString, queue);
        QFETCH(int, copy);
        QFETCH(bool, backendFails);
        Backlog b(4);
        QVERIFY2(b.ready(), qPrintable(b.printing.cups.errorText()));
        b.pending.front()["printPages"] = 3;
        CupsPrinting& printing = b.printing;
        PrivateCups& cups = printing.cups;
        FakeClock& clock = b.api.clock.clock;
        if (backendFails) {
            QVERIFY(cups.setTestBackend(queue, PrivateCups::TestBackend::fail));
            QVERIFY(cups.setErrorPolicy(queue, "stop-printer"));
        } else {
            // The copy stays at the printer until the pause takes it back.
            QVERIFY(cups.setTestBackend(queue, PrivateCups::TestBackend::gated));
            if (copy == 1) {
                QVERIFY2(cups.closeGate(queue), qPrintable(cups.errorText()));
            } else {
                printing.hardware->platform().setSpooler(std::make_unique<OnFirstCompletion>(
                    printing.hardware->platform().printIo(), [&] {
                        if (!cups.closeGate(queue)) qWarning("%s", qPrintable(cups.errorText()));
                    }));
            }
        }
        PrintingFixture::storeChosenPrinter(queue);
        HardwareProvider& provider = printing.startProvider(clock);
        QVERIFY(provider.isReady());
        QVERIFY(printing.queue->isRunning());

        bool cycled = false;
        auto cycle = [](PrintTaskService& service, bool& done) -> QCoro::Task<> {
            co_await service.pullAndPrint();
            done = true;
        }(*printing.queue, cycled);
        if (!backendFails) {
            QVERIFY(waitForCups(clock, [&] {
                const QList<PrivateCups::Job> jobs = cups.jobs(queue);
                return jobs.size() == copy && jobs.last().state == IPP_JSTATE_PROCESSING;
            }));
            QVERIFY(cups.disable(queue));
            // Taken back from the printer: the jobs after it may print.
            QVERIFY(
                waitReal([&] { return cups.jobs(queue).last().state != IPP_JSTATE_PROCESSING; }));
            QVERIFY(cups.openGate(queue));
        }
        QVERIFY(waitForCups(clock, [&] { return cycled; }));
        QCoreApplication::processEvents();  // posts on the bus are queued
        QCOMPARE(b.reports().size(), 1);
        const Json report = b.reports().first();
        QVERIFY(report["printId"] == Json("61"));
        QVERIFY(report["success"] == Json(false));
        const QString printError = QString::fromStdString(report["printError"].get<std::string>());
        const QString printed =
            copy > 1 ? QStringLiteral("（已打印 %1/3 份）").arg(copy - 1) : QString();
        if (backendFails) {
            QCOMPARE(printError, PrivateCups::testBackendError());
            QCOMPARE(b.faults.size(), 1);
            QCOMPARE(provider.printerFault(), std::optional<QString>(printError));
        } else {
            // CUPS clears the queue's message as it takes the job back.
            QVERIFY2(printError.startsWith(stoppedQueueText(QString())), qPrintable(printError));
            QVERIFY2(printError.endsWith(printed), qPrintable(printError));
            QCOMPARE(printError.contains("（已打印"), !printed.isEmpty());
            QCOMPARE(b.faults.size(), 0);
            QCOMPARE(b.outages.size(), 1);
            QCOMPARE(provider.printerFault(), std::nullopt);
        }
        QVERIFY(!provider.isReady());
        QVERIFY(!printing.queue->isRunning());
        QCOMPARE(cups.jobs(queue).last().state, int(IPP_JSTATE_CANCELED));
        QCOMPARE(cups.printerAttribute(queue, "printer-state"), QString("stopped"));

        // The booth's clock stepped a second at a time, each refresh it
        // starts run to its end (a step past its start would run out the
        // status query's 10 s limit), for that long or until done.
        const auto pass = [&](int seconds, const std::function<bool()>& done) {
            for (int s = 0; s < seconds && !done(); ++s) {
                clock.advance(1000);
                if (!waitForCups(clock, [&] { return !provider.hardwareBusy(); })) return false;
            }
            return done();
        };
        // Enabled outside the booth 10 s later (the backend mended): the
        // refresh every 30 s finds the queue ready again.
        pass(10, [] { return false; });
        QVERIFY(!provider.isReady());
        if (backendFails) QVERIFY(cups.setTestBackend(queue, PrivateCups::TestBackend::print));
        QVERIFY(cups.enable(queue));
        const int refreshSeconds = HardwareProvider::kIdleRefreshMs / 1000;
        if (backendFails) {
            // The fault is held through every refresh.
            QVERIFY(!pass(2 * refreshSeconds, [&] { return provider.isReady(); }));
            QVERIFY(!printing.queue->isRunning());
            QCOMPARE(provider.printerFault(), std::optional<QString>(printError));
            QCOMPARE(b.pulls(), 1);
            QCOMPARE(b.pending.size(), size_t(3));
            return;
        }
        QVERIFY(pass(refreshSeconds, [&] { return provider.isReady(); }));
        QVERIFY(printing.queue->isRunning());
        b.cyclesWhileRunning(4);
        QCOMPARE(b.printedTasks(), (QList<int>{62, 63, 64}));
        QCOMPARE(b.reports().size(), 4);
        QVERIFY(cups.waitUntilIdle(queue));
        int completed = 0;
        for (const PrivateCups::Job& job : cups.jobs(queue)) {
            completed += job.state == IPP_JSTATE_COMPLETED;
            QVERIFY(job.state == IPP_JSTATE_COMPLETED || job.state == IPP_JSTATE_CANCELED);
        }
        QCOMPARE(completed, copy - 1 + 3);  // the copies before the pause, one of each behind
        QVERIFY(!QFileInfo::exists(cups.testOutput(queue, cups.jobs(queue).at(copy - 1).id)));
        QCOMPARE(b.faults.size(), 0);
        QCOMPARE(b.posted().size(), 1);
    }

    // A server that forgets a job as it completes (PreserveJobHistory No):
    // the printer is not ready, saying why and what to set, before any job
    // is sent, so no task is pulled and no print that came out is reported
    // failed; a local print is refused before CUPS has a job of it.
    void aServerWithoutJobHistory_data() {
        QTest::addColumn<QString>("queue");
        QTest::addColumn<QString>("brand");
        QTest::newRow("DNP") << "DNP_DS-RX1HS" << "DNP";
        QTest::newRow("system printer") << "Canon_SELPHY_CP1500" << "Canon";
    }
    void aServerWithoutJobHistory() {
        PRIVATE_CUPS_OR_SKIP();
        QFETCH(QString, queue);
        QFETCH(QString, brand);
        Backlog b(2, "PreserveJobHistory No");
        QVERIFY2(b.ready(), qPrintable(b.printing.cups.errorText()));
        CupsPrinting& printing = b.printing;
        FakeClock& clock = b.api.clock.clock;
        PrintingFixture::storeChosenPrinter(queue);
        HardwareProvider& provider = printing.startProvider(clock);
        QVERIFY(provider.isConnected());
        QVERIFY(!provider.isReady());
        QCOMPARE(provider.statusMessage(), std::optional<QString>(noJobHistoryText()));
        QVERIFY(noJobHistoryText().contains("PreserveJobHistory Yes"));
        QVERIFY(localizedPrinterText(noJobHistoryText(), true).contains("PreserveJobHistory Yes"));
        QVERIFY(!printing.queue->isRunning());

        printing.queue->start(brand);
        for (int i = 0; i < 2; ++i) {
            QVERIFY(runWithCups(clock, printing.queue->pullAndPrint()));
            b.refreshWhileIdle(provider);
        }
        QCOMPARE(b.pulls(), 0);
        QCOMPARE(b.reports().size(), 0);
        QVERIFY(!printing.queue->isRunning());
        // The log file says once why the listener does not serve, with what to set.
        QCOMPARE(logLines()
                     .filter(QStringLiteral("[HardwareProvider] ⚠️ 云端打印监听未运行: ") +
                             noJobHistoryText())
                     .size(),
                 1);

        QTemporaryDir files;
        const PrintAnswer local =
            printing.print(clock, writePhoto(files.path(), "local.jpg", 1200, 1800), brand);
        QVERIFY(!local.succeeded());
        QVERIFY2(local.message().contains(noJobHistoryText()), qPrintable(local.message()));
        QCOMPARE(printing.jobCounts(), (QMap<QString, int>{}));
    }

    // A job held in the DNP queue (someone else's, put on hold) prints
    // nothing, so it does not hide what the printer's status library says:
    // paper out, the printer is not ready with its words and no task is
    // pulled, however many cycles and refreshes pass. Paper back, the
    // refresh sees it and the tasks print once each past the held job,
    // which stays as it was.
    void aHeldJobDoesNotHidePaperOut() {
        PRIVATE_CUPS_OR_SKIP();
        Backlog b(4);
        QVERIFY2(b.ready(), qPrintable(b.printing.cups.errorText()));
        CupsPrinting& printing = b.printing;
        FakeClock& clock = b.api.clock.clock;
        const QString queue = QStringLiteral("DNP_DS-RX1HS");
        PrintingFixture::storeChosenPrinter(queue);
        const int held = printing.cups.submitHeldJob(queue, "someone_elses");
        QVERIFY(held > 0);
        HardwareProvider& provider = printing.startProvider(clock);
        QVERIFY(provider.isReady());
        QVERIFY(printing.queue->isRunning());

        printing.vendor.set("status", PrinterStatusCode::paperEnd);
        for (int i = 0; i < 3; ++i) {
            QVERIFY(runWithCups(clock, printing.queue->pullAndPrint()));
            QCOMPARE(b.pulls(), 0);
            b.refreshWhileIdle(provider);
            QVERIFY(!provider.isReady());
            QCOMPARE(provider.statusMessage(),
                     std::optional<QString>(dnpStatusText(PrinterStatusCode::paperEnd)));
            QVERIFY(!printing.queue->isRunning());
        }
        QCOMPARE(b.reports().size(), 0);
        QCOMPARE(b.faults.size(), 0);

        printing.vendor.unset("status");
        b.refreshWhileIdle(provider);
        QVERIFY(provider.isReady());
        QVERIFY(printing.queue->isRunning());
        b.cyclesWhileRunning(4);
        QList<int> printed;
        for (const Json& report : b.reports()) {
            if (report["success"] == Json(true))
                printed << QString::fromStdString(report["printId"].get<std::string>()).toInt();
        }
        QCOMPARE(printed, (QList<int>{61, 62, 63, 64}));
        // The held job stays active: the others are waited for.
        QVERIFY(waitReal([&] {
            for (const PrivateCups::Job& job : printing.cups.jobs(queue)) {
                if (job.id != held && job.state < IPP_JSTATE_CANCELED) return false;
            }
            return true;
        }));
        int completed = 0;
        for (const PrivateCups::Job& job : printing.cups.jobs(queue)) {
            if (job.id == held) {
                QCOMPARE(job.state, int(IPP_JSTATE_HELD));
            } else {
                QCOMPARE(job.state, int(IPP_JSTATE_COMPLETED));
                ++completed;
            }
        }
        QCOMPARE(completed, 4);
        QCOMPARE(b.posted(), QStringList());
        printing.queue->stop();
    }
};

LUMORA_TEST_MAIN(TestPrintTaskService)
#include "tst_print_task_service.moc"
