#pragma once

#include <functional>

#include <QImage>
#include <QObject>
#include <QVideoFrame>
#include <QVideoSink>

// The newest frame of a QVideoSink as an image for a camera controller's
// previewFrame(): converted only when asked for, so a frame nobody paints
// costs no conversion. For the Qt Multimedia side only (the camera module,
// the tests' scripted camera).
class VideoSinkFrames {
public:
    // changed runs on context's thread whenever the sink has a new frame.
    VideoSinkFrames(QVideoSink& sink, QObject* context, std::function<void()> changed)
        : m_frame(sink.videoFrame()) {
        QObject::connect(&sink, &QVideoSink::videoFrameChanged, context,
                         [this, changed = std::move(changed)](const QVideoFrame& frame) {
                             m_frame = frame;
                             m_image = QImage();
                             if (changed) changed();
                         });
    }

    QImage image() const {
        if (m_image.isNull() && m_frame.isValid()) m_image = m_frame.toImage();
        return m_image;
    }

private:
    QVideoFrame m_frame;
    mutable QImage m_image;
};
