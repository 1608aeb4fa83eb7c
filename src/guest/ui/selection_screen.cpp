/*
 * Runs the selection step by mirroring a shared WeddingProvider into three panels: face models on
 * the left, a preview with the two buttons in the middle, styles on the right. The constructor
 * builds the widgets once and queues the catalogue load; after that rebuild() copies the
 * provider's lists, selection and loading flags into them. Clicks and the back key write to the
 * provider, and its changed signal requests the next rebuild. Default selection and focus are
 * queued from rebuild() so that they run after it has returned. The continue path picks the next
 * route from the photo and offline state, and offline it first renders the preview to a PNG.
 */
#include "guest/ui/selection_screen.h"

#include <QBuffer>
#include <QHBoxLayout>
#include <QImageWriter>
#include <QLabel>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include "app/app_context.h"
#include "app/app_localizations.h"
#include "app/clock.h"
#include "app/json_text.h"
#include "app/keyboard_navigation.h"
#include "app/log_service.h"
#include "app/ui/busy_ring.h"
#include "app/usb_key_shortcut_wrapper.h"
#include "app/ui/kiosk_style.h"
#include "guest/ui/guest_widgets.h"
#include "guest/ui/selection_widgets.h"
#include "guest/ui/style_preview.h"
#include "session/wedding_provider.h"

namespace {

const QColor kAccent(0x25, 0x63, 0xEB);

// Compares two records by one key only. A missing optional or a key without a present value counts
// as no match, so two records that both lack the id are never taken for the same one.
bool sameId(const Json& a, const std::optional<Json>& b, const char* key) {
    if (!b) return false;
    const Json* x = presentValue(a, key);
    const Json* y = presentValue(*b, key);
    return x && y && *x == *y;
}

// Gives the position of the first record with the same id, or -1 when there is no item or the list
// no longer holds it. The back key uses it to find its place when no card has the focus.
int indexById(const QList<Json>& items, const std::optional<Json>& item, const char* key) {
    for (int i = 0; i < items.size(); ++i) {
        if (sameId(items[i], item, key)) return i;
    }
    return -1;
}

QLabel* subtitle(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    QFont f = KioskStyle::font(13, QFont::DemiBold);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 1.5);
    label->setFont(f);
    label->setStyleSheet(QStringLiteral("color: rgba(255,255,255,140); background: transparent;"));
    return label;
}

// The composite's PNG, made in a worker.
std::optional<QByteArray> encodePng(const QImage& image) {
    QByteArray bytes;
    // The buffer writes straight into bytes, which is declared first and so outlives it.
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly)) return std::nullopt;
    QImageWriter writer(&buffer, "png");
    // A failed write and an empty result both become nullopt, which the export turns into its
    // failure path.
    if (!writer.write(image) || bytes.isEmpty()) return std::nullopt;
    return bytes;
}

// The stretches of 1 above and 2 below share the free height, so the ring sits a third of the way
// down it: with 300 px free, 100 above and 200 below. The page has no parent here; the stacked
// widget it is added to takes ownership.
QWidget* spinnerPage(BusyRing* ring) {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->addStretch(1);
    layout->addWidget(ring, 0, Qt::AlignHCenter);
    layout->addStretch(2);
    return page;
}

}  // namespace

// The codes are unique across the table, which lets loadCatalog() find the tab from a code alone,
// for example 5 gives "female". Callers that need only ids and codes pass nullptr. The tabs are
// created in this order and rebuild() labels them by index, so the order must not depend on the
// language.
QList<SelectionScreen::Category> SelectionScreen::categoryTable(const AppLocalizations* l10n) {
    auto pick = [l10n](const char* zh, const char* en) { return AppLocalizations::pick(l10n, zh, en); };
    return {
        {QStringLiteral("male"),
         pick("男士", "Male"),
         {{pick("儿童", "Child"), 4}, {pick("成年", "Adult"), 2}, {pick("中老年", "Senior"), 6}}},
        {QStringLiteral("female"),
         pick("女士", "Female"),
         {{pick("儿童", "Child"), 3}, {pick("成年", "Adult"), 0}, {pick("中老年", "Senior"), 5}}},
        {QStringLiteral("couple"), pick("合影", "Couple"), {{pick("合影", "Couple"), 1}}},
    };
}

// Returns the code of the "Adult" entry in categoryTable() for male and female, so the two must be
// changed together. An unknown id falls through to the couple code.
int SelectionScreen::codeOfCategory(const QString& id) {
    if (id == QLatin1String("male")) return 2;
    if (id == QLatin1String("female")) return 0;
    return 1;
}

SelectionScreen::SelectionScreen(QWidget* parent) : ScreenBase(parent) {
    setObjectName(QStringLiteral("SelectionScreen"));
    // Without a context the provider stays null, and the methods that use it check for that first.
    if (AppContext* context = AppContext::of(this)) m_wedding = context->weddingProvider();

    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("selection_content"));
    // Makes the plain widget paint the background given by the style sheet below.
    m_content->setAttribute(Qt::WA_StyledBackground);
    m_content->setStyleSheet(QStringLiteral(
        "#selection_content { background: #0B0D12; }"
        "#model_panel, #style_panel { background: #12151C; }"
        "#model_panel { border-right: 1px solid rgba(255,255,255,18); }"
        "#style_panel { border-left: 1px solid rgba(255,255,255,18); }"));
    UsbKeyShortcutWrapper::Options keys;
    keys.onBackPressed = [this] { handleBackKey(); };
    keys.onConfirm = [this] { handleConfirmKey(); };
    keys.confirmEvenWhenFocused = false;
    keys.backspaceIsBack = true;
    m_wrapper = new UsbKeyShortcutWrapper(m_content, keys, this);

    auto* row = new QHBoxLayout(m_content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    buildModelPanel();
    buildPreviewPanel();
    buildStylePanel();
    // The widths share out as 4:5:3, so 1200 px gives about 400, 500 and 300. When rebuild() hides
    // a side panel, the others divide its space by their own factors.
    row->addWidget(m_modelPanel, 4);
    row->addWidget(m_previewPanel, 5);
    row->addWidget(m_stylePanel, 3);
    // Has to follow buildPreviewPanel(), which creates the continue button.
    m_wrapper->setDefaultFocus(m_continue);

    if (m_wedding) own(connect(m_wedding, &WeddingProvider::changed, this, [this] { requestRebuild(); }));
    // Needs all three panels built: it sets the texts and runs the first rebuild(), before any
    // catalogue request is made.
    retranslate();

    // After the first frame.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!isMounted()) return;
            // The returned task is dropped on purpose of its design: the coroutine keeps running
            // by itself and checks its own guard after waiting.
            loadCatalog();
            // Only a session that is offline at this moment starts the wait; otherwise the seconds
            // stay at 0 and hold nothing back.
            if (m_wedding && m_wedding->isOfflineMode()) startCountdown();
        },
        Qt::QueuedConnection);
}

SelectionScreen::~SelectionScreen() = default;

void SelectionScreen::buildModelPanel() {
    m_modelPanel = new QWidget(m_content);
    m_modelPanel->setObjectName(QStringLiteral("model_panel"));
    m_modelPanel->setAttribute(Qt::WA_StyledBackground);
    auto* column = new QVBoxLayout(m_modelPanel);
    column->setContentsMargins(28, 28, 28, 20);
    column->setSpacing(14);
    m_modelsTitle = new TitleButton(QStringLiteral("MODELS"), m_modelPanel);
    // A click on the title fetches the models again for the code already selected, leaving
    // category and chips as they are.
    connect(m_modelsTitle, &QAbstractButton::clicked, this, [this] {
        if (m_wedding) m_wedding->fetchModels(m_wedding->selectedGender());
    });
    column->addWidget(m_modelsTitle);

    auto* tabRow = new QHBoxLayout;
    tabRow->setSpacing(12);
    // Only the ids matter here; rebuild() fills in the labels in the current language.
    for (const Category& category : categoryTable(nullptr)) {
        auto* tab = new CategoryTab(category.id, m_modelPanel);
        // The id is captured by value because the table is a temporary that is gone once the loop
        // ends.
        connect(tab, &QAbstractButton::clicked, this, [this, id = category.id] { selectCategory(id); });
        m_tabs.append(tab);
        tabRow->addWidget(tab);
    }
    tabRow->addStretch(1);
    column->addLayout(tabRow);

    m_chipRow = new QWidget(m_modelPanel);
    m_chipLayout = new QHBoxLayout(m_chipRow);
    m_chipLayout->setContentsMargins(0, 0, 0, 0);
    m_chipLayout->setSpacing(8);
    // This trailing stretch keeps the chips to the left. syncChips() relies on it being the last
    // item of the row.
    m_chipLayout->addStretch(1);
    column->addWidget(m_chipRow);

    m_modelSubtitle = subtitle(m_modelPanel);
    column->addWidget(m_modelSubtitle);

    m_modelStack = new QStackedWidget(m_modelPanel);
    m_modelGrid = new CardGrid(3, 0.8, 16);
    m_modelSpinner = new BusyRing(40);
    // The order of the two pages is fixed: index 0 is the grid and index 1 the spinner, as
    // rebuild() and showsModelSpinner() assume.
    m_modelStack->addWidget(m_modelGrid);
    m_modelStack->addWidget(spinnerPage(m_modelSpinner));
    column->addWidget(m_modelStack, 1);
}

void SelectionScreen::buildPreviewPanel() {
    m_previewPanel = new QWidget(m_content);
    m_previewPanel->setObjectName(QStringLiteral("preview_panel"));
    auto* column = new QVBoxLayout(m_previewPanel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_preview = new StylePreview(m_previewPanel);
    column->addWidget(m_preview, 1);

    auto* bar = new QWidget(m_previewPanel);
    bar->setFixedHeight(80);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(32, 0, 32, 16);
    m_back = new PillButton(PillButton::Look::outlined, QColor(Qt::white), bar);
    m_back->setObjectName(QStringLiteral("selection_back"));
    m_back->setGlyph(0xE5C4);  // arrow_back
    m_back->setPixelSize(16);
    connect(m_back, &QAbstractButton::clicked, this, [this] { navigate(QStringLiteral("/home"), true); });
    m_continue = new PillButton(PillButton::Look::filled, kAccent, bar);
    m_continue->setObjectName(QStringLiteral("selection_continue"));
    m_continue->setPixelSize(18);
    connect(m_continue, &QAbstractButton::clicked, this, [this] { continueToCapture(); });
    barRow->addWidget(m_back, 0, Qt::AlignVCenter);
    barRow->addStretch(1);
    barRow->addWidget(m_continue, 0, Qt::AlignVCenter);
    column->addWidget(bar);
}

void SelectionScreen::buildStylePanel() {
    m_stylePanel = new QWidget(m_content);
    m_stylePanel->setObjectName(QStringLiteral("style_panel"));
    m_stylePanel->setAttribute(Qt::WA_StyledBackground);
    auto* column = new QVBoxLayout(m_stylePanel);
    column->setContentsMargins(28, 28, 28, 20);
    column->setSpacing(14);
    m_stylesTitle = new TitleButton(QStringLiteral("STYLES"), m_stylePanel);
    connect(m_stylesTitle, &QAbstractButton::clicked, this, [this] {
        if (m_wedding) m_wedding->fetchStyles();
    });
    column->addWidget(m_stylesTitle);
    m_styleSubtitle = subtitle(m_stylePanel);
    column->addWidget(m_styleSubtitle);
    m_styleStack = new QStackedWidget(m_stylePanel);
    m_styleGrid = new CardGrid(2, 0.75, 16);
    m_styleSpinner = new BusyRing(40);
    // Same page order as in the model stack: grid at 0, spinner at 1.
    m_styleStack->addWidget(m_styleGrid);
    m_styleStack->addWidget(spinnerPage(m_styleSpinner));
    column->addWidget(m_styleStack, 1);
}

void SelectionScreen::resizeEvent(QResizeEvent* event) {
    ScreenBase::resizeEvent(event);
    // The wrapper is in no layout, so it has to be stretched over the screen by hand at each
    // resize.
    m_wrapper->setGeometry(rect());
}

// Either form of the photo is enough: a decoded image or non-empty bytes. The button text, the
// route taken and the way back to the confirm screen all depend on this answer.
bool SelectionScreen::hasPhoto() const {
    if (!m_wedding) return false;
    const auto& bytes = m_wedding->photoBytes();
    return !m_wedding->displayImage().isNull() || (bytes && !bytes->isEmpty());
}

// A style is always required. A model is required only online, since offline the model panel is
// hidden and nothing could be picked there.
bool SelectionScreen::isReady() const {
    if (!m_wedding || !m_wedding->selectedStyle()) return false;
    return m_wedding->isOfflineMode() || m_wedding->selectedModel().has_value();
}

bool SelectionScreen::showsModelSpinner() const { return m_modelStack->currentIndex() == 1; }
bool SelectionScreen::showsStyleSpinner() const { return m_styleStack->currentIndex() == 1; }

// Queues the action on the event loop, so the current rebuild finishes before the selection or
// focus changes. Qt drops the call if the screen is destroyed first, and the mounted check covers
// a screen that still exists but has been left.
void SelectionScreen::afterFrame(std::function<void()> action) {
    QMetaObject::invokeMethod(
        this,
        [this, action = std::move(action)] {
            if (isMounted()) action();
        },
        Qt::QueuedConnection);
}

QCoro::Task<> SelectionScreen::loadCatalog() {
    const ScreenGuard alive = guard();
    // A local copy of the pointer can still be tested after a wait, even when the screen and its
    // members are gone.
    QPointer<WeddingProvider> session = m_wedding;
    if (!session) co_return;
    if (session->styles().isEmpty()) {
        QCoro::Task<> styles = session->fetchStyles();
        co_await styles;
        // Either object may have been destroyed during the wait, so nothing of the screen may be
        // touched before this check.
        if (!alive || !session) co_return;
    }
    // Read after the styles have arrived, so a code chosen during that wait is the one used.
    const int code = session->selectedGender();
    for (const Category& category : categoryTable(nullptr)) {
        const bool holds = std::any_of(category.subOptions.begin(), category.subOptions.end(),
                                       [code](const SubOption& option) { return option.value == code; });
        // Finds the tab from the session's code: 6 is a male entry, so "male" is shown. A code in
        // no category leaves the tab as it was.
        if (holds) {
            setState(m_categoryId, category.id);
            break;
        }
    }
    // Nothing of the screen is used after this wait, so no further guard check is needed.
    QCoro::Task<> models = session->fetchModels(code);
    co_await models;
}

void SelectionScreen::selectCategory(const QString& id) {
    // Tapping the current tab changes nothing, so an age already chosen stays: with "male" and
    // code 4, a second tap on "male" does not go back to 2.
    if (id == m_categoryId) return;
    setState(m_categoryId, id);
    selectGenderCode(codeOfCategory(id));
}

// Shared by the tabs and the age chips. The fetch is started but not waited for. Clearing the two
// flags starts the back-key walk afresh and lets scheduleDefaults() focus and select the first
// model again.
void SelectionScreen::selectGenderCode(int code) {
    if (m_wedding) m_wedding->fetchModels(code);
    m_cycleEndReached = false;
    m_modelsAutoFocused = false;
    requestRebuild();
}

// Grows or shrinks the cards at the end of the list and keeps the rest, so a card keeps its
// position, name and focus while rebuild() gives it another record.
void SelectionScreen::syncModelFocusNodes(int count) {
    while (m_modelCards.size() > count) {
        ModelCard* card = m_modelCards.takeLast();
        // Hiding takes the card away at once, while deletion waits for the event loop, because an
        // event of this very card may still be in progress.
        card->hide();
        card->deleteLater();
    }
    while (m_modelCards.size() < count) {
        auto* card = new ModelCard;
        card->setObjectName(QStringLiteral("ModelNode_%1").arg(m_modelCards.size()));
        connect(card, &QAbstractButton::clicked, this, [this, card] {
            if (!m_wedding) return;
            m_cycleEndReached = false;
            // The record is read at the moment of the click, not captured, since a reused card may
            // hold a different one by then.
            m_wedding->setSelectedModel(card->record());
        });
        m_modelCards.append(card);
    }
    QList<SelectionCard*> cards(m_modelCards.begin(), m_modelCards.end());
    // The grid gets a new list only when the cards themselves changed, not when just their records
    // did.
    if (cards != m_modelGrid->cards()) m_modelGrid->setCards(cards);
}

// Follows the same scheme as the model cards: reuse from the front, add and remove at the end,
// delete later.
void SelectionScreen::syncStyleFocusNodes(int count) {
    while (m_styleCards.size() > count) {
        StyleCard* card = m_styleCards.takeLast();
        card->hide();
        card->deleteLater();
    }
    while (m_styleCards.size() < count) {
        auto* card = new StyleCard;
        card->setObjectName(QStringLiteral("StyleNode_%1").arg(m_styleCards.size()));
        connect(card, &QAbstractButton::clicked, this, [this, card] {
            if (!m_wedding) return;
            m_cycleEndReached = false;
            m_wedding->setSelectedStyle(card->record());
        });
        m_styleCards.append(card);
    }
    QList<SelectionCard*> cards(m_styleCards.begin(), m_styleCards.end());
    if (cards != m_styleGrid->cards()) m_styleGrid->setCards(cards);
}

void SelectionScreen::syncChips() {
    const AppLocalizations* l10n = AppLocalizations::of(this);
    // The key joins category and language, such as "male/zh". While it is unchanged the chips are
    // kept and only their chosen state is updated; without localizations it counts as "zh".
    const QString key = m_categoryId + QLatin1Char('/') + (l10n && l10n->isEnglish() ? "en" : "zh");
    if (key != m_chipsFor) {
        m_chipsFor = key;
        for (OptionChip* chip : m_chips) {
            chip->hide();
            chip->deleteLater();
        }
        m_chips.clear();
        // "couple" has a single option, so there is nothing to choose between and no chip is made.
        if (m_categoryId != QLatin1String("couple")) {
            for (const Category& category : categoryTable(l10n)) {
                if (category.id != m_categoryId) continue;
                for (const SubOption& option : category.subOptions) {
                    auto* chip = new OptionChip(option.value, m_chipRow);
                    chip->setText(option.label);
                    connect(chip, &QAbstractButton::clicked, this,
                            [this, value = option.value] { selectGenderCode(value); });
                    // Inserts before the trailing stretch: with only the stretch in the row the
                    // first chip goes to index 0, the next to index 1.
                    m_chipLayout->insertWidget(m_chipLayout->count() - 1, chip);
                    m_chips.append(chip);
                }
            }
        }
    }
    m_chipRow->setVisible(m_categoryId != QLatin1String("couple") && !m_chips.isEmpty());
    // -1 is no code in the table, so without a provider no chip is marked.
    const int gender = m_wedding ? m_wedding->selectedGender() : -1;
    for (OptionChip* chip : m_chips) chip->setChosen(chip->value() == gender);
}

// Can run at any time and as often as needed, since it derives the widgets' state from the
// provider. The lists are copied once at the top, so card counts and records come from the same
// state.
void SelectionScreen::rebuild() {
    if (!m_wedding) return;
    const AppLocalizations* l10n = AppLocalizations::of(this);
    const bool offline = m_wedding->isOfflineMode();
    const QList<Json> styles = m_wedding->availableStyles();
    const QList<Json> models = m_wedding->models();
    // The card counts must match the lists before the loops below, which index models and styles
    // by card position.
    syncModelFocusNodes(int(models.size()));
    syncStyleFocusNodes(int(styles.size()));

    m_modelPanel->setVisible(!offline);
    // With exactly one style there is nothing to pick and the panel is hidden. With none it stays,
    // so the spinner and the title that fetches again remain reachable.
    m_stylePanel->setVisible(styles.size() != 1);

    const QList<Category> table = categoryTable(l10n);
    for (int i = 0; i < m_tabs.size(); ++i) {
        m_tabs[i]->setText(table[i].label);
        m_tabs[i]->setChosen(m_tabs[i]->id() == m_categoryId);
        m_tabs[i]->updateGeometry();
    }
    syncChips();

    const std::optional<Json>& model = m_wedding->selectedModel();
    for (int i = 0; i < m_modelCards.size(); ++i) {
        // Setting the record only when it differs leaves unchanged cards alone on the many
        // rebuilds that alter something else.
        if (m_modelCards[i]->record() != models[i]) m_modelCards[i]->setRecord(models[i]);
        m_modelCards[i]->setChosen(sameId(models[i], model, "modelId"));
    }
    const std::optional<Json>& style = m_wedding->selectedStyle();
    for (int i = 0; i < m_styleCards.size(); ++i) {
        if (m_styleCards[i]->record() != styles[i]) m_styleCards[i]->setRecord(styles[i]);
        m_styleCards[i]->setChosen(sameId(styles[i], style, "styleId"));
    }
    m_modelStack->setCurrentIndex(m_wedding->isLoadingModels() ? 1 : 0);
    m_styleStack->setCurrentIndex(m_wedding->isLoadingStyles() ? 1 : 0);

    StylePreview::Inputs inputs;
    inputs.style = style;
    inputs.model = model;
    inputs.offline = offline;
    inputs.photoBytes = m_wedding->photoBytes().value_or(QByteArray());
    inputs.photoImage = m_wedding->displayImage();
    inputs.english = l10n && l10n->isEnglish();
    m_preview->setInputs(std::move(inputs));

    updateContinueButton();

    // The focus order: models, the two buttons, styles.
    QList<QWidget*> order;
    for (CategoryTab* tab : m_tabs) order << tab;
    for (OptionChip* chip : m_chips) order << chip;
    for (ModelCard* card : m_modelCards) order << card;
    order << m_back << m_continue;
    for (StyleCard* card : m_styleCards) order << card;
    // Each call places one control after its predecessor, so the pairs must be linked from front
    // to back. It is repeated on each rebuild because cards and chips may have been replaced.
    for (int i = 1; i < order.size(); ++i) QWidget::setTabOrder(order[i - 1], order[i]);

    scheduleDefaults(styles, models, offline);
}

void SelectionScreen::scheduleDefaults(const QList<Json>& styles, const QList<Json>& models,
                                       bool offline) {
    // Fills in a missing style. The queued action tests everything again, because the selection or
    // the list may have changed between scheduling and running.
    if (!styles.isEmpty() && !m_wedding->selectedStyle()) {
        afterFrame([this] {
            const QList<Json> offered = m_wedding ? m_wedding->availableStyles() : QList<Json>();
            if (m_wedding && !m_wedding->selectedStyle() && !offered.isEmpty())
                m_wedding->setSelectedStyle(offered.first());
        });
    }
    if (!offline && !models.isEmpty() && !m_wedding->selectedModel()) {
        afterFrame([this] {
            if (m_wedding && !m_wedding->selectedModel() && !m_wedding->models().isEmpty())
                m_wedding->setSelectedModel(m_wedding->models().first());
        });
    }
    // Runs once per screen, and only while the panel is shown. With a single style the panel is
    // hidden, so the default above does the selecting and no focus is moved.
    if (!m_stylesAutoFocused && !styles.isEmpty() && m_stylePanel->isVisibleTo(m_content)) {
        // Set before the action is queued, so another rebuild in between does not queue it twice.
        m_stylesAutoFocused = true;
        afterFrame([this] {
            if (!m_styleCards.isEmpty()) focusCard(m_styleCards.first());
            const QList<Json> offered = m_wedding ? m_wedding->availableStyles() : QList<Json>();
            if (m_wedding && !offered.isEmpty()) m_wedding->setSelectedStyle(offered.first());
        });
    }
    // After the styles' first focus: when both lists are there in one frame
    // (models preloaded), the first model card ends with the focus.
    if (!offline && !models.isEmpty() && !m_modelsAutoFocused) {
        // Unlike the styles' flag, this one is cleared by selectGenderCode(), so the first model
        // is focused and selected again after a change of category or age.
        m_modelsAutoFocused = true;
        afterFrame([this, first = models.first()] {
            if (!m_modelCards.isEmpty()) focusCard(m_modelCards.first());
            if (m_wedding) m_wedding->setSelectedModel(first);
        });
    }
}

// The text follows four cases in order: no photo, online with a photo, offline and still counting,
// offline and done. The tests must keep this order, as each relies on the ones before it having
// failed.
void SelectionScreen::updateContinueButton() {
    const AppLocalizations* l10n = AppLocalizations::of(this);
    const bool photo = hasPhoto();
    const bool offline = m_wedding && m_wedding->isOfflineMode();
    if (!photo) {
        m_continue->setText(AppLocalizations::pick(l10n, "下一步 (去拍照)", "Next (Take Photo)"));
        m_continue->setGlyph(KioskStyle::Glyph::photoCamera);
    } else if (!offline) {
        m_continue->setText(AppLocalizations::pick(l10n, "生成照片", "Generate Photo"));
        m_continue->setGlyph(KioskStyle::Glyph::sparkle);
    } else if (m_countdownSeconds > 0) {
        const bool english = l10n && l10n->isEnglish();
        m_continue->setText(english ? QStringLiteral("Please wait %1s").arg(m_countdownSeconds)
                                    : QStringLiteral("请等待 %1 s").arg(m_countdownSeconds));
        m_continue->setGlyph(0);
    } else {
        m_continue->setText(AppLocalizations::pick(l10n, "确认即可 (Confirm)", "Confirm"));
        m_continue->setGlyph(KioskStyle::Glyph::sparkle);
    }
    // The countdown blocks only when a photo is held. Offline with a style and 2 seconds left, the
    // button is disabled with a photo but enabled without one, where it leads to the camera.
    m_continue->setEnabled(isReady() && (!photo || m_countdownSeconds == 0));
    m_continue->updateGeometry();
}

// Sets only the texts that rebuild() does not; the tabs, chips and continue button get theirs
// through the call at the end.
void SelectionScreen::retranslate() {
    const AppLocalizations* l10n = AppLocalizations::of(this);
    m_modelSubtitle->setText(AppLocalizations::pick(l10n, "选择面部模型", "SELECT FACE MODEL"));
    m_styleSubtitle->setText(AppLocalizations::pick(l10n, "选择相框风格", "SELECT STYLE FRAME"));
    m_back->setText(AppLocalizations::pick(l10n, "返回", "Back"));
    m_back->updateGeometry();
    rebuild();
}

void SelectionScreen::focusCard(SelectionCard* card) {
    // A card in a hidden panel, or behind the spinner page, is skipped, so the focus never goes to
    // something the guest can't see.
    if (card && card->isVisibleTo(m_content)) KeyboardNavigation::focusControl(card, Qt::OtherFocusReason);
}

void SelectionScreen::startCountdown() {
    m_countdownSeconds = kOfflineCountdownSeconds;
    updateContinueButton();
    m_countdownTimer = startTimer(1000, true, [this] {
        // With a start of 3 the ticks show 2, 1 and 0, and the one after that finds zero and
        // cancels the timer.
        if (m_countdownSeconds <= 0) {
            cancelTimer(m_countdownTimer);
            return;
        }
        --m_countdownSeconds;
        updateContinueButton();
        requestRebuild();
    });
}

// Does nothing when the screen is no longer mounted or there is no router, so callers need no
// checks of their own. The ways home replace the location; the steps onward push.
void SelectionScreen::navigate(const QString& location, bool replace) {
    if (!isMounted()) return;
    AppRouter* router = appRouter();
    if (!router) return;
    if (replace) {
        router->go(location);
    } else {
        router->push(location);
    }
}

void SelectionScreen::continueToCapture() {
    // The conditions are tested here as well as in the button's enabled state, because the confirm
    // key calls this without going through the button.
    if (!m_wedding || m_exporting) return;
    if (!isReady()) return;
    if (!hasPhoto()) {
        navigate(QStringLiteral("/camera"), false);
        return;
    }
    // Comes after the photo test, so the wait never stands between the guest and the camera.
    if (m_countdownSeconds > 0) return;
    if (!m_wedding->isOfflineMode()) {
        navigate(QStringLiteral("/print"), false);
        return;
    }
    exportPreviewAndContinue();
}

QCoro::Task<> SelectionScreen::exportPreviewAndContinue() {
    // One tap, one composite: further taps wait for this one.
    m_exporting = true;
    const ScreenGuard alive = guard();
    // The ratio is taken before the wait, and the same value serves the rendering and the log
    // line.
    const double ratio = m_preview->currentExportRatio();
    std::optional<QByteArray> png;
    QString failure;
    try {
        // Only loaded pictures go into the composite: a frame still on its
        // way is waited for, never painted as a spinner.
        QCoro::Task<> settling = m_preview->settled();
        co_await settling;
        if (!alive) co_return;
        const QImage image = m_preview->renderForExport(ratio);
        if (image.isNull()) throw std::runtime_error("the preview has no size to paint");
        // The picture is painted on this thread and only the encoding goes to a worker, so the
        // interface stays responsive meanwhile. The worker gets its own QImage handle, independent
        // of the preview widget.
        QFuture<std::optional<QByteArray>> encoding = QtConcurrent::run(&encodePng, image);
        png = co_await encoding;
        if (!alive) co_return;
        if (!png) throw std::runtime_error("PNG encoding failed");
    } catch (const std::exception& e) {
        // Both throws above end here as well, so an unpainted preview and a failed encoding are
        // logged in the same way.
        failure = QString::fromUtf8(e.what());
    }
    // An exception can also arrive from a wait during which the screen was destroyed, so the guard
    // is tested once more before members are used.
    if (!alive) co_return;
    if (png && m_wedding) {
        m_wedding->setStitchedResult(*png);
        debugPrint(QStringLiteral("[SelectionScreen] Captured preview image. Ratio: ") + QString::number(ratio));
    } else {
        debugPrint(QStringLiteral("[SelectionScreen] Error capturing preview: ") + failure);
    }
    // Reached after success and failure alike: the flag is released and the guest moves on. After
    // a failure no result was stored by this run.
    m_exporting = false;
    navigate(QStringLiteral("/offline-process"), false);
}

void SelectionScreen::handleConfirmKey() {
    // The key waits for the countdown even without a photo, when the button itself is already
    // enabled.
    if (m_countdownSeconds == 0) continueToCapture();
}

// Online, each press moves one model forward. With three models and the focus on the first, two
// presses reach the last, the third sets the end mark and the fourth goes home.
void SelectionScreen::handleBackKey() {
    if (!m_wedding) return;
    if (m_wedding->isOfflineMode()) {
        handleOfflineBackKey();
        return;
    }
    const QList<Json> models = m_wedding->models();
    if (models.isEmpty() || m_wedding->isLoadingModels()) {
        backToConfirm();
        return;
    }
    // The mark was left by an earlier press on the last model. Picking any card or changing the
    // code clears it, so the walk then has to reach the end again.
    if (m_cycleEndReached) {
        m_cycleEndReached = false;
        navigate(QStringLiteral("/home"), true);
        return;
    }
    // The provider may already hold a new list while the cards still show the old one, so only
    // positions valid in both are used.
    const int cards = int(std::min(m_modelCards.size(), models.size()));
    int index = -1;
    for (int i = 0; i < cards; ++i) {
        if (m_modelCards[i]->hasFocus()) index = i;
    }
    // The focused card decides where the walk continues. When the focus is elsewhere, such as on a
    // button, the selected model does.
    if (index < 0) index = indexById(models, m_wedding->selectedModel(), "modelId");
    if (index < 0) {
        if (cards == 0) {
            navigate(QStringLiteral("/home"), true);
            return;
        }
        focusCard(m_modelCards.first());
        m_wedding->setSelectedModel(models.first());
        m_cycleEndReached = false;
        return;
    }
    if (index < models.size() - 1) {
        // The selection moves on even when the next card has not been created yet; only the focus
        // is left out.
        if (index + 1 < cards) focusCard(m_modelCards[index + 1]);
        m_wedding->setSelectedModel(models[index + 1]);
        m_cycleEndReached = false;
        return;
    }
    m_cycleEndReached = true;
}

void SelectionScreen::backToConfirm() {
    // The confirm screen shows the photo held; without one it would wait
    // for it for ever.
    if (!hasPhoto()) return;
    navigate(QStringLiteral("/confirm"), false);
}

// Walks the styles as the online version walks the models, but ends at the confirm screen instead
// of home. With two styles, starting on the first, the presses select the second, set the end
// mark, then leave.
void SelectionScreen::handleOfflineBackKey() {
    const QList<Json> styles = m_wedding->availableStyles();
    if (styles.isEmpty()) {
        backToConfirm();
        return;
    }
    const int cards = int(std::min(m_styleCards.size(), styles.size()));
    int index = -1;
    for (int i = 0; i < cards; ++i) {
        if (m_styleCards[i]->hasFocus()) index = i;
    }
    if (index < 0) index = indexById(styles, m_wedding->selectedStyle(), "styleId");
    if (index < 0) {
        if (cards == 0) {
            backToConfirm();
            return;
        }
        focusCard(m_styleCards.first());
        m_wedding->setSelectedStyle(styles.first());
        m_cycleEndReached = false;
        return;
    }
    if (index < styles.size() - 1) {
        if (index + 1 < cards) focusCard(m_styleCards[index + 1]);
        m_wedding->setSelectedStyle(styles[index + 1]);
        m_cycleEndReached = false;
        return;
    }
    // The mark is tested only once the position is known to be the last, so moving the focus back
    // to an earlier style resumes the walk even if the mark was set.
    if (!m_cycleEndReached) {
        m_cycleEndReached = true;
        return;
    }
    // Without a photo the press has no effect and the mark stays, so a later press can leave as
    // soon as a photo is held.
    if (!hasPhoto()) return;
    m_cycleEndReached = false;
    backToConfirm();
}

bool SelectionScreen::mayPop() {
    // Never from inside the router's question.
    afterFrame([this] { navigate(QStringLiteral("/home"), true); });
    // The refusal is returned first; the queued move home runs once the router has its answer.
    return false;
}
