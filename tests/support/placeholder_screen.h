#pragma once

#include <functional>

#include <QVariantMap>

#include "app/dialog_card.h"
#include "app/screen_base.h"

class AppLocalizations;
class KioskButton;
class QLabel;

// The note a screen or dialog that is not built yet shows.
QString placeholderNoteText(const AppLocalizations* l10n);

// What a route shows until the issue that builds its screen lands: the
// route path, a note, and the arguments the route was given.
class PlaceholderScreen : public ScreenBase {
    Q_OBJECT
public:
    PlaceholderScreen(QString path, QVariantMap arguments, QWidget* parent = nullptr);

    QString path() const { return m_path; }
    const QVariantMap& arguments() const { return m_arguments; }
    QString noteText() const;

protected:
    void retranslate() override;

private:
    QString m_path;
    QVariantMap m_arguments;
    QLabel* m_note;
};

// A dialog that is not built yet, opened where it will be: its name, the
// placeholder note and a close button. close runs when the button is
// activated.
class PlaceholderCard : public DialogCard {
    Q_OBJECT
public:
    PlaceholderCard(QString name, std::function<void()> close, QWidget* parent = nullptr);

    QString name() const { return m_name; }
    QString noteText() const;
    KioskButton* closeButton() const { return m_close; }

protected:
    void retranslate() override;

private:
    QString m_name;
    QLabel* m_note;
    KioskButton* m_close;
};
