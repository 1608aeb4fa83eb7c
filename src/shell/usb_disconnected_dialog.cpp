/*
 * Builds a card with a red warning, an explanation and a single exit button, whose click is only
 * passed on as exitRequested(). The constructor creates the widgets without text and then calls
 * retranslate(), so title, texts and button label are set in one place.
 */
#include "shell/usb_disconnected_dialog.h"

#include <QBoxLayout>
#include <QLabel>

#include "app/app_localizations.h"
#include "app/app_theme.h"
#include "app/kiosk_button.h"

namespace {
constexpr char16_t kErrorOutlineGlyph = 0xE001;
}

UsbDisconnectedDialog::UsbDisconnectedDialog(QWidget* parent) : DialogCard(parent) {
    setObjectName(QStringLiteral("UsbDisconnectedDialog"));
    setIcon(kErrorOutlineGlyph, QColor::fromRgba(AppTheme::kRedAccent));
    m_warning = addParagraph();
    m_warning->setFont(AppTheme::font(16, QFont::Bold));
    QPalette red = m_warning->palette();
    red.setColor(QPalette::WindowText, QColor::fromRgba(AppTheme::current().scheme().error));
    m_warning->setPalette(red);
    m_explanation = addParagraph();
    m_exit = new KioskButton(QString(), KioskButton::Style::danger, this);
    m_exit->setObjectName(QStringLiteral("exitButton"));
    actionsLayout()->addWidget(m_exit, 1);
    connect(m_exit, &KioskButton::clicked, this, &UsbDisconnectedDialog::exitRequested);
    // Must come last, since it writes through the three widget pointers set above.
    retranslate();
}

void UsbDisconnectedDialog::retranslate() {
    const AppLocalizations* l10n = AppLocalizations::of(this);
    setTitle(AppLocalizations::pick(l10n, "USB 连接断开", "USB Disconnected"));
    m_warning->setText(AppLocalizations::pick(l10n, "检测到重要硬件设备的 USB 连接已断开！",
                                              "Important hardware USB connection lost!"));
    m_explanation->setText(AppLocalizations::pick(
        l10n,
        "为了保证单反相机与打印机硬件系统的绝对通信稳定性，防止在线重连发生死锁或崩溃，"
        "请插紧 USB 数据线，退出程序并重新打开应用。",
        "To ensure communication stability between DSLR camera and printer, please check the "
        "USB cable, exit, and restart the app."));
    m_exit->setText(AppLocalizations::pick(l10n, "退出程序", "Exit App"));
    // The button was created with an empty label and the two languages differ in length, so the
    // layout has to ask for its size again.
    m_exit->updateGeometry();
}
