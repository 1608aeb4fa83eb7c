/*
 * Shows the activities that pass the listing rule as cards, and carries out what the cards ask
 * for: edit, delay, cancel, download, photo wall, QR code and copying the password. One page query
 * fills the list; then one detail query per activity fetches its password, and the answers go into
 * the existing cards as they arrive. The state lives in members, and rebuild() turns it into one
 * of four views: loading, error, list or empty. Requests are coroutines that check a guard after
 * each wait. When a refusal means that the admin session is lost, they ask for the password again
 * and repeat the request once verified.
 */
#include "console/ui/manage_activity_screen.h"

#include <utility>

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "api/api_service.h"
#include "app/app_localizations.h"
#include "app/app_router.h"
#include "app/input_modality.h"
#include "app/overlay_host.h"
#include "app/ui/touch_scroll.h"
#include "app/usb_key_shortcut_wrapper.h"
#include "console/activity_rules.h"
#include "console/admin_session_rules.h"
#include "console/ui/activity_archive_download_dialog.h"
#include "console/ui/admin_console_dialog.h"
#include "console/ui/console_alert.h"
#include "console/ui/console_style.h"
#include "console/ui/console_widgets.h"
#include "console/ui/network_image_view.h"
#include "platform/clipboard.h"

using namespace ConsoleStyle;
namespace Rules = ActivityRules;

namespace {

// The distance in pixels a drag must travel downwards to load the list again: 119 does nothing,
// 120 does.
constexpr int kPullToRefresh = 120;

// The dark page behind the screen.
class Page : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), kPage); }
};

// A row of the archive type chooser: the label, and a download icon at its end.
class TypeRow : public QAbstractButton {
public:
    TypeRow(const QString& label, QWidget* parent) : QAbstractButton(parent) {
        setText(label);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setFixedHeight(56);
    }
    QSize sizeHint() const override { return {360, 56}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (showsFocusFrame(this) || isDown()) {
            QPainterPath shape;
            shape.addRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 10, 10);
            p.fillPath(shape, withAlpha(kAccent, 0.18));
            if (showsFocusFrame(this)) {
                p.setPen(QPen(Qt::white, 2));
                p.drawPath(shape);
            }
        }
        p.setPen(kText);
        p.setFont(ConsoleStyle::font(16));
        // The label ends where the icon's box begins. In a row 360 px wide the text takes 16 to
        // 312 and the icon 312 to 344, which leaves 16 at the right.
        p.drawText(QRect(16, 0, width() - 64, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
        p.setPen(kTeal.lighter(150));
        p.setFont(iconFont(22));
        p.drawText(QRect(width() - 48, 0, 32, height()), Qt::AlignCenter, glyph(Icon::download));
    }
    // Ignored keys go on to the parent widgets instead of being handled by QAbstractButton, which
    // would press the row on Space by itself.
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

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    fillWith(line, QColor(0x3A, 0x3A, 0x4C));
    return line;
}

}  // namespace

ManageActivityScreen::ManageActivityScreen(QWidget* parent) : ScreenBase(parent) {
    setObjectName(QStringLiteral("ManageActivityScreen"));
    m_page = new Page;
    applyDarkPalette(m_page, kPage);
    // The screen's own focus node: the body holds the focus when it opens.
    m_page->setFocusPolicy(Qt::ClickFocus);
    auto* column = new QVBoxLayout(m_page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new QWidget(m_page);
    bar->setFixedHeight(76);
    fillWith(bar, kPanel);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(16, 0, 24, 0);
    barRow->setSpacing(12);
    m_backButton = new ConsoleIconButton(Icon::arrowBack, bar);
    m_backButton->setObjectName(QStringLiteral("backButton"));
    connect(m_backButton, &QAbstractButton::clicked, this, [] {
        if (AppRouter* router = appRouter()) router->pop();
    });
    barRow->addWidget(m_backButton);
    m_title = new QLabel(bar);
    m_title->setFont(ConsoleStyle::font(22, QFont::Bold));
    setTextColor(m_title, kText);
    barRow->addWidget(m_title, 1);
    m_refreshButton = new ConsoleButton(QString(), ConsoleButton::Style::text, bar);
    m_refreshButton->setObjectName(QStringLiteral("refreshButton"));
    m_refreshButton->setGlyph(Icon::refresh);
    m_refreshButton->setAccent(kText);
    connect(m_refreshButton, &QAbstractButton::clicked, this, [this] { loadActivities(); });
    barRow->addWidget(m_refreshButton);
    column->addWidget(bar);

    m_body = new QStackedWidget(m_page);
    m_loadingView = new QWidget(m_body);
    auto* loadingBox = new QVBoxLayout(m_loadingView);
    loadingBox->addWidget(new ProgressRing(m_loadingView, 48, kAccent), 0, Qt::AlignCenter);
    m_body->addWidget(m_loadingView);

    m_errorView = new QWidget(m_body);
    auto* errorBox = new QVBoxLayout(m_errorView);
    errorBox->addStretch(1);
    auto* errorIcon = new QLabel(glyph(Icon::error), m_errorView);
    errorIcon->setFont(iconFont(56));
    setTextColor(errorIcon, kError);
    errorBox->addWidget(errorIcon, 0, Qt::AlignHCenter);
    m_errorLabel = new QLabel(m_errorView);
    m_errorLabel->setTextFormat(Qt::PlainText);
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setAlignment(Qt::AlignCenter);
    m_errorLabel->setFont(ConsoleStyle::font(17));
    setTextColor(m_errorLabel, kText);
    errorBox->addWidget(centredTextRow(m_errorLabel, 720, m_errorView));
    m_reloadButton = new ConsoleButton(QString(), ConsoleButton::Style::filled, m_errorView);
    m_reloadButton->setObjectName(QStringLiteral("reloadButton"));
    m_reloadButton->setGlyph(Icon::refresh);
    connect(m_reloadButton, &QAbstractButton::clicked, this, [this] { loadActivities(); });
    errorBox->addSpacing(12);
    errorBox->addWidget(m_reloadButton, 0, Qt::AlignHCenter);
    errorBox->addStretch(1);
    m_body->addWidget(m_errorView);

    m_listArea = new ConsoleScrollArea(m_body);
    m_listArea->setFrameShape(QFrame::NoFrame);
    m_listArea->setFocusPolicy(Qt::NoFocus);
    m_listArea->setWidgetResizable(true);
    m_listArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_listArea->viewport()->setAutoFillBackground(false);
    // Pulled down from the top of the list, it loads again.
    TouchScroll* touch = TouchScroll::enable(m_listArea);
    // The position is noted when the drag starts, because the drag itself scrolls the list. A long
    // pull that begins in the middle and ends at the top therefore does not count as a refresh.
    connect(touch, &TouchScroll::dragStarted, this,
            [this] { m_pullFromTop = m_listArea->verticalScrollBar()->value() == 0; });
    connect(touch, &TouchScroll::dragFinished, this, [this](QPoint travel) {
        const bool pulled = m_pullFromTop && travel.y() >= kPullToRefresh;
        m_pullFromTop = false;
        if (pulled && !m_loading) loadActivities();
    });
    m_listContent = new QWidget;
    m_listContent->setAutoFillBackground(false);
    auto* centre = new QHBoxLayout(m_listContent);
    centre->setContentsMargins(24, 24, 24, 24);
    auto* listHolder = new QWidget(m_listContent);
    listHolder->setMaximumWidth(1000);
    m_listColumn = new QVBoxLayout(listHolder);
    m_listColumn->setContentsMargins(0, 0, 0, 0);
    m_listColumn->setSpacing(20);
    centre->addStretch(1);
    // The holder's stretch of 100 against 1 on each side gives it nearly the whole width until it
    // reaches its maximum of 1000; the two sides then share the rest. In a content 1400 px wide
    // the margins leave 1352, so about 176 stay free on either side.
    centre->addWidget(listHolder, 100);
    centre->addStretch(1);
    m_listArea->setWidget(m_listContent);
    m_listContent->setAutoFillBackground(false);  // setWidget turns it on
    m_body->addWidget(m_listArea);

    m_emptyLabel = new QLabel(m_body);
    m_emptyLabel->setAlignment(Qt::AlignCenter);
    m_emptyLabel->setFont(ConsoleStyle::font(17));
    setTextColor(m_emptyLabel, kMuted);
    m_body->addWidget(m_emptyLabel);
    column->addWidget(m_body, 1);

    UsbKeyShortcutWrapper::Options options;
    options.onBackPressed = [] {
        if (AppRouter* router = appRouter()) router->pop();
    };
    options.backspaceIsBack = true;
    m_wrapper = new UsbKeyShortcutWrapper(m_page, std::move(options), this);
    m_wrapper->setDefaultFocus(m_page);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->addWidget(m_wrapper);

    if (AppRouter* router = appRouter()) {
        own(connect(router, &AppRouter::locationChanged, this, [this] { onLocationChanged(); }));
    }
    // Queued, so that loading starts from the event loop after the constructor has returned.
    // Whether the screen is mounted is asked at that moment, not now.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (isMounted()) loadActivities();
        },
        Qt::QueuedConnection);
    // Besides the texts this sets the first view through rebuild(), so it needs every widget
    // created above.
    retranslate();
}

QString ManageActivityScreen::localText(const char* zh, const char* en) const {
    return AppLocalizations::pick(AppLocalizations::of(this), zh, en);
}

// The position in this list is the type code that showDownloadTypeDialog() hands to the download:
// the third label, "Photos with Frame", goes out as code 2. Reordering or inserting labels changes
// what is downloaded.
QStringList ManageActivityScreen::downloadTypeLabels(const AppLocalizations* l10n) {
    return {AppLocalizations::pick(l10n, "原始照片", "Original Photos"),
            AppLocalizations::pick(l10n, "AI生成照片", "AI Generated Photos"),
            AppLocalizations::pick(l10n, "带相框照片", "Photos with Frame"),
            AppLocalizations::pick(l10n, "提交打印的照片", "Submitted for Print")};
}

// The order of the checks is the rule: loading hides an earlier error, and an error hides events
// that are still held from an earlier load.
ManageActivityScreen::Body ManageActivityScreen::body() const {
    if (m_loading) return Body::loading;
    if (m_errorText) return Body::error;
    return m_events.isEmpty() ? Body::empty : Body::list;
}

void ManageActivityScreen::retranslate() {
    m_title->setText(localText("活动运维管理", "Activity Management"));
    m_refreshButton->setText(localText("刷新列表", "Refresh List"));
    m_reloadButton->setText(localText("重新加载", "Reload"));
    m_emptyLabel->setText(localText("暂无未生效或已生效的活动记录", "No effective activities found"));
    // The cards are built anew rather than translated in place; the flag makes the next rebuild()
    // that shows the list do it.
    m_cardsStale = true;
    rebuild();
}

// Can be called after any change of state. Stale cards are built only when the list is about to
// show, so the flag outlasts a spinner or an error in between. The refresh button is disabled
// while loading, which keeps a second load from being started there.
void ManageActivityScreen::rebuild() {
    m_refreshButton->setEnabled(!m_loading);
    m_errorLabel->setText(m_errorText.value_or(QString()));
    switch (body()) {
        case Body::loading: m_body->setCurrentWidget(m_loadingView); break;
        case Body::error: m_body->setCurrentWidget(m_errorView); break;
        case Body::list:
            if (m_cardsStale) buildCards();
            m_body->setCurrentWidget(m_listArea);
            break;
        case Body::empty: m_body->setCurrentWidget(m_emptyLabel); break;
    }
    updatePasswords();
}

// Replaces all cards with new ones made from m_events. The old cards leave the layout first, so
// that the takeAt() loop finds just what remains, such as the stretch at the end. takeAt() hands
// over ownership of the item, hence the delete.
void ManageActivityScreen::buildCards() {
    m_cardsStale = false;
    for (ActivityCard* card : m_cards) {
        m_listColumn->removeWidget(card);
        card->deleteLater();
    }
    m_cards.clear();
    while (QLayoutItem* item = m_listColumn->takeAt(0)) delete item;
    QWidget* holder = m_listColumn->parentWidget();
    for (const ProductSummary& event : m_events) {
        // mainImageUrl is preferred; mainImage is tried only when the first gives no usable
        // address. With neither, the card receives an empty optional.
        std::optional<QString> image = ApiService::instance().fixUrl(event.mainImageUrl);
        if (!image) image = ApiService::instance().fixUrl(event.mainImage);
        auto* card = new ActivityCard(event, Rules::isEffective(event.status, event.statusDesc), image, holder);
        // The handlers hold a copy of the event. A reload replaces m_events, so a reference into
        // that list would not last as long as the card.
        connect(card, &ActivityCard::actionRequested, this,
                [this, event](ActivityCard::Action action) { onCardAction(event, action); });
        connect(card, &ActivityCard::qrRequested, this, [this, event] { showQrCodeDialog(event); });
        connect(card, &ActivityCard::copyRequested, this, [this, event] { copyActivityPassword(event); });
        m_listColumn->addWidget(card);
        m_cards << card;
    }
    // Takes up the spare height, so that a few cards stay at the top instead of spreading over the
    // page.
    m_listColumn->addStretch(1);
}

// Writes the password texts into the existing cards. It is much cheaper than rebuild() and keeps
// the cards, with their focus and the scroll position, each time a single answer arrives.
void ManageActivityScreen::updatePasswords() {
    const QString loading = AppLocalizations::of(this) ? AppLocalizations::of(this)->loading()
                                                       : AppLocalizations::pick(nullptr, "加载中...", "Loading...");
    for (ActivityCard* card : m_cards) card->setPasswordText(Rules::passwordText(card->event(), m_passwords, loading));
}

// Fetches the activity page, then starts the password queries. Events from an earlier load stay in
// m_events until a new page has arrived, so a failed load does not lose them.
QCoro::Task<> ManageActivityScreen::loadActivities() {
    m_loading = true;
    m_errorText.reset();
    rebuild();
    const ScreenGuard shown = guard();
    // Taken before the request, because the service may hold another cookie once the answer is
    // there. verifyAgain() is to be given the login this request went out with.
    const std::optional<QString> session = ApiService::instance().adminSessionCookie();
    const auto result = co_await ApiService::instance().queryProductPage();
    if (!shown) co_return;
    if (result.ok()) {
        QList<ProductSummary> kept;
        for (const ProductSummary& event : result.data.list) {
            if (Rules::isListedActivity(event)) kept << event;
        }
        m_events = kept;
        // Starts a new round. Each password query remembers the round it began in, so this has to
        // come before loadActivityPasswords().
        ++m_pageLoads;
        // The page may hold newer passwords than those fetched before it.
        for (auto& [id, password] : m_passwords) password.current = false;
        m_cardsStale = true;
        // Cleared before rebuild(): body() would otherwise still answer "loading", and the cards
        // would not be built.
        m_loading = false;
        rebuild();
        loadActivityPasswords();
        co_return;
    }
    m_loading = false;
    if (AdminSessionRules::isSessionLost(result.refusalCode, result.message)) {
        // The backend forgot the login the console remembered: ask for the
        // password again, and load the list once verified. Left unverified,
        // the error view's Reload asks again.
        m_errorText = AdminSessionRules::sessionLostText(AppLocalizations::of(this));
        // Puts the error view up before the wait, so the reason and the Reload button are already
        // there behind the password dialog and remain if it is closed.
        rebuild();
        const bool verified = co_await AdminConsoleDialog::verifyAgain(session);
        // The guard is asked again, since the screen may have been closed while the dialog was
        // open.
        if (shown && verified) loadActivities();
        co_return;
    }
    m_errorText = result.message.isEmpty() ? localText("拉取活动列表失败", "Failed to fetch activity list") : result.message;
    rebuild();
}

// Clearing the flag allows one message about a lost session in each round, however many of its
// queries are refused.
void ManageActivityScreen::loadActivityPasswords() {
    m_toldPasswordsLost = false;
    // Every listed event, known or not: a password changed elsewhere (in
    // the event form, on the admin web page) shows after a refresh.
    for (const ProductSummary& event : m_events) {
        // An event without an id cannot be queried and is skipped. The calls do not wait for each
        // other: each runs up to its first wait, so the queries overlap and may be answered in any
        // order.
        if (event.productId) fetchPassword(*event.productId);
    }
}

// Fetches one activity's detail and stores its password with a mark that tells whether it belongs
// to the latest page load. Say a query starts in round 3 and is answered after round 4 has begun.
// If round 4 has already stored a password, the old answer is dropped; if not, it is stored as not
// current, and the answer of round 4 replaces it later.
QCoro::Task<> ManageActivityScreen::fetchPassword(qint64 productId) {
    const ScreenGuard shown = guard();
    // Compared with m_pageLoads after the wait to see whether a newer page has arrived meanwhile.
    const int load = m_pageLoads;
    const std::optional<QString> session = ApiService::instance().adminSessionCookie();
    const auto result = co_await ApiService::instance().getProductDetail(productId);
    if (!shown) co_return;
    if (AdminSessionRules::isSessionLost(result.refusalCode, result.message)) {
        // Each refused detail waits for the one verification and is asked
        // for again; closed unverified, the cards keep what they show and
        // the list says why once.
        const bool verified = co_await AdminConsoleDialog::verifyAgain(session);
        if (!shown) co_return;
        if (verified) {
            // Starts over as a fresh call, which takes the new session and the round number valid
            // by then.
            fetchPassword(productId);
        } else if (!std::exchange(m_toldPasswordsLost, true)) {
            // exchange() returns the old value while setting the flag, so the first refused query
            // of the round shows the message and the others stay silent.
            showMessage(AdminSessionRules::sessionLostText(AppLocalizations::of(this)));
        }
        co_return;
    }
    // Any other failure is silent: the card keeps the text it has, and the remaining queries go
    // on.
    if (!result.ok()) co_return;
    const bool current = load == m_pageLoads;
    const auto known = m_passwords.find(productId);
    // A late answer to an earlier round never replaces this round's.
    if (!current && known != m_passwords.end() && known->second.current) co_return;
    m_passwords[productId] = {Rules::detailPasswordText(result.data, localText("无口令", "No Password")), current};
    updatePasswords();
}

// Fetches the password of an edited activity again once its form has been left. While the form is
// open this screen is not the current one, so the id is kept. Back on this screen the id is
// cleared before the query, so later location changes do not repeat it.
void ManageActivityScreen::onLocationChanged() {
    AppRouter* router = appRouter();
    if (!m_editedId || !router || router->currentScreen() != this) return;
    const qint64 id = *m_editedId;
    m_editedId.reset();
    fetchPassword(id);
}

void ManageActivityScreen::onCardAction(const ProductSummary& event, ActivityCard::Action action) {
    switch (action) {
        case ActivityCard::Action::edit: openEditForm(event); break;
        case ActivityCard::Action::cancel: showConfirmDialog(Confirm::cancel, event); break;
        case ActivityCard::Action::delay: showConfirmDialog(Confirm::delay, event); break;
        case ActivityCard::Action::download: showDownloadTypeDialog(event); break;
        case ActivityCard::Action::photoWall: openPhotoWall(event); break;
    }
}

void ManageActivityScreen::copyActivityPassword(const ProductSummary& event) {
    const std::optional<QString> text = Rules::copyablePassword(event, m_passwords);
    // Without a password that can be copied, nothing happens: the clipboard is untouched and no
    // message is shown.
    if (!text) return;
    const ScreenGuard shown = guard();
    const QString copied = *text;
    // The coroutine is a lambda without captures, called on the spot. Its parameters are copied
    // into the coroutine frame and last across the wait, whereas captures would belong to the
    // lambda object, which is destroyed at the end of this statement.
    [](ScreenGuard shown, QPointer<ManageActivityScreen> self, QString copied) -> QCoro::Task<> {
        co_await Clipboard::instance().setText(copied);
        if (shown && self) self->showMessage(self->localText("复制活动登录口令成功：", "Copied password: ") + copied);
    }(shown, this, copied);
}

// Builds one dialog for both actions; kind picks the texts, the object name and the colour.
// Without an overlay host or a product id nothing is shown and the result is null, so callers must
// check it.
ConsoleAlert* ManageActivityScreen::showConfirmDialog(Confirm kind, const ProductSummary& event) {
    OverlayHost* host = rootNavigatorKey().currentContext();
    if (!host || !event.productId) return nullptr;
    const bool delay = kind == Confirm::delay;
    auto* alert = new ConsoleAlert;
    alert->setObjectName(delay ? QStringLiteral("DelayConfirmDialog") : QStringLiteral("CancelConfirmDialog"));
    alert->setTitle(delay ? localText("延时操作确认", "Delay Confirm") : localText("危险操作确认", "Danger Action Confirm"));
    alert->addParagraph(delay ? localText("确定要对该活动进行延时操作吗？", "Are you sure you want to delay this activity?")
                              : localText("确定要取消该活动吗？取消后设备端将无法继续访问。",
                                          "Are you sure you want to cancel this activity? Devices will lose access."));
    ConsoleButton* dismiss = alert->addAction(delay ? localText("暂不延时", "Do Not Delay")
                                                    : localText("暂不取消", "Do Not Cancel"),
                                              int(ConsoleButton::Style::text));
    dismiss->setObjectName(QStringLiteral("dismissButton"));
    dismiss->setAccent(kMuted);
    ConsoleButton* confirm = alert->addAction(delay ? localText("确定延时", "Confirm Delay")
                                                    : localText("确定取消", "Confirm Cancel"),
                                              int(ConsoleButton::Style::filled));
    confirm->setObjectName(QStringLiteral("confirmButton"));
    confirm->setAccent(delay ? kPurple : kRed);
    connect(dismiss, &QAbstractButton::clicked, alert, [alert] { alert->closeDialog(); });
    // The id is copied out because the handler runs long after this method has returned, when the
    // reference to the event may no longer be valid.
    const qint64 id = *event.productId;
    connect(confirm, &QAbstractButton::clicked, this, [this, alert, kind, id] {
        alert->closeDialog();
        runConfirmed(kind, id);
    });
    host->showDialog(alert, {});
    return alert;
}

// Sends the confirmed delay or cancellation with the spinner showing. On success m_loading stays
// set and loadActivities() takes over, so the old list does not reappear in between. On failure
// the flag is cleared, the list comes back and a message gives the reason.
QCoro::Task<> ManageActivityScreen::runConfirmed(Confirm kind, qint64 productId) {
    const bool delay = kind == Confirm::delay;
    m_loading = true;
    rebuild();
    const ScreenGuard shown = guard();
    const std::optional<QString> session = ApiService::instance().adminSessionCookie();
    // Two statements: GCC 12 loses the result of a co_await inside ?:.
    AdminResult<bool> result;
    if (delay) {
        result = co_await ApiService::instance().delayProduct(productId);
    } else {
        result = co_await ApiService::instance().cancelProduct(productId);
    }
    if (!shown) co_return;
    if (result.ok()) {
        showMessage(delay ? localText("活动延时成功", "Activity delayed successfully")
                          : localText("取消活动成功", "Activity cancelled successfully"));
        loadActivities();
        co_return;
    }
    const QString fallback = delay ? localText("活动延时失败", "Failed to delay activity")
                                   : localText("取消活动失败", "Failed to cancel activity");
    if (AdminSessionRules::isSessionLost(result.refusalCode, result.message)) {
        // Refused before it was carried out: sent again once verified.
        const bool verified = co_await AdminConsoleDialog::verifyAgain(session);
        if (!shown) co_return;
        if (verified) {
            // Sends the action again with the loading state still on; the new call takes the
            // session that is valid now.
            runConfirmed(kind, productId);
            co_return;
        }
        // m_errorText is left alone here, so the view goes back to the list or the empty label
        // rather than to the error page.
        m_loading = false;
        rebuild();
        showMessage(fallback + localText("：", ": ") +
                    AdminSessionRules::sessionLostText(AppLocalizations::of(this)));
        co_return;
    }
    m_loading = false;
    rebuild();
    // The client's own fallback is Chinese; the screen has its pair.
    const QString fallbackZh =
        delay ? QStringLiteral("活动延时失败") : QStringLiteral("取消活动失败");
    // A specific reason from the backend is shown as it came. An empty one, or the client's fixed
    // Chinese text, is replaced by the pair: on an English screen "活动延时失败" becomes "Failed to
    // delay activity".
    showMessage(result.message.isEmpty() || result.message == fallbackZh ? fallback : result.message);
}

// Offers one row per archive type and opens the download dialog for the row that is clicked.
// Returns null and shows nothing without an overlay host or a product id.
ConsoleAlert* ManageActivityScreen::showDownloadTypeDialog(const ProductSummary& event) {
    OverlayHost* host = rootNavigatorKey().currentContext();
    if (!host || !event.productId) return nullptr;
    auto* alert = new ConsoleAlert;
    alert->setObjectName(QStringLiteral("DownloadTypeDialog"));
    alert->setTitle(localText("选择打包下载规格", "Select Download Type"));
    const QStringList labels = downloadTypeLabels(AppLocalizations::of(this));
    const qint64 id = *event.productId;
    // The loop index is both the row's place and the type code, so the handler must copy it along
    // with the label; labels is gone when the click comes.
    for (int code = 0; code < labels.size(); ++code) {
        if (code > 0) alert->contentLayout()->addWidget(divider(alert));
        auto* row = new TypeRow(labels[code], alert);
        row->setObjectName(QStringLiteral("typeRow%1").arg(code));
        const QString label = labels[code];
        connect(row, &QAbstractButton::clicked, this, [alert, id, code, label] {
            // The host is looked up again at the click rather than kept from when the chooser was
            // opened, and before the chooser closes.
            OverlayHost* overlay = rootNavigatorKey().currentContext();
            alert->closeDialog();
            ActivityArchiveDownloadDialog::show(overlay, id, code, label);
        });
        alert->contentLayout()->addWidget(row);
    }
    host->showDialog(alert, {});
    return alert;
}

// Shows the activity's QR image, or a text in its place when there is no usable address. Unlike
// the confirm and download dialogs it needs no product id, so null is returned only without an
// overlay host.
ConsoleAlert* ManageActivityScreen::showQrCodeDialog(const ProductSummary& event) {
    OverlayHost* host = rootNavigatorKey().currentContext();
    if (!host) return nullptr;
    auto* alert = new ConsoleAlert;
    alert->setObjectName(QStringLiteral("QrCodeDialog"));
    alert->setPreferredWidth(360);
    alert->setTitle(localText("小程序访问二维码", "Mini Program QR Code"));
    auto* box = new QFrame(alert);
    // The fixed 220 px less a margin of 10 on each side leaves exactly the 200 by 200 of the
    // image.
    box->setFixedSize(220, 220);
    box->setStyleSheet(QStringLiteral("QFrame { background: white; border-radius: 16px; }"));
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(10, 10, 10, 10);
    const std::optional<QString> address = ApiService::instance().fixUrl(Rules::qrSource(event));
    if (address) {
        auto* image = new NetworkImageView(QSize(200, 200), box);
        image->setObjectName(QStringLiteral("qrImage"));
        image->setFit(NetworkImageView::Fit::contain);
        image->setGround(Qt::white);
        image->setGlyphs(Icon::brokenImage, Icon::brokenImage, 64);
        image->setAddress(address);
        boxLayout->addWidget(image, 0, Qt::AlignCenter);
    } else {
        auto* none = new QLabel(localText("暂无二维码图片", "No QR code available"), box);
        none->setObjectName(QStringLiteral("noQrLabel"));
        none->setAlignment(Qt::AlignCenter);
        none->setWordWrap(true);
        none->setFont(ConsoleStyle::font(15));
        setTextColor(none, QColor(0x60, 0x60, 0x60));
        boxLayout->addWidget(none);
    }
    alert->contentLayout()->addWidget(box, 0, Qt::AlignHCenter);
    ConsoleButton* close = alert->addAction(localText("关闭", "Close"), int(ConsoleButton::Style::filled));
    close->setObjectName(QStringLiteral("closeButton"));
    close->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    delete alert->actionsLayout()->takeAt(0);  // full width: no stretch before it
    connect(close, &QAbstractButton::clicked, alert, [alert] { alert->closeDialog(); });
    host->showDialog(alert, {});
    return alert;
}

void ManageActivityScreen::openEditForm(const ProductSummary& event) {
    if (!event.productId) return;
    if (AppRouter* router = appRouter()) {
        if (router->push(QStringLiteral("/create_activity"), {{QStringLiteral("productId"), *event.productId}})) {
            // Remembered only when the form was really opened. onLocationChanged() uses the id to
            // fetch the password again on the way back; set after a refused push, it would cause a
            // needless query at some later location change.
            m_editedId = event.productId;
        }
    }
}

void ManageActivityScreen::openPhotoWall(const ProductSummary& event) {
    const QUrl address = Rules::photoWallUrl(ApiService::instance().adminOrigin(), event);
    if (AppRouter* router = appRouter()) {
        // The address travels as a string, so it is fully encoded: the default form of toString()
        // may decode escapes, and the string might then not be read back as the same address.
        router->push(QStringLiteral("/admin_webview"), {{QStringLiteral("url"), address.toString(QUrl::FullyEncoded)}});
    }
}

// Without an overlay host the message is dropped; callers get no sign of it.
void ManageActivityScreen::showMessage(const QString& text) {
    if (OverlayHost* host = rootNavigatorKey().currentContext()) {
        host->showSnackBar(text, OverlayHost::kDefaultSnackBarMs, SnackBarTone::info);
    }
}
