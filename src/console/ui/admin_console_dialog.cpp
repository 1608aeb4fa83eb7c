/*
 * Runs the operator's login form and, once verified, the menu of admin pages in the same drawer.
 * AdminConsoleDialog keeps both views and lets rebuild() show the one that m_verified calls for; a
 * saved recent session skips the form. The same dialog can be opened for verifyAgain, when the
 * backend refuses a session: callers that come meanwhile share one form through g_verification,
 * and uploadVerified repeats an upload after it. Menu cards push pages over the suspended dialog
 * or open the console chooser. Much of this is coroutines, so code after a co_await checks that
 * the dialog or caller is still there before using it.
 */
#include "console/ui/admin_console_dialog.h"

#include <coroutine>
#include <utility>
#include <vector>

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "api/api_service.h"
#include "api/json_values.h"
#include "app/app_localizations.h"
#include "app/app_router.h"
#include "app/clock.h"
#include "app/file_picker.h"
#include "app/input_modality.h"
#include "app/log_service.h"
#include "app/overlay_host.h"
#include "app/preference_store.h"
#include "app/text_wrap.h"
#include "app/ui/side_drawer_dialog.h"
#include "console/admin_session_rules.h"
#include "console/kiosk_window_steps.h"
#include "console/login_error_texts.h"
#include "console/ui/console_alert.h"
#include "console/ui/console_style.h"
#include "console/ui/console_widgets.h"
#include "platform/url_launcher.h"

using namespace ConsoleStyle;
namespace Rules = AdminSessionRules;

namespace {

// Nearly opaque black (222 of 255), used behind both the verification drawer and the console
// chooser.
const QColor kBarrier(0, 0, 0, 222);

// The verification verifyAgain runs: one at a time, shared by every caller
// that comes while it runs.
struct Verification {
    // The form, once shown.
    QPointer<AdminConsoleDialog> form;
    // Tells two cases of a null form apart: not built yet, where waiting makes sense, and built
    // but destroyed since, where no outcome would come.
    bool formShown = false;
    bool done = false;
    bool verified = false;
    std::vector<std::coroutine_handle<>> waiting;

    // The outcome is set before the waiters are queued, as they read it on resuming. exchange
    // empties the list first, so a handle cannot be resumed twice.
    void finish(bool outcome) {
        done = true;
        verified = outcome;
        // From the event loop, as any other wait ends: not inside the
        // caller that ran the verification.
        for (std::coroutine_handle<> waiter : std::exchange(waiting, {})) {
            QMetaObject::invokeMethod(
                qApp, [waiter] { waiter.resume(); }, Qt::QueuedConnection);
        }
    }
};
// Null while no verification runs. It is set by the caller that starts one and reset by it at the
// end.
std::shared_ptr<Verification> g_verification;

// The outcome of a verification another caller runs.
struct OutcomeOf {
    // A reference of its own: g_verification is reset before the waiters resume, and await_resume
    // still reads the outcome from here.
    std::shared_ptr<Verification> verification;
    // If the verification has already ended, the caller goes on without suspending; a handle added
    // after finish() would not be resumed.
    bool await_ready() const noexcept { return verification->done; }
    void await_suspend(std::coroutine_handle<> waiter) { verification->waiting.push_back(waiter); }
    bool await_resume() const noexcept { return verification->verified; }
};

// A value stored under the key with another type counts as no value, so a damaged preference
// cannot stop the dialog from opening. storedInt does the same for numbers.
std::optional<QString> storedText(const char* key) {
    try {
        return PreferenceStore::instance().getString(QString::fromLatin1(key));
    } catch (const PreferenceTypeError&) {
        return std::nullopt;
    }
}

std::optional<qint64> storedInt(const char* key) {
    try {
        return PreferenceStore::instance().getInt(QString::fromLatin1(key));
    } catch (const PreferenceTypeError&) {
        return std::nullopt;
    }
}

// A failed write is logged and otherwise passed over: the login itself goes on, and just the
// restoring at a later opening may lack the value.
void store(const char* key, const QString& value) {
    if (!PreferenceStore::instance().setString(QString::fromLatin1(key), value)) {
        logWarning(QStringLiteral("[AdminConsoleDialog] could not store ") + QString::fromLatin1(key));
    }
}

void store(const char* key, qint64 value) {
    if (!PreferenceStore::instance().setInt(QString::fromLatin1(key), value)) {
        logWarning(QStringLiteral("[AdminConsoleDialog] could not store ") + QString::fromLatin1(key));
    }
}

// One chip of the account badge.
class BadgeChip : public QWidget {
public:
    // sizeHint() measures m_text, so the size is fixed here, after the members are initialised.
    // The text does not change afterwards; buildBadge makes new chips instead.
    BadgeChip(char16_t icon, QString text, QColor from, QColor to, QColor ink, QWidget* parent)
        : QWidget(parent), m_icon(icon), m_text(std::move(text)), m_from(from), m_to(to), m_ink(ink) {
        setFixedSize(sizeHint());
    }
    QString text() const { return m_text; }
    // The 48 covers the icon part, as the text starts at x = 32, and 16 to the right of it. A text
    // 50 wide gives a chip of 98, and its text rectangle of 98 - 40 = 58 leaves 8 spare. The
    // height of 30 matches the corner radius of 15, which makes the ends round.
    QSize sizeHint() const override {
        return {QFontMetrics(ConsoleStyle::font(13, QFont::Bold)).horizontalAdvance(m_text) + 48, 30};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QLinearGradient ground(rect().topLeft(), rect().topRight());
        ground.setColorAt(0, m_from);
        ground.setColorAt(1, m_to);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 15, 15);
        p.fillPath(shape, ground);
        p.setPen(m_ink);
        p.setFont(iconFont(16));
        p.drawText(QRect(10, 0, 18, height()), Qt::AlignCenter, glyph(m_icon));
        p.setFont(ConsoleStyle::font(13, QFont::Bold));
        p.drawText(QRect(32, 0, width() - 40, height()), Qt::AlignVCenter | Qt::AlignLeft, m_text);
    }

private:
    char16_t m_icon;
    QString m_text;
    QColor m_from, m_to, m_ink;
};

}  // namespace

// ---- ConsoleCard -------------------------------------------------------------------

ConsoleCard::ConsoleCard(char16_t icon, QWidget* parent)
    : QAbstractButton(parent), m_icon(icon), m_highlight(new FadeValue(this, 200)) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(64);
    // A switch between touch and keypad can turn the focus frame on or off while the focus stays
    // where it is, so focus events alone would miss it.
    connect(&InputModality::instance(), &InputModality::modeChanged, this,
            [this] { m_highlight->setOn(isHighlighted()); });
}

bool ConsoleCard::isHighlighted() const { return showsFocusFrame(this); }

void ConsoleCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // t runs from 0 (plain) to 1 (highlighted), and the colours and the border width below are
    // blended by it.
    const double t = m_highlight->value();
    // The 3 pixels left free on each side are the room the glow is drawn in: its widest outline, i
    // = 3, lies on the widget's edge.
    const QRectF r = QRectF(rect()).adjusted(3, 3, -3, -3);
    if (t > 0) {
        for (int i = 3; i >= 1; --i) {
            QPainterPath glow;
            glow.addRoundedRect(r.adjusted(-i, -i, i, i), 16 + i, 16 + i);
            // The outlines are 2 wide but 1 apart, so the faint strokes overlap and the glow looks
            // denser between them than at its outer edge.
            p.setPen(QPen(withAlpha(kAccent, 0.14 * t), 2));
            p.drawPath(glow);
        }
    }
    QPainterPath shape;
    shape.addRoundedRect(r, 16, 16);
    QColor ground = mix(kCard, withAlpha(kAccent, 0.85), t);
    if (isDown()) ground = ground.lighter(115);
    p.fillPath(shape, ground);
    p.setPen(QPen(mix(withAlpha(Qt::white, 0.10), Qt::white, t), 1 + t));
    p.drawPath(shape);

    p.setPen(mix(kAccent.lighter(140), kAmber, t));
    p.setFont(iconFont(26));
    p.drawText(QRect(16, 0, 32, height()), Qt::AlignCenter, glyph(m_icon));
    p.setPen(kText);
    // A font weight is not blended here, so it switches halfway through the fade.
    p.setFont(ConsoleStyle::font(17, t > 0.5 ? QFont::Bold : QFont::Medium));
    p.drawText(QRect(60, 0, width() - 110, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    p.setPen(mix(withAlpha(Qt::white, 0.35), Qt::white, t));
    p.setFont(iconFont(22));
    p.drawText(QRect(width() - 48, 0, 32, height()), Qt::AlignCenter, glyph(Icon::chevronRight));
}

// Handles Enter and Select itself. A keypad action, if set, replaces the click, while a tap still
// emits clicked(); that is how one card can act differently for keypad and touch. Repeats of a
// held key are accepted but do nothing, so holding Enter does not open a page twice. Other keys,
// arrows among them, go on to the parent.
void ConsoleCard::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Select) {
        event->accept();
        if (event->isAutoRepeat()) return;
        if (m_keypadAction) {
            m_keypadAction();
        } else {
            click();
        }
        return;
    }
    event->ignore();
}

// The keys taken on press are also taken on release, so that the parent does not see a release
// without its press. QAbstractButton's own release handling is left out.
void ConsoleCard::keyReleaseEvent(QKeyEvent* event) {
    const int key = event->key();
    event->setAccepted(key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Select);
}

void ConsoleCard::focusInEvent(QFocusEvent* event) {
    QAbstractButton::focusInEvent(event);
    m_highlight->setOn(isHighlighted());
}

void ConsoleCard::focusOutEvent(QFocusEvent* event) {
    QAbstractButton::focusOutEvent(event);
    m_highlight->setOn(false);
}

// ---- AdminConsoleDialog --------------------------------------------------------------

AdminConsoleDialog::AdminConsoleDialog(QWidget* parent) : AdminConsoleDialog(Purpose::console, parent) {}

// A dialog opened for verifyAgain starts with the expired notice set, so errorText() explains at
// once why the form is back. The notice goes with the first login attempt.
AdminConsoleDialog::AdminConsoleDialog(Purpose purpose, QWidget* parent)
    : OperatorDialog(parent), m_purpose(purpose), m_expiredNotice(purpose == Purpose::verifyAgain) {
    setObjectName(QStringLiteral("AdminConsoleDialog"));
    // Only the current view takes room: the panel is as tall as it.
    m_views = new QWidget(this);
    auto* views = new QVBoxLayout(m_views);
    views->setContentsMargins(0, 0, 0, 0);
    views->setSpacing(0);
    body()->addWidget(m_views);

    m_formView = new QWidget(m_views);
    auto* form = new QVBoxLayout(m_formView);
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(16);
    m_intro = new QLabel(m_formView);
    m_intro->setTextFormat(Qt::PlainText);
    m_intro->setWordWrap(true);
    m_intro->setFont(ConsoleStyle::font(14));
    setTextColor(m_intro, kMuted);
    form->addWidget(m_intro);
    m_loginName = new ConsoleFieldCell(Icon::person, m_formView);
    m_loginName->setObjectName(QStringLiteral("loginNameCell"));
    m_loginName->setInputHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    form->addWidget(m_loginName);
    m_password = new ConsoleFieldCell(Icon::lock, m_formView);
    m_password->setObjectName(QStringLiteral("passwordCell"));
    m_password->setObscured(true);
    m_password->setInputHints(Qt::ImhHiddenText | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    form->addWidget(m_password);
    m_errorBox = new QWidget(m_formView);
    auto* errorRow = new QHBoxLayout(m_errorBox);
    errorRow->setContentsMargins(4, 0, 4, 0);
    errorRow->setSpacing(8);
    auto* errorIcon = new QLabel(glyph(Icon::error), m_errorBox);
    errorIcon->setFont(iconFont(20));
    setTextColor(errorIcon, kError);
    errorRow->addWidget(errorIcon, 0, Qt::AlignTop);
    m_errorLabel = new QLabel(m_errorBox);
    // The text can come from the backend's answer; as plain text, any markup in it is shown as
    // characters and not interpreted.
    m_errorLabel->setTextFormat(Qt::PlainText);
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setFont(ConsoleStyle::font(14));
    setTextColor(m_errorLabel, kError);
    errorRow->addWidget(m_errorLabel, 1);
    // The box stays visible without an error, when rebuild() hides just its children. This height
    // then holds the place, so that an error appearing moves the button below less.
    m_errorBox->setMinimumHeight(24);
    form->addWidget(m_errorBox);
    m_verifyButton = new ConsoleButton(QString(), ConsoleButton::Style::filled, m_formView);
    m_verifyButton->setObjectName(QStringLiteral("verifyButton"));
    m_verifyButton->setHeight(56);
    m_verifyButton->setBold(true);
    m_verifyButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    form->addWidget(m_verifyButton);
    views->addWidget(m_formView);

    m_consoleView = new QWidget(m_views);
    auto* console = new QVBoxLayout(m_consoleView);
    console->setContentsMargins(0, 0, 0, 0);
    console->setSpacing(12);
    m_badge = new QWidget(m_consoleView);
    auto* badgeRow = new QHBoxLayout(m_badge);
    badgeRow->setContentsMargins(0, 0, 0, 4);
    badgeRow->setSpacing(8);
    console->addWidget(m_badge);
    // The order matters: card() uses the value of Card as an index into m_cards, and the object
    // names below are given by position.
    const char16_t icons[] = {Icon::addCircle, Icon::list, Icon::sparkles, Icon::tune, Icon::cropFree};
    for (char16_t icon : icons) {
        auto* card = new ConsoleCard(icon, m_consoleView);
        console->addWidget(card);
        m_cards << card;
    }
    m_cards[0]->setObjectName(QStringLiteral("createEventCard"));
    m_cards[1]->setObjectName(QStringLiteral("manageEventsCard"));
    m_cards[2]->setObjectName(QStringLiteral("aiFrameCard"));
    m_cards[3]->setObjectName(QStringLiteral("configFrameCard"));
    m_cards[4]->setObjectName(QStringLiteral("openConsoleCard"));
    m_logoutButton = new ConsoleButton(QString(), ConsoleButton::Style::text, m_consoleView);
    m_logoutButton->setObjectName(QStringLiteral("logoutButton"));
    m_logoutButton->setGlyph(Icon::logout);
    m_logoutButton->setAccent(kMuted);
    console->addSpacing(4);
    console->addWidget(m_logoutButton, 0, Qt::AlignHCenter);
    views->addWidget(m_consoleView);

    // Enter in the first field moves on to the password, and Enter there logs in, so the form can
    // be filled in without touching the button.
    connect(m_loginName, &ConsoleFieldCell::submitted, this,
            [this] { KeyboardNavigation::focusControl(m_password, Qt::OtherFocusReason); });
    connect(m_password, &ConsoleFieldCell::submitted, this, [this] { login(); });
    connect(m_verifyButton, &QAbstractButton::clicked, this, [this] { login(); });
    connect(m_logoutButton, &QAbstractButton::clicked, this, [this] { logout(); });
    connect(card(Card::createEvent), &QAbstractButton::clicked, this,
            [this] { pushCovered(QStringLiteral("/create_activity"), card(Card::createEvent)); });
    connect(card(Card::manageEvents), &QAbstractButton::clicked, this,
            [this] { pushCovered(QStringLiteral("/manage_activity"), card(Card::manageEvents)); });
    connect(card(Card::aiFrame), &QAbstractButton::clicked, this,
            [this] { pushCovered(QStringLiteral("/ai_frame_generator"), card(Card::aiFrame)); });
    connect(card(Card::configFrame), &QAbstractButton::clicked, this,
            [this] { pushCovered(QStringLiteral("/config_frame"), card(Card::configFrame)); });
    connect(card(Card::openConsole), &QAbstractButton::clicked, this, [this] { openConsole(); });
    // Enter or Select on these three cards shows the notice that a remote control is not
    // supported. A tap still takes the connections made above.
    for (Card keypadOnly : {Card::aiFrame, Card::configFrame, Card::openConsole}) {
        card(keypadOnly)->setKeypadAction([this] { showRemoteUnsupportedDialog(); });
    }
    watchTextField(m_loginName);
    watchTextField(m_password);
    // Sets the texts and, through rebuild(), shows the form first, as m_verified is still false.
    retranslate();
    // Started last because it fills in the login name and may switch to the console view, so the
    // widgets must exist. It runs up to its first real wait before the constructor returns.
    restoreSession();
}

// value() gives null instead of failing if the index is out of range.
ConsoleCard* AdminConsoleDialog::card(Card which) const { return m_cards.value(int(which)); }

// The form must exist and its route must be open: a form that is closing but not yet destroyed
// gives null.
AdminConsoleDialog* AdminConsoleDialog::openVerification() {
    if (!g_verification || !g_verification->form) return nullptr;
    DialogRoute* route = OverlayHost::routeOf(g_verification->form);
    return route && route->isOpen() ? g_verification->form.data() : nullptr;
}

// The caller that runs the verification is not in the waiting list, hence the 1: with two others
// waiting the result is 3.
int AdminConsoleDialog::verificationCallers() {
    return g_verification ? 1 + int(g_verification->waiting.size()) : 0;
}

// Returns true when the refused request may be sent again, false when the operator did not log in.
// sentWith is the session cookie the request was sent with. The first caller runs the form, and
// those that come meanwhile wait for the same outcome.
QCoro::Task<bool> AdminConsoleDialog::verifyAgain(std::optional<QString> sentWith) {
    // Refused for a session another verification has replaced since: the
    // request only needs to go again.
    const std::optional<QString> current = ApiService::instance().adminSessionCookie();
    // Example: a request sent with session A is refused, but by now the cookie is B. Another
    // caller has logged in since, so no form is needed. With no cookie, or still A, the code goes
    // on.
    if (current && current != sentWith) co_return true;
    // A form that went without its verification ending (its window gone)
    // leaves nothing to wait for.
    if (g_verification && (!g_verification->formShown || g_verification->form)) {
        // The shared pointer is copied into the awaiter, so the outcome outlives the reset of
        // g_verification.
        OutcomeOf outcome;
        outcome.verification = g_verification;
        const bool verified = co_await outcome;
        co_return verified;
    }
    auto mine = std::make_shared<Verification>();
    // Set before the first co_await: a caller that comes while the session is being cleared finds
    // this verification and waits, instead of opening a second form.
    g_verification = mine;
    logWarning(QStringLiteral("[AdminConsoleDialog] the admin backend no longer knows this login: asking again"));
    // The next opening of the console must not trust the lost session either.
    co_await ApiService::instance().clearAdminSession();
    // Built before the co_await: GCC 12 mishandles a lambda temporary in it.
    // The page is made at once, while mine is held here.
    Verification* made = mine.get();
    SideDrawerPageBuilder page = [made](SideDrawerClose) -> QWidget* {
        made->form = new AdminConsoleDialog(Purpose::verifyAgain);
        made->formShown = true;
        return made->form.data();
    };
    auto showing = showSideDrawerDialog(QStringLiteral("UserLogin"), kBarrier, std::move(page));
    const QVariant result = co_await showing;
    // login() closes the dialog with true. A drawer closed without a result gives an empty
    // QVariant, which reads as false.
    const bool verified = result.toBool();
    // Once the form is gone, a later caller may have put its own verification here, and that one
    // must not be dropped. The reset comes before finish(), so a waiter that is refused once more
    // starts a new verification.
    if (g_verification == mine) g_verification.reset();
    mine->finish(verified);
    co_return verified;
}

// Uploads a file and, if the backend answers that the session is lost, has verify ask for a login
// and uploads again, until it gets another answer. The result tells apart an answer, a failure, a
// caller that no longer wants it (abandoned) and a login not given (loginLost). wanted is asked
// after each wait.
QCoro::Task<AdminConsoleDialog::VerifiedUpload> AdminConsoleDialog::uploadVerified(
    QString path, QString dir, std::function<QCoro::Task<bool>(std::optional<QString>)> verify,
    std::function<bool()> wanted) {
    VerifiedUpload upload;
    for (;;) {
        // Read anew in each round and before the upload, so that verify learns which session this
        // request went out with, and not one set while it was under way.
        const std::optional<QString> session = ApiService::instance().adminSessionCookie();
        try {
            upload.answer = co_await ApiService::instance().uploadFile(path, dir);
        } catch (...) {
            // An exception becomes a text in the result and ends the loop below; a failed upload
            // is not tried again here.
            upload.failure = ApiService::errorText(std::current_exception());
        }
        // Asked before anything else is done with the answer, since the caller may have gone
        // during the upload. An abandoned upload must not bring up a login form.
        upload.abandoned = !wanted();
        if (upload.abandoned || upload.failure || !AdminSessionRules::isSessionLost(upload.answer))
            co_return upload;
        auto verifying = verify(session);
        const bool verified = co_await std::move(verifying);
        upload.abandoned = !wanted();
        // With a verified login the loop goes round and the next answer replaces the refused one.
        // Without it the refusal stays in answer, and loginLost tells the caller why.
        upload.loginLost = !verified;
        if (upload.abandoned || upload.loginLost) co_return upload;
    }
}

// A login error takes precedence. The expired notice shows just while there is none, and is worded
// on each call, so it follows a language change.
QString AdminConsoleDialog::errorText() const {
    if (!m_errorText.isEmpty() || !m_expiredNotice) return m_errorText;
    return Rules::sessionLostText(AppLocalizations::of(this));
}

QUrl AdminConsoleDialog::adminConsoleUrl() {
    return QUrl(ApiService::instance().adminOrigin() + QStringLiteral("/activities/manager"));
}

// BadgeChip has no Q_OBJECT, so dynamic_cast is what recognises it. The children also include the
// layout, which the cast skips. The texts come in the order the chips were made: region, then
// edition.
QStringList AdminConsoleDialog::badgeTexts() const {
    QStringList texts;
    for (QObject* child : m_badge->children()) {
        if (auto* chip = dynamic_cast<BadgeChip*>(child)) texts << chip->text();
    }
    return texts;
}

// Sets the texts that do not depend on the state. The title, error and badge do, so rebuild() at
// the end renews them in the new language.
void AdminConsoleDialog::retranslate() {
    const AppLocalizations* l10n = AppLocalizations::of(this);
    const auto pick = [l10n](const char* zh, const char* en) { return AppLocalizations::pick(l10n, zh, en); };
    m_intro->setText(keepCjkWordsWhole(
        pick("创建活动将消耗相关资产，为保障您的权益，请进行安全身份验证。",
             "Creating events consumes assets. Please verify your identity for security.")));
    m_loginName->setLabel(pick("登录名称", "Login Name"));
    m_password->setLabel(pick("访问密码", "Password"));
    m_verifyButton->setText(pick("立即验证", "Verify Now"));
    card(Card::createEvent)->setText(pick("创建活动", "Create Event"));
    card(Card::manageEvents)->setText(pick("管理活动", "Manage Events"));
    card(Card::aiFrame)->setText(pick("生成相框", "AI Frame"));
    card(Card::configFrame)->setText(pick("配置相框", "Config Frame"));
    card(Card::openConsole)->setText(pick("打开控制台", "Open Console"));
    m_logoutButton->setText(pick("退出管理登录", "Logout Admin"));
    rebuild();
}

// Brings the widgets in line with m_verified, m_busy, the error and the account data. Call it
// after changing any of these; it can be repeated without harm to what has been typed.
void AdminConsoleDialog::rebuild() {
    const AppLocalizations* l10n = AppLocalizations::of(this);
    setTitle(m_verified ? AppLocalizations::pick(l10n, "活动管理", "Events")
                        : AppLocalizations::pick(l10n, "权限验证", "Security Verification"));
    m_formView->setVisible(!m_verified);
    m_consoleView->setVisible(m_verified);
    m_verifyButton->setBusy(m_busy);
    const QString error = errorText();
    m_errorLabel->setText(error);
    // The children are hidden and not the box, which goes on holding its minimum height in the
    // layout.
    for (QWidget* child : m_errorBox->findChildren<QWidget*>()) child->setVisible(!error.isEmpty());
    // Done before the size is compared below, because the badge row adds to the height of the
    // console view when it is shown.
    buildBadge();
    // Told, the overlay puts the dialog back where it rests: only when its
    // size changed, not at each focus change (a press on the button above
    // the keyboard moves the focus there).
    if (sizeHint() != m_placedHint) {
        m_placedHint = sizeHint();
        updateGeometry();
    }
}

void AdminConsoleDialog::buildBadge() {
    for (QObject* child : m_badge->children()) {
        if (auto* chip = dynamic_cast<BadgeChip*>(child)) delete chip;
    }
    // The cast holds because the constructor gives m_badge a QHBoxLayout. The stretch from the
    // last round is still in the row; emptying it keeps stretches from piling up with every
    // rebuild.
    auto* row = static_cast<QHBoxLayout*>(m_badge->layout());
    while (row->count() > 0) delete row->takeAt(0);
    const AppLocalizations* l10n = AppLocalizations::of(this);
    bool any = false;
    // The region and the edition are independent: either may be unknown, and its chip is then left
    // out.
    if (const auto label = Rules::regionLabel(m_region, l10n)) {
        row->addWidget(new BadgeChip(Icon::locationOn, *label, QColor(0x3A, 0x3A, 0x52), QColor(0x4A, 0x4A, 0x66),
                                     Qt::white, m_badge));
        any = true;
    }
    // A level that matches no edition gives no chip. The ink is dark on all three edition chips
    // because their grounds are light, unlike the region chip with its white ink.
    if (const auto edition = Rules::editionOf(m_editionLevel)) {
        const QString text = Rules::editionLabel(*edition, l10n);
        switch (*edition) {
            case Rules::Edition::free:
                row->addWidget(new BadgeChip(Icon::shield, text, QColor(0xBD, 0xBD, 0xBD), QColor(0xE0, 0xE0, 0xE0),
                                             QColor(0x21, 0x21, 0x21), m_badge));
                break;
            case Rules::Edition::standard:
                row->addWidget(new BadgeChip(Icon::verified, text, QColor(0x26, 0xC6, 0xDA), QColor(0x42, 0x8B, 0xFF),
                                             QColor(0x0D, 0x1B, 0x2A), m_badge));
                break;
            case Rules::Edition::flagship:
                row->addWidget(new BadgeChip(Icon::diamond, text, QColor(0xFF, 0xD5, 0x4F), QColor(0xFF, 0xA0, 0x00),
                                             QColor(0x4E, 0x34, 0x2E), m_badge));
                break;
        }
        any = true;
    }
    // Takes up the spare width so that the chips stay together on the left.
    row->addStretch(1);
    // Without chips the row is hidden, so its margin and the spacing after it leave no gap above
    // the cards.
    m_badge->setVisible(any);
}

// A saved account name is already filled in by now, as restoreSession reads it before its first
// wait; the focus then starts at the password.
QWidget* AdminConsoleDialog::initialFocusTarget() {
    if (m_verified) return card(Card::createEvent);
    return m_loginName->text().isEmpty() ? static_cast<QWidget*>(m_loginName) : m_password;
}

// Unlike the initial target, the form view gives the login name here whether or not it is filled
// in.
QWidget* AdminConsoleDialog::strayFocusTarget() {
    return m_verified ? static_cast<QWidget*>(card(Card::createEvent)) : m_loginName;
}

// The console view has no single control that submits, hence null.
QWidget* AdminConsoleDialog::submitControl() { return m_verified ? nullptr : m_verifyButton; }

// Picks the next step still to be done: the button if a password is there, the password if just
// the name is, otherwise the name.
QWidget* AdminConsoleDialog::restoreFocusTarget() {
    if (m_verified) return card(Card::createEvent);
    if (!m_password->text().isEmpty()) return m_verifyButton;
    if (!m_loginName->text().isEmpty()) return m_password;
    return m_loginName;
}

// Fills in the saved account name and, for the console purpose, enters the console without a login
// if the last one is recent enough and its session can be loaded. Otherwise the saved session is
// cleared and the form stays.
QCoro::Task<> AdminConsoleDialog::restoreSession() {
    // Taken while the dialog surely exists and tested after the wait, as the dialog may be
    // destroyed during it.
    const ScreenGuard shown = guard();
    if (const auto account = storedText(Rules::kSavedLoginAccountKey); account && !account->isEmpty()) {
        m_loginName->setText(*account);
    }
    // Without a saved level, 1 is used, the same default as in login().
    const int level = int(storedInt(Rules::kSavedEditionKey).value_or(1));
    const QString region = storedText(Rules::kSavedCityKey).value_or(QString());
    // Asked again because the backend forgot the login: nothing to restore.
    if (m_purpose == Purpose::verifyAgain) co_return;
    const qint64 lastAuth = storedInt(Rules::kLastAuthTimestampKey).value_or(0);
    // No login time on record, so there is no session to check or to clear.
    if (lastAuth <= 0) co_return;
    if (Rules::isRecent(lastAuth, Clock::instance().nowMillis())) {
        // The session has to be loaded as well: a recent time alone does not open the console. If
        // loading fails, the code falls through to the clearing below.
        const bool loaded = co_await ApiService::instance().loadAdminSession();
        if (loaded && shown) {
            enterConsole(level, region);
            co_return;
        }
    }
    // Out of the window, a clock set back, no cookie, or the dialog gone.
    co_await ApiService::instance().clearAdminSession();
}

// The shared end of a restored session and of a fresh login. The fields are set before rebuild(),
// which reads them for the badge and the view, and the card gets the focus after its view has been
// made visible.
void AdminConsoleDialog::enterConsole(int level, const QString& region) {
    m_editionLevel = level;
    m_region = region;
    m_verified = true;
    rebuild();
    focusLater(card(Card::createEvent));
}

// Sends the form to the backend. Success stores the account and time for restoreSession, then
// either closes the dialog with true (verifyAgain) or enters the console. Any other answer shows
// an error and leaves the fields as typed.
QCoro::Task<> AdminConsoleDialog::login() {
    const QString name = m_loginName->text().trimmed();
    const QString password = m_password->text().trimmed();
    // m_busy drops a second call while a request is under way, as Enter in the password field and
    // the button both lead here.
    if (name.isEmpty() || password.isEmpty() || m_busy) co_return;
    m_busy = true;
    m_errorText.clear();
    // The first attempt ends the expired notice for good; from here on errorText() shows login
    // errors alone.
    m_expiredNotice = false;
    rebuild();
    const ScreenGuard shown = guard();
    const Json answer = co_await ApiService::instance().adminLogin(name, password);
    // The dialog may have been destroyed while the request ran, so no member may be used before
    // this check.
    if (!shown) co_return;
    m_busy = false;
    if (JsonValues::isCodeZero(answer)) {
        store(Rules::kSavedLoginAccountKey, name);
        // restoreSession measures from this time whether a later opening may skip the form.
        store(Rules::kLastAuthTimestampKey, Clock::instance().nowMillis());
        // Used when the answer reports success but has no data object; the region then stays
        // empty.
        int level = 1;
        QString region;
        if (const Json* data = JsonValues::member(answer, "data"); data && data->is_object()) {
            level = Rules::editionLevel(*data);
            region = Rules::region(*data);
        }
        store(Rules::kSavedEditionKey, qint64(level));
        store(Rules::kSavedCityKey, region);
        if (m_purpose == Purpose::verifyAgain) {
            // The screen that asked goes on with what it was doing.
            closeDialog(true);
            co_return;
        }
        enterConsole(level, region);
        co_return;
    }
    // The message may be missing from the answer, so it is passed on as an optional. The focus
    // goes to the login name, where the operator can check both fields in turn.
    m_errorText = localizeLoginError(this, JsonValues::optionalText(answer, "message"));
    rebuild();
    KeyboardNavigation::focusControl(m_loginName, Qt::OtherFocusReason);
}

// Clears the session first and goes back to the form afterwards. The account name stays in its
// field for the next login; the password is emptied.
QCoro::Task<> AdminConsoleDialog::logout() {
    const ScreenGuard shown = guard();
    co_await ApiService::instance().clearAdminSession();
    if (!shown) co_return;
    m_verified = false;
    m_password->setText(QString());
    rebuild();
    if (OverlayHost* host = rootNavigatorKey().currentContext()) {
        host->showSnackBar(AppLocalizations::pick(AppLocalizations::of(this), "已安全退出后台运维管理登录",
                                                  "Successfully logged out of admin console"),
                           OverlayHost::kDefaultSnackBarMs, SnackBarTone::success);
    }
    focusLater(m_loginName);
}

// Opens a page over the dialog without closing it: the route is suspended while the page is up and
// resumed when the screen that was below is current again. If the push fails, the suspension is
// undone at once and the dialog stays as it was.
void AdminConsoleDialog::pushCovered(const QString& path, QWidget* from) {
    AppRouter* router = appRouter();
    if (!router) return;
    DialogRoute* route = OverlayHost::routeOf(this);
    // Noted before the push, because afterwards the router's current screen may be the new page.
    // The QPointer also shows whether this screen has been destroyed meanwhile.
    QPointer<ScreenBase> below = router->currentScreen();
    if (route) route->setSuspended(true);
    if (!router->push(path)) {
        if (route) route->setSuspended(false);
        return;
    }
    m_returnFocus = from;
    // Drops the watch of an earlier push, so that one return is not handled twice.
    disconnect(m_coverWatch);
    QPointer<AppRouter> watched(router);
    // Runs at each location change while the page is up. If the pushed page opens another, the
    // current screen is not the one below and the watch goes on waiting; back at that screen, it
    // ends itself and wakes the dialog.
    m_coverWatch = connect(router, &AppRouter::locationChanged, this, [this, below, watched] {
        if (!watched) return;
        DialogRoute* mine = OverlayHost::routeOf(this);
        if (!below) {
            // The screen the dialog belongs to is gone: so is the dialog.
            disconnect(m_coverWatch);
            closeDialog();
            return;
        }
        if (watched->currentScreen() != below) return;
        disconnect(m_coverWatch);
        if (mine) mine->setSuspended(false);
        // The focus goes back to the card the page was opened from, or to the usual first control
        // if that card is gone.
        focusLater(m_returnFocus ? m_returnFocus.data() : initialFocusTarget());
    });
    own(m_coverWatch);
}

// Closes the dialog before the chooser opens, so the two do not lie on top of each other. show()
// is static and needs nothing from the dialog being closed.
void AdminConsoleDialog::openConsole() {
    if (!isMounted()) return;
    closeDialog();
    OpenConsoleChooser::show();
}

void AdminConsoleDialog::showRemoteUnsupportedDialog() {
    OverlayHost* host = rootNavigatorKey().currentContext();
    if (!host) return;
    auto* alert = new ConsoleAlert;
    alert->setObjectName(QStringLiteral("RemoteUnsupportedDialog"));
    alert->setTitle(QStringLiteral("不支持遥控器操作"));
    alert->addParagraph(QStringLiteral("由于该功能涉及复杂的表单编辑或后台网页，暂不支持通过遥控器访问。\n\n"
                                       "建议您在触摸屏客户端、手机端浏览器或 Windows 电脑端使用。"));
    ConsoleButton* ok = alert->addAction(QStringLiteral("我知道了"), int(ConsoleButton::Style::filled));
    ok->setObjectName(QStringLiteral("okButton"));
    // The alert is both the context and the one thing captured, so the button works independently
    // of the console dialog.
    connect(ok, &QAbstractButton::clicked, alert, [alert] { alert->closeDialog(); });
    host->showDialog(alert, {});
}

// ---- OpenConsoleChooser ------------------------------------------------------------------

ConsoleAlert* OpenConsoleChooser::show() {
    // Without a root overlay there is nowhere to show the chooser, and callers get null.
    OverlayHost* host = rootNavigatorKey().currentContext();
    if (!host) return nullptr;
    auto* chooser = new ConsoleAlert;
    chooser->setObjectName(QStringLiteral("OpenConsoleChooser"));
    chooser->setPreferredWidth(520);
    chooser->setTitle(QStringLiteral("选择打开方式"));
    chooser->addParagraph(QStringLiteral(
        "为了获得完美的交互体验（尤其支持下拉框和文件上传），推荐使用系统默认浏览器打开后台控制台。"));
    ConsoleButton* inApp = chooser->addAction(QStringLiteral("APP 内打开"), int(ConsoleButton::Style::text));
    inApp->setObjectName(QStringLiteral("inAppButton"));
    ConsoleButton* browser = chooser->addAction(QStringLiteral("浏览器打开 (推荐)"), int(ConsoleButton::Style::filled));
    browser->setObjectName(QStringLiteral("browserButton"));
    browser->setBold(true);
    QObject::connect(inApp, &QAbstractButton::clicked, chooser, [chooser] { openInApp(chooser); });
    // The chooser is closed first. openInBrowser is static and takes the URL by value, so it can
    // go on after the chooser is gone.
    QObject::connect(browser, &QAbstractButton::clicked, chooser, [chooser] {
        chooser->closeDialog();
        openInBrowser(AdminConsoleDialog::adminConsoleUrl());
    });
    DialogOptions options;
    options.barrierColor = kBarrier;
    host->showDialog(chooser, std::move(options));
    return chooser;
}

// The chooser closes in any case; without a router no page follows. The address travels to the web
// page screen as the route's url parameter.
void OpenConsoleChooser::openInApp(ConsoleAlert* chooser) {
    AppRouter* router = appRouter();
    chooser->closeDialog();
    if (router) {
        router->push(QStringLiteral("/admin_webview"),
                     {{QStringLiteral("url"), AdminConsoleDialog::adminConsoleUrl().toString()}});
    }
}

// The kiosk window steps aside before the launch, so that it does not cover the browser. After a
// successful launch it is left that way; after a failure it is brought back and a message suggests
// opening the console in the app.
QCoro::Task<bool> OpenConsoleChooser::openInBrowser(QUrl url) {
    WindowControl* window = kioskWindowControl();
    co_await KioskWindowSteps::stepAside(window);
    UrlLauncher& launcher = UrlLauncher::instance();
    // launch() is tried just when canLaunch() agrees; a no from either leads to the same recovery
    // below.
    if (launcher.canLaunch(url) && launcher.launch(url)) co_return true;
    logWarning(QStringLiteral("[AdminConsoleDialog] the browser could not open ") + url.toString());
    // The window control is asked for again instead of reusing the pointer taken before the first
    // wait.
    co_await KioskWindowSteps::comeBack(kioskWindowControl());
    if (OverlayHost* host = rootNavigatorKey().currentContext()) {
        // There is no dialog to take the language from in this static method, so the overlay's own
        // widget is used.
        host->showSnackBar(AppLocalizations::pick(AppLocalizations::of(host->hostWidget()),
                                                  "无法打开系统浏览器，请改用 APP 内打开",
                                                  "Could not open the system browser; open it in the app instead"),
                           OverlayHost::kDefaultSnackBarMs, SnackBarTone::error);
    }
    co_return false;
}
