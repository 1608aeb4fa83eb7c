#pragma once

#include <memory>

#include <QObject>
#include <QString>

#include "app/app_localizations.h"

// Holds the current language, Chinese ("zh") or English ("en"), stored under
// "app_locale". The shell rebuilds its texts when it changes; Qt's own texts
// and QLocale() follow it.
class LocaleProvider : public QObject {
    Q_OBJECT
public:
    explicit LocaleProvider(QString locale = QStringLiteral("zh"), QObject* parent = nullptr);

    QString locale() const { return m_locale; }
    const AppLocalizations* localizations() const { return m_localizations.get(); }

    // Reads "app_locale": exactly "zh" or "en" is used, anything else gives
    // Chinese. Always notifies.
    void loadLocale();
    // Does nothing for the current locale; otherwise switches, notifies and
    // then stores the language code.
    void setLocale(const QString& locale);

signals:
    void changed();

private:
    void apply(const QString& locale);

    QString m_locale;
    std::unique_ptr<AppLocalizations> m_localizations;
};
