#pragma once

#include <functional>

#include "guest/camera_status_feed.h"
#include "app/ui/dialog_button.h"

class AppLocalizations;
class QLabel;

// The camera status as it was when the dialog opened: the state's icon, the
// device and the state in words, connection hints and one button.
class CameraStatusDialog : public DarkDialog {
    Q_OBJECT
public:
    CameraStatusDialog(CameraFeedStatus status, std::function<void()> close,
                       QWidget* parent = nullptr);

    const CameraFeedStatus& status() const { return m_status; }
    DialogButton* okButton() const { return m_ok; }
    QString deviceText() const;
    QString stateText() const;

    static QString deviceName(const CameraFeedStatus& status, const AppLocalizations* l10n);
    static QString stateText(const CameraFeedStatus& status, const AppLocalizations* l10n);

    QSize sizeHint() const override;

protected:
    void retranslate() override;

private:
    CameraFeedStatus m_status;
    QLabel* m_title;
    QWidget* m_stateIcon;
    QLabel* m_device;
    QLabel* m_state;
    QLabel* m_heading;
    QLabel* m_details;
    DialogButton* m_ok;
};
