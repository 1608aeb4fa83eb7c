#pragma once

#include <memory>
#include <optional>

#include <QPointer>
#include <qcoro/qcorotask.h>

#include "camera/camera_adapter.h"
#include "camera/ui/camera_settings_overlay.h"
#include "camera/ui/capture_screen.h"

class CameraBackdrop;
class CameraCropOverlay;
class CameraErrorOverlay;
class CameraPreviewView;
class CountdownLayer;
class FlashLayer;
class ProcessingVeil;
class ShutterButton;
class ShutterColumn;
class WeddingProvider;

// The single-photo capture screen of the AI portrait ("/camera"): the live
// preview behind the square viewfinder, the shutter on the right edge, the
// countdown and the capture that hands the photo to the session and opens
// "/confirm", the operator's settings bar while the camera is ready, and the
// error dialog while there is none. Back, the viewfinder's close and 180 s
// without a tap or a key return to "/home"; while a countdown or a capture
// runs they do nothing. The route never pops by itself.
class CameraScreen : public CaptureScreen, public CameraSettingsHost {
    Q_OBJECT
public:
    static constexpr int kFlashMs = 50;

    // manager defaults to the booth's camera manager.
    explicit CameraScreen(QWidget* parent = nullptr, CameraManager* manager = nullptr);
    ~CameraScreen() override;

    // ---- state --------------------------------------------------------------------------
    int remainingSeconds() const { return captureSession()->remainingSeconds(); }
    int countdownDuration() const override { return settings().countdownDuration; }
    bool showFlash() const { return captureSession()->isFlashing(); }
    bool settingsPanelOpen() const override { return m_settingsPanelOpen; }
    ConfigMenu openMenu() const override { return m_openMenu; }
    int previewQuarterTurns() const { return settings().previewQuarterTurns; }
    bool previewMirrored() const override { return settings().previewMirrored; }
    bool captureMirrored() const override { return settings().captureMirrored; }
    bool isFrontCamera() const { return settings().isFrontCamera; }
    double cameraZoom() const { return settings().cameraZoom; }
    std::optional<int> resolutionWidth() const { return settings().resolutionWidth; }
    std::optional<int> resolutionHeight() const { return settings().resolutionHeight; }
    double cameraExposure() const { return settings().cameraExposure; }
    CameraAdapter* listenedAdapter() const { return m_listenedAdapter; }
    CameraAdapter* activeAdapter() const override { return captureSession()->activeAdapter(); }
    // Counting: one second or more still to go.
    bool isCounting() const { return captureSession()->isCounting(); }

    // ---- views --------------------------------------------------------------------------
    CameraPreviewView* preview() const { return m_preview; }
    CameraCropOverlay* cropOverlay() const { return m_cropOverlay; }
    CameraErrorOverlay* errorOverlay() const { return m_errorOverlay; }
    CameraSettingsOverlay* settingsOverlay() const { return m_settingsOverlay; }
    ShutterButton* shutter() const { return m_shutter; }
    CountdownLayer* countdownLayer() const { return m_countdownLayer; }
    FlashLayer* flashLayer() const { return m_flashLayer; }
    ProcessingVeil* processingLayer() const { return m_processingLayer; }
    CameraBackdrop* backdrop() const { return m_backdrop; }
    // The viewfinder's aspect ratio for the adapter and quarter turns now.
    double viewfinderAspectRatio() const { return captureSession()->viewfinderAspect(); }

    // ---- handlers -----------------------------------------------------------------------
    void onCropOverlayClose();
    void retryCamera();
    void leaveToHome();
    QCoro::Task<> takePhoto() { return captureSession()->capture(); }

    // ---- the settings bar's setters -----------------------------------------------------
    void onCountdownChanged(int seconds) override {
        captureSession()->setCountdownDuration(seconds);
    }
    void rotatePreview() override { captureSession()->rotatePreview(); }
    void togglePreviewMirror() override { captureSession()->togglePreviewMirror(); }
    void toggleCaptureMirror() override { captureSession()->toggleCaptureMirror(); }
    void setSettingsPanel(bool open, ConfigMenu menu) override;

protected:
    void rebuild() override;
    void onRelease() override;

    // Back and the time-out reset the photo session and go home.
    void leaveByBack() override { goHome(true); }
    void leaveOnIdle() override { goHome(true); }
    void logRefusal(const QString& refusal) const override;

    // ---- the capture session's host -----------------------------------------------------
    void cameraReady(CameraAdapter* adapter) override;
    // Crops the picture to what the preview showed, hands it to the photo
    // session and opens "/confirm".
    QCoro::Task<ShotOutcome> takeInPicture(QByteArray picture) override;
    void settingsUnreadable(const QString& error) override;
    void restoringExposure(double exposure) override;
    void settingsNotRestored(const QString& error) override;
    void captureBeginning() override;
    void pictureMissing() override;
    void captureCrashed(const QString& error) override;

private:
    void onAdapterChanged();
    void listenTo(CameraAdapter* adapter);
    WeddingProvider* wedding() const;
    void goHome(bool resetSession);

    bool m_settingsPanelOpen = false;
    ConfigMenu m_openMenu = ConfigMenu::none;
    QPointer<CameraAdapter> m_listenedAdapter;
    QMetaObject::Connection m_adapterConnection;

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
