/*
 * Turns key events that reach the wrapper into screen actions and keeps the keyboard focus
 * somewhere useful. Presses and releases both go through handleKey(), which tries focus wake-up,
 * shutter, confirm and back in that order; its answer becomes the event's accepted flag, and Qt
 * passes a refused key on to the parent widget. Keys arrive only while something in the focus
 * chain leads here, so the wrapper takes the focus itself when shown and when the application's
 * focus falls to nothing. Its own focus does not count as real focus, so arrows can still wake the
 * default control.
 */
#include "app/usb_key_shortcut_wrapper.h"

#include <QApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QVBoxLayout>

#include "app/keyboard_navigation.h"
#include "app/log_service.h"
#include "platform/gamepad_key_map.h"

namespace {
const QString kTag = QStringLiteral("[FOCUS-DEBUG] UsbKeyShortcutWrapper");

QString describe(const QWidget* widget) {
    if (!widget) return QStringLiteral("null");
    const QString name = widget->objectName();
    return name.isEmpty() ? QString::fromLatin1(widget->metaObject()->className()) : name;
}
}  // namespace

UsbKeyShortcutWrapper::UsbKeyShortcutWrapper(QWidget* child, Options options, QWidget* parent)
    : QWidget(parent), m_child(child), m_options(std::move(options)) {
    setObjectName(QStringLiteral("UsbKeyShortcutWrapper"));
    // Focusable, but Tab and the arrow keys never land here.
    setFocusPolicy(Qt::ClickFocus);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The layout makes the wrapper the child's parent, so the child is deleted with it.
    layout->addWidget(child);
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        onFocusChanged();
        // Focus that fell to nothing comes back here, so the remote keeps working.
        if (!now && isVisible()) {
            // Queued to run after the focus change has finished; by then another control may have
            // the focus, which takeFocusIfFree() checks again.
            QMetaObject::invokeMethod(this, [this] { takeFocusIfFree(); }, Qt::QueuedConnection);
        }
    });
}

bool UsbKeyShortcutWrapper::isDirectionKey(const QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_Left:
        case Qt::Key_Right: return true;
        default: return false;
    }
}

bool UsbKeyShortcutWrapper::isShutterKey(const QKeyEvent* event) {
    return event->key() == Qt::Key_F1 || GamepadKeyMap::instance().matches(GamepadButton::a, event);
}

bool UsbKeyShortcutWrapper::isConfirmKey(const QKeyEvent* event) {
    return event->key() == Qt::Key_Select || event->key() == Qt::Key_Return;
}

bool UsbKeyShortcutWrapper::isBackKey(const QKeyEvent* event) const {
    return event->key() == Qt::Key_Escape || event->key() == Qt::Key_Back ||
           (m_options.backspaceIsBack && event->key() == Qt::Key_Backspace);
}

// The window and the wrapper can hold the focus without any control being selected, so neither
// counts. A focused control outside the wrapper does count.
bool UsbKeyShortcutWrapper::hasRealFocus() const {
    const QWidget* focus = QApplication::focusWidget();
    return focus && focus != window() && focus != this;
}

void UsbKeyShortcutWrapper::takeFocusIfFree() {
    if (!isVisible() || hasRealFocus()) return;
    const QWidget* focus = QApplication::focusWidget();
    if (focus == this) return;
    setFocus(Qt::OtherFocusReason);
}

void UsbKeyShortcutWrapper::onFocusChanged() {
    const QWidget* focus = QApplication::focusWidget();
    const bool hasFocus = focus && (focus == this || isAncestorOf(focus));
    // Moving between two controls inside the wrapper leaves hasFocus true and logs nothing; only
    // entering or leaving the subtree does.
    if (hasFocus == m_hadFocus) return;
    m_hadFocus = hasFocus;
    debugPrint(kTag + QStringLiteral(" FocusNode changed: hasFocus=") +
               (hasFocus ? QStringLiteral("true") : QStringLiteral("false")) +
               QStringLiteral(", primaryFocus=") + describe(focus));
}

void UsbKeyShortcutWrapper::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Autofocus: the screen opens with the wrapper holding the focus unless
    // a control already has it.
    takeFocusIfFree();
}

bool UsbKeyShortcutWrapper::handleKey(QKeyEvent* event) {
    const bool press = event->type() == QEvent::KeyPress;
    // Qt reports auto-repeat as press/release pairs flagged as repeats.
    const bool repeat = event->isAutoRepeat();
    const bool keyDown = press && !repeat;
    const bool keyUp = !press && !repeat;

    if (keyDown) {
        debugPrint(kTag + QStringLiteral(" received KeyDown: ") +
                   QKeySequence(event->key()).toString(QKeySequence::PortableText) +
                   QStringLiteral(", primaryFocus=") + describe(QApplication::focusWidget()));
    }

    // The arrow that wakes the focus is used up by it, so the first press selects the default
    // control and the next one can move from there.
    if (keyDown && isDirectionKey(event) && !hasRealFocus()) {
        debugPrint(kTag + QStringLiteral(": D-pad pressed but no active focus (primary=null). "
                                         "Attempting wake-up..."));
        // A default that cannot take the focus now (CONFIRM disabled while it
        // counts down) would swallow every arrow: the key moves on instead.
        if (m_defaultFocus && m_defaultFocus->isEnabled() && m_defaultFocus->isVisible()) {
            debugPrint(kTag + QStringLiteral(": Focus wake-up triggered by null. Requesting "
                                             "defaultFocusNode."));
            KeyboardNavigation::focusControl(m_defaultFocus, Qt::OtherFocusReason);
            return true;
        }
        if (m_defaultFocus) {
            debugPrint(kTag + QStringLiteral(": defaultFocusNode cannot take the focus now, "
                                             "moving on."));
        } else {
            debugPrint(kTag + QStringLiteral(": defaultFocusNode is null, cannot wake up!"));
        }
    }

    const bool shutter = isShutterKey(event);
    // Tested before onConfirm, so a held shutter key's repeats are swallowed even on a screen
    // without a primary action.
    if (repeat && shutter) return true;

    if (m_options.onConfirm) {
        if (keyDown && shutter) {
            // One action per hold: with F1 down, a matching gamepad press does nothing until a
            // shutter key is released. The flag is set before the callback, so a press delivered
            // while onConfirm() runs is refused too.
            if (!m_shutterKeyHeld) {
                m_shutterKeyHeld = true;
                m_options.onConfirm();
            }
            return true;
        }
        if (keyUp && shutter) {
            m_shutterKeyHeld = false;
            return true;
        }
        // With a button focused and confirmEvenWhenFocused off, Return fails this test, is no back
        // key either, and is refused below.
        if (keyDown && isConfirmKey(event) &&
            (m_options.confirmEvenWhenFocused || !hasRealFocus())) {
            m_options.onConfirm();
            return true;
        }
    }

    if (!isBackKey(event)) return false;
    // The press alone runs the action; letting the other halves through would show the application
    // bindings a back key already used.
    if (!keyDown) return true;  // back key up or repeat: swallowed
    debugPrint(kTag + QStringLiteral(": Back key pressed, triggering onBackPressed"));
    if (m_options.onBackPressed) m_options.onBackPressed();
    return true;
}

void UsbKeyShortcutWrapper::keyPressEvent(QKeyEvent* event) {
    event->setAccepted(handleKey(event));
}

void UsbKeyShortcutWrapper::keyReleaseEvent(QKeyEvent* event) {
    event->setAccepted(handleKey(event));
}
