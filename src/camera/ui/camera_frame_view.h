#pragma once

#include <QPointF>
#include <QWidget>

#include "camera/camera_preview.h"

// The camera preview: paints its source's frames itself through a
// QTransform (fitted and centred, turned and mirrored in the PreviewSpec's order),
// so it can be turned, mirrored and grabbed, which QVideoWidget cannot.
// While there is no frame it shows the placeholder: a white text, or a
// progress ring when the PreviewSpec says busy. Reused by the camera screen.
class CameraFrameView : public QWidget {
    Q_OBJECT
public:
    explicit CameraFrameView(PreviewSpec spec, QWidget* parent = nullptr);
    ~CameraFrameView() override;

    const PreviewSpec& spec() const { return m_spec; }
    void setQuarterTurns(int quarterTurns);
    void setMirror(bool mirror);

    // The widget→frame mapping of the frame shown now, as fractions (0..1)
    // across the frame; none outside it or while there is no frame. Taps
    // land where the guest saw them, mirror and turn included.
    std::optional<QPointF> framePointAt(QPointF widgetPoint) const;
    QTransform currentTransform() const;

    // Installs this view as the camera services' preview factory.
    static void installAsPreviewFactory();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    PreviewSpec m_spec;
    QImage m_frame;
    class QTimer* m_spinner = nullptr;
    int m_spinnerAngle = 0;
};
