#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QtGlobal>

// A PNG that declares a size and holds hardly any pixel data: small bytes, a
// bitmap of width x height x 4 bytes if a decoder believed it.
inline QByteArray pngHeaderOnly(quint32 width, quint32 height) {
    const auto crc32 = [](const QByteArray& bytes) {
        quint32 crc = 0xFFFFFFFFu;
        for (const char byte : bytes) {
            crc ^= quint8(byte);
            for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
        return ~crc;
    };
    const auto be32 = [](quint32 v) {
        const char bytes[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
        return QByteArray(bytes, 4);
    };
    const auto chunk = [&](const QByteArray& type, const QByteArray& data) {
        return be32(quint32(data.size())) + type + data + be32(crc32(type + data));
    };
    const QByteArray header = be32(width) + be32(height) + QByteArray("\x08\x02\x00\x00\x00", 5);
    // The start of the first row only: enough for a reader to take the size.
    const QByteArray rows = qCompress(QByteArray(64, '\0')).mid(4);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", rows) +
           chunk("IEND", {});
}

// A small baseline JPEG whose frame header claims width x height: a decoder
// that believes it decodes (and fills in) that many pixels.
inline QByteArray jpegClaiming(int width, int height) {
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 90);
    for (qsizetype i = 2; i + 8 < bytes.size() && quint8(bytes[i]) == 0xFF;) {
        const quint8 marker = quint8(bytes[i + 1]);
        if (marker == 0xC0) {
            bytes[i + 5] = char(height >> 8);
            bytes[i + 6] = char(height & 0xFF);
            bytes[i + 7] = char(width >> 8);
            bytes[i + 8] = char(width & 0xFF);
            break;
        }
        i += 2 + ((quint8(bytes[i + 2]) << 8) | quint8(bytes[i + 3]));
    }
    return bytes;
}

// A GIF whose logical screen is width x height and whose one frame is 2 x 2
// at its corner: Qt's reader declares the frame's size and decodes the
// screen's.
inline QByteArray gifWithScreen(quint16 width, quint16 height) {
    QByteArray bytes("GIF89a", 6);
    bytes += char(width & 0xFF);
    bytes += char(width >> 8);
    bytes += char(height & 0xFF);
    bytes += char(height >> 8);
    // A global table of two colours, then the frame's control block, its
    // descriptor (2 x 2 at 0, 0) and its LZW data.
    bytes += QByteArray("\x80\x00\x00\xff\xff\xff\x00\x00\x00", 9);
    bytes += QByteArray("\x21\xf9\x04\x01\x00\x00\x00\x00", 8);
    bytes += QByteArray("\x2c\x00\x00\x00\x00\x02\x00\x02\x00\x00", 10);
    bytes += QByteArray("\x02\x02\x84\x51\x00\x3b", 6);
    return bytes;
}

// The JPEG with an EXIF block that asks for the given orientation (6: turn
// a quarter clockwise to stand upright).
inline QByteArray withExifOrientation(const QByteArray& jpeg, quint8 orientation) {
    const QByteArray tiff = QByteArray("MM\x00\x2a\x00\x00\x00\x08\x00\x01", 10) +
                            QByteArray("\x01\x12\x00\x03\x00\x00\x00\x01\x00", 9) +
                            char(orientation) + QByteArray(6, '\0');
    const QByteArray app1 = QByteArray("Exif\x00\x00", 6) + tiff;
    const int length = int(app1.size()) + 2;
    return jpeg.left(2) + "\xFF\xE1" + char(length >> 8) + char(length & 0xFF) + app1 + jpeg.mid(2);
}
