/*
 * Shows a side panel with a filter tab and a beauty tab over a blurred picture of whatever lies
 * behind it. The widgets of both tabs are set up once by the constructor; rebuild then brings them
 * in line with the host's inputs and the panel's own state, such as the tab, the photo and the
 * group. Choices of filter and beauty values are only emitted, and the host answers through
 * setInputs. The first paint shows a spinner and queues the step that sets m_ready, and before
 * that the lists stay empty. The backdrop is taken again on show, move, resize and rebuild.
 */
#include "imaging/ui/filter_beauty_panel.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "imaging/image_engine.h"
#include "imaging/ui/beauty_slider_row.h"
#include "imaging/ui/filter_panel_controls.h"
#include "imaging/ui/lazy_list_view.h"
#include "imaging/ui/lut_filter_preview.h"

namespace {

constexpr char16_t kCloseGlyph = 0xe5cd;
constexpr char16_t kFolderGlyph = 0xe2c8;
constexpr char16_t kTuneGlyph = 0xe429;
constexpr char16_t kSparkleGlyph = 0xe65f;
constexpr char16_t kFaceRetouchingGlyph = 0xef4e;
// The blur runs on a quarter-size copy; sigma shrinks with it.
constexpr int kBackdropScale = 4;
constexpr int kPhotoStripHeight = 60;
constexpr int kPhotoTileGap = 8;
constexpr int kContentSide = 6;

QLabel* plainLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // Without this QLabel guesses the format, and a text that looks like markup would be rendered
    // as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

// The parts of the window that lie under widget, drawn without widget
// itself and whatever is stacked above it.
QImage sceneBehind(QWidget* widget) {
    QWidget* window = widget->window();
    // A null image tells refreshBackdrop that there is no backdrop: a widget that is its own
    // window has nothing of that window under it, and an empty size cannot be painted on.
    if (window == widget || widget->size().isEmpty()) return {};
    const QPoint origin = widget->mapTo(window, QPoint(0, 0));
    const QRect area(origin, widget->size());
    QImage scene(widget->size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so places that no widget paints need a defined colour.
    scene.fill(Qt::black);
    QPainter painter(&scene);
    QList<QWidget*> chain;
    // Outermost first, so that lower layers are painted before higher ones. For a window holding a
    // page that holds the panel, the chain is page, panel.
    for (QWidget* w = widget; w && w != window; w = w->parentWidget()) chain.prepend(w);
    auto draw = [&](QWidget* w, QWidget::RenderFlags flags) {
        const QPoint at = w->mapTo(window, QPoint(0, 0));
        const QRect part = area.intersected(QRect(at, w->size()));
        if (part.isEmpty()) return;
        // The target offset counts from the panel's corner, the source region from w's own corner.
        // For a panel at (900, 0) of 380 x 720 and a sibling at (0, 600) of 1280 x 120, the common
        // part is 380 x 120 at (900, 600); it is read from (900, 0) in the sibling and drawn at
        // (0, 600).
        w->render(&painter, part.topLeft() - origin, QRegion(part.translated(-at)), flags);
    };
    draw(window, QWidget::DrawWindowBackground);
    for (QWidget* branch : chain) {
        QWidget* parent = branch->parentWidget();
        // Only the parent's own background: its children follow one by one, because drawing them
        // all would include the branch. The window's background is already there.
        if (parent != window) draw(parent, QWidget::DrawWindowBackground);
        // Qt keeps child widgets in this list from the bottom of the stack to the top, which makes
        // the list order the right painting order.
        for (QObject* child : parent->children()) {
            if (child == branch) break;  // the rest lies above the branch
            auto* sibling = qobject_cast<QWidget*>(child);
            // Layouts and other plain objects are children too, and a child that is a window of
            // its own is not part of this scene.
            if (!sibling || sibling->isWindow() || !sibling->isVisible()) continue;
            draw(sibling, QWidget::DrawWindowBackground | QWidget::DrawChildren);
        }
    }
    return scene;
}

QImage blurred(const QImage& scene, double sigma) {
    // A scene of 380 x 720 becomes 95 x 180, a sixteenth of the pixels to blur. The lower bound of
    // 1 keeps a scene narrower than 4 pixels from shrinking to an empty image. The result stays
    // small, and paintEvent stretches it over the panel.
    const QImage small = scene
                             .scaled(std::max(1, scene.width() / kBackdropScale),
                                     std::max(1, scene.height() / kBackdropScale),
                                     Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                             .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Without the image engine the backdrop is the scaled scene, unblurred.
    ImageEngine* engine = ImageEngine::get();
    if (!engine) return small;
    const QImage out =
        engine->gaussianBlur(small, sigma / kBackdropScale, ImageEngine::Border::replicate);
    // A failed blur falls back to the scaled scene, as a missing engine does.
    return out.isNull() ? small : out;
}

}  // namespace

// The order here is the order of the rows, and the index ties a row to its field: buildBeautyPage,
// rebuild and reportSlider all look entries up by it. The member pointer lets one loop read and
// write different settings.
const QList<FilterBeautyPanel::SliderRange>& FilterBeautyPanel::sliderRanges() {
    static const QList<SliderRange> ranges = {
        {"磨皮", 1.0, 15.0, &BeautySettings::smoothingIntensity},
        {"美白", 1.0, 1.16, &BeautySettings::whiteningIntensity},
        {"瘦脸", 0.0, 0.33, &BeautySettings::faceSlimIntensity},
        {"大眼", 0.0, 0.33, &BeautySettings::eyeEnlargeIntensity},
    };
    return ranges;
}

FilterBeautyPanel::FilterBeautyPanel(Inputs inputs, QWidget* parent)
    : ScreenBase(parent), m_inputs(std::move(inputs)) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    // buildHeader and buildBody fetch this layout back through layout() and cast it to
    // QVBoxLayout, so it must be installed before they run. rebuild comes last because it uses the
    // widgets that both of them make.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    buildHeader();
    buildBody();
    selectGroupOfSelectedFilter();
    if (!m_inputs.photos.isEmpty() && m_photoIndex >= m_inputs.photos.size()) m_photoIndex = 0;
    rebuild();
}

QSize FilterBeautyPanel::sizeHint() const { return {kPreferredWidth, 720}; }

QSize FilterBeautyPanel::minimumSizeHint() const { return {kRailWidth + 120, 360}; }

void FilterBeautyPanel::buildHeader() {
    auto* column = static_cast<QVBoxLayout*>(layout());

    auto* header = new QHBoxLayout;
    header->setContentsMargins(20, 18, 12, 0);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(0);
    QFont kickerFont = panelFont(11, true);
    kickerFont.setLetterSpacing(QFont::AbsoluteSpacing, 2);
    titles->addWidget(plainLabel(QStringLiteral("AI"), kickerFont, PanelColors::highlight, this));
    titles->addWidget(
        plainLabel(QStringLiteral("效果调整"), panelFont(20, true), PanelColors::text, this));
    header->addLayout(titles);
    header->addStretch();
    m_close = new PanelIconButton(kCloseGlyph, this);
    m_close->setObjectName(QStringLiteral("panelClose"));
    m_close->setAccessibleName(QStringLiteral("关闭"));
    m_close->setOnTap([this] { emit closeRequested(); });
    header->addWidget(m_close, 0, Qt::AlignTop);
    column->addLayout(header);

    auto* bar = new QWidget(this);
    bar->setFixedSize(30, 2);
    // A plain child widget does not paint its palette's Window colour unless this is set; the bar
    // would be invisible.
    bar->setAutoFillBackground(true);
    QPalette palette = bar->palette();
    palette.setColor(QPalette::Window, PanelColors::accent);
    bar->setPalette(palette);
    column->addSpacing(10);
    auto* barRow = new QHBoxLayout;
    barRow->setContentsMargins(20, 0, 0, 0);
    barRow->addWidget(bar);
    barRow->addStretch();
    column->addLayout(barRow);

    m_folder = new PanelTextButton(kFolderGlyph, QStringLiteral("打开 LUT 目录 (导入预设)"), this);
    m_folder->setObjectName(QStringLiteral("panelLutFolder"));
    m_folder->setOnTap([this] { emit openLutFolderRequested(); });
    // Hidden on the beauty tab, it keeps its room: the tab rail below must
    // not jump up under the guest's finger when a tab is chosen.
    QSizePolicy folderPolicy = m_folder->sizePolicy();
    folderPolicy.setRetainSizeWhenHidden(true);
    m_folder->setSizePolicy(folderPolicy);
    auto* folderRow = new QHBoxLayout;
    folderRow->setContentsMargins(14, 14, 14, 4);
    folderRow->addWidget(m_folder);
    column->addLayout(folderRow);
    column->addSpacing(8);
}

void FilterBeautyPanel::buildBody() {
    auto* body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);

    auto* rail = new QVBoxLayout;
    rail->setContentsMargins(0, 0, 0, 0);
    rail->setSpacing(0);
    QLabel* tune =
        plainLabel(QString(QChar(kTuneGlyph)), panelIconFont(20), QColor(255, 255, 255, 110), this);
    tune->setFixedSize(kRailWidth, 60);
    tune->setAlignment(Qt::AlignCenter);
    tune->setFocusPolicy(Qt::NoFocus);
    rail->addWidget(tune);
    m_filtersTab = new PanelTabButton(kSparkleGlyph, QStringLiteral("滤镜"), this);
    m_filtersTab->setObjectName(QStringLiteral("panelFiltersTab"));
    m_filtersTab->setOnTap([this] { setState(m_tab, int(filtersTab)); });
    m_beautyTab = new PanelTabButton(kFaceRetouchingGlyph, QStringLiteral("美颜"), this);
    m_beautyTab->setObjectName(QStringLiteral("panelBeautyTab"));
    m_beautyTab->setOnTap([this] { setState(m_tab, int(beautyTab)); });
    rail->addWidget(m_filtersTab);
    rail->addWidget(m_beautyTab);
    rail->addStretch();
    QWidget::setTabOrder(m_filtersTab, m_beautyTab);
    body->addLayout(rail);

    m_pages = new QStackedWidget(this);
    // The pages are made without a parent and become the stack's when added.
    m_spinnerPage = new QWidget;
    auto* spinnerLayout = new QVBoxLayout(m_spinnerPage);
    spinnerLayout->addWidget(new PanelSpinner(m_spinnerPage), 0, Qt::AlignCenter);
    m_pages->addWidget(m_spinnerPage);
    m_filtersPage = buildFiltersPage();
    m_pages->addWidget(m_filtersPage);
    m_beautyPage = buildBeautyPage();
    m_pages->addWidget(m_beautyPage);
    body->addWidget(m_pages, 1);

    static_cast<QVBoxLayout*>(layout())->addLayout(body, 1);
}

QWidget* FilterBeautyPanel::buildFiltersPage() {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, kContentSide, 0);
    column->setSpacing(0);

    m_strip = new LazyListView(Qt::Horizontal, PanelPhotoTile::kSize, kPhotoTileGap, page);
    m_strip->setFixedHeight(kPhotoStripHeight);
    m_strip->setBuilder(
        [this](int) {
            auto* tile = new PanelPhotoTile;
            QPointer<PanelPhotoTile> guard(tile);
            tile->setOnTap([this, guard] {
                if (guard) setState(m_photoIndex, guard->property("index").toInt());
            });
            return tile;
        },
        [this](int index, QWidget* item) {
            auto* tile = static_cast<PanelPhotoTile*>(item);
            tile->setProperty("index", index);
            if (index < m_inputs.photos.size()) tile->setPhoto(m_inputs.photos[index]);
            tile->setChosen(index == m_photoIndex);
        });
    column->addWidget(m_strip);

    m_list = new LazyListView(Qt::Vertical, FilterEntry::kHeight, 0, page);
    m_list->setBuilder(
        [this](int) {
            auto* entry = new FilterEntry;
            QPointer<FilterEntry> guard(entry);
            entry->setOnTap([this, guard] {
                if (guard) chooseEntry(guard);
            });
            return entry;
        },
        [this](int index, QWidget* item) { updateEntry(index, item); });
    column->addWidget(m_list, 1);
    return page;
}

QWidget* FilterBeautyPanel::buildBeautyPage() {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(4, 0, kContentSide + 6, 12);
    column->setSpacing(0);

    m_switch = new BeautySwitchRow(page);
    m_switch->setObjectName(QStringLiteral("panelBeautySwitch"));
    // Tap and activate alike report the opposite of what the host passed.
    m_switch->setOnTap(
        [this] { emit beautyChanged(m_inputs.beauty.copyWith(!m_inputs.beauty.isEnabled)); });
    column->addWidget(m_switch);

    m_divider = new QWidget(page);
    m_divider->setFixedHeight(1);
    m_divider->setAutoFillBackground(true);
    QPalette palette = m_divider->palette();
    palette.setColor(QPalette::Window, QColor(255, 255, 255, 36));
    m_divider->setPalette(palette);
    column->addSpacing(6);
    column->addWidget(m_divider);
    column->addSpacing(8);

    const auto& ranges = sliderRanges();
    for (int i = 0; i < ranges.size(); ++i) {
        const SliderRange& range = ranges[i];
        auto* row = new BeautySliderRow(QString::fromUtf8(range.label),
                                        m_inputs.beauty.*range.field, range.min, range.max, page);
        // Captures the row number alone; reportSlider finds the field and the current settings
        // when the value arrives.
        connect(row, &BeautySliderRow::changed, this, [this, i](double v) { reportSlider(i, v); });
        // Appended in table order, because rebuild pairs m_sliders[i] with ranges[i].
        m_sliders.append(row);
        column->addWidget(row);
    }
    column->addStretch();
    return page;
}

void FilterBeautyPanel::setInputs(Inputs inputs) {
    m_inputs = std::move(inputs);
    selectGroupOfSelectedFilter();
    // The chosen photo is kept while its index still exists: index 3 with 2 photos left goes back
    // to 0. Without photos the index stays as it was, so code that reads a photo has to check the
    // bounds itself.
    if (!m_inputs.photos.isEmpty() && m_photoIndex >= m_inputs.photos.size()) m_photoIndex = 0;
    requestRebuild();
}

// Opens the first group that contains the selected filter; if the same id is in groups 0 and 2,
// group 0 wins. With no selection, or an id that no group has, the group stays unchanged.
void FilterBeautyPanel::selectGroupOfSelectedFilter() {
    if (!m_inputs.selectedFilterId) return;
    for (int g = 0; g < m_inputs.groups.size(); ++g) {
        for (const FilterItem& item : m_inputs.groups[g].items) {
            if (item.id == *m_inputs.selectedFilterId) {
                if (g != m_groupIndex) setState(m_groupIndex, g);
                return;
            }
        }
    }
}

QList<FilterItem> FilterBeautyPanel::listedItems() const {
    // With no groups at all the list is empty, and rebuild then sets a count of 0.
    if (m_groupIndex < 0 || m_groupIndex >= m_inputs.groups.size()) return {};
    return m_inputs.groups[m_groupIndex].items;
}

FilterEntry* FilterBeautyPanel::entry(int index) const {
    // The cast holds because the builder of m_list makes nothing but FilterEntry.
    return static_cast<FilterEntry*>(m_list->itemAt(index));
}

PanelPhotoTile* FilterBeautyPanel::photoTile(int index) const {
    return static_cast<PanelPhotoTile*>(m_strip->itemAt(index));
}

void FilterBeautyPanel::updateEntry(int index, QWidget* item) {
    const QList<FilterItem> items = listedItems();
    // The list may ask for an index that newer inputs no longer have; the entry then keeps its
    // last state.
    if (index >= items.size()) return;
    FilterEntry::State state;
    state.item = items[index];
    // With no selected id the test stops at the empty optional and the entry is not marked.
    state.chosen = m_inputs.selectedFilterId && *m_inputs.selectedFilterId == state.item.id;
    if (m_photoIndex < m_inputs.photos.size()) state.photo = m_inputs.photos[m_photoIndex];
    state.photoIndex = m_photoIndex;
    state.applyCurves = m_inputs.applyCurves;
    static_cast<FilterEntry*>(item)->setState(state);
}

void FilterBeautyPanel::chooseEntry(FilterEntry* entry) {
    // Copied before the first signal, since a slot may refill or delete the entry. The slot may
    // delete the panel as well, so the second signal goes out only if self is still set.
    const FilterItem item = entry->state().item;
    QPointer<FilterBeautyPanel> self(this);
    emit filterSelected(item.id);
    if (self) emit filterItem(item);
}

// Runs when the row's debounce ends, by which time the host may have passed other settings.
void FilterBeautyPanel::reportSlider(int row, double value) {
    // From the values the host passed last, not those of the row's start.
    BeautySettings next = m_inputs.beauty.copyWith(true);
    // Row 1 writes whiteningIntensity and leaves the other fields of the copy alone. The panel's
    // own inputs stay as they are until the host passes the new settings back.
    next.*(sliderRanges()[row].field) = value;
    emit beautyChanged(next);
}

void FilterBeautyPanel::rebuild() {
    m_filtersTab->setChosen(m_tab == filtersTab);
    m_beautyTab->setChosen(m_tab == beautyTab);
    m_folder->setVisible(m_tab == filtersTab);
    // The spinner wins over either tab until the first frame has been shown.
    if (!m_ready) {
        m_pages->setCurrentWidget(m_spinnerPage);
    } else {
        m_pages->setCurrentWidget(m_tab == filtersTab ? m_filtersPage : m_beautyPage);
    }

    // Filters: nothing is built (and nothing bakes) before the first frame.
    const bool strip = m_inputs.photos.size() >= 2;
    // A single photo offers no choice, so the strip needs at least two.
    m_strip->setVisible(strip);
    m_strip->setCount(m_ready && strip ? int(m_inputs.photos.size()) : 0);
    m_list->setCount(m_ready ? int(listedItems().size()) : 0);

    // Beauty.
    const BeautySettings& beauty = m_inputs.beauty;
    m_switch->setOn(beauty.isEnabled);
    const auto& ranges = sliderRanges();
    for (int i = 0; i < m_sliders.size(); ++i) {
        // This is where a thumb moves after a drag, once the host has taken over the reported
        // value. Rows whose inputs are equal return early.
        m_sliders[i]->setInputs(QString::fromUtf8(ranges[i].label), beauty.*ranges[i].field,
                                ranges[i].min, ranges[i].max);
        m_sliders[i]->setVisible(beauty.isEnabled);
    }
    refreshBackdrop();
}

void FilterBeautyPanel::refreshBackdrop() {
    // No picture is taken while hidden. Qt marks a widget visible before it delivers the show
    // event, so the call from showEvent gets past this test.
    if (!isVisible()) return;
    const QImage scene = sceneBehind(this);
    m_backdrop = scene.isNull() ? QImage() : blurred(scene, kBackdropSigma);
    update();
}

void FilterBeautyPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (!m_backdrop.isNull()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // Stretches the quarter-size image to the full panel; the smooth transform set above keeps
        // its enlarged pixels from showing as blocks.
        painter.drawImage(rect(), m_backdrop);
    } else {
        painter.fillRect(rect(), QColor(0x1A, 0x1C, 0x24));
    }
    // A black veil of 102 / 255, or 40 percent, lies over the backdrop and over the plain fill
    // alike.
    painter.fillRect(rect(), QColor(0, 0, 0, 102));
    painter.fillRect(QRect(0, 0, 1, height()), QColor(255, 255, 255, 46));

    // Several paints can come before the queued call runs; the second flag keeps them from queuing
    // it again.
    if (!m_ready && !m_readyQueued) {
        // The tab content replaces the spinner once this frame is on screen.
        m_readyQueued = true;
        // Queued, so the state does not change in the middle of painting. With the panel as
        // context object, Qt drops the call if the panel is deleted first.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (isMounted() && isVisible())
                    setState(m_ready, true);
                else
                    m_readyQueued = false;
            },
            Qt::QueuedConnection);
    }
}

void FilterBeautyPanel::showEvent(QShowEvent* event) {
    ScreenBase::showEvent(event);
    refreshBackdrop();
}

void FilterBeautyPanel::resizeEvent(QResizeEvent* event) {
    ScreenBase::resizeEvent(event);
    // The picture is made at the panel's size, so an old one would be stretched out of proportion.
    refreshBackdrop();
}

// A move changes what lies behind the panel even when its size stays the same.
void FilterBeautyPanel::moveEvent(QMoveEvent* event) {
    ScreenBase::moveEvent(event);
    refreshBackdrop();
}
