#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QPointer>
#include <qcoro/qcorotask.h>

#include "app/shared_enums.h"
#include "camera/ui/capture_screen.h"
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
class MultiGridProvider;
class ProcessingVeil;
class QLabel;
class RoundIconButton;
class ShutterButton;
class ShutterColumn;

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
class MultiGridCameraScreen : public CaptureScreen {
    Q_OBJECT
public:
    static constexpr int kFlashMs = 80;

    // manager defaults to the booth's camera manager.
    explicit MultiGridCameraScreen(QWidget* parent = nullptr, CameraManager* manager = nullptr);
    ~MultiGridCameraScreen() override;

    // How the full-quality photo of a shot is made; tests hold it back.
    using HdRunner =
        std::function<QCoro::Task<>(MultiGridProvider*, int, QByteArray, ShotGeometry)>;
    static void setHdRunnerForTests(HdRunner runner);

    // ---- state --------------------------------------------------------------------------
    bool isFlashing() const { return captureSession()->isFlashing(); }
    bool isSettingsOpen() const { return m_isSettingsOpen; }
    MultiGridConfigMenu openMenu() const { return m_openMenu; }
    std::optional<QString> openDslrKey() const { return m_openDslrKey; }
    int countdownRemaining() const { return captureSession()->remainingSeconds(); }
    int countdownDuration() const { return settings().countdownDuration; }
    int quarterTurns() const { return settings().previewQuarterTurns; }
    bool previewMirrored() const { return settings().previewMirrored; }
    bool captureMirrored() const { return settings().captureMirrored; }
    bool isFrontCamera() const { return settings().isFrontCamera; }
    double zoomLevel() const { return settings().cameraZoom; }
    std::optional<int> resolutionWidth() const { return settings().resolutionWidth; }
    std::optional<int> resolutionHeight() const { return settings().resolutionHeight; }
    double exposureValue() const { return settings().cameraExposure; }
    // The active adapter while the camera is ready, else null.
    CameraAdapter* activeAdapter() const { return captureSession()->activeAdapter(); }
    MultiGridProvider* provider() const;
    // Width over height of the preview as shown, for the adapter and turns.
    double previewAspectRatio() const { return captureSession()->viewfinderAspect(); }

    // ---- views --------------------------------------------------------------------------
    CameraPreviewView* preview() const { return m_preview; }
    CaptureCropOverlay* cropOverlay() const { return m_cropOverlay; }
    CaptureProgressStrip* progressStrip() const { return m_progress; }
    CaptureSettingsPanel* settingsPanel() const { return m_settingsPanel; }
    ShutterButton* shutter() const { return m_shutter; }
    RoundIconButton* closeButton() const { return m_close; }
    CountdownLayer* countdownLayer() const { return m_countdownLayer; }
    FlashLayer* flashLayer() const { return m_flashLayer; }
    ProcessingVeil* processingLayer() const { return m_processingLayer; }
    QLabel* cameraNotice() const { return m_notice; }
    QLabel* noTemplateLabel() const { return m_noTemplate; }
    CameraBackdrop* backdrop() const { return m_backdrop; }

    // ---- lifecycle and actions ----------------------------------------------------------
    QCoro::Task<> init() { return initCamera(); }
    QCoro::Task<> capture() { return captureSession()->capture(); }
    void leaveToTemplates();
    void retake(int index);

    // ---- the settings panel's changes ---------------------------------------------------
    void toggleSettings();
    void closeSettings();
    // Opens the menu's pop-up, or closes it when it is the open one.
    void toggleMenu(MultiGridConfigMenu menu);
    void openDslr(const QString& key);
    void togglePreviewMirror() { captureSession()->togglePreviewMirror(); }
    void toggleCaptureMirror() { captureSession()->toggleCaptureMirror(); }
    void rotatePreview() { captureSession()->rotatePreview(); }
    void setCountdownSeconds(double value);
    QCoro::Task<> applyZoom(double value);
    QCoro::Task<> applyExposure(double value);
    QCoro::Task<> chooseResolution(QString option);
    QCoro::Task<> chooseDslrOption(QString key, QString option);

protected:
    void rebuild() override;
    void resizeEvent(QResizeEvent* event) override;

    void aboutToStart() override;
    void leaveByBack() override { leaveToTemplates(); }
    // The time-out ends the strip and goes home.
    void leaveOnIdle() override;
    void logRefusal(const QString& refusal) const override;

    // ---- the capture session's host -----------------------------------------------------
    // The camera ready, a template selected and a slot still empty.
    bool mayShoot() const override;
    // The shot's thumbnail now, stored at the cursor; its full-quality photo
    // in the background. A full strip goes on to the review.
    QCoro::Task<ShotOutcome> takeInPicture(QByteArray picture) override;
    void settingsUnreadable(const QString& error) override;
    void settingsNotRestored(const QString& error) override;
    void pictureMissing() override;
    void captureCrashed(const QString& error) override;

private:
    void placeChrome();

    QPointer<MultiGridProvider> m_provider;

    bool m_isSettingsOpen = false;
    MultiGridConfigMenu m_openMenu = MultiGridConfigMenu::none;
    std::optional<QString> m_openDslrKey;

    QWidget* m_content = nullptr;
    CameraBackdrop* m_backdrop = nullptr;
    CameraPreviewView* m_preview = nullptr;
    CaptureCropOverlay* m_cropOverlay = nullptr;
    QLabel* m_noTemplate = nullptr;
    CountdownLayer* m_countdownLayer = nullptr;
    FlashLayer* m_flashLayer = nullptr;
    ProcessingVeil* m_processingLayer = nullptr;
    QWidget* m_chrome = nullptr;
    CaptureProgressStrip* m_progress = nullptr;
    QWidget* m_progressPanel = nullptr;
    ShutterColumn* m_shutterColumn = nullptr;
    ShutterButton* m_shutter = nullptr;
    RoundIconButton* m_close = nullptr;
    QLabel* m_notice = nullptr;
    CaptureSettingsPanel* m_settingsPanel = nullptr;
};
