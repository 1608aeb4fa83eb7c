#pragma once

#include <functional>

#include <QPointer>
#include <QWidget>

class QKeyEvent;

// Wraps a whole screen so a USB keypad or remote can drive it: the back keys
// run the screen's back action, the shutter and confirm keys its primary
// action, and a direction key with nothing focused wakes the focus on the
// default control. Keys a focused control handles never get here; keys the
// wrapper ignores go on to the application bindings.
class UsbKeyShortcutWrapper : public QWidget {
    Q_OBJECT
public:
    struct Options {
        std::function<void()> onBackPressed;  // required
        std::function<void()> onConfirm;      // the screen's primary action, or none
        // Enter and Select run onConfirm even while a control has the focus.
        bool confirmEvenWhenFocused = false;
        bool backspaceIsBack = false;
    };

    UsbKeyShortcutWrapper(QWidget* child, Options options, QWidget* parent = nullptr);

    QWidget* child() const { return m_child; }
    // The control that gets the focus when a direction key wakes it.
    void setDefaultFocus(QWidget* widget) { m_defaultFocus = widget; }
    QWidget* defaultFocus() const { return m_defaultFocus; }
    bool isShutterKeyHeld() const { return m_shutterKeyHeld; }

    // The key handler; true when the event is handled and goes no further.
    bool handleKey(QKeyEvent* event);

    static bool isDirectionKey(const QKeyEvent* event);
    static bool isShutterKey(const QKeyEvent* event);
    static bool isConfirmKey(const QKeyEvent* event);
    bool isBackKey(const QKeyEvent* event) const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    bool hasRealFocus() const;
    void takeFocusIfFree();
    void onFocusChanged();

    QWidget* m_child;
    Options m_options;
    QPointer<QWidget> m_defaultFocus;
    bool m_shutterKeyHeld = false;
    bool m_hadFocus = false;
};
