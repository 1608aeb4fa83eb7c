/*
 * Puts the spooler's blocking CUPS calls behind coroutines. A public method queues its static
 * "Now" counterpart on the I/O executor and awaits the future, so the caller's thread is not held
 * while CUPS answers. The "Now" functions fetch the CupsLayer themselves and fall back to a
 * neutral answer or an error text when there is none. Printing goes one step further:
 * printImageNow gives the layer a callback that turns the bitmap into a one-page PDF once the page
 * size is known.
 */
#include "platform/print_spooler.h"

#include <QBuffer>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <qcoro/qcorofuture.h>

#include "platform/cups_layer.h"
#include "platform/page_fit.h"
#include "platform/platform_log.h"
#include "platform/serial_executor.h"

PrintSpooler::PrintSpooler(SerialExecutor& io) : m_io(io) {}

QCoro::Task<QString> PrintSpooler::printerPortName(QString printerName) {
    // The name is captured by value, since the lambda runs later on another thread and needs a
    // copy of its own.
    QFuture<QString> work = m_io.run([printerName] { return portNameNow(printerName); });
    co_return co_await work;
}

QCoro::Task<int> PrintSpooler::dnpJobCount(QString printerName) {
    QFuture<int> work = m_io.run([printerName] { return jobCountNow(printerName); });
    co_return co_await work;
}

QCoro::Task<SpoolerPageSize> PrintSpooler::gdiPageSize(QString printerName) {
    QFuture<SpoolerPageSize> work = m_io.run([printerName] { return pageSizeNow(printerName); });
    co_return co_await work;
}

QCoro::Task<SpooledJob> PrintSpooler::gdiPrintImage(QString printerName, QByteArray pixels,
                                                    int width, int height, QString documentName,
                                                    JobCreated onCreated) {
    // The relay lives in the coroutine frame until the await below ends, so it outlasts the work
    // that holds its gate. The pixels captured by the lambda are an implicitly shared QByteArray:
    // the copy costs a reference count, not the bitmap.
    const JobCreatedRelay relay(std::move(onCreated));
    QFuture<SpooledJob> work =
        m_io.run([printerName, pixels, width, height, documentName, gate = relay.gate()] {
            return printImageNow(printerName, pixels, width, height, documentName, gate);
        });
    co_return co_await work;
}

QCoro::Task<std::optional<SpoolerQueueState>> PrintSpooler::queueState(QString printerName) {
    QFuture<std::optional<SpoolerQueueState>> work =
        m_io.run([printerName] { return queueStateNow(printerName); });
    co_return co_await work;
}

QCoro::Task<QString> PrintSpooler::resumeQueue(QString printerName) {
    QFuture<QString> work = m_io.run([printerName] { return resumeQueueNow(printerName); });
    co_return co_await work;
}

QCoro::Task<QString> PrintSpooler::acceptJobs(QString printerName) {
    QFuture<QString> work = m_io.run([printerName] { return acceptJobsNow(printerName); });
    co_return co_await work;
}

QCoro::Task<SpoolerJobState> PrintSpooler::jobState(int jobId) {
    QFuture<SpoolerJobState> work = m_io.run([jobId] { return jobStateNow(jobId); });
    co_return co_await work;
}

QCoro::Task<QString> PrintSpooler::cancelJob(int jobId) {
    QFuture<QString> work = m_io.run([jobId] { return cancelJobNow(jobId); });
    co_return co_await work;
}

QCoro::Task<std::optional<bool>> PrintSpooler::keepsJobHistory() {
    QFuture<std::optional<bool>> work = m_io.run([] { return keepsJobHistoryNow(); });
    co_return co_await work;
}

QString PrintSpooler::portNameNow(const QString& printerName) {
    CupsLayer* cups = CupsLayer::get();
    return cups ? cups->portName(printerName) : printerName;
}

int PrintSpooler::jobCountNow(const QString& printerName) {
    CupsLayer* cups = CupsLayer::get();
    // 0 stands for an empty queue and for a missing layer alike; callers cannot tell them apart
    // here.
    return cups ? cups->jobCount(printerName) : 0;
}

SpoolerPageSize PrintSpooler::pageSizeNow(const QString& printerName) {
    CupsLayer* cups = CupsLayer::get();
    // Without a layer this is the default 1844 x 1240 at 300 dpi, with fromQueue false to mark it
    // as a fallback.
    return cups ? cups->pageSize(printerName) : SpoolerPageSize{};
}

std::optional<SpoolerQueueState> PrintSpooler::queueStateNow(const QString& printerName) {
    CupsLayer* cups = CupsLayer::get();
    return cups ? cups->queueState(printerName) : std::nullopt;
}

QString PrintSpooler::resumeQueueNow(const QString& printerName) {
    CupsLayer* cups = CupsLayer::get();
    if (!cups) return QStringLiteral("the print layer is not available");
    QString error;
    if (cups->resumeQueue(printerName, &error)) return {};
    // An empty text means success to the caller, so a failure without a reason must still return
    // some text.
    return error.isEmpty() ? QStringLiteral("refused") : error;
}

QString PrintSpooler::acceptJobsNow(const QString& printerName) {
    CupsLayer* cups = CupsLayer::get();
    if (!cups) return QStringLiteral("the print layer is not available");
    QString error;
    if (cups->acceptJobs(printerName, &error)) return {};
    return error.isEmpty() ? QStringLiteral("refused") : error;
}

SpoolerJobState PrintSpooler::jobStateNow(int jobId) {
    CupsLayer* cups = CupsLayer::get();
    if (!cups) {
        // The defaults matter: answer stays noAnswer and state 0, so ended() is false and the job
        // is not taken for finished.
        SpoolerJobState state;
        state.error = QStringLiteral("the print layer is not available");
        return state;
    }
    return cups->jobState(jobId);
}

std::optional<bool> PrintSpooler::keepsJobHistoryNow() {
    CupsLayer* cups = CupsLayer::get();
    // No value means "not known", which differs from false, "the server keeps no history".
    return cups ? cups->keepsJobHistory() : std::nullopt;
}

QString PrintSpooler::cancelJobNow(int jobId) {
    CupsLayer* cups = CupsLayer::get();
    if (!cups) return QStringLiteral("the print layer is not available");
    QString error;
    if (cups->cancelJob(jobId, &error)) return {};
    return error.isEmpty() ? QStringLiteral("refused") : error;
}

QByteArray PrintSpooler::bitmapPdf(const QByteArray& pixels, int width, int height, int dpi,
                                   const QString& title, QSize pageSize) {
    // The rows are unpadded, so the size must match exactly: 1844 x 1240 needs 6,859,680 bytes.
    // The product is taken in 64 bits, because large sides would overflow an int.
    if (width <= 0 || height <= 0 || dpi <= 0 || pixels.size() != qint64(width) * height * 3)
        return {};
    if (pageSize.isEmpty()) pageSize = QSize(width, height);
    // The image wraps the bytes without copying them, so pixels must outlive it. The row length is
    // passed because QImage otherwise expects rows aligned to 4 bytes: at width 1845 a row has
    // 5535 bytes, not 5536.
    const QImage image(reinterpret_cast<const uchar*>(pixels.constData()), width, height, width * 3,
                       QImage::Format_BGR888);
    QByteArray pdf;
    QBuffer buffer(&pdf);
    if (!buffer.open(QIODevice::WriteOnly)) return {};
    {
        QPdfWriter writer(&buffer);
        writer.setTitle(title);
        writer.setCreator(QStringLiteral("Lumora Booth"));
        writer.setResolution(dpi);
        // Pixels become points at 72 to the inch: 1844 x 1240 at 300 dpi gives 442.56 x 297.6.
        // ExactMatch keeps a size that is merely close to a standard one from being replaced by
        // it.
        const QPageSize size(
            QSizeF(pageSize.width() * 72.0 / dpi, pageSize.height() * 72.0 / dpi),
            QPageSize::Point, QString(), QPageSize::ExactMatch);
        // Portrait leaves width and height as given, even for a page wider than tall; Landscape
        // would swap them.
        writer.setPageLayout(QPageLayout(size, QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
        QPainter painter;
        if (!painter.begin(&writer)) return {};
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // The bitmap normally is the printer's page at its resolution: kept
        // as it is, not re-encoded as JPEG.
        painter.setRenderHint(QPainter::LosslessImageRendering);
        const QRect place = PageFit::placement(QSize(width, height),
                                               QSize(writer.width(), writer.height()));
        if (place.isEmpty()) return {};
        painter.drawImage(place, image);
        // Ending the painter completes the document in the buffer, so it must come before pdf is
        // returned.
        painter.end();
    }
    return pdf;
}

SpooledJob PrintSpooler::printImageNow(const QString& printerName, const QByteArray& pixels,
                                       int width, int height, const QString& documentName,
                                       const JobCreatedGate& onCreated) {
    CupsLayer* cups = CupsLayer::get();
    if (!cups) return {false, 0, QStringLiteral("the print layer is not available")};
    // The lambda captures by reference, so it may run only while printPage does. The PDF is made
    // inside it because its page and dpi come from the queue.
    return cups->printPage(
        printerName, documentName,
        [&](const SpoolerPageSize& page) {
            // The page of the queue's media; without one the bitmap's own.
            const QSize pageSize = page.fromQueue ? QSize(page.width, page.height) : QSize();
            const QByteArray pdf =
                bitmapPdf(pixels, width, height, page.dpi, documentName, pageSize);
            // bitmapPdf returns the same empty bytes for a wrong pixel count and for a painter
            // that cannot start, so the log names the job but not the cause.
            if (pdf.isEmpty())
                qCWarning(lcPlatform).noquote()
                    << "[PrintSpooler] cannot make the page of" << documentName;
            return pdf;
        },
        onCreated);
}
