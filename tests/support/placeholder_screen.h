#pragma once

#include <QVariantMap>

#include "app/screen_base.h"

class AppLocalizations;
class QLabel;

// The note the stand-in shows.
QString placeholderNoteText(const AppLocalizations* l10n);

// A stand-in for the screen a route leads to, in tests that look only at
// where a screen navigates and with what: the route path, a note, and the
// arguments the route was given.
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
