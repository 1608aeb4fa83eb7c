/*
 * Implements the console's basic controls: text and icon buttons, a text field inside a focusable
 * cell, a scroll area that makes room for the on-screen keyboard, and the timed fade behind the
 * highlights. The widgets paint themselves, and whether they show a focus frame depends on the
 * input modality as well as on focus, so changes of either lead to a repaint. Buttons and the
 * scroll area pass key events on to their parents. A field has two focus stops, the cell for
 * moving around and the edit inside it for typing, and Enter in the edit hands focus back to the
 * cell.
 */
#include "console/ui/console_widgets.h"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTimerEvent>
#include <QVBoxLayout>

#include "app/clock.h"
#include "app/input_modality.h"
#include "app/ui/touch_scroll.h"
#include "console/ui/console_style.h"
#include "platform/on_screen_keyboard.h"

using namespace ConsoleStyle;

namespace {
// Step between fade frames, about 60 a second; the busy spinner below makes do with about 30.
constexpr int kTickMs = 16;
constexpr int kSpinFrameMs = 33;

bool keyboardFocus(const QWidget* widget) { return showsFocusFrame(widget); }
}  // namespace

// ---- FadeValue ------------------------------------------------------------------

FadeValue::FadeValue(QWidget* owner, int durationMs)
    : QObject(owner), m_owner(owner), m_durationMs(durationMs), m_timer(Clock::instance().createTimer(this)) {
    // The timer comes from Clock, the same source tick() reads the time from, so both follow one
    // clock.
    connect(m_timer, &ClockTimer::timeout, this, &FadeValue::tick);
}

void FadeValue::setOn(bool on) {
    if (on == m_on) return;
    m_on = on;
    // Starts from wherever the value stands, so a fade reversed halfway does not jump: turned off
    // at 0.4, it runs from 0.4 down to 0 over the full duration.
    m_from = m_value;
    m_startMs = Clock::instance().nowMillis();
    m_timer->start(kTickMs);
}

// Jumps to the end state without a fade. Stopping the timer keeps a running fade from overwriting
// the value.
void FadeValue::snap(bool on) {
    m_on = on;
    m_value = on ? 1.0 : 0.0;
    m_timer->stop();
    m_owner->update();
}

void FadeValue::tick() {
    // Progress comes from the time passed, not from a count of ticks, so late ticks do not make
    // the fade longer. In a 200 ms fade from 0 to 1, a tick at 50 ms gives 0.25.
    const qint64 elapsed = Clock::instance().nowMillis() - m_startMs;
    // A duration of zero or less finishes on the first tick and avoids the division. The cap at
    // 1.0 makes a late last tick land exactly on the target.
    const double step = m_durationMs <= 0 ? 1.0 : std::min(1.0, double(elapsed) / m_durationMs);
    const double target = m_on ? 1.0 : 0.0;
    m_value = m_from + (target - m_from) * step;
    m_owner->update();
    // The last wait is shortened to what is left: at 192 of 200 ms the timer gets 8 ms instead of
    // 16. Once step reaches 1.0 the timer is not started again.
    if (step < 1.0) m_timer->start(int(std::min<qint64>(kTickMs, m_durationMs - elapsed)));
}

// ---- ConsoleButton --------------------------------------------------------------

ConsoleButton::ConsoleButton(const QString& text, Style style, QWidget* parent)
    : QAbstractButton(parent), m_style(style), m_accent(kAccent), m_foreground(kText) {
    setText(text);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // A switch between touch and keys can show or hide the focus frame without a focus event, so
    // the button has to repaint on it.
    connect(&InputModality::instance(), &InputModality::modeChanged, this, [this] { update(); });
}

void ConsoleButton::setStyle(Style style) {
    m_style = style;
    update();
}
void ConsoleButton::setAccent(const QColor& accent) {
    m_accent = accent;
    update();
}
void ConsoleButton::setForeground(const QColor& foreground) {
    m_foreground = foreground;
    update();
}
void ConsoleButton::setGlyph(char16_t glyph, int size) {
    m_glyph = glyph;
    m_glyphSize = size;
    // The glyph counts in sizeHint(), so the layout has to measure the button again.
    updateGeometry();
    update();
}
void ConsoleButton::setVertical(bool vertical) {
    m_vertical = vertical;
    updateGeometry();
}
void ConsoleButton::setFocusOutline(const QColor& color) { m_focusOutline = color; }
void ConsoleButton::setTintedFocus(bool tinted) { m_tintedFocus = tinted; }
void ConsoleButton::setBold(bool bold) {
    m_bold = bold;
    updateGeometry();
}

void ConsoleButton::setTextSize(int pixelSize) {
    m_textSize = pixelSize;
    updateGeometry();
    update();
}

void ConsoleButton::setBusy(bool busy) {
    // Repeated calls with the same state must not start a second timer, since only one id is kept
    // to stop it by.
    if (busy == m_busy) return;
    m_busy = busy;
    if (busy) {
        m_busySince.start();
        m_busyTimer = startTimer(kSpinFrameMs);
    } else if (m_busyTimer) {
        killTimer(m_busyTimer);
        m_busyTimer = 0;
    }
    update();
}

void ConsoleButton::timerEvent(QTimerEvent* event) {
    // The timer just asks for a repaint; paintEvent() works out the angle from m_busySince.
    if (event->timerId() == m_busyTimer) update();
}

void ConsoleButton::setHeight(int height) {
    m_height = height;
    updateGeometry();
}

// Beside the text there are 20 px on both sides, plus the glyph and an 8 px gap: 80 px of text
// with a 20 px glyph gives 80 + 40 + 28 = 148. A vertical button stacks the two, so the wider one
// sets its width, and m_height is a minimum there.
QSize ConsoleButton::sizeHint() const {
    const QFontMetrics fm(ConsoleStyle::font(m_textSize, m_bold ? QFont::Bold : QFont::Medium));
    const int textWidth = fm.horizontalAdvance(text());
    if (m_vertical) return {std::max(textWidth, m_glyphSize) + 16, std::max(m_height, m_glyphSize + fm.height() + 20)};
    int width = textWidth + 40;
    if (m_glyph) width += m_glyphSize + 8;
    return {std::max(width, 64), m_height};
}

// Lets a layout squeeze the button down to 64 px; paintEvent() then shortens the text with an
// ellipsis.
QSize ConsoleButton::minimumSizeHint() const {
    const QSize hint = sizeHint();
    return {std::min(hint.width(), 64), hint.height()};
}

void ConsoleButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(2, 2, -2, -2);
    const qreal radius = m_vertical ? 12 : std::min<qreal>(r.height() / 2, 14);
    const bool focused = keyboardFocus(this);

    // The colours are settled in steps, and later steps build on earlier ones: style, tinted
    // focus, disabled, pressed, then keyboard focus. Changing the order changes the result for
    // combined states.
    QColor ground = Qt::transparent;
    QColor ink = m_foreground;
    QColor border = Qt::transparent;
    switch (m_style) {
        case Style::filled: ground = m_accent; break;
        case Style::tonal:
            ground = withAlpha(m_accent, 0.22);
            ink = m_foreground;
            break;
        case Style::outlined:
            ink = m_accent;
            border = withAlpha(m_accent, 0.7);
            break;
        case Style::text: ink = m_accent; break;
    }
    // Replaces the style's colours altogether, so the four styles look alike in this mode. Focus
    // shows in the tint and a thicker border instead of the separate outline below.
    if (m_tintedFocus) {
        ground = focused ? withAlpha(m_accent, 0.30) : withAlpha(Qt::white, 0.05);
        border = focused ? m_accent : kFaint;
        ink = focused ? Qt::white : m_foreground;
    }
    if (!isEnabled()) {
        ink = withAlpha(ink, 0.38);
        // A button without a ground of its own stays without one when disabled.
        if (ground.alpha() > 0) ground = withAlpha(Qt::white, 0.10);
    }
    // Darkening a transparent colour shows nothing, so such a button gets a light accent tint when
    // pressed.
    if (isDown() && isEnabled()) ground = ground.alpha() > 0 ? ground.darker(115) : withAlpha(m_accent, 0.12);
    // Focused, a filled button darkens under its outline.
    if (focused && !m_tintedFocus && m_style == Style::filled) ground = ground.darker(130);
    if (focused && !m_tintedFocus && m_style == Style::text) ground = withAlpha(m_accent, 0.12);

    QPainterPath shape;
    shape.addRoundedRect(r, radius, radius);
    p.fillPath(shape, ground);
    if (border.alpha() > 0) {
        p.setPen(QPen(border, m_tintedFocus && focused ? 2 : 1));
        p.drawPath(shape);
    }
    if (focused && !m_tintedFocus) {
        p.setPen(QPen(m_focusOutline, 2));
        p.drawPath(shape);
    }

    // The ring takes the place of glyph and text. sizeHint() does not look at m_busy, so the
    // button keeps its size meanwhile.
    if (m_busy) {
        // At most 24 px, and smaller in low buttons: 36 px high leaves 32 inside the inset, so the
        // ring is 16 px.
        const int d = std::min(24, int(r.height()) - 16);
        // One turn takes 1200 ms; 300 ms into it the angle is 300 * 360 / 1200 = 90.
        ProgressRing::paintRing(p, QRectF(r.center().x() - d / 2.0, r.center().y() - d / 2.0, d, d), ink,
                                int(m_busySince.elapsed() % 1200 * 360 / 1200));
        return;
    }

    const QFont textFont = ConsoleStyle::font(m_textSize, m_bold ? QFont::Bold : QFont::Medium);
    const QFontMetrics fm(textFont);
    p.setPen(ink);
    if (m_vertical) {
        // Glyph, 6 px gap and text line are centred as one block: 32 + 6 + 20 = 58 px starts 29 px
        // above the middle.
        const int total = (m_glyph ? m_glyphSize + 6 : 0) + fm.height();
        int y = int(r.center().y()) - total / 2;
        if (m_glyph) {
            p.setFont(iconFont(m_glyphSize));
            p.drawText(QRect(0, y, width(), m_glyphSize), Qt::AlignCenter, glyph(m_glyph));
            y += m_glyphSize + 6;
        }
        p.setFont(textFont);
        p.drawText(QRect(2, y, width() - 4, fm.height()), Qt::AlignCenter,
                   fm.elidedText(text(), Qt::ElideRight, width() - 8));
        return;
    }
    // Keeps 12 px free at both ends. In the 148 px button from sizeHint() this leaves 148 - 24 -
    // 28 = 96 px, enough for its 80 px text.
    const int available = width() - 24 - (m_glyph ? m_glyphSize + 8 : 0);
    const int advance = fm.horizontalAdvance(text());
    const int textWidth = std::min(advance, available);
    const QString shown = advance <= available ? text() : fm.elidedText(text(), Qt::ElideRight, available);
    // The gap counts only when there is text, so a glyph alone sits in the exact middle. In the
    // 148 px example the content is 108 px wide and starts at x = 20.
    int contentWidth = textWidth + (m_glyph ? m_glyphSize + (text().isEmpty() ? 0 : 8) : 0);
    int x = (width() - contentWidth) / 2;
    if (m_glyph) {
        p.setFont(iconFont(m_glyphSize));
        p.drawText(QRect(x, 0, m_glyphSize, height()), Qt::AlignCenter, glyph(m_glyph));
        x += m_glyphSize + 8;
    }
    p.setFont(textFont);
    p.drawText(QRect(x, 0, textWidth + 4, height()), Qt::AlignVCenter | Qt::AlignLeft, shown);
}

// Keeps QAbstractButton from handling Space and the arrows, so that keys reach the parent.
void ConsoleButton::keyPressEvent(QKeyEvent* event) { event->ignore(); }
void ConsoleButton::keyReleaseEvent(QKeyEvent* event) { event->ignore(); }

void ConsoleButton::focusInEvent(QFocusEvent* event) {
    QAbstractButton::focusInEvent(event);
    update();
}

void ConsoleButton::focusOutEvent(QFocusEvent* event) {
    QAbstractButton::focusOutEvent(event);
    update();
}

void ConsoleButton::mousePressEvent(QMouseEvent* event) {
    // The event stays accepted, so a press on a busy button does not reach the parent either.
    if (m_busy) return;
    QAbstractButton::mousePressEvent(event);
}

void ConsoleButton::mouseReleaseEvent(QMouseEvent* event) {
    if (m_busy) {
        // The button may have turned busy between press and release. Clearing the down state here
        // ends the press without a clicked().
        setDown(false);
        return;
    }
    QAbstractButton::mouseReleaseEvent(event);
}

// ---- ConsoleIconButton ----------------------------------------------------------

ConsoleIconButton::ConsoleIconButton(char16_t glyph, QWidget* parent) : QAbstractButton(parent), m_glyph(glyph) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(44, 44);
}

void ConsoleIconButton::setGlyph(char16_t glyph) {
    m_glyph = glyph;
    update();
}

void ConsoleIconButton::setColor(const QColor& color) {
    m_color = color;
    update();
}

void ConsoleIconButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(2, 2, -2, -2);
    if (isDown()) {
        p.setPen(Qt::NoPen);
        p.setBrush(withAlpha(Qt::white, 0.12));
        p.drawEllipse(r);
    }
    if (keyboardFocus(this)) {
        p.setBrush(withAlpha(Qt::white, 0.10));
        p.setPen(QPen(Qt::white, 2));
        // Drawn one pixel further in, so the 2 px ring stays within the inset circle.
        p.drawEllipse(r.adjusted(1, 1, -1, -1));
    }
    p.setPen(isEnabled() ? m_color : withAlpha(m_color, 0.38));
    p.setFont(iconFont(24));
    p.drawText(rect(), Qt::AlignCenter, glyph(m_glyph));
}

void ConsoleIconButton::keyPressEvent(QKeyEvent* event) { event->ignore(); }
void ConsoleIconButton::keyReleaseEvent(QKeyEvent* event) { event->ignore(); }
void ConsoleIconButton::focusInEvent(QFocusEvent* event) {
    QAbstractButton::focusInEvent(event);
    update();
}
void ConsoleIconButton::focusOutEvent(QFocusEvent* event) {
    QAbstractButton::focusOutEvent(event);
    update();
}

// ---- CellLineEdit ---------------------------------------------------------------

void CellLineEdit::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Enter ends here, so the press that submits is not also handled by the cell or a
            // parent.
            event->accept();
            // Holding the key down submits once: the repeats are swallowed without a signal.
            if (!event->isAutoRepeat()) emit submitted();
            return;
        case Qt::Key_Up:
        case Qt::Key_Down:
            // Editing keeps the focus here; the cell around it is where the
            // arrows move on from.
            event->accept();
            return;
        default: QLineEdit::keyPressEvent(event);
    }
}

void CellLineEdit::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    // Sent after the base class has run, so hasFocus() is already right when the cell updates its
    // look.
    emit focusChanged(true);
}

void CellLineEdit::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    emit focusChanged(false);
}

// ---- ConsoleFieldCell -----------------------------------------------------------

ConsoleFieldCell::ConsoleFieldCell(char16_t icon, QWidget* parent)
    : QFrame(parent), m_highlight(new FadeValue(this, 200)) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::IBeamCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(12);
    m_icon = new QLabel(glyph(icon), this);
    m_icon->setFont(iconFont(22));
    m_icon->setFixedWidth(26);
    row->addWidget(m_icon, 0, Qt::AlignVCenter);
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    m_label = new QLabel(this);
    m_label->setTextFormat(Qt::PlainText);
    m_label->setFont(ConsoleStyle::font(13));
    column->addWidget(m_label);
    m_edit = new CellLineEdit(this);
    // The cell is what Tab and the arrows reach; the text field only by
    // Enter or a tap.
    m_edit->setFocusPolicy(Qt::ClickFocus);
    m_edit->setFrame(false);
    m_edit->setFont(ConsoleStyle::font(17));
    m_edit->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; color: white; border: none; "
                                         "selection-background-color: #7C4DFF; }"));
    column->addWidget(m_edit);
    row->addLayout(column, 1);
    connect(m_edit, &CellLineEdit::focusChanged, this, [this] { updateLook(); });
    connect(m_edit, &CellLineEdit::submitted, this, [this] {
        // Focus returns to the cell before submitted() goes out, so a handler that moves it on, to
        // the next field for example, has the last word.
        setFocus(Qt::OtherFocusReason);
        emit submitted();
    });
    connect(&InputModality::instance(), &InputModality::modeChanged, this, [this] { updateLook(); });
    updateLook();
}

QString ConsoleFieldCell::text() const { return m_edit->text(); }
void ConsoleFieldCell::setText(const QString& text) { m_edit->setText(text); }
void ConsoleFieldCell::setLabel(const QString& label) { m_label->setText(label); }
QString ConsoleFieldCell::label() const { return m_label->text(); }

void ConsoleFieldCell::setObscured(bool obscured) {
    // The rule added below affects password mode alone, so it may stay in the style sheet when the
    // text is shown again.
    m_edit->setEchoMode(obscured ? QLineEdit::Password : QLineEdit::Normal);
    // The bullet the booth shows for hidden characters.
    if (obscured) m_edit->setStyleSheet(m_edit->styleSheet() + QStringLiteral(" QLineEdit { lineedit-password-character: 8226; }"));
}

void ConsoleFieldCell::setInputHints(Qt::InputMethodHints hints) { m_edit->setInputMethodHints(hints); }

// Moves from the cell into the edit; if the edit already has focus, nothing happens.
void ConsoleFieldCell::activate() {
    if (!m_edit->hasFocus()) m_edit->setFocus(Qt::OtherFocusReason);
}

bool ConsoleFieldCell::isEditing() const { return m_edit->hasFocus(); }

// Editing counts in every input mode, while focus on the cell itself counts only when a focus
// frame is shown.
bool ConsoleFieldCell::isHighlighted() const { return m_edit->hasFocus() || keyboardFocus(this); }

QSize ConsoleFieldCell::sizeHint() const { return {360, 68}; }

// Runs after changes of focus or input mode. Icon and label change colour at once, while the frame
// and its glow follow m_highlight over 200 ms.
void ConsoleFieldCell::updateLook() {
    const bool on = isHighlighted();
    m_highlight->setOn(on);
    const QColor tone = on ? kAccent : kMuted;
    setTextColor(m_icon, tone);
    setTextColor(m_label, tone);
    update();
}

void ConsoleFieldCell::focusInEvent(QFocusEvent* event) {
    QFrame::focusInEvent(event);
    updateLook();
}

void ConsoleFieldCell::focusOutEvent(QFocusEvent* event) {
    QFrame::focusOutEvent(event);
    updateLook();
}

// Accepting the press makes the release come here as well. Focus waits for that release, because
// the press may be the start of a scroll.
void ConsoleFieldCell::mousePressEvent(QMouseEvent* event) { event->accept(); }

void ConsoleFieldCell::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    // A drag that began here (to scroll the form) ends outside.
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) return;
    m_edit->setFocus(Qt::MouseFocusReason);
    // A tap on the text itself asks Qt for the keyboard; one on the padding
    // around it asks here.
    OnScreenKeyboard::instance().show();
}

void ConsoleFieldCell::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double t = m_highlight->value();
    // The 3 px inset leaves room for the glow, which is drawn outside this rectangle.
    const QRectF r = QRectF(rect()).adjusted(3, 3, -3, -3);
    if (t > 0) {
        // The glow: a soft accent band around the cell.
        for (int i = 3; i >= 1; --i) {
            QPainterPath glow;
            // The corner radius grows with the offset, so the rings stay parallel to the cell's
            // outline.
            glow.addRoundedRect(r.adjusted(-i, -i, i, i), 14 + i, 14 + i);
            p.setPen(QPen(withAlpha(kAccent, 0.10 * t), 2));
            p.drawPath(glow);
        }
    }
    QPainterPath shape;
    shape.addRoundedRect(r, 14, 14);
    p.fillPath(shape, mix(kCard, kCardRaised, t));
    // The border goes from 1 px of faint white at t = 0 to 2 px of accent at t = 1.
    p.setPen(QPen(mix(withAlpha(Qt::white, 0.14), kAccent, t), 1 + t));
    p.drawPath(shape);
}

// ---- ConsoleScrollArea ----------------------------------------------------------

ConsoleScrollArea::ConsoleScrollArea(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    // The area takes no focus itself, so Tab goes straight to the fields inside it.
    setFocusPolicy(Qt::NoFocus);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    TouchScroll::enable(this);
    connect(&OnScreenKeyboard::instance(), &OnScreenKeyboard::bottomInsetChanged, this,
            &ConsoleScrollArea::followKeyboard);
    // Moving to another field with the keyboard open does not change the inset, so the signal
    // above would not come and the new field could stay covered.
    connect(qApp, &QApplication::focusChanged, this, [this] {
        if (OnScreenKeyboard::instance().bottomInset() > 0) followKeyboard();
    });
}

void ConsoleScrollArea::followKeyboard() {
    const int covered = isVisible() ? OnScreenKeyboard::coveredHeight(this) : 0;
    // Shrinks the viewport by the covered part, so the last fields can scroll clear of the
    // keyboard: 300 px covered of 700 leaves 400. It is set for 0 too, which gives the space back
    // when the keyboard closes.
    setViewportMargins(0, 0, 0, covered);
    if (covered == 0 || !widget()) return;
    QWidget* focus = QApplication::focusWidget();
    // Scrolls only for a focused widget inside the content that takes text input; a focused button
    // leaves the position alone.
    if (focus && widget()->isAncestorOf(focus) && focus->testAttribute(Qt::WA_InputMethodEnabled)) {
        // With room for the field's label and border above and below it.
        ensureWidgetVisible(focus, 0, 28);
    }
}

// Passes arrow and page keys to the parent instead of scrolling with them.
void ConsoleScrollArea::keyPressEvent(QKeyEvent* event) { event->ignore(); }
