#include "printing/print_chain.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QUrl>

#include "api/api_service.h"
#include "api/image_download.h"
#include "api/json_values.h"
#include "app/app_localizations.h"
#include "app/clock.h"
#include "app/event_buses.h"
#include "app/exception_text.h"
#include "app/json_text.h"
#include "app/log_service.h"
#include "app/write_failure.h"
#include "printing/clip_cut_mode.h"
#include "printing/cloud_print_task.h"
#include "printing/hardware_provider.h"
#include "printing/local_print_reports.h"
#include "printing/print_task_service.h"
#include "printing/print_turns.h"
#include "printing/printed_here_store.h"
#include "printing/printer_maps.h"
#include "printing/printer_messages.h"
#include "printing/printer_service.h"

namespace {

using Outcome = PrintChainOutcome;

// The log texts of a flow: the ones operators look for in its logs. A null
// text writes no line.
struct FlowTexts {
    const char* wrote;
    const char* writeFailed;
    const char* downloading;
    const char* downloaded;
    const char* downloadEmpty;
    const char* downloadNotImage;
    const char* downloadFailed;
    const char* printDone;
    const char* printFailed;
    const char* printThrew;
    const char* cleaned;
    const char* cleanFailed;
    // After the submit, with the print id (%1).
    const char* submitted;
    // After the report was taken, with the print id (%1).
    const char* reported;
    const char* recordFailed;
};

const FlowTexts kGuestTexts{
    "从 stitchedBytes 写入本地临时打印文件成功: ",
    "从 stitchedBytes 写入本地临时文件失败: ",
    "检测到 imageUrl 为网络 URL，开始下载图片用于物理打印: ",
    "下载网络图片用于打印成功: ",
    "下载网络图片文件为空",
    "下载网络图片不是 JPEG/PNG",
    "下载网络图片发生异常: ",
    "后台物理出纸调用完成，结果: ",
    "后台物理出纸失败: ",
    "后台物理出纸抛出异常: ",
    "后台异步清理临时图片成功: ",
    "后台异步清理临时图片异常: ",
    "后台提交任务成功，获取到 printId=%1，立即将其同步设置为打印成功",
    nullptr,
    "本地打印已发起，但后台上报或更新任务状态失败: ",
};

const FlowTexts kStripTexts{
    "写入本地临时打印文件成功: ",
    "写入本地临时打印文件失败: ",
    "开始下载图片用于物理打印: ",
    "下载网络图片用于打印成功: ",
    "下载网络图片文件为空",
    "下载网络图片不是 JPEG/PNG",
    "下载网络图片发生异常: ",
    "后台物理出纸调用结束，结果: ",
    "后台物理出纸失败: ",
    "后台物理出纸发生异常: ",
    "后台异步清理临时图片成功: ",
    "后台异步清理临时图片异常: ",
    nullptr,
    "后台成功上报大头贴打印任务完成，printId=%1",
    "后台提交或上报大头贴打印任务发生异常: ",
};

const FlowTexts kReprintTexts{
    "写入本地临时打印文件成功: ",
    "写入本地临时打印文件失败: ",
    "开始下载图片用于物理打印: ",
    "下载网络图片用于打印成功: ",
    "下载网络图片文件为空",
    "下载网络图片不是 JPEG/PNG",
    "下载历史图片失败: ",
    "后台物理出纸调用完成，结果: ",
    "后台物理出纸失败: ",
    "后台物理出纸抛出异常: ",
    "后台异步清理临时图片成功: ",
    "清理重印临时文件失败: ",
    "后台提交任务成功，获取到 printId=%1，立即将其同步设置为打印成功",
    nullptr,
    "本地重印成功，但向云端上报任务状态失败 (可能网络波动): ",
};

const FlowTexts& textsOf(PrintFlow flow) {
    switch (flow) {
        case PrintFlow::stripPrint:
            return kStripTexts;
        case PrintFlow::reprint:
            return kReprintTexts;
        case PrintFlow::guestPrint:
        case PrintFlow::liveCamera:
            break;
    }
    return kGuestTexts;
}

QString text(const char* utf8) { return QString::fromUtf8(utf8); }

QString mapText(const QVariantMap& map) {
    if (map.isEmpty()) return QStringLiteral("null");
    QStringList parts;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        parts << it.key() + QLatin1Char('=') + it.value().toString();
    return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
}

void removeOwnFile(const QString& tag, const FlowTexts& texts, const QString& path) {
    if (path.isEmpty() || !QFile::exists(path)) return;
    QFile file(path);
    if (file.remove()) {
        logInfo(tag + text(texts.cleaned) + path);
    } else {
        logWarning(tag + text(texts.cleanFailed) + file.errorString());
    }
}

// The picture of a print and the file the chain made for it (removed when
// the printer has answered).
struct Prepared {
    QString path;
    QString ownFile;
    Outcome::Image problem = Outcome::Image::missing;
    QString message;
};

bool usableFile(const QString& path) {
    const QFileInfo info(path);
    return !path.isEmpty() && info.isFile() && info.size() > 0;
}

void writeBytes(const PrintChainRequest& request, const FlowTexts& texts, Prepared& prepared) {
    const QString tag = request.logTag;
    QString file;
    try {
        file = ImageDownloader::createFile(request.bytesPrefix, request.bytesSuffix);
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly | QIODevice::ExistingOnly) ||
            out.write(request.bytes) != request.bytes.size() || !out.flush()) {
            throw std::runtime_error(
                WriteFailure::message(out, "cannot write " + file + ": " + out.errorString())
                    .toStdString());
        }
        out.close();
        prepared.path = file;
        prepared.ownFile = file;
        logInfo(tag + text(texts.wrote) + file);
    } catch (...) {
        prepared.problem = Outcome::Image::writeFailed;
        prepared.message = exceptionText(std::current_exception());
        logError(tag + text(texts.writeFailed) + prepared.message);
        removeOwnFile(tag, texts, file);
    }
}

QCoro::Task<> download(const PrintChainRequest& request, const FlowTexts& texts,
                       Prepared& prepared) {
    const QString tag = request.logTag;
    logInfo(tag + text(texts.downloading) + CloudPrintTask::addressForLog(request.address));
    QString file;
    try {
        file = ImageDownloader::createFile(request.downloadPrefix, QStringLiteral(".jpg"));
        ImageDownloader downloader;
        const DownloadedFile fetched = co_await downloader.download(QUrl(request.address), file);
        const ImageSignature signature = fetched.signature();
        if (fetched.size < 1) {
            prepared.problem = Outcome::Image::missing;
            logWarning(tag + text(texts.downloadEmpty));
        } else if (signature != ImageSignature::jpeg && signature != ImageSignature::png) {
            prepared.problem = Outcome::Image::notAnImage;
            logWarning(tag + text(texts.downloadNotImage));
        } else {
            prepared.path = file;
            prepared.ownFile = file;
            logInfo(tag + text(texts.downloaded) + file);
        }
    } catch (...) {
        prepared.problem = Outcome::Image::downloadFailed;
        prepared.message = exceptionText(std::current_exception());
        logWarning(tag + text(texts.downloadFailed) + prepared.message);
    }
    if (prepared.path.isEmpty()) removeOwnFile(tag, texts, file);
}

// The first source that gives a usable file; the last one's problem when
// none does.
QCoro::Task<Prepared> prepare(const PrintChainRequest& request, const FlowTexts& texts) {
    Prepared prepared;
    if (!request.bytes.isEmpty()) {
        writeBytes(request, texts, prepared);
        if (!prepared.path.isEmpty()) co_return prepared;
    }
    if (!request.localPath.isEmpty()) {
        // A local result's own file: printed as it is, never removed.
        prepared.problem = Outcome::Image::missing;
        if (usableFile(request.localPath)) prepared.path = request.localPath;
        co_return prepared;
    }
    if (!request.address.isEmpty()) co_await download(request, texts, prepared);
    co_return prepared;
}

WaitingPrint waitingPrintOf(const PrintChainRequest& request) {
    WaitingPrint print;
    print.flow = request.flow;
    print.resultId = request.resultId.value_or(QString());
    print.askedAt = Clock::instance().now();
    print.copies = request.copies;
    return print;
}

// A print that waited was promised to the guest, who may be gone: when it
// did not come out the operator is told which one. The result stays
// unmarked, so the reprint history still offers it.
void tellUnprinted(const WaitingPrint& asked, const Outcome& outcome) {
    if (!outcome.waited || outcome.printed() || outcome.queued()) return;
    UnprintedPrint unprinted;
    unprinted.print = asked;
    unprinted.reason = outcome.message;
    if (unprinted.reason.isEmpty())
        unprinted.reason = QStringLiteral("打印机正忙，请稍后重试");
    PrintTurns::instance().tellUnprinted(unprinted);
}

// The job on the print entry once its turn came: while another job holds
// the printer (or a local print came before it) it waits in line for as
// long as that job runs (the job has its own bound), then goes, once.
QCoro::Task<PrintAnswer> printInTurn(const PrintChainRequest& request, WaitingPrint asked,
                                     QString path, std::optional<QString> cutMode, bool* waited) {
    PrinterService& printer = PrinterService::instance();
    PrintTurns& turns = PrintTurns::instance();
    if (printer.isBusy() || turns.waiting() > 0) {
        // A line longer than this is no promise to a guest any more.
        if (turns.waiting() >= PrintTurns::kMaxWaiting) {
            logWarning(request.logTag +
                       QStringLiteral("⚠️ 已有 %1 张照片等待打印机，本次打印未发起: ")
                           .arg(turns.waiting()) +
                       PrintTurns::describe(asked));
            co_return PrintAnswer{PrintOutcome::error, printError(printerBusyText())};
        }
        *waited = true;
        PrintTurns::Ticket ticket = turns.join(std::move(asked));
        logInfo(request.logTag + QStringLiteral("等待当前打印任务完成..."));
        if (request.onHandedOver) request.onHandedOver(true);
        while (PrinterService::instance().isBusy() || !ticket.isFirst())
            co_await PrintTurns::instance().nextChange(PrintChain::kTurnRecheckMs);
        logInfo(request.logTag + QStringLiteral("当前打印任务已完成，开始本次打印"));
        // The busy flag is set before the entry first waits: no one comes
        // between the ticket and the job.
        auto job = PrinterService::instance().printImageAuto(path, request.brand, request.copies,
                                                             cutMode, request.params);
        ticket.leave();
        const PrintAnswer answer = co_await std::move(job);
        PrintTurns::instance().notifyPrinterFreed();
        co_return answer;
    }
    if (request.onHandedOver) request.onHandedOver(false);
    const PrintAnswer answer = co_await printer.printImageAuto(path, request.brand, request.copies,
                                                               cutMode, request.params);
    PrintTurns::instance().notifyPrinterFreed();
    co_return answer;
}

// Keeps the local print of a result in the printed-here store from the
// moment it is asked for, named in the job's parameters so that its CUPS
// jobs are kept with it, and in its place in line, so that a quit does not
// name it twice.
qint64 beginLocalPrint(PrintChainRequest& request, WaitingPrint& asked) {
    PrintedHereStore::PrintInHand print;
    print.resultId = *request.resultId;
    print.drawId = request.drawId;
    print.flow = int(request.flow);
    print.record = int(request.record);
    print.copies = request.copies;
    const qint64 serial = PrintedHereStore::instance().beginPrint(print);
    request.params.insert(QLatin1String(PrintedHereStore::kInHandParam), serial);
    asked.inHandSerial = serial;
    return serial;
}

bool mentionsBusy(const QString& message, bool english) {
    const QString printingWord = english ? QStringLiteral("Printing") : QStringLiteral("正在打印");
    const QString busyWord = english ? QStringLiteral("busy") : QStringLiteral("忙");
    return message.contains(busyWord) || message.contains(QLatin1String("busy")) ||
           message.contains(printingWord);
}

}  // namespace

PrinterSeen PrinterSeen::of(const HardwareProvider* printer) {
    PrinterSeen seen;
    if (!printer) return seen;
    seen.here = printer->hasPrinterHere();
    seen.ready = printer->isReady();
    seen.statusMessage = printer->statusMessage().value_or(QString());
    return seen;
}

bool CloudSubmit::queued() const { return !error && JsonValues::isCodeZero(answer); }

std::optional<qint64> CloudSubmit::printId() const {
    if (error) return std::nullopt;
    return PrintChain::printIdOf(answer);
}

QString CloudSubmit::message() const {
    if (error || !answer.is_object()) return {};
    return JsonValues::optionalText(answer, "message").value_or(QString());
}

namespace PrintChain {

std::optional<qint64> printIdOf(const Json& answer) {
    if (!JsonValues::isCodeZero(answer)) return std::nullopt;
    const Json* data = presentValue(answer, "data");
    if (!data) return std::nullopt;
    const Json* id = data;
    if (data->is_object()) {
        id = presentValue(*data, "printId");
        if (!id) id = presentValue(*data, "id");
        if (!id) return std::nullopt;
    }
    if (id->is_number_integer()) return id->get<qint64>();
    if (id->is_number_float()) {
        const double value = id->get<double>();
        if (value == double(qint64(value))) return qint64(value);
        return std::nullopt;
    }
    if (id->is_string()) {
        bool ok = false;
        const qint64 parsed = jsonText(id->get<std::string>()).trimmed().toLongLong(&ok);
        if (ok) return parsed;
    }
    return std::nullopt;
}

bool busyForReprint(const PrinterSeen& printer, bool english) {
    return !printer.ready || PrinterService::instance().isBusy() ||
           mentionsBusy(printer.statusMessage, english);
}

PrintRoute routeFor(const PrintChainRequest& request) {
    const bool here = request.printer.here;
    const bool cloud = !request.offline && request.cloudAllowed && request.resultId &&
                       !request.resultId->isEmpty();
    switch (request.flow) {
        case PrintFlow::guestPrint:
            // Offline always prints on this booth, printer or not.
            if (here || request.offline) return PrintRoute::here;
            return cloud ? PrintRoute::cloud : PrintRoute::none;
        case PrintFlow::stripPrint:
            if (here) return PrintRoute::here;
            return cloud ? PrintRoute::cloud : PrintRoute::none;
        case PrintFlow::reprint:
            if (here && !busyForReprint(request.printer, request.english)) return PrintRoute::here;
            return cloud ? PrintRoute::cloud : PrintRoute::none;
        case PrintFlow::liveCamera:
            return cloud ? PrintRoute::cloud : PrintRoute::none;
    }
    return PrintRoute::none;
}

QCoro::Task<CloudSubmit> submitToCloud(QString logTag, QString resultId, QString drawId,
                                       int copies) {
    CloudSubmit submit;
    try {
        submit.answer = co_await ApiService::instance().submitPrintTask(
            Json(jsonKey(resultId)), Json(jsonKey(drawId)), copies);
    } catch (...) {
        submit.error = std::current_exception();
    }
    if (submit.queued()) {
        logInfo(logTag + QStringLiteral("已提交云端打印任务: resultId=") + resultId);
        // Handed over on purpose: this booth's queue prints it when it pulls
        // it, even though the result may be marked printed here.
        if (const std::optional<qint64> printId = submit.printId())
            PrintedHereStore::instance().addHandedOver(*printId, resultId);
    } else {
        logWarning(logTag + QStringLiteral("云端打印任务提交失败: ") +
                   (submit.error ? exceptionText(submit.error) : submit.message()));
    }
    co_return submit;
}

QCoro::Task<> recordPrinted(PrintFlow flow, QString logTag, QString resultId, QString drawId,
                            int copies) {
    const FlowTexts& texts = textsOf(flow);
    // Until the submit answers, the result alone says it was printed here.
    PrintTaskService::instance().markResultPrinted(resultId);
    Json answer;
    try {
        answer = co_await ApiService::instance().submitPrintTask(Json(jsonKey(resultId)),
                                                                 Json(jsonKey(drawId)), copies);
    } catch (...) {
        // No answer: the task may exist; the mark holds for its window.
        const std::exception_ptr error = std::current_exception();
        if (reportOutcomeOf(error) == ReportOutcome::notSent)
            PrintedHereStore::instance().forgetAwaitingTask(resultId);
        logError(logTag + text(texts.recordFailed) + exceptionText(error));
        co_return;
    }
    const std::optional<qint64> printId = printIdOf(answer);
    if (!printId) {
        // Refused: no task was made. Taken without an id: the mark holds.
        if (!JsonValues::isCodeZero(answer))
            PrintedHereStore::instance().forgetAwaitingTask(resultId);
        logError(logTag + text(texts.recordFailed) +
                 JsonValues::optionalText(answer, "message")
                     .value_or(QStringLiteral("后台未返回 printId")));
        co_return;
    }
    PrintedHereStore::instance().addPrintedHere(*printId, resultId);
    const QString id = QString::number(*printId);
    if (texts.submitted) logInfo(logTag + text(texts.submitted).arg(id));
    const ReportOutcome reported = co_await LocalPrintReports::instance().report(*printId);
    if (reported == ReportOutcome::taken) {
        if (texts.reported) logInfo(logTag + text(texts.reported).arg(id));
        co_return;
    }
    logError(logTag + text(texts.recordFailed) +
             (maySendAgain(reported)
                  ? QStringLiteral("打印状态未被后台接收，稍后重新上报: printId=")
                  : QStringLiteral("打印状态上报未收到应答: printId=")) +
             id);
}

namespace {

// The print on this booth's printer; a print that waited and did not come
// out is told to the operator unless the caller tells it (tell false).
QCoro::Task<PrintChainOutcome> printOnBooth(PrintChainRequest request, WaitingPrint asked,
                                            bool tell) {
    const QString tag = request.logTag;
    const FlowTexts& texts = textsOf(request.flow);
    Outcome outcome;
    outcome.route = PrintRoute::here;
    Prepared prepared;
    // A result in hand is kept from now on: a restart settles it instead of
    // losing it.
    PrintChainRequest inHand = request;
    const qint64 inHandSerial = request.resultId ? beginLocalPrint(inHand, asked) : 0;
    try {
        prepared = co_await prepare(request, texts);
        if (prepared.path.isEmpty()) {
            outcome.kind = Outcome::Kind::noImage;
            outcome.image = prepared.problem;
            outcome.message = prepared.message;
        } else {
            const std::optional<QString> cutMode = cutModeForClipType(request.clipType);
            logInfo(tag + QStringLiteral("发起本地直接物理出纸: path=") + prepared.path +
                    QStringLiteral(", brand=") + request.brand.value_or(QStringLiteral("null")) +
                    QStringLiteral(", copies=") + QString::number(request.copies) +
                    QStringLiteral(", cutMode=") + cutMode.value_or(QStringLiteral("null")) +
                    QStringLiteral(", params=") + mapText(request.params));
            const PrintAnswer answer =
                co_await printInTurn(inHand, asked, prepared.path, cutMode, &outcome.waited);
            logInfo(tag + text(texts.printDone) + mapText(answer.result));
            outcome.result = answer.result;
            if (answer.succeeded()) {
                outcome.kind = Outcome::Kind::printed;
            } else {
                outcome.kind = answer.outcome == PrintOutcome::busy ? Outcome::Kind::busy
                                                                    : Outcome::Kind::failed;
                outcome.message = answer.message();
                if (outcome.message.isEmpty())
                    outcome.message = answer.result.value(QStringLiteral("error")).toString();
                const QString printed = copiesPrintedNote(answer.result, false);
                logError(tag + text(texts.printFailed) + outcome.message + printed);
                // CUPS took the job and it did not come out: the operator hears
                // of it whether or not the guest is still here.
                if (answer.result.value(PrinterKeys::printerFault).toBool()) {
                    AppEventBus::instance().post(QStringLiteral("打印失败: ") +
                                                 friendlyPrintErrorMessage(outcome.message) +
                                                 printed);
                }
            }
        }
    } catch (...) {
        outcome.kind = Outcome::Kind::failed;
        outcome.error = std::current_exception();
        outcome.message = exceptionText(outcome.error);
        logError(tag + text(texts.printThrew) + outcome.message);
    }
    removeOwnFile(tag, texts, prepared.ownFile);
    if (tell) tellUnprinted(asked, outcome);
    // Its outcome is kept from here on: the result marked printed below
    // (before the record's first wait), or nothing printed.
    const auto endInHand = qScopeGuard([inHandSerial] {
        PrintedHereStore::instance().endPrint(inHandSerial);
    });
    if (!outcome.printed() || !request.resultId) co_return outcome;

    // On paper: no cloud queue prints it again, and the backend hears of it
    // whether or not the guest is still here.
    if (request.record == PrintChainRequest::Record::none) {
        PrintTaskService::instance().markResultPrinted(*request.resultId);
    } else if (request.record == PrintChainRequest::Record::inBackground) {
        recordPrinted(request.flow, tag, *request.resultId, request.drawId, request.copies);
    } else {
        auto record =
            recordPrinted(request.flow, tag, *request.resultId, request.drawId, request.copies);
        PrintedHereStore::instance().endPrint(inHandSerial);
        co_await std::move(record);
    }
    co_return outcome;
}

}  // namespace

QCoro::Task<PrintChainOutcome> printHere(PrintChainRequest request) {
    WaitingPrint asked = waitingPrintOf(request);
    co_return co_await printOnBooth(std::move(request), std::move(asked), true);
}

QCoro::Task<PrintChainOutcome> print(PrintChainRequest request) {
    const WaitingPrint asked = waitingPrintOf(request);
    const PrintRoute route = routeFor(request);
    Outcome outcome;
    outcome.route = route;
    if (route == PrintRoute::none) {
        outcome.kind = Outcome::Kind::noRoute;
        co_return outcome;
    }
    if (route == PrintRoute::here) {
        const bool reprint = request.flow == PrintFlow::reprint;
        outcome = co_await printOnBooth(request, asked, !reprint);
        // A reprint is not kept waiting longer: a printer that answers busy
        // hands it to the cloud queue.
        const bool busy = outcome.kind == Outcome::Kind::busy ||
                          (outcome.kind == Outcome::Kind::failed && !outcome.error &&
                           mentionsBusy(outcome.message, request.english));
        if (!reprint) co_return outcome;
        if (!busy) {
            tellUnprinted(asked, outcome);
            co_return outcome;
        }
        if (!request.cloudAllowed || !request.resultId) {
            tellUnprinted(asked, outcome);
            outcome.kind = Outcome::Kind::noRoute;
            co_return outcome;
        }
        logInfo(request.logTag +
                QStringLiteral("打印机正忙，重新打印任务已转交云端排队: resultId=") +
                *request.resultId);
    }
    const CloudSubmit submit =
        co_await submitToCloud(request.logTag, *request.resultId, request.drawId, request.copies);
    const bool waited = outcome.waited;
    outcome = Outcome();
    outcome.route = PrintRoute::cloud;
    outcome.waited = waited;
    if (submit.queued()) {
        outcome.kind = Outcome::Kind::queued;
    } else {
        outcome.kind = Outcome::Kind::failed;
        outcome.error = submit.error;
        outcome.message = submit.error ? exceptionText(submit.error) : submit.message();
        tellUnprinted(asked, outcome);
    }
    co_return outcome;
}

QString handedOverText(bool waiting, const AppLocalizations* l10n) {
    return waiting
               ? AppLocalizations::pick(
                     l10n,
                     "🖨️ 打印机正在打印上一张照片，您的照片将随后打印",
                     "🖨️ The printer is finishing another photo; yours "
                     "will print right after it")
               : AppLocalizations::pick(
                     l10n, "🖨️ 照片正在打印，请稍候取相片",
                     "🖨️ Your photo is printing, please collect it shortly");
}

}  // namespace PrintChain
