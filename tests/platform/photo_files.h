/*
 * Helpers that make tiny single-colour pictures in memory as JPEG or PNG bytes, and write given
 * bytes to disk.
 */
#pragma once

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTest>

// Small picture files for the photo source and gallery tests.

inline QByteArray jpegBytes(QSize size = QSize(40, 30)) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG");
    return bytes;
}

inline QByteArray pngBytes() {
    QImage image(QSize(20, 20), QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Missing parent folders are made first, since QFile creates the file but not its directories. The
// return type must stay void, as QVERIFY leaves with a plain return.
inline void writeFile(const QString& path, const QByteArray& bytes,
                      QIODevice::OpenMode mode = QIODevice::WriteOnly) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(mode));
    file.write(bytes);
}
