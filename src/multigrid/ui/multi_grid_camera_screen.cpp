#include "multigrid/ui/multi_grid_camera_screen.h"

#include <cmath>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>
#include <QVBoxLayout>

#include "app/app_context.h"
#include "app/app_localizations.h"
#include "app/clock.h"
#include "app/exception_text.h"
#include "app/idle_timeout_wrapper.h"
#include "app/keyboard_navigation.h"
#include "app/log_service.h"
#include "app/progress_ring.h"
#include "app/usb_key_shortcut_wrapper.h"
#include "camera/camera_adapter.h"
#include "camera/camera_manager.h"
#include "camera/capture_pipeline.h"
#include "camera/channel_camera_adapters.h"
#include "camera/dslr_camera_adapter.h"
#include "camera/ui/camera_backdrop.h"
#include "camera/ui/camera_capture_layers.h"
#include "camera/ui/camera_preview_view.h"
#include "camera/ui/camera_settings_views.h"
#include "camera/ui/camera_ui_style.h"
#include "camera/windows_camera_adapter.h"
#include "multigrid/multi_grid_provider.h"
#include "multigrid/ui/capture_overlays.h"
#include "multigrid/ui/capture_settings_panel.h"

using namespace CameraUiStyle;

namespace {

MultiGridCameraScreen::HdRunner& hdRunner() {
    static MultiGridCameraScreen::HdRunner runner;
    return runner;
}

// The layers of the screen; the screen places them on every resize.
class LayerHost : public QWidget {
public:
    LayerHost(std::function<void()> onResize) : m_onResize(std::move(onResize)) {}

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        if (m_onResize) m_onResize();
    }

private:
    std::function<void()> m_onResize;
};

// While a capture is processed: the screen blurred under dark glass with a
// white spinner.
class BusyVeil : public QWidget {
public:
    BusyVeil(CameraBackdrop* backdrop, QWidget* parent) : QWidget(parent), m_backdrop(backdrop) {
        setObjectName(QStringLiteral("multigrid_busy_veil"));
        m_ring = new ProgressRing(this, 56);
        if (m_backdrop) m_backdrop->addConsumer(this);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        if (m_backdrop) m_backdrop->paintUnder(p, this, 10);
        p.fillRect(rect(), black(0.45));
    }
    void showEvent(QShowEvent* event) override {
        QWidget::showEvent(event);
        if (m_backdrop) m_backdrop->consumerShown();
    }
    void resizeEvent(QResizeEvent*) override {
        m_ring->move((width() - m_ring->width()) / 2, (height() - m_ring->height()) / 2);
    }

private:
    QPointer<CameraBackdrop> m_backdrop;
    ProgressRing* m_ring;
};

// The dark glass under the progress strip. Drawn without the backdrop blur:
// it is shown the whole time, and a live blur would be renewed many times a
// second for as long as the camera runs.
class FrostedPanel : public QWidget {
public:
    FrostedPanel(QWidget* child, QWidget* parent) : QWidget(parent), m_child(child) {
        child->setParent(this);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(20, 16, 20, 16);
        layout->addWidget(child);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(black(0.5));
        p.setPen(QPen(white(0.18), 1));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 24, 24);
    }

private:
    QWidget* m_child;
};

bool isDslr(const CameraAdapter* adapter) {
    return dynamic_cast<const DslrCameraAdapter*>(adapter) != nullptr;
}
bool isWebcam(const CameraAdapter* adapter) {
    return dynamic_cast<const WindowsCameraAdapter*>(adapter) != nullptr;
}
bool isUvc(const CameraAdapter* adapter) {
    return dynamic_cast<const UvcCameraAdapter*>(adapter) != nullptr;
}

}  // namespace

void MultiGridCameraScreen::setHdRunnerForTests(HdRunner runner) { hdRunner() = std::move(runner); }

MultiGridCameraScreen::MultiGridCameraScreen(QWidget* parent, CameraManager* manager)
    : ScreenBase(parent), m_manager(manager ? *manager : CameraManager::instance()) {
    setObjectName(QStringLiteral("MultiGridCameraScreen"));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::black);
    setPalette(palette);

    m_content = new LayerHost([this] { placeChrome(); });
    m_content->setObjectName(QStringLiteral("multigrid_camera_layers"));
    m_preview = new CameraPreviewView(m_manager, m_content);
    m_cropOverlay = new CaptureCropOverlay(m_content);
    m_backdrop = new CameraBackdrop(this, m_content, {m_preview, m_cropOverlay});
    m_noTemplate = new QLabel(m_content);
    m_noTemplate->setTextFormat(Qt::PlainText);
    m_noTemplate->setAlignment(Qt::AlignCenter);
    m_noTemplate->setFont(CameraUiStyle::font(28, true));
    m_noTemplate->setStyleSheet(QStringLiteral("color: white; background: black;"));
    m_noTemplate->hide();
    m_countdownLayer = new CountdownLayer(m_content);
    m_countdownLayer->hide();
    m_flashLayer = new FlashLayer(m_content);
    m_flashLayer->hide();

    m_progress = new CaptureProgressStrip;
    m_progress->setOnRetake([this](int index) { retake(index); });
    m_progressPanel = new FrostedPanel(m_progress, m_content);
    m_progressPanel->setObjectName(QStringLiteral("multigrid_progress_panel"));

    m_shutter = new ShutterButton(m_content);
    m_shutter->setObjectName(QStringLiteral("multigrid_shutter"));
    m_shutter->setOnTap([this] { startCountdown(); });
    m_close = buildRoundIconButton(
        Glyph::close,
        [this] {
            if (!isBusy()) leaveToTemplates();
        },
        m_content);
    m_close->setObjectName(QStringLiteral("multigrid_close"));

    m_processingLayer = new BusyVeil(m_backdrop, m_content);
    m_processingLayer->hide();

    m_settingsPanel = new CaptureSettingsPanel(*this, m_backdrop, m_content);
    m_settingsPanel->hide();

    m_notice = new QLabel(m_content);
    m_notice->setObjectName(QStringLiteral("multigrid_camera_notice"));
    m_notice->setTextFormat(Qt::PlainText);
    m_notice->setAlignment(Qt::AlignCenter);
    m_notice->setFont(CameraUiStyle::font(18, true));
    // Chinese in both languages, as the operator reads it.
    m_notice->setText(QString(QChar(Glyph::errorOutline)) + QStringLiteral("  ") +
                      QStringLiteral("未检测到可用相机设备，请检查 USB 连接或系统权限"));
    m_notice->setStyleSheet(
        QStringLiteral("color: white; background: rgba(229, 57, 53, 0.92); border-radius: 12px; "
                       "padding: 12px 22px;"));
    m_notice->hide();

    m_idle = new IdleTimeoutWrapper(m_content, kIdleTimeoutMs, [this] { onIdleTimeout(); });
    UsbKeyShortcutWrapper::Options keys;
    keys.onBackPressed = [this] { onBackKey(); };
    keys.onConfirm = [this] { startCountdown(); };
    keys.confirmEvenWhenFocused = false;
    keys.backspaceIsBack = true;
    m_keys = new UsbKeyShortcutWrapper(m_idle, keys, this);
    m_keys->setDefaultFocus(m_shutter);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_keys);

    own(connect(&m_manager, &CameraManager::statusChanged, this, [this] { requestRebuild(); }));
    rebuild();
    m_shutter->setFocus(Qt::OtherFocusReason);
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!isMounted()) return;
            if (MultiGridProvider* p = provider()) {
                m_provider = p;
                own(connect(p, &MultiGridProvider::changed, this, [this] { requestRebuild(); }));
            }
            requestRebuild();
            init();
        },
        Qt::QueuedConnection);
}

MultiGridCameraScreen::~MultiGridCameraScreen() { release(); }

MultiGridProvider* MultiGridCameraScreen::provider() const {
    if (m_provider) return m_provider;
    AppContext* context = AppContext::of(this);
    return context ? context->multiGridProvider() : nullptr;
}

CameraAdapter* MultiGridCameraScreen::activeAdapter() const {
    const CameraStatus status = m_manager.status();
    return status.state == CameraState::ready ? status.adapter.get() : nullptr;
}

double MultiGridCameraScreen::previewAspectRatio() const {
    return CapturePipeline::viewfinderAspect(m_manager.status().adapter.get(), m_quarterTurns);
}

bool MultiGridCameraScreen::isEnglish() const {
    const AppLocalizations* l10n = AppLocalizations::of(this);
    return l10n && l10n->isEnglish();
}

QString MultiGridCameraScreen::localized(const QString& text) const {
    return isEnglish() ? text + QStringLiteral(" (EN)") : text;
}

// ---- start ----------------------------------------------------------------------------------

QCoro::Task<> MultiGridCameraScreen::init() {
    const ScreenGuard alive = guard();
    loadSettings();
    if (!alive) co_return;
    QCoro::Task<> starting = startCamera();
    co_await starting;
}

void MultiGridCameraScreen::loadSettings() {
    try {
        const CameraSettings s = m_settings.load();
        m_countdownDuration = s.countdownDuration;
        m_quarterTurns = ((s.previewQuarterTurns % 4) + 4) % 4;
        m_previewMirrored = s.previewMirrored;
        m_captureMirrored = s.captureMirrored;
        m_isFrontCamera = s.isFrontCamera;
        m_zoomLevel = s.cameraZoom;
        m_resolutionWidth = s.resolutionWidth;
        m_resolutionHeight = s.resolutionHeight;
        m_exposureValue = s.cameraExposure;
        requestRebuild();
    } catch (const std::exception& e) {
        debugPrint(QStringLiteral("[MultiGrid] 读取相机设置失败: ") + QString::fromUtf8(e.what()));
    }
}

QCoro::Task<> MultiGridCameraScreen::startCamera() {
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

    const std::shared_ptr<CameraAdapter> adapter = manager->status().adapter;
    if (adapter) {
        try {
            if (m_zoomLevel > 0) {
                QCoro::Task<> zooming = adapter->setZoom(m_zoomLevel);
                co_await zooming;
                if (!alive) co_return;
            }
            if (m_exposureValue != 0 && !isWebcam(adapter.get()) && !isUvc(adapter.get()) &&
                !isDslr(adapter.get())) {
                QCoro::Task<> exposing = adapter->setExposure(m_exposureValue);
                co_await exposing;
                if (!alive) co_return;
            }
            if (isDslr(adapter.get())) {
                const QStringList keys = adapter->configKeys();
                for (const QString& key : keys) {
                    const std::optional<QString> value = m_settings.dslrConfig(key);
                    if (!value || value->isEmpty()) continue;
                    QCoro::Task<> setting = adapter->setConfigValue(key, *value);
                    co_await setting;
                    if (!alive) co_return;
                }
            }
        } catch (...) {
            debugPrint(QStringLiteral("[MultiGrid] 恢复相机设置失败: ") +
                       exceptionText(std::current_exception()));
        }
    }
    if (alive) requestRebuild();
}

void MultiGridCameraScreen::onRelease() {
    for (ScreenBase* nested : findChildren<ScreenBase*>()) nested->release();
    // Not waited for: the screen is going.
    m_manager.stop();
}

// ---- leaving --------------------------------------------------------------------------------

void MultiGridCameraScreen::leaveToTemplates() {
    if (MultiGridProvider* p = provider()) p->resetShots();
    if (AppRouter* router = appRouter()) router->go(QStringLiteral("/multi-grid/templates"));
}

void MultiGridCameraScreen::onBackKey() {
    if (isBusy()) {
        debugPrint(localized(QStringLiteral("[MultiGrid] 正在倒计时或拍照中，屏蔽物理返回操作")));
        return;
    }
    if (AppRouter* router = appRouter()) router->pop();
}

bool MultiGridCameraScreen::mayPop() {
    // Never navigate inside the router's question.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (isMounted()) onPopInvoked(false);
        },
        Qt::QueuedConnection);
    return false;
}

void MultiGridCameraScreen::onPopInvoked(bool didPop) {
    if (isBusy()) {
        debugPrint(
            localized(QStringLiteral("[MultiGrid] 正在倒计时或拍照中，屏蔽滑动/逻辑返回操作")));
        return;
    }
    if (didPop || !isMounted()) return;
    leaveToTemplates();
}

void MultiGridCameraScreen::onIdleTimeout() {
    if (isBusy()) {
        // Ignored now, armed again once the countdown or capture is over.
        m_idleSwallowed = true;
        return;
    }
    if (!isMounted()) return;
    if (MultiGridProvider* p = provider()) p->reset();
    if (AppRouter* router = appRouter()) router->go(QStringLiteral("/home"));
}

void MultiGridCameraScreen::busyEnded() {
    if (!isMounted() || isBusy() || !m_idleSwallowed) return;
    m_idleSwallowed = false;
    m_idle->restartTimer();
}

void MultiGridCameraScreen::retake(int index) {
    if (isBusy()) return;
    if (MultiGridProvider* p = provider()) p->clearShot(index);
    requestRebuild();
}

// ---- countdown and capture ------------------------------------------------------------------

void MultiGridCameraScreen::startCountdown() {
    MultiGridProvider* p = provider();
    if (m_isCapturing || m_manager.status().state != CameraState::ready || isBusy()) return;
    if (!p || !p->selectedTemplate() || p->isComplete()) return;
    m_countdownToken = Clock::instance().nowMillis();
    m_countdownActive = true;
    setState(m_countdownRemaining, m_countdownDuration);
    countdownTick(m_countdownToken);
}

QCoro::Task<> MultiGridCameraScreen::countdownTick(qint64 token) {
    const ScreenGuard alive = guard();
    for (;;) {
        QCoro::Task<> waiting = Clock::instance().sleep(1000);
        co_await waiting;
        if (!alive || token != m_countdownToken) co_return;
        if (m_countdownRemaining < 2) {
            m_countdownActive = false;
            setState(m_countdownRemaining, 0);
            capture();
            if (alive) busyEnded();
            co_return;
        }
        setState(m_countdownRemaining, m_countdownRemaining - 1);
    }
}

void MultiGridCameraScreen::endCaptureWithoutShot() {
    if (!isMounted()) return;
    setState(m_isCapturing, false);
    busyEnded();
}

QCoro::Task<> MultiGridCameraScreen::capture() {
    QPointer<MultiGridProvider> session = provider();
    if (m_isCapturing || m_manager.status().state != CameraState::ready || !session ||
        !session->selectedTemplate() || session->isComplete())
        co_return;
    const ScreenGuard alive = guard();
    CameraManager* manager = &m_manager;
    setState(m_isCapturing, true);
    setState(m_isFlashing, true);
    startTimer(kFlashMs, false, [this] { setState(m_isFlashing, false); });

    try {
        QCoro::Task<std::optional<QByteArray>> capturing = manager->capture();
        const std::optional<QByteArray> bytes = co_await capturing;
        if (!alive) co_return;
        if (!bytes || !session || !session->selectedTemplate()) {
            debugPrint(QStringLiteral("[MultiGrid] 拍照失败：相机未返回照片"));
            endCaptureWithoutShot();
            // The shot is dropped; the guest is told, so the shutter is tried again.
            if (!bytes) showCaptureFailed(this);
            co_return;
        }
        const int index = session->shotCursor();
        const QList<TemplateSlot>& slotList = session->selectedTemplate()->gridList;
        if (index < 0 || index >= slotList.size()) {
            endCaptureWithoutShot();
            co_return;
        }
        ShotGeometry geometry;
        geometry.quarterTurns = m_quarterTurns;
        geometry.captureMirrored = m_captureMirrored;
        geometry.slotAspect = slotAspectOf(slotList.at(index));

        QElapsedTimer thumbTime;
        thumbTime.start();
        QCoro::Task<std::optional<QByteArray>> thumbnailing =
            ShotImagePipeline::makeFastThumbnail(*bytes, geometry);
        const std::optional<QByteArray> thumbnail = co_await thumbnailing;
        if (!alive) co_return;
        if (!thumbnail || !session) {
            endCaptureWithoutShot();
            co_return;
        }
        debugPrint(QStringLiteral("[MultiGrid] 极速缩略图抓取完成！耗时: ") +
                   QString::number(thumbTime.elapsed()) + QStringLiteral("ms"));

        MultiGridPhoto photo;
        photo.thumbnailBytes = *thumbnail;
        // The cursor may have moved back (a retake) while the camera worked:
        // the shot goes where the provider's cursor is, with that slot's cut.
        if (session->shotCursor() != index) {
            endCaptureWithoutShot();
            co_return;
        }
        session->addShot(photo);
        setState(m_isCapturing, false);
        if (hdRunner())
            hdRunner()(session.data(), index, *bytes, geometry);
        else
            ShotImagePipeline::processShotHd(session.data(), index, *bytes, geometry);
        busyEnded();
        if (session->isComplete()) {
            if (AppRouter* router = appRouter()) router->go(QStringLiteral("/multi-grid/review"));
        }
    } catch (...) {
        debugPrint(QStringLiteral("[MultiGrid] 拍照异常: ") +
                   exceptionText(std::current_exception()));
        if (alive) endCaptureWithoutShot();
    }
}

// ---- settings -------------------------------------------------------------------------------

void MultiGridCameraScreen::toggleSettings() {
    if (m_isSettingsOpen) {
        closeSettings();
        return;
    }
    setState(m_isSettingsOpen, true);
}

void MultiGridCameraScreen::closeSettings() {
    m_openMenu = MultiGridConfigMenu::none;
    m_openDslrKey.reset();
    setState(m_isSettingsOpen, false);
    m_shutter->setFocus(Qt::OtherFocusReason);
}

void MultiGridCameraScreen::toggleMenu(MultiGridConfigMenu menu) {
    m_openDslrKey.reset();
    setState(m_openMenu, m_openMenu == menu ? MultiGridConfigMenu::none : menu);
}

void MultiGridCameraScreen::openDslr(const QString& key) {
    m_openMenu = MultiGridConfigMenu::none;
    setState(m_openDslrKey, key);
}

void MultiGridCameraScreen::togglePreviewMirror() {
    setState(m_previewMirrored, !m_previewMirrored);
    m_settings.setPreviewMirrored(m_previewMirrored);
}

void MultiGridCameraScreen::toggleCaptureMirror() {
    setState(m_captureMirrored, !m_captureMirrored);
    m_settings.setCaptureMirrored(m_captureMirrored);
}

void MultiGridCameraScreen::rotatePreview() {
    setState(m_quarterTurns, (m_quarterTurns + 1) % 4);
    m_settings.setPreviewQuarterTurns(m_quarterTurns);
}

void MultiGridCameraScreen::setCountdownSeconds(double value) {
    // Whole seconds, the fraction dropped (4.7 gives 4).
    setState(m_countdownDuration, int(std::trunc(value)));
    m_settings.setCountdownDuration(m_countdownDuration);
}

QCoro::Task<> MultiGridCameraScreen::applyZoom(double value) {
    const std::shared_ptr<CameraAdapter> adapter = m_manager.status().adapter;
    if (!adapter) co_return;
    const ScreenGuard alive = guard();
    QCoro::Task<> zooming = adapter->setZoom(value);
    co_await zooming;
    if (!alive) co_return;
    setState(m_zoomLevel, value);
    m_settings.setCameraZoom(value);  // a failed save keeps the new zoom
}

QCoro::Task<> MultiGridCameraScreen::applyExposure(double value) {
    const std::shared_ptr<CameraAdapter> adapter = m_manager.status().adapter;
    if (!adapter) co_return;
    const ScreenGuard alive = guard();
    QCoro::Task<> exposing = adapter->setExposure(value);
    co_await exposing;
    if (!alive) co_return;
    setState(m_exposureValue, value);
    m_settings.setCameraExposure(value);
}

QCoro::Task<> MultiGridCameraScreen::chooseResolution(QString option) {
    const QStringList parts = option.split(QLatin1Char('x'));
    bool okW = false;
    bool okH = false;
    const int w = parts.size() == 2 ? parts.at(0).trimmed().toInt(&okW) : 0;
    const int h = parts.size() == 2 ? parts.at(1).trimmed().toInt(&okH) : 0;
    // An option that is no "<w>x<h>" changes nothing.
    if (!okW || !okH) co_return;
    const std::shared_ptr<CameraAdapter> adapter = m_manager.status().adapter;
    if (!adapter) co_return;
    const ScreenGuard alive = guard();
    QCoro::Task<> setting = adapter->setResolution(w, h);
    co_await setting;
    if (!alive) co_return;
    m_resolutionWidth = w;
    m_resolutionHeight = h;
    setState(m_openMenu, MultiGridConfigMenu::none);
    m_settings.setResolution(w, h);
}

QCoro::Task<> MultiGridCameraScreen::chooseDslrOption(QString key, QString option) {
    const std::shared_ptr<CameraAdapter> adapter = m_manager.status().adapter;
    if (!adapter) co_return;
    const ScreenGuard alive = guard();
    QCoro::Task<> setting = adapter->setConfigValue(key, option);
    co_await setting;
    if (!alive) co_return;
    m_openDslrKey.reset();
    requestRebuild();
    m_settings.setDslrConfig(key, option);
}

// ---- drawing --------------------------------------------------------------------------------

void MultiGridCameraScreen::resizeEvent(QResizeEvent* event) {
    ScreenBase::resizeEvent(event);
    placeChrome();
}

void MultiGridCameraScreen::placeChrome() {
    const QRect all = m_content->rect();
    for (QWidget* layer :
         {static_cast<QWidget*>(m_preview), static_cast<QWidget*>(m_cropOverlay),
          static_cast<QWidget*>(m_noTemplate), static_cast<QWidget*>(m_countdownLayer),
          static_cast<QWidget*>(m_flashLayer), m_processingLayer,
          static_cast<QWidget*>(m_settingsPanel)}) {
        layer->setGeometry(all);
    }
    m_progressPanel->adjustSize();
    const QSize panel = m_progressPanel->sizeHint().expandedTo(m_progressPanel->size());
    m_progressPanel->setGeometry((all.width() - panel.width()) / 2,
                                 all.height() - panel.height() - 28, panel.width(), panel.height());
    m_shutter->move(all.width() - 40 - 96 - ShutterButton::kGlow,
                    (all.height() - m_shutter->height()) / 2);
    m_close->move(all.width() - 24 - m_close->width(), 24);
    m_notice->adjustSize();
    m_notice->move((all.width() - m_notice->width()) / 2, all.height() - m_notice->height() - 230);
}

void MultiGridCameraScreen::rebuild() {
    const CameraStatus status = m_manager.status();
    const bool ready = status.state == CameraState::ready && status.adapter;
    MultiGridProvider* p = m_provider.data();
    const bool hasTemplate = p && p->selectedTemplate().has_value();
    const int slotCount = p ? p->requiredShotCount() : 0;
    const int cursor = p ? p->shotCursor() : 0;

    m_preview->setQuarterTurns(m_quarterTurns);
    m_preview->setMirror(m_previewMirrored);

    m_noTemplate->setText(
        AppLocalizations::pick(AppLocalizations::of(this), "未选择模板", "No template selected"));
    m_noTemplate->setVisible(!hasTemplate);

    const bool frame = ready && hasTemplate && cursor < slotCount;
    if (frame) {
        const double aspect = slotAspectOf(p->selectedTemplate()->gridList.at(cursor));
        m_cropOverlay->setGeometryInputs(
            aspect, previewAspectRatio(),
            QString::number(cursor + 1) + QLatin1Char('/') + QString::number(slotCount));
    }
    m_cropOverlay->setVisible(frame);

    m_countdownLayer->setSeconds(m_countdownRemaining);
    m_countdownLayer->setVisible(m_countdownRemaining > 0);
    m_flashLayer->setVisible(m_isFlashing);

    QList<std::optional<QByteArray>> thumbnails;
    if (p) {
        for (const std::optional<MultiGridPhoto>& shot : p->shots())
            thumbnails.append(shot ? std::optional<QByteArray>(shot->thumbnailBytes)
                                   : std::nullopt);
    }
    m_progress->setSlots(slotCount, cursor, thumbnails);
    m_progressPanel->setVisible(hasTemplate);
    m_shutter->setVisible(hasTemplate);
    m_shutter->setCapturing(m_isCapturing);
    m_shutter->setCounting(m_countdownRemaining >= 1);
    m_close->setVisible(!m_isCapturing);
    m_processingLayer->setVisible(m_isCapturing && !m_isFlashing);

    m_settingsPanel->setVisible(ready);
    m_settingsPanel->refresh();
    // While the panel is open the keypad stays inside it.
    const Qt::FocusPolicy policy = m_isSettingsOpen ? Qt::NoFocus : Qt::StrongFocus;
    m_shutter->setFocusPolicy(policy);
    m_close->setFocusPolicy(policy);

    m_notice->setVisible(status.state == CameraState::error && status.error.has_value());
    placeChrome();
    m_noTemplate->raise();
}
