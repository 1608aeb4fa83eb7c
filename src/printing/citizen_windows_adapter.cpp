/*
 * Drives the selected printer through two routes: the status library for port, cutter and status,
 * and the system spooler for the queue, the page size and the copies themselves. Selecting a
 * printer opens its port through ensureLibrary, and the port number is kept with the name it was
 * opened for, so a later print reuses it only for the same printer. Status and print calls first
 * ask whether the queue is stopped. Exceptions during printing, status queries and listing are
 * caught there and become result maps, log lines or a shorter list.
 */
#include "printing/citizen_windows_adapter.h"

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

const QString kTag = QStringLiteral("[Citizen-Windows] ");
const QString kBrand = QStringLiteral("Citizen");

QString errorText(const std::exception& e) { return QString::fromUtf8(e.what()); }

}  // namespace

CitizenWindowsAdapter::CitizenWindowsAdapter(HardwareService& hardware)
    : m_hardware(hardware), m_library(hardware) {}

// All three must agree, since a printer can be selected without an open port, and a number opened
// for one printer must not serve another.
bool CitizenWindowsAdapter::portOpenFor(const QString& printerName) const {
    return m_portNumber >= 0 && m_portPrinter == printerName && m_selectedPrinter == printerName;
}

// Only forgets the number and makes no library call; the printer stays selected, so the next
// ensureLibrary opens the port again.
void CitizenWindowsAdapter::closePort() {
    m_portNumber = -1;
    m_portPrinter.clear();
}

void CitizenWindowsAdapter::clearSelection() {
    m_selectedPrinter.reset();
    closePort();
}

// Returns at once when the port is already open for this printer. Otherwise it loads the library
// if needed, asks the spooler for the port name and opens that port. Each failure path drops the
// kept port and leaves the selection alone, so after a failed switch from printer A to B, A is
// still selected but has to be opened again.
QCoro::Task<bool> CitizenWindowsAdapter::ensureLibrary(QString printerName) {
    if (portOpenFor(printerName)) co_return true;
    try {
        if (!m_library.isLoaded()) {
            const QString error = co_await m_library.load();
            if (!error.isEmpty()) {
                logError(kTag + QStringLiteral("❌ 加载 ") + m_library.fileName() +
                         QStringLiteral(" 失败: ") + error);
                closePort();
                co_return false;
            }
        }
        const QString port = co_await m_hardware.platform().spooler().printerPortName(printerName);
        const qint32 number = co_await m_library.portInitialize(port);
        if (number < 0) {
            logError(kTag + QStringLiteral("❌ 初始化失败 (PortNum=") + QString::number(number) +
                     QLatin1Char(')'));
            // The selection stays as it was; no port counts as open.
            closePort();
            co_return false;
        }
        // These three change together with no co_await between them, so no other coroutine on this
        // thread sees a number paired with the wrong printer.
        m_selectedPrinter = printerName;
        m_portNumber = number;
        m_portPrinter = printerName;
        co_return true;
    } catch (const std::exception& e) {
        logError(kTag + QStringLiteral("❌ 初始化异常: ") + errorText(e));
        closePort();
        co_return false;
    }
}

QCoro::Task<bool> CitizenWindowsAdapter::selectPrinter(QVariantMap printer) {
    const QString name = printerDescriptionName(printer);
    if (name.isEmpty()) co_return false;
    const bool opened = co_await ensureLibrary(name);
    // With nothing chosen before (the stored printer at start-up while CUPS
    // is not up yet) a printer whose port does not open is chosen without
    // one: its status tells why it cannot print, and the port opens at its
    // next use. Without its library it is not chosen.
    if (!opened && !m_selectedPrinter && m_library.isLoaded()) m_selectedPrinter = name;
    // Tells whether the port opened, so false can be returned although the printer has just been
    // selected.
    co_return opened;
}

// Filters the system's printers by the brand detected from their names; the brand argument has no
// effect. If the listing throws, the error is logged and whatever was found so far, normally
// nothing, is returned.
QCoro::Task<QList<QVariantMap>> CitizenWindowsAdapter::listPrinters(std::optional<QString> brand) {
    Q_UNUSED(brand);
    QList<QVariantMap> found;
    try {
        const QList<BridgePrinter> printers =
            co_await m_hardware.platform().bridge().listPrinters();
        for (const BridgePrinter& printer : printers) {
            if (detectPrinterBrand(printer.name).brand.compare(kBrand, Qt::CaseInsensitive) != 0)
                continue;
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

QCoro::Task<QString> CitizenWindowsAdapter::resumeQueue() {
    if (!m_selectedPrinter) co_return QString();
    co_return co_await resumeQueueForOperator(m_hardware.platform().spooler(), *m_selectedPrinter,
                                              kTag);
}

// Asks in three stages, each able to answer by itself: the queue, then the system's printer list,
// then the library. An exception in the first two only moves on to the next stage; in the last it
// becomes an error status. Without a selection the result is nullopt, not an error.
QCoro::Task<std::optional<QVariantMap>> CitizenWindowsAdapter::getStatus() {
    if (!m_selectedPrinter) co_return std::nullopt;
    // Copied because the selection may be changed or cleared while this coroutine is suspended.
    const QString name = *m_selectedPrinter;
    try {
        // A stopped queue is listed as unavailable, but it is no printer
        // gone: it is told as it is.
        const std::optional<QString> stopped =
            co_await queueRefusalMessage(m_hardware.platform().spooler(), name, QString(),
                                         HoldingReasons::leaveToTheDriver);
        if (stopped) {
            co_return QVariantMap{{PrinterKeys::status, PrinterStatusWord::attached},
                                  {PrinterKeys::isReady, false},
                                  {PrinterKeys::queueStopped, true},
                                  {PrinterKeys::brand, kBrand},
                                  {PrinterKeys::productName, name},
                                  {PrinterKeys::message, *stopped}};
        }
    } catch (const std::exception& e) {
        logWarning(kTag + QStringLiteral("⚠️ 队列状态探测失败: ") + errorText(e));
    }
    try {
        const QList<BridgePrinter> printers =
            co_await m_hardware.platform().bridge().listPrinters();
        const auto it = std::find_if(printers.begin(), printers.end(),
                                     [&name](const BridgePrinter& p) { return p.name == name; });
        if (it == printers.end()) {
            logWarning(kTag + QStringLiteral("警告：检测到 ") + name +
                       QStringLiteral(" 已从系统列表消失 (已被拔出)"));
            co_return QVariantMap{{PrinterKeys::status, PrinterStatusWord::disconnected},
                                  {PrinterKeys::message, QStringLiteral("打印机已断开连接")}};
        }
        if (!it->isAvailable) {
            co_return QVariantMap{
                {PrinterKeys::status, PrinterStatusWord::disconnected},
                {PrinterKeys::message, QStringLiteral("打印机当前不可用或已离线")}};
        }
    } catch (const std::exception&) {
        // The list is a precaution; the library is asked anyway.
    }
    try {
        // The port name is looked up for each query and m_portNumber is not used: queryStatus
        // opens the port by itself, so a printer selected without an open port can still be asked.
        const QString port = co_await m_hardware.platform().spooler().printerPortName(name);
        QFuture<CitizenStatusReply> query = m_library.queryStatus({m_library.fileName(), port});
        const CitizenStatusReply reply = co_await query;
        if (reply.error) {
            logError(kTag + QStringLiteral("❌ 状态查询 Isolate 报错: ") + *reply.error);
            co_return QVariantMap{
                {PrinterKeys::status, PrinterStatusWord::error},
                {PrinterKeys::isReady, false},
                {PrinterKeys::brand, kBrand},
                {PrinterKeys::productName, name},
                {PrinterKeys::message,
                 reply.error->isEmpty() ? QStringLiteral("初始化端口失败") : *reply.error}};
        }
        // The code is read as a bit pattern: -5, for example, becomes 0xFFFFFFFB, whose top bit is
        // set. Such a code counts as an error unless it is the ready or communication-lock value.
        // Readiness is stricter and needs one of three exact values, so a code with the top bit
        // clear that matches none of them gives attached but not ready.
        const quint32 pattern = quint32(reply.code);
        const bool attached = pattern == PrinterStatusCode::ready ||
                              pattern == PrinterStatusCode::communicationLock ||
                              !(pattern & 0x80000000u);
        const bool ready = pattern == PrinterStatusCode::ready ||
                           pattern == PrinterStatusCode::printing ||
                           pattern == PrinterStatusCode::communicationLock;
        co_return QVariantMap{{PrinterKeys::status,
                               attached ? PrinterStatusWord::attached : PrinterStatusWord::error},
                              {PrinterKeys::rawStatus, reply.code},
                              {PrinterKeys::isReady, ready},
                              {PrinterKeys::remainingMedia, reply.remainingMedia},
                              {PrinterKeys::brand, kBrand},
                              {PrinterKeys::productName, name},
                              {PrinterKeys::message, citizenStatusText(reply.code)}};
    } catch (const std::exception& e) {
        logError(kTag + QStringLiteral("❌ 状态查询异常: ") + errorText(e));
        co_return QVariantMap{
            {PrinterKeys::status, PrinterStatusWord::error},
            {PrinterKeys::isReady, false},
            {PrinterKeys::brand, kBrand},
            {PrinterKeys::productName, name},
            {PrinterKeys::message, QStringLiteral("硬件链路异常: ") + errorText(e)}};
    }
}

// Checks the queue, sets the cutter, prepares the image once, then sends the copies one by one. A
// port that does not open only costs the cutter setup and a warning, while a stopped queue, a
// missing file or a failed copy ends the job with its own result.
QCoro::Task<QVariantMap> CitizenWindowsAdapter::printImage(QString imagePath,
                                                           std::optional<QString> brand, int copies,
                                                           std::optional<QString> cutMode) {
    Q_UNUSED(brand);
    if (!m_selectedPrinter) co_return printError(QStringLiteral("未选择 Citizen 打印机"));
    const QString name = *m_selectedPrinter;
    // The copies CUPS completed: on paper whatever happens after them.
    int printed = 0;
    try {
        PrintSpooler& spooler = m_hardware.platform().spooler();
        if (const std::optional<QString> stopped =
                co_await queueRefusalMessage(spooler, name, kTag,
                                             HoldingReasons::leaveToTheDriver))
            co_return refusedPrint(*stopped, 0, copies);
        logInfo(kTag + QStringLiteral("⚡ 跳过同步状态预检，直接进行高速 GDI 投递模式..."));

        // A missing cut mode becomes an empty string for the capability check, while the log text
        // shows it as null to tell it from an empty one.
        const QString cut = cutMode.value_or(QString());
        const QString cutText = cutMode.value_or(QStringLiteral("null"));
        const bool cutting = supportsCutMode(name, cut);
        if (cutting) {
            logInfo(kTag +
                    QStringLiteral(
                        "✂️ 检测到支持的切割裁剪模式 (机型已匹配, cutMode=") +
                    cutText + QStringLiteral(")，正在配置物理切刀..."));
        } else if (!cut.isEmpty()) {
            logWarning(
                kTag + QStringLiteral("⚠️ 降级处理机制：当前打印机[") + name +
                QStringLiteral("]物理上不支持或未定义对裁剪模式[") + cut +
                QStringLiteral("]的支持。已安全回退到【不裁剪】模式（Standard Full Print）。"));
        } else {
            logInfo(kTag + QStringLiteral("✂️ 任务未请求裁剪 (cutMode=") + cutText +
                    QStringLiteral(")，正在将物理切刀重置为标准满幅模式..."));
        }
        // portOpenFor is asked again after the await because the selection may have changed
        // meanwhile, and m_portNumber would then belong to another printer.
        if (co_await ensureLibrary(name) && portOpenFor(name)) {
            // The standard mode is sent as well when no cut applies, so that a mode set for an
            // earlier job does not carry over to this one.
            const quint32 mode = cutting ? kCutterModeCut : kCutterModeStandard;
            const qint32 answer = co_await m_library.setCutterMode(m_portNumber, mode);
            logInfo(kTag +
                    (cutting
                         ? QStringLiteral("✂️ 物理切刀配置结果: ")
                         : QStringLiteral("✂️ 物理切刀已重置为标准满幅模式: ")) +
                    QString::number(answer));
        } else {
            logWarning(kTag +
                       QStringLiteral("⚠️ 无法初始化端口，跳过物理切刀配置"));
        }

        if (!QFileInfo(imagePath).isFile()) co_return printError(QStringLiteral("文件不存在"));

        const SpoolerPageSize page = co_await spooler.gdiPageSize(name);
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
        // The image is fitted to the page once, before the loop, so every copy prints the same
        // prepared pixels.
        QFuture<std::optional<PageImage>> preparation =
            fitImageFileToPageInWorker(imagePath, page.width, page.height);
        const std::optional<PageImage> prepared = co_await preparation;
        if (!prepared) co_return printError(QStringLiteral("图像处理失败"));

        for (int n = 1; n <= copies; ++n) {
            // For the second of three copies this holds 2, 3 and 1: its number, the total and the
            // copies already completed.
            const GdiCopy::Copy copy{name, n, copies, printed};
            // The queue is asked again before each copy, since it can stop while an earlier one is
            // printing.
            if (std::optional<QVariantMap> stopped =
                    co_await GdiCopy::stoppedBefore(spooler, copy, kTag))
                co_return *stopped;
            const QString document =
                QStringLiteral("Citizen_Print_") + QString::number(Clock::instance().nowMillis());
            debugPrint(
                QStringLiteral(
                    "[DNP-Windows] 📍 [GDI 渲染] 打印机实际物理分辨率: %1x%2 (期望源尺寸: %3x%4)")
                    .arg(page.width)
                    .arg(page.height)
                    .arg(prepared->width)
                    .arg(prepared->height));
            if (std::optional<QVariantMap> failed = co_await GdiCopy::print(
                    spooler, *prepared, copy, document, kTag, QStringLiteral("GDI 渲染失败")))
                co_return *failed;
            // Counted only after the copy reported no failure, so an exception during the third
            // copy is reported with two printed.
            ++printed;
        }
        co_return printSuccess();
    } catch (const std::exception& e) {
        co_return printErrorAfterCopies(QStringLiteral("打印异常: ") + errorText(e), printed,
                                        copies);
    }
}
