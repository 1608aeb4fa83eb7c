#pragma once

#include <QImage>
#include <QList>
#include <QPoint>
#include <QString>

// QR codes made with libqrencode and read back with ZXing: for the tests,
// and the demo backend's share codes.
namespace QrCodes {

// A black-on-white code of text with a quiet zone of four modules.
QImage make(const QString& text, int pixelsPerModule);

struct Found {
    QString text;
    QPoint centre;
};
// Every QR code ZXing finds in the image.
QList<Found> read(const QImage& image);

}  // namespace QrCodes
