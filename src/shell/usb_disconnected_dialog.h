#pragma once

#include "app/dialog_card.h"

class KioskButton;
class QLabel;

// The blocking dialog after a confirmed USB disconnect. Its only way out is
// ending the program, so the hardware is re-plugged and the booth restarted.
class UsbDisconnectedDialog : public DialogCard {
    Q_OBJECT
public:
    explicit UsbDisconnectedDialog(QWidget* parent = nullptr);

    KioskButton* exitButton() const { return m_exit; }

signals:
    void exitRequested();

protected:
    void retranslate() override;

private:
    QLabel* m_warning;
    QLabel* m_explanation;
    KioskButton* m_exit;
};
