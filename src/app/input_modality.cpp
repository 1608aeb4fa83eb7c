/*
 * Tracks whether the last press came from a key or a pointer, and gives controls a common rule and
 * drawing for their focus highlight. An application-wide event filter feeds setMode(), which
 * repaints the focused control and emits modeChanged(). Input switches the mode only after
 * install() has run with an application present.
 */
#include "app/input_modality.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>

#include "app/app_theme.h"

InputModality& InputModality::instance() {
    static InputModality tracker;
    return tracker;
}

void InputModality::install() {
    // Without an application m_installed stays false, so a later call can still install.
    if (m_installed || !qApp) return;
    qApp->installEventFilter(this);
    m_installed = true;
}

void InputModality::setMode(Mode mode) {
    if (mode == m_mode) return;
    m_mode = mode;
    // The focused control must redraw its frame at once.
    if (QWidget* focus = QApplication::focusWidget()) focus->update();
    emit modeChanged(mode);
}

bool InputModality::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::KeyPress: setMode(Mode::keyboard); break;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::TouchBegin:
        case QEvent::TabletPress: setMode(Mode::touch); break;
        default: break;
    }
    // The filter only observes: the event still goes on to its target.
    return QObject::eventFilter(watched, event);
}

bool showsFocusFrame(const QWidget* widget) {
    return widget && widget->hasFocus() && InputModality::instance().isKeyboard();
}

void paintFocusFrame(QPainter& painter, const QRectF& rect, qreal radius) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor focus = AppTheme::current().focusColor();
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    painter.fillPath(path, focus);
    // An edge in the same colour keeps the highlight visible on tinted controls.
    painter.setPen(QPen(focus, 3));
    painter.drawPath(path);
    painter.restore();
}
