#pragma once

#include <QObject>
#include <QPointer>

class QTimer;
class QWidget;

// The system's on-screen keyboard as the operator dialogs and the event form
// use it: ask it to show or hide, and hear how much of the window's bottom
// it covers.
class OnScreenKeyboard : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual void show() = 0;
    virtual void hide() = 0;
    // The window's bottom view inset in physical pixels; 0 while closed.
    virtual double bottomInset() const = 0;

    // The keyboard in use: the system's unless a test set another.
    static OnScreenKeyboard& instance();
    // Null puts the system's back.
    static void setInstance(OnScreenKeyboard* keyboard);

    // Before the application exists: Qt's virtual keyboard becomes the input
    // method unless the environment names one (QT_IM_MODULE, even empty) or
    // the display is one no keyboard panel can be drawn on (offscreen).
    // Where it is the input method, chosen here or named, its panel is
    // widened to the screen as Qt makes it and released when the event loop
    // ends.
    static void chooseInputMethod();
    // Qt's virtual keyboard (6.4) tears its panel down after the application
    // and the display connection are gone, and crashes there once the panel
    // was shown: this takes the panel's keys, QML engine and native windows
    // down first. A program that ends without an event loop calls it before
    // its application is destroyed.
    static void releasePanel();
    // How many pixels of widget's bottom the keyboard covers now; it lies
    // along the bottom of widget's window.
    static int coveredHeight(const QWidget* widget);

signals:
    void bottomInsetChanged(double inset);
};

// Qt's input method: show and hide ask the platform's virtual keyboard, and
// the inset follows its keyboard rectangle while it is visible.
//
// Qt's virtual keyboard hides for a moment when a tap moves the focus from
// one text field to another and shows again when the tap ends: a panel that
// hides while the focus is on a text field counts as closed only when it
// has not come back within kReopenGraceMs.
//
// A tap on a button beside the field hides the panel at the press: a panel
// that hides while a press is down counts as closed only after its release
// has reached what was pressed, so nothing that follows the inset moves
// the button from under the finger.
class QtOnScreenKeyboard : public OnScreenKeyboard {
    Q_OBJECT
public:
    explicit QtOnScreenKeyboard(QObject* parent = nullptr);

    void show() override;
    void hide() override;
    double bottomInset() const override { return m_inset; }

    static constexpr int kReopenGraceMs = 500;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onPanelChanged();
    void settleClosed();
    void setInset(double inset);
    double m_inset = 0;
    QTimer* m_closing;
    // Closed while a press was down: settled again once it is released.
    bool m_closeOnRelease = false;
};
