#include "platform/print_spooler.h"

#include <QBuffer>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <qcoro/qcorofuture.h>

#include <cups/cups.h>

#include "platform/cups_job.h"
#include "platform/cups_queue.h"
#include "platform/platform_log.h"
#include "platform/serial_executor.h"

PrintSpooler::PrintSpooler(SerialExecutor& io) : m_io(io) {}

QCoro::Task<QString> PrintSpooler::printerPortName(QString printerName) {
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

QCoro::Task<bool> PrintSpooler::gdiPrintImage(QString printerName, QByteArray pixels, int width,
                                              int height, QString documentName) {
    QFuture<bool> work = m_io.run([printerName, pixels, width, height, documentName] {
        return printImageNow(printerName, pixels, width, height, documentName);
    });
    co_return co_await work;
}

QString PrintSpooler::portNameNow(const QString& printerName) {
    CupsQueue::Connection connection;
    const auto info = CupsQueue::queueInfo(connection, printerName);
    if (!info || info->deviceUri.isEmpty()) return printerName;
    return info->deviceUri;
}

int PrintSpooler::jobCountNow(const QString& printerName) {
    CupsQueue::Connection connection;
    if (!connection.isOpen() || !CupsQueue::isQueueName(printerName)) return 0;
    cups_job_t* jobs = nullptr;
    const QByteArray name = printerName.toUtf8();
    const int count =
        cupsGetJobs2(connection.http(), &jobs, name.constData(), 0, CUPS_WHICHJOBS_ACTIVE);
    cupsFreeJobs(count, jobs);
    return count > 0 ? count : 0;
}

namespace {

SpoolerPageSize pageFor(const std::optional<CupsQueue::QueueInfo>& info,
                        const QString& printerName) {
    SpoolerPageSize page;
    if (!info) return page;
    const QSize media = CupsQueue::mediaSizeHundredthsMm(info->mediaDefault);
    if (!media.isValid()) return page;
    const int dpi = info->resolutionDpi > 0 ? info->resolutionDpi : PrintSpooler::kDefaultDpi;
    const int width = qMax(1, qRound(media.width() / 2540.0 * dpi));
    const int height = qMax(1, qRound(media.height() / 2540.0 * dpi));
    page.dpi = dpi;
    page.fromQueue = true;
    page.requested = QSize(width, height);
    page.width = width;
    page.height = height;
    const int longSide = qMax(width, height);
    if (longSide > PrintSpooler::kLongSideLimit) {
        const double scale = double(PrintSpooler::kLongSideLimit) / longSide;
        page.width = qMax(1, int(width * scale));
        page.height = qMax(1, int(height * scale));
        page.dpi = qMax(1, int(dpi * scale));
        page.bounded = true;
        qCWarning(lcPlatform).noquote()
            << "[PrintSpooler] page of" << printerName << "is" << width << "x" << height
            << "px; bounded to" << page.width << "x" << page.height;
    }
    return page;
}

}  // namespace

SpoolerPageSize PrintSpooler::pageSizeNow(const QString& printerName) {
    CupsQueue::Connection connection;
    return pageFor(CupsQueue::queueInfo(connection, printerName), printerName);
}

QByteArray PrintSpooler::bitmapPdf(const QByteArray& pixels, int width, int height, int dpi,
                                   const QString& title) {
    if (width <= 0 || height <= 0 || dpi <= 0 || pixels.size() != qint64(width) * height * 3)
        return {};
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
        const QPageSize size(QSizeF(width * 72.0 / dpi, height * 72.0 / dpi), QPageSize::Point,
                             QString(), QPageSize::ExactMatch);
        writer.setPageLayout(QPageLayout(size, QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
        QPainter painter;
        if (!painter.begin(&writer)) return {};
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // The bitmap already is the printer's page at its resolution: kept
        // as it is, not re-encoded as JPEG.
        painter.setRenderHint(QPainter::LosslessImageRendering);
        painter.drawImage(QRect(0, 0, writer.width(), writer.height()), image);
        painter.end();
    }
    return pdf;
}

bool PrintSpooler::printImageNow(const QString& printerName, const QByteArray& pixels, int width,
                                 int height, const QString& documentName) {
    CupsQueue::Connection connection;
    QString error;
    const auto info = CupsQueue::queueInfo(connection, printerName, &error);
    if (!info) {
        qCWarning(lcPlatform).noquote() << "[PrintSpooler] no queue" << printerName << error;
        return false;
    }
    const int dpi = pageFor(info, printerName).dpi;
    const QByteArray pdf = bitmapPdf(pixels, width, height, dpi, documentName);
    if (pdf.isEmpty()) {
        qCWarning(lcPlatform).noquote() << "[PrintSpooler] cannot make the page of" << documentName;
        return false;
    }
    const CupsJob::Result result = CupsJob::submit(connection, printerName, documentName, pdf, {});
    if (!result.ok)
        qCWarning(lcPlatform).noquote() << "[PrintSpooler]" << documentName << result.error;
    return result.ok;
}
