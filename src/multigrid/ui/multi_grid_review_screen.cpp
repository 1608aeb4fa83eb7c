/*
 * Shows the shots of a strip in a grid shaped by the template's slots and lets the guest choose a
 * filter, change beauty, retake shots or confirm. Shots, filter and beauty settings live in the
 * MultiGridProvider, whose changed signal requests a rebuild, while FilterBeautySide runs the side
 * panel, the comparison and the count of beauty passes. A filter is only handed to the cells'
 * previews, but a beauty change goes through applyBeauty(), which has the provider work on the
 * shots themselves. confirm() is refused while the screen is processing.
 */
#include "multigrid/ui/multi_grid_review_screen.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include "app/app_context.h"
#include "app/app_localizations.h"
#include "app/clock.h"
#include "app/hold_to_compare_button.h"
#include "app/idle_timeout_wrapper.h"
#include "app/kiosk_button.h"
#include "app/log_service.h"
#include "app/ui/lut_folder_dialog.h"
#include "app/usb_key_shortcut_wrapper.h"
#include "app/ui/kiosk_style.h"
#include "imaging/filter_groups.h"
#include "imaging/ui/filter_beauty_side.h"
#include "imaging/ui/lut_filter_preview.h"
#include "multigrid/multi_grid_provider.h"
#include "multigrid/ui/strip_finish_widgets.h"

namespace {

constexpr int kGap = 16;
// Applies only to the left of the grid and counts from the edge of the side panel; on the right
// the grid ends 24 before the button column.
constexpr int kMarginSide = 90;
constexpr int kMarginTop = 100;
constexpr int kMarginBottom = 40;

// The frosted "Retake" chip of a cell.
class RetakeChip : public QAbstractButton {
public:
    explicit RetakeChip(QWidget* parent) : QAbstractButton(parent) {
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
    }
    QSize sizeHint() const override {
        const QFontMetrics fm(KioskStyle::font(14, QFont::Bold));
        // The 48 covers what paintEvent() puts beside the text: 35 on the left for the icon and 11
        // on the right, with 2 to spare. Changing the offsets there means changing this sum.
        return {fm.horizontalAdvance(text()) + 48, 34};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
        p.setBrush(isDown() ? QColor(0, 0, 0, 170) : QColor(0, 0, 0, 120));
        p.setPen(hasFocus() ? QPen(KioskStyle::kBlue, 3) : QPen(QColor(255, 255, 255, 90), 1));
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
        p.setPen(Qt::white);
        p.setFont(KioskStyle::iconFont(18));
        p.drawText(QRectF(r.left() + 10, r.top(), 20, r.height()), Qt::AlignCenter,
                   QString(QChar(StripFinishStyle::kRefresh)));
        p.setFont(KioskStyle::font(14, QFont::Bold));
        p.drawText(r.adjusted(34, 0, -10, 0), Qt::AlignVCenter | Qt::AlignLeft, text());
    }
    // Ignored keys travel on to the parent widgets, so the chip never turns a key into a click by
    // itself.
    void keyPressEvent(QKeyEvent* event) override { event->ignore(); }
    void keyReleaseEvent(QKeyEvent* event) override { event->ignore(); }
    // The focus ring is drawn in paintEvent(), so gaining or losing focus has to cause a repaint.
    void focusInEvent(QFocusEvent* event) override {
        QAbstractButton::focusInEvent(event);
        update();
    }
    void focusOutEvent(QFocusEvent* event) override {
        QAbstractButton::focusOutEvent(event);
        update();
    }
};

// The closed panel's tab: a tune icon, "FILTERS" reading downwards, a chevron.
class FilterTab : public QAbstractButton {
public:
    explicit FilterTab(QWidget* parent) : QAbstractButton(parent) {
        setObjectName(QStringLiteral("review_filter_tab"));
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillRect(rect(), QColor(20, 20, 28, 220));
        if (hasFocus()) {
            p.setPen(QPen(KioskStyle::kBlue, 3));
            p.drawRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5));
        }
        p.setPen(Qt::white);
        const int cy = height() / 2;
        p.setFont(KioskStyle::iconFont(28));
        p.drawText(QRect(0, cy - 110, width(), 36), Qt::AlignCenter,
                   QString(QChar(StripFinishStyle::kTune)));
        p.save();
        // With the origin in the middle, a turn of 90 degrees makes the text run downwards. Its
        // box of 120 then reaches from 60 above to 60 below the centre, clear of the icons, which
        // begin 74 away from it.
        p.translate(width() / 2.0, cy);
        p.rotate(90);
        p.setFont(KioskStyle::font(16, QFont::Bold));
        p.drawText(QRect(-60, -12, 120, 24), Qt::AlignCenter, QStringLiteral("FILTERS"));
        // The chevron below is placed in plain widget coordinates again.
        p.restore();
        p.setFont(KioskStyle::iconFont(28));
        p.drawText(QRect(0, cy + 74, width(), 36), Qt::AlignCenter,
                   QString(QChar(StripFinishStyle::kChevronRight)));
    }
    // As with the retake chip, keys are left to the parents.
    void keyPressEvent(QKeyEvent* event) override { event->ignore(); }
    void keyReleaseEvent(QKeyEvent* event) override { event->ignore(); }
    void focusInEvent(QFocusEvent* event) override {
        QAbstractButton::focusInEvent(event);
        update();
    }
    void focusOutEvent(QFocusEvent* event) override {
        QAbstractButton::focusOutEvent(event);
        update();
    }
};

}  // namespace

// ---- cell ------------------------------------------------------------------------------

ReviewCell::ReviewCell(QWidget* parent)
    : QWidget(parent), m_preview(new LutFilterPreview(this)), m_chip(new RetakeChip(this)) {
    m_preview->setCornerRadius(12);
}

void ReviewCell::set(const QByteArray& photo, LutEntryPtr lut, const QString& key, double aspect) {
    // Only stored here: layoutScreen() reads it when it places the cell, so a new aspect shows
    // with the next layout.
    m_aspect = aspect;
    LutFilterPreview::Inputs inputs;
    inputs.imageBytes = photo;
    inputs.lut = std::move(lut);
    inputs.applyCurves = false;
    inputs.decodeWidth = 720;
    inputs.key = key;
    m_preview->setInputs(std::move(inputs));
}

void ReviewCell::setChipText(const QString& text) {
    m_chip->setText(text);
    // The width follows the text, which changes with the language. The chip is then anchored again
    // 10 from the top right corner: in a cell 300 wide a chip of 110 starts at 180.
    m_chip->resize(m_chip->sizeHint());
    m_chip->move(width() - m_chip->width() - 10, 10);
}

void ReviewCell::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 110));
    // The preview covers the cell except for the lowest 4 units, so this dark shape shows only as
    // a narrow shadow under the photo.
    p.drawRoundedRect(QRectF(rect()).adjusted(2, 6, -2, 0), 12, 12);
}

void ReviewCell::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Leaves the 4 units at the bottom in which the shadow is painted.
    m_preview->setGeometry(rect().adjusted(0, 0, 0, -4));
    m_chip->resize(m_chip->sizeHint());
    m_chip->move(width() - m_chip->width() - 10, 10);
}

// ---- screen ----------------------------------------------------------------------------

MultiGridReviewScreen::MultiGridReviewScreen(QWidget* parent) : ScreenBase(parent) {
    setObjectName(QStringLiteral("MultiGridReviewScreen"));
    if (AppContext* context = AppContext::of(this)) m_strip = context->multiGridProvider();
    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("review_content"));
    m_content->setAttribute(Qt::WA_StyledBackground);
    // The id selector confines the gradient to this one widget; a bare background rule would also
    // reach its children.
    m_content->setStyleSheet(QStringLiteral(
        "#review_content { background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 #141421, "
        "stop:1 #0B0B12); }"));
    UsbKeyShortcutWrapper::Options keys;
    keys.onBackPressed = [this] { handleBack(); };
    keys.onConfirm = [this] { confirm(); };
    keys.confirmEvenWhenFocused = false;
    keys.backspaceIsBack = true;
    m_idle = new IdleTimeoutWrapper(m_content, IdleTimeoutWrapper::kGuestIdleMs,
                                    [this] { onIdleTimeout(); });
    m_wrapper = new UsbKeyShortcutWrapper(m_idle, keys, this);

    m_grid = new QWidget(m_content);
    m_grid->setObjectName(QStringLiteral("review_grid"));
    auto* tab = new FilterTab(m_content);

    m_confirm = new StripRoundButton(90, QColor(0x22, 0xC5, 0x5E), m_content);
    m_confirm->setObjectName(QStringLiteral("review_confirm"));
    m_confirm->setGlyph(StripFinishStyle::kCheck);
    connect(m_confirm, &QAbstractButton::clicked, this, [this] { confirm(); });
    m_retake = new KioskButton(QString(), KioskButton::Style::text, m_content);
    m_retake->setObjectName(QStringLiteral("review_retake_all"));
    m_retake->setIconGlyph(StripFinishStyle::kClose);
    connect(m_retake, &QAbstractButton::clicked, this, [this] { retakeAll(); });

    m_compare = new HoldToCompareButton(m_content);
    m_compare->setObjectName(QStringLiteral("review_compare"));

    m_busy = new StripBusyLayer(m_content);
    m_busy->hide();

    FilterBeautySide::Options side{kOpenSideWidth, QStringLiteral("review_filter_panel"), false,
                                   &LutFolderDialog::make};
    // Built after the tab and the compare button that it is given, and before rebuild(), which
    // asks it for the comparison, the filter and the panel state. It fetches the panel's inputs
    // through the callback.
    m_side = new FilterBeautySide(this, m_content, tab, m_compare, std::move(side),
                                  [this] { return panelInputs(); });
    // A panel sliding open or shut changes only geometry, so the costlier rebuild is left out.
    connect(m_side, &FilterBeautySide::widthChanged, this, [this] { layoutScreen(); });
    // Kept by the strip session, which bakes it into the stitched strip.
    connect(m_side, &FilterBeautySide::filterSelected, this, [this](const QString& id) {
        if (m_strip) m_strip->setSelectedFilterId(id);
    });
    connect(m_side, &FilterBeautySide::beautyChanged, this,
            [this](const BeautySettings& beauty) { onBeautyChanged(beauty); });
    // An import can take longer than the idle time, and the timeout would reset the shots, so the
    // timer is held until the import ends.
    connect(m_side, &FilterBeautySide::importingChanged, this,
            [this](bool importing) { m_idle->setHeld(importing); });

    if (m_strip)
        own(connect(m_strip, &MultiGridProvider::changed, this, [this] { requestRebuild(); }));
    rebuild();
    // Queued so that focus is set and the first beauty pass starts after construction. That pass
    // picks up shots which arrived here without one.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!isMounted()) return;
            m_confirm->setFocus(Qt::OtherFocusReason);
            applyBeauty();
        },
        Qt::QueuedConnection);
}

MultiGridReviewScreen::~MultiGridReviewScreen() = default;

int MultiGridReviewScreen::passesInFlight() const { return m_side->passesInFlight(); }

bool MultiGridReviewScreen::isPanelOpen() const { return m_side->isPanelOpen(); }

QAbstractButton* MultiGridReviewScreen::filterTab() const { return m_side->tab(); }

FilterBeautyPanel* MultiGridReviewScreen::panel() const { return m_side->panel(); }

// Splits n cells into rows whose sizes add up to n, which layoutScreen() relies on when it walks
// through the cells: 2 gives {2}, 4 gives {2, 2}, 5 gives {3, 2}, 7 gives {4, 3} and 9 gives {4,
// 4, 1}.
QList<int> MultiGridReviewScreen::rowSizes(int n) {
    if (n <= 0) return {};
    // The rule below would put three cells in a single row; this gives one large cell above two
    // smaller ones.
    if (n == 3) return {1, 2};
    const int perRow = n <= 2 ? n : n == 4 ? 2 : n <= 6 ? 3 : 4;
    QList<int> rows;
    for (int left = n; left > 0; left -= perRow) rows.append(std::min(perRow, left));
    return rows;
}

QString MultiGridReviewScreen::selectedFilterId() const {
    return m_strip ? m_strip->selectedFilterId() : FilterItem::kOriginalId;
}

// Waits for the outstanding HD shots and then has the provider apply beauty to them. Several of
// these can run at once, each counted on its own.
QCoro::Task<> MultiGridReviewScreen::applyBeauty() {
    QPointer<MultiGridProvider> strip = m_strip;
    if (!isMounted() || !strip) co_return;
    // Leaves before a pass is counted, so the screen does not turn busy when there is nothing to
    // do.
    if (!strip->needsBeautyPass() && !strip->hasShotsAwaitingHd()) co_return;
    const ScreenGuard shown = guard();
    // Passes overlap when the guest changes beauty during one: confirm waits
    // for the last of them.
    const FilterBeautySide::Pass counted = m_side->beginPass();
    // Bounded waiting: after at most kHdWaitSteps pauses the pass goes ahead even if some HD shots
    // are still missing, so a late encode cannot block the guest for good.
    for (int wait = 0; wait < kHdWaitSteps && strip->hasShotsAwaitingHd(); ++wait) {
        auto pause = Clock::instance().sleep(kHdWaitStepMs);
        co_await pause;
        // Both can vanish during a pause: the screen when the guest leaves, the provider on its
        // own.
        if (!shown || !strip) co_return;
    }
    auto pass = strip->applyBeautyToShots();
    co_await pass;
}

// The settings come by value because a coroutine outlives its caller's arguments; a reference
// could dangle after the first suspension.
QCoro::Task<> MultiGridReviewScreen::onBeautyChanged(BeautySettings settings) {
    if (!m_strip) co_return;
    m_strip->setBeautyEnabled(settings.isEnabled);
    // Switching beauty off leaves the intensities alone, so switching it on again finds the
    // earlier values.
    if (settings.isEnabled) {
        m_strip->setSmoothingIntensity(settings.smoothingIntensity);
        m_strip->setWhiteningIntensity(settings.whiteningIntensity);
        m_strip->setFaceSlimIntensity(settings.faceSlimIntensity);
        m_strip->setEyeEnlargeIntensity(settings.eyeEnlargeIntensity);
        // panelBeauty() prefers these over the provider's values, so the panel shows what the
        // guest last set.
        m_pendingSmoothing = settings.smoothingIntensity;
        m_pendingWhitening = settings.whiteningIntensity;
        m_pendingFaceSlim = settings.faceSlimIntensity;
        m_pendingEyeEnlarge = settings.eyeEnlargeIntensity;
        requestRebuild();
    }
    // Called in either case; applyBeauty() finds out for itself whether the shots need a pass.
    auto pass = applyBeauty();
    co_await pass;
}

QCoro::Task<> MultiGridReviewScreen::openLutFolder() { return m_side->importLuts(); }

// Returns whether the next route was opened. It is refused during processing, so that the strip is
// not stitched from shots whose beauty pass is still running.
bool MultiGridReviewScreen::confirm() {
    if (!isMounted() || isProcessing()) return false;
    if (AppRouter* router = appRouter())
        return router->push(QStringLiteral("/multi-grid/stitching"));
    return false;
}

// Ends the session's shots and goes home. The back key and the idle timeout lead here as well, so
// a change affects all three.
void MultiGridReviewScreen::retakeAll() {
    if (!isMounted()) return;
    if (m_strip) m_strip->resetShots();
    if (AppRouter* router = appRouter()) router->go(QStringLiteral("/home"));
}

// The index is that of the slot, not of the cell on screen; the two differ as soon as an empty
// slot comes earlier. Only this shot is cleared, and the others stay for the return from the
// camera.
void MultiGridReviewScreen::retakeShot(int index) {
    if (!isMounted() || !m_strip) return;
    m_strip->clearShot(index);
    if (AppRouter* router = appRouter()) router->go(QStringLiteral("/multi-grid/camera"));
}

void MultiGridReviewScreen::handleBack() {
    // The side panel has the first claim on Back; only if it does not use it are the shots given
    // up.
    if (!m_side->handleBack()) retakeAll();
}

void MultiGridReviewScreen::onIdleTimeout() {
    logInfo(QStringLiteral("[MultiGridReviewScreen] 180 秒无操作，返回首页"));
    retakeAll();
}

// Never lets the router pop; Back is handled from the event loop instead, after the router has its
// answer.
bool MultiGridReviewScreen::mayPop() {
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (isMounted()) handleBack();
        },
        Qt::QueuedConnection);
    return false;
}

void MultiGridReviewScreen::setShowOriginal(bool shown) { m_side->setComparing(shown); }

BeautySettings MultiGridReviewScreen::panelBeauty() const {
    if (!m_strip) return BeautySettings{false, 5.0, 1.0, 0.0, 0.0};
    // A pending value wins over the stored one: with smoothing pending at 7 and stored at 5 the
    // panel shows 7. Without a pending value the stored one is used.
    return BeautySettings{m_strip->isBeautyEnabled(),
                          m_pendingSmoothing.value_or(m_strip->smoothingIntensity()),
                          m_pendingWhitening.value_or(m_strip->whiteningIntensity()),
                          m_pendingFaceSlim.value_or(m_strip->faceSlimIntensity()),
                          m_pendingEyeEnlarge.value_or(m_strip->eyeEnlargeIntensity())};
}

FilterBeautyPanel::Inputs MultiGridReviewScreen::panelInputs() const {
    FilterBeautyPanel::Inputs inputs;
    // The photos of the moment the panel opened: an encode landing while it
    // is open does not bake every thumbnail again.
    if (const FilterBeautyPanel* open = m_side->panel()) {
        inputs.photos = open->inputs().photos;
    } else if (m_strip) {
        // At most the first four photos serve as samples; a shorter list is taken whole.
        inputs.photos = m_strip->displayPhotos().mid(0, 4);
    }
    inputs.selectedFilterId = selectedFilterId();
    inputs.groups = buildFilterGroups(this);
    inputs.beauty = panelBeauty();
    // Same setting as in the cells, so a filter's thumbnail and the grid are rendered alike.
    inputs.applyCurves = false;
    return inputs;
}

void MultiGridReviewScreen::openPanel() { m_side->openPanel(); }

void MultiGridReviewScreen::closePanel() { m_side->closePanel(); }

void MultiGridReviewScreen::rebuild() {
    const AppLocalizations* l10n = AppLocalizations::of(this);
    auto text = [l10n](const char* zh, const char* en) {
        return AppLocalizations::pick(l10n, zh, en);
    };
    const MultiGridProvider* s = m_strip;
    // While comparing, the grid shows the display photos without a filter; otherwise the final
    // photos with the selected one.
    const bool original = m_side->isComparing();
    const QList<QByteArray> photos =
        !s ? QList<QByteArray>() : (original ? s->displayPhotos() : s->finalPhotos());
    const QString filterId = selectedFilterId();
    const LutEntryPtr lut = original ? nullptr : m_side->filterItem(filterId).lut;

    // Slot index of each photo shown (empty slots are skipped).
    QList<int> slotOf;
    // Holds filled slots only, so its positions match the cells and not the slots: shots A, empty,
    // C give the thumbnails of A and C at 0 and 1.
    QList<QByteArray> thumbnails;
    if (s) {
        const QList<std::optional<MultiGridPhoto>> shots = s->shots();
        for (int i = 0; i < shots.size(); ++i) {
            if (!shots[i]) continue;
            slotOf.append(i);
            thumbnails.append(shots[i]->thumbnailBytes);
        }
    }
    while (m_cells.size() > photos.size()) delete m_cells.takeLast();
    // Cells are kept between rebuilds and only added or removed at the end of the list. That keeps
    // the index captured below true for the whole life of a cell.
    while (m_cells.size() < photos.size()) {
        auto* cell = new ReviewCell(m_grid);
        const int index = int(m_cells.size());
        connect(cell->retakeChip(), &QAbstractButton::clicked, this, [this, index] {
            const QList<std::optional<MultiGridPhoto>> shots =
                m_strip ? m_strip->shots() : QList<std::optional<MultiGridPhoto>>();
            int seen = -1;
            for (int i = 0; i < shots.size(); ++i) {
                // Counts filled slots until the cell's turn comes. With shots A, empty, C the chip
                // of cell 1 passes A as 0, skips the gap without counting and stops at slot 2. The
                // shots are read at the click, so the answer fits the present state.
                if (shots[i] && ++seen == index) {
                    retakeShot(i);
                    return;
                }
            }
        });
        cell->show();
        m_cells.append(cell);
    }
    for (int i = 0; i < m_cells.size(); ++i) {
        // A square stands in when there is no template, no slot for this cell, or a slot without a
        // size; the size check also prevents a division by zero. A slot of 800 by 400 gives 2.
        double aspect = 1;
        if (s && s->selectedTemplate() && i < s->selectedTemplate()->gridList.size()) {
            const TemplateSlot& slot = s->selectedTemplate()->gridList[i];
            if (slot.height > 0 && slot.width > 0) aspect = slot.width / slot.height;
        }
        // Valid for every cell, as the loops above have made both lists equally long.
        QByteArray shown = photos[i];
        if (original && i < thumbnails.size() && !thumbnails[i].isEmpty()) shown = thumbnails[i];
        m_cells[i]->set(shown, lut, QStringLiteral("grid_%1_%2").arg(i).arg(filterId), aspect);
        m_cells[i]->setChipText(text("重拍", "Retake"));
        // While the panel is open the controls outside it take no focus, so the keypad stays
        // within the panel. The same holds for the buttons below.
        m_cells[i]->retakeChip()->setFocusPolicy(isPanelOpen() ? Qt::NoFocus : Qt::StrongFocus);
    }

    const bool processing = isProcessing();
    m_confirm->setBusy(processing);
    m_confirm->setText(processing ? text("处理中...", "PROCESSING...")
                                  : text("确认 (CONFIRM)", "CONFIRM"));
    m_retake->setText(text("重拍 (RETAKE)", "RETAKE"));
    const Qt::FocusPolicy rightFocus = isPanelOpen() ? Qt::NoFocus : Qt::StrongFocus;
    m_confirm->setFocusPolicy(rightFocus);
    m_retake->setFocusPolicy(rightFocus);
    // The keypad holds the chip with Enter, as a finger does.
    m_compare->setFocusPolicy(rightFocus);
    m_compare->setVisible(s && s->isBeautyEnabled());
    m_busy->setText(text("处理中...", "PROCESSING..."));
    m_busy->setVisible(processing);
    if (processing) m_busy->raise();
    m_side->refresh();
    // Comes last because the buttons' size hints depend on the texts just set, and the cells'
    // places on the aspects just stored.
    layoutScreen();
}

QList<QRect> MultiGridReviewScreen::cellRects() const {
    QList<QRect> rects;
    for (ReviewCell* cell : m_cells)
        rects.append(QRect(cell->mapTo(this, QPoint(0, 0)), cell->size()));
    return rects;
}

void MultiGridReviewScreen::resizeEvent(QResizeEvent* event) {
    ScreenBase::resizeEvent(event);
    // The wrapper goes first, as layoutScreen() measures the content inside it.
    m_wrapper->setGeometry(rect());
    layoutScreen();
}

// Places everything by hand from the content's size, the side panel's width and the size hints. It
// runs after a rebuild, a resize and a change of the panel's width.
void MultiGridReviewScreen::layoutScreen() {
    const QSize size = m_content->size();
    if (size.isEmpty()) return;
    const int side = m_side->width();
    m_side->layout(size.height());

    // Right column: confirm, a 60-unit gap, retake; 48 from the edge.
    const QSize confirmSize = m_confirm->sizeHint();
    const QSize retakeSize = m_retake->sizeHint();
    const int columnWidth = std::max(confirmSize.width(), retakeSize.width());
    const int columnHeight = confirmSize.height() + 60 + retakeSize.height();
    const int columnLeft = size.width() - 48 - columnWidth;
    // Centres both buttons as one block: with heights 90 and 40 the block is 190 high, and on a
    // screen of 1080 it starts at 445.
    const int columnTop = (size.height() - columnHeight) / 2;
    m_confirm->setGeometry(columnLeft + (columnWidth - confirmSize.width()) / 2, columnTop,
                           confirmSize.width(), confirmSize.height());
    m_retake->setGeometry(columnLeft + (columnWidth - retakeSize.width()) / 2,
                          columnTop + confirmSize.height() + 60, retakeSize.width(),
                          retakeSize.height());

    // The grid takes what panel and column leave over. At 1920 by 1080 with the panel width at 0
    // and a column 200 wide, the column starts at 1672 and the grid runs from 90 with a width of
    // 1558 and a height of 940. The lower bound of 1 keeps a tiny window from giving negative
    // sizes.
    const QRect area(side + kMarginSide, kMarginTop,
                     std::max(1, columnLeft - 24 - side - kMarginSide),
                     std::max(1, size.height() - kMarginTop - kMarginBottom));
    m_grid->setGeometry(area);
    const QList<int> rows = rowSizes(int(m_cells.size()));
    // Without cells there are no rows, and the division by their number must not happen.
    if (!rows.isEmpty()) {
        const int rowHeight = (area.height() - kGap * (int(rows.size()) - 1)) / int(rows.size());
        int index = 0;
        for (int r = 0; r < rows.size(); ++r) {
            const int count = rows[r];
            const int cellWidth = (area.width() - kGap * (count - 1)) / count;
            for (int c = 0; c < count; ++c, ++index) {
                ReviewCell* cell = m_cells[index];
                // Each cell keeps its slot's shape inside its share.
                QSizeF shape(cell->aspect(), 1.0);
                // In a share of 771 by 462 an aspect of 1.5 becomes 693 by 462, and the spare
                // width of 78 is split into 39 on either side.
                shape.scale(QSizeF(cellWidth, rowHeight), Qt::KeepAspectRatio);
                const int x = c * (cellWidth + kGap) + (cellWidth - int(shape.width())) / 2;
                const int y = r * (rowHeight + kGap) + (rowHeight - int(shape.height())) / 2;
                cell->setGeometry(x, y, int(shape.width()), int(shape.height()));
            }
        }
    }
    const QSize compare = m_compare->sizeHint();
    m_compare->setGeometry(area.right() - compare.width(), area.bottom() - compare.height(),
                           compare.width(), compare.height());
    // The button overlaps the lower right corner of the grid and has to stay above it.
    m_compare->raise();
    m_busy->setGeometry(QRect(QPoint(0, 0), size));
}
