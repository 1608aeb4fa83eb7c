#pragma once

#include "app/dialog_card.h"

class KioskButton;
class QLabel;

// Shows one print failure text as it was received.
class PrinterErrorDialog : public DialogCard {
    Q_OBJECT
public:
    explicit PrinterErrorDialog(const QString& message, QWidget* parent = nullptr);

    QString message() const { return m_message; }
    KioskButton* okButton() const { return m_ok; }

signals:
    void okClicked();

protected:
    void retranslate() override;

private:
    QString m_message;
    QLabel* m_text;
    KioskButton* m_ok;
};
