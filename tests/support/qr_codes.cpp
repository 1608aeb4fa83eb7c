/*
 * Draws QR codes with libqrencode and finds them again in images with ZXing. make() paints the
 * modules black on a white image, and read() turns an image into grey values and returns the text
 * and centre of each valid code.
 */
#define ZX_USE_UTF8
#include "support/qr_codes.h"

#include <memory>

#include <QPainter>

#include <ZXing/ReadBarcode.h>
#include <qrencode.h>

namespace QrCodes {

QImage make(const QString& text, int pixelsPerModule) {
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString(text.toUtf8().constData(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), &QRcode_free);
    if (!code) qFatal("libqrencode made no code");
    const int quiet = 4;
    // The quiet zone counts on both sides: 21 modules at 4 pixels each give (21 + 8) * 4 = 116
    // pixels.
    const int side = (code->width + 2 * quiet) * pixelsPerModule;
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    for (int y = 0; y < code->width; ++y) {
        for (int x = 0; x < code->width; ++x) {
            // The lowest bit of a libqrencode module byte is its colour, 1 for black; the other
            // bits describe its role and must be masked off.
            if (code->data[y * code->width + x] & 1) {
                painter.fillRect((x + quiet) * pixelsPerModule, (y + quiet) * pixelsPerModule, pixelsPerModule,
                                 pixelsPerModule, Qt::black);
            }
        }
    }
    return image;
}

QList<Found> read(const QImage& image) {
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    hints.setTryHarder(true);
    // The view only points into grey, which must outlive it. QImage pads its rows, so the row
    // stride is passed along with the width.
    const ZXing::ImageView view(grey.constBits(), grey.width(), grey.height(), ZXing::ImageFormat::Lum,
                                int(grey.bytesPerLine()));
    QList<Found> found;
    for (const ZXing::Result& result : ZXing::ReadBarcodes(view, hints)) {
        if (!result.isValid()) continue;
        const auto& p = result.position();
        const QPoint centre((p.topLeft().x + p.bottomRight().x) / 2, (p.topLeft().y + p.bottomRight().y) / 2);
        found.append(Found{QString::fromStdString(result.text()), centre});
    }
    return found;
}

}  // namespace QrCodes
