#pragma once

#include <functional>

#include "app/ui/dialog_button.h"

class QLabel;

// The home screen's "退出系统" question: Cancel (focused first) closes it;
// Confirm Exit closes it and runs onConfirm.
class ExitDialog : public DarkDialog {
    Q_OBJECT
public:
    ExitDialog(std::function<void()> close, std::function<void()> onConfirm,
               QWidget* parent = nullptr);

    DialogButton* cancelButton() const { return m_cancel; }
    DialogButton* confirmButton() const { return m_confirm; }
    QSize sizeHint() const override;

protected:
    void retranslate() override;

private:
    QLabel* m_title;
    QLabel* m_text;
    DialogButton* m_cancel;
    DialogButton* m_confirm;
};
