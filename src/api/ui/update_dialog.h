#pragma once

#include <functional>

#include <QImage>
#include <QUrl>

#include "api/update_info.h"
#include "app/screen_base.h"

class QLabel;
class QScrollArea;
class UpdateDialogButton;

// The announcement of a newer build: a card over a blurred backdrop with the
// version, the release notes and "立即更新" (plus "以后再说" unless the
// update is forced). Its texts are Chinese in both locales.
//
// It fills the widget it is placed in (the overlay layer of the main window).
// It asks to be closed through closeRequested(): by "以后再说", a tap on the
// backdrop or the back action, none of which closes a forced update.
class UpdateDialog : public ScreenBase {
    Q_OBJECT
public:
    // What the kiosk window provides so the browser is not hidden behind the
    // always-on-top full-screen window. Set once at start-up by the shell.
    struct LaunchHooks {
        // Lowers always-on-top and minimises the kiosk window.
        std::function<void()> leaveKiosk;
        // Puts the kiosk back (used when the address could not be opened).
        std::function<void()> restoreKiosk;
        // Opens the address in the system's application; default: the desktop's.
        std::function<bool(const QUrl&)> openUrl;
    };
    static void setLaunchHooks(LaunchHooks hooks);

    explicit UpdateDialog(UpdateInfo info, QWidget* parent = nullptr);

    const UpdateInfo& info() const { return m_info; }
    bool isDismissible() const { return !m_info.forceUpdate; }
    UpdateDialogButton* updateButton() const { return m_updateButton; }
    // Null for a forced update.
    UpdateDialogButton* laterButton() const { return m_laterButton; }
    QWidget* card() const { return m_card; }
    QString notesText() const;

    // "立即更新": opens the download address when it is an https address with
    // a host; anything else is logged and ignored. The dialog stays open.
    void startUpdate();

    // The release notes shown when the backend sends none.
    static QString defaultNotes();
    // Whether the update dialog may open this download address.
    static bool isAllowedDownloadUrl(const QUrl& url);

signals:
    void closeRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void requestClose();
    void captureBackdrop();
    void placeCard();

    UpdateInfo m_info;
    QWidget* m_card = nullptr;
    UpdateDialogButton* m_updateButton = nullptr;
    UpdateDialogButton* m_laterButton = nullptr;
    QImage m_backdrop;
};
