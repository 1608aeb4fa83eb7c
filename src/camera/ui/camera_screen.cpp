/*
 * Builds the stack of camera layers once, then lets rebuild() bring them up to date from the
 * camera's status, the settings and the capture session. A tap on the shutter starts the base
 * class's countdown; cameraReady() and takeInPicture() are overrides through which the capture
 * flow reaches this screen. takeInPicture() carries the photo on: crop and thumbnail are awaited,
 * the photo goes to the session, the camera stops and the confirm page is pushed, while the full
 * JPEG is encoded alongside. As rebuild() uses the layer pointers unchecked, the constructor must
 * create them all before it starts the screen.
 */
#include "camera/ui/camera_screen.h"

#include <algorithm>

#include <QElapsedTimer>
#include <QFuture>
#include <QResizeEvent>
#include <qcoro/qcorofuture.h>

#include "app/app_context.h"
#include "app/app_localizations.h"
#include "app/log_service.h"
#include "app/progress_ring.h"
#include "camera/camera_adapter.h"
#include "camera/camera_manager.h"
#include "camera/capture_pipeline.h"
#include "camera/channel_camera_adapters.h"
#include "camera/ui/camera_backdrop.h"
#include "camera/ui/camera_capture_layers.h"
#include "camera/ui/camera_crop_overlay.h"
#include "camera/ui/camera_error_overlay.h"
#include "camera/ui/camera_preview_view.h"
#include "session/wedding_provider.h"

namespace {

// Every layer of the screen covers the whole of it, in creation order.
class LayerStack : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // Geometry is handed out only on a resize, so a layer added later keeps its own size until the
    // next one. Children that are not widgets are skipped.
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

// Qt stacks siblings in the order they are created, so the preview lies lowest and the error
// overlay, flash, countdown, veil, settings and shutter column follow above it. Moving a line here
// changes what covers what.
CameraScreen::CameraScreen(QWidget* parent, CameraManager* manager)
    : CaptureScreen(manager,
                    {.flashMs = kFlashMs, .holdsPrintPoller = true, .busyFromPress = false},
                    parent) {
    setObjectName(QStringLiteral("CameraScreen"));
    m_content = new LayerStack;
    m_content->setObjectName(QStringLiteral("camera_layers"));
    m_preview = new CameraPreviewView(cameraManager(), m_content);
    m_preview->setPlaceholder([](QWidget* parent) -> QWidget* { return new CentredRing(parent); });
    m_cropOverlay = new CameraCropOverlay(1.0, [this] { onCropOverlayClose(); }, m_content);
    // The backdrop is given the preview and the crop overlay as its sources, so both must exist by
    // now; the overlays made below take the backdrop in turn.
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
    wrapLayers(m_content, m_shutter);
    // Comes last because a rebuild touches each layer created above.
    startWhenShown();
}

// Released here and not left to a base destructor, where a virtual call would no longer reach the
// overrides of this class.
CameraScreen::~CameraScreen() { release(); }

// Null when the screen has no app context; callers must check the result.
WeddingProvider* CameraScreen::wedding() const {
    AppContext* context = AppContext::of(this);
    return context ? context->weddingProvider() : nullptr;
}

// ---- start ----------------------------------------------------------------------------------

void CameraScreen::cameraReady(CameraAdapter* adapter) {
    // A null adapter still reaches the base class but leaves the present connection as it is.
    CaptureScreen::cameraReady(adapter);
    if (adapter) listenTo(adapter);
}

void CameraScreen::settingsUnreadable(const QString& error) {
    debugPrint(QStringLiteral("Error loading settings: ") + error);
}

void CameraScreen::restoringExposure(double exposure) {
    debugPrint(QStringLiteral("[CameraScreen] 正在后台恢复曝光补偿: ") + QString::number(exposure));
}

void CameraScreen::settingsNotRestored(const QString& error) {
    debugPrint(QStringLiteral("[CameraScreen] 后台恢复设置异常: ") + error);
}

// Drops the old connection first, so at most one adapter can trigger rebuilds. The built-in
// adapter is remembered in m_listenedAdapter but not connected, and null just ends the listening.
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

// The connection is cut before the base class releases, so an adapter change during that work no
// longer calls back into this screen.
void CameraScreen::onRelease() {
    disconnect(m_adapterConnection);
    m_adapterConnection = {};
    m_listenedAdapter = nullptr;
    CaptureScreen::onRelease();
}

// ---- leaving --------------------------------------------------------------------------------

void CameraScreen::goHome(bool resetSession) {
    // Back and the idle time-out pass true and wipe the session with its photos; the viewfinder's
    // close and the error overlay pass false and keep them. Without a session the navigation still
    // happens.
    if (resetSession) {
        if (WeddingProvider* session = wedding()) {
            session->resetSession();
            session->clearPhotos();
        }
    }
    if (AppRouter* router = appRouter()) router->go(QStringLiteral("/home"));
}

void CameraScreen::logRefusal(const QString& refusal) const {
    logInfo(localized(QStringLiteral("[CameraScreen] ") + refusal));
}

void CameraScreen::onCropOverlayClose() {
    // Only this way out asks whether a countdown or capture is running; leaveToHome() goes without
    // asking.
    if (refusedWhileBusy(QStringLiteral("正在倒计时或拍照中，屏蔽关闭按钮操作"))) return;
    goHome(false);
}

void CameraScreen::leaveToHome() { goHome(false); }

void CameraScreen::retryCamera() { startCamera(); }

// ---- settings -------------------------------------------------------------------------------

void CameraScreen::setSettingsPanel(bool open, ConfigMenu menu) {
    // The flag is written before setState(), so whatever that call sets off sees both new values.
    // Closing forces the menu to none, whatever menu was passed.
    m_settingsPanelOpen = open;
    setState(m_openMenu, open ? menu : ConfigMenu::none);
}

// ---- the photo ------------------------------------------------------------------------------

void CameraScreen::captureBeginning() {
    logInfo(localized(QStringLiteral("[CameraScreen] 🎬 开始拍照流程...")));
}

void CameraScreen::pictureMissing() {
    logError(
        localized(QStringLiteral("[CameraScreen] ❌ 拍照失败：capture() 返回 "
                                 "null。这通常意味着单反通讯超时、断连或 DCC 报错。")));
    if (isMounted()) showCaptureFailed(this);
}

void CameraScreen::captureCrashed(const QString& error) {
    logError(QStringLiteral("[CameraScreen] 💥 拍照全链路流程崩溃: ") + error);
}

// The picture is taken by value because a coroutine's reference parameter could dangle after the
// first suspension. After the crop and the thumbnail the guard is checked before the screen is
// used again, since it may have been destroyed meanwhile. The result is handedOver once the
// session has the photo and dropped on the earlier returns.
QCoro::Task<ShotOutcome> CameraScreen::takeInPicture(QByteArray picture) {
    const ScreenGuard alive = guard();
    CameraManager* manager = &cameraManager();
    const bool english = isEnglish();
    // A QPointer, so a session destroyed during an await reads as null and not as a dangling
    // pointer.
    QPointer<WeddingProvider> session = wedding();
    auto en = [english](const QString& text) {
        return english ? text + QStringLiteral(" (EN)") : text;
    };
    logInfo(QStringLiteral("[CameraScreen] 📸 照片捕获成功，大小: ") +
            QString::number(picture.size()) + QStringLiteral(" 字节"));

    // This shared ownership lasts until the coroutine ends, so the adapter outlives the stop()
    // below even if the manager lets go of it.
    const std::shared_ptr<CameraAdapter> adapter = manager->status().adapter;
    if (!adapter) {
        logError(en(QStringLiteral("[CameraScreen] ❌ 异常：拍照成功后适配器丢失。")));
        co_return ShotOutcome::dropped;
    }
    if (!alive) co_return ShotOutcome::dropped;
    QElapsedTimer processing;
    processing.start();

    // Without a session an empty style goes in; the crop itself does not need one.
    const std::optional<double> ratio =
        CapturePipeline::slotRatio(session ? session->selectedStyle() : std::optional<Json>());
    const QSize hint = CapturePipeline::previewSizeHint(adapter.get());
    QFuture<std::optional<CaptureCrop>> cropping = CapturePipeline::cropInWorker(
        picture, settings().captureMirrored, settings().previewQuarterTurns, hint.height(),
        hint.width(), ratio);
    const std::optional<CaptureCrop> crop = co_await cropping;
    if (!alive) co_return ShotOutcome::dropped;
    if (!crop) {
        debugPrint(english ? QStringLiteral("[CameraScreen] Image processing failed")
                           : QStringLiteral("[CameraScreen] 图像处理失败"));
        co_return ShotOutcome::dropped;
    }

    // The smallest of both crop sides and 640, so the thumbnail never exceeds the crop: 1200 x
    // 1600 gives 640, 500 x 800 gives 500.
    const int thumbSize = std::min({crop->width, crop->height, 640});
    QFuture<std::optional<QByteArray>> thumbnailing =
        CapturePipeline::extractThumbData(crop->image, thumbSize, crop->width, crop->height);
    const std::optional<QByteArray> thumbnail = co_await thumbnailing;
    if (!alive) co_return ShotOutcome::dropped;
    // Checked only after the awaits, because the session can vanish during them. The exception
    // travels to whoever awaits this task.
    if (!session) throw std::runtime_error("no photo session to hand the photo to");

    // From the encode's start to reading the token nothing waits: the
    // token is the session of exactly this photo.
    logInfo(en(QStringLiteral("[CameraScreen] ⚡ 使用后台 Isolate 异步编码 JPEG 大图...")));
    QFuture<std::optional<QByteArray>> encoding = CapturePipeline::encodeFullImage(
        crop->image, crop->width, crop->height, session->isOfflineMode(), english);
    // The full JPEG's place stays empty for now and is filled later by applyEncodedPhoto(). A
    // failed thumbnail becomes empty bytes and does not stop the photo.
    session->setCapturedPhoto(QByteArray(), thumbnail.value_or(QByteArray()), crop->image,
                              crop->width);
    const int token = session->sessionCounter();
    // With the session as context the continuation runs in the session's thread and is dropped if
    // the session is destroyed. It captures nothing of the screen, which may be gone by then. The
    // token tells the session which photo the bytes belong to.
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
    // If the screen went away while the camera stopped, no page is pushed, yet the outcome is
    // still handedOver because the session already holds the photo.
    if (alive) {
        if (AppRouter* router = appRouter()) router->push(QStringLiteral("/confirm"));
    }
    co_return ShotOutcome::handedOver;
}

// ---- drawing --------------------------------------------------------------------------------

void CameraScreen::rebuild() {
    const CameraStatus status = cameraManager().status();
    m_preview->setQuarterTurns(settings().previewQuarterTurns);
    m_preview->setMirror(settings().previewMirrored);

    m_cropOverlay->setAspectRatio(viewfinderAspectRatio());
    // While the bar is open the keypad stays inside it.
    const Qt::FocusPolicy policy = m_settingsPanelOpen ? Qt::NoFocus : Qt::StrongFocus;
    m_cropOverlay->closeButton()->setFocusPolicy(policy);
    m_shutter->setFocusPolicy(policy);

    // Both the error state and a text are needed; an error state without a message leaves the
    // overlay hidden.
    const bool error = status.state == CameraState::error && status.error.has_value();
    if (error) m_errorOverlay->setMessage(*status.error);
    m_errorOverlay->setVisible(error);

    CaptureLayers{m_flashLayer, m_countdownLayer, m_processingLayer, m_shutter}.show(
        *captureSession());

    // Visibility is set before refresh(), which reads isVisible() of child widgets; Qt reports
    // false for children of a hidden parent.
    m_settingsOverlay->setVisible(status.state == CameraState::ready);
    m_settingsOverlay->refresh();
}
