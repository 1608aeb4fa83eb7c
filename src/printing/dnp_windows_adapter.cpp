/*
 * Prints on the selected DNP printer through the spooler, one job per copy, and uses the status
 * library for the cutter and for status. Selecting a printer only stores its name; the port is
 * opened when the cutter is next set, through ensureLibrary, and stays open until the selection
 * changes or an opening fails. Status queries do not use that port: they look at the queue first,
 * then at the job count, and only then let the library open a port of its own. What the two share
 * is m_preferCv, the mode that worked last. Since each co_await can let other calls change the
 * selection, methods work on a local copy of the printer's name.
 */
#include "printing/dnp_windows_adapter.h"

#include <QFileInfo>
#include <qcoro/qcorofuture.h>

#include "app/clock.h"
#include "app/log_service.h"
#include "printing/gdi_copy.h"
#include "printing/hardware_service.h"
#include "printing/print_image_preparation.h"
#include "printing/printer_fault_signal.h"
#include "printing/printer_maps.h"
#include "printing/printer_messages.h"
#include "printing/stopped_queue.h"

namespace {

const QString kTag = QStringLiteral("[DNP-Windows] ");
const QString kBrand = QStringLiteral("DNP");

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

QString errorText(const std::exception& e) { return QString::fromUtf8(e.what()); }

}  // namespace

DnpWindowsAdapter::DnpWindowsAdapter(HardwareService& hardware)
    : m_hardware(hardware), m_library(hardware) {}

// The number alone is not enough: the port must have been opened for this printer, and this
// printer must still be the selected one.
bool DnpWindowsAdapter::portOpenFor(const QString& printerName) const {
    return m_portNumber >= 0 && m_portPrinter == printerName && m_selectedPrinter == printerName;
}

// Only forgets the port; no library call is made. m_preferCv is kept, because getStatus still uses
// it to choose which mode to try first.
void DnpWindowsAdapter::closePort() {
    m_portNumber = -1;
    m_portPrinter.clear();
}

void DnpWindowsAdapter::clearSelection() {
    m_selectedPrinter.reset();
    closePort();
}

// Returns at once when the port is already open. Otherwise it loads the library, asks the spooler
// for the port name and tries both modes; failures are logged and give false with no port left
// open. The name is taken by value so that it outlives the suspensions.
QCoro::Task<bool> DnpWindowsAdapter::ensureLibrary(QString printerName) {
    if (portOpenFor(printerName)) co_return true;
    const QString file = m_library.fileName();
    try {
        if (!m_library.isLoaded()) {
            logInfo(kTag + QStringLiteral("🔍 正在加载底通讯库: ") + file + QStringLiteral(" ..."));
            const QString error = co_await m_library.load();
            if (error.isEmpty()) {
                logInfo(kTag + QStringLiteral("✅ 底层通讯库加载成功"));
            } else {
                debugPrint(QStringLiteral("Failed to load DNP DLL: ") + error);
            }
        }
    } catch (const std::exception& e) {
        logError(kTag + QStringLiteral("❌ 加载 ") + file + QStringLiteral(" 抛出异常: ") +
                 errorText(e));
        closePort();
        co_return false;
    }
    // Decides whether the load worked, since an error text above is only written to the debug log
    // and does not end the method.
    if (!m_library.isLoaded()) {
        logError(kTag + QStringLiteral("❌ 无法加载 ") + file + QStringLiteral("。当前目录: ") +
                 m_hardware.platform().vendorLibraries().directory() +
                 QStringLiteral("。请确认 DLL 文件是否已放置在应用根目录下。"));
        closePort();
        co_return false;
    }
    try {
        PrintSpooler& spooler = m_hardware.platform().spooler();
        logInfo(kTag + QStringLiteral("🔌 正在查询打印机端口: ") + printerName);
        const QString port = co_await spooler.printerPortName(printerName);
        // The spooler answered with the queue's own name, so no separate port name was found.
        // Opening is still tried with that name.
        if (port == printerName) {
            logWarning(kTag +
                       QStringLiteral(
                           "⚠️ 未能获取到具体端口名，尝试使用原名初始化"));
        } else {
            logInfo(kTag + QStringLiteral("📍 打印机 ") + printerName +
                    QStringLiteral(" 映射到物理端口: ") + port);
        }
        logInfo(kTag + QStringLiteral("🏗️ 尝试标准初始化 (PortInitialize)..."));
        qint32 number = co_await m_library.portInitialize(port);
        // Remembers the mode so that the next status query starts with it. If PortInitialize gives
        // -1 and CvInitialize gives 3, m_preferCv ends up true and the port number is 3.
        m_preferCv = false;
        if (number < 0) {
            logInfo(kTag + QStringLiteral("🔄 标准模式失败，尝试备用模式 (CvInitialize)..."));
            number = co_await m_library.cvInitialize(port);
            m_preferCv = true;
        }
        if (number < 0) {
            logError(kTag + QStringLiteral("❌ 所有初始化模式均失败 (PortNum=") +
                     QString::number(number) + QLatin1Char(')'));
            // A failed port is never taken for an open one.
            closePort();
            co_return false;
        }
        // These three are set together, because portOpenFor needs all of them to agree.
        m_selectedPrinter = printerName;
        m_portNumber = number;
        m_portPrinter = printerName;
        logInfo(kTag + QStringLiteral("✅ 端口初始化成功，端口号: ") + QString::number(number) +
                QStringLiteral(", 模式: ") +
                (m_preferCv ? QStringLiteral("Cv") : QStringLiteral("Standard")));
        // Leaves 200 ms between opening the port and the first command on it. The port already
        // counts as open during this wait.
        co_await Clock::instance().sleep(200);
        co_return true;
    } catch (const std::exception& e) {
        logError(kTag + QStringLiteral("❌ 初始化过程中发生异常: ") + errorText(e));
        closePort();
        co_return false;
    }
}

// Opens the port if needed, then sends the mode. False covers no selection, no open port, an
// exception and a 0 from the library.
QCoro::Task<bool> DnpWindowsAdapter::setCutterMode(quint32 mode) {
    if (!m_selectedPrinter) co_return false;
    const QString printer = *m_selectedPrinter;
    if (!co_await ensureLibrary(printer)) co_return false;
    // ensureLibrary suspends, for instance in its 200 ms wait, and selectPrinter or clearSelection
    // may close the port meanwhile. Without this second look the mode would go to port -1 or to
    // another printer.
    if (!portOpenFor(printer)) co_return false;
    try {
        const qint32 answer = co_await m_library.setCutterMode(m_portNumber, mode);
        co_return answer != 0;
    } catch (const std::exception&) {
        co_return false;
    }
}

// An empty name or the printer already selected changes nothing, so an open port survives a
// repeated selection. The answer is true in these cases too.
QCoro::Task<bool> DnpWindowsAdapter::selectPrinter(QVariantMap printer) {
    const QString name = printerDescriptionName(printer);
    if (!name.isEmpty() && m_selectedPrinter != name) {
        m_selectedPrinter = name;
        // Opened again at the next job.
        closePort();
    }
    co_return true;
}

QCoro::Task<QString> DnpWindowsAdapter::resumeQueue() {
    if (!m_selectedPrinter) co_return QString();
    co_return co_await resumeQueueForOperator(m_hardware.platform().spooler(), *m_selectedPrinter,
                                              kTag);
}

// The brand argument has no effect: printers are kept by the brand detected from their names,
// ignoring case. If the bridge throws, the error is logged and the list comes back empty.
QCoro::Task<QList<QVariantMap>> DnpWindowsAdapter::listPrinters(std::optional<QString> brand) {
    Q_UNUSED(brand);
    QList<QVariantMap> found;
    try {
        const QList<BridgePrinter> printers =
            co_await m_hardware.platform().bridge().listPrinters();
        for (const BridgePrinter& printer : printers) {
            if (detectPrinterBrand(printer.name).brand.compare(kBrand, Qt::CaseInsensitive) != 0)
                continue;
            // The ip key falls back to the printer's name when the bridge gives no address.
            found.append(
                {{PrinterKeys::name, printer.name},
                 {PrinterKeys::brand, kBrand},
                 {PrinterKeys::productName, printer.name},
                 {PrinterKeys::ip, printer.address.isEmpty() ? printer.name : printer.address},
                 {PrinterKeys::port, QStringLiteral("usb")}});
        }
    } catch (const std::exception& e) {
        logError(kTag + QStringLiteral("Search error: ") + errorText(e));
    }
    co_return found;
}

// Gives nothing only when no printer is selected; otherwise the answer is a map, also for
// failures. The steps go from the queue to the hardware, and the first one with a clear answer
// ends the method.
QCoro::Task<std::optional<QVariantMap>> DnpWindowsAdapter::getStatus() {
    if (!m_selectedPrinter) co_return std::nullopt;
    const QString name = *m_selectedPrinter;
    // Captures name by reference, which holds because both live in this coroutine's frame.
    const auto failure = [&name](const QString& message) {
        return QVariantMap{{PrinterKeys::status, PrinterStatusWord::error},
                           {PrinterKeys::isReady, false},
                           {PrinterKeys::brand, kBrand},
                           {PrinterKeys::productName, name},
                           {PrinterKeys::message, message}};
    };
    try {
        // Before the job count: jobs waiting in a stopped queue are no sign
        // of a printer at work.
        const std::optional<QString> stopped =
            co_await queueRefusalMessage(m_hardware.platform().spooler(), name, QString(),
                                         HoldingReasons::leaveToTheDriver);
        if (stopped) {
            // Attached but not ready: the queue is what holds printing up, so the status is not an
            // error.
            co_return QVariantMap{{PrinterKeys::status, PrinterStatusWord::attached},
                                  {PrinterKeys::isReady, false},
                                  {PrinterKeys::queueStopped, true},
                                  {PrinterKeys::brand, kBrand},
                                  {PrinterKeys::productName, name},
                                  {PrinterKeys::message, *stopped}};
        }
    } catch (const std::exception& e) {
        // A failed queue check is no answer about the printer, so the job count is tried next.
        debugPrint(kTag + QStringLiteral("⚠️ 队列状态探测失败: ") + errorText(e));
    }
    try {
        const int count = co_await m_hardware.platform().spooler().dnpJobCount(name);
        // With jobs waiting or running the library is left alone, so that its port access does not
        // collide with the data being sent. The printer counts as ready, and the remaining media
        // is a fixed 999, not a reading.
        if (count > 0) {
            debugPrint(kTag + QStringLiteral("🚦 探测到打印任务中 (Count: ") +
                       QString::number(count) + QStringLiteral(")，避让底层实时通讯以防止冲突。"));
            co_return QVariantMap{
                {PrinterKeys::status, PrinterStatusWord::attached},
                {PrinterKeys::isReady, true},
                {PrinterKeys::remainingMedia, 999},
                {PrinterKeys::brand, kBrand},
                {PrinterKeys::productName, name},
                {PrinterKeys::message, QStringLiteral("正在发送数据 (") + QString::number(count) +
                                           QStringLiteral(" 个任务)...")}};
        }
    } catch (const std::exception& e) {
        // Without a job count the method goes on and asks the library directly.
        debugPrint(kTag + QStringLiteral("⚠️ 队列探测波动: ") + errorText(e));
    }
    try {
        const QString port = co_await m_hardware.platform().spooler().printerPortName(name);
        // Opens a port inside the library's job, so ensureLibrary need not have run and
        // m_portNumber is not touched. Overlapping calls for the same port and mode share one
        // reply.
        QFuture<std::optional<DnpStatusReply>> query = m_library.queryStatus({port, m_preferCv});
        const std::optional<DnpStatusReply> reply = co_await query;
        if (!reply) {
            debugPrint(kTag + QStringLiteral("❌ 无法在 Isolate 中初始化端口进行状态查询"));
            co_return failure(QStringLiteral("初始化端口失败"));
        }
        // Compared as unsigned so that the top bit can be tested: a code of -1 becomes 0xFFFFFFFF.
        const quint32 pattern = quint32(reply->code);
        debugPrint(kTag + QStringLiteral("📥 [Isolate 瞬时直连] 成功获取状态: 0x") +
                   statusCodeHex(reply->code) + QStringLiteral(", 剩余介质: ") +
                   QString::number(reply->remainingMedia) + QStringLiteral(" (物理锁已安全释放)"));
        // The top bit marks an error, except in the ready code itself. A code without that bit
        // which is not in the ready list below gives attached with isReady false.
        const bool failed = pattern != PrinterStatusCode::ready && (pattern & 0x80000000u);
        // A printer that is printing or has its communication locked still counts as ready, since
        // new jobs can wait in the queue.
        const bool ready = pattern == PrinterStatusCode::ready ||
                           pattern == PrinterStatusCode::printing ||
                           pattern == PrinterStatusCode::communicationLock;
        co_return QVariantMap{
            {PrinterKeys::status, failed ? PrinterStatusWord::error : PrinterStatusWord::attached},
            {PrinterKeys::rawStatus, reply->code},
            {PrinterKeys::isReady, ready},
            {PrinterKeys::remainingMedia, reply->remainingMedia},
            {PrinterKeys::brand, kBrand},
            {PrinterKeys::productName, name},
            {PrinterKeys::message, dnpStatusText(reply->code)}};
    } catch (const std::exception& e) {
        debugPrint(kTag + QStringLiteral("❌ 状态查询异常: ") + errorText(e));
        co_return failure(QStringLiteral("硬件链路异常: ") + errorText(e));
    }
}

// Checks the queue, sets the cutter, fits the image to the page and then sends the copies one
// after another. The cutter comes before the first copy because the mode has to be in place when
// the pages go out. Early failures return their own message; later ones also report how many
// copies came out.
QCoro::Task<QVariantMap> DnpWindowsAdapter::printImage(QString imagePath,
                                                       std::optional<QString> brand, int copies,
                                                       std::optional<QString> cutMode) {
    Q_UNUSED(brand);
    if (!m_selectedPrinter) co_return printError(QStringLiteral("未选择 DNP 打印机"));
    const QString name = *m_selectedPrinter;
    // The copies CUPS completed: on paper whatever happens after them.
    int printed = 0;
    try {
        PrintSpooler& spooler = m_hardware.platform().spooler();
        // Stops before the cutter or the image is touched; no copy is out yet, hence the 0.
        if (const std::optional<QString> stopped =
                co_await queueRefusalMessage(spooler, name, kTag,
                                             HoldingReasons::leaveToTheDriver))
            co_return refusedPrint(*stopped, 0, copies);
        logInfo(kTag + QStringLiteral("⚡ 跳过同步状态预检，直接进行高速 GDI 投递模式..."));
        const int pending = co_await spooler.dnpJobCount(name);
        // Waiting jobs do not hold this print back; they are only logged, and the new copies queue
        // behind them.
        if (pending > 0) {
            logInfo(kTag + QStringLiteral("🚦 队列中有 ") + QString::number(pending) +
                    QStringLiteral(" 个未完成任务，正在排队等待驱动处理..."));
        }

        // An absent mode is checked as an empty text but logged as "null", which tells it apart
        // from a mode that was given empty.
        const QString cut = cutMode.value_or(QString());
        const QString cutText = cutMode.value_or(QStringLiteral("null"));
        if (supportsCutMode(name, cut)) {
            logInfo(kTag +
                    QStringLiteral(
                        "✂️ 检测到支持的切割裁剪模式 (机型已匹配, cutMode=") +
                    cutText + QStringLiteral(")，正在配置物理切刀..."));
            // The result is only logged: a false does not end the print.
            const bool set = co_await setCutterMode(kCutterModeCut);
            logInfo(kTag + QStringLiteral("✂️ 物理切刀配置结果: ") + boolText(set));
        } else {
            // A requested cut that this printer does not support is warned about and printed
            // uncut; a missing request takes the same path without the warning.
            if (!cut.isEmpty()) {
                logWarning(
                    kTag + QStringLiteral("⚠️ 降级处理机制：当前打印机[") + name +
                    QStringLiteral("]物理上不支持或未定义对裁剪模式[") + cut +
                    QStringLiteral("]的支持。已安全回退到【不裁剪】模式（Standard Full Print）。"));
            } else {
                logInfo(kTag + QStringLiteral("✂️ 任务未请求裁剪 (cutMode=") + cutText +
                        QStringLiteral(")，正在将物理切刀重置为标准满幅模式..."));
            }
            // Sent for each print without a supported cut, so that a cut mode set for an earlier
            // print does not carry over.
            const bool reset = co_await setCutterMode(kCutterModeStandard);
            logInfo(kTag + QStringLiteral("✂️ 物理切刀已重置为标准满幅模式: ") +
                    boolText(reset));
        }

        // Checked before the image is prepared, so a missing file gets its own message instead of
        // the general image failure.
        if (!QFileInfo(imagePath).isFile())
            co_return printError(QStringLiteral("图片文件不存在: ") + imagePath);

        logInfo(kTag + QStringLiteral("🔍 正在从物理 DC 查询当前打印机期待的分辨率..."));
        const SpoolerPageSize page = co_await spooler.gdiPageSize(name);
        // Width and height are then the limited size, used from here on; requested keeps the
        // driver's size for this log line.
        if (page.bounded) {
            logWarning(
                kTag +
                QStringLiteral(
                    "⚠️ 打印机页面过大 (%1x%2)，按长边 %3 像素限制为 %4x%5")
                    .arg(page.requested.width())
                    .arg(page.requested.height())
                    .arg(PrintSpooler::kLongSideLimit)
                    .arg(page.width)
                    .arg(page.height));
        }
        logInfo(kTag +
                QStringLiteral("📍 当前打印机期待分辨率为: %1x%2").arg(page.width).arg(page.height));

        logInfo(kTag + QStringLiteral("🎨 正在进行图像自适应预处理 (旋转/缩放/BGR)..."));
        // Decoding and fitting run in a worker. It is done once, and the prepared page serves all
        // copies.
        QFuture<std::optional<PageImage>> preparation =
            fitImageFileToPageInWorker(imagePath, page.width, page.height);
        const std::optional<PageImage> prepared = co_await preparation;
        if (!prepared) co_return printError(QStringLiteral("图像处理失败"));

        logInfo(kTag + QStringLiteral("🚀 准备进行 GDI 模式渲染 (Size: %1x%2)...")
                           .arg(prepared->width)
                           .arg(prepared->height));
        // At the top of each round printed equals n - 1. If the second of three copies fails, the
        // answer is built from n 2, copies 3 and printed 1.
        for (int n = 1; n <= copies; ++n) {
            const GdiCopy::Copy copy{name, n, copies, printed};
            // Lets the first copy pass without asking, as the queue was checked at the start;
            // later copies need a new look because the queue may have stopped in between.
            if (std::optional<QVariantMap> stopped =
                    co_await GdiCopy::stoppedBefore(spooler, copy, kTag))
                co_return *stopped;
            // The time in milliseconds and the copy number keep the document names of one print
            // apart.
            const QString document = QStringLiteral("DNP_Print_") +
                                     QString::number(Clock::instance().nowMillis()) +
                                     QLatin1Char('_') + QString::number(n);
            debugPrint(kTag + QStringLiteral(
                                  "📍 [GDI 渲染] 打印机实际物理分辨率: %1x%2 (期望源尺寸: %3x%4)")
                                  .arg(page.width)
                                  .arg(page.height)
                                  .arg(prepared->width)
                                  .arg(prepared->height));
            // Waits until the copy's job has ended. An answer here means the copy failed and ends
            // the whole print, so no further copies are sent.
            if (std::optional<QVariantMap> failed =
                    co_await GdiCopy::print(spooler, *prepared, copy, document, kTag,
                                            QStringLiteral("GDI 渲染失败，请检查驱动状态")))
                co_return *failed;
            // Counted only after the copy is confirmed on paper, so failure answers do not include
            // the copy that failed.
            ++printed;
            // Pauses between copies but not after the last: three copies give two pauses of 500
            // ms.
            if (n < copies) co_await Clock::instance().sleep(500);
        }
        logInfo(kTag + QStringLiteral("✅ GDI 打印任务已全部投递"));
        logInfo(kTag + QStringLiteral("✅ 全部 %1 份已打印完成").arg(copies));
        co_return printSuccess();
    } catch (const std::exception& e) {
        logError(kTag + QStringLiteral("❌ 打印流程异常: ") + errorText(e));
        // Passes on the copies already out, so an exception during the third of three copies still
        // reports two as printed.
        co_return printErrorAfterCopies(QStringLiteral("打印处理失败: ") + errorText(e), printed,
                                        copies);
    }
}
