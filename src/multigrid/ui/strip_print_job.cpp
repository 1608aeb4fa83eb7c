/*
 * Prints one strip through a temporary file and then settles it with the backend. The job starts
 * from the event loop, writes the bytes, waits for the printer's answer, removes the file and
 * emits handedOver; only then, after a successful print with a result id, does it report. Errors
 * while printing become the message of handedOver, while a failed submission or status report is
 * only logged, since the strip is already with the printer.
 */
#include "multigrid/ui/strip_print_job.h"

#include <QFile>
#include <QPointer>

#include "api/api_service.h"
#include "api/image_download.h"
#include "api/json_values.h"
#include "app/exception_text.h"
#include "app/json_text.h"
#include "app/log_service.h"
#include "printing/print_task_service.h"
#include "printing/printer_service.h"

namespace {

// The log lines carry the result screen's tag, so search for that and not for this class.
const QString kTag = QStringLiteral("[MultiGridResultScreen] ");

// For the log only: two entries read as {a: 1, b: 2}, in key order, and an empty map reads as
// null.
QString paramsText(const QVariantMap& params) {
    if (params.isEmpty()) return QStringLiteral("null");
    QStringList parts;
    for (auto it = params.cbegin(); it != params.cend(); ++it)
        parts << it.key() + QStringLiteral(": ") + it.value().toString();
    return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
}

// The print id of an accepted task: data's "printId", else its "id", else
// data itself, when it reads as an integer.
std::optional<qint64> printIdOf(const Json& answer) {
    if (!JsonValues::isCodeZero(answer) || !JsonValues::hasData(answer)) return std::nullopt;
    const Json& data = answer.at("data");
    std::optional<QString> text;
    if (data.is_object()) {
        text = JsonValues::optionalText(data, "printId");
        // "id" is tried only when "printId" yields no text. A "printId" that is there but is not a
        // number ends in no id, even beside a usable "id".
        if (!text) text = JsonValues::optionalText(data, "id");
    } else {
        text = jsonTextForm(data);
    }
    if (!text) return std::nullopt;
    bool ok = false;
    const qint64 id = text->trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(id) : std::nullopt;
}

}  // namespace

StripPrintJob::StripPrintJob(Request request) : m_request(std::move(request)) {}

StripPrintJob* StripPrintJob::start(Request request) {
    // The job has no parent, so closing the screen does not delete it; run() schedules the
    // deletion at its end.
    auto* job = new StripPrintJob(std::move(request));
    // After the caller connected to it.
    QMetaObject::invokeMethod(
        job, [job] { job->run(); }, Qt::QueuedConnection);
    return job;
}

QCoro::Task<> StripPrintJob::run() {
    bool success = false;
    QString message;
    QVariantMap result;
    try {
        // Thrown before a file is made, so the path stays empty and the clean-up below has nothing
        // to do.
        if (m_request.bytes.isEmpty()) throw std::runtime_error("大头贴合成图片数据为空");
        // A name of its own: the strip is PNG, and no other file is touched.
        m_path = ImageDownloader::createFile(QStringLiteral("temp_print_"), QStringLiteral(".png"));
        QFile file(m_path);
        // ExistingOnly makes the open fail if the file just created has gone, instead of making
        // another. A short write counts as a failure, and the flush brings out errors of buffered
        // data, such as a full disk, before the printer is given the path.
        if (!file.open(QIODevice::WriteOnly | QIODevice::ExistingOnly) ||
            file.write(m_request.bytes) != m_request.bytes.size() || !file.flush()) {
            throw std::runtime_error(
                ("cannot write " + m_path + ": " + file.errorString()).toStdString());
        }
        file.close();
        logInfo(kTag + QStringLiteral("发起本地直接物理出纸: path=") + m_path +
                QStringLiteral(", brand=") + m_request.brand.value_or(QStringLiteral("null")) +
                QStringLiteral(", copies=") + QString::number(m_request.copies) +
                QStringLiteral(", cutMode=") + m_request.cutMode.value_or(QStringLiteral("null")) +
                QStringLiteral(", params=") + paramsText(m_request.params));
        auto print = PrinterService::instance().printImageAuto(
            m_path, m_request.brand, m_request.copies, m_request.cutMode, m_request.params);
        const PrintAnswer answer = co_await print;
        logInfo(kTag + QStringLiteral("后台物理出纸调用结束，结果: ") + answer.message());
        success = answer.succeeded();
        result = answer.result;
        // A refusal arrives as an answer, not as an exception, so the message has to be filled
        // here too.
        if (!success) {
            message = answer.message();
            logError(kTag + QStringLiteral("后台物理出纸失败: ") + message);
        }
    } catch (...) {
        message = exceptionText(std::current_exception());
        logError(kTag + QStringLiteral("本地异步物理打印发起错误: ") + message);
    }
    // Runs after success, refusal and exception alike, and before handedOver, so a receiver can no
    // longer count on the file. The path itself is kept, and filePath() still returns it.
    if (!m_path.isEmpty() && QFile::exists(m_path)) {
        if (QFile::remove(m_path)) {
            logInfo(kTag + QStringLiteral("后台异步清理临时图片成功: ") + m_path);
        } else {
            logWarning(kTag + QStringLiteral("后台异步清理临时图片异常: ") + m_path);
        }
    }
    // Sent before the reports, so the screen does not wait for the backend.
    emit handedOver(success, message, result);
    if (success && m_request.resultId) {
        auto reporting = report();
        co_await reporting;
    }
    emit finished();
    // Deferred, because this coroutine is still running inside the job; the receivers of finished
    // can still use it.
    deleteLater();
}

// Needs a result id, which run() checks before calling. The backend first takes the print as a
// task and answers with its id, and a second call then marks that task as done.
QCoro::Task<> StripPrintJob::report() {
    const QString resultId = *m_request.resultId;
    // So the cloud queue does not print the same strip a second time.
    PrintTaskService::instance().markResultPrinted(resultId);
    try {
        auto submit = ApiService::instance().submitPrintTask(
            Json(jsonKey(resultId)), Json(jsonKey(m_request.drawId)), m_request.copies);
        const Json answer = co_await submit;
        const std::optional<qint64> printId = printIdOf(answer);
        if (!printId) {
            logError(kTag + QStringLiteral("后台提交或上报大头贴打印任务发生异常: ") +
                     JsonValues::optionalText(answer, "message")
                         .value_or(QStringLiteral("no print id")));
            // Without an id there is no task to report as done; the local mark as printed stays.
            co_return;
        }
        auto reportDone = ApiService::instance().reportPrintTaskStatus(*printId, true);
        co_await reportDone;
        logInfo(kTag + QStringLiteral("后台成功上报大头贴打印任务完成，printId=") +
                QString::number(*printId));
    } catch (...) {
        logError(kTag + QStringLiteral("后台提交或上报大头贴打印任务发生异常: ") +
                 exceptionText(std::current_exception()));
    }
}
