#pragma once

#include <QObject>
#include <QPointer>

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

signals:
    void bottomInsetChanged(double inset);
};

// Qt's input method: show and hide ask the platform's virtual keyboard, and
// the inset follows its keyboard rectangle.
class QtOnScreenKeyboard : public OnScreenKeyboard {
    Q_OBJECT
public:
    explicit QtOnScreenKeyboard(QObject* parent = nullptr);

    void show() override;
    void hide() override;
    double bottomInset() const override { return m_inset; }

private:
    void onKeyboardRectangleChanged();
    double m_inset = 0;
};
