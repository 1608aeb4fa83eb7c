/*
 * Runs the common part of a shooting screen around one capture session: session and camera-manager
 * changes ask for a redraw, the confirm key starts the countdown, and back and idle requests end
 * in the concrete screen's leaveByBack() or leaveOnIdle(). Back travels in a loop: the key asks
 * the router, the router asks mayPop(), and that refuses but queues onPopInvoked(). The screen's
 * constructor has to call wrapLayers() before startWhenShown(), which uses the shutter stored
 * there.
 */
#include "camera/ui/capture_screen.h"

#include <QApplication>
#include <QVBoxLayout>

#include "app/app_localizations.h"
#include "app/idle_timeout_wrapper.h"
#include "app/usb_key_shortcut_wrapper.h"
#include "camera/camera_manager.h"
#include "camera/ui/camera_capture_layers.h"

CaptureScreen::CaptureScreen(CameraManager* manager, CaptureSession::Options options,
                             QWidget* parent)
    : ScreenBase(parent), m_manager(manager ? *manager : CameraManager::instance()) {
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::black);
    setPalette(palette);
    m_capture = new CaptureSession(m_manager, *this, options, this);
    own(connect(m_capture, &CaptureSession::changed, this, [this] { requestRebuild(); }));
    own(connect(&m_manager, &CameraManager::statusChanged, this, [this] { requestRebuild(); }));
}

// Released here because a virtual call from the base destructor would no longer reach this class's
// onRelease().
CaptureScreen::~CaptureScreen() { release(); }

void CaptureScreen::wrapLayers(QWidget* layers, ShutterButton* shutter) {
    m_shutter = shutter;
    m_idle = new IdleTimeoutWrapper(layers, kIdleTimeoutMs, [this] { onIdleTimeout(); });
    UsbKeyShortcutWrapper::Options keys;
    keys.onBackPressed = [this] { onBackKey(); };
    keys.onConfirm = [this] { startCountdown(); };
    keys.backspaceIsBack = true;
    keys.confirmEvenWhenFocused = false;
    m_keys = new UsbKeyShortcutWrapper(m_idle, keys, this);
    m_keys->setDefaultFocus(shutter);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_keys);
}

void CaptureScreen::startWhenShown() {
    rebuild();
    m_shutter->setFocus(Qt::OtherFocusReason);
    // The queued call runs from the event loop, so aboutToStart() and the camera start meet a
    // fully constructed screen. The screen may have been released by then, hence the isMounted()
    // test.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!isMounted()) return;
            aboutToStart();
            initCamera();
        },
        Qt::QueuedConnection);
}

bool CaptureScreen::isEnglish() const {
    const AppLocalizations* l10n = AppLocalizations::of(this);
    return l10n && l10n->isEnglish();
}

QString CaptureScreen::localized(const QString& text) const {
    return isEnglish() ? text + QStringLiteral(" (EN)") : text;
}

// ---- start and release ----------------------------------------------------------------------

QCoro::Task<> CaptureScreen::initCamera() {
    const ScreenGuard alive = guard();
    loadSettings();
    if (!alive) co_return;
    QCoro::Task<> starting = startCamera();
    co_await starting;
}

void CaptureScreen::cameraReady(CameraAdapter*) {
    if (QWidget* focus = QApplication::focusWidget()) focus->clearFocus();
    if (m_shutter) m_shutter->setFocus(Qt::OtherFocusReason);
}

void CaptureScreen::onRelease() {
    // The stop may tell of its changes at once, while this screen's widgets
    // are being taken down.
    for (ScreenBase* nested : findChildren<ScreenBase*>()) nested->release();
    m_capture->close();
}

// ---- leaving --------------------------------------------------------------------------------

bool CaptureScreen::refusedWhileBusy(const QString& refusal) const {
    if (!isBusy()) return false;
    logRefusal(refusal);
    return true;
}

void CaptureScreen::onBackKey() {
    if (refusedWhileBusy(QStringLiteral("正在倒计时或拍照中，屏蔽物理返回操作"))) return;
    // The application's back request; the route answers through mayPop.
    if (AppRouter* router = appRouter()) router->pop();
}

bool CaptureScreen::mayPop() {
    // Never navigate inside the router's question.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Passes false because the route has stayed. onPopInvoked() tests for a busy session
            // again, since a countdown can begin between the request and this call.
            if (isMounted()) onPopInvoked(false);
        },
        Qt::QueuedConnection);
    return false;
}

void CaptureScreen::onPopInvoked(bool didPop) {
    if (refusedWhileBusy(QStringLiteral("正在倒计时或拍照中，屏蔽滑动/逻辑返回操作"))) return;
    if (didPop || !isMounted()) return;
    leaveByBack();
}

void CaptureScreen::onIdleTimeout() {
    // A held time-out leaves the screen where it is. restartIdleTimeout() later begins a whole new
    // wait of 180 s, not the rest of the old one.
    if (m_capture->holdIdleTimeout()) return;
    if (!isMounted()) return;
    leaveOnIdle();
}

void CaptureScreen::restartIdleTimeout() { m_idle->restartTimer(); }
