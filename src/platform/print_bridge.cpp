/*
 * Runs the blocking print calls on the serial executor and hands their results back to the
 * awaiting coroutine. The static functions do the work there through CupsLayer. A failed listing
 * is thrown to the caller, while a failed print comes back as a SpooledJob with ok false and an
 * error text.
 */
#include "platform/print_bridge.h"

#include <stdexcept>

#include <qcoro/qcorofuture.h>

#include "platform/cups_layer.h"
#include "platform/platform_log.h"
#include "platform/serial_executor.h"

PrintBridge::PrintBridge(SerialExecutor& io) : m_io(io) {}

QCoro::Task<QList<BridgePrinter>> PrintBridge::listPrinters() {
    QFuture<Listing> work = m_io.run([] { return listPrintersNow(); });
    const Listing listing = co_await work;
    if (!listing.error.isEmpty()) throw std::runtime_error(listing.error.toStdString());
    co_return listing.printers;
}

QCoro::Task<SpooledJob> PrintBridge::printPdf(QString printerName, QString jobName, QByteArray pdf,
                                              QSizeF pagePoints, JobCreated onCreated) {
    // Kept in the coroutine's frame until the job is answered: were it destroyed earlier, a gate
    // still waiting for the id would return false and the job would not be sent.
    const JobCreatedRelay relay(std::move(onCreated));
    QFuture<SpooledJob> work =
        m_io.run([printerName, jobName, pdf, pagePoints, gate = relay.gate()] {
            const SpooledJob job = printPdfNow(printerName, jobName, pdf, pagePoints, gate);
            if (!job.ok)
                qCWarning(lcPlatform).noquote()
                    << "[PrintBridge]" << jobName << "to" << printerName << job.error;
            return job;
        });
    co_return co_await work;
}

PrintBridge::Listing PrintBridge::listPrintersNow() {
    CupsLayer* cups = CupsLayer::get();
    if (!cups) return {{}, QStringLiteral("无法读取打印机列表: the print layer is not available")};
    return cups->listPrinters();
}

QString PrintBridge::mediaForPage(const QSizeF& pagePoints) {
    // Points to hundredths of a millimetre, at 72 points and 2540 hundredths to the inch: 288 x
    // 432 points (4 x 6 inches) give 10160 x 15240.
    const int width = qRound(pagePoints.width() * 2540.0 / 72.0);
    const int length = qRound(pagePoints.height() * 2540.0 / 72.0);
    // A side that rounds to zero or less gives an empty media name, as a missing layer does.
    if (width <= 0 || length <= 0) return {};
    CupsLayer* cups = CupsLayer::get();
    return cups ? cups->mediaName(width, length) : QString();
}

SpooledJob PrintBridge::printPdfNow(const QString& printerName, const QString& jobName,
                                    const QByteArray& pdf, const QSizeF& pagePoints,
                                    const JobCreatedGate& onCreated) {
    CupsLayer* cups = CupsLayer::get();
    if (!cups) return {false, 0, QStringLiteral("the print layer is not available")};
    return cups->printPdf(printerName, jobName, pdf, mediaForPage(pagePoints), onCreated);
}
