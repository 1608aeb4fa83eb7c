/*
 * Chooses the booth's texts for a locale name and brings Qt's own texts and the default locale in
 * line with it. The decisions share one path: the name is cut to its language, an outdated code is
 * replaced, and the result is compared with "en" or "zh". Loading the booth's texts throws for
 * other languages, while the two functions for Qt treat whatever is not Chinese as English. The
 * installed Qt translator is kept in file-level state, so repeated calls can tell whether there is
 * anything to do.
 */
#include "app/app_localizations.h"

#include <stdexcept>

#include <QCoreApplication>
#include <QHash>
#include <QLibraryInfo>
#include <QLocale>
#include <QObject>
#include <QPointer>
#include <QRegularExpression>
#include <QTranslator>
#include <QWidget>

#include "app/log_service.h"

// Climbs from context to the nearest object that implements LocalizationScope. The result is null
// when context is null or no such object is above it.
const AppLocalizations* AppLocalizations::of(const QObject* context) {
    for (const QObject* object = context; object; ) {
        if (const auto* scope = dynamic_cast<const LocalizationScope*>(object)) {
            return scope->localizations();
        }
        const auto* widget = qobject_cast<const QWidget*>(object);
        object = widget ? static_cast<const QObject*>(widget->parentWidget()) : object->parent();
    }
    return nullptr;
}

// Expects a bare language code in lower case: "iw" gives "he", but "iw_IL" and "IW" are not in the
// table and come back unchanged. Run a full locale name through languageOf() first.
QString normalizeLanguageCode(const QString& code) {
    // The replaced language subtags of the IANA registry.
    static const QHash<QString, QString> replaced = {
        {QStringLiteral("in"), QStringLiteral("id")},   {QStringLiteral("iw"), QStringLiteral("he")},
        {QStringLiteral("ji"), QStringLiteral("yi")},   {QStringLiteral("jw"), QStringLiteral("jv")},
        {QStringLiteral("mo"), QStringLiteral("ro")},   {QStringLiteral("aam"), QStringLiteral("aas")},
        {QStringLiteral("adp"), QStringLiteral("dz")},  {QStringLiteral("aue"), QStringLiteral("ktz")},
        {QStringLiteral("ayx"), QStringLiteral("nun")}, {QStringLiteral("bgm"), QStringLiteral("bcg")},
        {QStringLiteral("bjd"), QStringLiteral("drl")}, {QStringLiteral("ccq"), QStringLiteral("rki")},
        {QStringLiteral("cjr"), QStringLiteral("mom")}, {QStringLiteral("cka"), QStringLiteral("cmr")},
        {QStringLiteral("cmk"), QStringLiteral("xch")}, {QStringLiteral("coy"), QStringLiteral("pij")},
        {QStringLiteral("cqu"), QStringLiteral("quh")}, {QStringLiteral("drh"), QStringLiteral("khk")},
        {QStringLiteral("drw"), QStringLiteral("prs")}, {QStringLiteral("gav"), QStringLiteral("dev")},
        {QStringLiteral("gfx"), QStringLiteral("vaj")}, {QStringLiteral("ggn"), QStringLiteral("gvr")},
        {QStringLiteral("gti"), QStringLiteral("nyc")}, {QStringLiteral("guv"), QStringLiteral("duz")},
        {QStringLiteral("hrr"), QStringLiteral("jal")}, {QStringLiteral("ibi"), QStringLiteral("opa")},
        {QStringLiteral("ilw"), QStringLiteral("gal")}, {QStringLiteral("jeg"), QStringLiteral("oyb")},
        {QStringLiteral("kgc"), QStringLiteral("tdf")}, {QStringLiteral("kgh"), QStringLiteral("kml")},
        {QStringLiteral("koj"), QStringLiteral("kwv")}, {QStringLiteral("krm"), QStringLiteral("bmf")},
        {QStringLiteral("ktr"), QStringLiteral("dtp")}, {QStringLiteral("kvs"), QStringLiteral("gdj")},
        {QStringLiteral("kwq"), QStringLiteral("yam")}, {QStringLiteral("kxe"), QStringLiteral("tvd")},
        {QStringLiteral("kzj"), QStringLiteral("dtp")}, {QStringLiteral("kzt"), QStringLiteral("dtp")},
        {QStringLiteral("lii"), QStringLiteral("raq")}, {QStringLiteral("lmm"), QStringLiteral("rmx")},
        {QStringLiteral("meg"), QStringLiteral("cir")}, {QStringLiteral("mst"), QStringLiteral("mry")},
        {QStringLiteral("mwj"), QStringLiteral("vaj")}, {QStringLiteral("myt"), QStringLiteral("mry")},
        {QStringLiteral("nad"), QStringLiteral("xny")}, {QStringLiteral("ncp"), QStringLiteral("kdz")},
        {QStringLiteral("nnx"), QStringLiteral("ngv")}, {QStringLiteral("nts"), QStringLiteral("pij")},
        {QStringLiteral("oun"), QStringLiteral("vaj")}, {QStringLiteral("pcr"), QStringLiteral("adx")},
        {QStringLiteral("pmc"), QStringLiteral("huw")}, {QStringLiteral("pmu"), QStringLiteral("phr")},
        {QStringLiteral("ppa"), QStringLiteral("bfy")}, {QStringLiteral("ppr"), QStringLiteral("lcq")},
        {QStringLiteral("pry"), QStringLiteral("prt")}, {QStringLiteral("puz"), QStringLiteral("pub")},
        {QStringLiteral("sca"), QStringLiteral("hle")}, {QStringLiteral("skk"), QStringLiteral("oyb")},
        {QStringLiteral("tdu"), QStringLiteral("dtp")}, {QStringLiteral("thc"), QStringLiteral("tpo")},
        {QStringLiteral("thx"), QStringLiteral("oyb")}, {QStringLiteral("tie"), QStringLiteral("ras")},
        {QStringLiteral("tkk"), QStringLiteral("twm")}, {QStringLiteral("tlw"), QStringLiteral("weo")},
        {QStringLiteral("tmp"), QStringLiteral("tyj")}, {QStringLiteral("tne"), QStringLiteral("kak")},
        {QStringLiteral("tnf"), QStringLiteral("prs")}, {QStringLiteral("tsf"), QStringLiteral("taj")},
        {QStringLiteral("uok"), QStringLiteral("ema")}, {QStringLiteral("xba"), QStringLiteral("cax")},
        {QStringLiteral("xia"), QStringLiteral("acn")}, {QStringLiteral("xkh"), QStringLiteral("waw")},
        {QStringLiteral("xsj"), QStringLiteral("suj")}, {QStringLiteral("ybd"), QStringLiteral("rki")},
        {QStringLiteral("yma"), QStringLiteral("lrr")}, {QStringLiteral("ymt"), QStringLiteral("mtm")},
        {QStringLiteral("yos"), QStringLiteral("zom")}, {QStringLiteral("yuu"), QStringLiteral("yug")},
    };
    return replaced.value(code, code);
}

// Cuts at the first hyphen or underscore, so "zh-Hans_CN" and "zh_CN" both give "zh". A name
// without either is returned whole.
QString languageOf(const QString& localeName) {
    const int cut = localeName.indexOf(QRegularExpression(QStringLiteral("[-_]")));
    return cut < 0 ? localeName : localeName.left(cut);
}

// Must accept the same languages as lookupAppLocalizations(), which throws for the rest. A
// language added to one has to be added to the other.
bool AppLocalizationsDelegate::isSupported(const QString& localeName) {
    const QString language = normalizeLanguageCode(languageOf(localeName));
    return language == QLatin1String("en") || language == QLatin1String("zh");
}

std::unique_ptr<AppLocalizations> AppLocalizationsDelegate::load(const QString& localeName) {
    return lookupAppLocalizations(localeName);
}

// Region and script play no part in the choice: "zh_TW" gets the same texts as "zh_CN". The caller
// owns the result.
std::unique_ptr<AppLocalizations> lookupAppLocalizations(const QString& localeName) {
    const QString language = normalizeLanguageCode(languageOf(localeName));
    if (language == QLatin1String("en")) return std::make_unique<AppLocalizationsEn>();
    if (language == QLatin1String("zh")) return std::make_unique<AppLocalizationsZh>();
    throw std::invalid_argument(
        ("AppLocalizations.delegate failed to load unsupported locale \"" + localeName + "\"")
            .toStdString());
}

namespace {
// The translator is a child of the application and dies with it; the QPointer then turns null
// instead of dangling.
QPointer<QTranslator> g_qtTranslator;
// The name of the installed translation, empty while Qt shows its built-in English.
QString g_qtTranslations;
}  // namespace

// Returns true when Qt's texts match the locale afterwards, which for English means that no
// translator is installed. It returns false when no application object exists yet or no Chinese
// file could be loaded.
bool installQtTranslations(const QString& localeName) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return false;
    // The booth's Chinese texts are Simplified, whatever the region.
    const QString wanted = normalizeLanguageCode(languageOf(localeName)) == QLatin1String("zh")
                               ? QStringLiteral("zh_CN")
                               : QString();
    // For Chinese the name alone is not enough. If the application was destroyed and made anew,
    // the name still says zh_CN but the translator is gone and has to be loaded again.
    if (wanted == g_qtTranslations && (wanted.isEmpty() || g_qtTranslator)) return true;
    if (g_qtTranslator) {
        QCoreApplication::removeTranslator(g_qtTranslator);
        delete g_qtTranslator.data();
    }
    // Cleared before the new file is tried, so after a failure the next call searches again
    // instead of taking the old name for installed.
    g_qtTranslations.clear();
    if (wanted.isEmpty()) return true;

    auto* translator = new QTranslator(app);
    // Where Debian puts them, else a "translations" folder beside the program.
    const QStringList folders = {
        QLibraryInfo::path(QLibraryInfo::TranslationsPath),
        QCoreApplication::applicationDirPath() + QStringLiteral("/translations")};
    // The first folder with a loadable file wins, and the state is recorded only once the
    // translator is in place.
    for (const QString& folder : folders) {
        if (translator->load(QStringLiteral("qt_") + wanted, folder)) {
            QCoreApplication::installTranslator(translator);
            g_qtTranslator = translator;
            g_qtTranslations = wanted;
            return true;
        }
    }
    // As a child of the application it would otherwise stay in memory until exit, one more for
    // each failed attempt.
    delete translator;
    debugPrint(QStringLiteral("[AppLocalizations] Qt's own translations (qt_") + wanted +
               QStringLiteral(".qm) not found; Qt's dialogs stay English"));
    return false;
}

QString installedQtTranslations() { return g_qtTranslator ? g_qtTranslations : QString(); }

// Sets the locale that new QLocale objects and widgets start from. Unlike lookupAppLocalizations()
// it accepts any name: "fr" gives US English.
void applyDefaultLocale(const QString& localeName) {
    const QLocale wanted =
        normalizeLanguageCode(languageOf(localeName)) == QLatin1String("zh")
            ? QLocale(QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::China)
            : QLocale(QLocale::English, QLocale::UnitedStates);
    // Leaving early spares the widgets a locale change that would alter nothing.
    if (QLocale() == wanted) return;
    QLocale::setDefault(wanted);
    // A widget keeps the locale it resolved when it was made until told.
    if (QCoreApplication* app = QCoreApplication::instance()) {
        // The event goes out after setDefault() because widgets resolve their locale again from
        // the new default. sendEvent() returns only once it has been handled, so it can live on
        // the stack. Before the application exists there is nobody to tell, and setting the
        // default is enough.
        QEvent change(QEvent::LocaleChange);
        QCoreApplication::sendEvent(app, &change);
    }
}
