#pragma once

#include <optional>

#include <QList>
#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include "app/screen_base.h"

class BusyLayer;
class CodeDots;
class LocaleProvider;
class LoginToolButton;
class LoginToolbar;
class PadKey;
class QLabel;
class QScrollArea;
class WeddingProvider;

// The booth's first screen ("/login"): the operator types the event's
// six-digit access code on the keypad, and the screen logs the device in as
// soon as the sixth digit is there, stores what the login returned and goes
// to "/home". Around the keypad: the language toggle, the support dialog,
// the operator dialogs and the way back to the desktop.
//
// The pad is driven by touch (a key acts when pressed) or by a keyboard or
// remote through the focus and the activate keys; the screen itself takes
// no digit, Backspace or Escape keys.
class LoginScreen : public ScreenBase {
    Q_OBJECT
public:
    static constexpr int kCodeLength = 6;
    static constexpr int kRefusalPauseMs = 1000;

    explicit LoginScreen(QWidget* parent = nullptr);
    ~LoginScreen() override;

    QString code() const { return m_code; }
    // The message under the dots in the current language; empty while none.
    QString errorText() const;
    bool isSubmitting() const { return m_submitting; }

    void appendDigit(const QString& digit);
    void deleteLastDigit();
    // Started by appendDigit at the sixth digit.
    QCoro::Task<> submitAccessCode();
    void toggleLanguage();
    void showSupportDialog();
    void openBindDialog();
    void openAdminConsole();
    QCoro::Task<> returnToDesktop();

    PadKey* padKey(const QString& objectName) const;
    CodeDots* codeDots() const { return m_dots; }
    QLabel* titleLabel() const { return m_title; }
    QLabel* errorLabel() const { return m_error; }
    BusyLayer* busyLayer() const { return m_busy; }
    LoginToolbar* toolbar() const { return m_toolbar; }

protected:
    void rebuild() override;
    void retranslate() override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    WeddingProvider* wedding() const;
    LocaleProvider* locale() const;
    void buildToolbar();
    void placeToolbar();
    void setSubmitting(bool submitting);
    // The state shown at once, without the dots' easing, for the busy
    // layer's picture.
    void showUnderBusyLayer();

    // Why the last login failed, kept until the next digit or backspace.
    struct Failure {
        bool network = false;
        bool noSpace = false;
        // The backend's message of a refused code.
        std::optional<QString> message;
    };

    QString m_code;
    std::optional<Failure> m_failure;
    bool m_submitting = false;
    bool m_toolbarBound = false;

    QScrollArea* m_scroll;
    QLabel* m_title;
    QLabel* m_prompt;
    CodeDots* m_dots;
    QLabel* m_error;
    QList<PadKey*> m_keys;
    LoginToolbar* m_toolbar;
    BusyLayer* m_busy;
    QPointer<WeddingProvider> m_wedding;
};
