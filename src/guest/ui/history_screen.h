#pragma once

#include <optional>

#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include "app/app_router.h"
#include "app/json.h"
#include "app/screen_base.h"

class AppLocalizations;
class BusyRing;
class FocusTween;
class HardwareProvider;
class NetworkPicture;
class PillButton;
class QLabel;
class QScrollArea;
class QStackedWidget;
class UsbKeyShortcutWrapper;
class WeddingProvider;

// One result of the reprint centre: the thumbnail cropped to fill, the id
// chip, the time and the reprint button. Drawn 5 % larger with a white
// border and a glow while its button has the focus.
class HistoryCard : public QWidget {
    Q_OBJECT
public:
    explicit HistoryCard(QWidget* parent = nullptr);

    void setRecord(const Json& record, const AppLocalizations* l10n);
    void setSubmitting(bool submitting, const AppLocalizations* l10n);
    const Json& record() const { return m_record; }
    bool isSubmitting() const { return m_submitting; }
    PillButton* reprintButton() const { return m_button; }
    NetworkPicture* picture() const { return m_picture; }
    QString chipText() const { return m_chip; }
    QString timeText() const { return m_time; }

    // The card's drawing area inside its cell, grown with the focus.
    QRectF cardRect() const;

signals:
    void reprintRequested(const Json& record);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void placeButton();

    Json m_record;
    QString m_chip;
    QString m_time;
    bool m_submitting = false;
    NetworkPicture* m_picture;
    PillButton* m_button;
    BusyRing* m_spinner;
    FocusTween* m_focus;
};

// "/history": the reprint centre. A grid of the printable results the
// backend lists for the booth, page by page, with the booth's own offline
// results at the head; each can be printed again on the booth's printer
// when it is connected and idle, else through the backend's cloud print
// queue (never for a local record, which only this booth can print).
// Cannot be popped: back goes to "/home".
class HistoryScreen : public ScreenBase, public BackGuard {
    Q_OBJECT
public:
    static constexpr int kColumns = 5;
    static constexpr int kSpacing = 24;

    enum class Body { loading, empty, grid };

    explicit HistoryScreen(QWidget* parent = nullptr);
    ~HistoryScreen() override;

    // The reprint of one record; reports through snack bars only and never
    // fails. A record whose reprint runs is not started again.
    QCoro::Task<> reprint(Json record);
    bool isSubmitting(const QString& resultId) const { return m_submitting.value(resultId); }

    // A card's time: "createTime" as it stands, else the formatted
    // "timestamp".
    static QString timeText(const Json& record);
    // Milliseconds since the epoch (a number or a decimal text) as local
    // "M/d HH:mm"; anything else, or a time outside the date range, gives "".
    static QString formatTimestamp(const Json& value);
    // The red notice of a page request that failed: the session holder's
    // error text, or "Failed to load history" when it gave none.
    static QString failedPageText(const QString& error, const AppLocalizations* l10n);

    Body body() const { return m_body; }
    PillButton* closeButton() const { return m_close; }
    PillButton* loadMoreButton() const { return m_loadMore; }
    QList<HistoryCard*> cards() const { return m_cards; }
    QScrollArea* scrollArea() const { return m_scroll; }

    bool mayPop() override;

protected:
    void rebuild() override;
    void resizeEvent(QResizeEvent* event) override;
    void onRelease() override;

private:
    struct Outcome;
    void goHome();
    void layoutGrid();
    // Tells the guest of a page request that ended with an error.
    void noticeFailedPage();
    // On the root navigator: no page needed.
    static void showSnack(const QString& text, int ms, bool success);
    void setSubmitting(const QString& resultId, bool on);

    QPointer<WeddingProvider> m_wedding;
    QPointer<HardwareProvider> m_hardware;
    UsbKeyShortcutWrapper* m_wrapper = nullptr;
    QWidget* m_content = nullptr;
    QLabel* m_caption = nullptr;
    QLabel* m_title = nullptr;
    PillButton* m_close = nullptr;
    QStackedWidget* m_pages = nullptr;
    QLabel* m_emptyText = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_gridPanel = nullptr;
    PillButton* m_loadMore = nullptr;
    BusyRing* m_loadMoreSpinner = nullptr;
    QList<HistoryCard*> m_cards;
    QHash<QString, bool> m_submitting;
    Body m_body = Body::loading;
    bool m_pageLoading = false;
};
