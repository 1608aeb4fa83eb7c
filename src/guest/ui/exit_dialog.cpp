/*
 * Builds a small modal-style question with two buttons and hands the answer to two callbacks given
 * by its creator. The constructor creates the labels and buttons without text, wires the clicks
 * and then calls retranslate(), which fills in the wording. The dialog does not close itself: the
 * close callback has to do that.
 */
#include "guest/ui/exit_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/app_localizations.h"
#include "app/ui/kiosk_style.h"

namespace {
QLabel* label(QWidget* parent, const QFont& font, const QColor& colour) {
    return KioskStyle::plainLabel(parent, font, colour, true);
}
}  // namespace

ExitDialog::ExitDialog(std::function<void()> close, std::function<void()> onConfirm,
                       QWidget* parent)
    : DarkDialog(parent) {
    setObjectName(QStringLiteral("ExitDialog"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 28, 28, 24);
    layout->setSpacing(0);
    m_title = label(this, KioskStyle::font(22, QFont::Bold), Qt::white);
    layout->addWidget(m_title);
    layout->addSpacing(14);
    m_text = label(this, KioskStyle::font(15), QColor(255, 255, 255, 190));
    layout->addWidget(m_text);
    layout->addSpacing(28);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    m_cancel = new DialogButton(QString(), QColor(0x4B, 0x4A, 0x63), this);
    m_cancel->setObjectName(QStringLiteral("exit_cancel"));
    m_confirm = new DialogButton(QString(), QColor(0xE5, 0x39, 0x35), this);
    m_confirm->setObjectName(QStringLiteral("exit_confirm"));
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_confirm);
    layout->addLayout(buttons);
    // Both handlers keep their own copy of close. An empty std::function would throw when called,
    // hence the checks.
    connect(m_cancel, &QAbstractButton::clicked, this, [close] {
        if (close) close();
    });
    connect(m_confirm, &QAbstractButton::clicked, this, [close, onConfirm = std::move(onConfirm)] {
        // Closing comes first, so the dialog has been told to go before the exit work begins.
        if (close) close();
        if (onConfirm) onConfirm();
    });
    // A stray activation right after opening then cancels instead of ending the system.
    setInitialFocus(m_cancel);
    retranslate();
}

// The width is fixed at 440 and the height is whatever the layout needs at that width, so it
// follows the text.
QSize ExitDialog::sizeHint() const { return {440, layout()->totalHeightForWidth(440)}; }

void ExitDialog::retranslate() {
    const AppLocalizations* l10n = AppLocalizations::of(this);
    m_title->setText(AppLocalizations::pick(l10n, "退出系统", "Exit System"));
    m_text->setText(AppLocalizations::pick(l10n, "确定要结束系统并退出吗？",
                                           "Are you sure you want to exit the system?"));
    m_cancel->setText(AppLocalizations::pick(l10n, "取消", "Cancel"));
    m_confirm->setText(AppLocalizations::pick(l10n, "确定退出", "Confirm Exit"));
    // New wording can change the height, so the parent layout has to ask for sizeHint() again.
    updateGeometry();
}
