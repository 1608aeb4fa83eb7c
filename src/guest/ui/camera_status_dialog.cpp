/*
 * Shows one CameraFeedStatus, held by value, as icon, device, state and hints. The constructor
 * builds the widgets without words and ends with retranslate(), which fills in the texts from the
 * stored status and can run again for another language. What depends on the state alone, the icon
 * and the colour of the state line, is set once in the constructor. The static deviceName() and
 * stateText() need only a status and a localisation, so they work without a dialog. The button
 * does not close the dialog itself: it calls the function handed in.
 */
#include "guest/ui/camera_status_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "app/app_localizations.h"
#include "app/ui/dialog_button.h"
#include "app/ui/kiosk_style.h"
#include "camera/camera_status.h"

namespace {

const QColor kOrange(0xFF, 0x98, 0x00);

// Any state other than ready and initializing counts as trouble and gets orange. stateGlyph() and
// stateText() divide the states in the same way, so a state given its own case here needs one
// there too, or icon, colour and words would disagree.
QColor stateColour(CameraState state) {
    switch (state) {
        case CameraState::ready:
            return KioskStyle::kBrightGreen;
        case CameraState::initializing:
            return KioskStyle::kAmber;
        default:
            return kOrange;
    }
}

char16_t stateGlyph(CameraState state) {
    switch (state) {
        case CameraState::ready:
            return KioskStyle::Glyph::check;
        case CameraState::initializing:
            return KioskStyle::Glyph::sync;
        default:
            return KioskStyle::Glyph::warning;
    }
}

// The state's icon in a circle tinted with its colour.
class StateIcon : public QWidget {
public:
    StateIcon(CameraState state, QWidget* parent) : QWidget(parent), m_state(state) {
        // Equal sides make the ellipse drawn over rect() a circle.
        setFixedSize(52, 52);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor tint = stateColour(m_state);
        // An alpha of 46 out of 255 leaves the disc at about 18 % of the colour. The pen below
        // asks stateColour() again, because this copy is no longer opaque.
        tint.setAlpha(46);
        p.setPen(Qt::NoPen);
        p.setBrush(tint);
        p.drawEllipse(QRectF(rect()));
        p.setPen(stateColour(m_state));
        p.setFont(KioskStyle::iconFont(28));
        p.drawText(rect(), Qt::AlignCenter, QString(QChar(stateGlyph(m_state))));
    }

private:
    CameraState m_state;
};

QLabel* label(QWidget* parent, const QFont& font, const QColor& colour, bool wrap = false) {
    return KioskStyle::plainLabel(parent, font, colour, wrap);
}

}  // namespace

// The parameter has been moved from by the time the body runs, so everything below reads m_status
// and not status.
CameraStatusDialog::CameraStatusDialog(CameraFeedStatus status, std::function<void()> close,
                                       QWidget* parent)
    : DarkDialog(parent), m_status(std::move(status)) {
    setObjectName(QStringLiteral("CameraStatusDialog"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 24, 28, 24);
    layout->setSpacing(0);

    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(10);
    QLabel* titleIcon = label(this, KioskStyle::iconFont(24), Qt::white);
    titleIcon->setText(QString(QChar(KioskStyle::Glyph::photoCamera)));
    titleRow->addWidget(titleIcon);
    m_title = label(this, KioskStyle::font(20, QFont::Bold), Qt::white);
    titleRow->addWidget(m_title, 1);
    layout->addLayout(titleRow);
    layout->addSpacing(20);

    auto* card = new QWidget(this);
    card->setObjectName(QStringLiteral("camera_state_card"));
    card->setStyleSheet(QStringLiteral(
        "#camera_state_card { background: rgba(255, 255, 255, 14); border-radius: 16px; }"));
    auto* cardRow = new QHBoxLayout(card);
    cardRow->setContentsMargins(16, 16, 16, 16);
    cardRow->setSpacing(14);
    m_stateIcon = new StateIcon(m_status.state, card);
    cardRow->addWidget(m_stateIcon);
    auto* cardText = new QVBoxLayout;
    cardText->setSpacing(4);
    m_device = label(card, KioskStyle::font(16, QFont::Bold), Qt::white);
    // The only wrapping label of the card: an error text can be longer than one line.
    m_state = label(card, KioskStyle::font(14, QFont::Medium), stateColour(m_status.state), true);
    cardText->addWidget(m_device);
    cardText->addWidget(m_state);
    cardRow->addLayout(cardText, 1);
    layout->addWidget(card);
    layout->addSpacing(20);

    m_heading = label(this, KioskStyle::font(14, QFont::Bold), QColor(255, 255, 255, 220));
    layout->addWidget(m_heading);
    layout->addSpacing(6);
    m_details = label(this, KioskStyle::font(13), QColor(255, 255, 255, 150), true);
    layout->addWidget(m_details);
    layout->addSpacing(24);

    // Made without a text, like the labels above; retranslate() supplies it.
    m_ok = new DialogButton(QString(), KioskStyle::kPurple, this);
    m_ok->setObjectName(QStringLiteral("camera_status_ok"));
    // The function is moved into the slot and lives as long as the connection. Calling an empty
    // std::function throws, hence the test.
    connect(m_ok, &QAbstractButton::clicked, this, [close = std::move(close)] {
        if (close) close();
    });
    layout->addWidget(m_ok);
    setInitialFocus(m_ok);
    // Has to come last, since it writes to the labels and the button without checking them.
    retranslate();
}

QString CameraStatusDialog::deviceName(const CameraFeedStatus& status,
                                       const AppLocalizations* l10n) {
    // A status without a type matches none of the comparisons, as an empty optional equals no
    // value, and ends as the unknown device.
    const std::optional<CameraType> type = status.type;
    if (!l10n) {
        // Without a localisation the dialog names the devices a little more fully.
        if (type == CameraType::dslr) return QStringLiteral("数码相机 (DSLR)");
        if (type == CameraType::uvc) return QStringLiteral("USB 外置摄像头 (UVC)");
        if (type == CameraType::internal) return QStringLiteral("内置摄像头");
        return QStringLiteral("未知设备");
    }
    if (type == CameraType::dslr) return AppLocalizations::pick(l10n, "数码相机", "DSLR Camera");
    if (type == CameraType::uvc) return AppLocalizations::pick(l10n, "USB摄像头", "USB Camera");
    if (type == CameraType::internal)
        return AppLocalizations::pick(l10n, "内置摄像头", "Built-in Camera");
    return AppLocalizations::pick(l10n, "未知设备", "Unknown Device");
}

QString CameraStatusDialog::stateText(const CameraFeedStatus& status,
                                      const AppLocalizations* l10n) {
    switch (status.state) {
        case CameraState::ready:
            return AppLocalizations::pick(l10n, "相机已就绪", "Camera Ready");
        case CameraState::initializing:
            return l10n ? AppLocalizations::pick(l10n, "正在连接", "Connecting")
                        : QStringLiteral("正在连接...");
        default:
            // The error is looked at in this branch only: one that comes with a ready or
            // initializing state is not shown. A missing or empty error gives the general text.
            if (status.error && !status.error->isEmpty())
                return CameraStatus::shownError(*status.error, l10n);
            return AppLocalizations::pick(l10n, "状态异常", "Status Error");
    }
}

QString CameraStatusDialog::deviceText() const { return m_device->text(); }
QString CameraStatusDialog::stateText() const { return m_state->text(); }

// The width is fixed and the height follows from it, because wrapped labels grow downwards: 420
// less the margins of 28 on each side leaves 364 pixels for the text.
QSize CameraStatusDialog::sizeHint() const { return {420, layout()->totalHeightForWidth(420)}; }

void CameraStatusDialog::retranslate() {
    const AppLocalizations* l10n = AppLocalizations::of(this);
    m_title->setText(AppLocalizations::pick(l10n, "相机状态", "Camera Status"));
    m_device->setText(deviceName(m_status, l10n));
    m_state->setText(stateText(m_status, l10n));
    m_heading->setText(AppLocalizations::pick(l10n, "连接详情", "Connection Details"));
    m_details->setText(AppLocalizations::pick(
        l10n, "当前已连接并占用资源。\n请确保连接线缆稳定以防掉线。",
        "Currently connected and occupying resources.\nPlease ensure a stable "
        "cable connection."));
    m_ok->setText(AppLocalizations::pick(l10n, "我知道了", "Got it"));
    // Texts in another language may wrap to another number of lines, which changes sizeHint().
    updateGeometry();
}
