#pragma once

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QString>

// The pictures of the demo event, drawn on demand.
namespace DemoImages {

// The look a style's AI render gives a photo.
enum class Look { Pastel, Comic, Vintage };

// A frame of size with a transparent window at each photo slot (PNG); with
// ribbon, a ribbon and sparkles over the first slot's edges as well.
QByteArray framePng(QSize size, const QList<QRect>& photoSlots, const QString& title, QColor accent,
                    bool ribbon = false);
// A round sticker with a heart (PNG, transparent around it).
QByteArray stickerPng(QSize size, QColor accent);
// A sample of the style: the frame over a drawn portrait (JPEG).
QByteArray exampleJpeg(QSize size, const QList<QRect>& photoSlots, const QString& title, QColor accent,
                       bool ribbon = false);
// The event's main picture: two drawn portraits under soft lights (JPEG).
QByteArray eventMainJpeg(QSize size, const QString& title);
// A face model's picture (JPEG).
QByteArray modelJpeg(const QString& name, QColor accent);
// Photos larger than this (decoded) count as unreadable.
constexpr qint64 kMaxPhotoPixels = 50'000'000;
// An uploaded photo, at most 1600 pixels a side; null when it is no image
// or larger than kMaxPhotoPixels.
QImage readPhoto(const QByteArray& photo);
// The uploaded photo rendered in a look; an unreadable upload gives a drawn
// portrait in that look (JPEG).
QByteArray stylisedJpeg(const QByteArray& photo, Look look, const QString& label);
// What the demo's simulated camera sees: a couple in front of a backdrop,
// in one of four poses (JPEG).
QByteArray cameraSceneJpeg(QSize size, int pose);

// Exposed for the test of the render: the look applied to an image.
QImage applyLook(const QImage& image, Look look);

}  // namespace DemoImages
