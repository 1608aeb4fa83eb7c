/*
 * Provides a pill button and the dark surface it sits on. The button's look is a blend driven by a
 * focus tween, which the focus events synchronise and each paint reads. The dialog refreshes its
 * texts when its parent changes and hands the focus to a chosen control one event-loop step after
 * it is shown.
 */
#include "app/ui/dialog_button.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>

#include "app/ui/focus_tween.h"
#include "app/ui/kiosk_style.h"

DialogButton::DialogButton(const QString& text, QColor colour, QWidget* parent)
    : QAbstractButton(parent), m_colour(colour) {
    setText(text);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_focus = new FocusTween(this, 200);
}

QSize DialogButton::sizeHint() const {
    const QFontMetrics metrics(KioskStyle::font(15, QFont::Bold));
    // Text 100 pixels wide gives a hint of 148, 24 spare on each side.
    return {metrics.horizontalAdvance(text()) + 48, 48};
}

void DialogButton::paintEvent(QPaintEvent*) {
    const double t = m_focus->value();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) p.setOpacity(0.45);
    // Leaves room for the focus ring: its pen grows to 3 pixels, half of it outside this
    // rectangle.
    const QRectF r = QRectF(rect()).adjusted(3, 3, -3, -3);
    const QColor white(255, 255, 255);
    // Linear blend per channel: k of 0 gives a, 1 gives b, and 0.5 the midpoint.
    auto mix = [](const QColor& a, const QColor& b, double k) {
        return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * k),
                                float(a.greenF() + (b.greenF() - a.greenF()) * k),
                                float(a.blueF() + (b.blueF() - a.blueF()) * k));
    };
    p.setBrush(mix(m_colour, white, t));
    // Without focus the pen is dropped altogether, because Qt draws a zero-width pen as a
    // one-pixel line.
    p.setPen(t > 0 ? QPen(m_colour, 3 * t) : Qt::NoPen);
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    if (isDown()) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 40));
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    }
    // Mixed the opposite way to the fill, so white text on colour becomes coloured text on white.
    p.setPen(mix(white, m_colour, t));
    p.setFont(KioskStyle::font(15, QFont::Bold));
    p.drawText(rect(), Qt::AlignCenter, text());
}

// Both key handlers skip the base class, so Space does not click the button here; the ignored
// event passes on to the parent widget.
void DialogButton::keyPressEvent(QKeyEvent* event) { event->ignore(); }
void DialogButton::keyReleaseEvent(QKeyEvent* event) { event->ignore(); }

void DialogButton::focusInEvent(QFocusEvent* event) {
    QAbstractButton::focusInEvent(event);
    m_focus->sync();
}

void DialogButton::focusOutEvent(QFocusEvent* event) {
    QAbstractButton::focusOutEvent(event);
    m_focus->sync();
}

DarkDialog::DarkDialog(QWidget* parent) : ScreenBase(parent) {}

// The base handles the event first, so the new parent is in place when the texts are set. The
// mounted check keeps a released dialog from rebuilding.
bool DarkDialog::event(QEvent* event) {
    const bool result = ScreenBase::event(event);
    if (event->type() == QEvent::ParentChange && isMounted()) retranslate();
    return result;
}

void DarkDialog::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset below centres this one-pixel border on the outermost pixels, so it is
    // not cut off.
    p.setPen(QPen(QColor(255, 255, 255, 26), 1));
    p.setBrush(QColor(0x1C, 0x1B, 0x2E));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 24, 24);
}

void DarkDialog::showEvent(QShowEvent* event) {
    ScreenBase::showEvent(event);
    // After the overlay has given the focus to the dialog as a whole.
    QPointer<QWidget> target = m_initialFocus;
    QMetaObject::invokeMethod(
        this,
        [this, target] {
            // Checked again when the queued call runs: by then the dialog may have been released,
            // or the control deleted, which nulls the QPointer, or hidden.
            if (isMounted() && target && target->isVisible())
                target->setFocus(Qt::OtherFocusReason);
        },
        Qt::QueuedConnection);
}
