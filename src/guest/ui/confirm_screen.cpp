/*
 * Lets the guest check the photo, choose a filter and beauty, and confirm or retake it. The
 * session's WeddingProvider holds the pictures and the beauty values, FilterBeautySide runs the
 * side panel and reports choices by signal, and this screen keeps the filter id and the countdown.
 * Changes of state ask for a rebuild, and rebuild() derives what the widgets show from the session
 * and these fields. confirmPhoto() waits for the encoded photo, bakes the look into it and opens
 * the next page. It is a coroutine, so screen and session may be gone after each of its waits.
 */
#include "guest/ui/confirm_screen.h"

#include <QBuffer>
#include <QImageWriter>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include "app/app_context.h"
#include "app/app_localizations.h"
#include "app/app_router.h"
#include "app/clock.h"
#include "app/hold_to_compare_button.h"
#include "app/idle_timeout_wrapper.h"
#include "app/log_service.h"
#include "app/overlay_host.h"
#include "app/ui/busy_ring.h"
#include "app/ui/lut_folder_dialog.h"
#include "app/usb_key_shortcut_wrapper.h"
#include "guest/ui/confirm_widgets.h"
#include "app/ui/kiosk_style.h"
#include "imaging/lut_service.h"
#include "imaging/ui/filter_beauty_side.h"
#include "imaging/ui/lut_filter_preview.h"
#include "session/wedding_provider.h"

namespace {

const QColor kConfirmBlue(0x25, 0x63, 0xEB);
const QColor kRetakeGrey(0x3F, 0x3F, 0x46);
constexpr int kButtonsRightMargin = 100;
constexpr int kButtonGap = 60;

// A failure of the confirmation, shown to the guest after "图片处理失败: ".
class ConfirmError : public std::runtime_error {
public:
    // Stored as UTF-8, which the handlers in confirmPhoto() turn back with fromUtf8(), so Chinese
    // text survives the trip through what().
    explicit ConfirmError(const QString& text) : std::runtime_error(text.toStdString()) {}
};

// Gives an empty array on any failure, also when the writer stops halfway, so the caller needs one
// test only. It touches nothing but its argument and can therefore run on a worker thread.
QByteArray encodePng(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (image.isNull() || !buffer.open(QIODevice::WriteOnly)) return {};
    QImageWriter writer(&buffer, "png");
    if (!writer.write(image)) return {};
    return bytes;
}

}  // namespace

// m_wedding stays null without an AppContext, and the methods below allow for that. The widgets
// are made before the first rebuild() at the end, which uses them unchecked.
ConfirmScreen::ConfirmScreen(QWidget* parent) : ScreenBase(parent) {
    setObjectName(QStringLiteral("ConfirmScreen"));
    if (AppContext* context = AppContext::of(this)) m_wedding = context->weddingProvider();

    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("confirm_content"));
    m_content->setAttribute(Qt::WA_StyledBackground);
    m_content->setStyleSheet(QStringLiteral("#confirm_content { background: #08090C; }"));
    UsbKeyShortcutWrapper::Options keys;
    keys.onBackPressed = [this] { handleBack(); };
    keys.onConfirm = [this] { confirmFromKeypad(); };
    // The wrappers nest: the key wrapper on the outside, the idle timeout within it, the content
    // innermost. resizeEvent() therefore sizes the outer one only.
    m_idle = new IdleTimeoutWrapper(m_content, IdleTimeoutWrapper::kGuestIdleMs,
                                    [this] { onIdleTimeout(); });
    m_wrapper = new UsbKeyShortcutWrapper(m_idle, keys, this);

    m_previewFrame = new PreviewFrame(m_content);
    m_preview = new LutFilterPreview(m_previewFrame);
    m_preview->setObjectName(QStringLiteral("confirm_preview"));
    m_preview->setCornerRadius(4);
    // A second view in the same place as m_preview, showing the capture without filter or beauty.
    // Comparing only swaps which of the two is visible, so neither has to be loaded for it.
    m_plain = new LutFilterPreview(m_previewFrame);
    m_plain->setObjectName(QStringLiteral("confirm_unprocessed"));
    m_plain->setCornerRadius(4);
    m_plain->hide();
    m_waiting = new BusyRing(56, QColor(0x60, 0xA5, 0xFA), 4, m_previewFrame);

    m_tab = new FilterSideTab(m_content);

    m_confirm = new ConfirmRoundButton(kConfirmBlue, m_content);
    m_confirm->setObjectName(QStringLiteral("confirm_button"));
    // The same conditions rebuild() enables the button with, read again at the click in case the
    // button still shows an earlier state.
    connect(m_confirm, &QAbstractButton::clicked, this, [this] {
        if (hasPhoto() && !isProcessing() && m_confirmCountdown == 0) confirmPhoto();
    });
    m_retake = new ConfirmRoundButton(kRetakeGrey, m_content);
    m_retake->setObjectName(QStringLiteral("retake_button"));
    m_retake->showGlyph(KioskStyle::Glyph::close);
    connect(m_retake, &QAbstractButton::clicked, this, [this] { leaveSession(); });
    m_compare = new HoldToCompareButton(m_content);
    // The keypad reaches the chip too, and holds it with Enter.
    m_compare->setFocusPolicy(Qt::StrongFocus);
    m_wrapper->setDefaultFocus(m_confirm);

    // The panel's backdrop is rendered again once it has folded out.
    FilterBeautySide::Options side{kOpenSideWidth, QStringLiteral("confirm_filter_panel"), true,
                                   &LutFolderDialog::make};
    // The side takes the tab and the chip, so both have to exist by now. It fetches the panel's
    // data through the callback when it needs it, and this screen does not push it.
    m_side = new FilterBeautySide(this, m_content, m_tab, m_compare, std::move(side),
                                  [this] { return panelInputs(); });
    connect(m_side, &FilterBeautySide::widthChanged, this, [this] { layoutScreen(); });
    connect(m_side, &FilterBeautySide::filterSelected, this,
            [this](const QString& id) { onFilterSelected(id); });
    connect(m_side, &FilterBeautySide::beautyChanged, this,
            [this](const BeautySettings& b) { onBeautyChanged(b); });
    // After every rescan: the chosen filter may be gone.
    connect(m_side, &FilterBeautySide::lutsReloaded, this, [this] { resolveFilterId(); });
    // Held for as long as an import is reported, so that onIdleTimeout() does not end the session
    // in the middle of one.
    connect(m_side, &FilterBeautySide::importingChanged, this,
            [this](bool importing) { m_idle->setHeld(importing); });

    if (m_wedding) own(connect(m_wedding, &WeddingProvider::changed, this, [this] { requestRebuild(); }));

    // Rescans the built-in and external filters; the list shown follows.
    m_side->reloadLuts();
    restoreLastFilter();
    startCountdown();
    rebuild();
    // Queued, because the button is not yet visible while the constructor runs. By the time the
    // call arrives the screen may have been left, hence the checks.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (isMounted() && m_confirm->isVisible()) m_confirm->setFocus(Qt::OtherFocusReason);
        },
        Qt::QueuedConnection);
}

ConfirmScreen::~ConfirmScreen() = default;

FilterBeautyPanel* ConfirmScreen::panel() const { return m_side->panel(); }

bool ConfirmScreen::isPanelOpen() const { return m_side->isPanelOpen(); }

int ConfirmScreen::beautyPassesInFlight() const { return m_side->passesInFlight(); }

bool ConfirmScreen::isComparing() const { return m_side->isComparing(); }

// Either form of the photo is enough. The decoded image can be there before its encoded bytes, and
// in that gap the photo is already shown while confirmPhoto() still has to wait.
bool ConfirmScreen::hasPhoto() const {
    if (!m_wedding) return false;
    const auto& bytes = m_wedding->photoBytes();
    return !m_wedding->displayImage().isNull() || (bytes && !bytes->isEmpty());
}

// The stored id is taken unchecked, though its filter may have been removed since.
// effectiveFilter() settles that wherever the filter is used, and resolveFilterId() after a
// rescan.
void ConfirmScreen::restoreLastFilter() {
    if (const std::optional<QString> stored = LutService::lastSelectedFilterId(); stored && isMounted())
        m_selectedFilterId = *stored;
}

void ConfirmScreen::resolveFilterId() {
    // An id whose filter is gone would preview the curves and bake nothing:
    // it becomes the plain photo, so preview and print agree.
    m_selectedFilterId = effectiveFilter().id;
}

FilterItem ConfirmScreen::effectiveFilter() const { return m_side->filterItem(m_selectedFilterId); }

void ConfirmScreen::rememberFilter(const QString& id) {
    if (!LutService::saveLastSelectedFilterId(id))
        debugPrint(QStringLiteral("[ConfirmScreen] could not store ") + LutService::kLastSelectedFilterIdKey);
}

// The tick that reaches 0 still asks for the rebuild that unlocks CONFIRM, and the next one stops
// the timer. From 3, for example, the ticks give 2, 1 and 0, and the fourth cancels.
void ConfirmScreen::startCountdown() {
    m_confirmCountdown = kCountdownSeconds;
    m_countdownTimer = startTimer(1000, true, [this] {
        if (m_confirmCountdown < 1) {
            cancelTimer(m_countdownTimer);
            return;
        }
        --m_confirmCountdown;
        requestRebuild();
    });
}

void ConfirmScreen::onFilterSelected(const QString& id) {
    if (!isMounted()) return;
    m_selectedFilterId = id;
    // Stored at the choice and not at CONFIRM, so it is kept for the next restoreLastFilter() even
    // when the guest retakes the photo.
    rememberFilter(id);
    if (m_wedding) m_wedding->refresh();
    requestRebuild();
}

// The settings come by value: the signal's reference may no longer be valid once the coroutine has
// been suspended, while a copy lives in its frame. The count taken below lives there too, until
// the pass has ended.
QCoro::Task<> ConfirmScreen::onBeautyChanged(BeautySettings beauty) {
    QPointer<WeddingProvider> session = m_wedding;
    if (!session) co_return;
    // Counted, so CONFIRM waits for the last of overlapping passes, not the first.
    const FilterBeautySide::Pass counted = m_side->beginPass();
    QCoro::Task<> pass = session->updateBeautySettings(beauty.isEnabled, beauty.smoothingIntensity,
                                                       beauty.whiteningIntensity, beauty.faceSlimIntensity,
                                                       beauty.eyeEnlargeIntensity);
    co_await pass;
}

// The list has one entry on every path, an empty array standing for no photo. The beautified copy
// goes first so that the filter thumbnails show the face as it will be printed; the small
// thumbnail is preferred to the full capture.
QList<QByteArray> ConfirmScreen::panelPhotos() const {
    if (!m_wedding) return {QByteArray()};
    // Dereferenced without a test: usesBeautifiedPhoto() may be true only while the beautified
    // bytes are there. rebuild() relies on the same.
    if (m_wedding->usesBeautifiedPhoto()) return {*m_wedding->beautifiedBytes()};
    const auto& thumbnail = m_wedding->thumbnailBytes();
    if (thumbnail && !thumbnail->isEmpty()) return {*thumbnail};
    // The capture, never an earlier bake of it.
    const auto& capture = m_wedding->captureBytes();
    if (capture && !capture->isEmpty()) return {*capture};
    return {QByteArray()};
}

// Collected afresh at each call, so the panel gets the session's present values. Without a session
// the beauty values and the curves keep their defaults.
FilterBeautyPanel::Inputs ConfirmScreen::panelInputs() const {
    FilterBeautyPanel::Inputs inputs;
    inputs.photos = panelPhotos();
    inputs.selectedFilterId = m_selectedFilterId;
    inputs.groups = buildFilterGroups(this);
    if (m_wedding) {
        inputs.beauty = BeautySettings{m_wedding->isBeautyEnabled(), m_wedding->smoothingIntensity(),
                                       m_wedding->whiteningIntensity(), m_wedding->faceSlimIntensity(),
                                       m_wedding->eyeEnlargeIntensity()};
        inputs.applyCurves = m_wedding->applyCurves();
    }
    return inputs;
}

void ConfirmScreen::openFilterPanel() { m_side->openPanel(); }

void ConfirmScreen::closeFilterPanel() { m_side->closePanel(); }

QCoro::Task<> ConfirmScreen::openLutFolder() { return m_side->importLuts(); }

// The keypad may confirm before the countdown is over. It ends the countdown first, so that the
// button does not go on counting; confirmPhoto() itself does not look at it, which leaves that
// test to the callers.
void ConfirmScreen::confirmFromKeypad() {
    if (!hasPhoto() || isProcessing()) return;
    cancelTimer(m_countdownTimer);
    m_confirmCountdown = 0;
    confirmPhoto();
}

void ConfirmScreen::handleBack() {
    // The side is asked first and says whether it used the key, for instance to fold the panel.
    // Only a back it has no use for ends the session.
    if (!m_side->handleBack()) leaveSession();
}

void ConfirmScreen::onIdleTimeout() {
    logInfo(QStringLiteral("[ConfirmScreen] 180 秒无操作，返回首页"));
    leaveSession();
}

// Refuses each pop and handles the wish as a back key instead, since leaving has to clear the
// session too. The call is queued so that the route changes only after the router's own call has
// returned.
bool ConfirmScreen::mayPop() {
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (isMounted()) handleBack();
        },
        Qt::QueuedConnection);
    return false;
}

// The common way out for RETAKE, back and the idle timeout. The mounted test makes a second call
// harmless, for example a back key pressed just as the timeout fires. The session is cleared
// before the route changes, so the home page does not start with the old photo.
void ConfirmScreen::leaveSession() {
    if (!isMounted()) return;
    if (m_wedding) {
        // The cancel takes its upload id before its first wait.
        m_wedding->cancelGeneration();
        m_wedding->resetSession();
        m_wedding->clearPhotos();
    }
    if (AppRouter* router = appRouter()) router->go(QStringLiteral("/home"));
}

// Shown by the root overlay and not by this screen's own widgets. Without a host the message is
// dropped.
void ConfirmScreen::showMessage(const QString& text) {
    if (OverlayHost* host = rootNavigatorKey().currentContext()) host->showSnackBar(text, kMessageMs);
}

// Works in three steps: make sure there are encoded bytes, bake the filter or the plain photo,
// then choose the next page. A failure in any of them is thrown to the outer handler, which shows
// it and leaves the guest on this screen to try again.
QCoro::Task<> ConfirmScreen::confirmPhoto() {
    QPointer<WeddingProvider> session = m_wedding;
    if (!session || !hasPhoto() || isProcessing()) co_return;
    const ScreenGuard alive = guard();
    const AppLocalizations* l10n = AppLocalizations::of(this);
    // Set before the first wait, so the run is marked from its start.
    m_confirming = true;
    requestRebuild();
    // Takes the QPointer by reference and so sees a session deleted during a wait, which counts as
    // a missing photo. The order of the tests matters, as each one makes the next dereference
    // valid.
    auto photoMissing = [&session] {
        return !session || !session->photoBytes() || session->photoBytes()->isEmpty();
    };
    try {
        // Looks before it sleeps: a photo that is already encoded costs no wait, and one that
        // arrives midway ends the loop at the next look.
        for (int i = 0; i < kPhotoWaits && photoMissing(); ++i) {
            QCoro::Task<> wait = Clock::instance().sleep(kPhotoWaitMs);
            co_await wait;
            // Comes before any use of a member: after a wait this object may have been destroyed,
            // and only the guard and the locals in the coroutine's frame can still be read.
            if (!alive || !session) co_return;
        }
        if (photoMissing()) {
            // With neither bytes nor a decoded image there is nothing the PNG fallback could
            // encode.
            if (session->displayImage().isNull()) {
                throw ConfirmError(AppLocalizations::pick(l10n, "照片大图编码尚未完成，请稍后重试",
                                                          "Photo encoding is not ready, please retry later"));
            }
            debugPrint(QStringLiteral("[ConfirmScreen] ⚠️ 等待后台 JPEG 编码超时或失败，尝试同步降级为 PNG 编码..."));
            try {
                // A copy that shares its pixels with the session's image. The worker reads this
                // one, so the session may change or drop its own meanwhile.
                const QImage picture = session->displayImage();
                // A full-size PNG takes a second or more: off the UI thread.
                QFuture<QByteArray> encoding = QtConcurrent::run(&encodePng, picture);
                const QByteArray png = co_await encoding;
                if (!alive || !session) co_return;
                if (png.isEmpty()) {
                    throw ConfirmError(AppLocalizations::pick(
                        l10n, "照片大图编码尚未完成，且降级失败，请稍后重试",
                        "Photo encoding is not ready and fallback failed, please retry later"));
                }
                session->applyEncodedPhoto(png, session->sessionCounter());
            } catch (const std::exception& e) {
                throw ConfirmError(AppLocalizations::pick(l10n, "照片大图编码尚未完成，且降级报错: ",
                                                          "Photo encoding is not ready and the fallback failed: ") +
                                   QString::fromUtf8(e.what()));
            }
        }
        // Read after the waits, so a filter changed or removed in the meantime is respected.
        const FilterItem filter = effectiveFilter();
        // Every bake starts from the unfiltered photo, beautified when the
        // guest chose beauty, so the photo printed is the one the guest saw.
        if (filter.lut || session->applyCurves()) {
            // The filter's lut may be empty here: with no filter chosen but the curves switched
            // on, the curves still have to be baked.
            QCoro::Task<> baking = session->applyLutFilter(filter.lut, session->applyCurves());
            co_await baking;
        } else {
            // Needed although there is nothing to bake: a guest who confirmed with a filter, came
            // back and removed it would otherwise print the earlier bake.
            QCoro::Task<> plain = session->applyUnfilteredPhoto();
            co_await plain;
        }
        if (!alive || !session) co_return;
        if (AppRouter* router = appRouter()) {
            // The first thing missing decides. Without a style the guest goes to the selection; an
            // offline session with a style goes on whether or not it has a model; only an online
            // one is sent back for the model. With both chosen it goes to print.
            if (!session->selectedStyle()) {
                router->push(QStringLiteral("/selection"));
            } else if (session->isOfflineMode()) {
                router->push(QStringLiteral("/offline-process"));
            } else if (!session->selectedModel()) {
                router->push(QStringLiteral("/selection"));
            } else {
                router->push(QStringLiteral("/print"));
            }
        }
    } catch (const std::exception& e) {
        const QString text = QString::fromUtf8(e.what());
        debugPrint(QStringLiteral("Failed to apply filter: ") + text);
        if (alive) showMessage(AppLocalizations::pick(l10n, "图片处理失败: ", "Failed to process image: ") + text);
    }
    // The screen can still exist after a push or a failure, so it has to become usable again. If
    // it is gone, its fields must not be touched.
    if (!alive) co_return;
    m_confirming = false;
    requestRebuild();
}

// Tests in the same order as the glyph in rebuild(), processing before countdown before ready, so
// label and symbol tell the same state.
QString ConfirmScreen::confirmLabel() const {
    const AppLocalizations* l10n = AppLocalizations::of(this);
    if (isProcessing()) return AppLocalizations::pick(l10n, "处理中...", "PROCESSING...");
    if (m_confirmCountdown < 1) return AppLocalizations::pick(l10n, "确认 (CONFIRM)", "CONFIRM");
    return QString::number(m_confirmCountdown) + AppLocalizations::pick(l10n, " 秒", " S");
}

// Sets the widgets from the present state without relying on what they showed before, so it can
// run at any time and any number of times.
void ConfirmScreen::rebuild() {
    const AppLocalizations* l10n = AppLocalizations::of(this);
    const bool photo = hasPhoto();
    if (isProcessing()) {
        m_confirm->showSpinner();
    } else if (m_confirmCountdown >= 1) {
        m_confirm->showNumber(m_confirmCountdown);
    } else {
        m_confirm->showGlyph(KioskStyle::Glyph::check);
    }
    m_confirm->setLabel(confirmLabel());
    m_confirm->setEnabled(photo && !isProcessing() && m_confirmCountdown == 0);
    m_retake->setLabel(AppLocalizations::pick(l10n, "重拍 (RETAKE)", "RETAKE"));

    if (m_wedding) {
        const bool beautified = m_wedding->usesBeautifiedPhoto();
        const auto& capture = m_wedding->captureBytes();
        const FilterItem filter = effectiveFilter();
        LutFilterPreview::Inputs inputs;
        // For a beautified photo inputs.image stays null, so that the capture's decoded image is
        // not handed over beside the bytes of another picture.
        inputs.imageBytes = beautified ? *m_wedding->beautifiedBytes() : capture.value_or(QByteArray());
        // Shown from the capture (or its beautified copy), never from a bake.
        if (!beautified) inputs.image = m_wedding->captureImage();
        inputs.lut = filter.lut;
        inputs.applyCurves = m_wedding->applyCurves();
        inputs.decodeWidth = m_wedding->previewDecodeWidth();
        // Names the look shown: level 1, filter "warm" and no curves give "main_1_warm_false". Id
        // and flag go into one arg() call, which replaces both at once, so an id that contains a
        // percent sign and a digit is not taken for a placeholder.
        inputs.key = QStringLiteral("main_%1_%2_%3")
                         .arg(m_wedding->previewQualityLevel())
                         .arg(m_selectedFilterId, m_wedding->applyCurves() ? QStringLiteral("true")
                                                                           : QStringLiteral("false"));
        m_preview->setInputs(std::move(inputs));

        LutFilterPreview::Inputs plain;
        plain.imageBytes = capture.value_or(QByteArray());
        plain.image = m_wedding->captureImage();
        plain.decodeWidth = m_wedding->previewDecodeWidth();
        plain.key = QStringLiteral("unprocessed");
        m_plain->setInputs(std::move(plain));
    }
    // Without capture bytes the processed view stays up while the chip is held. Of the two views
    // and the ring exactly one is switched on: the ring without a photo, else one of the views.
    const bool comparing = isComparing() && m_wedding && m_wedding->captureBytes() &&
                           !m_wedding->captureBytes()->isEmpty();
    m_plain->setVisible(photo && comparing);
    m_preview->setVisible(photo && !comparing);
    m_waiting->setVisible(!photo);
    m_compare->setVisible(photo);
    m_side->refresh(photo);
    // Focus order: the panel, the buttons, the chip.
    QWidget::setTabOrder(m_tab, m_confirm);
    QWidget::setTabOrder(m_confirm, m_retake);
    QWidget::setTabOrder(m_retake, m_compare);
    layoutScreen();
}

void ConfirmScreen::resizeEvent(QResizeEvent* event) {
    ScreenBase::resizeEvent(event);
    // No layout manages the wrapper, so it is sized by hand, and before layoutScreen(), which
    // measures the content inside it.
    m_wrapper->setGeometry(rect());
    layoutScreen();
}

// Runs after a resize, a rebuild and each change of the side's width. Before the content has a
// size there is nothing to place.
void ConfirmScreen::layoutScreen() {
    const QSize size = m_content->size();
    if (size.isEmpty()) return;
    m_side->layout(size.height());

    const QSize buttonSize = m_confirm->sizeHint();
    // Puts the middle of the buttons half a diameter plus the margin from the right edge, however
    // wide the labels are. With a width of 1920, a button 160 wide and a diameter of 120, columnX
    // is 1920 - 100 - 80 - 60 = 1680 and the middle 1760, which leaves 100 pixels beside the
    // circle.
    const int columnX = size.width() - kButtonsRightMargin - buttonSize.width() / 2 - ConfirmRoundButton::kDiameter / 2;
    const int columnHeight = buttonSize.height() * 2 + kButtonGap;
    const int columnY = (size.height() - columnHeight) / 2;
    m_confirm->setGeometry(columnX, columnY, buttonSize.width(), buttonSize.height());
    m_retake->setGeometry(columnX, columnY + buttonSize.height() + kButtonGap, buttonSize.width(),
                          buttonSize.height());

    // The square between the panel's room and the buttons.
    const int left = kOpenSideWidth + 24;
    const int right = columnX - 24;
    // The smaller of the free width and the height less 80, but at least 100. With 1160 free and a
    // height of 1080 the room is 1000 and the square 1020, which leaves 30 pixels above and below.
    const int room = std::max(100, std::min(right - left, size.height() - 80));
    const int square = room + 20;
    // The middle of the screen where the square fits there, else moved clear of the panel. The
    // inner max keeps the upper bound from falling below the lower one, which std::clamp does not
    // allow: left 500, right 1400 and a square of 920 give 960 and 940, so both bounds become 960.
    const int centreX = std::clamp(size.width() / 2, left + square / 2, std::max(left + square / 2, right - square / 2));
    m_previewFrame->setGeometry(centreX - square / 2, (size.height() - square) / 2, square, square);
    // Asked for after the frame has its new geometry. Both views get the same rectangle, so the
    // picture does not jump when the guest compares.
    const QRect inner = static_cast<PreviewFrame*>(m_previewFrame)->square();
    m_preview->setGeometry(inner);
    m_plain->setGeometry(inner);
    m_waiting->move(inner.center() - QPoint(m_waiting->width() / 2, m_waiting->height() / 2));

    const QSize chip = m_compare->sizeHint();
    m_compare->setGeometry(size.width() - chip.width() - 48, size.height() - chip.height() - 40, chip.width(),
                           chip.height());
}
