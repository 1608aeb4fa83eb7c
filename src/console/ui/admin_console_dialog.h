#pragma once

#include <functional>
#include <optional>

#include <QAbstractButton>
#include <QPointer>
#include <QUrl>

#include "app/json.h"
#include "console/ui/operator_dialog.h"

class ConsoleAlert;
class ConsoleButton;
class ConsoleFieldCell;
class FadeValue;
class QLabel;

// One card of the admin console: an icon, the title and a forward arrow.
// A tap runs its action; Enter or Select on the focused card runs the
// keypad action when it has one (for pages a remote cannot drive).
class ConsoleCard : public QAbstractButton {
    Q_OBJECT
public:
    ConsoleCard(char16_t icon, QWidget* parent = nullptr);

    void setKeypadAction(std::function<void()> action) { m_keypadAction = std::move(action); }
    bool isHighlighted() const;
    QSize sizeHint() const override { return {344, 64}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    char16_t m_icon;
    std::function<void()> m_keypadAction;
    FadeValue* m_highlight;
};

// Where an operator proves administrator rights and reaches the event
// console. A verification is remembered for 30 minutes on the booth's
// clock while the admin session cookie is kept: an opening within that
// time goes straight to the console. The edition level and region the
// backend reports show as chips and change nothing else.
//
// The backend may forget a session the booth still remembers (it was
// restarted): a console screen whose request is answered "not logged in"
// asks for the password again with verifyAgain, the same form saying why,
// which closes once the operator is verified.
class AdminConsoleDialog : public OperatorDialog {
    Q_OBJECT
public:
    enum class Card { createEvent, manageEvents, aiFrame, configFrame, openConsole };
    enum class Purpose { console, verifyAgain };

    explicit AdminConsoleDialog(QWidget* parent = nullptr);
    explicit AdminConsoleDialog(Purpose purpose, QWidget* parent = nullptr);

    // Forgets the remembered verification and shows the verification form
    // over the current screen. True once the operator verified; false when
    // the form was closed without. Callers that come while one runs share
    // it: each gets its outcome. sentWith is the admin session the refused
    // request went with (ApiService::adminSessionCookie when it was sent):
    // when another verification has replaced it since, nothing is asked
    // and the answer is true.
    static QCoro::Task<bool> verifyAgain(std::optional<QString> sentWith);
    // A file uploaded to the admin backend (ApiService::uploadFile) that goes
    // again each time the backend refuses it for a login it forgot and the
    // operator verifies (verify: the screen's own verifyAgain). wanted()
    // false after a wait (the screen gone, a newer pick) abandons it.
    struct VerifiedUpload {
        Json answer;
        // The request failed without an answer.
        std::optional<QString> failure;
        // The verification was closed unverified.
        bool loginLost = false;
        bool abandoned = false;
    };
    static QCoro::Task<VerifiedUpload> uploadVerified(
        QString path, QString dir, std::function<QCoro::Task<bool>(std::optional<QString>)> verify,
        std::function<bool()> wanted);
    // The form verifyAgain shows, while it is open.
    static AdminConsoleDialog* openVerification();
    // How many callers wait for the verification that runs (0: none runs).
    static int verificationCallers();

    Purpose purpose() const { return m_purpose; }

    QCoro::Task<> login();
    QCoro::Task<> logout();
    // Closes the dialog and offers the in-app or the browser way.
    void openConsole();
    void showRemoteUnsupportedDialog();

    bool isVerified() const { return m_verified; }
    bool isBusy() const { return m_busy; }
    int editionLevel() const { return m_editionLevel; }
    QString region() const { return m_region; }
    // The text of the error box (empty when it is hidden).
    QString errorText() const;
    // The chips as shown, region first; empty when there are none.
    QStringList badgeTexts() const;

    ConsoleFieldCell* loginNameCell() const { return m_loginName; }
    ConsoleFieldCell* passwordCell() const { return m_password; }
    ConsoleButton* verifyButton() const { return m_verifyButton; }
    ConsoleButton* logoutButton() const { return m_logoutButton; }
    ConsoleCard* card(Card card) const;

    // The admin console page of the admin origin.
    static QUrl adminConsoleUrl();

protected:
    void retranslate() override;
    void rebuild() override;
    QWidget* initialFocusTarget() override;
    QWidget* strayFocusTarget() override;
    QWidget* restoreFocusTarget() override;
    QWidget* submitControl() override;

private:
    QCoro::Task<> restoreSession();
    void enterConsole(int level, const QString& region);
    // Pushes a screen above the dialog, which waits hidden beneath it until
    // the operator comes back.
    void pushCovered(const QString& path, QWidget* from);
    void buildBadge();

    QWidget* m_views;
    QWidget* m_formView;
    QWidget* m_consoleView;
    QLabel* m_intro;
    ConsoleFieldCell* m_loginName;
    ConsoleFieldCell* m_password;
    QWidget* m_errorBox;
    QLabel* m_errorLabel;
    ConsoleButton* m_verifyButton;
    QWidget* m_badge;
    QList<ConsoleCard*> m_cards;
    ConsoleButton* m_logoutButton;

    Purpose m_purpose = Purpose::console;
    // The form says the login has expired until the operator tries again.
    bool m_expiredNotice = false;
    bool m_verified = false;
    bool m_busy = false;
    QString m_errorText;
    int m_editionLevel = 1;
    QString m_region;
    QPointer<QWidget> m_returnFocus;
    QMetaObject::Connection m_coverWatch;
    // The size the overlay was last told of.
    QSize m_placedHint;
};

// The chooser of how to open the admin console page (Chinese only): in the
// app's web view, or in the system browser.
class OpenConsoleChooser : public QObject {
    Q_OBJECT
public:
    // Shows the chooser on the root overlay.
    static ConsoleAlert* show();
    static void openInApp(ConsoleAlert* chooser);
    // Takes the kiosk window out of the browser's way and opens the page;
    // when that fails the window comes back and a red snack bar says why.
    static QCoro::Task<bool> openInBrowser(QUrl url);
};
