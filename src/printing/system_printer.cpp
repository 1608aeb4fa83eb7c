/*
 * Prints an image through the operating system's own print queue. A job runs from printImage: the
 * queue is checked, the printers are listed, choosePrinter takes one, a PDF is built on a worker
 * thread, the print bridge submits it, and JobFollower waits for the outcome. The name kept by
 * selectPrinter is the state that getStatus, resumeQueue and printImage share, and it may name a
 * printer that is no longer listed. Build errors leave the worker as text and are thrown again on
 * the awaiting side, where printImage turns them into a result map.
 */
#include "printing/system_printer.h"

#include <stdexcept>

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include "app/clock.h"
#include "app/log_service.h"
#include "platform/page_fit.h"
#include "printing/hardware_service.h"
#include "printing/job_follower.h"
#include "printing/print_image_preparation.h"
#include "printing/printed_here_store.h"
#include "printing/printer_fault_signal.h"
#include "printing/printer_maps.h"
#include "printing/stopped_queue.h"

namespace {

const QString kTag = QStringLiteral("[SystemPrinter] ");

// Reads what() as UTF-8, which matches the toStdString() used when awaitBuild throws a worker's
// message again, so Chinese texts reach the log and the result map unbroken.
QString errorText(const std::exception& e) { return QString::fromUtf8(e.what()); }

// An error of the print flow whose text already is the user's.
class SystemPrintError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace

// Keeps a reference, so the service has to outlive this object. Bridge and spooler are asked from
// it anew in each operation and not stored here.
SystemPrinter::SystemPrinter(HardwareService& hardware) : m_hardware(hardware) {}

// Portrait is a starting point: buildPdfNow turns the page to suit the picture.
QPageLayout SystemPrinter::a4Format() {
    return QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0));
}

QPageLayout SystemPrinter::photoFormat() {
    // ExactMatch keeps the size at 4 x 6 inches (288 x 432 points) and stops Qt from swapping in a
    // standard size that is merely close.
    return QPageLayout(
        QPageSize(QSizeF(4, 6), QPageSize::Inch, QStringLiteral("4x6"), QPageSize::ExactMatch),
        QPageLayout::Portrait, QMarginsF(0, 0, 0, 0));
}

// An empty model is given as a null value, and an empty address is replaced by the queue name, so
// a reader of the ip entry cannot count on an IP address. The brand is derived from the name
// alone, as in the filter of listPrinters.
QVariantMap SystemPrinter::describePrinter(const BridgePrinter& printer) {
    return {{PrinterKeys::name, printer.name},
            {PrinterKeys::productName, printer.name},
            {PrinterKeys::isDefault, printer.isDefault},
            {PrinterKeys::model, printer.model.isEmpty() ? QVariant() : QVariant(printer.model)},
            {PrinterKeys::ip, printer.address.isEmpty() ? printer.name : printer.address},
            {PrinterKeys::brand, detectPrinterBrand(printer.name).brand},
            {PrinterKeys::port, QStringLiteral("system")}};
}

// The steps fall through: a selected name that is no longer listed does not fail the choice but
// leaves it to the brand, then to the default, then to the first printer. Availability is not
// looked at. Nothing is returned just when the list is empty.
std::optional<BridgePrinter> SystemPrinter::choosePrinter(const QList<BridgePrinter>& printers,
                                                          const std::optional<QString>& selected,
                                                          const std::optional<QString>& brand) {
    // The selected name has to match exactly, case included.
    if (selected) {
        for (const BridgePrinter& p : printers) {
            if (p.name == *selected) return p;
        }
    }
    // An empty brand must skip this step, because every string contains the empty string and the
    // first printer would win over the default one.
    if (brand && !brand->isEmpty()) {
        const QString wanted = brand->toLower();
        for (const BridgePrinter& p : printers) {
            // Part of the name or model is enough: the brand "epson" takes a queue called "EPSON
            // L805 Series". The brand table can add printers whose name and model lack the word
            // itself.
            if (p.name.toLower().contains(wanted) || p.model.toLower().contains(wanted) ||
                detectPrinterBrand(p.name).brand.compare(*brand, Qt::CaseInsensitive) == 0) {
                return p;
            }
        }
    }
    for (const BridgePrinter& p : printers) {
        if (p.isDefault) return p;
    }
    if (!printers.isEmpty()) return printers.first();
    return std::nullopt;
}

// A missing or empty brand lists all printers. Otherwise the table's brand must equal the wanted
// one apart from case, which is stricter than choosePrinter, where a part of the name or model
// will do.
QCoro::Task<QList<QVariantMap>> SystemPrinter::listPrinters(std::optional<QString> brand) {
    const QList<BridgePrinter> printers = co_await m_hardware.platform().bridge().listPrinters();
    const QString wanted = brand.value_or(QString()).toLower();
    QList<QVariantMap> described;
    for (const BridgePrinter& printer : printers) {
        if (!wanted.isEmpty() && detectPrinterBrand(printer.name).brand.toLower() != wanted)
            continue;
        described.append(describePrinter(printer));
    }
    co_return described;
}

// Answers true in every case and does not look the name up in the printer list. A description
// without a name clears the selection, just as clearSelection does.
QCoro::Task<bool> SystemPrinter::selectPrinter(QVariantMap printer) {
    const QString name = printerDescriptionName(printer);
    m_selectedPrinter = name.isEmpty() ? std::nullopt : std::optional<QString>(name);
    co_return true;
}

// An empty answer is returned at once when no printer is selected, without asking the spooler.
QCoro::Task<QString> SystemPrinter::resumeQueue() {
    if (!m_selectedPrinter) co_return QString();
    co_return co_await resumeQueueForOperator(m_hardware.platform().spooler(), *m_selectedPrinter,
                                              kTag);
}

// Asks the spooler first and the printer list second. If either cannot be read the check goes on,
// so a failed probe ends in the ok answer and not in a disconnected one. With no printer selected
// the answer is ok without any probe.
QCoro::Task<std::optional<QVariantMap>> SystemPrinter::getStatus() {
    if (m_selectedPrinter) {
        // A copy, because selectPrinter or clearSelection may change the member while one of the
        // awaits below is suspended.
        const QString name = *m_selectedPrinter;
        // The answer names the printer, so that a holder that knows only
        // the queue (a restart) learns its brand too.
        QVariantMap found{{PrinterKeys::status, PrinterStatusWord::ok},
                          {PrinterKeys::message, QStringLiteral("Windows System Driver Active")},
                          {PrinterKeys::brand, detectPrinterBrand(name).brand},
                          {PrinterKeys::productName, name}};
        try {
            // A stopped queue is listed as unavailable, but it is no printer
            // gone: it is told as it is.
            const std::optional<QString> stopped =
                co_await queueRefusalMessage(m_hardware.platform().spooler(), name);
            if (stopped) {
                // The status word stays ok here; isReady and queueStopped carry the news, so a
                // holder has to look at them and not at the status alone.
                found.insert(PrinterKeys::isReady, false);
                found.insert(PrinterKeys::queueStopped, true);
                found.insert(PrinterKeys::message, *stopped);
                co_return found;
            }
        } catch (const std::exception& e) {
            logWarning(kTag + QStringLiteral("⚠️ 队列状态探测失败: ") + errorText(e));
        }
        try {
            const QList<BridgePrinter> printers =
                co_await m_hardware.platform().bridge().listPrinters();
            const auto it =
                std::find_if(printers.begin(), printers.end(),
                             [&name](const BridgePrinter& p) { return p.name == name; });
            // Gone from the list altogether, as opposed to listed but unavailable below. Both
            // answers are fresh maps without brand and productName.
            if (it == printers.end()) {
                logWarning(kTag + QStringLiteral("警告：检测到 ") + name +
                           QStringLiteral(" 已从系统列表消失 (可能已被拔出)"));
                co_return QVariantMap{{PrinterKeys::status, PrinterStatusWord::disconnected},
                                      {PrinterKeys::message, QStringLiteral("打印机已断开连接")}};
            }
            if (!it->isAvailable) {
                co_return QVariantMap{
                    {PrinterKeys::status, PrinterStatusWord::disconnected},
                    {PrinterKeys::message, QStringLiteral("打印机当前不可用或已离线")}};
            }
        } catch (const std::exception&) {
            // Not knowing the list is no reason to report the printer gone.
        }
        // Reached when the printer is listed and available, and also when the list could not be
        // read.
        co_return found;
    }
    co_return QVariantMap{{PrinterKeys::status, PrinterStatusWord::ok},
                          {PrinterKeys::message, QStringLiteral("Windows System Driver Active")}};
}

// Blocks while it decodes and paints, and throws SystemPrintError when the bytes do not decode,
// the painter cannot start or the placement is empty. The format is taken by value, because it is
// turned here and goes back inside the document.
SystemPrintDocument SystemPrinter::buildPdfNow(const QByteArray& imageBytes, QPageLayout format,
                                               int copies) {
    const std::optional<BgrImage> decoded = PrintImageDecoder::decodeBgr(imageBytes);
    if (!decoded) throw SystemPrintError("无法解码图片数据");
    // The QImage wraps the decoded pixels without copying them, so decoded must live until
    // painting has ended. The row length is passed because the rows are packed: 1001 pixels take
    // 3003 bytes, while QImage by itself would expect rows padded to 3004.
    const QImage image(reinterpret_cast<const uchar*>(decoded->pixels.constData()), decoded->width,
                       decoded->height, decoded->width * 3, QImage::Format_BGR888);

    // A picture of 1800 x 1200 turns the 4 x 6 page to 6 x 4; a square one stays portrait.
    format.setOrientation(image.height() < image.width() ? QPageLayout::Landscape
                                                         : QPageLayout::Portrait);
    // The caller's layout may bring margins, which would shrink the area that writer.width() and
    // writer.height() report.
    format.setMargins(QMarginsF(0, 0, 0, 0));

    SystemPrintDocument document;
    document.format = format;
    // The buffer writes straight into document.bytes, so the document has to be declared before it
    // and outlive the writing.
    QBuffer buffer(&document.bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setCreator(QStringLiteral("Lumora Booth"));
    // Set before painter.begin(), which opens the first page with the layout in force at that
    // moment.
    writer.setPageLayout(format);
    QPainter painter;
    if (!painter.begin(&writer)) throw SystemPrintError("PDF 生成失败");
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The page is already turned to the picture: its shape is compared as
    // it prints.
    const QRect place = PageFit::placement(image.size(), QSize(writer.width(), writer.height()));
    if (place.isEmpty()) throw SystemPrintError("PDF 生成失败");
    // A count of zero or less still gives one page.
    const int pages = std::max(1, copies);
    for (int page = 0; page < pages; ++page) {
        // begin() has already opened the first page, so three copies need two calls. A call after
        // every drawing would leave an empty sheet at the end.
        if (page > 0) writer.newPage();
        // The same image object on every page: the writer embeds it once.
        painter.drawImage(place, image);
    }
    // Ending the painter writes the closing part of the PDF. Without it the returned bytes would
    // be an incomplete file.
    painter.end();
    return document;
}

namespace {

// Carries a finished document or an error text out of the worker as a plain value. The error
// counts only while document is empty.
struct BuildOutcome {
    std::optional<SystemPrintDocument> document;
    QString error;
};

// Turns a failed outcome back into an exception, so that a caller's catch block sees a worker's
// failure like one of its own. On success the document is moved out and the PDF bytes are not
// copied.
QCoro::Task<SystemPrintDocument> awaitBuild(QFuture<BuildOutcome> work) {
    BuildOutcome outcome = co_await work;
    if (!outcome.document) throw SystemPrintError(outcome.error.toStdString());
    co_return std::move(*outcome.document);
}

}  // namespace

QCoro::Task<SystemPrintDocument> SystemPrinter::buildPdf(QByteArray imageBytes, QPageLayout format,
                                                         int copies) {
    // The lambda holds its own copies of the arguments, so the worker never reaches into this
    // coroutine's frame.
    QFuture<BuildOutcome> work = QtConcurrent::run([imageBytes, format, copies]() -> BuildOutcome {
        try {
            return {buildPdfNow(imageBytes, format, copies), {}};
        } catch (const std::exception& e) {
            return {std::nullopt, QString::fromUtf8(e.what())};
        }
    });
    co_return co_await awaitBuild(std::move(work));
}

// Failures come back as result maps, not as exceptions. A refusal (stopped queue, no printer, job
// not accepted) is kept apart from a general print error, and its count of finished copies is 0,
// because all copies travel in one job.
QCoro::Task<QVariantMap> SystemPrinter::printImage(QString imagePath, std::optional<QString> brand,
                                                   int copies, std::optional<QString> cutMode) {
    Q_UNUSED(cutMode);
    // Also turns down a directory, for which a plain existence test would pass.
    if (!QFileInfo(imagePath).isFile()) {
        logError(kTag + QStringLiteral("❌ 打印失败：文件不存在 ") + imagePath);
        co_return printError(QStringLiteral("文件不存在: ") + imagePath);
    }
    // Declared outside the try block so that the catch at the end can still delete the file.
    QString prepared;
    try {
        PrintBridge& bridge = m_hardware.platform().bridge();
        PrintSpooler& spooler = m_hardware.platform().spooler();
        // Before the listing: a CUPS that cannot be reached is told as that,
        // not as a listing that failed.
        if (m_selectedPrinter) {
            if (const std::optional<QString> refused =
                    co_await queueRefusalMessage(spooler, *m_selectedPrinter, kTag))
                co_return refusedPrint(*refused, 0, copies);
        }
        QList<BridgePrinter> printers;
        try {
            printers = co_await bridge.listPrinters();
        } catch (const std::exception& e) {
            logError(kTag + QStringLiteral("❌ 无法读取打印机列表: ") + errorText(e));
            co_return refusedPrint(errorText(e), 0, copies);
        }

        const std::optional<BridgePrinter> chosen =
            choosePrinter(printers, m_selectedPrinter, brand);
        if (!chosen) co_return refusedPrint(QStringLiteral("未找到可用打印机"), 0, copies);
        // The queue asked above was the selected one. If the choice fell on another printer, or
        // nothing was selected, this queue has not been asked yet.
        if (chosen->name != m_selectedPrinter) {
            if (const std::optional<QString> stopped =
                    co_await queueRefusalMessage(spooler, chosen->name, kTag))
                co_return refusedPrint(*stopped, 0, copies);
        }

        // A given brand decides the page alone, whatever the chosen printer is called. The
        // printer's name is asked only when no brand was passed.
        const bool epson = brand ? brand->toLower().contains(QLatin1String("epson"))
                                 : chosen->name.toLower().contains(QLatin1String("epson"));
        logInfo(kTag + QStringLiteral("🖨️ 准备打印：") + chosen->name +
                QStringLiteral(" | 品牌：") + brand.value_or(QStringLiteral("null")) +
                QStringLiteral(" | 份数：") + QString::number(copies));
        const QPageLayout format = epson ? a4Format() : photoFormat();

        QString file = imagePath;
        if (epson) {
            file = co_await PrinterUtils::upscale(imagePath);
            // If upscale hands back the path it was given, prepared stays empty, so the caller's
            // own picture is not deleted later.
            if (file != imagePath) prepared = file;
        }
        // Read and built on a worker: the file may be large.
        QFuture<BuildOutcome> work = QtConcurrent::run([file, format, copies]() -> BuildOutcome {
            try {
                const std::optional<QByteArray> bytes = PrintImageDecoder::readFile(file);
                if (!bytes) return {std::nullopt, QStringLiteral("无法解码图片数据")};
                return {buildPdfNow(*bytes, format, copies), {}};
            } catch (const std::exception& e) {
                return {std::nullopt, QString::fromUtf8(e.what())};
            }
        });
        const SystemPrintDocument document = co_await awaitBuild(std::move(work));

        const QString jobName =
            QStringLiteral("PhotoBooth_") + QString::number(Clock::instance().nowMillis());
        // Taken from the document's format and not from the one chosen above, since the build may
        // have turned the page: a landscape photo reports 432 x 288 points.
        const QSizeF pagePoints = document.format.fullRect(QPageLayout::Point).size();
        // Kept as CUPS makes the job, before its document goes. Made outside
        // the co_await expression: GCC 12 destroys lambda temporaries inside
        // one twice.
        const qint64 print = PrintedHereStore::instance().currentPrint();
        JobCreated keepJob = [print, queue = chosen->name, copies](int jobId) {
            PrintedHereStore::instance().addJobToPrint(print, jobId, queue, copies);
        };
        const SpooledJob job = co_await bridge.printPdf(chosen->name, jobName, document.bytes,
                                                        pagePoints, std::move(keepJob));
        // The prepared Epson file is ours: it goes once the job is handed over.
        if (!prepared.isEmpty()) QFile::remove(prepared);
        // Cleared so that the catch below does not try to remove the file a second time if
        // following the job throws.
        prepared.clear();
        // CUPS refused the job, or could not be reached.
        if (!job.ok) co_return refusedPrint(QStringLiteral("系统打印任务提交失败"), 0, copies);
        logInfo(kTag + QStringLiteral("✅ 任务已提交至系统队列") +
                QStringLiteral(", 打印任务号: %1").arg(job.jobId));
        // All copies are pages of the one job: they are on paper once it is.
        const FollowedJob followed =
            co_await JobFollower::follow(spooler, chosen->name, job.jobId, copies, kTag);
        if (!followed.printed) {
            // A queue that stopped before the job was tried is no printer fault.
            co_return followed.outage ? refusedPrint(followed.message, 0, copies)
                                      : printFaultAfterCopies(followed.message, 0, copies);
        }
        logInfo(kTag + QStringLiteral("✅ 打印完成：") + chosen->name + QStringLiteral(" | 份数：") +
                QString::number(copies));
        co_return printSuccess();
    } catch (const std::exception& e) {
        // Covers a failure between the upscaling and the handover, for instance in the PDF build.
        if (!prepared.isEmpty()) QFile::remove(prepared);
        logError(kTag + QStringLiteral("💥 打印异常：") + errorText(e));
        co_return printError(QStringLiteral("打印异常: ") + errorText(e));
    }
}
