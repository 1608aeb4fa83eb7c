#pragma once

#include <optional>

#include <QHash>
#include <QList>
#include <QPointer>

#include "app/app_router.h"
#include "app/panel_control.h"
#include "frames/multi_grid_template.h"

class KioskButton;
class MultiGridProvider;
class NetworkPicture;
class ProgressRing;
class QGridLayout;
class QLabel;
class QScrollArea;
class UsbKeyShortcutWrapper;

// What the template area shows.
enum class TemplateArea { spinner, list, error, offlineNotice };

// Loading shows the spinner unless offline with a cached list; without an
// error, or offline with a cached list, the list; an error online the error
// view; an error offline with nothing cached the offline notice.
TemplateArea chooseArea(bool loading, bool online, bool hasCache, bool error);

// One template of the picker: its sample picture, its slot count badge and
// its name ("Template #<id>" without one). Raised and outlined while it has
// the keyboard focus; a tap or activation picks it.
class TemplateCard : public PanelControl {
    Q_OBJECT
public:
    static constexpr int kWidth = 300;
    static constexpr int kHeight = 420;

    explicit TemplateCard(QWidget* parent = nullptr);
    void setTemplate(const MultiGridTemplate& layout);
    const MultiGridTemplate& layout() const { return m_template; }
    QString title() const;
    NetworkPicture* picture() const { return m_picture; }
    QSize sizeHint() const override { return {kWidth, kHeight + 10}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void focusLookChanged() override;

private:
    MultiGridTemplate m_template;
    NetworkPicture* m_picture;
    ProgressRing* m_ring;
    AnimatedLevel m_focus;
};

// "/multi-grid/templates": the strip templates as cards, filtered by slot
// count, for touch, keyboard and keypad. A picked template starts its strip
// and opens the camera. Back walks the cards, then leaves for "/home"; the
// route never pops by itself.
class MultiGridTemplateScreen : public ScreenBase, public BackGuard {
    Q_OBJECT
public:
    explicit MultiGridTemplateScreen(QWidget* parent = nullptr);
    ~MultiGridTemplateScreen() override;

    // The filter values, none standing for "All".
    static QList<std::optional<int>> filterValues();
    static QString filterLabel(std::optional<int> value);

    TemplateArea area() const { return m_area; }
    QList<TemplateCard*> cards() const { return m_cards; }
    QScrollArea* scrollArea() const { return m_scroll; }
    QList<KioskButton*> chips() const { return m_chips; }
    KioskButton* backButton() const { return m_back; }
    KioskButton* retryButton() const { return m_retry; }
    KioskButton* homeButton() const { return m_home; }
    QLabel* messageLabel() const { return m_message; }
    QLabel* emptyLabel() const { return m_empty; }
    UsbKeyShortcutWrapper* keyWrapper() const { return m_keys; }
    bool exitArmed() const { return m_exitArmed; }

    void onBackKey();
    void pickFilter(std::optional<int> value);
    void pick(const MultiGridTemplate& layout);
    bool mayPop() override;

protected:
    void rebuild() override;
    void retranslate() override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    MultiGridProvider* provider() const;
    bool isOnline() const;
    void syncCards(const QList<MultiGridTemplate>& shown);
    // The cards in as many columns as a viewport of that width holds.
    static int columnsFor(int width);
    void layCards();
    void goHome();
    int focusedCard() const;

    QPointer<MultiGridProvider> m_provider;
    UsbKeyShortcutWrapper* m_keys = nullptr;
    KioskButton* m_back = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_subtitle = nullptr;
    QList<KioskButton*> m_chips;
    QWidget* m_areaHost = nullptr;
    ProgressRing* m_spinner = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_grid = nullptr;
    QGridLayout* m_gridLayout = nullptr;
    QLabel* m_empty = nullptr;
    QWidget* m_errorView = nullptr;
    QLabel* m_errorIcon = nullptr;
    QLabel* m_message = nullptr;
    KioskButton* m_retry = nullptr;
    QWidget* m_offlineView = nullptr;
    QLabel* m_offlineHeading = nullptr;
    QLabel* m_offlineHint = nullptr;
    KioskButton* m_home = nullptr;

    QList<TemplateCard*> m_cards;
    int m_columns = 0;
    TemplateArea m_area = TemplateArea::spinner;
    bool m_firstFocusScheduled = false;
    bool m_exitArmed = false;
    double m_phase = 0;
};
