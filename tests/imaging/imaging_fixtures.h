#pragma once

#include <cstdio>
#include <vector>

#include <QByteArray>
#include <QEventLoop>
#include <QFuture>
#include <QFutureWatcher>
#include <QString>
#include <QTemporaryFile>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <unistd.h>

// Small helpers shared by the imaging tests.
namespace fixtures {

inline QString dataPath(const QString& name) {
    return QStringLiteral(LUMORA_SOURCE_DIR "/tests/imaging/data/") + name;
}

// A 512 x 512 public-domain portrait (NASA) with one face, eyes near
// (200, 102) and (247, 103).
inline cv::Mat astronaut() {
    return cv::imread(dataPath(QStringLiteral("astronaut.png")).toStdString(), cv::IMREAD_COLOR);
}

inline QByteArray encode(const cv::Mat& image, const char* extension = ".png") {
    std::vector<uchar> bytes;
    cv::imencode(extension, image, bytes);
    return QByteArray(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<qsizetype>(bytes.size()));
}

inline cv::Mat decode(const QByteArray& bytes) {
    const cv::Mat raw(1, static_cast<int>(bytes.size()), CV_8UC1,
                      const_cast<char*>(bytes.constData()));
    return cv::imdecode(raw, cv::IMREAD_COLOR);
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
