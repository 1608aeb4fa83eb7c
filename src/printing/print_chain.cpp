#include "printing/print_chain.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include "api/api_service.h"
#include "api/image_download.h"
#include "api/json_values.h"
#include "app/exception_text.h"
#include "app/json_text.h"
#include "app/log_service.h"
#include "printing/clip_cut_mode.h"
#include "printing/cloud_print_task.h"
#include "printing/print_task_service.h"
#include "printing/printer_messages.h"
#include "printing/printer_service.h"

namespace {

using Outcome = PrintChainOutcome;

QString mapText(const QVariantMap& map) {
    if (map.isEmpty()) return QStringLiteral("null");
    QStringList parts;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        parts << it.key() + QLatin1Char('=') + it.value().toString();
    return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
}

void removeOwnFile(const QString& tag, const QString& path) {
    if (path.isEmpty() || !QFile::exists(path)) return;
    if (QFile::remove(path)) {
        logInfo(tag + QStringLiteral("后台异步清理临时图片成功: ") + path);
    } else {
        logWarning(tag + QStringLiteral("后台异步清理临时图片异常: ") + path);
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

void writeBytes(const PrintChainRequest& request, Prepared& prepared) {
    const QString tag = request.logTag;
    QString file;
    try {
        file = ImageDownloader::createFile(request.bytesPrefix, request.bytesSuffix);
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly | QIODevice::ExistingOnly) ||
            out.write(request.bytes) != request.bytes.size() || !out.flush()) {
            throw std::runtime_error(
                ("cannot write " + file + ": " + out.errorString()).toStdString());
        }
        out.close();
        prepared.path = file;
        prepared.ownFile = file;
        logInfo(tag + QStringLiteral("写入本地临时打印文件成功: ") + file);
    } catch (...) {
        prepared.problem = Outcome::Image::writeFailed;
        prepared.message = exceptionText(std::current_exception());
        logError(tag + QStringLiteral("写入本地临时打印文件失败: ") + prepared.message);
        removeOwnFile(tag, file);
    }
}

QCoro::Task<> download(const PrintChainRequest& request, Prepared& prepared) {
    const QString tag = request.logTag;
    logInfo(tag + QStringLiteral("开始下载图片用于物理打印: ") +
            CloudPrintTask::addressForLog(request.address));
    QString file;
    try {
        file = ImageDownloader::createFile(request.downloadPrefix, QStringLiteral(".jpg"));
        ImageDownloader downloader;
        const DownloadedFile fetched = co_await downloader.download(QUrl(request.address), file);
        const ImageSignature signature = fetched.signature();
        if (fetched.size < 1) {
            prepared.problem = Outcome::Image::missing;
            logWarning(tag + QStringLiteral("下载网络图片文件为空"));
        } else if (signature != ImageSignature::jpeg && signature != ImageSignature::png) {
            prepared.problem = Outcome::Image::notAnImage;
            logWarning(tag + QStringLiteral("下载网络图片不是 JPEG/PNG"));
        } else {
            prepared.path = file;
            prepared.ownFile = file;
            logInfo(tag + QStringLiteral("下载网络图片用于打印成功: ") + file);
        }
    } catch (...) {
        prepared.problem = Outcome::Image::downloadFailed;
        prepared.message = exceptionText(std::current_exception());
        logWarning(tag + QStringLiteral("下载网络图片发生异常: ") + prepared.message);
    }
    if (prepared.path.isEmpty()) removeOwnFile(tag, file);
}

// The first source that gives a usable file; the last one's problem when
// none does.
QCoro::Task<Prepared> prepare(const PrintChainRequest& request) {
    Prepared prepared;
    if (!request.bytes.isEmpty()) {
        writeBytes(request, prepared);
        if (!prepared.path.isEmpty()) co_return prepared;
    }
    if (!request.localPath.isEmpty()) {
        // A local result's own file: printed as it is, never removed.
        prepared.problem = Outcome::Image::missing;
        if (usableFile(request.localPath)) prepared.path = request.localPath;
        co_return prepared;
    }
    if (!request.address.isEmpty()) co_await download(request, prepared);
    co_return prepared;
}

}  // namespace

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

QCoro::Task<> recordPrinted(QString logTag, QString resultId, QString drawId, int copies) {
    try {
        const Json answer = co_await ApiService::instance().submitPrintTask(
            Json(jsonKey(resultId)), Json(jsonKey(drawId)), copies);
        const std::optional<qint64> printId = printIdOf(answer);
        if (!printId) {
            logError(logTag + QStringLiteral("本地打印已完成，但后台提交任务失败: ") +
                     JsonValues::optionalText(answer, "message")
                         .value_or(QStringLiteral("no print id")));
            co_return;
        }
        logInfo(logTag + QStringLiteral("后台提交任务成功，获取到 printId=") +
                QString::number(*printId) + QStringLiteral("，立即将其同步设置为打印成功"));
        const Json reported = co_await ApiService::instance().reportPrintTaskStatus(*printId, true);
        if (!JsonValues::isCodeZero(reported)) {
            logError(logTag + QStringLiteral("本地打印已完成，但更新任务状态失败: ") +
                     JsonValues::optionalText(reported, "message").value_or(QString()));
        }
    } catch (...) {
        logError(logTag + QStringLiteral("本地打印已完成，但后台上报或更新任务状态失败: ") +
                 exceptionText(std::current_exception()));
    }
}

QCoro::Task<PrintChainOutcome> queueToCloud(QString logTag, QString resultId, QString drawId,
                                            int copies) {
    Outcome outcome;
    try {
        const Json answer = co_await ApiService::instance().submitPrintTask(
            Json(jsonKey(resultId)), Json(jsonKey(drawId)), copies);
        if (JsonValues::isCodeZero(answer)) {
            outcome.kind = Outcome::Kind::queued;
            logInfo(logTag + QStringLiteral("已提交云端打印任务: resultId=") + resultId);
            co_return outcome;
        }
        outcome.message = JsonValues::optionalText(answer, "message").value_or(QString());
    } catch (...) {
        outcome.error = std::current_exception();
        outcome.message = exceptionText(outcome.error);
    }
    logWarning(logTag + QStringLiteral("云端打印任务提交失败: ") + outcome.message);
    co_return outcome;
}

QCoro::Task<PrintChainOutcome> printHere(PrintChainRequest request) {
    const QString tag = request.logTag;
    Outcome outcome;
    Prepared prepared;
    try {
        prepared = co_await prepare(request);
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
            const PrintAnswer answer = co_await PrinterService::instance().printImageAuto(
                prepared.path, request.brand, request.copies, cutMode, request.params);
            logInfo(tag + QStringLiteral("后台物理出纸调用完成，结果: ") + mapText(answer.result));
            outcome.result = answer.result;
            if (answer.succeeded()) {
                outcome.kind = Outcome::Kind::printed;
            } else {
                outcome.kind = answer.outcome == PrintOutcome::busy ? Outcome::Kind::busy
                                                                    : Outcome::Kind::failed;
                outcome.message = answer.message();
                if (outcome.message.isEmpty())
                    outcome.message = answer.result.value(QStringLiteral("error")).toString();
                logError(tag + QStringLiteral("后台物理出纸失败: ") + outcome.message +
                         copiesPrintedNote(answer.result, false));
            }
        }
    } catch (...) {
        outcome.kind = Outcome::Kind::failed;
        outcome.error = std::current_exception();
        outcome.message = exceptionText(outcome.error);
        logError(tag + QStringLiteral("后台物理出纸抛出异常: ") + outcome.message);
    }
    removeOwnFile(tag, prepared.ownFile);
    if (!outcome.printed() || !request.resultId) co_return outcome;

    // On paper: no cloud queue of this booth prints it again, and the
    // backend hears of it whether or not the guest is still here.
    PrintTaskService::instance().markResultPrinted(*request.resultId);
    if (request.record == PrintChainRequest::Record::inBackground) {
        recordPrinted(tag, *request.resultId, request.drawId, request.copies);
    } else if (request.record == PrintChainRequest::Record::beforeAnswer) {
        co_await recordPrinted(tag, *request.resultId, request.drawId, request.copies);
    }
    co_return outcome;
}

}  // namespace PrintChain
