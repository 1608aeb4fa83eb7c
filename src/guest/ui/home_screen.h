#pragma once

#include <array>
#include <optional>

#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include "app/app_router.h"
#include "app/json.h"
#include "app/screen_base.h"

class BreathingBackground;
class CameraStatusFeed;
class GradientText;
class HomePanel;
class HomeStatusBar;
class InactiveChip;
class ModeTile;
class QLabel;
class QVariantAnimation;
class QVBoxLayout;
class ScaledLabel;
class UsbKeyShortcutWrapper;
class WeddingProvider;

// "/home": where a guest picks a mode once the booth is logged in for an
// event. The event's picture breathes slowly behind the mode tiles; the
// panel holds the tiles, the camera and printer status bar and the footer.
// Driven by touch or by a USB remote: F1 opens the remembered mode, Escape
// and Backspace step through the tiles, the arrows move the focus, Enter
// opens the focused tile. The screen cannot be popped: a refused pop asks
// whether to leave the booth.
class HomeScreen : public ScreenBase, public BackGuard {
    Q_OBJECT
public:
    static constexpr int kModeCount = 5;
    static constexpr int kCompactBelow = 720;
    static constexpr int kPanelWidth = 480;
    static constexpr int kBreathingMs = 20000;
    static constexpr int kPermissionDelayMs = 1500;
    static inline const QString kFocusKey = QStringLiteral("last_home_focus_index");
    static inline const QString kDefaultBackground =
        QStringLiteral("assets/images/default_home_bg.jpg");
    static inline const QString kLogo = QStringLiteral("assets/logo_vantor_v2.png");

    HomeScreen(bool fromLogin, bool showUvcDialog, QWidget* parent = nullptr,
               CameraStatusFeed* camera = nullptr);
    ~HomeScreen() override;

    bool fromLogin() const { return m_fromLogin; }
    bool showUvcDialog() const { return m_showUvcDialog; }
    int focusIndex() const { return m_focusIndex; }
    QString versionText() const { return m_versionText; }
    QString footerText() const;
    bool isCompact() const { return m_compact; }
    bool eventActive() const { return m_eventActive; }
    // The event picture's address, or none when the default one shows.
    std::optional<QString> backgroundUrl() const { return m_backgroundUrl; }
    bool showsDefaultBackground() const { return m_showsDefault; }

    // Whether the event of an authorisation record counts as running.
    static bool isEventActive(const std::optional<Json>& record);
    // The event picture's address in an authorisation record, before fixUrl.
    static std::optional<QString> mainImageUrl(const std::optional<Json>& record);

    void restoreFocusIndex();
    void focusTileAtIndex();
    void saveFocusIndex();
    void focusNextTile();
    void openModeTile();
    void startAiCamera();
    void startPhotobooth();
    void startOfflineMode();
    void showExitDialog();

    ModeTile* tile(int index) const;
    HomeStatusBar* statusBar() const { return m_statusBar; }
    UsbKeyShortcutWrapper* keyWrapper() const { return m_wrapper; }
    BreathingBackground* background() const { return m_background; }
    HomePanel* panel() const { return m_panel; }
    double panelScale() const { return m_panelScale; }

    bool mayPop() override;

protected:
    void rebuild() override;
    void retranslate() override;
    void onRelease() override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    WeddingProvider* wedding() const;
    void buildPanel();
    void startBreathing();
    void layoutScreen();
    void fitPanel();
    void refreshBackdrop();
    void onTileActivated(int index);
    void onSessionChanged();
    QCoro::Task<> loadBackground(QString url);
    void showPicture(const QImage& picture, bool isDefault);

    bool m_fromLogin;
    bool m_showUvcDialog;
    int m_focusIndex = 0;
    // The first focus waits for home to show: a screen pushed over it in
    // the same turn keeps the keys.
    bool m_focusOnShow = false;
    QString m_versionText;
    bool m_compact = false;
    bool m_eventActive = true;
    std::optional<QString> m_backgroundUrl;
    bool m_showsDefault = true;
    double m_panelScale = 1.0;

    QPointer<WeddingProvider> m_wedding;
    UsbKeyShortcutWrapper* m_wrapper = nullptr;
    QWidget* m_content = nullptr;
    BreathingBackground* m_background = nullptr;
    QLabel* m_logo = nullptr;
    InactiveChip* m_headerChip = nullptr;
    QWidget* m_heroTitles = nullptr;
    QLabel* m_heroMeet = nullptr;
    GradientText* m_heroBetter = nullptr;
    QLabel* m_heroTagline = nullptr;
    HomePanel* m_panel = nullptr;
    QWidget* m_column = nullptr;
    QVBoxLayout* m_columnLayout = nullptr;
    ScaledLabel* m_panelMeet = nullptr;
    GradientText* m_panelBetter = nullptr;
    QWidget* m_banner = nullptr;
    InactiveChip* m_bannerChip = nullptr;
    ScaledLabel* m_bannerText = nullptr;
    ScaledLabel* m_systemReady = nullptr;
    ScaledLabel* m_chooseMode = nullptr;
    std::array<ModeTile*, kModeCount> m_tiles{};
    QWidget* m_smallRow = nullptr;
    HomeStatusBar* m_statusBar = nullptr;
    ScaledLabel* m_footer = nullptr;
    QVariantAnimation* m_breathing = nullptr;
};
