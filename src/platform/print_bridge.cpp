#include "platform/print_bridge.h"

#include <stdexcept>

#include <qcoro/qcorofuture.h>

#include <cups/cups.h>

#include "platform/cups_job.h"
#include "platform/cups_queue.h"
#include "platform/platform_log.h"
#include "platform/serial_executor.h"

namespace {

QString option(const cups_dest_t& dest, const char* name) {
    const char* value = cupsGetOption(name, dest.num_options, dest.options);
    return value ? QString::fromUtf8(value) : QString();
}

}  // namespace

PrintBridge::PrintBridge(SerialExecutor& io) : m_io(io) {}

QCoro::Task<QList<BridgePrinter>> PrintBridge::listPrinters() {
    QFuture<Listing> work = m_io.run([] { return listPrintersNow(); });
    const Listing listing = co_await work;
    if (!listing.error.isEmpty()) throw std::runtime_error(listing.error.toStdString());
    co_return listing.printers;
}

QCoro::Task<bool> PrintBridge::printPdf(QString printerName, QString jobName, QByteArray pdf,
                                        QSizeF pagePoints) {
    QFuture<bool> work = m_io.run([printerName, jobName, pdf, pagePoints] {
        QString error;
        const bool ok = printPdfNow(printerName, jobName, pdf, pagePoints, &error);
        if (!ok)
            qCWarning(lcPlatform).noquote()
                << "[PrintBridge]" << jobName << "to" << printerName << error;
        return ok;
    });
    co_return co_await work;
}

PrintBridge::Listing PrintBridge::listPrintersNow() {
    Listing listing;
    CupsQueue::Connection connection;
    if (!connection.isOpen()) {
        listing.error = connection.error();
        return listing;
    }
    cups_dest_t* dests = nullptr;
    const int count = cupsGetDests2(connection.http(), &dests);
    const ipp_status_t status = cupsLastError();
    if (count == 0 && status > IPP_STATUS_OK_EVENTS_COMPLETE &&
        status != IPP_STATUS_ERROR_NOT_FOUND) {
        listing.error = QStringLiteral("无法读取打印机列表: ") + CupsQueue::lastErrorText();
        cupsFreeDests(count, dests);
        return listing;
    }
    for (int i = 0; i < count; ++i) {
        const cups_dest_t& dest = dests[i];
        // Instances are option sets of a queue, not printers of their own.
        if (dest.instance) continue;
        BridgePrinter printer;
        printer.name = QString::fromUtf8(dest.name);
        printer.address = option(dest, "device-uri");
        if (printer.address.isEmpty()) printer.address = printer.name;
        printer.model = option(dest, "printer-make-and-model");
        printer.location = option(dest, "printer-location");
        printer.comment = option(dest, "printer-info");
        printer.isDefault = dest.is_default != 0;
        const QString state = option(dest, "printer-state");
        const QString accepting = option(dest, "printer-is-accepting-jobs");
        printer.isAvailable = state != QLatin1String("5") && accepting != QLatin1String("false");
        listing.printers.append(printer);
    }
    cupsFreeDests(count, dests);
    return listing;
}

QString PrintBridge::mediaForPage(const QSizeF& pagePoints) {
    const int width = qRound(pagePoints.width() * 2540.0 / 72.0);
    const int length = qRound(pagePoints.height() * 2540.0 / 72.0);
    if (width <= 0 || length <= 0) return {};
    return CupsQueue::mediaNameForSize(width, length);
}

bool PrintBridge::printPdfNow(const QString& printerName, const QString& jobName,
                              const QByteArray& pdf, const QSizeF& pagePoints, QString* error) {
    CupsQueue::Connection connection;
    CupsJob::Options options;
    const QString media = mediaForPage(pagePoints);
    if (!media.isEmpty()) options.append({QByteArrayLiteral("media"), media.toUtf8()});
    const CupsJob::Result result = CupsJob::submit(connection, printerName, jobName, pdf, options);
    if (error) *error = result.error;
    return result.ok;
}
