#pragma once

#include <map>
#include <optional>

#include <QList>

#include "api/admin_records.h"
#include <qcoro/qcorotask.h>

#include "app/screen_base.h"
#include "console/activity_rules.h"
#include "console/ui/activity_card.h"

class ConsoleAlert;
class ConsoleButton;
class ConsoleIconButton;
class QLabel;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;
class UsbKeyShortcutWrapper;

// The operator's list of the admin account's events ("/manage_activity"):
// the 50 most recently modified, each a card with its status, its login
// password (fetched from the event's details, copyable), its time span and
// its actions: the mini-program QR code, edit, cancel, delay, archive
// download and the photo wall.
class ManageActivityScreen : public ScreenBase {
    Q_OBJECT
public:
    enum class Body { loading, error, list, empty };
    enum class Confirm { delay, cancel };

    explicit ManageActivityScreen(QWidget* parent = nullptr);

    QCoro::Task<> loadActivities();
    void copyActivityPassword(const ProductSummary& event);
    // The confirm dialog of a dangerous action; confirming runs it.
    ConsoleAlert* showConfirmDialog(Confirm kind, const ProductSummary& event);
    QCoro::Task<> runConfirmed(Confirm kind, qint64 productId);
    ConsoleAlert* showDownloadTypeDialog(const ProductSummary& event);
    ConsoleAlert* showQrCodeDialog(const ProductSummary& event);
    void openEditForm(const ProductSummary& event);
    void openPhotoWall(const ProductSummary& event);
    void showMessage(const QString& text);

    Body body() const;
    bool isLoading() const { return m_loading; }
    std::optional<QString> errorText() const { return m_errorText; }
    const QList<ProductSummary>& events() const { return m_events; }
    const ActivityRules::FetchedPasswords& passwords() const { return m_passwords; }
    QList<ActivityCard*> cards() const { return m_cards; }
    ConsoleButton* refreshButton() const { return m_refreshButton; }
    ConsoleButton* reloadButton() const { return m_reloadButton; }
    ConsoleIconButton* backButton() const { return m_backButton; }
    QLabel* emptyLabel() const { return m_emptyLabel; }
    QScrollArea* listArea() const { return m_listArea; }

    // The archive types the download chooser offers, in order.
    static QStringList downloadTypeLabels(const class AppLocalizations* l10n);

protected:
    void rebuild() override;
    void retranslate() override;

private:
    QCoro::Task<> fetchPassword(qint64 productId);
    void loadActivityPasswords();
    // Back from the event form: the edited event's password may have changed.
    void onLocationChanged();
    void buildCards();
    void updatePasswords();
    void onCardAction(const ProductSummary& event, ActivityCard::Action action);
    QString localText(const char* zh, const char* en) const;

    QList<ProductSummary> m_events;
    ActivityRules::FetchedPasswords m_passwords;
    // Counts the pages loaded; a password asked for under an earlier count
    // may be older than the page.
    int m_pageLoads = 0;
    // The list said once that a round of passwords was refused for a login
    // left unverified.
    bool m_toldPasswordsLost = false;
    std::optional<qint64> m_editedId;
    bool m_loading = true;
    std::optional<QString> m_errorText;
    bool m_cardsStale = true;

    UsbKeyShortcutWrapper* m_wrapper;
    QWidget* m_page;
    ConsoleIconButton* m_backButton;
    QLabel* m_title;
    ConsoleButton* m_refreshButton;
    QStackedWidget* m_body;
    QWidget* m_loadingView;
    QWidget* m_errorView;
    QLabel* m_errorLabel;
    ConsoleButton* m_reloadButton;
    QScrollArea* m_listArea;
    QWidget* m_listContent;
    QVBoxLayout* m_listColumn;
    QLabel* m_emptyLabel;
    QList<ActivityCard*> m_cards;
    bool m_pullFromTop = false;
};
