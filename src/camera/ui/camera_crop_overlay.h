#pragma once

#include <functional>

#include <QPainterPath>
#include <QRectF>
#include <QSizeF>

#include "app/panel_control.h"

// The largest rectangle of aspectRatio (width over height) inside a box of
// size, centred in it.
QRectF fitAspectRect(double aspectRatio, QSizeF size);

// Cuts a window out of a view: what lies inside the window is not drawn.
class RectWindowClipper {
public:
    explicit RectWindowClipper(QRectF window) : m_window(window) {}
    QRectF window() const { return m_window; }
    // The rectangle (0, 0, size) minus the window.
    QPainterPath clipPath(QSizeF size) const;
    // A new clipper clips again only when its window differs.
    bool shouldReclip(const RectWindowClipper& old) const { return old.m_window != m_window; }

private:
    QRectF m_window;
};

// The viewfinder's round close button (top right).
class CropCloseButton : public PanelControl {
    Q_OBJECT
public:
    explicit CropCloseButton(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {40, 40}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The viewfinder of the camera screen: it darkens everything but a square
// window in the middle of the preview area, draws rulers of thirds and a
// centre mark into the window, and carries a close button. It takes every
// pointer event on its area; only the close button acts on a tap.
class CameraCropOverlay : public ScreenBase {
    Q_OBJECT
public:
    CameraCropOverlay(double aspectRatio, std::function<void()> onClose, QWidget* parent = nullptr);

    void setAspectRatio(double aspectRatio);
    double aspectRatio() const { return m_aspectRatio; }
    // The preview area and the window, in this view's coordinates.
    QRectF previewArea() const;
    QRectF window() const;
    CropCloseButton* closeButton() const { return m_close; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    double m_aspectRatio;
    CropCloseButton* m_close;
    RectWindowClipper m_clipper{QRectF()};
    QPainterPath m_clip;
};
