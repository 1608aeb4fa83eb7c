#pragma once

#include <functional>

#include <QRect>
#include <QVariant>

#include <qcoro/qcorotask.h>

#include "app/screen_base.h"

class ConsoleFieldCell;
class ConsoleIconButton;
class QLabel;
class ConsoleScrollArea;
class QVBoxLayout;

// The panel the two operator login dialogs share (device binding and the
// admin console): 400 wide, scrolling when the screen is short, its own
// focus scope, and the focus rules for a keypad on a touch PC:
// - after the first frame the initial control takes the focus;
// - when a text field gains or loses the focus and the focus has left the
//   dialog, the stray-focus target gets it back;
// - 150 ms after the on-screen keyboard closes, the focus goes to the next
//   sensible control (restoreFocusTarget), having first been parked on the
//   dialog itself;
// - while the on-screen keyboard is open the dialog moves up from where it
//   rests, and grows shorter and scrolls where that is not enough, so the
//   field being edited and the control that sends the form stay in view
//   (the field where both do not fit).
class OperatorDialog : public ScreenBase {
    Q_OBJECT
public:
    static constexpr int kPanelWidth = 400;
    static constexpr int kFocusRestoreDelayMs = 150;
    // The room kept between the dialog and the keyboard or the top edge.
    static constexpr int kKeyboardGap = 16;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Whether the keyboard focus is on this dialog or inside it.
    bool holdsFocus() const;
    ConsoleIconButton* closeButton() const { return m_closeButton; }

protected:
    explicit OperatorDialog(QWidget* parent = nullptr);

    // The column inside the panel, below the title row.
    QVBoxLayout* body() const { return m_body; }
    void setTitle(const QString& title);
    // Follows the focus of a text field for the stray-focus rule.
    void watchTextField(ConsoleFieldCell* cell);

    virtual QWidget* initialFocusTarget() = 0;
    virtual QWidget* strayFocusTarget() = 0;
    virtual QWidget* restoreFocusTarget() = 0;
    // The control that sends the form; null while there is none.
    virtual QWidget* submitControl() { return nullptr; }

    // Closes the dialog's route (no result unless given).
    void closeDialog(const QVariant& result = {});
    // Runs fn right after the current task, while the dialog is shown.
    void afterThisTask(std::function<void()> fn);
    void focusLater(QWidget* target);

    void restoreFieldFocus();
    void onKeyboardInsetChanged(double inset);
    void placeAboveKeyboard();
    void keepEditingInView();

    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    // Texts and the session state follow the window the dialog is shown in.
    bool event(QEvent* event) override;

private:
    ConsoleScrollArea* m_scroll;
    QWidget* m_content;
    QVBoxLayout* m_body;
    QLabel* m_title;
    ConsoleIconButton* m_closeButton;
    double m_lastBottomInset = 0;
    bool m_firstShown = false;
    // Where the overlay placed the dialog, and whether the dialog is moving
    // itself.
    QRect m_resting;
    bool m_placing = false;
    bool m_placeQueued = false;
};
