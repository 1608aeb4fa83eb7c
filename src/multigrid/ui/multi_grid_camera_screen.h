#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QPointer>
#include <qcoro/qcorotask.h>

#include "app/app_router.h"
#include "app/screen_base.h"
#include "app/shared_enums.h"
#include "camera/camera_settings.h"
#include "multigrid/shot_image_pipeline.h"

class CameraAdapter;
class CameraBackdrop;
class CameraManager;
class CameraPreviewView;
class CaptureCropOverlay;
class CaptureProgressStrip;
class CaptureSettingsPanel;
class CountdownLayer;
class FlashLayer;
class IdleTimeoutWrapper;
class MultiGridProvider;
class QLabel;
class RoundIconButton;
class ShutterButton;
class ShutterColumn;
class UsbKeyShortcutWrapper;

// "/multi-grid/camera": one photo per slot of the selected strip template.
// The live preview fills the screen under the crop frame of the next slot;
// the shutter counts down, flashes and captures; each capture becomes a
// thumbnail at once and a full-quality photo in the background, stored in
// the slot at the cursor. The progress strip shows the slots and retakes a
// filled one; the operator's settings panel sits top left. A full strip goes
// on to "/multi-grid/review"; close and back go to "/multi-grid/templates";
// 180 s without a tap or a key go "/home". While a countdown or a capture runs, back,
// close and the idle time-out do nothing (a time-out then is re-armed once
// it ends). The route never pops by itself.
class MultiGridCameraScreen : public ScreenBase, public BackGuard {
    Q_OBJECT
public:
    static constexpr int kIdleTimeoutMs = 180 * 1000;
    static constexpr int kFlashMs = 80;

    // manager defaults to the booth's camera manager.
    explicit MultiGridCameraScreen(QWidget* parent = nullptr, CameraManager* manager = nullptr);
    ~MultiGridCameraScreen() override;

    // How the full-quality photo of a shot is made; tests hold it back.
    using HdRunner =
        std::function<QCoro::Task<>(MultiGridProvider*, int, QByteArray, ShotGeometry)>;
    static void setHdRunnerForTests(HdRunner runner);

    // ---- state --------------------------------------------------------------------------
    bool isCapturing() const { return m_isCapturing; }
    bool isFlashing() const { return m_isFlashing; }
    bool isSettingsOpen() const { return m_isSettingsOpen; }
    MultiGridConfigMenu openMenu() const { return m_openMenu; }
    std::optional<QString> openDslrKey() const { return m_openDslrKey; }
    int countdownRemaining() const { return m_countdownRemaining; }
    int countdownDuration() const { return m_countdownDuration; }
    qint64 countdownToken() const { return m_countdownToken; }
    int quarterTurns() const { return m_quarterTurns; }
    bool previewMirrored() const { return m_previewMirrored; }
    bool captureMirrored() const { return m_captureMirrored; }
    bool isFrontCamera() const { return m_isFrontCamera; }
    double zoomLevel() const { return m_zoomLevel; }
    std::optional<int> resolutionWidth() const { return m_resolutionWidth; }
    std::optional<int> resolutionHeight() const { return m_resolutionHeight; }
    double exposureValue() const { return m_exposureValue; }
    // A countdown or a capture runs.
    bool isBusy() const { return m_countdownActive || m_countdownRemaining >= 1 || m_isCapturing; }
    // The active adapter while the camera is ready, else null.
    CameraAdapter* activeAdapter() const;
    CameraManager& cameraManager() const { return m_manager; }
    MultiGridProvider* provider() const;
    // Width over height of the preview as shown, for the adapter and turns.
    double previewAspectRatio() const;

    // ---- views --------------------------------------------------------------------------
    CameraPreviewView* preview() const { return m_preview; }
    CaptureCropOverlay* cropOverlay() const { return m_cropOverlay; }
    CaptureProgressStrip* progressStrip() const { return m_progress; }
    CaptureSettingsPanel* settingsPanel() const { return m_settingsPanel; }
    ShutterButton* shutter() const { return m_shutter; }
    RoundIconButton* closeButton() const { return m_close; }
    CountdownLayer* countdownLayer() const { return m_countdownLayer; }
    FlashLayer* flashLayer() const { return m_flashLayer; }
    QWidget* processingLayer() const { return m_processingLayer; }
    QLabel* cameraNotice() const { return m_notice; }
    QLabel* noTemplateLabel() const { return m_noTemplate; }
    UsbKeyShortcutWrapper* keyWrapper() const { return m_keys; }
    IdleTimeoutWrapper* idleWrapper() const { return m_idle; }
    CameraBackdrop* backdrop() const { return m_backdrop; }

    // ---- lifecycle and actions ----------------------------------------------------------
    QCoro::Task<> init();
    void loadSettings();
    QCoro::Task<> startCamera();
    void startCountdown();
    QCoro::Task<> capture();
    void leaveToTemplates();
    void onBackKey();
    void onPopInvoked(bool didPop);
    void onIdleTimeout();
    void retake(int index);
    bool mayPop() override;

    // ---- the settings panel's changes ---------------------------------------------------
    void toggleSettings();
    void closeSettings();
    // Opens the menu's pop-up, or closes it when it is the open one.
    void toggleMenu(MultiGridConfigMenu menu);
    void openDslr(const QString& key);
    void togglePreviewMirror();
    void toggleCaptureMirror();
    void rotatePreview();
    void setCountdownSeconds(double value);
    QCoro::Task<> applyZoom(double value);
    QCoro::Task<> applyExposure(double value);
    QCoro::Task<> chooseResolution(QString option);
    QCoro::Task<> chooseDslrOption(QString key, QString option);

protected:
    void rebuild() override;
    void onRelease() override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QCoro::Task<> countdownTick(qint64 token);
    // A countdown or capture ended: a time-out it swallowed starts over.
    void busyEnded();
    void endCaptureWithoutShot();
    bool isEnglish() const;
    QString localized(const QString& text) const;
    void placeChrome();

    CameraManager& m_manager;
    CameraSettingsStore m_settings;
    QPointer<MultiGridProvider> m_provider;

    bool m_isCapturing = false;
    bool m_isFlashing = false;
    bool m_isSettingsOpen = false;
    MultiGridConfigMenu m_openMenu = MultiGridConfigMenu::none;
    std::optional<QString> m_openDslrKey;
    int m_countdownRemaining = 0;
    int m_countdownDuration = 3;
    qint64 m_countdownToken = 0;
    // From the press until the capture starts (also with a duration of 0,
    // which shows no digit).
    bool m_countdownActive = false;
    int m_quarterTurns = 0;
    bool m_previewMirrored = false;
    bool m_captureMirrored = false;
    bool m_isFrontCamera = false;
    double m_zoomLevel = 0.0;
    std::optional<int> m_resolutionWidth;
    std::optional<int> m_resolutionHeight;
    double m_exposureValue = 0.0;
    bool m_idleSwallowed = false;

    UsbKeyShortcutWrapper* m_keys = nullptr;
    IdleTimeoutWrapper* m_idle = nullptr;
    QWidget* m_content = nullptr;
    CameraBackdrop* m_backdrop = nullptr;
    CameraPreviewView* m_preview = nullptr;
    CaptureCropOverlay* m_cropOverlay = nullptr;
    QLabel* m_noTemplate = nullptr;
    CountdownLayer* m_countdownLayer = nullptr;
    FlashLayer* m_flashLayer = nullptr;
    QWidget* m_processingLayer = nullptr;
    QWidget* m_chrome = nullptr;
    CaptureProgressStrip* m_progress = nullptr;
    QWidget* m_progressPanel = nullptr;
    ShutterColumn* m_shutterColumn = nullptr;
    ShutterButton* m_shutter = nullptr;
    RoundIconButton* m_close = nullptr;
    QLabel* m_notice = nullptr;
    CaptureSettingsPanel* m_settingsPanel = nullptr;
};
