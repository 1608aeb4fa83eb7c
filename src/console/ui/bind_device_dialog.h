#pragma once

#include "console/ui/operator_dialog.h"

class ConsoleButton;
class ConsoleFieldCell;
class QLabel;
class WeddingProvider;

// Binds the booth to an operator account: shows the device's unique id,
// takes the account name and password and asks the session state to bind.
// Shown on the root overlay from the login screen while the booth is not
// bound; driven by touch, a keyboard or a keypad (focus order: close,
// account, password, "立即登录").
class BindDeviceDialog : public OperatorDialog {
    Q_OBJECT
public:
    static constexpr int kCloseAfterSuccessMs = 500;

    explicit BindDeviceDialog(QWidget* parent = nullptr);

    // The binding request; does nothing while one runs or while either text
    // is blank.
    QCoro::Task<> submit();
    bool isBusy() const { return m_busy; }

    ConsoleFieldCell* accountCell() const { return m_account; }
    ConsoleFieldCell* passwordCell() const { return m_password; }
    ConsoleButton* loginButton() const { return m_loginButton; }
    QString deviceIdText() const;
    // The error the box shows; empty when none.
    QString errorText() const;

protected:
    void retranslate() override;
    void rebuild() override;
    QWidget* initialFocusTarget() override;
    QWidget* strayFocusTarget() override;
    QWidget* restoreFocusTarget() override;
    QWidget* submitControl() override;

private:
    WeddingProvider* provider() const;
    void updateErrorBox();

    QLabel* m_deviceLabel;
    QLabel* m_deviceId;
    ConsoleFieldCell* m_account;
    ConsoleFieldCell* m_password;
    QWidget* m_errorBox;
    QLabel* m_errorIcon;
    QLabel* m_errorText;
    ConsoleButton* m_loginButton;
    bool m_busy = false;
    bool m_providerWatched = false;
};
