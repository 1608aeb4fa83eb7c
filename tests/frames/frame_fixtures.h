#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QBuffer>
#include <QColor>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QTest>

#include <qcoro/qcorotask.h>

#include "frames/stitch_canvas.h"
#include "support/fake_clock.h"

// Small pictures and helpers shared by the frame and strip tests.
namespace FrameFixtures {

// The colours of the four quarters of quadrants().
inline const QColor kTopLeft(220, 40, 40);
inline const QColor kTopRight(40, 200, 60);
inline const QColor kBottomLeft(40, 70, 220);
inline const QColor kBottomRight(230, 210, 40);

// A picture with a plain colour in each quarter.
inline QImage quadrants(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    const int hw = width / 2;
    const int hh = height / 2;
    painter.fillRect(0, 0, hw, hh, kTopLeft);
    painter.fillRect(hw, 0, width - hw, hh, kTopRight);
    painter.fillRect(0, hh, hw, height - hh, kBottomLeft);
    painter.fillRect(hw, hh, width - hw, height - hh, kBottomRight);
    return image;
}

inline QImage solidImage(int width, int height, const QColor& colour) {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

inline QByteArray encode(const QImage& image, const char* format = "PNG", int quality = -1) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    if (!writer.write(image)) qFatal("cannot encode a fixture image");
    return bytes;
}

inline QImage decode(const QByteArray& bytes) { return QImage::fromData(bytes); }

// The PNG of a compositor's result, or none.
inline std::optional<QByteArray> pngOf(const std::optional<StitchedImage>& image) {
    return image ? std::optional<QByteArray>(image->png) : std::nullopt;
}
inline std::optional<QByteArray> pngOf(const std::optional<std::optional<StitchedImage>>& awaited) {
    return awaited ? pngOf(*awaited) : std::nullopt;
}

// Whether two colours differ by at most tolerance in every channel.
inline bool near(const QColor& a, const QColor& b, int tolerance = 12) {
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance &&
           qAbs(a.blue() - b.blue()) <= tolerance;
}

inline QString colourText(const QColor& c) {
    return QStringLiteral("(%1,%2,%3)").arg(c.red()).arg(c.green()).arg(c.blue());
}

// Runs a task to its end while the fake clock moves whenever nothing else
// happens; fails the test when it does not end. The state is shared, so a
// task that ends after a failed test writes nothing out of scope.
template <typename T>
std::optional<T> await(FakeClock& clock, QCoro::Task<T> task) {
    struct State {
        std::optional<T> result;
        bool done = false;
    };
    auto state = std::make_shared<State>();
    [](QCoro::Task<T> t, std::shared_ptr<State> s) -> QCoro::Task<> {
        s->result = co_await t;
        s->done = true;
    }(std::move(task), state);
    if (!clock.runUntil([&] { return state->done; }, 20000)) QTest::qFail("the task did not end", __FILE__, __LINE__);
    return state->result;
}

inline bool await(FakeClock& clock, QCoro::Task<> task) {
    auto done = std::make_shared<bool>(false);
    [](QCoro::Task<> t, std::shared_ptr<bool> d) -> QCoro::Task<> {
        co_await t;
        *d = true;
    }(std::move(task), done);
    const bool ended = clock.runUntil([&] { return *done; }, 20000);
    if (!ended) QTest::qFail("the task did not end", __FILE__, __LINE__);
    return ended;
}

}  // namespace FrameFixtures
