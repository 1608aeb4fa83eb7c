#pragma once

#include <memory>

#include <QImage>
#include <QObject>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QTransform>

class QWidget;

// Where a preview's frames come from: the newest frame as an image (null
// while there is none), and a signal when it changes.
class PreviewFrameSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual QImage frame() const = 0;

signals:
    void frameChanged();
};

// Maps frame pixels into box: the frame shown whole, fitted and centred,
// standing as PreviewOrientation says (turned clockwise by quarterTurns,
// then flipped left to right on screen when mirror is set). Identity for an
// empty frame.
QTransform previewTransform(bool mirror, int quarterTurns, QSizeF frame, QRectF box);

// What a preview shows. With a source: its frames, transformed; while it has
// no frame, the placeholder (a progress ring when busy, else the text).
struct PreviewSpec {
    std::shared_ptr<PreviewFrameSource> source;
    bool mirror = false;
    int quarterTurns = 0;
    QString placeholderText;
    bool busy = false;
};

// Makes the widget that paints a preview. The camera services build previews
// through it and never include the widgets themselves; the camera UI library
// installs its frame view at start-up.
class CameraPreviewFactory {
public:
    virtual ~CameraPreviewFactory() = default;
    virtual QWidget* create(const PreviewSpec& spec, QWidget* parent) = 0;

    static CameraPreviewFactory* installed();
    static void install(CameraPreviewFactory* factory);

    // The installed factory's widget; without one a plain text widget, logged.
    static QWidget* build(const PreviewSpec& spec, QWidget* parent);
};
