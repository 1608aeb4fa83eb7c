/*
 * Darkens the viewfinder except for a centred square and draws a thirds grid, a frame and a plus
 * sign in it. The geometry flows one way: the aspect ratio and widget size give the preview area,
 * its shorter side gives the square, and the square gives the dark path. That path is cached on
 * resize, while the grid is computed at each paint. The overlay swallows pointer input that its
 * close button does not take.
 */
#include "camera/ui/camera_crop_overlay.h"

#include <algorithm>

#include <QMouseEvent>
#include <QPainter>

#include "app/ui/kiosk_style.h"

using namespace KioskStyle;

// The largest centred rectangle of the given ratio (width / height) within size. In 1920x1080, 4:3
// is limited by height: 1440x1080 at x 240; a ratio of 2 is limited by width: 1920x960 at y 60.
QRectF fitAspectRect(double aspectRatio, QSizeF size) {
    const double maxW = size.width();
    const double maxH = size.height();
    // Written as a negation so that NaN is caught too. Such input yields the whole area, with
    // negative sides raised to 0.
    if (!(aspectRatio > 0) || maxW <= 0 || maxH <= 0) return {0, 0, std::max(0.0, maxW), std::max(0.0, maxH)};
    double width = 0;
    double height = 0;
    if (aspectRatio > maxW / maxH) {
        width = maxW;
        height = maxW / aspectRatio;
    } else {
        height = maxH;
        width = aspectRatio * maxH;
    }
    return {(maxW - width) / 2, (maxH - height) / 2, width, height};
}

QPainterPath RectWindowClipper::clipPath(QSizeF size) const {
    QPainterPath all;
    all.addRect(QRectF(QPointF(0, 0), size));
    QPainterPath hole;
    hole.addRect(m_window);
    // The hole is cut out of the path itself, so a plain fill leaves the window untouched.
    return all.subtracted(hole);
}

// ---- CropCloseButton ------------------------------------------------------------------------

CropCloseButton::CropCloseButton(QWidget* parent) : PanelControl(parent) {
    setObjectName(QStringLiteral("crop_overlay_close"));
    setFixedSize(40, 40);
}

void CropCloseButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset keeps the 1 pixel outline within the widget.
    const QRectF circle = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setBrush(isPressed() ? black(0.7) : black(0.5));
    p.setPen(showsFrame() ? QPen(kBlue, 2) : QPen(white(0.2), 1));
    p.drawEllipse(circle);
    drawGlyph(p, QRectF(rect()), Glyph::close, 20, Qt::white);
}

// ---- CameraCropOverlay ----------------------------------------------------------------------

CameraCropOverlay::CameraCropOverlay(double aspectRatio, std::function<void()> onClose,
                                     QWidget* parent)
    : ScreenBase(parent), m_aspectRatio(aspectRatio) {
    setObjectName(QStringLiteral("CameraCropOverlay"));
    m_close = new CropCloseButton(this);
    m_close->setOnTap(std::move(onClose));
}

void CameraCropOverlay::setAspectRatio(double aspectRatio) {
    if (aspectRatio == m_aspectRatio) return;
    m_aspectRatio = aspectRatio;
    // The widget's size is unchanged, so Qt sends no resize event; the direct call with null
    // rebuilds the cached path for the new ratio.
    resizeEvent(nullptr);
    update();
}

QRectF CameraCropOverlay::previewArea() const {
    return fitAspectRect(m_aspectRatio, QSizeF(size()));
}

// The largest square centred in the preview area: for 1440x1080 at x 240 the side is 1080 and the
// left edge 420.
QRectF CameraCropOverlay::window() const {
    const QRectF area = previewArea();
    const double side = std::min(area.width(), area.height());
    return {area.center().x() - side / 2, area.center().y() - side / 2, side, side};
}

void CameraCropOverlay::resizeEvent(QResizeEvent* event) {
    // Null comes from setAspectRatio(), and there is no event to pass on.
    if (event) ScreenBase::resizeEvent(event);
    m_close->move(width() - 24 - m_close->width(), 24);
    const RectWindowClipper next(window());
    // Subtracting paths is skipped while the window stays the same; the empty test covers the
    // first layout, when nothing is cached yet.
    if (next.shouldReclip(m_clipper) || m_clip.isEmpty()) {
        m_clipper = next;
        m_clip = m_clipper.clipPath(QSizeF(size()));
    }
}

void CameraCropOverlay::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(m_clip, black(0.5));

    const QRectF w = window();
    p.save();
    // Keeps the line ends and the frame from spilling onto the darkened part.
    p.setClipRect(w);
    p.setPen(QPen(white(0.2), 1));
    for (int i = 1; i <= 2; ++i) {
        const double x = w.left() + w.width() * i / 3.0;
        const double y = w.top() + w.height() * i / 3.0;
        p.drawLine(QPointF(x, w.top()), QPointF(x, w.bottom()));
        p.drawLine(QPointF(w.left(), y), QPointF(w.right(), y));
    }
    p.setPen(QPen(white(0.3), 2));
    p.setBrush(Qt::NoBrush);
    // Moved in by half the pen width, as the clip would otherwise cut off the outer half of the
    // frame.
    p.drawRect(w.adjusted(1, 1, -1, -1));
    drawGlyph(p, QRectF(w.center() - QPointF(16, 16), QSizeF(32, 32)), Glyph::add, 32, white(0.3));
    p.restore();
}

// Every press, release and touch on the viewfinder stops here.
void CameraCropOverlay::mousePressEvent(QMouseEvent* event) { event->accept(); }
void CameraCropOverlay::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }
void CameraCropOverlay::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }

// Touch and wheel events end here and do not reach ScreenBase. Accepting TouchBegin also keeps Qt
// from synthesising mouse events out of an unhandled touch. Everything else, including the mouse
// events handled above, takes the normal dispatch.
bool CameraCropOverlay::event(QEvent* event) {
    switch (event->type()) {
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::Wheel: event->accept(); return true;
        default: return ScreenBase::event(event);
    }
}
