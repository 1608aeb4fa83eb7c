/*
 * Shows one printer error message, a growing list of prints that did not come out, or both in the
 * same card. Each added print is stored whole, but only the first few get a paragraph of their
 * own; the rest are summed up in one counting line. Because the prints are kept as data and not
 * just as text, retranslate() can write the title, the button and every entry again in a new
 * language.
 */
#include "shell/printer_error_dialog.h"

#include <QBoxLayout>
#include <QLabel>

#include "app/app_localizations.h"
#include "app/kiosk_button.h"

namespace {

QString flowName(PrintFlow flow, const AppLocalizations* l10n) {
    switch (flow) {
        case PrintFlow::stripPrint:
            return AppLocalizations::pick(l10n, "大头贴", "photo strip");
        case PrintFlow::reprint:
            return AppLocalizations::pick(l10n, "重新打印", "reprint");
        case PrintFlow::guestPrint:
        case PrintFlow::liveCamera:
            break;
    }
    // Guest and live camera prints share the general name, which also covers any value the switch
    // does not list.
    return AppLocalizations::pick(l10n, "照片打印", "photo print");
}

}  // namespace

PrinterErrorDialog::PrinterErrorDialog(const QString& message, QWidget* parent)
    : DialogCard(parent), m_message(message) {
    setObjectName(QStringLiteral("PrinterErrorDialog"));
    m_text = addParagraph(message);
    // A dialog opened just for unprinted prints has no message, and an empty paragraph would still
    // take up room.
    m_text->setVisible(!message.isEmpty());
    actionsLayout()->addStretch(1);
    m_ok = new KioskButton(QString(), KioskButton::Style::text, this);
    m_ok->setObjectName(QStringLiteral("okButton"));
    actionsLayout()->addWidget(m_ok);
    connect(m_ok, &KioskButton::clicked, this, &PrinterErrorDialog::okClicked);
    // Gives the title and the button their first texts, so it has to come after m_ok is made.
    retranslate();
}

void PrinterErrorDialog::addUnprinted(const UnprintedPrint& unprinted) {
    // Stored before the count below is taken, so moreText() already includes this print.
    m_unprinted << unprinted;
    // A long outage names many prints: the dialog stays on the screen with
    // the first ones and a count of the rest (the log names each).
    if (m_unprintedTexts.size() < kShownUnprinted) {
        QLabel* text = addParagraph(unprintedText(unprinted, AppLocalizations::of(this)));
        text->setObjectName(QStringLiteral("unprintedText"));
        m_unprintedTexts << text;
    } else {
        if (!m_more) {
            m_more = addParagraph(QString());
            m_more->setObjectName(QStringLiteral("moreUnprintedText"));
        }
        m_more->setText(moreText(AppLocalizations::of(this)));
    }
    updateGeometry();
}

QString PrinterErrorDialog::moreText(const AppLocalizations* l10n) const {
    // Stored prints minus those with their own paragraph: with 7 stored and 5 shown, the line says
    // 2 more.
    const int more = int(m_unprinted.size()) - int(m_unprintedTexts.size());
    return AppLocalizations::pick(l10n, "另有 %1 张照片未能打印，日志中有每一张的记录。",
                                  "%1 more prints did not come out; the log names each.")
        .arg(more);
}

QStringList PrinterErrorDialog::unprintedTexts() const {
    QStringList texts;
    for (const QLabel* label : m_unprintedTexts) texts << label->text();
    return texts;
}

QString PrinterErrorDialog::moreUnprintedText() const { return m_more ? m_more->text() : QString(); }

QString PrinterErrorDialog::unprintedText(const UnprintedPrint& unprinted,
                                          const AppLocalizations* l10n) {
    const WaitingPrint& print = unprinted.print;
    const QString time = print.askedAt.toString(QStringLiteral("HH:mm:ss"));
    // A print without a result number is described as a photo of this booth, so the sentence has
    // no gap.
    const QString which =
        print.resultId.isEmpty()
            ? AppLocalizations::pick(l10n, "本机照片", "a photo of this booth")
            : AppLocalizations::pick(l10n, "结果编号 %1", "result %1").arg(print.resultId);
    const QString copies =
        print.copies == 1
            ? AppLocalizations::pick(l10n, "1 份", "1 copy")
            : AppLocalizations::pick(l10n, "%1 份", "%1 copies").arg(print.copies);
    // The five values go in with a single arg() call, which replaces all places in one pass.
    // Chained calls would also replace a %1 that happens to stand in the reason.
    return AppLocalizations::pick(l10n,
                                  "⚠️ 未能打印：%1 %2（%3，%4 提交）。原因：%5。"
                                  "照片未标记为已打印，可在重新打印中再次打印。",
                                  "⚠️ Not printed: %1, %2 (%3, asked at %4). "
                                  "Reason: %5. It is not marked printed and can be printed "
                                  "again from the reprint history.")
        .arg(flowName(print.flow, l10n), copies, which, time, unprinted.reason);
}

void PrinterErrorDialog::retranslate() {
    const AppLocalizations* l10n = AppLocalizations::of(this);
    setTitle(AppLocalizations::pick(l10n, "打印机错误", "Printer Error"));
    m_ok->setText(AppLocalizations::pick(l10n, "确定", "OK"));
    m_ok->updateGeometry();
    // Entry i belongs to print i: both lists grow in the same order and the labels merely stop
    // earlier. The message paragraph is left alone, since it arrived as finished text.
    for (int i = 0; i < m_unprintedTexts.size(); ++i)
        m_unprintedTexts[i]->setText(unprintedText(m_unprinted[i], l10n));
    if (m_more) m_more->setText(moreText(l10n));
}
