/*
 * Runs a capture screen's sequence over a CameraManager: it puts saved settings back into a
 * started camera, counts down on the clock, takes a picture and gives it to the CaptureHost. A
 * countdown ends by calling capture(), and endCapture() leads to busyEnded(), which lets a held
 * idle time-out start over. The coroutines watch the session through a QPointer, because it can be
 * destroyed while they are suspended; self has to be tested before a member is touched again.
 * Changes made through update() are dropped once m_open is false and otherwise emit changed().
 */
#include "camera/capture_session.h"

#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include "app/clock.h"
#include "app/console_print.h"
#include "app/exception_text.h"
#include "app/print_poller_gate.h"
#include "camera/camera_adapter.h"
#include "camera/camera_manager.h"
#include "camera/capture_pipeline.h"
#include "camera/channel_camera_adapters.h"
#include "camera/dslr_camera_adapter.h"

CaptureSession::CaptureSession(CameraManager& manager, CaptureHost& host, Options options,
                               QObject* parent)
    : QObject(parent), m_manager(manager), m_host(host), m_options(options) {}

CaptureSession::~CaptureSession() { close(); }

void CaptureSession::close() {
    // The destructor calls this too, so a second call has to do nothing. The flag drops first,
    // which makes update() ignore whatever still arrives.
    if (!m_open) return;
    m_open = false;
    if (m_flashTimer) {
        m_flashTimer->stop();
        delete m_flashTimer.data();
    }
    // Not waited for: the screen is going.
    m_manager.stop();
}

// ---- settings -------------------------------------------------------------------------------

void CaptureSession::loadSettings() {
    try {
        // Loaded into a local first: if load() throws, m_settings has not been touched.
        const CameraSettings loaded = m_store.load();
        update(m_settings, loaded);
    } catch (const std::exception& e) {
        m_host.settingsUnreadable(QString::fromUtf8(e.what()));
    }
}

void CaptureSession::rotatePreview() {
    // The turns stay within 0..3: from 3, (3 + 1) % 4 gives 0. After close() the member no longer
    // changes, so the save below only writes the old value again.
    update(m_settings.previewQuarterTurns, (m_settings.previewQuarterTurns + 1) % 4);
    m_store.setPreviewQuarterTurns(m_settings.previewQuarterTurns);
}

void CaptureSession::togglePreviewMirror() {
    update(m_settings.previewMirrored, !m_settings.previewMirrored);
    m_store.setPreviewMirrored(m_settings.previewMirrored);
}

void CaptureSession::toggleCaptureMirror() {
    update(m_settings.captureMirrored, !m_settings.captureMirrored);
    m_store.setCaptureMirrored(m_settings.captureMirrored);
}

void CaptureSession::setCountdownDuration(int seconds) {
    // Unlike the toggles, this saves the argument and not the member, so a call after close()
    // still reaches the store although update() ignores it.
    update(m_settings.countdownDuration, seconds);
    m_store.setCountdownDuration(seconds);
}

// A failed save keeps the new value: the camera has it already.
void CaptureSession::saveZoom(double zoom) {
    update(m_settings.cameraZoom, zoom);
    m_store.setCameraZoom(zoom);
}

void CaptureSession::saveExposure(double exposure) {
    update(m_settings.cameraExposure, exposure);
    m_store.setCameraExposure(exposure);
}

void CaptureSession::saveResolution(int width, int height) {
    if (m_open) {
        // Both fields are set before a single changed(); two update() calls would show listeners
        // the new width with the old height.
        m_settings.resolutionWidth = width;
        m_settings.resolutionHeight = height;
        emit changed();
    }
    m_store.setResolution(width, height);
}

void CaptureSession::saveDslrConfig(const QString& key, const QString& value) {
    // Not mirrored in m_settings and not signalled: restoreSettings() reads these values straight
    // from the store, key by key.
    m_store.setDslrConfig(key, value);
}

// ---- camera ---------------------------------------------------------------------------------

QCoro::Task<> CaptureSession::startCamera() {
    const QPointer<CaptureSession> self(this);
    QVariantMap options;
    options.insert(QStringLiteral("isFront"), m_settings.isFrontCamera);
    const std::optional<int> width = m_settings.resolutionWidth;
    const std::optional<int> height = m_settings.resolutionHeight;
    // A dimension without a saved value goes in as an invalid QVariant under its key, not as 0.
    options.insert(QStringLiteral("width"), width ? QVariant(*width) : QVariant());
    options.insert(QStringLiteral("height"), height ? QVariant(*height) : QVariant());
    options.insert(QStringLiteral("enableLiveView"), true);
    CameraManager* manager = &m_manager;
    QCoro::Task<bool> starting = manager->start(options);
    const bool ready = co_await starting;
    // The order matters: m_open is a member and may be read only after self has shown that the
    // session still exists.
    if (!ready || !self || !m_open) co_return;
    const std::shared_ptr<CameraAdapter> adapter = manager->status().adapter;
    m_host.cameraReady(adapter.get());
    // cameraReady() runs the screen's code, which may close the session; nothing is restored then.
    if (!m_open) co_return;
    QCoro::Task<> restoring = restoreSettings(adapter);
    co_await restoring;
}

// The adapter is taken by value so that the coroutine frame keeps its own share of it across the
// awaits, even if the manager lets go of it meanwhile.
QCoro::Task<> CaptureSession::restoreSettings(std::shared_ptr<CameraAdapter> adapter) {
    if (!adapter) co_return;
    const QPointer<CaptureSession> self(this);
    auto alive = [&self] { return self && self->m_open; };
    QString failure;
    bool failed = false;
    try {
        const double zoom = m_settings.cameraZoom;
        const double exposure = m_settings.cameraExposure;
        // A saved zoom of 0 counts as nothing to restore, as does an exposure of 0 below.
        if (zoom > 0) {
            QCoro::Task<> zooming = adapter->setZoom(zoom);
            co_await zooming;
            if (!alive()) co_return;
        }
        // Only the built-in camera takes an exposure at start.
        if (exposure != 0 && dynamic_cast<InternalCameraAdapter*>(adapter.get())) {
            m_host.restoringExposure(exposure);
            QCoro::Task<> exposing = adapter->setExposure(exposure);
            co_await exposing;
            if (!alive()) co_return;
        }
        if (dynamic_cast<DslrCameraAdapter*>(adapter.get())) {
            const QStringList keys = adapter->configKeys();
            for (const QString& key : keys) {
                const std::optional<QString> value = m_store.dslrConfig(key);
                if (!value || value->isEmpty()) continue;
                QCoro::Task<> setting = adapter->setConfigValue(key, *value);
                co_await setting;
                if (!alive()) co_return;
            }
        }
    } catch (...) {
        failed = true;
        failure = exceptionText(std::current_exception());
    }
    // Only self is tested here, not m_open: a failure is still reported when the session was
    // closed during the restore, while changed() needs it open.
    if (!self) co_return;
    // The rest of the restore is skipped; the camera stays usable.
    if (failed) m_host.settingsNotRestored(failure);
    if (m_open) emit changed();
}

CameraAdapter* CaptureSession::activeAdapter() const {
    // The returned pointer is borrowed: the share held by this local status ends on return, so
    // callers must not keep the pointer beyond the manager's own use of the adapter.
    const CameraStatus status = m_manager.status();
    return status.state == CameraState::ready ? status.adapter.get() : nullptr;
}

double CaptureSession::viewfinderAspect() const {
    return CapturePipeline::viewfinderAspect(m_manager.status().adapter.get(),
                                             m_settings.previewQuarterTurns);
}

// ---- countdown and capture ------------------------------------------------------------------

bool CaptureSession::isBusy() const {
    // With a countdown of 0 s m_remainingSeconds is 0 from the press on, yet countdownStep() still
    // waits one second before the capture. m_countdownRunning covers that gap when busyFromPress
    // is set.
    return isCounting() || m_capturing || (m_options.busyFromPress && m_countdownRunning);
}

void CaptureSession::startCountdown() {
    if (!m_open || isBusy() || !m_host.mayShoot()) return;
    // The start time in milliseconds identifies the run: a step whose token no longer matches
    // m_countdownToken stops, so a newer run displaces an older one.
    const qint64 token = Clock::instance().nowMillis();
    m_countdownToken = token;
    m_countdownRunning = true;
    update(m_remainingSeconds, m_settings.countdownDuration);
    // The returned Task can be dropped, since a QCoro coroutine starts at once and runs on without
    // its Task.
    countdownStep(token);
}

QCoro::Task<> CaptureSession::countdownStep(qint64 token) {
    const QPointer<CaptureSession> self(this);
    for (;;) {
        // Each round waits first and counts afterwards. From 3, the waits end with 2, then 1, then
        // 0 and the capture, so the picture is taken three seconds after the press.
        QCoro::Task<> waiting = Clock::instance().sleep(1000);
        co_await waiting;
        if (!self || !m_open) co_return;
        if (token != m_countdownToken) {
            debugPrint(QStringLiteral("[Countdown] 令牌已失效，终止老旧倒计时递归。"));
            co_return;
        }
        if (m_remainingSeconds <= 1) {
            m_countdownRunning = false;
            update(m_remainingSeconds, 0);
            // capture() runs synchronously up to its first suspension, so an accepted capture has
            // already set m_capturing when busyEnded() asks isBusy().
            capture();
            // A refused capture ends the run here; a capture ends it itself.
            if (self) busyEnded();
            co_return;
        }
        update(m_remainingSeconds, m_remainingSeconds - 1);
    }
}

QCoro::Task<> CaptureSession::capture() {
    const CameraStatus status = m_manager.status();
    if (!m_open || m_capturing || status.state != CameraState::ready || !status.adapter ||
        !m_host.mayShoot())
        co_return;

    const QPointer<CaptureSession> self(this);
    CameraManager* manager = &m_manager;
    m_capturing = true;
    m_flashing = true;
    emit changed();
    // Held on whatever way the capture ends.
    PrintPollerGate* gate = m_options.holdsPrintPoller ? PrintPollerGate::instance() : nullptr;
    // A local of the coroutine frame, so the hold spans the awaits below, including the host's
    // takeInPicture().
    PollerPauseHold pause = gate ? gate->holdPause() : PollerPauseHold();
    // The flash ends on its own timer, independently of the camera: isFlashing() can be false
    // again while isCapturing() is still true.
    ClockTimer* flash = Clock::instance().createTimer(this);
    flash->setSingleShot(true);
    connect(flash, &ClockTimer::timeout, this, [this, flash] {
        flash->deleteLater();
        update(m_flashing, false);
    });
    m_flashTimer = flash;
    flash->start(m_options.flashMs);

    QString crash;
    try {
        m_host.captureBeginning();
        QCoro::Task<std::optional<QByteArray>> capturing = manager->capture();
        const std::optional<QByteArray> picture = co_await capturing;
        if (!self) co_return;
        if (!picture) {
            // In an open session the busy state ends before the host is told, so pictureMissing()
            // finds isCapturing() false. The crash path below tells the host first.
            endCapture();
            m_host.pictureMissing();
            co_return;
        }
        QCoro::Task<ShotOutcome> taking = m_host.takeInPicture(*picture);
        const ShotOutcome outcome = co_await taking;
        if (self && outcome != ShotOutcome::handedOver) endCapture();
        co_return;
    } catch (...) {
        crash = exceptionText(std::current_exception());
    }
    if (!self) co_return;
    m_host.captureCrashed(crash);
    endCapture();
}

void CaptureSession::endCapture() {
    if (!m_open) return;
    update(m_capturing, false);
    busyEnded();
}

// ---- idle -----------------------------------------------------------------------------------

bool CaptureSession::holdIdleTimeout() {
    if (!isBusy()) return false;
    // Remembers that a time-out was turned away, so that busyEnded() asks the host to restart it.
    m_idleHeld = true;
    return true;
}

void CaptureSession::busyEnded() {
    // isBusy() is tested again because a capture may have followed the countdown. Clearing the
    // flag before the call gives one restart per held run, however often the time-out fell due.
    if (!m_open || isBusy() || !m_idleHeld) return;
    m_idleHeld = false;
    m_host.restartIdleTimeout();
}
