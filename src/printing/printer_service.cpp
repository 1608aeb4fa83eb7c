/*
 * Runs one print job at a time and turns the driver's result map into a PrintAnswer. A call passes
 * the busy test and the copies test, then two scope guards hold the busy flag and the print in
 * hand until the coroutine body ends, however it ends. Between them the parameters are completed
 * and the dispatcher prints. Refusals come back as answers, while a missing platform or a driver
 * error leaves as an exception.
 */
#include "printing/printer_service.h"

#include <stdexcept>

#include "app/log_service.h"
#include "app/preference_store.h"
#include "printing/hardware_service.h"
#include "printing/printed_here_store.h"
#include "printing/printer_adapter.h"
#include "printing/printer_dispatcher.h"
#include "printing/printer_maps.h"

namespace {

const QString kTag = QStringLiteral("[PrinterService] ");
const QString kMediaType = QStringLiteral("mediaType");
const QString kEpsonPrintType = QStringLiteral("hardware.epsonPrintType");
const QString kDefaultMediaType = QStringLiteral("EPS_MTID_PGPHOTO");

PrinterService* g_instance = nullptr;

// Clears the busy flag on every way out of a job, thrown errors included.
class BusyGuard {
public:
    explicit BusyGuard(bool& busy) : m_busy(busy) { m_busy = true; }
    ~BusyGuard() { m_busy = false; }
    BusyGuard(const BusyGuard&) = delete;
    BusyGuard& operator=(const BusyGuard&) = delete;

private:
    bool& m_busy;
};

// The print in hand (a serial of the printed-here store, given by the caller
// in the job's parameters) whose jobs the drivers make while the entry holds
// the job: each is kept with it as CUPS makes it.
class CurrentPrint {
public:
    explicit CurrentPrint(QVariantMap& params) {
        // take() also removes the serial from the map, so the parameters kept afterwards do not
        // carry it. Without one the value converts to 0, the same number the destructor sets.
        const QVariant serial = params.take(QLatin1String(PrintedHereStore::kInHandParam));
        PrintedHereStore::instance().setCurrentPrint(serial.toLongLong());
    }
    ~CurrentPrint() { PrintedHereStore::instance().setCurrentPrint(0); }
    CurrentPrint(const CurrentPrint&) = delete;
    CurrentPrint& operator=(const CurrentPrint&) = delete;
};

void completeEpsonMediaType(QVariantMap& params, const std::optional<QString>& brand) {
    // A media type the caller gave is kept, and a job without a brand is left alone. The brand
    // matches in any letter case and anywhere in the text.
    if (!brand || !brand->toLower().contains(QLatin1String("epson")) || params.contains(kMediaType))
        return;
    try {
        // The default stands in when no preference is stored. A read that throws is only logged,
        // and the job goes on without a media type.
        const QString mediaType =
            PreferenceStore::instance().getString(kEpsonPrintType).value_or(kDefaultMediaType);
        params.insert(kMediaType, mediaType);
        debugPrint(kTag + QStringLiteral("自动补齐 Epson 打印纸张参数: mediaType=") + mediaType);
    } catch (const std::exception& e) {
        debugPrint(kTag + QStringLiteral("读取 Epson 打印纸张参数失败: ") +
                   QString::fromUtf8(e.what()));
    }
}

}  // namespace

QString PrintAnswer::message() const { return result.value(PrinterKeys::message).toString(); }

PrinterService& PrinterService::instance() {
    // Tested first, so the booth's service is not built while a replacement is set.
    if (g_instance) return *g_instance;
    static DispatchingPrinterService service(HardwareService::instance(),
                                             PrinterDispatcher::instance());
    return service;
}

// The pointer is not owned: the object must outlive its use here, until another or null is set.
void PrinterService::setInstance(PrinterService* service) { g_instance = service; }

DispatchingPrinterService::DispatchingPrinterService(HardwareService& hardware,
                                                     PrinterAdapter& dispatcher)
    : m_hardware(hardware), m_dispatcher(dispatcher) {}

PrintAnswer DispatchingPrinterService::busyAnswer() {
    return {PrintOutcome::busy, printError(QStringLiteral("打印机正忙，请稍后重试"))};
}

QCoro::Task<PrintAnswer> DispatchingPrinterService::printImageAuto(QString imagePath,
                                                                   std::optional<QString> brand,
                                                                   int copies,
                                                                   std::optional<QString> cutMode,
                                                                   QVariantMap params) {
    // Tested and set before the first wait: of two calls in one turn of the
    // event loop the second is refused.
    if (m_busy) co_return busyAnswer();
    // Refused before the guards and m_lastParams, so a call with 0 copies leaves the last job's
    // parameters in place.
    if (copies < 1) {
        logWarning(kTag + QStringLiteral("❌ 打印份数无效: ") + QString::number(copies));
        co_return PrintAnswer{PrintOutcome::error, printError(QStringLiteral("打印份数无效: ") +
                                                              QString::number(copies))};
    }
    // Declared before inHand and so destroyed after it: the print in hand is cleared before the
    // flag lets another job in.
    const BusyGuard guard(m_busy);

    QVariantMap jobParams = params;
    const CurrentPrint inHand(jobParams);
    completeEpsonMediaType(jobParams, brand);
    m_lastParams = jobParams;

    if (!m_hardware.hasPlatform()) throw std::logic_error("HardwareService platform is not set");

    const QVariantMap result = co_await m_dispatcher.printImage(imagePath, brand, copies, cutMode);
    // Any other status word, or none, counts as an error; the map itself is passed on unchanged.
    const bool success = result.value(PrinterKeys::status).toString() == PrinterStatusWord::success;
    co_return PrintAnswer{success ? PrintOutcome::success : PrintOutcome::error, result};
}
