#pragma once

#include <functional>

#include <QAbstractButton>
#include <QImage>
#include <QList>
#include <QPointer>

#include "console/frame_config.h"

class FrameLayoutPreview;

// An element's colour: areas 1 red, 2 blue, 3 amber, 4 green; the QR placeholder purple.
QColor frameElementColour(int element);

// A box of the preview that can take the keyboard focus (the pointer is
// handled by the preview itself). Enter or Select selects its element; on
// the mirror canvas nothing happens.
class PreviewBoxFocus : public QAbstractButton {
    Q_OBJECT
public:
    PreviewBoxFocus(int element, bool mirror, QWidget* parent);
    int element() const { return m_element; }
    bool isMirror() const { return m_mirror; }

protected:
    void paintEvent(QPaintEvent*) override {}
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    int m_element;
    bool m_mirror;
};

// The left pane of the frame configuration: the background at a reduced
// scale with the enabled photo areas and the QR placeholder, dragged by
// their bodies and resized by the handles at their bottom right corners; in
// the cut modes a read-only mirror copy beside or below. It edits the
// configuration it is given and tells the screen after each change.
class FrameLayoutPreview : public QWidget {
    Q_OBJECT
public:
    static constexpr int kAreaHandle = 20;
    static constexpr int kQrHandle = 18;

    FrameLayoutPreview(FrameConfig* config, QWidget* parent = nullptr);

    // The state changed elsewhere (the form): lay out and redraw.
    void refresh();
    // Where the editable canvas and the mirror one stand (empty without a cut).
    QRectF editableCanvas() const { return m_canvas; }
    QRectF mirrorCanvas() const { return m_mirror; }
    // An element's rectangle on a canvas, in widget pixels.
    QRectF boxRect(int element, bool mirror) const;
    QList<PreviewBoxFocus*> focusBoxes() const { return m_focusBoxes; }
    const QImage& background() const { return m_image; }

signals:
    void changed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    friend class PreviewBoxFocus;
    enum class Drag { none, move, resize };
    void layoutCanvases();
    void syncFocusBoxes();
    void paintCanvas(QPainter& p, const QRectF& canvas, bool mirror);
    void paintBox(QPainter& p, const QRectF& canvas, int element, bool mirror);
    bool hasFocusedBox(int element, bool mirror) const;
    void select(int element);
    QString localText(const char* zh, const char* en) const;

    FrameConfig* m_config;
    QImage m_image;
    QString m_imagePath;
    QRectF m_canvas;
    QRectF m_mirror;
    Drag m_drag = Drag::none;
    int m_dragElement = 0;
    QPointF m_last;
    QList<PreviewBoxFocus*> m_focusBoxes;
};
