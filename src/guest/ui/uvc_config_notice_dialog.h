#pragma once

#include <functional>

#include "app/ui/dialog_button.h"

class ClockTimer;
class QLabel;

// The notice shown on the home screen after a USB camera was set up: how to
// keep it set up well. Its confirm button closes it, but only once a 5 s
// countdown has run out, so the notice is read.
class UvcConfigNoticeDialog : public DarkDialog {
    Q_OBJECT
public:
    static constexpr int kCountdownSeconds = 5;

    explicit UvcConfigNoticeDialog(std::function<void()> close, QWidget* parent = nullptr);

    int secondsLeft() const { return m_secondsLeft; }
    DialogButton* confirmButton() const { return m_confirm; }
    QSize sizeHint() const override;

protected:
    void retranslate() override;

private:
    void tick();

    std::function<void()> m_close;
    int m_secondsLeft = kCountdownSeconds;
    ClockTimer* m_timer = nullptr;
    QLabel* m_title;
    QLabel* m_text;
    DialogButton* m_confirm;
};
