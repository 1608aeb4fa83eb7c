#include "shell/printer_error_dialog.h"

#include <QBoxLayout>
#include <QLabel>

#include "app/app_localizations.h"
#include "app/kiosk_button.h"

PrinterErrorDialog::PrinterErrorDialog(const QString& message, QWidget* parent)
    : DialogCard(parent), m_message(message) {
    setObjectName(QStringLiteral("PrinterErrorDialog"));
    m_text = addParagraph(message);
    actionsLayout()->addStretch(1);
    m_ok = new KioskButton(QString(), KioskButton::Style::text, this);
    m_ok->setObjectName(QStringLiteral("okButton"));
    actionsLayout()->addWidget(m_ok);
    connect(m_ok, &KioskButton::clicked, this, &PrinterErrorDialog::okClicked);
    retranslate();
}

void PrinterErrorDialog::retranslate() {
    const AppLocalizations* l10n = AppLocalizations::of(this);
    setTitle(AppLocalizations::pick(l10n, "打印机错误", "Printer Error"));
    m_ok->setText(AppLocalizations::pick(l10n, "确定", "OK"));
    m_ok->updateGeometry();
}
