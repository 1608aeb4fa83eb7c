/*
 * Keeps the language code and the table of texts in step: apply() replaces both, then sets the
 * default locale and Qt's own translations from the new table. loadLocale() and setLocale() emit
 * changed() only after apply(), so a listener already reads the new texts.
 */
#include "app/locale_provider.h"

#include "app/log_service.h"
#include "app/preference_store.h"

namespace {
const QString kLocaleKey = QStringLiteral("app_locale");
}

LocaleProvider::LocaleProvider(QString locale, QObject* parent) : QObject(parent) { apply(locale); }

void LocaleProvider::apply(const QString& locale) {
    m_locale = locale;
    // An unsupported code stays in m_locale but gets the Chinese texts, so the calls below ask the
    // table for its name.
    m_localizations = AppLocalizationsDelegate::isSupported(locale)
                          ? AppLocalizationsDelegate::load(locale)
                          : std::make_unique<AppLocalizationsZh>();
    applyDefaultLocale(m_localizations->localeName());
    installQtTranslations(m_localizations->localeName());
}

void LocaleProvider::loadLocale() {
    std::optional<QString> stored;
    try {
        stored = PreferenceStore::instance().getString(kLocaleKey);
    } catch (const std::exception& e) {
        debugPrint(QStringLiteral("[LocaleProvider] ") + QString::fromUtf8(e.what()));
    }
    if (stored && (*stored == QLatin1String("zh") || *stored == QLatin1String("en"))) {
        apply(*stored);
    } else {
        apply(QStringLiteral("zh"));
    }
    emit changed();
}

void LocaleProvider::setLocale(const QString& locale) {
    if (locale == m_locale) return;
    apply(locale);
    emit changed();
    PreferenceStore::instance().setString(kLocaleKey, normalizeLanguageCode(languageOf(locale)));
}
