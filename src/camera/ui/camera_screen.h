#pragma once

#include <memory>
#include <optional>

#include <QPointer>
#include <qcoro/qcorotask.h>

#include "app/app_router.h"
#include "app/screen_base.h"
#include "camera/camera_adapter.h"
#include "camera/camera_settings.h"
#include "camera/ui/camera_settings_overlay.h"

class CameraBackdrop;
class CameraCropOverlay;
class CameraErrorOverlay;
class CameraManager;
class CameraPreviewView;
class CountdownLayer;
class FlashLayer;
class IdleTimeoutWrapper;
class ProcessingVeil;
class ShutterButton;
class ShutterColumn;
class UsbKeyShortcutWrapper;
class WeddingProvider;

// The single-photo capture screen of the AI portrait ("/camera"): the live
// preview behind the square viewfinder, the shutter on the right edge, the
// countdown and the capture that hands the photo to the session and opens
// "/confirm", the operator's settings bar while the camera is ready, and the
// error dialog while there is none. Back, the viewfinder's close and 180 s
// without a tap or a key return to "/home"; while a countdown or a capture
// runs they do nothing. The route never pops by itself.
class CameraScreen : public ScreenBase, public BackGuard, public CameraSettingsHost {
    Q_OBJECT
public:
    static constexpr int kIdleTimeoutMs = 180 * 1000;
    static constexpr int kFlashMs = 50;

    // manager defaults to the booth's camera manager.
    explicit CameraScreen(QWidget* parent = nullptr, CameraManager* manager = nullptr);
    ~CameraScreen() override;

    // ---- state --------------------------------------------------------------------------
    int remainingSeconds() const { return m_remainingSeconds; }
    int countdownDuration() const override { return m_countdownDuration; }
    bool showFlash() const { return m_showFlash; }
    bool isCapturing() const { return m_isCapturing; }
    qint64 countdownToken() const { return m_countdownToken; }
    bool settingsPanelOpen() const override { return m_settingsPanelOpen; }
    ConfigMenu openMenu() const override { return m_openMenu; }
    int previewQuarterTurns() const { return m_previewQuarterTurns; }
    bool previewMirrored() const override { return m_previewMirrored; }
    bool captureMirrored() const override { return m_captureMirrored; }
    bool isFrontCamera() const { return m_isFrontCamera; }
    double cameraZoom() const { return m_cameraZoom; }
    std::optional<int> resolutionWidth() const { return m_resolutionWidth; }
    std::optional<int> resolutionHeight() const { return m_resolutionHeight; }
    double cameraExposure() const { return m_cameraExposure; }
    CameraAdapter* listenedAdapter() const { return m_listenedAdapter; }
    CameraAdapter* activeAdapter() const override;
    // Counting: one second or more still to go.
    bool isCounting() const { return m_remainingSeconds >= 1; }

    // ---- views --------------------------------------------------------------------------
    CameraPreviewView* preview() const { return m_preview; }
    CameraCropOverlay* cropOverlay() const { return m_cropOverlay; }
    CameraErrorOverlay* errorOverlay() const { return m_errorOverlay; }
    CameraSettingsOverlay* settingsOverlay() const { return m_settingsOverlay; }
    ShutterButton* shutter() const { return m_shutter; }
    CountdownLayer* countdownLayer() const { return m_countdownLayer; }
    FlashLayer* flashLayer() const { return m_flashLayer; }
    ProcessingVeil* processingLayer() const { return m_processingLayer; }
    UsbKeyShortcutWrapper* keyWrapper() const { return m_keys; }
    IdleTimeoutWrapper* idleWrapper() const { return m_idle; }
    CameraBackdrop* backdrop() const { return m_backdrop; }
    // The viewfinder's aspect ratio for the adapter and quarter turns now.
    double viewfinderAspectRatio() const;

    // ---- lifecycle ----------------------------------------------------------------------
    QCoro::Task<> initCamera();
    void loadSettings();
    QCoro::Task<> startCamera();
    QCoro::Task<> restoreAdapterSettings(std::shared_ptr<CameraAdapter> adapter);

    // ---- handlers -----------------------------------------------------------------------
    void onBackKey();
    void onPopInvoked(bool didPop);
    void onIdleTimeout();
    void onCropOverlayClose();
    void retryCamera();
    void leaveToHome();
    void startCountdown();
    QCoro::Task<> takePhoto();

    // ---- the settings bar's setters -----------------------------------------------------
    void onCountdownChanged(int seconds) override;
    void rotatePreview() override;
    void togglePreviewMirror() override;
    void toggleCaptureMirror() override;
    void setSettingsPanel(bool open, ConfigMenu menu) override;

    // Never pops by itself: every back request goes to onPopInvoked.
    bool mayPop() override;

protected:
    void rebuild() override;
    void onRelease() override;

private:
    friend struct CameraScreenTestAccess;

    QCoro::Task<> countdownStep(qint64 token);
    void onAdapterChanged();
    void listenTo(CameraAdapter* adapter);
    bool isBusy() const { return isCounting() || m_isCapturing; }
    // A countdown or capture ended: an idle time-out it swallowed starts over.
    void busyEnded();
    bool isEnglish() const;
    QString localized(const QString& text) const;
    WeddingProvider* wedding() const;
    void goHome(bool resetSession);

    CameraManager& m_manager;
    CameraSettingsStore m_settings;

    int m_remainingSeconds = 0;
    int m_countdownDuration = 3;
    bool m_showFlash = false;
    bool m_isCapturing = false;
    qint64 m_countdownToken = 0;
    bool m_settingsPanelOpen = false;
    ConfigMenu m_openMenu = ConfigMenu::none;
    int m_previewQuarterTurns = 0;
    bool m_previewMirrored = false;
    bool m_captureMirrored = false;
    bool m_isFrontCamera = false;
    double m_cameraZoom = 0.0;
    std::optional<int> m_resolutionWidth;
    std::optional<int> m_resolutionHeight;
    double m_cameraExposure = 0.0;
    QPointer<CameraAdapter> m_listenedAdapter;
    QMetaObject::Connection m_adapterConnection;
    bool m_idleSwallowed = false;

    UsbKeyShortcutWrapper* m_keys = nullptr;
    IdleTimeoutWrapper* m_idle = nullptr;
    QWidget* m_content = nullptr;
    CameraBackdrop* m_backdrop = nullptr;
    CameraPreviewView* m_preview = nullptr;
    CameraCropOverlay* m_cropOverlay = nullptr;
    CameraErrorOverlay* m_errorOverlay = nullptr;
    FlashLayer* m_flashLayer = nullptr;
    CountdownLayer* m_countdownLayer = nullptr;
    ProcessingVeil* m_processingLayer = nullptr;
    CameraSettingsOverlay* m_settingsOverlay = nullptr;
    ShutterColumn* m_shutterColumn = nullptr;
    ShutterButton* m_shutter = nullptr;
};
