/*
 * Shows a notice whose confirm button stays locked during a countdown. A one-second timer calls
 * tick, which lowers m_secondsLeft, unlocks the button at zero and calls retranslate, so the same
 * method serves language changes and the countdown's label.
 */
#include "guest/ui/uvc_config_notice_dialog.h"

#include <QLabel>
#include <QVBoxLayout>

#include "app/app_localizations.h"
#include "app/clock.h"
#include "app/ui/kiosk_style.h"

namespace {
QLabel* label(QWidget* parent, const QFont& font, const QColor& colour) {
    return KioskStyle::plainLabel(parent, font, colour, true);
}
}  // namespace

UvcConfigNoticeDialog::UvcConfigNoticeDialog(std::function<void()> close, QWidget* parent)
    : DarkDialog(parent), m_close(std::move(close)) {
    setObjectName(QStringLiteral("UvcConfigNoticeDialog"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 28, 28, 24);
    layout->setSpacing(0);
    m_title = label(this, KioskStyle::font(22, QFont::Bold), Qt::white);
    layout->addWidget(m_title);
    layout->addSpacing(14);
    m_text = label(this, KioskStyle::font(15), QColor(255, 255, 255, 190));
    layout->addWidget(m_text);
    layout->addSpacing(28);
    m_confirm = new DialogButton(QString(), KioskStyle::kPurple, this);
    m_confirm->setObjectName(QStringLiteral("uvc_confirm"));
    m_confirm->setEnabled(false);
    layout->addWidget(m_confirm);
    connect(m_confirm, &QAbstractButton::clicked, this, [this] {
        // Checks the count as well as the button's enabled state, so a click before zero cannot
        // close the notice.
        if (m_secondsLeft == 0 && m_close) m_close();
    });
    setInitialFocus(m_confirm);
    m_timer = startTimer(1000, true, [this] { tick(); });
    retranslate();
}

void UvcConfigNoticeDialog::tick() {
    // From 5 the ticks give 4, 3, 2, 1, 0, so the button unlocks on the fifth tick. The test keeps
    // the count from going below zero.
    if (m_secondsLeft > 0) --m_secondsLeft;
    if (m_secondsLeft == 0) {
        cancelTimer(m_timer);
        m_confirm->setEnabled(true);
        // A disabled widget cannot take the focus, so it is given here, after enabling, and only
        // while the notice is on screen.
        if (isVisible()) m_confirm->setFocus(Qt::OtherFocusReason);
    }
    retranslate();
}

QSize UvcConfigNoticeDialog::sizeHint() const { return {460, layout()->totalHeightForWidth(460)}; }

void UvcConfigNoticeDialog::retranslate() {
    const AppLocalizations* l10n = AppLocalizations::of(this);
    m_title->setText(AppLocalizations::pick(l10n, "USB 摄像头设置提示", "USB Camera Setup"));
    m_text->setText(AppLocalizations::pick(
        l10n, "已切换为 USB 摄像头。请保持摄像头固定并对准拍摄区域，确认画面清晰后再开始拍照。",
        "The booth now uses the USB camera. Keep the camera steady and aimed at the photo area, "
        "and check that "
        "the picture is sharp before guests start."));
    const QString ok = AppLocalizations::pick(l10n, "我知道了", "Got it");
    // With 3 seconds left the English label reads "Got it (3s)"; at zero the suffix goes.
    m_confirm->setText(m_secondsLeft > 0 ? ok + QStringLiteral(" (%1s)").arg(m_secondsLeft) : ok);
    updateGeometry();
}
