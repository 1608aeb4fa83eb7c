#pragma once

#include <optional>

#include "console/ui/console_alert.h"

class ConsoleButton;
class DialogRoute;
class OverlayHost;
class QLabel;
class QProgressBar;

// Downloads one event's photo archive of one type, shows the progress while
// it streams in, then where it was saved (and can show it in the file
// manager), or why it failed. The download starts when the dialog opens and
// cannot be cancelled; the dialog closes by "确定"/"OK" only.
class ActivityArchiveDownloadDialog : public ConsoleAlert {
    Q_OBJECT
public:
    enum class View { downloading, done, failed };

    ActivityArchiveDownloadDialog(qint64 productId, int imageType, QString typeLabel, QWidget* parent = nullptr);

    // Shows the dialog on host: no barrier tap closes it, nor the back key
    // while it downloads.
    static DialogRoute* show(OverlayHost* host, qint64 productId, int imageType, const QString& typeLabel);

    void onDownloadProgress(qint64 received, qint64 total);
    // Shows the saved file in the file manager, the kiosk window stepping
    // aside for it; the dialog stays open.
    QCoro::Task<> revealInExplorer();

    View view() const;
    double progress() const { return m_progress; }
    QString statusText() const { return m_statusText; }
    std::optional<QString> savedPath() const { return m_savedPath; }
    std::optional<QString> errorText() const { return m_errorText; }
    QProgressBar* progressBar() const { return m_bar; }
    ConsoleButton* revealButton() const { return m_revealButton; }
    ConsoleButton* okButton() const { return m_okButton; }

protected:
    void retranslate() override;
    void rebuild() override;

private:
    QCoro::Task<> download();

    qint64 m_productId;
    int m_imageType;
    QString m_typeLabel;
    double m_progress = 0;
    QString m_statusText;
    std::optional<QString> m_savedPath;
    std::optional<QString> m_errorText;
    bool m_started = false;

    QProgressBar* m_bar;
    QLabel* m_status;
    QLabel* m_savedIntro;
    QWidget* m_savedHint;
    QLabel* m_error;
    ConsoleButton* m_revealButton;
    ConsoleButton* m_okButton;
};
