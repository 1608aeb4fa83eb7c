/*
 * Runs one strip photo session on screen: the constructor stacks the layers, rebuild() derives
 * what they show from the camera status, the provider and the settings, and placeChrome()
 * positions them. The provider owns the shots and the cursor, and its change signal leads back to
 * rebuild(). A picture enters through takeInPicture(), which stores a thumbnail, starts the
 * full-quality work without waiting for it and moves on to the review when the strip is full. The
 * settings methods send a value to the adapter first and save it only once that call has finished
 * and the screen still exists.
 */
#include "multigrid/ui/multi_grid_camera_screen.h"

#include <cmath>

#include <QElapsedTimer>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>
#include <QVBoxLayout>

#include "app/app_context.h"
#include "app/app_localizations.h"
#include "app/keyboard_navigation.h"
#include "app/log_service.h"
#include "camera/camera_adapter.h"
#include "camera/camera_manager.h"
#include "camera/ui/camera_backdrop.h"
#include "camera/ui/camera_capture_layers.h"
#include "camera/ui/camera_preview_view.h"
#include "camera/ui/camera_settings_views.h"
#include "app/ui/kiosk_style.h"
#include "multigrid/multi_grid_provider.h"
#include "multigrid/ui/capture_overlays.h"
#include "multigrid/ui/capture_settings_panel.h"

using namespace KioskStyle;

namespace {

// One runner shared by all screens, created empty on first use. While it is empty, takeInPicture()
// uses ShotImagePipeline::processShotHd.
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
        // Qt delivers the event after the new size is in force, so the callback can read rect() of
        // this host and get the current area.
        if (m_onResize) m_onResize();
    }

private:
    std::function<void()> m_onResize;
};

// The dark glass under the progress strip. Drawn without the backdrop blur:
// it is shown the whole time, and a live blur would be renewed many times a
// second for as long as the camera runs.
class FrostedPanel : public QWidget {
public:
    // Takes ownership of the child by reparenting it, so the caller can create it without a
    // parent. The layout margins make the panel's size hint the child's plus 40 px across and 32
    // px down, which placeChrome() relies on to size the glass.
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
        // A 1 px pen is centred on its path. Moving the path in by half a pixel keeps the whole
        // outline inside the widget, where it would otherwise be half cut off at the edges.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 24, 24);
    }

private:
    QWidget* m_child;
};

}  // namespace

// Applies to every screen in the process until it is set again; passing an empty runner brings
// back the normal pipeline.
void MultiGridCameraScreen::setHdRunnerForTests(HdRunner runner) { hdRunner() = std::move(runner); }

MultiGridCameraScreen::MultiGridCameraScreen(QWidget* parent, CameraManager* manager)
    : CaptureScreen(manager,
                    {.flashMs = kFlashMs, .holdsPrintPoller = false, .busyFromPress = true},
                    parent) {
    setObjectName(QStringLiteral("MultiGridCameraScreen"));

    // The callback reads every layer pointer without a null check, so no resize may reach this
    // host before the constructor has created them all. Siblings created later lie on top, which
    // makes the order of creation below the stacking order as well.
    m_content = new LayerHost([this] { placeChrome(); });
    m_content->setObjectName(QStringLiteral("multigrid_camera_layers"));
    m_preview = new CameraPreviewView(cameraManager(), m_content);
    m_cropOverlay = new CaptureCropOverlay(m_content);
    // The backdrop is handed the preview and the crop overlay, so both have to exist before it.
    m_backdrop = new CameraBackdrop(this, m_content, {m_preview, m_cropOverlay});
    m_noTemplate = new QLabel(m_content);
    m_noTemplate->setTextFormat(Qt::PlainText);
    m_noTemplate->setAlignment(Qt::AlignCenter);
    m_noTemplate->setFont(KioskStyle::font(28, QFont::Bold));
    m_noTemplate->setStyleSheet(QStringLiteral("color: white; background: black;"));
    m_noTemplate->hide();
    m_countdownLayer = new CountdownLayer(m_content);
    m_countdownLayer->hide();
    m_flashLayer = new FlashLayer(m_content);
    m_flashLayer->hide();

    // Created without a parent; the FrostedPanel below adopts it and so decides its lifetime.
    m_progress = new CaptureProgressStrip;
    m_progress->setOnRetake([this](int index) { retake(index); });
    m_progressPanel = new FrostedPanel(m_progress, m_content);
    m_progressPanel->setObjectName(QStringLiteral("multigrid_progress_panel"));

    m_shutter = new ShutterButton(m_content);
    m_shutter->setObjectName(QStringLiteral("multigrid_shutter"));
    m_shutter->setOnTap([this] { startCountdown(); });
    // leaveToTemplates() does not check for a running countdown or capture itself, so the tap has
    // to.
    m_close = buildRoundIconButton(
        Glyph::close,
        [this] {
            if (!isBusy()) leaveToTemplates();
        },
        m_content);
    m_close->setObjectName(QStringLiteral("multigrid_close"));

    // While a capture is processed: blurred under dark glass with a white
    // spinner, no caption.
    m_processingLayer = new ProcessingVeil(m_backdrop, {0.45, 56, false}, m_content);
    m_processingLayer->setObjectName(QStringLiteral("multigrid_busy_veil"));
    m_processingLayer->hide();

    // Created after the veil, the shutter and the close button, so it lies above them and receives
    // the taps made over its mask first.
    m_settingsPanel = new CaptureSettingsPanel(*this, m_backdrop, m_content);
    m_settingsPanel->hide();

    m_notice = new QLabel(m_content);
    m_notice->setObjectName(QStringLiteral("multigrid_camera_notice"));
    // Camera error text is shown as it is; with the default format a text containing tags could be
    // rendered as rich text.
    m_notice->setTextFormat(Qt::PlainText);
    m_notice->setAlignment(Qt::AlignCenter);
    m_notice->setFont(KioskStyle::font(18, QFont::Bold));
    m_notice->setStyleSheet(
        QStringLiteral("color: white; background: rgba(229, 57, 53, 0.92); border-radius: 12px; "
                       "padding: 12px 22px;"));
    m_notice->hide();

    wrapLayers(m_content, m_shutter);
    // Comes last because starting leads to rebuild() and placeChrome(), which use every widget
    // made above.
    startWhenShown();
}

void MultiGridCameraScreen::aboutToStart() {
    // Every change of the strip redraws the screen.
    if (MultiGridProvider* p = provider()) {
        // The only place that fills m_provider. rebuild() reads this member and not provider(), so
        // until here the screen draws as if no template were selected.
        m_provider = p;
        own(connect(p, &MultiGridProvider::changed, this, [this] { requestRebuild(); }));
    }
    // Asked for without a provider too, so that the "No template selected" label gets its text and
    // shows.
    requestRebuild();
}

// Called here and not left to a base destructor, because by then this class's members are gone and
// virtual calls no longer reach its overrides.
MultiGridCameraScreen::~MultiGridCameraScreen() { release(); }

// Prefers the provider cached at start. The QPointer turns null if that object is destroyed, and
// the lookup then goes through the AppContext again; callers must expect null.
MultiGridProvider* MultiGridCameraScreen::provider() const {
    if (m_provider) return m_provider;
    AppContext* context = AppContext::of(this);
    return context ? context->multiGridProvider() : nullptr;
}

// ---- start ----------------------------------------------------------------------------------

void MultiGridCameraScreen::settingsUnreadable(const QString& error) {
    debugPrint(QStringLiteral("[MultiGrid] 读取相机设置失败: ") + error);
}

void MultiGridCameraScreen::settingsNotRestored(const QString& error) {
    debugPrint(QStringLiteral("[MultiGrid] 恢复相机设置失败: ") + error);
}

// ---- leaving --------------------------------------------------------------------------------

void MultiGridCameraScreen::leaveToTemplates() {
    if (MultiGridProvider* p = provider()) p->resetShots();
    if (AppRouter* router = appRouter()) router->go(QStringLiteral("/multi-grid/templates"));
}

void MultiGridCameraScreen::leaveOnIdle() {
    if (MultiGridProvider* p = provider()) p->reset();
    if (AppRouter* router = appRouter()) router->go(QStringLiteral("/home"));
}

void MultiGridCameraScreen::logRefusal(const QString& refusal) const {
    debugPrint(localized(QStringLiteral("[MultiGrid] ") + refusal));
}

void MultiGridCameraScreen::retake(int index) {
    // Clearing a slot can move the cursor, and takeInPicture() drops a shot whose slot is no
    // longer at the cursor, so a retake waits until nothing is running.
    if (isBusy()) return;
    if (MultiGridProvider* p = provider()) p->clearShot(index);
    requestRebuild();
}

// ---- countdown and capture ------------------------------------------------------------------

bool MultiGridCameraScreen::mayShoot() const {
    const MultiGridProvider* p = provider();
    return cameraManager().status().state == CameraState::ready && p && p->selectedTemplate() &&
           !p->isComplete();
}

void MultiGridCameraScreen::pictureMissing() {
    if (!isMounted()) return;
    debugPrint(QStringLiteral("[MultiGrid] 拍照失败：相机未返回照片"));
    // The shot is dropped; the guest is told, so the shutter is tried again.
    showCaptureFailed(this);
}

void MultiGridCameraScreen::captureCrashed(const QString& error) {
    debugPrint(QStringLiteral("[MultiGrid] 拍照异常: ") + error);
}

// Turns one captured picture into a stored shot. The picture is taken by value because the
// coroutine suspends and a reference could outlive the caller's data. Each early exit returns
// dropped and leaves the provider untouched: screen unmounted, no template, cursor outside the
// slots, no thumbnail, or a cursor that moved during the wait.
QCoro::Task<ShotOutcome> MultiGridCameraScreen::takeInPicture(QByteArray picture) {
    if (!isMounted()) co_return ShotOutcome::dropped;
    // The provider can be destroyed during the wait below, independently of the screen, so it is
    // tracked by a QPointer and tested again afterwards.
    QPointer<MultiGridProvider> session = provider();
    if (!session || !session->selectedTemplate()) {
        debugPrint(QStringLiteral("[MultiGrid] 拍照失败：相机未返回照片"));
        co_return ShotOutcome::dropped;
    }
    const ScreenGuard alive = guard();
    const int index = session->shotCursor();
    const QList<TemplateSlot>& slotList = session->selectedTemplate()->gridList;
    if (index < 0 || index >= slotList.size()) co_return ShotOutcome::dropped;
    // Copied before the wait, so turning or mirroring while the thumbnail is made does not alter
    // this shot, and the thumbnail and the full-quality photo get the same cut.
    ShotGeometry geometry;
    geometry.quarterTurns = settings().previewQuarterTurns;
    geometry.captureMirrored = settings().captureMirrored;
    geometry.slotAspect = slotAspectOf(slotList.at(index));

    QElapsedTimer thumbTime;
    thumbTime.start();
    QCoro::Task<std::optional<QByteArray>> thumbnailing =
        ShotImagePipeline::makeFastThumbnail(picture, geometry);
    const std::optional<QByteArray> thumbnail = co_await thumbnailing;
    // The guard is tested first: once the screen is gone, no member may be touched. Only then do
    // the thumbnail and the provider count.
    if (!alive || !thumbnail || !session) co_return ShotOutcome::dropped;
    debugPrint(QStringLiteral("[MultiGrid] 极速缩略图抓取完成！耗时: ") +
               QString::number(thumbTime.elapsed()) + QStringLiteral("ms"));

    MultiGridPhoto photo;
    photo.thumbnailBytes = *thumbnail;
    // The cursor may have moved back (a retake) while the camera worked:
    // the shot goes where the provider's cursor is, with that slot's cut.
    if (session->shotCursor() != index) co_return ShotOutcome::dropped;
    // Must come before the full-quality work, which is given the slot number and expects the shot
    // to be there. That number is the index read before the wait, since adding a shot may advance
    // the cursor.
    session->addShot(photo);
    // The returned task is not awaited, so the shot counts as kept while the full-quality photo is
    // still being made. The work receives the provider and copies of the data, nothing of this
    // screen, and may therefore outlast it.
    if (hdRunner())
        hdRunner()(session.data(), index, picture, geometry);
    else
        ShotImagePipeline::processShotHd(session.data(), index, picture, geometry);
    if (session->isComplete()) {
        if (AppRouter* router = appRouter()) router->go(QStringLiteral("/multi-grid/review"));
    }
    co_return ShotOutcome::kept;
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
    // The menu and the DSLR key are cleared before setState, so that a redraw finds no pop-up left
    // over from the closed panel.
    m_openMenu = MultiGridConfigMenu::none;
    m_openDslrKey.reset();
    setState(m_isSettingsOpen, false);
    m_shutter->setFocus(Qt::OtherFocusReason);
}

// At most one of m_openMenu and m_openDslrKey is set: this method clears the key, and openDslr()
// clears the menu. With zoom open, asking for zoom again gives none, while asking for exposure
// switches straight to it.
void MultiGridCameraScreen::toggleMenu(MultiGridConfigMenu menu) {
    m_openDslrKey.reset();
    setState(m_openMenu, m_openMenu == menu ? MultiGridConfigMenu::none : menu);
}

void MultiGridCameraScreen::openDslr(const QString& key) {
    m_openMenu = MultiGridConfigMenu::none;
    setState(m_openDslrKey, key);
}

void MultiGridCameraScreen::setCountdownSeconds(double value) {
    // Whole seconds, the fraction dropped (4.7 gives 4).
    captureSession()->setCountdownDuration(int(std::trunc(value)));
}

// Holding the shared_ptr keeps the adapter alive across the wait even if the manager switches
// cameras meanwhile. The guard is taken before the wait and tested after it, because the screen
// may be destroyed in between. Without an adapter nothing is set or saved.
QCoro::Task<> MultiGridCameraScreen::applyZoom(double value) {
    const std::shared_ptr<CameraAdapter> adapter = cameraManager().status().adapter;
    if (!adapter) co_return;
    const ScreenGuard alive = guard();
    QCoro::Task<> zooming = adapter->setZoom(value);
    co_await zooming;
    if (!alive) co_return;
    captureSession()->saveZoom(value);
}

QCoro::Task<> MultiGridCameraScreen::applyExposure(double value) {
    const std::shared_ptr<CameraAdapter> adapter = cameraManager().status().adapter;
    if (!adapter) co_return;
    const ScreenGuard alive = guard();
    QCoro::Task<> exposing = adapter->setExposure(value);
    co_await exposing;
    if (!alive) co_return;
    captureSession()->saveExposure(value);
}

// "1920x1080" splits into two parts and gives 1920 and 1080; spaces around the numbers are
// trimmed. "auto" gives a single part, so both flags stay false and the method returns before
// touching the camera. The option is taken by value since it belongs to the coroutine, not to the
// button that sent it.
QCoro::Task<> MultiGridCameraScreen::chooseResolution(QString option) {
    const QStringList parts = option.split(QLatin1Char('x'));
    bool okW = false;
    bool okH = false;
    const int w = parts.size() == 2 ? parts.at(0).trimmed().toInt(&okW) : 0;
    const int h = parts.size() == 2 ? parts.at(1).trimmed().toInt(&okH) : 0;
    // An option that is no "<w>x<h>" changes nothing.
    if (!okW || !okH) co_return;
    const std::shared_ptr<CameraAdapter> adapter = cameraManager().status().adapter;
    if (!adapter) co_return;
    const ScreenGuard alive = guard();
    QCoro::Task<> setting = adapter->setResolution(w, h);
    co_await setting;
    if (!alive) co_return;
    captureSession()->saveResolution(w, h);
    setState(m_openMenu, MultiGridConfigMenu::none);
}

QCoro::Task<> MultiGridCameraScreen::chooseDslrOption(QString key, QString option) {
    const std::shared_ptr<CameraAdapter> adapter = cameraManager().status().adapter;
    if (!adapter) co_return;
    const ScreenGuard alive = guard();
    QCoro::Task<> setting = adapter->setConfigValue(key, option);
    co_await setting;
    if (!alive) co_return;
    // Closes the pop-up once the camera call is done. If that call throws, the lines from here on
    // are skipped, so the pop-up stays open and the option is not saved.
    m_openDslrKey.reset();
    requestRebuild();
    captureSession()->saveDslrConfig(key, option);
}

// ---- drawing --------------------------------------------------------------------------------

void MultiGridCameraScreen::resizeEvent(QResizeEvent* event) {
    ScreenBase::resizeEvent(event);
    placeChrome();
}

// Runs on resizes of the screen and of the layer host, and at the end of each rebuild(), since new
// texts and slots change the sizes measured here. It only sets geometry, so it can be repeated
// freely.
void MultiGridCameraScreen::placeChrome() {
    const QRect all = m_content->rect();
    for (QWidget* layer :
         {static_cast<QWidget*>(m_preview), static_cast<QWidget*>(m_cropOverlay),
          static_cast<QWidget*>(m_noTemplate), static_cast<QWidget*>(m_countdownLayer),
          static_cast<QWidget*>(m_flashLayer), static_cast<QWidget*>(m_processingLayer),
          static_cast<QWidget*>(m_settingsPanel)}) {
        layer->setGeometry(all);
    }
    m_progressPanel->adjustSize();
    // Takes the larger of hint and actual size in each direction, so the strip is not squeezed. On
    // a 1920x1080 area a 600x150 panel lands at x = (1920 - 600) / 2 = 660 and y = 1080 - 150 - 28
    // = 902.
    const QSize panel = m_progressPanel->sizeHint().expandedTo(m_progressPanel->size());
    m_progressPanel->setGeometry((all.width() - panel.width()) / 2,
                                 all.height() - panel.height() - 28, panel.width(), panel.height());
    // The glow margin is part of the widget, so it is subtracted as well to keep the visible
    // button, not its glow, at the intended distance from the right edge.
    m_shutter->move(all.width() - 40 - 96 - ShutterButton::kGlow,
                    (all.height() - m_shutter->height()) / 2);
    m_close->move(all.width() - 24 - m_close->width(), 24);
    m_notice->adjustSize();
    m_notice->move((all.width() - m_notice->width()) / 2, all.height() - m_notice->height() - 230);
}

void MultiGridCameraScreen::rebuild() {
    // One copy serves the whole pass, so the ready state, the adapter and the error text all come
    // from the same moment.
    const CameraStatus status = cameraManager().status();
    const bool ready = status.state == CameraState::ready && status.adapter;
    MultiGridProvider* p = m_provider.data();
    const bool hasTemplate = p && p->selectedTemplate().has_value();
    const int slotCount = p ? p->requiredShotCount() : 0;
    const int cursor = p ? p->shotCursor() : 0;

    m_preview->setQuarterTurns(settings().previewQuarterTurns);
    m_preview->setMirror(settings().previewMirrored);

    m_noTemplate->setText(
        AppLocalizations::pick(AppLocalizations::of(this), "未选择模板", "No template selected"));
    m_noTemplate->setVisible(!hasTemplate);

    // All three conditions are needed: hasTemplate makes the dereferences of p below valid, and a
    // full strip has no next slot to frame. With cursor 1 and four slots the overlay is labelled
    // "2/4".
    const bool frame = ready && hasTemplate && cursor < slotCount;
    if (frame) {
        const double aspect = slotAspectOf(p->selectedTemplate()->gridList.at(cursor));
        m_cropOverlay->setGeometryInputs(
            aspect, previewAspectRatio(),
            QString::number(cursor + 1) + QLatin1Char('/') + QString::number(slotCount));
    }
    m_cropOverlay->setVisible(frame);

    // An empty slot adds an empty entry and is not skipped, so position i in this list stays slot
    // i in the strip.
    QList<std::optional<QByteArray>> thumbnails;
    if (p) {
        for (const std::optional<MultiGridPhoto>& shot : p->shots())
            thumbnails.append(shot ? std::optional<QByteArray>(shot->thumbnailBytes)
                                   : std::nullopt);
    }
    m_progress->setSlots(slotCount, cursor, thumbnails);
    m_progressPanel->setVisible(hasTemplate);
    m_shutter->setVisible(hasTemplate);
    CaptureLayers{m_flashLayer, m_countdownLayer, m_processingLayer, m_shutter}.show(
        *captureSession());
    m_close->setVisible(!isCapturing());

    m_settingsPanel->setVisible(ready);
    m_settingsPanel->refresh();
    // While the panel is open the keypad stays inside it.
    const Qt::FocusPolicy policy = m_isSettingsOpen ? Qt::NoFocus : Qt::StrongFocus;
    m_shutter->setFocusPolicy(policy);
    m_close->setFocusPolicy(policy);

    const bool cameraError = status.state == CameraState::error && status.error.has_value();
    if (cameraError) {
        // The camera's own text: the no-camera one Chinese in both languages,
        // as the operator reads it; the lost camera's in the guest's.
        m_notice->setText(QString(QChar(Glyph::errorOutline)) + QStringLiteral("  ") +
                          CameraStatus::shownError(*status.error, AppLocalizations::of(this)));
    }
    m_notice->setVisible(cameraError);
    // Has to follow the changes of text and slots above, because the notice and the progress panel
    // are measured anew and centred by their new size.
    placeChrome();
    m_noTemplate->raise();
}
