#pragma once

#include <QList>

#include "app/dialog_card.h"
#include "printing/print_turns.h"

class AppLocalizations;
class KioskButton;
class QLabel;

// Shows one print failure text as it was received, and beside it the
// prints that waited for the printer and did not come out, each named so
// the operator can print it again from the reprint history.
class PrinterErrorDialog : public DialogCard {
    Q_OBJECT
public:
    explicit PrinterErrorDialog(const QString& message, QWidget* parent = nullptr);

    QString message() const { return m_message; }
    KioskButton* okButton() const { return m_ok; }

    // At most this many prints are named; the rest are counted.
    static constexpr int kShownUnprinted = 5;

    void addUnprinted(const UnprintedPrint& unprinted);
    QList<UnprintedPrint> unprinted() const { return m_unprinted; }
    // The unprinted prints' paragraphs as shown, and the count of the rest.
    QStringList unprintedTexts() const;
    QString moreUnprintedText() const;

    // What the dialog says of a print that did not come out.
    static QString unprintedText(const UnprintedPrint& unprinted, const AppLocalizations* l10n);

signals:
    void okClicked();

protected:
    void retranslate() override;

private:
    QString moreText(const AppLocalizations* l10n) const;

private:
    QString m_message;
    QLabel* m_text;
    QList<UnprintedPrint> m_unprinted;
    QList<QLabel*> m_unprintedTexts;
    QLabel* m_more = nullptr;
    KioskButton* m_ok;
};
