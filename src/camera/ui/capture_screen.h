#pragma once

#include <qcoro/qcorotask.h>

#include "app/app_router.h"
#include "app/screen_base.h"
#include "camera/capture_session.h"

class CameraManager;
class IdleTimeoutWrapper;
class ShutterButton;
class UsbKeyShortcutWrapper;

// A screen that shoots through a capture session: the black page, the
// session, the keypad and idle wrappers around the screen's layers, and
// back, back requests and the idle time-out, which do nothing while a
// countdown or a capture runs (a time-out then starts over once it ends).
// The route never pops by itself. Each screen gives its layers, what it
// makes of a picture, where back and the idle time-out lead, and its words.
class CaptureScreen : public ScreenBase, public BackGuard, protected CaptureHost {
    Q_OBJECT
public:
    static constexpr int kIdleTimeoutMs = 180 * 1000;

    ~CaptureScreen() override;

    CaptureSession* captureSession() const { return m_capture; }
    CameraManager& cameraManager() const { return m_manager; }
    UsbKeyShortcutWrapper* keyWrapper() const { return m_keys; }
    IdleTimeoutWrapper* idleWrapper() const { return m_idle; }
    bool isCapturing() const { return m_capture->isCapturing(); }
    qint64 countdownToken() const { return m_capture->countdownToken(); }
    // A countdown or a capture runs.
    bool isBusy() const { return m_capture->isBusy(); }

    // ---- lifecycle and actions ----------------------------------------------------------
    // The saved settings, then the camera started with them.
    QCoro::Task<> initCamera();
    void loadSettings() { m_capture->loadSettings(); }
    QCoro::Task<> startCamera() { return m_capture->startCamera(); }
    void startCountdown() { m_capture->startCountdown(); }
    // The back key: the application's back request, which reaches onPopInvoked.
    void onBackKey();
    void onPopInvoked(bool didPop);
    void onIdleTimeout();
    // Never pops by itself: every back request goes to onPopInvoked.
    bool mayPop() override;

protected:
    // manager defaults to the booth's camera manager.
    CaptureScreen(CameraManager* manager, CaptureSession::Options options, QWidget* parent);

    // Wraps the screen's layers, from outside in, in the keypad wrapper (the
    // shutter its default focus, confirm counting down, Backspace a back
    // key) and the idle time-out, and fills the screen with them.
    void wrapLayers(QWidget* layers, ShutterButton* shutter);
    // The end of the screen's construction: draws it, gives the shutter the
    // focus, and once the screen is shown (aboutToStart) starts the camera
    // with the saved settings.
    void startWhenShown();
    virtual void aboutToStart() {}
    const CameraSettings& settings() const { return m_capture->settings(); }
    bool isEnglish() const;
    // The text with " (EN)" in the English locale, as the log lines have it.
    QString localized(const QString& text) const;
    // While a countdown or a capture runs: says what was refused
    // (logRefusal) and answers true.
    bool refusedWhileBusy(const QString& refusal) const;

    // Where the screen goes on a back request at rest, and on the time-out.
    virtual void leaveByBack() = 0;
    virtual void leaveOnIdle() = 0;
    // The screen's log line for a refusal ("正在倒计时或拍照中，屏蔽…").
    virtual void logRefusal(const QString& refusal) const = 0;

    // The views inside close first, then the session, which stops the camera.
    void onRelease() override;
    // The shutter takes the focus once the camera is ready.
    void cameraReady(CameraAdapter* adapter) override;
    void restartIdleTimeout() override;

private:
    CameraManager& m_manager;
    CaptureSession* m_capture = nullptr;
    UsbKeyShortcutWrapper* m_keys = nullptr;
    IdleTimeoutWrapper* m_idle = nullptr;
    ShutterButton* m_shutter = nullptr;
};
