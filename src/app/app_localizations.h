#pragma once

#include <memory>

#include <QString>

class QObject;

// The localisation object of one language. Each view keeps its own
// Chinese/English pairs and chooses with pick(); the shell owns only the
// shared "loading" text.
class AppLocalizations {
public:
    virtual ~AppLocalizations() = default;
    virtual QString localeName() const = 0;

    bool isEnglish() const { return localeName() == QLatin1String("en"); }

    QString loading() const { return pick(this, "加载中...", "Loading..."); }

    // The text of a pair for this object; Chinese when there is no object.
    static QString pick(const AppLocalizations* l10n, const char* zh, const char* en) {
        return QString::fromUtf8(l10n && l10n->isEnglish() ? en : zh);
    }

    // The localisation of the nearest scope above context, or null.
    static const AppLocalizations* of(const QObject* context);
};

class AppLocalizationsZh final : public AppLocalizations {
public:
    QString localeName() const override { return QStringLiteral("zh"); }
};

class AppLocalizationsEn final : public AppLocalizations {
public:
    QString localeName() const override { return QStringLiteral("en"); }
};

// Implemented by the object (normally the main window) that provides the
// localisation for everything below it.
class LocalizationScope {
public:
    virtual ~LocalizationScope() = default;
    virtual const AppLocalizations* localizations() const = 0;
};

// Replaces a deprecated language subtag by its current form ("iw" -> "he").
QString normalizeLanguageCode(const QString& code);
// The language part of a locale name such as "zh_TW" or "en-US".
QString languageOf(const QString& localeName);

// The factory the shell asks for the localisation of a locale.
class AppLocalizationsDelegate {
public:
    static bool isSupported(const QString& localeName);
    // Throws std::invalid_argument for an unsupported locale.
    static std::unique_ptr<AppLocalizations> load(const QString& localeName);
    static bool shouldReload() { return false; }
};

std::unique_ptr<AppLocalizations> lookupAppLocalizations(const QString& localeName);

// Puts Qt's own texts (the file dialog, standard buttons, context menus) into
// the language of localeName: Qt's Simplified Chinese catalogue for "zh",
// none for "en" (Qt's own texts are English). Widgets hear of the change as a
// language change. False when the catalogue cannot be found (Qt's texts then
// stay English).
bool installQtTranslations(const QString& localeName);
// The catalogue in use: "zh_CN", or empty for Qt's English.
QString installedQtTranslations();
// Makes QLocale() speak the language of localeName (Simplified Chinese for
// "zh", else English), so sizes, dates and numbers formatted through QLocale
// follow the booth's language; widgets made earlier hear of it as a locale
// change.
void applyDefaultLocale(const QString& localeName);
