/*
 * Runs a drawer that lists records page by page and collects a selection. A load marks the drawer
 * as loading, asks the page source given to it, stores the answer and shows it; rebuild is the
 * place that turns page, items, selection and flags into widgets, and loads and selection changes
 * alike lead to it. Rows report taps to the selection and get their selected look from the next
 * rebuild. Answers arrive in coroutines, so the drawer's existence is checked after a wait before
 * its members are touched. A subclass adds filters, sets the page source and row builder, then
 * calls retranslate and loads page 1.
 */
#include "console/ui/paginated_picker.h"

#include <QApplication>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyle>

#include "api/api_service.h"
#include "app/app_localizations.h"
#include "app/input_modality.h"
#include "app/keyboard_navigation.h"
#include "app/overlay_host.h"
#include "app/usb_key_shortcut_wrapper.h"
#include "console/admin_session_rules.h"
#include "console/picker_labels.h"
#include "console/ui/admin_console_dialog.h"
#include "console/ui/arrow_key_focus.h"
#include "console/ui/console_style.h"
#include "console/ui/console_widgets.h"

using namespace ConsoleStyle;

namespace {

// Places items left to right and wraps them into lines.
class FlowLayout : public QLayout {
public:
    // The one spacing serves both between neighbours and between lines.
    FlowLayout(QWidget* parent, int spacing) : QLayout(parent), m_spacing(spacing) {
        setContentsMargins(0, 0, 0, 0);
    }
    // QLayout leaves its items to the subclass, so they are deleted here; the widgets behind them
    // belong to the parent widget. The loop ends because takeAt returns null once the list is
    // empty.
    ~FlowLayout() override {
        while (QLayoutItem* item = takeAt(0)) delete item;
    }
    void addItem(QLayoutItem* item) override { m_items << item; }
    int count() const override { return int(m_items.size()); }
    // An index out of range gives null, which Qt relies on when it walks a layout until no item is
    // left.
    QLayoutItem* itemAt(int index) const override { return m_items.value(index); }
    // The caller takes over the item and has to delete it.
    QLayoutItem* takeAt(int index) override {
        return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
    }
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    // Measures with the same walk that setGeometry uses for placing, so the height asked for and
    // the height filled agree. The 0 is never read: arrange needs just the width and the origin.
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    void setGeometry(const QRect& rect) override {
        QLayout::setGeometry(rect);
        arrange(rect, true);
    }
    QSize sizeHint() const override { return minimumSize(); }
    // The widest and the tallest item decide, so the layout may shrink to a single column: items
    // of 60 x 26 and 90 x 20 give 90 x 26 plus the margins. The height of several lines comes from
    // heightForWidth.
    QSize minimumSize() const override {
        QSize size;
        for (QLayoutItem* item : m_items) size = size.expandedTo(item->minimumSize());
        const QMargins m = contentsMargins();
        return size + QSize(m.left() + m.right(), m.top() + m.bottom());
    }

private:
    // Returns the height used, margins included, and moves the items only if place is set. With
    // width 100, spacing 8 and three items of 50 x 26, the second would run from 58 to 108 and
    // wraps to y = 34, the third likewise to y = 68, and the result is 94.
    int arrange(const QRect& rect, bool place) const {
        const QMargins m = contentsMargins();
        const QRect area = rect.adjusted(m.left(), m.top(), -m.right(), -m.bottom());
        int x = area.x(), y = area.y(), lineHeight = 0;
        for (QLayoutItem* item : m_items) {
            if (item->isEmpty()) continue;
            const QSize hint = item->sizeHint();
            // right() is the last pixel inside, so an item that ends exactly at right() + 1 still
            // fits. The lineHeight test lets an item wider than the whole area stay on the line it
            // opens, instead of leaving an empty line above it.
            if (x + hint.width() > area.right() + 1 && lineHeight > 0) {
                x = area.x();
                y += lineHeight + m_spacing;
                lineHeight = 0;
            }
            if (place) item->setGeometry(QRect(QPoint(x, y), hint));
            x += hint.width() + m_spacing;
            lineHeight = std::max(lineHeight, hint.height());
        }
        return y + lineHeight - rect.y() + m.bottom();
    }

    QList<QLayoutItem*> m_items;
    int m_spacing;
};

// Painted as one piece without child widgets. It takes no mouse events, so a tap goes on to what
// lies beneath.
class Chip : public QWidget {
public:
    Chip(char16_t icon, QString text, QWidget* parent)
        : QWidget(parent), m_icon(icon), m_text(std::move(text)) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    QSize sizeHint() const override {
        // The extra width has to match paintEvent. With an icon the text starts at 30 and stops 8
        // before the edge, so 40 leaves it 2 pixels more than it measures; without one it starts
        // at 10, and 20 leaves the same 2.
        return {QFontMetrics(ConsoleStyle::font(12)).horizontalAdvance(m_text) + (m_icon ? 40 : 20),
                26};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The radius 13 is half the hinted height of 26, which makes the ends round.
        paintPanel(p, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 13, withAlpha(kAccent, 0.16),
                   withAlpha(kAccent, 0.4));
        int x = 10;
        if (m_icon) {
            p.setPen(kAccent.lighter(150));
            p.setFont(iconFont(14));
            p.drawText(QRect(x, 0, 16, height()), Qt::AlignCenter, glyph(m_icon));
            x += 20;
        }
        p.setPen(kText);
        p.setFont(ConsoleStyle::font(12));
        p.drawText(QRect(x, 0, width() - x - 8, height()), Qt::AlignLeft | Qt::AlignVCenter,
                   m_text);
    }

private:
    char16_t m_icon;
    QString m_text;
};

class DrawerPanel : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), kPanel); }
};

// The search field: Enter submits, the arrow keys leave it.
class SearchEdit : public QLineEdit {
public:
    using QLineEdit::QLineEdit;
};

}  // namespace

QWidget* makePickerChip(char16_t icon, const QString& text, QWidget* parent) {
    return new Chip(icon, text, parent);
}
// Given a parent, the new layout installs itself on it, so that widget must not have a layout yet.
QLayout* makeFlowLayout(QWidget* parent, int spacing) { return new FlowLayout(parent, spacing); }

// ---- PickerRow -----------------------------------------------------------------

PickerRow::PickerRow(PickerEntry entry, QWidget* content, QWidget* parent)
    : QAbstractButton(parent), m_entry(std::move(entry)), m_content(content) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* row = new QHBoxLayout(this);
    // The wide right margin keeps the content clear of the check box, which paintEvent draws 40
    // wide from width - 56: 8 pixels stay free before it and 16 behind it.
    row->setContentsMargins(16, 12, 64, 12);
    // Without a row builder there is no content, and the row shows just its check box. A given
    // content becomes a child of the row and is deleted with it.
    if (content) {
        // Taps anywhere on the row toggle it.
        content->setAttribute(Qt::WA_TransparentForMouseEvents);
        content->setParent(this);
        row->addWidget(content, 1);
    }
}

void PickerRow::setSelected(bool selected) {
    // rebuild calls this for all rows on each pass; an unchanged row returns here and is not
    // repainted.
    if (m_selected == selected) return;
    m_selected = selected;
    update();
}

QSize PickerRow::sizeHint() const {
    const QSize inner = layout() ? layout()->sizeHint() : QSize(400, 60);
    return {inner.width(), std::max(inner.height(), 64)};
}

void PickerRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The inset leaves room for the widest border: a 3 pixel pen reaches 1.5 pixels beyond the
    // path and would be clipped at the widget's edge.
    const QRectF r = QRectF(rect()).adjusted(2, 2, -2, -2);
    QPainterPath shape;
    shape.addRoundedRect(r, 12, 12);
    // Focus wins over selection in the frame. A row that is both still shows its selection, since
    // the check box below is chosen by m_selected alone.
    if (hasFocus()) {
        p.fillPath(shape, withAlpha(kAccent, 0.32));
        p.setPen(QPen(kAccent, 3));
        p.drawPath(shape);
    } else if (m_selected) {
        p.fillPath(shape, withAlpha(kAccent, 0.12));
        p.setPen(QPen(withAlpha(kAccent, 0.5), 1.5));
        p.drawPath(shape);
    } else {
        p.fillPath(shape, kCard);
    }
    p.setFont(iconFont(28));
    p.setPen(m_selected ? kAccent.lighter(140) : kMuted);
    p.drawText(QRect(width() - 56, 0, 40, height()), Qt::AlignCenter,
               glyph(m_selected ? PickerIcon::checkBox : PickerIcon::checkBoxBlank));
}

void PickerRow::focusInEvent(QFocusEvent* event) {
    QAbstractButton::focusInEvent(event);
    // The frame depends on hasFocus(), so a change of focus needs a repaint.
    update();
}
void PickerRow::focusOutEvent(QFocusEvent* event) {
    QAbstractButton::focusOutEvent(event);
    update();
}
// The application bindings move on with the arrows and tap with the activate keys.
void PickerRow::keyPressEvent(QKeyEvent* event) { event->ignore(); }
// Press and release are both passed on. QAbstractButton would click by itself on the space key,
// and together with a tap from the bindings the row could toggle twice and end where it began.
void PickerRow::keyReleaseEvent(QKeyEvent* event) { event->ignore(); }

// ---- PaginatedPicker -----------------------------------------------------------

PaginatedPicker::PaginatedPicker(QWidget* parent) : ScreenBase(parent) {
    setObjectName(QStringLiteral("PaginatedPicker"));
    markFocusScope(this);
    auto* panel = new DrawerPanel;
    applyDarkPalette(panel, kPanel);
    // A click on a bare spot moves the focus to the panel. That takes it out of the search field
    // but keeps it inside the drawer, so the check in eventFilter leaves it there.
    panel->setFocusPolicy(Qt::ClickFocus);
    markFocusTraversalGroup(panel);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(24, 20, 24, 20);
    column->setSpacing(12);

    auto* header = new QHBoxLayout;
    m_title = new QLabel(panel);
    m_title->setFont(ConsoleStyle::font(22, QFont::Bold));
    setTextColor(m_title, kText);
    header->addWidget(m_title, 1);
    m_close = new ConsoleIconButton(Icon::close, panel);
    m_close->setObjectName(QStringLiteral("closeButton"));
    connect(m_close, &QAbstractButton::clicked, this, &PaginatedPicker::closeRequested);
    header->addWidget(m_close);
    column->addLayout(header);

    m_search = new SearchEdit(panel);
    m_search->setObjectName(QStringLiteral("searchField"));
    m_search->setFont(ConsoleStyle::font(16));
    m_search->setMinimumHeight(52);
    m_search->setStyleSheet(
        QStringLiteral("QLineEdit { background: #272736; color: white; border: 1px solid #44445A; "
                       "border-radius: 10px;"
                       " padding: 0 14px; } QLineEdit:focus { border: 2px solid #7C4DFF; }"));
    ArrowKeyFocusFilter::install(m_search);
    // Lets eventFilter see the field lose its focus.
    m_search->installEventFilter(this);
    // Enter searches from page 1 and hands the focus to Apply, so the next arrow key moves on from
    // there.
    connect(m_search, &QLineEdit::returnPressed, this, [this] {
        reload();
        KeyboardNavigation::focusControl(m_apply, Qt::OtherFocusReason);
    });
    column->addWidget(m_search);

    // Stays empty here; subclasses fill it through filterLayout().
    m_filters = new QVBoxLayout;
    m_filters->setSpacing(12);
    column->addLayout(m_filters);

    m_apply = new ConsoleButton(QString(), ConsoleButton::Style::tonal, panel);
    m_apply->setObjectName(QStringLiteral("applyButton"));
    m_apply->setGlyph(PickerIcon::search);
    m_apply->setFocusOutline(kAccent);
    m_apply->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(m_apply, &QAbstractButton::clicked, this, [this] { reload(); });
    column->addWidget(m_apply);

    auto* line = new QFrame(panel);
    line->setFixedHeight(1);
    fillWith(line, QColor(0x38, 0x38, 0x4A));
    column->addWidget(line);

    // The order of the pages matters, as rebuild picks them by index: 0 is the spinner, 1 the
    // list, 2 the empty text.
    m_body = new QStackedWidget(panel);
    auto* spinnerPage = new QWidget(m_body);
    auto* spinnerBox = new QVBoxLayout(spinnerPage);
    spinnerBox->addWidget(new ProgressRing(spinnerPage, 44, kAccent), 0, Qt::AlignCenter);
    m_body->addWidget(spinnerPage);
    m_list = new ConsoleScrollArea(m_body);
    m_list->setFrameShape(QFrame::NoFrame);
    // The scroll area itself takes no focus, so moving with the keys goes from row to row without
    // a stop at the list.
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->setWidgetResizable(true);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->viewport()->setAutoFillBackground(false);
    m_listContent = new QWidget;
    m_listRows = new QVBoxLayout(m_listContent);
    m_listRows->setContentsMargins(0, 0, 4, 0);
    m_listRows->setSpacing(8);
    // The stretch has to stay the last item: it pushes few rows to the top, and rebuild inserts
    // rows just before it.
    m_listRows->addStretch(1);
    m_list->setWidget(m_listContent);
    // Has to follow setWidget, which switches the automatic background of its widget on.
    m_listContent->setAutoFillBackground(false);
    m_body->addWidget(m_list);
    m_empty = new QLabel(m_body);
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setFont(ConsoleStyle::font(16));
    setTextColor(m_empty, kMuted);
    m_body->addWidget(m_empty);
    column->addWidget(m_body, 1);

    auto* pagerRow = new QHBoxLayout;
    m_previous = new ConsoleIconButton(Icon::chevronLeft, panel);
    m_previous->setObjectName(QStringLiteral("previousButton"));
    // loadPage raises a page below 1 to 1, and rebuild disables the buttons where no further page
    // exists.
    connect(m_previous, &QAbstractButton::clicked, this, [this] { loadPage(m_page - 1); });
    m_pager = new QLabel(panel);
    m_pager->setAlignment(Qt::AlignCenter);
    m_pager->setFont(ConsoleStyle::font(14));
    setTextColor(m_pager, kText);
    m_next = new ConsoleIconButton(Icon::chevronRight, panel);
    m_next->setObjectName(QStringLiteral("nextButton"));
    connect(m_next, &QAbstractButton::clicked, this, [this] { loadPage(m_page + 1); });
    pagerRow->addStretch(1);
    pagerRow->addWidget(m_previous);
    pagerRow->addWidget(m_pager);
    pagerRow->addWidget(m_next);
    pagerRow->addStretch(1);
    column->addLayout(pagerRow);

    m_confirm = new ConsoleButton(QString(), ConsoleButton::Style::filled, panel);
    m_confirm->setObjectName(QStringLiteral("confirmButton"));
    m_confirm->setHeight(48);
    m_confirm->setBold(true);
    m_confirm->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Sends the whole selection, including records that are not on the page shown. An empty
    // selection is sent too.
    connect(m_confirm, &QAbstractButton::clicked, this, [this] { emit confirmed(m_selection); });
    column->addWidget(m_confirm);

    UsbKeyShortcutWrapper::Options options;
    options.onBackPressed = [this] { emit closeRequested(); };
    // Backspace must stay free for editing the search text.
    options.backspaceIsBack = false;
    m_wrapper = new UsbKeyShortcutWrapper(panel, std::move(options), this);
    m_wrapper->setDefaultFocus(m_apply);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->addWidget(m_wrapper);
    // Inside this constructor the call reaches PaginatedPicker's own version, not an override, so
    // a subclass has to call retranslate again once its filters exist. It runs last because it
    // rebuilds and needs the widgets made above.
    retranslate();
}

QSize PaginatedPicker::sizeHint() const { return {kWidth, 1080}; }

void PaginatedPicker::setTitle(const QString& title) { m_title->setText(title); }
void PaginatedPicker::setSearchHint(const QString& hint) { m_search->setPlaceholderText(hint); }
void PaginatedPicker::setEmptyText(const QString& text) {
    m_emptyText = text;
    // While the page waits for a login the label says so; the new text is kept and appears with
    // the next rebuild after that.
    if (!m_pageNeedsLogin) m_empty->setText(text);
}

QString PaginatedPicker::searchText() const { return m_search->text().trimmed(); }
QString PaginatedPicker::pagerText() const { return m_pager->text(); }

void PaginatedPicker::setInitialSelection(const QList<PickerEntry>& entries) {
    m_selection.clear();
    for (const PickerEntry& entry : entries) {
        // Ids must stay unique, since the confirm button shows the size of the list. Entries 5, 7,
        // 5 become 5, 7, with 5 holding the last record.
        auto it = std::find_if(m_selection.begin(), m_selection.end(),
                               [&](const PickerEntry& held) { return held.id == entry.id; });
        if (it != m_selection.end()) {
            it->record = entry.record;
        } else {
            m_selection << entry;
        }
    }
    requestRebuild();
}

bool PaginatedPicker::isSelected(qint64 id) const {
    return std::any_of(m_selection.cbegin(), m_selection.cend(),
                       [id](const PickerEntry& e) { return e.id == id; });
}

void PaginatedPicker::toggle(const PickerEntry& entry) {
    const auto before = m_selection.size();
    m_selection.removeIf([&](const PickerEntry& held) { return held.id == entry.id; });
    // An unchanged size means nothing was removed, so the record was not selected and is added.
    // With 3, 7, 9 held, toggling 7 leaves 3, 9, and toggling it again gives 3, 9, 7.
    if (m_selection.size() == before) m_selection << entry;
    requestRebuild();
}

void PaginatedPicker::clearSelection() {
    m_selection.clear();
    requestRebuild();
}

void PaginatedPicker::loadPage(int page) {
    if (!isMounted()) return;
    m_page = std::max(1, page);
    // Set before rebuild so that the spinner shows at once. The old items stay in place until the
    // new answer is there.
    m_loading = true;
    m_pageNeedsLogin = false;
    rebuild();
    // The new number outdates loads still under way: if page 2 went out as request 5 and page 3 as
    // 6, the answer to 5 no longer matches and is dropped. The returned task may be let go, as a
    // QCoro coroutine starts at once and runs on without an owner.
    fetch(m_page, ++m_request);
}

QCoro::Task<> PaginatedPicker::fetch(int page, int request) {
    if (!m_source) co_return;
    // Taken before the wait. Afterwards it has to be tested ahead of m_request, because that
    // number is a member of a drawer that may be gone.
    const ScreenGuard shown = guard();
    // The copy keeps the callable alive during the wait, even if the drawer is closed or gets
    // another source.
    PageSource source = m_source;
    // Read before the request goes out, so that verifyAgain later learns which session was refused
    // and not one that has replaced it meanwhile.
    const std::optional<QString> session = ApiService::instance().adminSessionCookie();
    auto task = source(page, searchText());
    const PickerPage answer = co_await task;
    // Closed meanwhile, or a newer load started: this answer is stale.
    if (!shown || request != m_request) co_return;
    m_items = answer.items;
    m_total = answer.total;
    m_loading = false;
    // The list says why it is empty; the page is asked for again once the
    // operator is verified, and left unverified Apply asks again.
    m_pageNeedsLogin = answer.sessionLost;
    rebuild();
    emit pageShown();
    // Comes after rebuild, so the operator already sees the reason in the list while being asked.
    if (m_pageNeedsLogin) co_await verifyAgain(session);
}

QCoro::Task<bool> PaginatedPicker::verifyAgain(std::optional<QString> session) {
    const ScreenGuard shown = guard();
    const bool verified = co_await AdminConsoleDialog::verifyAgain(std::move(session));
    if (!shown) co_return false;
    if (verified) {
        // loadPage clears the flag. If two refused requests are both verified, the page is
        // therefore loaded once, while verifiedAgain is emitted for each.
        if (m_pageNeedsLogin) loadPage(m_page);
        emit verifiedAgain();
    }
    co_return verified;
}

void PaginatedPicker::rebuild() {
    const AppLocalizations* l10n = AppLocalizations::of(this);
    // Loading comes first: the spinner covers old items as well as an empty page.
    m_body->setCurrentIndex(m_loading ? 0 : (m_items.isEmpty() ? 2 : 1));
    m_empty->setText(m_pageNeedsLogin ? AdminSessionRules::sessionLostText(l10n) : m_emptyText);
    m_pager->setText(PickerLabels::pagerText(m_page, m_total, l10n));
    m_previous->setEnabled(PickerLabels::hasPreviousPage(m_page));
    m_next->setEnabled(PickerLabels::hasNextPage(m_page, m_total));
    m_confirm->setText(PickerLabels::confirmText(int(m_selection.size()), l10n));

    // Rows are made anew for a new page and only repainted for a selection.
    bool samePage = !m_rowsStale && m_rows.size() == m_items.size();
    // Set by retranslate, as row contents hold translated text; one rebuild uses it up.
    m_rowsStale = false;
    for (int i = 0; samePage && i < m_rows.size(); ++i)
        samePage = m_rows[i]->entry().id == m_items[i].id;
    if (!samePage) {
        // Has to be asked before the rows go. The focus would vanish with its row, so Apply takes
        // it below.
        const bool hadFocus =
            std::any_of(m_rows.cbegin(), m_rows.cend(), [](PickerRow* r) { return r->hasFocus(); });
        // Deleted later and not at once, because a row may still be in the middle of delivering
        // its own click.
        for (PickerRow* row : m_rows) row->deleteLater();
        m_rows.clear();
        for (const PickerEntry& entry : m_items) {
            // Built without a parent; the PickerRow adopts it.
            QWidget* content = m_rowBuilder ? m_rowBuilder(entry, nullptr) : nullptr;
            auto* row = new PickerRow(entry, content, m_listContent);
            connect(row, &QAbstractButton::clicked, this, [this, row] { toggle(row->entry()); });
            // The index before the stretch: with the stretch alone count() is 1 and the row goes
            // to 0, the next one to 1. Old rows that still wait for deletion do not disturb this.
            m_listRows->insertWidget(m_listRows->count() - 1, row);
            m_rows << row;
        }
        if (hadFocus) KeyboardNavigation::focusControl(m_apply, Qt::OtherFocusReason);
    }
    // Runs for kept and new rows alike, so a changed selection needs no new widgets.
    for (PickerRow* row : m_rows) row->setSelected(isSelected(row->entry().id));
}

void PaginatedPicker::retranslate() {
    m_rowsStale = true;
    m_apply->setText(localText("执行筛选与搜索", "Apply Filter"));
    rebuild();
}

QString PaginatedPicker::localText(const char* zh, const char* en) const {
    return AppLocalizations::pick(AppLocalizations::of(this), zh, en);
}

void PaginatedPicker::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), kPanel); }

void PaginatedPicker::showEvent(QShowEvent* event) {
    ScreenBase::showEvent(event);
    // Only the first showing moves the focus; a drawer hidden and shown again leaves it where it
    // is.
    if (m_focusedOnce) return;
    m_focusedOnce = true;
    // Made before it had its place in the window: told the language now.
    retranslate();
    // At once, and again once the drawer has slid in.
    QMetaObject::invokeMethod(
        this, [this] { focusSearch(); }, Qt::QueuedConnection);
    startTimer(kFocusDelayMs, false, [this] { focusSearch(); });
}

void PaginatedPicker::focusSearch() {
    // The delayed calls may come after the drawer was hidden, and then must not pull the focus.
    if (isVisible()) m_search->setFocus(Qt::OtherFocusReason);
}

bool PaginatedPicker::eventFilter(QObject* watched, QEvent* event) {
    // Leaving the search field keeps the focus inside the drawer: nowhere
    // (or outside it) means the Apply button.
    if (watched == m_search && event->type() == QEvent::FocusOut) {
        // Queued because the new focus widget is not settled while FocusOut is delivered.
        QMetaObject::invokeMethod(
            this,
            [this, shown = guard()] {
                if (!shown || !isVisible()) return;
                OverlayHost* host = rootNavigatorKey().currentContext();
                DialogRoute* route = OverlayHost::routeOf(this);
                // With another dialog on top the focus belongs to that one, and taking it back
                // would disturb its input.
                if (route && host && host->topDialog() != route) return;
                QWidget* now = QApplication::focusWidget();
                if (!now || !isAncestorOf(now))
                    KeyboardNavigation::focusControl(m_apply, Qt::OtherFocusReason);
            },
            Qt::QueuedConnection);
    }
    // The event is only watched, never swallowed, so the field still handles its loss of focus.
    return ScreenBase::eventFilter(watched, event);
}
