/*
 * Collects an access code on a touch keypad and logs in by itself once the code is full. Key
 * presses change m_code and request a rebuild, which derives the dots and the error line from
 * m_code and m_failure. The submission is a coroutine that locks the pad through m_submitting,
 * stores the login through the wedding provider and goes to /home. A refusal or an exception
 * instead becomes a Failure, shown for a pause before the pad opens again. The toolbar floats
 * above the page and is built anew on a retranslation or when the device's bound state changes.
 */
#include "guest/ui/login_screen.h"

#include <exception>

#include <QApplication>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "api/api_service.h"
#include "app/app_context.h"
#include "app/app_localizations.h"
#include "app/app_router.h"
#include "app/clock.h"
#include "app/file_picker.h"
#include "app/json_text.h"
#include "app/locale_provider.h"
#include "app/log_service.h"
#include "app/preference_store.h"
#include "app/ui/kiosk_style.h"
#include "app/ui/side_drawer_dialog.h"
#include "app/ui/touch_scroll.h"
#include "app/write_failure.h"
#include "console/login_error_texts.h"
#include "console/ui/admin_console_dialog.h"
#include "console/ui/bind_device_dialog.h"
#include "guest/ui/login_widgets.h"
#include "guest/ui/support_dialog.h"
#include "platform/window_control.h"
#include "session/wedding_provider.h"

namespace {

// Black at alpha 221 of 255, about 87 percent opaque; the three drawers this screen opens share
// it.
const QColor kOperatorBarrier(0, 0, 0, 221);

QVariantMap fromLoginExtra() { return {{QStringLiteral("fromLogin"), true}}; }

// Only a numeric zero counts as success: a missing code or the text "0" is handled as a refusal.
bool isCodeZero(const Json& answer) {
    const Json* code = presentValue(answer, "code");
    return code && code->is_number() && *code == 0;
}

// An empty optional keeps "no message sent" apart from a message that is empty; a message that is
// not text is turned into text.
std::optional<QString> messageOf(const Json& answer) {
    const Json* message = presentValue(answer, "message");
    return message ? std::optional<QString>(jsonTextForm(*message)) : std::nullopt;
}

// The event id under "productId", exactly as sent (a 64-bit id keeps every
// digit); removed when the event has none, so nothing keyed by it reads the
// previous event's.
void storeProductId(const Json& data) {
    // Failures are logged and go no further. The login is already stored when this runs, and an
    // exception leaving here would land in submitAccessCode()'s handlers and be shown as a failed
    // login.
    try {
        PreferenceStore& prefs = PreferenceStore::instance();
        const Json* id = presentValue(data, "productId");
        const bool stored = id ? prefs.setString(QStringLiteral("productId"), jsonTextForm(*id))
                               : prefs.remove(QStringLiteral("productId"));
        if (!stored) debugPrint(QStringLiteral("[LoginScreen] could not store productId"));
    } catch (const std::exception& e) {
        debugPrint(QStringLiteral("[LoginScreen] could not store productId: ") +
                   QString::fromUtf8(e.what()));
    }
}

// Scrolls by touch and wheel only: the arrow keys go on to move the focus
// between the pad's keys.
class KeylessScrollArea : public QScrollArea {
public:
    explicit KeylessScrollArea(QWidget* parent) : QScrollArea(parent) { TouchScroll::enable(this); }

protected:
    // An ignored key event passes on to the parent widget; the base class would use the arrows to
    // scroll.
    void keyPressEvent(QKeyEvent* event) override { event->ignore(); }
};

QLabel* whiteLabel(QWidget* parent, const QFont& font, int alpha = 255) {
    QLabel* label = KioskStyle::plainLabel(parent, font, QColor(255, 255, 255, alpha));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// Opens an operator dialog above every screen; the dialog closes its own
// route, so the drawer's close is not needed.
template <typename Dialog>
void openOperatorDialog(const QString& barrierLabel) {
    showSideDrawerDialog(barrierLabel, kOperatorBarrier,
                         [](SideDrawerClose) -> QWidget* { return new Dialog; });
}

}  // namespace

LoginScreen::LoginScreen(QWidget* parent) : ScreenBase(parent) {
    setObjectName(QStringLiteral("LoginScreen"));
    m_wedding = wedding();

    m_scroll = new KeylessScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The page grows to the viewport, so its two stretches centre the column on a tall window; on
    // a short one it keeps its minimum height and scrolls.
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The arrow keys belong to the pad: a focused scroll area would eat them.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setStyleSheet(QStringLiteral(
        "QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    m_scroll->viewport()->setAutoFillBackground(false);
    auto* page = new QWidget;
    page->setAutoFillBackground(false);
    auto* outer = new QVBoxLayout(page);
    // The 80 px at the top leave a band for the toolbar, which floats over the scroll area from y
    // = 20.
    outer->setContentsMargins(24, 80, 24, 40);
    outer->addStretch(1);

    auto* column = new QWidget(page);
    column->setMaximumWidth(400);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_title = whiteLabel(column, KioskStyle::font(40, QFont::Light));
    m_prompt = whiteLabel(column, KioskStyle::font(15, QFont::Medium), 178);
    layout->addWidget(m_title);
    layout->addSpacing(10);
    layout->addWidget(m_prompt);
    layout->addSpacing(36);
    m_dots = new CodeDots(column);
    layout->addWidget(m_dots, 0, Qt::AlignHCenter);
    m_error = whiteLabel(column, KioskStyle::font(14, QFont::Medium));
    m_error->setObjectName(QStringLiteral("login_error"));
    // The height is fixed so the pad does not shift under the finger when a message appears or
    // goes.
    m_error->setFixedHeight(32);
    QPalette errorPalette = m_error->palette();
    errorPalette.setColor(QPalette::WindowText, KioskStyle::kRed);
    m_error->setPalette(errorPalette);
    layout->addWidget(m_error);
    layout->addSpacing(16);

    auto* pad = new QWidget(column);
    auto* grid = new QGridLayout(pad);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(24);
    const QStringList digits{"1", "2", "3", "4", "5", "6", "7", "8", "9"};
    for (int i = 0; i < digits.size(); ++i) {
        auto* key = new PadKey(digits[i], pad);
        // Three keys to a row: "6" has i = 5, so it lands in row 1, column 2.
        grid->addWidget(key, i / 3, i % 3);
        m_keys << key;
    }
    auto* spacer = new QWidget(pad);
    spacer->setFixedSize(PadKey::kSize, PadKey::kSize);
    grid->addWidget(spacer, 3, 0);
    auto* zero = new PadKey(QStringLiteral("0"), pad);
    grid->addWidget(zero, 3, 1);
    m_keys << zero;
    // Built with an empty text instead of a digit; the handler below tells it apart through
    // isBackspace().
    auto* backspace = new PadKey(QString(), pad);
    grid->addWidget(backspace, 3, 2);
    m_keys << backspace;
    for (PadKey* key : m_keys) {
        // On touch-down, not on release: a quick tapper is never slowed down.
        connect(key, &PadKey::pressed, this, [this, key] {
            if (key->isBackspace()) {
                deleteLastDigit();
            } else {
                appendDigit(key->digit());
            }
        });
    }
    layout->addWidget(pad, 0, Qt::AlignHCenter);

    outer->addWidget(column, 0, Qt::AlignHCenter);
    outer->addStretch(1);
    m_scroll->setWidget(page);

    // Qt stacks later siblings higher, so the toolbar lies over the scroll area and the busy layer
    // over both.
    m_toolbar = new LoginToolbar(this);
    m_busy = new BusyLayer(this);

    if (m_wedding) {
        own(connect(m_wedding, &WeddingProvider::changed, this, [this] {
            // The signal does not say what changed. Comparing with the state last drawn avoids
            // replacing the buttons, and disturbing the focus, for changes the toolbar does not
            // show.
            if (m_wedding && m_wedding->isDeviceBound() != m_toolbarBound) buildToolbar();
        }));
    }
    // Must come last: it fills the title, prompt, dots and error line and places the toolbar,
    // which also asks the busy layer whether it is visible.
    retranslate();
}

LoginScreen::~LoginScreen() = default;

WeddingProvider* LoginScreen::wedding() const {
    AppContext* context = AppContext::of(this);
    return context ? context->weddingProvider() : nullptr;
}

LocaleProvider* LoginScreen::locale() const {
    AppContext* context = AppContext::of(this);
    return context ? context->localeProvider() : nullptr;
}

PadKey* LoginScreen::padKey(const QString& objectName) const {
    for (PadKey* key : m_keys) {
        if (key->objectName() == objectName) return key;
    }
    return nullptr;
}

void LoginScreen::appendDigit(const QString& digit) {
    // The length check also covers the moment between the last digit and the queued submission,
    // when m_submitting is still false.
    if (m_code.size() >= kCodeLength || m_submitting) return;
    m_code += digit;
    m_failure.reset();
    requestRebuild();
    if (m_code.size() == kCodeLength) {
        // Right after this handler: the sixth dot and the busy layer show together.
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Qt drops the queued call if this object is destroyed first. The mounted state is
                // asked here, not at the touch, because it may have changed in between.
                if (isMounted()) submitAccessCode();
            },
            Qt::QueuedConnection);
    }
}

void LoginScreen::deleteLastDigit() {
    if (m_code.isEmpty() || m_submitting) return;
    m_code.chop(1);
    m_failure.reset();
    requestRebuild();
}

// Calls rebuild() directly instead of requesting one, so the dots and the error line are up to
// date before the caller goes on to the busy layer. settle() comes second so that it acts on the
// new dot state.
void LoginScreen::showUnderBusyLayer() {
    rebuild();
    m_dots->settle();
}

void LoginScreen::setSubmitting(bool submitting) {
    // A repeated value does nothing, so raising and lowering the layer stay paired.
    if (submitting == m_submitting) return;
    m_submitting = submitting;
    if (submitting) {
        // The page as it is now, the sixth dot included, blurred under the layer.
        showUnderBusyLayer();
        m_busy->raiseOver();
    } else {
        m_busy->lower();
    }
    requestRebuild();
}

// The screen can go away during any wait, so no member is touched after one until the guard has
// been asked. The code and the provider pointer are copied to locals, which live as long as the
// coroutine.
QCoro::Task<> LoginScreen::submitAccessCode() {
    if (m_submitting) co_return;
    const ScreenGuard alive = guard();
    const QString code = m_code;
    // Set before the first wait, so a second call returns at the check above and the pad ignores
    // touches from here on.
    setSubmitting(true);
    QPointer<WeddingProvider> wedding = m_wedding;
    // Filled inside the try and its handlers, shown after them: C++ allows no co_await in a catch
    // block, and the refusal pause needs one. All failures thus share one ending.
    Failure failure;
    try {
        ApiService& api = ApiService::instance();
        co_await api.clearSession();
        const Json answer = co_await api.login(code);
        if (!alive) co_return;
        if (isCodeZero(answer)) {
            const Json* present = presentValue(answer, "data");
            // Missing data goes on as an empty object, while a list or a plain text throws on the
            // next line and ends as a network failure.
            const Json data = present ? *present : Json::object();
            if (!data.is_object()) throw std::runtime_error("the login data is not a map");
            if (!wedding) throw std::runtime_error("no session state holder");
            // The login details, the code and the product id are written in turn before /home
            // opens. An exception from either wait skips the remaining steps and the navigation.
            co_await wedding->setAuthInfo(code, data);
            if (!alive || !wedding) co_return;
            co_await wedding->setLoginCode(code);
            if (!alive || !wedding) co_return;
            storeProductId(data);
            wedding->preloadAll();
            if (AppRouter* router = appRouter())
                router->go(QStringLiteral("/home"), fromLoginExtra());
            // m_submitting stays true on this path, so the pad takes no digits while the route
            // changes.
            co_return;
        }
        // Neither flag is set for a refusal, so errorText() falls through to the server's own
        // message.
        failure.message = messageOf(answer);
    } catch (const PreferenceWriteError& e) {
        // The login would not survive a restart; a full disk is the
        // operator's to clear, not a network fault.
        failure.noSpace = e.noSpace();
        // A write that failed for a reason other than a full disk shows the network text, so
        // exactly one of the two flags is set here.
        failure.network = !e.noSpace();
        // Not the error's own text: its key holds the access code.
        logWarning(QStringLiteral("[LoginScreen] login failed: the login could not be stored") +
                   (e.noSpace() ? QStringLiteral(": ") + QString::fromUtf8(WriteFailure::kNoSpaceZh)
                                : QString()));
    } catch (...) {
        // Also reached by the two runtime errors thrown above, not only by failed requests.
        failure.network = true;
        logWarning(QStringLiteral("[LoginScreen] login failed: ") +
                   ApiService::errorText(std::current_exception()));
    }
    if (!alive) co_return;
    m_failure = failure;
    // The layer stays up for the pause; the refused code's red dot and its
    // message show through it, sharp enough to read.
    showUnderBusyLayer();
    m_busy->showThrough({m_dots, m_error});
    co_await Clock::instance().sleep(kRefusalPauseMs);
    if (!alive) co_return;
    // Emptied before the pad unlocks, so the next digit starts a new code. m_failure is kept: the
    // message stays on the page until appendDigit() resets it.
    m_code.clear();
    setSubmitting(false);
}

void LoginScreen::toggleLanguage() {
    LocaleProvider* provider = locale();
    if (!provider) return;
    // Any locale other than "zh" switches to "zh".
    provider->setLocale(provider->locale() == QLatin1String("zh") ? QStringLiteral("en")
                                                                  : QStringLiteral("zh"));
}

void LoginScreen::showSupportDialog() {
    QPointer<WeddingProvider> wedding = m_wedding;
    showSideDrawerDialog(QStringLiteral("Support"), kOperatorBarrier,
                         [wedding](SideDrawerClose close) -> QWidget* {
                             return new SupportDialog(wedding, std::move(close));
                         });
}

void LoginScreen::openBindDialog() {
    openOperatorDialog<BindDeviceDialog>(QStringLiteral("Bind"));
}

void LoginScreen::openAdminConsole() {
    openOperatorDialog<AdminConsoleDialog>(QStringLiteral("UserLogin"));
}

QCoro::Task<> LoginScreen::returnToDesktop() {
    // The guarded pointer is asked again after each wait because the window control may be
    // destroyed meanwhile. No member is used, so no ScreenGuard is needed.
    QPointer<WindowControl> window = kioskWindowControl();
    if (!window) co_return;
    // Each step waits for the one before: a window that is still on top
    // would cover the desktop it is handing back.
    co_await window->setAlwaysOnTop(false);
    if (!window) co_return;
    co_await window->setFullScreen(false);
    if (!window) co_return;
    co_await window->minimize();
}

// Replaces the buttons instead of relabelling them, because the bound state decides which buttons
// exist and the language decides their texts.
void LoginScreen::buildToolbar() {
    const AppLocalizations* l10n = AppLocalizations::of(this);
    const bool bound = m_wedding && m_wedding->isDeviceBound();
    QWidget* focus = QApplication::focusWidget();
    // The focused button is about to be replaced, so its object name is kept to find its
    // successor. After a language toggle by keyboard, the focus returns to the new
    // toolbar_language.
    const QString focusedName =
        focus && m_toolbar->isAncestorOf(focus) ? focus->objectName() : QString();
    // Remembered for the provider's changed handler, which rebuilds only when the bound state
    // differs from this.
    m_toolbarBound = bound;
    m_toolbar->clear();
    const bool english = l10n && l10n->isEnglish();
    auto* language =
        m_toolbar->addButton(QStringLiteral("toolbar_language"), KioskStyle::Glyph::language,
                             english ? QStringLiteral("中文") : QStringLiteral("English"));
    connect(language, &QAbstractButton::clicked, this, &LoginScreen::toggleLanguage);
    m_toolbar->addDivider();
    auto* support =
        m_toolbar->addButton(QStringLiteral("toolbar_support"), KioskStyle::Glyph::support,
                             AppLocalizations::pick(l10n, "技术支持", "Support"));
    connect(support, &QAbstractButton::clicked, this, &LoginScreen::showSupportDialog);
    m_toolbar->addDivider();
    // A bound device gets the admin console and a status mark; an unbound one gets the button that
    // opens the bind dialog in their place.
    if (bound) {
        auto* events = m_toolbar->addButton(
            QStringLiteral("toolbar_events"), KioskStyle::Glyph::events,
            AppLocalizations::pick(l10n, "活动管理", "Events"), KioskStyle::kAmber);
        connect(events, &QAbstractButton::clicked, this, &LoginScreen::openAdminConsole);
        m_toolbar->addDivider();
        auto* authorized = m_toolbar->addButton(
            QStringLiteral("toolbar_authorized"), KioskStyle::Glyph::checkCircle,
            AppLocalizations::pick(l10n, "已授权", "Authorized"), KioskStyle::kBrightGreen);
        // A status, not an action.
        authorized->setFocusPolicy(Qt::NoFocus);
        authorized->setAttribute(Qt::WA_TransparentForMouseEvents);
    } else {
        auto* bind =
            m_toolbar->addButton(QStringLiteral("toolbar_user_login"), KioskStyle::Glyph::link,
                                 AppLocalizations::pick(l10n, "用户登录", "User Login"));
        connect(bind, &QAbstractButton::clicked, this, &LoginScreen::openBindDialog);
    }
    m_toolbar->addDivider();
    auto* desktop =
        m_toolbar->addButton(QStringLiteral("toolbar_desktop"), KioskStyle::Glyph::desktop,
                             AppLocalizations::pick(l10n, "返回桌面", "Return to Desktop"));
    connect(desktop, &QAbstractButton::clicked, this, [this] { returnToDesktop(); });
    placeToolbar();
    if (!focusedName.isEmpty()) {
        // The name may have no successor, as with toolbar_user_login once the device is bound; the
        // focus is then not restored.
        if (auto* again = m_toolbar->findChild<QWidget*>(focusedName);
            again && again->focusPolicy() != Qt::NoFocus) {
            again->setFocus(Qt::OtherFocusReason);
        }
    }
}

void LoginScreen::placeToolbar() {
    // The size must be settled first, since the position is counted from the right edge: a toolbar
    // 400 wide on a 1920 page goes to x = 1500.
    m_toolbar->adjustSize();
    m_toolbar->move(width() - 20 - m_toolbar->width(), 20);
    m_toolbar->raise();
    // Raising the toolbar would put it above a visible busy layer, so the layer is raised again to
    // keep covering it.
    if (m_busy->isVisible()) m_busy->raise();
}

// A full disk is tested first, then a network failure; what remains is the server's refusal. The
// text is empty without a failure.
QString LoginScreen::errorText() const {
    if (!m_failure) return {};
    // Made anew in the language shown: a toggle after a refusal turns the
    // texts that have both languages.
    const AppLocalizations* l10n = AppLocalizations::of(this);
    if (m_failure->noSpace) return WriteFailure::noSpaceText(l10n);
    if (m_failure->network)
        return AppLocalizations::pick(l10n, "网络错误或配置异常",
                                      "Network error or config exception");
    return localizeLoginError(l10n, m_failure->message);
}

void LoginScreen::rebuild() {
    const QString error = errorText();
    // The error look follows the text, so the dots and the line agree. After a refusal the code is
    // emptied while the text remains: zero dots filled, error still on.
    m_dots->setState(int(m_code.size()), !error.isEmpty());
    m_error->setText(error);
}

void LoginScreen::retranslate() {
    const AppLocalizations* l10n = AppLocalizations::of(this);
    m_title->setText(AppLocalizations::pick(l10n, "AI 智能露摩拉", "AI LUMORA"));
    m_prompt->setText(AppLocalizations::pick(l10n, "请输入授权码", "ENTER ACCESS CODE"));
    buildToolbar();
    // Included because the error text is made from m_failure in the current language, so a message
    // already shown is translated too.
    rebuild();
}

void LoginScreen::resizeEvent(QResizeEvent* event) {
    ScreenBase::resizeEvent(event);
    // The scroll area, toolbar and busy layer are in no layout, so each is placed by hand on a
    // resize.
    m_scroll->setGeometry(rect());
    placeToolbar();
    if (m_busy->isVisible()) m_busy->setGeometry(rect());
}

void LoginScreen::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The axis leans: on a 1000 by 1000 page it runs from the top left corner to (400, 1000). The
    // scroll area and its page are transparent, so this background shows behind the keys.
    QLinearGradient background(0, 0, width() * 0.4, height());
    background.setColorAt(0.0, QColor(0x0F, 0x0C, 0x29));
    background.setColorAt(0.55, QColor(0x30, 0x2B, 0x63));
    background.setColorAt(1.0, QColor(0x24, 0x24, 0x3E));
    p.fillRect(rect(), background);
    // Soft coloured lights behind the keypad.
    struct Light {
        QPointF at;
        double radius;
        QColor colour;
    };
    // Radii follow the shorter side and so keep their proportion in portrait and landscape. At
    // 1920 by 1080 the first light has a radius of 486 around (288, 216).
    const double s = std::min(width(), height());
    const Light lights[] = {
        {{width() * 0.15, height() * 0.2}, s * 0.45, QColor(0x7C, 0x3A, 0xED, 90)},
        {{width() * 0.85, height() * 0.75}, s * 0.5, QColor(0xEC, 0x48, 0x99, 70)},
        {{width() * 0.6, height() * 0.1}, s * 0.3, QColor(0x25, 0x63, 0xEB, 60)},
    };
    p.setPen(Qt::NoPen);
    for (const Light& light : lights) {
        QRadialGradient glow(light.at, light.radius);
        glow.setColorAt(0, light.colour);
        // Fading to full transparency at the radius leaves no visible edge where the circle ends.
        glow.setColorAt(1, Qt::transparent);
        p.setBrush(glow);
        p.drawEllipse(light.at, light.radius, light.radius);
    }
}
