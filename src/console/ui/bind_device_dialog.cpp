/*
 * Signs the operator in and binds this device to the account, showing the device id and the
 * session's error text. submit hands the two fields to the WeddingProvider, whose changed signal
 * refreshes the error box alone, while m_busy both refuses a second submit and drives the button.
 * The provider is looked up through the AppContext at each use and may be missing, so callers of
 * provider() test it for null.
 */
#include "console/ui/bind_device_dialog.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "api/api_service.h"
#include "app/app_context.h"
#include "app/app_localizations.h"
#include "console/ui/console_style.h"
#include "console/ui/console_widgets.h"
#include "session/wedding_provider.h"

using namespace ConsoleStyle;

namespace {

// The device box: a faint panel with the label and the id.
class DeviceBox : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        paintPanel(p, QRectF(rect()), 14, withAlpha(Qt::white, 0.05));
    }
};

// The glyph is a character of the icon font, so text and font must be set together.
QLabel* iconLabel(char16_t code, int size, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(glyph(code), parent);
    label->setFont(iconFont(size));
    setTextColor(label, color);
    return label;
}

}  // namespace

BindDeviceDialog::BindDeviceDialog(QWidget* parent) : OperatorDialog(parent) {
    setObjectName(QStringLiteral("BindDeviceDialog"));
    auto* box = new DeviceBox(this);
    auto* boxColumn = new QVBoxLayout(box);
    boxColumn->setContentsMargins(16, 12, 16, 12);
    boxColumn->setSpacing(6);
    m_deviceLabel = new QLabel(box);
    m_deviceLabel->setFont(ConsoleStyle::font(13));
    setTextColor(m_deviceLabel, kMuted);
    boxColumn->addWidget(m_deviceLabel);
    auto* idRow = new QHBoxLayout;
    idRow->setSpacing(8);
    idRow->addWidget(iconLabel(Icon::fingerprint, 20, kAccent, box), 0, Qt::AlignTop);
    m_deviceId = new QLabel(box);
    // Keeps QLabel from guessing at rich text, so an id with angle brackets shows as it is.
    m_deviceId->setTextFormat(Qt::PlainText);
    m_deviceId->setWordWrap(true);
    m_deviceId->setTextInteractionFlags(Qt::NoTextInteraction);
    m_deviceId->setFont(monospace(14));
    setTextColor(m_deviceId, kText);
    idRow->addWidget(m_deviceId, 1);
    boxColumn->addLayout(idRow);
    body()->addWidget(box);

    m_account = new ConsoleFieldCell(Icon::person, this);
    m_account->setObjectName(QStringLiteral("accountCell"));
    m_account->setInputHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    body()->addWidget(m_account);
    m_password = new ConsoleFieldCell(Icon::lock, this);
    m_password->setObjectName(QStringLiteral("passwordCell"));
    m_password->setObscured(true);
    m_password->setInputHints(Qt::ImhHiddenText | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    body()->addWidget(m_password);

    m_errorBox = new QWidget(this);
    auto* errorRow = new QHBoxLayout(m_errorBox);
    errorRow->setContentsMargins(4, 0, 4, 0);
    errorRow->setSpacing(8);
    m_errorIcon = iconLabel(Icon::error, 20, kError, m_errorBox);
    errorRow->addWidget(m_errorIcon, 0, Qt::AlignTop);
    m_errorText = new QLabel(m_errorBox);
    m_errorText->setTextFormat(Qt::PlainText);
    m_errorText->setWordWrap(true);
    m_errorText->setFont(ConsoleStyle::font(14));
    setTextColor(m_errorText, kError);
    errorRow->addWidget(m_errorText, 1);
    m_errorBox->setMinimumHeight(24);
    body()->addWidget(m_errorBox);

    m_loginButton = new ConsoleButton(QString(), ConsoleButton::Style::filled, this);
    m_loginButton->setObjectName(QStringLiteral("loginButton"));
    m_loginButton->setHeight(56);
    m_loginButton->setBold(true);
    m_loginButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(m_loginButton, &QAbstractButton::clicked, this, [this] { submit(); });
    body()->addWidget(m_loginButton);

    connect(m_account, &ConsoleFieldCell::submitted, this,
            [this] { KeyboardNavigation::focusControl(m_password, Qt::OtherFocusReason); });
    // Enter here takes the same way as the button, and submit's own tests cover both.
    connect(m_password, &ConsoleFieldCell::submitted, this, [this] { submit(); });
    watchTextField(m_account);
    watchTextField(m_password);
    // Comes last: it fills in the texts of the widgets made above and ends in rebuild.
    retranslate();
}

WeddingProvider* BindDeviceDialog::provider() const {
    AppContext* context = AppContext::of(this);
    return context ? context->weddingProvider() : nullptr;
}

QString BindDeviceDialog::deviceIdText() const { return m_deviceId->text(); }

// isVisible is also false while the dialog itself is hidden, so the text then reads as empty.
QString BindDeviceDialog::errorText() const { return m_errorText->isVisible() ? m_errorText->text() : QString(); }

void BindDeviceDialog::retranslate() {
    const AppLocalizations* l10n = AppLocalizations::of(this);
    const auto pick = [l10n](const char* zh, const char* en) { return AppLocalizations::pick(l10n, zh, en); };
    setTitle(pick("用户登录", "User Login"));
    m_deviceLabel->setText(pick("当前设备唯一标识", "Device Unique ID"));
    m_account->setLabel(pick("账户名称", "Account Name"));
    m_password->setLabel(pick("访问密码", "Password"));
    m_loginButton->setText(pick("立即登录", "Login Now"));
    // The placeholder for a missing id is translated too, and rebuild is what sets it.
    rebuild();
}

void BindDeviceDialog::rebuild() {
    const AppLocalizations* l10n = AppLocalizations::of(this);
    const std::optional<QString> id = ApiService::instance().deviceId();
    m_deviceId->setText(id ? *id : AppLocalizations::pick(l10n, "正在初始化硬件标识...", "Initializing hardware ID..."));
    m_loginButton->setBusy(m_busy);
    // The error box alone follows the session state.
    if (!m_providerWatched) {
        // rebuild runs many times, so the flag keeps it to one connection; without it one change
        // would call updateErrorBox once per past rebuild. While there is no provider the flag
        // stays false and the next rebuild tries again.
        if (WeddingProvider* wedding = provider()) {
            m_providerWatched = true;
            own(connect(wedding, &WeddingProvider::changed, this, &BindDeviceDialog::updateErrorBox));
        }
    }
    updateErrorBox();
}

void BindDeviceDialog::updateErrorBox() {
    const WeddingProvider* wedding = provider();
    const std::optional<QString> error = wedding ? wedding->errorMessage() : std::nullopt;
    m_errorText->setText(error.value_or(QString()));
    // An empty gap keeps its place while there is no error.
    m_errorText->setVisible(error.has_value());
    m_errorIcon->setVisible(error.has_value());
}

QWidget* BindDeviceDialog::initialFocusTarget() { return m_account; }
QWidget* BindDeviceDialog::strayFocusTarget() { return m_account; }

QWidget* BindDeviceDialog::submitControl() { return m_loginButton; }

QWidget* BindDeviceDialog::restoreFocusTarget() {
    // Picks the next step still open: a filled password leads to the button, an account alone to
    // the password, and empty fields to the account.
    if (!m_password->text().isEmpty()) return m_loginButton;
    if (!m_account->text().isEmpty()) return m_password;
    return m_account;
}

QCoro::Task<> BindDeviceDialog::submit() {
    // Both texts are trimmed, the password too, so blanks around it are not sent and a field of
    // blanks counts as empty.
    const QString account = m_account->text().trimmed();
    const QString password = m_password->text().trimmed();
    if (account.isEmpty() || password.isEmpty() || m_busy) co_return;
    WeddingProvider* wedding = provider();
    if (!wedding) co_return;
    // Set before the wait, so that an Enter or a click during the request is refused by the test
    // above.
    m_busy = true;
    rebuild();
    const ScreenGuard shown = guard();
    const bool bound = co_await wedding->bindDevice(account, password);
    // The dialog may be gone by the time the answer comes, and the lines below touch its members.
    if (!shown) co_return;
    m_busy = false;
    // Ends the button's busy look and, through updateErrorBox, shows the error the provider holds
    // by now.
    rebuild();
    if (bound) {
        startTimer(kCloseAfterSuccessMs, false, [this] { closeDialog(); });
        co_return;
    }
    KeyboardNavigation::focusControl(m_account, Qt::OtherFocusReason);
}
