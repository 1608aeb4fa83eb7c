#include "printing/print_task_service.h"

#include <algorithm>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include "api/api_error.h"
#include "api/api_service.h"
#include "api/image_download.h"
#include "api/json_values.h"
#include "app/event_buses.h"
#include "app/exception_text.h"
#include "app/json_text.h"
#include "app/log_service.h"
#include "app/preference_store.h"
#include "app/time_limit.h"
#include "printing/cloud_print_task.h"
#include "printing/print_turns.h"
#include "printing/prints_in_hand.h"
#include "printing/printed_here_store.h"
#include "printing/printer_maps.h"
#include "printing/printer_messages.h"
#include "printing/printer_service.h"

namespace {

const QString kTag = QStringLiteral("[PrintTaskService] ");
const QString kTimedOut = QStringLiteral("打印任务执行超时（超过10分钟未完成）");

QString orNull(const std::optional<QString>& text) { return text.value_or(QStringLiteral("null")); }

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

QString mapText(const QVariantMap& map) {
    return QString::fromUtf8(
        QJsonDocument(QJsonObject::fromVariantMap(map)).toJson(QJsonDocument::Compact));
}

// Whether a failure is about a busy printer: such failures are reported but
// never shown as a printer error.
bool aboutBusyPrinter(const QString& userMessage, const QString& raw) {
    return userMessage.contains(QStringLiteral("忙")) ||
           raw.toLower().contains(QLatin1String("busy"));
}

// The readable bytes of a file's first bytes (32 to 126), for a log line.
QString fingerprint(const QByteArray& head) {
    QString text;
    for (const char c : head) {
        const auto byte = quint8(c);
        if (byte >= 32 && byte <= 126) text.append(QLatin1Char(c));
    }
    return text;
}

// Removes the task image on every way out of a cycle.
class TaskImageFile {
public:
    explicit TaskImageFile(QString path) : m_path(std::move(path)) {}
    ~TaskImageFile() { remove(); }
    TaskImageFile(const TaskImageFile&) = delete;
    TaskImageFile& operator=(const TaskImageFile&) = delete;

    void remove() {
        if (m_path.isEmpty()) return;
        QFile file(m_path);
        if (file.exists() && !file.remove())
            logInfo(kTag + QStringLiteral("清理临时文件失败: ") + file.errorString());
        m_path.clear();
    }

private:
    QString m_path;
};

// The job parameters that name a cloud task's record in hand to the print
// entry, so that its CUPS jobs are kept with it as CUPS makes them.
QVariantMap inHandParams(qint64 serial) {
    return {{QLatin1String(PrintedHereStore::kInHandParam), serial}};
}

}  // namespace

PrintTaskService::PrintTaskService() = default;

PrintTaskService::~PrintTaskService() = default;

PrintTaskService& PrintTaskService::instance() {
    // Never destroyed: holds and timers may reach it until the process ends.
    static auto* service = new PrintTaskService;
    return *service;
}

ImageDownloader& PrintTaskService::downloader() {
    if (!m_downloader) m_downloader = std::make_unique<ImageDownloader>();
    return *m_downloader;
}

// ---- running, stopping, pausing --------------------------------------------------------------

void PrintTaskService::start(std::optional<QString> brand) {
    if (!m_running) {
        m_brand = brand;
        m_running = true;
        logInfo(kTag + QStringLiteral("✅ 轮询服务启动, brand=") + orNull(brand));
        loopStep(++m_generation);
        return;
    }
    if (brand && brand != m_brand) {
        logInfo(kTag + QStringLiteral("更新打印机品牌: ") + orNull(m_brand) +
                QStringLiteral(" -> ") + *brand);
        m_brand = brand;
        return;
    }
    logInfo(kTag + QStringLiteral("轮询已在运行中，跳过重复启动"));
}

void PrintTaskService::stop() {
    const bool wasRunning = m_running;
    m_running = false;
    m_brand.reset();
    ++m_generation;
    if (m_nextCycle) {
        m_nextCycle->stop();
        m_nextCycle->deleteLater();
    }
    if (wasRunning) logInfo(kTag + QStringLiteral("⛔ 轮询服务停止"));
}

void PrintTaskService::scheduleNext(quint64 generation, int delayMs) {
    m_nextCycle = Clock::instance().singleShot(delayMs, this, [this, generation] {
        m_nextCycle = nullptr;
        loopStep(generation);
    });
}

QCoro::Task<> PrintTaskService::loopStep(quint64 generation) {
    if (generation != m_generation) co_return;
    QPointer<PrintTaskService> self(this);
    if (!isPaused()) {
        auto cycle = pullAndPrint();
        co_await std::move(cycle);
    }
    // A stop (and any start after it) made a new generation: this chain ends.
    if (!self || generation != m_generation) co_return;
    scheduleNext(generation, kPollIntervalMs);
}

void PrintTaskService::addHolder() {
    if (m_holders++ == 0) logInfo(kTag + QStringLiteral("⏸ 轮询已暂停"));
}

void PrintTaskService::removeHolder() {
    if (m_holders == 0) return;
    if (--m_holders == 0) logInfo(kTag + QStringLiteral("▶ 轮询已恢复"));
}

PollerPauseHold PrintTaskService::holdPause() {
    addHolder();
    QPointer<PrintTaskService> self(this);
    return PollerPauseHold([self] {
        if (self) self->removeHolder();
    });
}

void PrintTaskService::pausePolling() {
    if (m_manualPause) return;
    m_manualPause = true;
    addHolder();
}

void PrintTaskService::resumePolling() {
    if (!m_manualPause) return;
    m_manualPause = false;
    removeHolder();
}

void PrintTaskService::markResultPrinted(const QString& resultId) {
    if (resultId.isEmpty()) return;
    PrintedHereStore::instance().markAwaitingTask(resultId);
    logInfo(kTag + QStringLiteral("记录已打印 resultId: ") + resultId);
}

bool PrintTaskService::isResultPrinted(const QString& resultId) const {
    return PrintedHereStore::instance().isResultPrinted(resultId);
}

qint64 PrintTaskService::printTimeLimitMs(int copies) {
    qint64 perCopySeconds = kDefaultPrintJobTimeoutSeconds;
    try {
        const std::optional<qint64> stored =
            PreferenceStore::instance().getInt(QStringLiteral("hardware.printJobTimeoutSeconds"));
        if (stored && *stored > 0) perCopySeconds = *stored;
    } catch (const std::exception&) {
        // A value of another type: the drivers take their default too.
    }
    const qint64 drivers = qint64(std::max(copies, 1)) * perCopySeconds * 1000;
    return std::max<qint64>(kPrintTimeLimitMs, drivers + kPrintTimeMarginMs);
}

// ---- one cycle -------------------------------------------------------------------------------

QCoro::Task<> PrintTaskService::pullAndPrint() {
    if (m_processing) co_return;
    if (PrinterService::instance().isBusy()) {
        logInfo(kTag + QStringLiteral("本地打印机正忙，跳过本次轮询..."));
        co_return;
    }
    // A guest's print waits for the printer: it goes first.
    if (PrintTurns::instance().waiting() > 0) {
        logInfo(kTag + QStringLiteral("本地打印任务正在等待打印机，跳过本次轮询..."));
        co_return;
    }
    // Set before the first wait: cycles never overlap.
    m_processing = true;
    QPointer<PrintTaskService> self(this);
    try {
        auto cycle = runCycle();
        co_await std::move(cycle);
    } catch (const std::exception& e) {
        logInfo(kTag + QStringLiteral("轮询异常: ") + QString::fromUtf8(e.what()));
    } catch (...) {
        logInfo(kTag + QStringLiteral("轮询异常: unknown error"));
    }
    if (!self) co_return;
    m_processing = false;
    emit cycleEnded();
}

QCoro::Task<> PrintTaskService::runCycle() {
    // What the booth had in hand when it stopped is settled first: a task
    // pulled before would print beside copies still on their way.
    if (PrintsInHand::settling()) {
        logInfo(kTag + QStringLiteral("正在确认重启前未完成的打印，跳过本次轮询..."));
        co_return;
    }
    PrintedHereStore& store = PrintedHereStore::instance();
    // A backend that takes no report: each task pulled now would only add
    // an outcome waiting for it.
    const int awaiting = store.outcomesAwaitingReport();
    if (awaiting >= kMaxReportsAwaited) {
        if (!m_heldForReports)
            logWarning(kTag +
                       QStringLiteral("⏸ %1 个打印结果尚未被后台接收，暂停拉取新任务").arg(awaiting));
        m_heldForReports = true;
        co_return;
    }
    m_heldForReports = false;
    // A task pulled for a printer that cannot take it would only be
    // reported failed: it waits at the backend until the printer is back.
    if (m_pullGate) {
        QPointer<PrintTaskService> self(this);
        auto gate = m_pullGate();
        const bool open = co_await std::move(gate);
        if (!self || !open) co_return;
    }
    auto pull = ApiService::instance().pullPrintTask();
    const Json envelope = co_await std::move(pull);
    if (!JsonValues::isCodeZero(envelope)) {
        logInfo(kTag + QStringLiteral("拉取失败: ") +
                orNull(JsonValues::optionalText(envelope, "message")));
        co_return;
    }
    const Json* data = presentValue(envelope, "data");
    if (!data) co_return;  // the queue is empty

    ApiService& api = ApiService::instance();
    const CloudPrintTask task = CloudPrintTask::read(
        *data, [&api](const std::optional<QString>& url) { return api.fixUrl(url); });
    const QString id = task.printId ? QString::number(*task.printId) : QStringLiteral("null");
    const QString cut = orNull(task.cutMode);

    // Printed here already: by its print id, or by its result while its
    // task was not known yet. A task this booth handed over on purpose (a
    // reprint, a strip) is printed whatever its result.
    if (task.printId && !store.isHandedOver(*task.printId)) {
        const bool byId = store.isPrintedHere(*task.printId);
        const bool byResult = !byId && task.resultId && store.isAwaitingTask(*task.resultId);
        if (byId || byResult) {
            if (task.resultId) {
                logInfo(kTag + QStringLiteral("⚠️ 检测到 resultId=") + *task.resultId +
                        QStringLiteral(" 已经在本地直接打印过了，直接上报成功，跳过物理打印"));
            }
            logInfo(kTag + QStringLiteral("⚠️ 检测到 printId=") + id +
                    (byId ? QStringLiteral(" 为本机已打印的任务")
                          : QStringLiteral(" 为本机刚打印、尚未获知编号的任务")) +
                    QStringLiteral("，直接上报成功，跳过物理打印"));
            // Its report is the one the local print could not get taken.
            if (byResult) store.addPrintedHere(*task.printId, *task.resultId);
            auto report = reportStatus(*task.printId, true);
            co_await std::move(report);
            co_return;
        }
    }

    logInfo(kTag + QStringLiteral("原始任务数据: ") + CloudPrintTask::describeForLog(*data));
    logInfo(kTag + QStringLiteral("解析结果: printId=") + id + QStringLiteral(", cutMode=") + cut);
    if (!task.printId) {
        logInfo(kTag + QStringLiteral("任务数据缺少 printId，跳过"));
        co_return;
    }
    const qint64 printId = *task.printId;
    // In hand from its pull: a booth stopped from here on reports the task
    // after its restart, never leaves it printing at the backend.
    const qint64 serial = beginTask(printId, int(task.copies));
    QPointer<PrintTaskService> self(this);
    std::exception_ptr failure;
    try {
        if (task.imageUrl.isEmpty()) {
            logInfo(kTag + QStringLiteral("任务 printId=") + id +
                    QStringLiteral(" 缺少 imageUrl，回传失败"));
            auto report = reportStatus(printId, false, QStringLiteral("图片URL为空"));
            co_await std::move(report);
            co_return;
        }
        // Refused before anything is fetched: a count the task cannot mean
        // is the task's fault, not the printer's, so no one is shown a
        // printer error.
        if (task.copies < 1 || task.copies > kMaxCopies) {
            const QString refusal = QStringLiteral("打印份数无效: ") + QString::number(task.copies);
            logInfo(kTag + QStringLiteral("❌ ") + refusal +
                    QStringLiteral(" (1 到 %1 份): printId=").arg(kMaxCopies) + id);
            auto report = reportStatus(printId, false, refusal);
            co_await std::move(report);
            co_return;
        }

        logInfo(kTag + QStringLiteral("获取到打印任务: printId=") + id + QStringLiteral(", pages=") +
                QString::number(task.copies) + QStringLiteral(", cutMode=") + cut +
                QStringLiteral(", imageUrl=") + CloudPrintTask::addressForLog(task.imageUrl));
        auto fetch = downloadTaskImage(task.imageUrl, printId);
        const std::optional<QString> path = co_await std::move(fetch);
        if (!self) co_return;
        if (!path) {
            logInfo(kTag + QStringLiteral("图片下载失败: printId=") + id);
            auto report = reportStatus(printId, false, QStringLiteral("图片下载失败"));
            co_await std::move(report);
            co_return;
        }
        TaskImageFile file(*path);
        auto print = printTask(serial, printId, *path, int(task.copies), task.cutMode);
        co_await std::move(print);
        file.remove();
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    // The record is not left without an outcome while the booth runs.
    const QString raw = exceptionText(failure);
    logInfo(kTag + QStringLiteral("❌ 打印异常: printId=") + id + QStringLiteral(", error=") + raw);
    auto report = reportStatus(printId, false, friendlyPrintErrorMessage(raw));
    co_await std::move(report);
}

qint64 PrintTaskService::beginTask(qint64 printId, int copies) {
    PrintedHereStore& store = PrintedHereStore::instance();
    // A task the backend hands out again ends with the outcome of this
    // print: what was kept of an earlier one is not sent after it.
    while (const std::optional<qint64> earlier = store.serialOfTask(printId)) {
        logInfo(kTag + QStringLiteral("任务再次下发，不再回传此前的打印结果: printId=") +
                QString::number(printId));
        store.endPrint(*earlier);
    }
    PrintedHereStore::PrintInHand print;
    print.printId = printId;
    print.copies = std::clamp(copies, 1, PrintedHereStore::kMaxJobsInHand);
    return store.beginPrint(print);
}

QCoro::Task<> PrintTaskService::printTask(qint64 serial, qint64 printId, QString path, int copies,
                                          std::optional<QString> cutMode) {
    Clock& clock = Clock::instance();
    const qint64 limitMs = printTimeLimitMs(copies);
    // Waiting for the printer is bounded by the same backstop.
    const qint64 waitDeadline = clock.monotonicMillis() + limitMs;
    const QString id = QString::number(printId);
    const QString cut = orNull(cutMode);
    QPointer<PrintTaskService> self(this);
    bool timedOut = false;
    std::optional<PrintAnswer> answer;
    std::exception_ptr failure;

    logInfo(kTag + QStringLiteral("开始打印: ") + path + QStringLiteral(", 份数=") +
            QString::number(copies) + QStringLiteral(", 品牌=") + orNull(m_brand) +
            QStringLiteral(", cutMode=") + cut);
    for (;;) {
        if (clock.monotonicMillis() >= waitDeadline) {
            timedOut = true;
            break;
        }
        logInfo(kTag + QStringLiteral("调用 PrinterService.printImageAuto, brand=") +
                orNull(m_brand) + QStringLiteral(", cutMode=") + cut);
        auto job = PrinterService::instance().printImageAuto(path, m_brand, copies, cutMode,
                                                             inHandParams(serial));
        // Beyond the drivers' own bound: a job the driver still follows
        // may yet come out, and is not reported failed before it.
        auto limited = withTimeLimit(std::move(job), int(limitMs));
        TimeLimited<PrintAnswer> outcome = co_await std::move(limited);
        // A local print waiting for the printer takes its turn now.
        if (!outcome.timedOut) PrintTurns::instance().notifyPrinterFreed();
        if (!self) co_return;
        if (outcome.timedOut) {
            timedOut = true;
            break;
        }
        if (outcome.error) {
            failure = outcome.error;
            break;
        }
        logInfo(kTag + QStringLiteral("PrinterService.printImageAuto 返回结果: ") +
                mapText(outcome.value->result));
        if (outcome.value->outcome != PrintOutcome::busy) {
            answer = outcome.value;
            break;
        }
        // Another job holds the printer: this task waits its turn instead of
        // failing, never while a capture holds the shared USB bus, and after
        // the local prints waiting for it.
        logInfo(kTag + QStringLiteral("⏳ 打印机正忙，等待空闲后打印: printId=") + id);
        while ((PrinterService::instance().isBusy() || isPaused() ||
                PrintTurns::instance().waiting() > 0) &&
               clock.monotonicMillis() < waitDeadline) {
            auto pause = clock.sleep(kBusyRecheckMs);
            co_await std::move(pause);
            if (!self) co_return;
        }
    }

    if (timedOut) {
        logInfo(kTag + QStringLiteral("❌ ") + kTimedOut + QStringLiteral(": printId=") + id);
        AppEventBus::instance().post(kTimedOut);
        auto report = reportStatus(printId, false, kTimedOut);
        co_await std::move(report);
        co_return;
    }
    if (failure) {
        const QString raw = exceptionText(failure);
        const QString message = friendlyPrintErrorMessage(raw);
        logInfo(kTag + QStringLiteral("❌ 打印异常: printId=") + id + QStringLiteral(", error=") +
                raw);
        if (!aboutBusyPrinter(message, raw))
            AppEventBus::instance().post(QStringLiteral("打印异常: ") + message);
        auto report = reportStatus(printId, false, message);
        co_await std::move(report);
        co_return;
    }
    if (answer->succeeded()) {
        logInfo(kTag + QStringLiteral("✅ 打印成功: printId=") + id);
        auto report = reportStatus(printId, true);
        co_await std::move(report);
        co_return;
    }
    const QVariantMap& result = answer->result;
    QString raw = QStringLiteral("打印失败（未知原因）");
    for (const QString& key : {QStringLiteral("error"), PrinterKeys::message}) {
        const QVariant value = result.value(key);
        if (value.isValid() && !value.isNull()) {
            raw = value.toString();
            break;
        }
    }
    // The copies that went out before the failure are on paper: the
    // backend and the operator hear how many, so that no one prints them twice.
    const QString printed = copiesPrintedNote(result, false);
    const QString message = friendlyPrintErrorMessage(raw) + printed;
    logInfo(kTag + QStringLiteral("❌ 打印失败: printId=") + id + QStringLiteral(", error=") + raw +
            printed);
    if (!aboutBusyPrinter(message, raw))
        AppEventBus::instance().post(QStringLiteral("打印失败: ") + message);
    auto report = reportStatus(printId, false, message);
    co_await std::move(report);
}

QCoro::Task<std::optional<QString>> PrintTaskService::downloadTaskImage(QString imageUrl,
                                                                        qint64 printId) {
    QString path;
    try {
        path = ImageDownloader::createFile(
            QStringLiteral("print_task_") + QString::number(printId) + QLatin1Char('_'),
            QStringLiteral(".jpg"));
        logInfo(kTag + QStringLiteral("下载图片: ") + CloudPrintTask::addressForLog(imageUrl) +
                QStringLiteral(" -> ") + path);
        auto fetch = downloader().download(QUrl(imageUrl), path);
        const DownloadedFile file = co_await std::move(fetch);
        if (file.size <= 0) {
            logInfo(kTag + QStringLiteral("下载的文件为空或不存在"));
            QFile::remove(path);
            co_return std::nullopt;
        }
        // A file of one or two bytes cannot be told; the printer then refuses it.
        if (file.signature() == ImageSignature::unknown) {
            logInfo(kTag + QStringLiteral("❌ 文件校验失败: 不是有效的 JPEG/PNG 格式。内容指纹: ") +
                    fingerprint(file.head));
            QFile::remove(path);
            co_return std::nullopt;
        }
        logInfo(kTag + QStringLiteral("图片下载成功并校验通过: ") + QString::number(file.size) +
                QStringLiteral(" bytes"));
        co_return path;
    } catch (const std::exception& e) {
        logInfo(kTag + QStringLiteral("图片下载异常: ") + QString::fromUtf8(e.what()));
    }
    if (!path.isEmpty()) QFile::remove(path);
    co_return std::nullopt;
}

QCoro::Task<> PrintTaskService::reportStatus(qint64 printId, bool success,
                                             std::optional<QString> printError) {
    PrintedHereStore& store = PrintedHereStore::instance();
    std::optional<qint64> serial = store.serialOfTask(printId);
    if (!serial) {
        PrintedHereStore::PrintInHand print;
        print.printId = printId;
        serial = store.beginPrint(print);
    }
    // Kept before it is sent: a booth stopped now sends it after its restart.
    // Every record of the task keeps it (a damaged file may repeat a task),
    // so that all of them end with the one report.
    for (const PrintedHereStore::PrintInHand& print : store.printsInHand()) {
        if (print.printId == printId)
            store.setOutcome(print.serial, success, printError.value_or(QString()));
    }
    auto send = sendOutcome(*serial);
    co_await std::move(send);
}

QCoro::Task<> PrintTaskService::sendOutcome(qint64 serial) {
    // One report of a task at a time; a newer outcome follows the one on its way.
    if (m_sending.contains(serial)) co_return;
    PrintedHereStore& store = PrintedHereStore::instance();
    const std::optional<PrintedHereStore::PrintInHand> print = store.printInHand(serial);
    if (!print || !print->outcome || !print->printId) co_return;
    const PrintedHereStore::Outcome sent = *print->outcome;
    const qint64 printId = *print->printId;
    m_sending.insert(serial);
    QPointer<PrintTaskService> self(this);
    auto send = sendReport(printId, sent.success,
                           sent.printError.isEmpty() ? std::nullopt
                                                     : std::optional<QString>(sent.printError));
    const ReportOutcome outcome = co_await std::move(send);
    if (!self) co_return;
    m_sending.remove(serial);
    const std::optional<PrintedHereStore::PrintInHand> now = store.printInHand(serial);
    if (!now || !now->outcome) co_return;
    if (!now->outcome->sameReport(sent)) {
        auto next = sendOutcome(serial);
        co_await std::move(next);
        co_return;
    }
    const QString id = QString::number(printId);
    switch (outcome) {
        case ReportOutcome::taken:
        case ReportOutcome::unanswered:
            // Unanswered, it may have been taken: the backend must not hear it twice.
            store.endTaskReport(serial);
            break;
        case ReportOutcome::refused:
        case ReportOutcome::notSent:
            logInfo(kTag + QStringLiteral("🔁 打印状态未被后台接收，将每 30 秒重新回传: printId=") +
                    id);
            break;
    }
}

QCoro::Task<> PrintTaskService::resendOutcomes() {
    if (m_resending) co_return;
    m_resending = true;
    QPointer<PrintTaskService> self(this);
    PrintedHereStore& store = PrintedHereStore::instance();
    // The window counts the time this booth ran, kept across its restarts.
    store.keepBoothTime();
    const qint64 booth = store.boothMillis();
    const QList<PrintedHereStore::PrintInHand> prints = store.printsInHand();
    // A task with a record still without an outcome is printing, or its
    // jobs are being followed after a restart: its report waits for them.
    QSet<qint64> open;
    for (const PrintedHereStore::PrintInHand& print : prints) {
        if (print.printId && !print.outcome) open.insert(*print.printId);
    }
    for (const PrintedHereStore::PrintInHand& print : prints) {
        if (!print.outcome || !print.printId || m_sending.contains(print.serial)) continue;
        if (open.contains(*print.printId)) continue;
        // A task's report is its newest print's; an older one of a file that
        // repeats the task ends with it.
        PrintedHereStore& now = PrintedHereStore::instance();
        if (now.serialOfTask(*print.printId) != print.serial) continue;
        const QString id = QString::number(*print.printId);
        if (booth - print.outcome->boothAtMs >= PrintedHereStore::kReportWindowMs) {
            logError(kTag + QStringLiteral("❌ 打印状态 24 小时内仍未被后台接收，不再回传: printId=") +
                     id + QStringLiteral(", success=") + boolText(print.outcome->success) +
                     QStringLiteral(", printError=") +
                     (print.outcome->printError.isEmpty() ? QStringLiteral("null")
                                                          : print.outcome->printError));
            now.endTaskReport(print.serial);
            continue;
        }
        logInfo(kTag + QStringLiteral("🔁 重新回传打印状态: printId=") + id);
        auto send = sendOutcome(print.serial);
        co_await std::move(send);
        if (!self) co_return;
    }
    m_resending = false;
    emit outcomesResent();
}

QCoro::Task<ReportOutcome> PrintTaskService::sendReport(qint64 printId, bool reportSuccess,
                                                        std::optional<QString> printError) {
    const QString id = QString::number(printId);
    const QString success = boolText(reportSuccess);
    logInfo(kTag + QStringLiteral("正在回传打印状态: printId=") + id +
            QStringLiteral(", success=") + success + QStringLiteral(", printError=") +
            orNull(printError));
    try {
        auto call = ApiService::instance().reportPrintTaskStatus(printId, reportSuccess, printError);
        const Json answer = co_await std::move(call);
        if (reportOutcomeOf(answer) != ReportOutcome::taken) {
            logInfo(kTag + QStringLiteral("❌ 打印状态未被后台接收: printId=") + id +
                    QStringLiteral(", success=") + success + QStringLiteral(", 服务端响应=") +
                    jsonTextForm(answer));
            co_return ReportOutcome::refused;
        }
        logInfo(kTag + QStringLiteral("✅ 打印状态已回传: printId=") + id +
                QStringLiteral(", success=") + success + QStringLiteral(", 服务端响应=") +
                jsonTextForm(answer));
        // The success of a print here is taken: no local resend follows.
        if (reportSuccess)
            PrintedHereStore::instance().setReport(printId, PrintedHereStore::Report::taken);
        co_return ReportOutcome::taken;
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        logInfo(kTag + QStringLiteral("回传打印状态失败: ") + ApiService::describeError(error));
        const ReportOutcome outcome = reportOutcomeOf(error);
        if (outcome == ReportOutcome::unanswered) {
            logInfo(kTag +
                    QStringLiteral("打印状态回传未收到应答，可能已被接收，不再重新回传: printId=") +
                    id);
        }
        co_return outcome;
    }
}
