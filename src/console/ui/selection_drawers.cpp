/*
 * Fills the paginated picker with two kinds of records, models by category and template styles by
 * three filters, and opens each as a side drawer that can be awaited. The constructors set the
 * selection, filters, page source and row builder before they translate and load page 1. A changed
 * filter is stored first and then loads page 1, where the fetch reads it. Records travel inside
 * QVariants through selection and dialog and are turned back into their types at the end. A
 * confirmed drawer gives a list, possibly empty, and a closed one gives nothing.
 */
#include "console/ui/selection_drawers.h"

#include <utility>

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "api/api_service.h"
#include "app/app_localizations.h"
#include "app/overlay_host.h"
#include "app/ui/side_drawer_dialog.h"
#include "app/ui/touch_scroll.h"
#include "console/admin_session_rules.h"
#include "console/picker_labels.h"
#include "console/ui/console_controls.h"
#include "console/ui/console_style.h"
#include "console/ui/console_widgets.h"
#include "console/ui/network_image_view.h"

using namespace ConsoleStyle;

namespace {

const QColor kDrawerBarrier(0, 0, 0, 138);  // black at 54 %

QLabel* nameLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setFont(ConsoleStyle::font(16, QFont::Bold));
    label->setWordWrap(true);
    setTextColor(label, kText);
    // At most two lines, the rest cut with an ellipsis.
    const QFontMetrics metrics(label->font());
    // A fixed estimate of the line width, not the real width of the label.
    const int width = 560;
    QString shown = text;
    // The text is measured as one line, so two lines hold 1120 pixels. A longer text is cut two
    // average characters shorter, since word wrap rarely fills the first line to its end: at 9
    // pixels per character the limit is 1102.
    if (metrics.horizontalAdvance(text) > 2 * width) {
        shown =
            metrics.elidedText(text, Qt::ElideRight, 2 * width - metrics.averageCharWidth() * 2);
    }
    label->setText(shown);
    // Caps the label at two lines even if the wrapping needs a third; the 4 pixels are slack.
    label->setMaximumHeight(metrics.lineSpacing() * 2 + 4);
    return label;
}

template <typename T>
QList<PickerEntry> entriesOf(const QList<T>& records, qint64 (*id)(const T&)) {
    // Each entry carries its whole record, so a selected one can be returned without being on a
    // loaded page. The order is kept, and doubles are left for setInitialSelection to merge.
    QList<PickerEntry> entries;
    for (const T& record : records) entries << PickerEntry{id(record), QVariant::fromValue(record)};
    return entries;
}

qint64 modelIdOf(const AppModel& m) { return m.modelId; }
qint64 styleIdOf(const TemplateStyle& s) { return s.styleId; }

// Opens a drawer at the right edge, sliding in; its value or nothing.
QCoro::Task<QVariant> openDrawer(QString label, std::function<PaginatedPicker*()> make) {
    // The drawer is made only when the dialog calls the builder. The copy of make keeps the values
    // the drawer is built from.
    SideDrawerPageBuilder builder = [make](SideDrawerClose close) -> QWidget* {
        PaginatedPicker* drawer = make();
        // With the drawer itself as context the connection ends together with it.
        QObject::connect(drawer, &PaginatedPicker::confirmed, drawer,
                         [close](const QList<PickerEntry>& chosen) {
                             QVariantList records;
                             for (const PickerEntry& entry : chosen) records << entry.record;
                             // Even an empty choice closes with a valid QVariant holding an empty
                             // list. The open functions rely on this to tell it from a drawer that
                             // was closed, which gives an invalid one.
                             close(QVariant(records));
                         });
        QObject::connect(drawer, &PaginatedPicker::closeRequested, drawer,
                         [close] { close(QVariant()); });
        return drawer;
    };
    auto dialog =
        showSideDrawerDialog(label, kDrawerBarrier, std::move(builder), slideInFromRight(), true);
    // The coroutine waits here until the dialog delivers its value.
    const QVariant value = co_await dialog;
    co_return value;
}

}  // namespace

// ---- models --------------------------------------------------------------------

PaginatedModelSelectionDrawer::PaginatedModelSelectionDrawer(QString title,
                                                             QList<AppModel> initialModels,
                                                             std::map<int, QString> categories,
                                                             std::optional<int> initialCategory,
                                                             QWidget* parent)
    : PaginatedPicker(parent), m_categories(std::move(categories)) {
    setObjectName(QStringLiteral("PaginatedModelSelectionDrawer"));
    setTitle(title);
    // An initial category counts only if the map knows it; otherwise the smallest number is taken,
    // as std::map is sorted. With categories 1 and 3, an initial 2 becomes 1. An empty map leaves
    // the category unset, and models are then asked for without one.
    if (initialCategory && m_categories.count(*initialCategory)) {
        m_category = initialCategory;
    } else if (!m_categories.empty()) {
        m_category = m_categories.begin()->first;
    }
    setInitialSelection(entriesOf<AppModel>(initialModels, modelIdOf));
    m_categoryList = new ConsoleDropdown(this);
    m_categoryList->setObjectName(QStringLiteral("categoryList"));
    connect(m_categoryList, &ConsoleDropdown::chosen, this,
            [this](const QVariant& value) { chooseCategory(value.toInt()); });
    filterLayout()->addWidget(m_categoryList);
    // The source reads the category when it is called, so later loads follow a changed choice
    // without being set up again.
    setPageSource(
        [this](int page, QString search) { return fetchModels(page, std::move(search)); });
    // The parent argument is not used; PickerRow adopts the content.
    setRowBuilder([this](const PickerEntry& entry, QWidget*) {
        return buildRow(entry.record.value<AppModel>());
    });
    // The base constructor could only run its own retranslate. This call reaches the override and
    // needs m_categoryList to exist.
    retranslate();
    loadPage(1);
}

void PaginatedModelSelectionDrawer::chooseCategory(int category) {
    // A selection holds models of one category only, so a real change empties it. Choosing the
    // current category again keeps the selection and merely reloads.
    if (m_category != category && !selection().isEmpty()) {
        clearSelection();
        // Without a host the selection is cleared all the same, just without a notice.
        if (OverlayHost* host = rootNavigatorKey().currentContext()) {
            host->showSnackBar(localText("已切换类型，清空了其他类型的选择",
                                         "Switched category, cleared other selections"),
                               kSnackMs, SnackBarTone::warning);
        }
    }
    // Has to be stored before reload, because fetchModels reads it as soon as it starts.
    m_category = category;
    m_categoryList->setCurrentValue(category);
    reload();
}

// In the order of selection, across pages.
QList<AppModel> PaginatedModelSelectionDrawer::selectedModels() const {
    QList<AppModel> models;
    for (const PickerEntry& entry : selection()) models << entry.record.value<AppModel>();
    return models;
}

QCoro::Task<PickerPage> PaginatedModelSelectionDrawer::fetchModels(int page, QString search) {
    // Kept in a local because the operator may choose another category during the wait, and the
    // answer must be marked with the one it was asked for. No member is read after the wait.
    const std::optional<int> category = m_category;
    auto request = ApiService::instance().getAppModelList(category, search, page);
    const AdminResult<AdminPage<AppModel>> answer = co_await request;
    PickerPage result;
    // Passed on in the page instead of handled here: fetch in the base class asks for the login
    // and loads the page again.
    result.sessionLost = AdminSessionRules::isSessionLost(answer.refusalCode, answer.message);
    result.total = answer.data.total;
    // A copy on purpose, as the category is written into it.
    for (AppModel model : answer.data.list) {
        // The category asked for replaces what the answer holds: models listed for category 3
        // leave here with 3. Without a category they stay as they came.
        if (category) model.category = *category;
        result.items << PickerEntry{model.modelId, QVariant::fromValue(model)};
    }
    co_return result;
}

QWidget* PaginatedModelSelectionDrawer::buildRow(const AppModel& model) const {
    const AppLocalizations* l10n = AppLocalizations::of(this);
    // No parent yet; the row that receives the content adopts it.
    auto* content = new QWidget;
    content->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(nameLabel(model.modelName, content));
    auto* chips = new QWidget(content);
    QLayout* flow = makeFlowLayout(chips, 8);
    flow->addWidget(makePickerChip(PickerIcon::timer,
                                   AppLocalizations::pick(l10n, "耗时: ", "Cost: ") +
                                       QString::number(model.drawCost) + QStringLiteral("s"),
                                   chips));
    for (const AppModelTag& tag : model.tagList) {
        // The description is optional, so it is tested before it is read; a tag without one gets
        // no chip.
        if (tag.tagDesc && !tag.tagDesc->isEmpty()) {
            flow->addWidget(
                makePickerChip(Icon::category, PickerLabels::tagLabel(*tag.tagDesc, l10n), chips));
        }
    }
    column->addWidget(chips);
    // The pictures are collected first, and whether there are any is decided afterwards, since
    // tags may come without a logo.
    if (!model.tagList.isEmpty()) {
        auto* logos = new QWidget(content);
        auto* row = new QHBoxLayout(logos);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        for (const AppModelTag& tag : model.tagList) {
            if (!tag.logoUrl || tag.logoUrl->isEmpty()) continue;
            auto* logo = new NetworkImageView(QSize(100, 100), logos);
            logo->setRadius(8);
            logo->setGlyphs(Icon::brokenImage, Icon::brokenImage, 32);
            logo->setAddress(ApiService::instance().fixUrl(tag.logoUrl));
            row->addWidget(logo);
        }
        row->addStretch(1);
        // The stretch counts as an item, so 1 means no logo was added. Three tags with a single
        // logo among them give 2, and the strip is made.
        if (row->count() > 1) {
            auto* strip = new QScrollArea(content);
            strip->setFrameShape(QFrame::NoFrame);
            strip->setFocusPolicy(Qt::NoFocus);
            // The logos are 100 high; the strip leaves 4 pixels more.
            strip->setFixedHeight(104);
            strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
            strip->viewport()->setAutoFillBackground(false);
            strip->setWidgetResizable(true);
            TouchScroll::enable(strip);
            strip->setWidget(logos);
            // Has to follow setWidget, which switches the background on and would hide the colour
            // of the row.
            logos->setAutoFillBackground(false);
            column->addWidget(strip);
        } else {
            // Without logos the holder would stay an empty child of the content.
            delete logos;
        }
    }
    return content;
}

void PaginatedModelSelectionDrawer::retranslate() {
    const AppLocalizations* l10n = AppLocalizations::of(this);
    setSearchHint(localText("搜索模型名称...", "Search model name..."));
    setEmptyText(localText("没有匹配的模型", "No matching models"));
    m_categoryList->setLabel(localText("全部模型分类", "All Categories"));
    QList<ConsoleDropdown::Entry> entries;
    // The visible name is translated, but the value is the number, so a choice does not depend on
    // the language.
    for (const auto& [number, name] : m_categories) {
        entries << ConsoleDropdown::Entry{PickerLabels::categoryLabel(name, l10n), number};
    }
    m_categoryList->setEntries(entries);
    // The entries were replaced, so the current choice is set again; an unset category is an
    // invalid QVariant.
    m_categoryList->setCurrentValue(m_category ? QVariant(*m_category) : QVariant());
    // Comes last because it rebuilds: the new empty text has to be known by then, and the rows are
    // made anew in the new language.
    PaginatedPicker::retranslate();
}

QCoro::Task<std::optional<QList<AppModel>>> PaginatedModelSelectionDrawer::open(
    QString title, QList<AppModel> initialModels, std::map<int, QString> categories,
    std::optional<int> initialCategory) {
    // Captures copies, so the builder does not depend on the variables of this coroutine.
    std::function<PaginatedPicker*()> make = [=] {
        return new PaginatedModelSelectionDrawer(title, initialModels, categories, initialCategory);
    };
    auto dialog = openDrawer(QStringLiteral("ModelSelection"), std::move(make));
    const QVariant value = co_await dialog;
    // An invalid value means closed without confirming, and the caller should keep what it had. An
    // empty list is a real answer: nothing is selected.
    if (!value.isValid()) co_return std::nullopt;
    QList<AppModel> models;
    for (const QVariant& record : value.toList()) models << record.value<AppModel>();
    co_return models;
}

// ---- styles --------------------------------------------------------------------

PaginatedStyleSelectionDrawer::PaginatedStyleSelectionDrawer(QString title,
                                                             QList<TemplateStyle> initialStyles,
                                                             qint64 serviceProductId,
                                                             QWidget* parent)
    : PaginatedPicker(parent), m_serviceProductId(serviceProductId) {
    setObjectName(QStringLiteral("PaginatedStyleSelectionDrawer"));
    setTitle(title);
    setInitialSelection(entriesOf<TemplateStyle>(initialStyles, styleIdOf));
    auto* pair = new QHBoxLayout;
    pair->setSpacing(12);
    m_clipList = new ConsoleDropdown(this);
    m_clipList->setObjectName(QStringLiteral("clipTypeList"));
    connect(m_clipList, &ConsoleDropdown::chosen, this, [this](const QVariant& v) {
        // An invalid value stands for no restriction and becomes an unset filter; syncFilters
        // translates the other way.
        setClipTypeFilter(v.isValid() ? std::optional<QString>(v.toString()) : std::nullopt);
    });
    m_gridList = new ConsoleDropdown(this);
    m_gridList->setObjectName(QStringLiteral("gridTypeList"));
    connect(m_gridList, &ConsoleDropdown::chosen, this, [this](const QVariant& v) {
        setGridTypeFilter(v.isValid() ? std::optional<int>(v.toInt()) : std::nullopt);
    });
    // Lets both lists shrink below the width of their texts, so that the equal stretch can halve
    // the row between them.
    m_clipList->setMinimumWidth(0);
    m_gridList->setMinimumWidth(0);
    pair->addWidget(m_clipList, 1);
    pair->addWidget(m_gridList, 1);
    filterLayout()->addLayout(pair);
    m_printerList = new ConsoleDropdown(this);
    m_printerList->setObjectName(QStringLiteral("printerList"));
    connect(m_printerList, &ConsoleDropdown::chosen, this, [this](const QVariant& v) {
        setPrinterFilter(v.isValid() ? std::optional<QString>(v.toString()) : std::nullopt);
    });
    filterLayout()->addWidget(m_printerList);
    setPageSource(
        [this](int page, QString search) { return fetchStyles(page, std::move(search)); });
    setRowBuilder([this](const PickerEntry& entry, QWidget*) {
        return buildRow(entry.record.value<TemplateStyle>());
    });
    // Needs all three lists, since it fills them and sets their current values.
    retranslate();
    connect(this, &PaginatedPicker::verifiedAgain, this, [this] {
        // The flag is cleared before loading, so several verifiedAgain signals cause one load. If
        // the page and the groups were both refused and both verified, the second signal finds
        // false and does nothing. A new refusal sets the flag again.
        if (std::exchange(m_groupsNeedLogin, false)) loadPrinterGroups();
    });
    // Both at once, neither waiting for the other.
    loadPrinterGroups();
    loadPage(1);
}

QList<TemplateStyle> PaginatedStyleSelectionDrawer::selectedStyles() const {
    QList<TemplateStyle> styles;
    for (const PickerEntry& entry : selection()) styles << entry.record.value<TemplateStyle>();
    return styles;
}

// The list is updated as well, so a filter set from code shows the same as one chosen by hand.
// Unlike a change of category for models, a filter leaves the selection alone.
void PaginatedStyleSelectionDrawer::setClipTypeFilter(std::optional<QString> clipType) {
    m_clipType = std::move(clipType);
    syncFilters();
    // Back to page 1, because the current page number may not exist in the newly filtered result.
    reload();
}

void PaginatedStyleSelectionDrawer::setGridTypeFilter(std::optional<int> gridType) {
    m_gridType = gridType;
    syncFilters();
    reload();
}

void PaginatedStyleSelectionDrawer::setPrinterFilter(std::optional<QString> printer) {
    m_printer = std::move(printer);
    syncFilters();
    reload();
}

// Brings the three lists in line with the stored filters.
void PaginatedStyleSelectionDrawer::syncFilters() {
    m_clipList->setCurrentValue(m_clipType ? QVariant(*m_clipType) : QVariant());
    m_gridList->setCurrentValue(m_gridType ? QVariant(*m_gridType) : QVariant());
    m_printerList->setCurrentValue(m_printer ? QVariant(*m_printer) : QVariant());
}

QCoro::Task<PickerPage> PaginatedStyleSelectionDrawer::fetchStyles(int page, QString search) {
    // The query is filled completely before the wait, so filters changed meanwhile affect only the
    // next load. Unset filters are handed over unset.
    ApiService::StyleQuery query;
    query.clipType = m_clipType;
    query.gridType = m_gridType;
    query.page = page;
    query.printer = m_printer;
    query.serviceProductId = m_serviceProductId;
    query.styleName = search;
    auto request = ApiService::instance().getStyleList(query);
    const AdminResult<AdminPage<TemplateStyle>> answer = co_await request;
    PickerPage result;
    // The base class reacts to this flag; the styles are converted either way.
    result.sessionLost = AdminSessionRules::isSessionLost(answer.refusalCode, answer.message);
    result.total = answer.data.total;
    for (const TemplateStyle& style : answer.data.list)
        result.items << PickerEntry{style.styleId, QVariant::fromValue(style)};
    co_return result;
}

QCoro::Task<> PaginatedStyleSelectionDrawer::loadPrinterGroups() {
    // The drawer may be closed during the wait, and the results below are written to its members.
    const ScreenGuard shown = guard();
    // The session the request goes out under, as verifyAgain expects it.
    const std::optional<QString> session = ApiService::instance().adminSessionCookie();
    auto request = ApiService::instance().getPrinterGroupList();
    const AdminResult<QList<PrinterGroup>> groups = co_await request;
    if (!shown) co_return;
    if (AdminSessionRules::isSessionLost(groups.refusalCode, groups.message)) {
        // Asked for again once the operator is verified, here or for a page.
        m_groupsNeedLogin = true;
        co_await verifyAgain(session);
        co_return;
    }
    m_printerGroups = groups.data;
    // Fills the printer list with the new groups. It also marks the rows as stale, so they are
    // made again.
    retranslate();
}

QWidget* PaginatedStyleSelectionDrawer::buildRow(const TemplateStyle& style) const {
    const AppLocalizations* l10n = AppLocalizations::of(this);
    auto* content = new QWidget;
    content->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    auto* thumb = new NetworkImageView(QSize(100, 80), content);
    thumb->setRadius(8);
    thumb->setGlyphs(PickerIcon::image, Icon::brokenImage, 30);
    // Without an example image the view gets no address.
    thumb->setAddress(style.exampleImage ? ApiService::instance().fixUrl(style.exampleImage)
                                         : std::nullopt);
    row->addWidget(thumb, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(8);
    column->addWidget(nameLabel(style.styleName, content));
    auto* chips = new QWidget(content);
    QLayout* flow = makeFlowLayout(chips, 8);
    // Clip and grid type are optional; a chip appears only for a value that is set.
    if (style.clipType)
        flow->addWidget(makePickerChip(PickerIcon::crop,
                                       PickerLabels::clipTypeLabel(*style.clipType, l10n), chips));
    if (style.gridType)
        flow->addWidget(makePickerChip(PickerIcon::gridOn,
                                       PickerLabels::gridTypeLabel(*style.gridType, l10n), chips));
    // Gives only the number of printers: three of them read "Printers: 3", and an empty list gets
    // no chip.
    if (!style.printerList.isEmpty()) {
        flow->addWidget(makePickerChip(PickerIcon::print,
                                       AppLocalizations::pick(l10n, "打印机: ", "Printers: ") +
                                           QString::number(style.printerList.size()),
                                       chips));
    }
    column->addWidget(chips);
    // Keeps name and chips at the top when the 80 pixel picture is taller than both.
    column->addStretch(1);
    row->addLayout(column, 1);
    return content;
}

void PaginatedStyleSelectionDrawer::retranslate() {
    const AppLocalizations* l10n = AppLocalizations::of(this);
    setSearchHint(localText("搜索相框/模板名称...", "Search frame/template name..."));
    setEmptyText(localText("没有匹配的相框", "No matching frames"));
    // Turns the label helpers' items into entries, shared by the three lists below.
    auto entries = [](const QList<PickerLabels::FilterItem>& items) {
        QList<ConsoleDropdown::Entry> list;
        for (const auto& item : items) list << ConsoleDropdown::Entry{item.text, item.value};
        return list;
    };
    m_clipList->setLabel(localText("全部裁剪类型", "All Clip Types"));
    m_clipList->setEntries(entries(PickerLabels::clipTypeFilterItems(l10n)));
    m_gridList->setLabel(QStringLiteral("全部宫格类型"));
    m_gridList->setEntries(entries(PickerLabels::gridTypeFilterItems(l10n)));
    m_printerList->setLabel(localText("全部打印机型号", "All Printers"));
    QList<PickerLabels::PrinterGroupItems> groups;
    // Empty until loadPrinterGroups has its answer, which calls this method again.
    for (const PrinterGroup& group : m_printerGroups)
        groups << PickerLabels::PrinterGroupItems{group.brand, group.itemList};
    m_printerList->setEntries(entries(PickerLabels::printerFilterItems(groups, l10n)));
    // After the entries, so that the stored filters are shown in the replaced lists.
    syncFilters();
    PaginatedPicker::retranslate();
}

QCoro::Task<std::optional<QList<TemplateStyle>>> PaginatedStyleSelectionDrawer::open(
    QString title, QList<TemplateStyle> initialStyles, qint64 serviceProductId) {
    // The drawer is built from copies, once the dialog asks for it.
    std::function<PaginatedPicker*()> make = [=] {
        return new PaginatedStyleSelectionDrawer(title, initialStyles, serviceProductId);
    };
    auto dialog = openDrawer(QStringLiteral("StyleSelection"), std::move(make));
    const QVariant value = co_await dialog;
    // Closed without confirming gives no value at all, unlike a confirmed empty selection, which
    // gives an empty list.
    if (!value.isValid()) co_return std::nullopt;
    QList<TemplateStyle> styles;
    for (const QVariant& record : value.toList()) styles << record.value<TemplateStyle>();
    co_return styles;
}
