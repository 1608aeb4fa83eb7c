#pragma once

#include <cstdio>
#include <vector>

#include <QBuffer>
#include <QByteArray>
#include <QEventLoop>
#include <QFile>
#include <QFuture>
#include <QFutureWatcher>
#include <QImage>
#include <QString>
#include <QTemporaryFile>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <unistd.h>

#include "imaging/image_codec.h"

// Small helpers shared by the imaging tests.
namespace fixtures {

inline QString dataPath(const QString& name) {
    return QStringLiteral(LUMORA_SOURCE_DIR "/tests/imaging/data/") + name;
}

// A 512 x 512 public-domain portrait (NASA) with one face, eyes near
// (200, 102) and (247, 103).
inline QByteArray readData(const QString& name) {
    QFile file(dataPath(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// As the booth decodes a capture: BGR, as stored.
inline cv::Mat decode(const QByteArray& bytes) {
    return ImageCodec::decode(bytes, ImageCodec::Orientation::asStored);
}

inline cv::Mat astronaut() { return decode(readData(QStringLiteral("astronaut.png"))); }

// A BGR matrix as PNG (lossless) or as the booth's JPEG (".jpg").
inline QByteArray encode(const cv::Mat& image, const char* extension = ".png") {
    if (QByteArray(extension) == ".jpg") return ImageCodec::encodeJpeg(image);
    const cv::Mat bgr = image.isContinuous() ? image : image.clone();
    const QImage view(bgr.data, bgr.cols, bgr.rows, int(bgr.step), QImage::Format_BGR888);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    view.save(&buffer, "PNG");
    return bytes;
}

// The JPEG with an EXIF block before its other markers holding one
// orientation entry, as cameras write it. The last two arguments break the
// block on purpose: the entry's type (3 is SHORT) and where the first IFD
// starts.
inline QByteArray withOrientationTag(const QByteArray& jpeg, int orientation, bool bigEndian = true,
                                     int type = 3, quint32 ifdOffset = 8) {
    QByteArray tiff;
    const auto u16 = [&](int v) {
        const char hi = char((v >> 8) & 0xFF), lo = char(v & 0xFF);
        tiff.append(bigEndian ? hi : lo).append(bigEndian ? lo : hi);
    };
    const auto u32 = [&](quint32 v) {
        const int hi = int(v >> 16), lo = int(v & 0xFFFF);
        u16(bigEndian ? hi : lo);
        u16(bigEndian ? lo : hi);
    };
    tiff.append(bigEndian ? "MM" : "II");
    u16(42);
    u32(ifdOffset);
    u16(1);  // entries
    u16(0x0112);
    u16(type);
    u32(1);
    u16(orientation);
    u16(0);
    u32(0);  // no next IFD
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    const int length = int(payload.size()) + 2;
    const QByteArray segment =
        QByteArray("\xFF\xE1", 2) + char(length >> 8) + char(length & 0xFF) + payload;
    return jpeg.left(2) + segment + jpeg.mid(2);
}

inline bool sameBytes(const cv::Mat& a, const cv::Mat& b) {
    if (a.size() != b.size() || a.type() != b.type()) return false;
    return cv::countNonZero(a.reshape(1) != b.reshape(1)) == 0;
}

// A smooth BGR test card: gradients in x and y plus a checker, so any warp
// or filter shows.
inline cv::Mat testCard(int width, int height) {
    cv::Mat card(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int checker = ((x / 7 + y / 5) % 2) * 40;
            card.at<cv::Vec3b>(y, x) =
                cv::Vec3b(static_cast<uchar>((x * 255) / std::max(1, width - 1)),
                          static_cast<uchar>((y * 255) / std::max(1, height - 1)),
                          static_cast<uchar>(100 + checker));
        }
    }
    return card;
}

// Waits for a future while the event loop runs (continuations on this
// thread need it).
template <typename T>
void waitUntilFinished(const QFuture<T>& future) {
    if (future.isFinished()) return;
    QEventLoop loop;
    QFutureWatcher<T> watcher;
    QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(future);
    if (!future.isFinished()) loop.exec();
}

template <typename T>
T settle(const QFuture<T>& future) {
    waitUntilFinished(future);
    return future.result();
}

// Collects what the code writes to the console while it lives.
class CapturedConsole {
public:
    CapturedConsole() {
        m_file.open();
        std::fflush(stdout);
        m_saved = dup(fileno(stdout));
        dup2(m_file.handle(), fileno(stdout));
    }
    ~CapturedConsole() { restore(); }
    CapturedConsole(const CapturedConsole&) = delete;
    CapturedConsole& operator=(const CapturedConsole&) = delete;

    // Everything written so far; the console is given back.
    QString text() {
        restore();
        m_file.seek(0);
        return QString::fromUtf8(m_file.readAll());
    }

private:
    void restore() {
        if (m_saved < 0) return;
        std::fflush(stdout);
        dup2(m_saved, fileno(stdout));
        close(m_saved);
        m_saved = -1;
    }

    QTemporaryFile m_file;
    int m_saved = -1;
};

}  // namespace fixtures
