/*
 * A labelled line edit that stays read-only until it is tapped or Enter is pressed, so that moving
 * the focus across the form does not bring up the on-screen keyboard. Two flags decide whether
 * text can be typed: m_locked, set by the owner, and m_keyboardHidden, which openKeyboard() clears
 * and finishEditing() or a loss of focus sets. setKeyboardHidden() turns both into the edit's
 * read-only state. Taps and keys on the inner edit are caught in eventFilter(), while taps beside
 * it reach the widget's own mouse handlers and end in the same openKeyboard().
 */
#include "console/ui/activity_form_text_field.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "app/app_localizations.h"
#include "console/activity_form.h"
#include "console/ui/arrow_key_focus.h"
#include "console/ui/console_style.h"
#include "platform/on_screen_keyboard.h"

using namespace ConsoleStyle;

namespace {

// A tap ends where it began; a drag that scrolled the form ends outside.
bool releasedInside(const QWidget* widget, const QMouseEvent* event) {
    return event->button() == Qt::LeftButton &&
           widget->rect().contains(event->position().toPoint());
}

}  // namespace

ActivityFormTextField::ActivityFormTextField(QString label, QWidget* parent)
    : ScreenBase(parent), m_label(std::move(label)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 8, 20, 8);
    column->setSpacing(2);
    m_floatingLabel = new QLabel(m_label, this);
    m_floatingLabel->setTextFormat(Qt::PlainText);
    m_floatingLabel->setFont(ConsoleStyle::font(13));
    column->addWidget(m_floatingLabel);
    auto* row = new QHBoxLayout;
    m_row = row;
    row->setSpacing(8);
    m_edit = new QLineEdit(this);
    m_edit->setFrame(false);
    m_edit->setFont(ConsoleStyle::font(16));
    m_edit->setFocusPolicy(Qt::StrongFocus);
    m_edit->setMinimumHeight(36);
    row->addWidget(m_edit, 1);
    column->addLayout(row);
    m_errorLabel = new QLabel(this);
    m_errorLabel->setTextFormat(Qt::PlainText);
    m_errorLabel->setFont(ConsoleStyle::font(12));
    setTextColor(m_errorLabel, kError);
    m_errorLabel->hide();
    column->addWidget(m_errorLabel);

    // The form's arrow handler first, then this field's own keys in front of it.
    ArrowKeyFocusFilter::install(m_edit);
    // Qt asks the filter installed last first, so the order of these two calls matters:
    // eventFilter() can take Enter before the arrow handler sees it.
    m_edit->installEventFilter(this);
    // textEdited reports typing only; a setText() from code does not raise it.
    connect(m_edit, &QLineEdit::textEdited, this, &ActivityFormTextField::textEdited);
    setKeyboardHidden(true);
}

void ActivityFormTextField::setText(const QString& text) { m_edit->setText(text); }

void ActivityFormTextField::setLabel(const QString& label) {
    m_label = label;
    m_floatingLabel->setText(label);
}

// The hint merely suggests a digit keyboard and stops no other input; restricting what can be
// typed is up to setInputValidator(). The flag also goes into the check in validate().
void ActivityFormTextField::setNumeric(bool numeric) {
    m_numeric = numeric;
    m_edit->setInputMethodHints(numeric ? Qt::ImhDigitsOnly : Qt::ImhNone);
}

void ActivityFormTextField::setInputValidator(QValidator* validator, int maxLength) {
    // QLineEdit does not take ownership of the validator, so it has to be kept alive by the
    // caller. A maxLength of zero or less leaves the present limit alone.
    m_edit->setValidator(validator);
    if (maxLength > 0) m_edit->setMaxLength(maxLength);
}

void ActivityFormTextField::setSuffix(QWidget* suffix) {
    m_suffix = suffix;
    // The field becomes the owner of the suffix, which must not be null. A second call adds
    // another widget next to the first.
    suffix->setParent(this);
    m_row->addWidget(suffix);
}

void ActivityFormTextField::setLocked(bool locked) {
    m_locked = locked;
    // Locking also ends typing. Unlocking therefore needs no change to the read-only state: the
    // field waits for the next openKeyboard().
    if (locked) setKeyboardHidden(true);
    updateLook();
}

void ActivityFormTextField::openKeyboard() {
    // A locked field reports the tap, if a handler is set, and does not open.
    if (m_locked) {
        if (m_onLockedTap) m_onLockedTap();
        return;
    }
    // The edit must be writable before it gets the focus and the keyboard, because QLineEdit
    // switches its input method off while it is read-only.
    setKeyboardHidden(false);
    m_edit->setFocus(Qt::OtherFocusReason);
    OnScreenKeyboard::instance().show();
}

// The focus stays in the field, so the next Enter opens it again.
void ActivityFormTextField::finishEditing() {
    OnScreenKeyboard::instance().hide();
    setKeyboardHidden(true);
}

void ActivityFormTextField::setKeyboardHidden(bool hidden) {
    m_keyboardHidden = hidden;
    // Writable only when both flags are false. Every change of m_keyboardHidden should go through
    // here, or the edit and the flag drift apart.
    m_edit->setReadOnly(m_locked || m_keyboardHidden);
    updateLook();
}

// Checks the current text and shows or clears the message as well as returning the result, so
// calling it on an untouched field can make an error appear.
bool ActivityFormTextField::validate() {
    m_error = ActivityFormRules::fieldError(m_label, m_numeric, m_edit->text(), AppLocalizations::of(this));
    m_errorLabel->setText(m_error.value_or(QString()));
    m_errorLabel->setVisible(m_error.has_value());
    update();
    return !m_error;
}

bool ActivityFormTextField::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_edit) return ScreenBase::eventFilter(watched, event);
    switch (event->type()) {
        case QEvent::KeyPress: {
            auto* key = static_cast<QKeyEvent*>(event);
            const bool activate =
                key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter || key->key() == Qt::Key_Select;
            if (activate && !key->isAutoRepeat()) {
                // Enter toggles: the first press opens the field, the next one finishes it. On a
                // locked field each press goes to openKeyboard() and so to the locked handler. The
                // key is consumed, so the form around it does not get it too.
                if (!m_locked && !m_keyboardHidden) {
                    finishEditing();  // the keyboard's action key
                } else {
                    openKeyboard();
                }
                return true;
            }
            if (activate) return true;  // a held Enter acts once
            return false;  // the arrow handler and the field see it next
        }
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            // While read-only a tap does not reach the text itself.
            return m_locked || m_keyboardHidden;
        case QEvent::MouseButtonRelease:
            // While typing, the release belongs to the edit, which places the cursor and selects
            // text. Otherwise this release is what opens the field, its press having been
            // swallowed above.
            if (!(m_locked || m_keyboardHidden)) return false;
            if (releasedInside(m_edit, static_cast<QMouseEvent*>(event))) openKeyboard();
            return true;
        case QEvent::FocusIn:
        case QEvent::FocusOut:
            // Leaving the field ends typing, so it is read-only when the focus comes back. The
            // event is still passed on, as the edit needs it for its own cursor.
            if (event->type() == QEvent::FocusOut && !m_keyboardHidden) {
                OnScreenKeyboard::instance().hide();
                setKeyboardHidden(true);
            }
            updateLook();
            return false;
        default: return false;
    }
}

// The padding around the field counts as the field.
void ActivityFormTextField::mousePressEvent(QMouseEvent* event) { event->accept(); }

void ActivityFormTextField::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    // A tap while typing is harmless: it sets the focus and shows the keyboard once more.
    if (releasedInside(this, event)) openKeyboard();
}

void ActivityFormTextField::retranslate() {
    // Runs the check again to get the message in the new language. Fields without an error are
    // skipped, so a language switch does not mark them.
    if (m_error) validate();
}

void ActivityFormTextField::updateLook() {
    const bool focused = m_edit->hasFocus();
    setTextColor(m_floatingLabel, focused && !m_locked ? kAccent : kMuted);
    m_edit->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; color: %1; "
                                         "selection-background-color: #7C4DFF; }")
                              .arg(m_locked ? kMuted.name() : QStringLiteral("white")));
    update();
}

// A hidden error label takes no room in the layout, so the height grows when a message appears.
QSize ActivityFormTextField::sizeHint() const { return {560, layout()->sizeHint().height()}; }

void ActivityFormTextField::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const bool focused = m_edit->hasFocus();
    const QRect line = m_edit->geometry();
    // The underline lies just below the edit and is inset by 20 to match the layout's margins.
    // With the edit's bottom at 61 it starts at 63.
    const int y = line.bottom() + 2;
    QColor color = m_error ? kError : (focused ? kAccent : withAlpha(Qt::white, 0.25));
    // While typing, the accent colour replaces the error colour, though the message stays; once
    // the keyboard closes, an error is red again.
    if (!m_keyboardHidden && focused) color = kAccent;
    p.fillRect(QRect(20, y, width() - 40, focused ? 2 : 1), color);
}
