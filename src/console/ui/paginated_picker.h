#pragma once

#include <functional>
#include <optional>

#include <QAbstractButton>
#include <QList>
#include <QPointer>
#include <QVariant>
#include <qcoro/qcorotask.h>

#include "app/screen_base.h"

class ConsoleButton;
class ConsoleIconButton;
class PickerRow;
class QLabel;
class QLineEdit;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;
class UsbKeyShortcutWrapper;

// Material icon code points of the pickers, the event form's model and
// frame rows, and the frame and log screens.
namespace PickerIcon {
inline constexpr char16_t search = 0xe8b6;
inline constexpr char16_t timer = 0xe425;
inline constexpr char16_t apps = 0xe5c3;
inline constexpr char16_t style = 0xe41d;
inline constexpr char16_t image = 0xe3f4;
inline constexpr char16_t print = 0xe8ad;
inline constexpr char16_t gridOn = 0xe3ec;
inline constexpr char16_t crop = 0xe3be;
inline constexpr char16_t checkBox = 0xe834;
inline constexpr char16_t checkBoxBlank = 0xe835;
inline constexpr char16_t addPhoto = 0xe439;
inline constexpr char16_t openWith = 0xe89f;
inline constexpr char16_t upload = 0xe2c6;
inline constexpr char16_t check = 0xe5ca;
inline constexpr char16_t sweep = 0xe16c;
inline constexpr char16_t autoAwesome = 0xe65f;
inline constexpr char16_t deleteIcon = 0xe872;
}  // namespace PickerIcon

// One record a picker lists or holds selected: its id (the selection key)
// and the typed record of the drawer.
struct PickerEntry {
    qint64 id = 0;
    QVariant record;
};

// One page as a drawer's source answers it.
struct PickerPage {
    qint64 total = 0;
    QList<PickerEntry> items;
    // Refused for a login the backend forgot.
    bool sessionLost = false;
};

// The side drawer shell both pickers share: 800 wide and as high as the
// window, with a header and close button, a search field (arrow keys leave
// it), the drawer's own filters, "Apply", the list of the page with a check
// box per row, the pager bar and the confirm button. The selection is kept
// across pages and searches, by id in the order of insertion (a re-picked
// record moves to the end). Page loads are numbered: only the answer of the
// latest one is shown, so a slow old page never replaces a newer one. A page
// refused for a login the backend forgot asks the operator to verify again
// and is loaded again once verified.
class PaginatedPicker : public ScreenBase {
    Q_OBJECT
public:
    static constexpr int kWidth = 800;
    static constexpr int kFocusDelayMs = 350;

    // Answers page (1-based) for the trimmed search text.
    using PageSource = std::function<QCoro::Task<PickerPage>(int page, QString search)>;
    // The content of one row (name, chips, pictures), left of the check box.
    using RowBuilder = std::function<QWidget*(const PickerEntry& entry, QWidget* parent)>;

    explicit PaginatedPicker(QWidget* parent = nullptr);

    void setTitle(const QString& title);
    void setSearchHint(const QString& hint);
    void setEmptyText(const QString& text);
    void setPageSource(PageSource source) { m_source = std::move(source); }
    void setRowBuilder(RowBuilder builder) { m_rowBuilder = std::move(builder); }
    // Where a drawer puts its filters (between the search field and Apply).
    QVBoxLayout* filterLayout() const { return m_filters; }

    // Entered one by one: a later entry with the same id replaces the
    // earlier one's record and keeps its place.
    void setInitialSelection(const QList<PickerEntry>& entries);
    const QList<PickerEntry>& selection() const { return m_selection; }
    bool isSelected(qint64 id) const;
    // Adds an unselected record at the end, removes a selected one.
    void toggle(const PickerEntry& entry);
    void clearSelection();

    // Sets the page and loads it.
    void loadPage(int page);
    // Page 1 again (Apply, a search, a filter).
    void reload() { loadPage(1); }

    int page() const { return m_page; }
    qint64 total() const { return m_total; }
    bool isLoading() const { return m_loading; }
    const QList<PickerEntry>& pageItems() const { return m_items; }
    QString pagerText() const;
    QString searchText() const;

    QLineEdit* searchField() const { return m_search; }
    ConsoleButton* applyButton() const { return m_apply; }
    ConsoleIconButton* closeButton() const { return m_close; }
    ConsoleIconButton* previousButton() const { return m_previous; }
    ConsoleIconButton* nextButton() const { return m_next; }
    ConsoleButton* confirmButton() const { return m_confirm; }
    QList<PickerRow*> rows() const { return m_rows; }
    QLabel* emptyLabel() const { return m_empty; }

    QSize sizeHint() const override;

signals:
    // The confirm button: the selection, in its order.
    void confirmed(const QList<PickerEntry>& selection);
    // The close button or the back key.
    void closeRequested();
    void pageShown();
    // The operator verified again (once for each request that asked).
    void verifiedAgain();

protected:
    void rebuild() override;
    void retranslate() override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    QString localText(const char* zh, const char* en) const;
    // Asks the operator to verify again for a request refused under
    // session; true once verified (a refused page is loaded again then).
    QCoro::Task<bool> verifyAgain(std::optional<QString> session);

private:
    QCoro::Task<> fetch(int page, int request);
    void focusSearch();

    PageSource m_source;
    RowBuilder m_rowBuilder;
    QList<PickerEntry> m_selection;
    QList<PickerEntry> m_items;
    int m_page = 1;
    qint64 m_total = 0;
    bool m_loading = false;
    bool m_pageNeedsLogin = false;
    QString m_emptyText;
    int m_request = 0;
    bool m_focusedOnce = false;
    bool m_rowsStale = false;

    UsbKeyShortcutWrapper* m_wrapper;
    QLabel* m_title;
    ConsoleIconButton* m_close;
    QLineEdit* m_search;
    QVBoxLayout* m_filters;
    ConsoleButton* m_apply;
    QStackedWidget* m_body;
    QScrollArea* m_list;
    QWidget* m_listContent;
    QVBoxLayout* m_listRows;
    QLabel* m_empty;
    ConsoleIconButton* m_previous;
    QLabel* m_pager;
    ConsoleIconButton* m_next;
    ConsoleButton* m_confirm;
    QList<PickerRow*> m_rows;
};

// One row of a picker: the drawer's content and a check box. A tap or the
// activate keys toggle it. Focused it is tinted strongly with a 3 px accent
// border, selected lightly with a half-transparent 1.5 px one.
class PickerRow : public QAbstractButton {
    Q_OBJECT
public:
    PickerRow(PickerEntry entry, QWidget* content, QWidget* parent = nullptr);
    const PickerEntry& entry() const { return m_entry; }
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void nextCheckState() override {}

private:
    PickerEntry m_entry;
    QWidget* m_content;
    bool m_selected = false;
};

// A small rounded chip with an icon and a text (costs, tags, clip types).
QWidget* makePickerChip(char16_t icon, const QString& text, QWidget* parent);
// A layout that places its items left to right and wraps them into lines.
class QLayout* makeFlowLayout(QWidget* parent, int spacing);
