/*
 * Turns the closing of a dialog into an awaitable value and draws two form controls, a drop-down
 * field and a switch row. Both controls are buttons that paint themselves from their own fields,
 * so the setters store a value and ask for a repaint. A click ends in one of two signals:
 * lockedTap() when the control is locked, otherwise the choice or the new state. Setting a value
 * from code emits nothing; the signals come from the user's action.
 */
#include "console/ui/console_controls.h"

#include <memory>

#include <QFuture>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPromise>
#include <QVBoxLayout>

#include <qcoro/qcorofuture.h>

#include "app/input_modality.h"
#include "app/overlay_host.h"
#include "console/ui/console_alert.h"
#include "console/ui/console_style.h"
#include "console/ui/console_widgets.h"

using namespace ConsoleStyle;

QCoro::Task<QVariant> dialogResult(DialogRoute* route) {
    if (!route) co_return QVariant();
    // Shared by the coroutine and both handlers below, so it lives as long as the last of them
    // needs it.
    auto promise = std::make_shared<QPromise<QVariant>>();
    promise->start();
    auto settle = [promise](const QVariant& value) {
        // A route that has closed is destroyed later, so this can run twice. The first value
        // stands and the second call returns here.
        if (promise->future().isFinished()) return;
        promise->addResult(value);
        promise->finish();
    };
    QObject::connect(route, &DialogRoute::closed, route, settle);
    // Covers a route that is destroyed without closing: otherwise the awaiting caller would stay
    // suspended, since the coroutine itself keeps the promise alive.
    QObject::connect(route, &QObject::destroyed, [settle] { settle(QVariant()); });
    const QFuture<QVariant> future = promise->future();
    co_return co_await future;
}

// ---- ConsoleDropdown -------------------------------------------------------------------

ConsoleDropdown::ConsoleDropdown(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(64);
    connect(this, &QAbstractButton::clicked, this, [this] {
        // Locked is not disabled: the field still takes focus and taps, so its owner can react to
        // them.
        if (m_locked) {
            emit lockedTap();
            return;
        }
        openMenu();
    });
}

void ConsoleDropdown::setLabel(const QString& label) {
    m_label = label;
    update();
}

void ConsoleDropdown::setEntries(QList<Entry> entries) {
    m_entries = std::move(entries);
    update();
}

// Emits no signal. A value that matches no entry is kept, and the field then shows an empty text.
void ConsoleDropdown::setCurrentValue(const QVariant& value) {
    m_current = value;
    update();
}

// Looks the text up by value at the time of the call, so it follows both setEntries() and
// setCurrentValue(). With duplicate values the first entry wins.
QString ConsoleDropdown::currentText() const {
    for (const Entry& entry : m_entries) {
        if (entry.value == m_current) return entry.text;
    }
    return {};
}

void ConsoleDropdown::setLocked(bool locked) {
    m_locked = locked;
    update();
}

ConsoleAlert* ConsoleDropdown::menu() const { return m_menu; }

void ConsoleDropdown::openMenu() {
    OverlayHost* host = rootNavigatorKey().currentContext();
    // Needs an overlay to show the menu on and at least one entry to put in it.
    if (!host || m_entries.isEmpty()) return;
    auto* menu = new ConsoleAlert;
    menu->setObjectName(QStringLiteral("DropdownMenu"));
    menu->setPreferredWidth(480);
    menu->setTitle(m_label);
    for (const Entry& entry : m_entries) {
        auto* row = new ConsoleButton(entry.text, ConsoleButton::Style::text, menu);
        const bool current = entry.value == m_current;
        row->setAccent(current ? kAccent.lighter(140) : kText);
        if (current) row->setGlyph(Icon::checkCircle, 20);
        row->setHeight(52);
        row->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // A copy for the handler: the entry belongs to m_entries, which setEntries() may replace
        // while the menu is open.
        const QVariant value = entry.value;
        // The menu is asked to close and the new value is stored before chosen() goes out, so a
        // handler already reads it from currentValue(). Picking the current entry again also emits
        // chosen(). With the field as context, the connection ends if the field is destroyed
        // first.
        connect(row, &QAbstractButton::clicked, this, [this, menu, value] {
            menu->closeDialog();
            if (value != m_current) {
                m_current = value;
                update();
            }
            emit chosen(value);
        });
        menu->contentLayout()->addWidget(row);
    }
    // A guarded pointer: it turns null by itself when the alert is deleted.
    m_menu = menu;
    host->showDialog(menu, {});
}

void ConsoleDropdown::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool focused = showsFocusFrame(this);
    const QRectF r = QRectF(rect()).adjusted(2, 2, -2, -2);
    QPainterPath shape;
    shape.addRoundedRect(r, 12, 12);
    p.fillPath(shape, withAlpha(Qt::white, focused ? 0.08 : 0.04));
    p.setPen(QPen(focused ? kAccent : withAlpha(Qt::white, 0.18), focused ? 2 : 1));
    p.drawPath(shape);
    p.setPen(kMuted);
    p.setFont(ConsoleStyle::font(12));
    p.drawText(QRect(16, 6, width() - 60, 18), Qt::AlignLeft | Qt::AlignVCenter, m_label);
    p.setPen(m_locked ? kMuted : kText);
    p.setFont(ConsoleStyle::font(16));
    // The text stops short of the arrow: in a field 520 px wide it ends at 16 + 460 = 476, and the
    // 26 px arrow, centred in its 36 px box from 472, begins at 477.
    p.drawText(QRect(16, 26, width() - 60, 30), Qt::AlignLeft | Qt::AlignVCenter, currentText());
    p.setPen(m_locked ? withAlpha(kMuted, 0.5) : kText);
    p.setFont(iconFont(26));
    p.drawText(QRect(width() - 48, 0, 36, height()), Qt::AlignCenter, glyph(Icon::arrowDropDown));
}

// Passes keys on to the parent instead of letting QAbstractButton act on Space and the arrows
// itself.
void ConsoleDropdown::keyPressEvent(QKeyEvent* event) { event->ignore(); }
void ConsoleDropdown::keyReleaseEvent(QKeyEvent* event) { event->ignore(); }
void ConsoleDropdown::focusInEvent(QFocusEvent* event) {
    QAbstractButton::focusInEvent(event);
    update();
}
void ConsoleDropdown::focusOutEvent(QFocusEvent* event) {
    QAbstractButton::focusOutEvent(event);
    update();
}

// ---- ConsoleSwitchRow --------------------------------------------------------------------

ConsoleSwitchRow::ConsoleSwitchRow(QWidget* parent) : QAbstractButton(parent), m_knob(new FadeValue(this, 150)) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_locked) {
            emit lockedTap();
            return;
        }
        // The state changes before switched() is emitted, so a handler calling isOn() gets the new
        // value. setOn() on its own is silent.
        setOn(!m_on);
        emit switched(m_on);
    });
}

void ConsoleSwitchRow::setTitle(const QString& title) {
    m_title = title;
    update();
}

void ConsoleSwitchRow::setSubtitle(const QString& subtitle) {
    m_subtitle = subtitle;
    // A subtitle changes the row from 60 to 78 px high, so the fixed height has to be set again
    // with the text.
    setFixedHeight(sizeHint().height());
    update();
}

void ConsoleSwitchRow::setOn(bool on) {
    if (on == m_on) return;
    m_on = on;
    // Starts the knob's slide; the fade repaints the row as it goes, so no update() is needed
    // here.
    m_knob->setOn(on);
}

void ConsoleSwitchRow::setLocked(bool locked) {
    m_locked = locked;
    update();
}

QSize ConsoleSwitchRow::sizeHint() const { return {520, m_subtitle.isEmpty() ? 60 : 78}; }

// Ends 32 px before the right edge. In a row of 520 x 60 it spans x 436 to 488 and y 16 to 44.
QRectF ConsoleSwitchRow::track() const { return {width() - 84.0, height() / 2.0 - 14, 52, 28}; }

QRect ConsoleSwitchRow::knobRect() const {
    return track().adjusted(-12, -12, 12, 12).toAlignedRect();
}

bool ConsoleSwitchRow::hitButton(const QPoint& pos) const {
    // Missed, the press is ignored and goes on to the parent.
    return m_knobOnly ? knobRect().contains(pos) : QAbstractButton::hitButton(pos);
}

void ConsoleSwitchRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool focused = showsFocusFrame(this);
    if (focused) {
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()).adjusted(4, 2, -4, -2), 12, 12);
        p.fillPath(shape, withAlpha(kAccent, 0.16));
        p.setPen(QPen(kAccent, 2));
        p.drawPath(shape);
    }
    // Text runs from 20 to width - 100, which leaves 16 px before the track.
    const int textWidth = width() - 120;
    p.setPen(m_locked ? kMuted : kText);
    p.setFont(ConsoleStyle::font(16, QFont::Medium));
    if (m_subtitle.isEmpty()) {
        p.drawText(QRect(20, 0, textWidth, height()), Qt::AlignLeft | Qt::AlignVCenter, m_title);
    } else {
        p.drawText(QRect(20, 12, textWidth, 26), Qt::AlignLeft | Qt::AlignVCenter, m_title);
        p.setPen(kMuted);
        p.setFont(ConsoleStyle::font(13));
        p.drawText(QRect(20, 40, textWidth, 24), Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetrics(ConsoleStyle::font(13)).elidedText(m_subtitle, Qt::ElideRight, textWidth));
    }
    const double t = m_knob->value();
    const QRectF groove = track();
    const QColor on = m_locked ? withAlpha(kAccent, 0.45) : kAccent;
    p.setPen(Qt::NoPen);
    p.setBrush(mix(withAlpha(Qt::white, 0.20), on, t));
    p.drawRoundedRect(groove, 14, 14);
    p.setBrush(m_locked ? QColor(0xC8, 0xC8, 0xD0) : Qt::white);
    // The 20 px knob keeps 4 px clear at both ends: its left edge goes from 4 px into the groove
    // at t = 0 to 4 + 24 = 28 px at t = 1, where it ends at 48 of 52.
    const qreal x = groove.left() + 4 + t * (groove.width() - 28);
    p.drawEllipse(QRectF(x, groove.top() + 4, 20, 20));
}

void ConsoleSwitchRow::keyPressEvent(QKeyEvent* event) { event->ignore(); }
void ConsoleSwitchRow::keyReleaseEvent(QKeyEvent* event) { event->ignore(); }
void ConsoleSwitchRow::focusInEvent(QFocusEvent* event) {
    QAbstractButton::focusInEvent(event);
    update();
}
void ConsoleSwitchRow::focusOutEvent(QFocusEvent* event) {
    QAbstractButton::focusOutEvent(event);
    update();
}
