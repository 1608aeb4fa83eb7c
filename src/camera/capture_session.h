#pragma once

#include <memory>
#include <optional>
#include <utility>

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include "camera/camera_settings.h"

class CameraAdapter;
class CameraManager;
class ClockTimer;

// What became of a picture the camera brought.
enum class ShotOutcome {
    // Nothing kept: the guest is back at the live preview.
    dropped,
    // Kept, and the screen shoots again.
    kept,
    // The photo went on with the next screen: the session stays capturing
    // beneath it, so the covered screen's back, close and idle time-out
    // stay inert there.
    handedOver,
};

// What a capture screen decides and says while its session runs: the
// session owns the sequence, the screen what it makes of a picture and
// the words of its log lines.
class CaptureHost {
public:
    virtual ~CaptureHost() = default;

    // Beyond the session's own rules (nothing running, a camera for the
    // capture): whether a countdown or a capture may begin now.
    virtual bool mayShoot() const { return true; }
    // The camera has started; its saved settings are restored next.
    virtual void cameraReady(CameraAdapter* adapter) = 0;
    // The picture the camera brought, turned into the screen's photo.
    // Exceptions are the session's to report (captureCrashed).
    virtual QCoro::Task<ShotOutcome> takeInPicture(QByteArray picture) = 0;
    // An idle time-out that fell due in a countdown or a capture starts over.
    virtual void restartIdleTimeout() = 0;

    // What the screen's log says of the steps: the saved settings could
    // not be read (the defaults stay), an exposure goes back to the camera,
    // a restore failed (the rest of it is skipped), a capture begins.
    virtual void settingsUnreadable(const QString& error) = 0;
    virtual void restoringExposure(double) {}
    virtual void settingsNotRestored(const QString& error) = 0;
    virtual void captureBeginning() {}
    // The camera brought no picture (a DSLR time-out, an SDK error). Also
    // called after the screen has closed; the screen decides what it still
    // says then.
    virtual void pictureMissing() = 0;
    virtual void captureCrashed(const QString& error) = 0;
};

// The capture machinery of a camera screen: the saved camera settings, the
// camera's start with them and its stop, the countdown of whole seconds on
// the booth's clock, the capture with its flash and busy state, and the
// idle time-out held back while either runs. One changed() signal; nothing
// changes once closed. UI thread only.
class CaptureSession : public QObject {
    Q_OBJECT
public:
    struct Options {
        int flashMs = 50;
        // The DSLR and the photo printers share the USB bus: no print task
        // is pulled while a capture of this session runs.
        bool holdsPrintPoller = false;
        // A countdown counts as running from the press until its capture
        // begins, also one of 0 s, which shows no digit.
        bool busyFromPress = false;
    };

    CaptureSession(CameraManager& manager, CaptureHost& host, Options options,
                   QObject* parent = nullptr);
    ~CaptureSession() override;

    CameraManager& cameraManager() const { return m_manager; }
    bool isOpen() const { return m_open; }
    // The screen is going: nothing changes any more, a pending flash is
    // dropped and the camera is stopped (not waited for).
    void close();

    // ---- settings -----------------------------------------------------------------------
    const CameraSettings& settings() const { return m_settings; }
    // The saved settings; unreadable ones leave the defaults (settingsUnreadable).
    void loadSettings();
    void rotatePreview();
    void togglePreviewMirror();
    void toggleCaptureMirror();
    void setCountdownDuration(int seconds);
    // What the screen applied to the camera itself, kept and saved.
    void saveZoom(double zoom);
    void saveExposure(double exposure);
    void saveResolution(int width, int height);
    void saveDslrConfig(const QString& key, const QString& value);

    // ---- camera -------------------------------------------------------------------------
    // Starts the camera with the saved settings; once it is ready, the
    // saved zoom, exposure (built-in camera only) and DSLR properties go
    // back to it.
    QCoro::Task<> startCamera();
    // The active adapter while the camera is ready, else null.
    CameraAdapter* activeAdapter() const;
    // Width over height of the preview as displayed, for the adapter and turns.
    double viewfinderAspect() const;

    // ---- countdown and capture ----------------------------------------------------------
    int remainingSeconds() const { return m_remainingSeconds; }
    qint64 countdownToken() const { return m_countdownToken; }
    // One second or more still to go.
    bool isCounting() const { return m_remainingSeconds >= 1; }
    bool isCapturing() const { return m_capturing; }
    bool isFlashing() const { return m_flashing; }
    bool isBusy() const;
    void startCountdown();
    // One picture through the camera, given to the host; nothing at all
    // while a capture runs, without a ready camera, or when the host refuses.
    QCoro::Task<> capture();

    // ---- idle ---------------------------------------------------------------------------
    // True while a countdown or a capture runs: the time-out is held back
    // and starts over (restartIdleTimeout) once the run is over.
    bool holdIdleTimeout();

signals:
    void changed();

private:
    friend struct CaptureSessionTestAccess;

    QCoro::Task<> countdownStep(qint64 token);
    QCoro::Task<> restoreSettings(std::shared_ptr<CameraAdapter> adapter);
    void endCapture();
    void busyEnded();
    template <typename T, typename U>
    void update(T& field, U&& value) {
        if (!m_open) return;
        field = std::forward<U>(value);
        emit changed();
    }

    CameraManager& m_manager;
    CaptureHost& m_host;
    const Options m_options;
    CameraSettingsStore m_store;
    CameraSettings m_settings;
    bool m_open = true;

    int m_remainingSeconds = 0;
    qint64 m_countdownToken = 0;
    bool m_countdownRunning = false;
    bool m_capturing = false;
    bool m_flashing = false;
    QPointer<ClockTimer> m_flashTimer;
    bool m_idleHeld = false;
};
