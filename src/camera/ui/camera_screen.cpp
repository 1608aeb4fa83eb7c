#include "camera/ui/camera_screen.h"

#include <algorithm>

#include <QApplication>
#include <QElapsedTimer>
#include <QFuture>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <qcoro/qcorofuture.h>

#include "app/exception_text.h"
#include "app/app_context.h"
#include "app/app_localizations.h"
#include "app/clock.h"
#include "app/idle_timeout_wrapper.h"
#include "app/log_service.h"
#include "app/preference_store.h"
#include "app/print_poller_gate.h"
#include "app/usb_key_shortcut_wrapper.h"
#include "camera/camera_adapter.h"
#include "camera/camera_manager.h"
#include "camera/capture_pipeline.h"
#include "camera/channel_camera_adapters.h"
#include "camera/dslr_camera_adapter.h"
#include "camera/ui/camera_backdrop.h"
#include "camera/ui/camera_capture_layers.h"
#include "camera/ui/camera_crop_overlay.h"
#include "camera/ui/camera_error_overlay.h"
#include "camera/ui/camera_preview_view.h"
#include "app/progress_ring.h"
#include "session/wedding_provider.h"

namespace {

// Every layer of the screen covers the whole of it, in creation order.
class LayerStack : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        for (QObject* child : children()) {
            if (auto* layer = qobject_cast<QWidget*>(child)) layer->setGeometry(rect());
        }
    }
};

// The screen's own waiting view: a white progress circle in the centre.
class CentredRing : public QWidget {
public:
    explicit CentredRing(QWidget* parent) : QWidget(parent) {
        m_ring = new ProgressRing(this, 48);
    }

protected:
    void resizeEvent(QResizeEvent*) override {
        m_ring->move((width() - m_ring->width()) / 2, (height() - m_ring->height()) / 2);
    }

private:
    ProgressRing* m_ring;
};

}  // namespace

CameraScreen::CameraScreen(QWidget* parent, CameraManager* manager)
    : ScreenBase(parent), m_manager(manager ? *manager : CameraManager::instance()) {
    setObjectName(QStringLiteral("CameraScreen"));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::black);
    setPalette(palette);

    m_content = new LayerStack;
    m_content->setObjectName(QStringLiteral("camera_layers"));
    m_preview = new CameraPreviewView(m_manager, m_content);
    m_preview->setPlaceholder([](QWidget* parent) -> QWidget* { return new CentredRing(parent); });
    m_cropOverlay = new CameraCropOverlay(1.0, [this] { onCropOverlayClose(); }, m_content);
    m_backdrop = new CameraBackdrop(this, m_content, {m_preview, m_cropOverlay});
    m_errorOverlay = buildCameraErrorOverlay(
        QString(), m_backdrop, [this] { leaveToHome(); }, [this] { retryCamera(); }, m_content);
    m_errorOverlay->hide();
    m_flashLayer = new FlashLayer(m_content);
    m_flashLayer->hide();
    m_countdownLayer = new CountdownLayer(m_content);
    m_countdownLayer->hide();
    m_processingLayer = new ProcessingVeil(m_backdrop, m_content);
    m_processingLayer->hide();
    m_settingsOverlay = new CameraSettingsOverlay(*this, m_backdrop, m_content);
    m_settingsOverlay->hide();
    m_shutterColumn = new ShutterColumn(m_content);
    m_shutter = m_shutterColumn->shutter();
    m_shutter->setOnTap([this] { startCountdown(); });

    m_idle = new IdleTimeoutWrapper(m_content, kIdleTimeoutMs, [this] { onIdleTimeout(); });
    UsbKeyShortcutWrapper::Options keys;
    keys.onBackPressed = [this] { onBackKey(); };
    keys.onConfirm = [this] { startCountdown(); };
    keys.backspaceIsBack = true;
    keys.confirmEvenWhenFocused = false;
    m_keys = new UsbKeyShortcutWrapper(m_idle, keys, this);
    m_keys->setDefaultFocus(m_shutter);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_keys);

    own(connect(&m_manager, &CameraManager::statusChanged, this, [this] { requestRebuild(); }));
    rebuild();
    // The shutter takes the focus when first shown.
    m_shutter->setFocus(Qt::OtherFocusReason);
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (isMounted()) initCamera();
        },
        Qt::QueuedConnection);
}

CameraScreen::~CameraScreen() { release(); }

CameraAdapter* CameraScreen::activeAdapter() const {
    const CameraStatus status = m_manager.status();
    return status.state == CameraState::ready ? status.adapter.get() : nullptr;
}

double CameraScreen::viewfinderAspectRatio() const {
    return CapturePipeline::viewfinderAspect(m_manager.status().adapter.get(), m_previewQuarterTurns);
}

bool CameraScreen::isEnglish() const {
    const AppLocalizations* l10n = AppLocalizations::of(this);
    return l10n && l10n->isEnglish();
}

QString CameraScreen::localized(const QString& text) const {
    return isEnglish() ? text + QStringLiteral(" (EN)") : text;
}

WeddingProvider* CameraScreen::wedding() const {
    AppContext* context = AppContext::of(this);
    return context ? context->weddingProvider() : nullptr;
}

// ---- start ----------------------------------------------------------------------------------

QCoro::Task<> CameraScreen::initCamera() {
    const ScreenGuard alive = guard();
    loadSettings();
    if (!alive) co_return;
    QCoro::Task<> starting = startCamera();
    co_await starting;
}

void CameraScreen::loadSettings() {
    try {
        const CameraSettings s = m_settings.load();
        m_previewQuarterTurns = s.previewQuarterTurns;
        m_previewMirrored = s.previewMirrored;
        m_captureMirrored = s.captureMirrored;
        m_countdownDuration = s.countdownDuration;
        m_isFrontCamera = s.isFrontCamera;
        m_cameraZoom = s.cameraZoom;
        m_resolutionWidth = s.resolutionWidth;
        m_resolutionHeight = s.resolutionHeight;
        m_cameraExposure = s.cameraExposure;
        requestRebuild();
    } catch (const std::exception& e) {
        debugPrint(QStringLiteral("Error loading settings: ") + QString::fromUtf8(e.what()));
    }
}

QCoro::Task<> CameraScreen::startCamera() {
    const ScreenGuard alive = guard();
    QVariantMap options;
    options.insert(QStringLiteral("isFront"), m_isFrontCamera);
    options.insert(QStringLiteral("width"),
                   m_resolutionWidth ? QVariant(*m_resolutionWidth) : QVariant());
    options.insert(QStringLiteral("height"),
                   m_resolutionHeight ? QVariant(*m_resolutionHeight) : QVariant());
    options.insert(QStringLiteral("enableLiveView"), true);
    CameraManager* manager = &m_manager;
    QCoro::Task<bool> starting = manager->start(options);
    const bool ready = co_await starting;
    if (!ready || !alive) co_return;
    if (QWidget* focus = QApplication::focusWidget()) focus->clearFocus();
    m_shutter->setFocus(Qt::OtherFocusReason);
    restoreAdapterSettings(manager->status().adapter);
}

QCoro::Task<> CameraScreen::restoreAdapterSettings(std::shared_ptr<CameraAdapter> adapter) {
    if (!adapter) co_return;
    const ScreenGuard alive = guard();
    try {
        listenTo(adapter.get());
        const double zoom = m_cameraZoom;
        const double exposure = m_cameraExposure;
        if (zoom > 0) {
            QCoro::Task<> zooming = adapter->setZoom(zoom);
            co_await zooming;
            if (!alive) co_return;
        }
        if (exposure != 0 && dynamic_cast<InternalCameraAdapter*>(adapter.get())) {
            debugPrint(QStringLiteral("[CameraScreen] 正在后台恢复曝光补偿: ") +
                       QString::number(exposure));
            QCoro::Task<> exposing = adapter->setExposure(exposure);
            co_await exposing;
            if (!alive) co_return;
        }
        if (dynamic_cast<DslrCameraAdapter*>(adapter.get())) {
            const QStringList keys = adapter->configKeys();
            for (const QString& key : keys) {
                const std::optional<QString> value = m_settings.dslrConfig(key);
                if (!value || value->isEmpty()) continue;
                QCoro::Task<> setting = adapter->setConfigValue(key, *value);
                co_await setting;
                if (!alive) co_return;
            }
        }
        requestRebuild();
    } catch (...) {
        debugPrint(QStringLiteral("[CameraScreen] 后台恢复设置异常: ") +
                   exceptionText(std::current_exception()));
    }
}

void CameraScreen::listenTo(CameraAdapter* adapter) {
    disconnect(m_adapterConnection);
    m_adapterConnection = {};
    m_listenedAdapter = adapter;
    // Every adapter but the built-in one tells of its changes.
    if (adapter && !dynamic_cast<InternalCameraAdapter*>(adapter)) {
        m_adapterConnection =
            connect(adapter, &CameraAdapter::changed, this, [this] { onAdapterChanged(); });
    }
}

void CameraScreen::onAdapterChanged() {
    if (!isMounted()) return;
    debugPrint(localized(QStringLiteral("[CameraScreen] 监听到相机适配器状态变化，正在刷新预览布局")));
    requestRebuild();
}

void CameraScreen::onRelease() {
    disconnect(m_adapterConnection);
    m_adapterConnection = {};
    m_listenedAdapter = nullptr;
    // The views inside close first: the stop below may tell of its changes
    // at once, while this screen's widgets are being taken down.
    for (ScreenBase* nested : findChildren<ScreenBase*>()) nested->release();
    // Not waited for: the screen is going.
    m_manager.stop();
}

// ---- leaving --------------------------------------------------------------------------------

void CameraScreen::goHome(bool resetSession) {
    if (resetSession) {
        if (WeddingProvider* session = wedding()) {
            session->resetSession();
            session->clearPhotos();
        }
    }
    if (AppRouter* router = appRouter()) router->go(QStringLiteral("/home"));
}

void CameraScreen::onBackKey() {
    if (isBusy()) {
        logInfo(localized(QStringLiteral("[CameraScreen] 正在倒计时或拍照中，屏蔽物理返回操作")));
        return;
    }
    // The application's back request; the route answers through mayPop.
    if (AppRouter* router = appRouter()) router->pop();
}

bool CameraScreen::mayPop() {
    // Never navigate inside the router's question.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (isMounted()) onPopInvoked(false);
        },
        Qt::QueuedConnection);
    return false;
}

void CameraScreen::onPopInvoked(bool didPop) {
    if (isBusy()) {
        logInfo(localized(QStringLiteral("[CameraScreen] 正在倒计时或拍照中，屏蔽滑动/逻辑返回操作")));
        return;
    }
    if (didPop || !isMounted()) return;
    goHome(true);
}

void CameraScreen::onIdleTimeout() {
    if (isBusy()) {
        // Fallen due during a long capture: the time-out starts again once
        // the capture is over.
        m_idleSwallowed = true;
        return;
    }
    if (!isMounted()) return;
    goHome(true);
}

void CameraScreen::busyEnded() {
    if (!isMounted() || isBusy() || !m_idleSwallowed) return;
    m_idleSwallowed = false;
    m_idle->restartTimer();
}

void CameraScreen::onCropOverlayClose() {
    if (isBusy()) {
        logInfo(localized(QStringLiteral("[CameraScreen] 正在倒计时或拍照中，屏蔽关闭按钮操作")));
        return;
    }
    goHome(false);
}

void CameraScreen::leaveToHome() { goHome(false); }

void CameraScreen::retryCamera() { startCamera(); }

// ---- settings -------------------------------------------------------------------------------

void CameraScreen::onCountdownChanged(int seconds) {
    setState(m_countdownDuration, seconds);
    m_settings.setCountdownDuration(seconds);
}

void CameraScreen::rotatePreview() {
    setState(m_previewQuarterTurns, (m_previewQuarterTurns + 1) % 4);
    m_settings.setPreviewQuarterTurns(m_previewQuarterTurns);
}

void CameraScreen::togglePreviewMirror() {
    setState(m_previewMirrored, !m_previewMirrored);
    m_settings.setPreviewMirrored(m_previewMirrored);
}

void CameraScreen::toggleCaptureMirror() {
    setState(m_captureMirrored, !m_captureMirrored);
    m_settings.setCaptureMirrored(m_captureMirrored);
}

void CameraScreen::setSettingsPanel(bool open, ConfigMenu menu) {
    m_settingsPanelOpen = open;
    setState(m_openMenu, open ? menu : ConfigMenu::none);
}

// ---- countdown and capture ------------------------------------------------------------------

void CameraScreen::startCountdown() {
    if (isCounting() || m_isCapturing) return;
    const qint64 token = Clock::instance().nowMillis();
    m_countdownToken = token;
    setState(m_remainingSeconds, m_countdownDuration);
    countdownStep(token);
}

QCoro::Task<> CameraScreen::countdownStep(qint64 token) {
    const ScreenGuard alive = guard();
    for (;;) {
        QCoro::Task<> waiting = Clock::instance().sleep(1000);
        co_await waiting;
        if (!alive) co_return;
        if (token != m_countdownToken) {
            debugPrint(QStringLiteral("[Countdown] 令牌已失效，终止老旧倒计时递归。"));
            co_return;
        }
        if (m_remainingSeconds <= 1) {
            setState(m_remainingSeconds, 0);
            takePhoto();
            if (alive) busyEnded();
            co_return;
        }
        setState(m_remainingSeconds, m_remainingSeconds - 1);
    }
}

QCoro::Task<> CameraScreen::takePhoto() {
    const CameraStatus status = m_manager.status();
    if (m_isCapturing || status.state != CameraState::ready || !status.adapter) co_return;

    const ScreenGuard alive = guard();
    CameraManager* manager = &m_manager;
    const bool english = isEnglish();
    QPointer<WeddingProvider> session = wedding();
    m_isCapturing = true;
    setState(m_showFlash, true);
    // The DSLR and the photo printers share the USB bus: no print task is
    // pulled until this hold ends, on whatever way the capture ends.
    PrintPollerGate* gate = PrintPollerGate::instance();
    PollerPauseHold pause = gate ? gate->holdPause() : PollerPauseHold();
    startTimer(kFlashMs, false, [this] { setState(m_showFlash, false); });
    auto endWithoutPhoto = [this, &alive] {
        if (!alive) return;
        setState(m_isCapturing, false);
        busyEnded();
    };
    auto en = [english](const QString& text) {
        return english ? text + QStringLiteral(" (EN)") : text;
    };

    try {
        logInfo(en(QStringLiteral("[CameraScreen] 🎬 开始拍照流程...")));
        QCoro::Task<std::optional<QByteArray>> capturing = manager->capture();
        const std::optional<QByteArray> bytes = co_await capturing;
        if (!bytes) {
            logError(en(QStringLiteral(
                "[CameraScreen] ❌ 拍照失败：capture() 返回 null。这通常意味着单反通讯超时、断连或 DCC 报错。")));
            endWithoutPhoto();
            if (alive) showCaptureFailed(this);
            co_return;
        }
        logInfo(QStringLiteral("[CameraScreen] 📸 照片捕获成功，大小: ") +
                QString::number(bytes->size()) + QStringLiteral(" 字节"));

        const std::shared_ptr<CameraAdapter> adapter = manager->status().adapter;
        if (!adapter) {
            logError(en(QStringLiteral("[CameraScreen] ❌ 异常：拍照成功后适配器丢失。")));
            endWithoutPhoto();
            co_return;
        }
        if (!alive) co_return;
        QElapsedTimer processing;
        processing.start();

        const std::optional<double> ratio = CapturePipeline::slotRatio(
            session ? session->selectedStyle() : std::optional<Json>());
        const QSize hint = CapturePipeline::previewSizeHint(adapter.get());
        QFuture<std::optional<CaptureCrop>> cropping = CapturePipeline::cropInWorker(
            *bytes, m_captureMirrored, m_previewQuarterTurns, hint.height(), hint.width(), ratio);
        const std::optional<CaptureCrop> crop = co_await cropping;
        if (!alive) co_return;
        if (!crop) {
            debugPrint(english ? QStringLiteral("[CameraScreen] Image processing failed")
                               : QStringLiteral("[CameraScreen] 图像处理失败"));
            endWithoutPhoto();
            co_return;
        }

        const int thumbSize = std::min({crop->width, crop->height, 640});
        QFuture<std::optional<QByteArray>> thumbnailing =
            CapturePipeline::extractThumbData(crop->image, thumbSize, crop->width, crop->height);
        const std::optional<QByteArray> thumbnail = co_await thumbnailing;
        if (!alive) co_return;
        if (!session) throw std::runtime_error("no photo session to hand the photo to");

        // From the encode's start to reading the token nothing waits: the
        // token is the session of exactly this photo.
        logInfo(en(QStringLiteral("[CameraScreen] ⚡ 使用后台 Isolate 异步编码 JPEG 大图...")));
        QFuture<std::optional<QByteArray>> encoding = CapturePipeline::encodeFullImage(
            crop->image, crop->width, crop->height, session->isOfflineMode(), english);
        session->setCapturedPhoto(QByteArray(), thumbnail.value_or(QByteArray()), crop->image,
                                  crop->width);
        const int token = session->sessionCounter();
        encoding.then(session.data(), [session, token](std::optional<QByteArray> encoded) {
            if (!encoded || !session) return;
            session->applyEncodedPhoto(*encoded, token);
            logInfo(QStringLiteral(
                        "[CameraScreen] ⚡ 后台 JPEG 大图编码已完成并更新到 Provider。会话 Token: ") +
                    QString::number(token));
        });

        QCoro::Task<> stopping = manager->stop();
        co_await stopping;
        debugPrint(QStringLiteral("[CameraManager] 瞬间跳转确认页！总耗时: ") +
                   QString::number(processing.elapsed()) + QStringLiteral("ms"));
        if (alive) {
            if (AppRouter* router = appRouter()) router->push(QStringLiteral("/confirm"));
        }
        // isCapturing stays set: under the confirm screen this screen's
        // back, close and idle time-out stay inert.
    } catch (...) {
        logError(QStringLiteral("[CameraScreen] 💥 拍照全链路流程崩溃: ") +
                 exceptionText(std::current_exception()));
        endWithoutPhoto();
    }
}

// ---- drawing --------------------------------------------------------------------------------

void CameraScreen::rebuild() {
    const CameraStatus status = m_manager.status();
    m_preview->setQuarterTurns(m_previewQuarterTurns);
    m_preview->setMirror(m_previewMirrored);

    m_cropOverlay->setAspectRatio(viewfinderAspectRatio());
    // While the bar is open the keypad stays inside it.
    const Qt::FocusPolicy policy = m_settingsPanelOpen ? Qt::NoFocus : Qt::StrongFocus;
    m_cropOverlay->closeButton()->setFocusPolicy(policy);
    m_shutter->setFocusPolicy(policy);

    const bool error = status.state == CameraState::error && status.error.has_value();
    if (error) m_errorOverlay->setMessage(*status.error);
    m_errorOverlay->setVisible(error);

    m_flashLayer->setVisible(m_showFlash);
    m_countdownLayer->setSeconds(m_remainingSeconds);
    m_countdownLayer->setVisible(m_remainingSeconds > 0);
    m_processingLayer->setVisible(m_isCapturing && !m_showFlash);

    m_settingsOverlay->setVisible(status.state == CameraState::ready);
    m_settingsOverlay->refresh();

    m_shutter->setCapturing(m_isCapturing);
    m_shutter->setCounting(isCounting());
}
