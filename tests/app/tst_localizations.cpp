/*
 * Checks how the interface language is chosen and how it spreads: from the stored app_locale value
 * through LocaleProvider to the app's texts, Qt's own translations and the default QLocale. Tests
 * that involve the provider make a TempHome first, then store a value if they need one, and only
 * then create the provider, whose loadLocale() reads it. The remaining tests need no provider:
 * they look up texts by locale name, or from a widget through the LocalizationScope above it.
 */
#include <QLabel>
#include <QSignalSpy>
#include <QVBoxLayout>

#include "app/app_localizations.h"
#include "app/locale_provider.h"
#include "app/preference_store.h"
#include "support/screenshot.h"
#include "support/temp_home.h"
#include "support/test_main.h"

namespace {
// A minimal scope for widget lookups. It keeps the pointer without owning it, so whoever creates
// the texts also frees them.
class ScopeWidget : public QWidget, public LocalizationScope {
public:
    explicit ScopeWidget(const AppLocalizations* l10n) : m_l10n(l10n) {}
    const AppLocalizations* localizations() const override { return m_l10n; }

private:
    const AppLocalizations* m_l10n;
};
}  // namespace

class TestLocalizations : public QObject {
    Q_OBJECT
    // Sizes, dates and a widget's locale in Simplified Chinese or English.
    static void expectLocale(const QWidget& widget, bool chinese) {
        // A QLocale made without arguments is the application's default, which is what the
        // provider is expected to switch. The function stands outside the private slots, so Qt
        // Test does not run it as a test.
        const QLocale locale;
        QCOMPARE(locale.language(), chinese ? QLocale::Chinese : QLocale::English);
        QCOMPARE(locale.script(), chinese ? QLocale::SimplifiedHanScript : QLocale::LatinScript);
        QCOMPARE(locale.formattedDataSize(100), QString(chinese ? "100 字节" : "100 bytes"));
        QCOMPARE(locale.toString(QDate(2024, 5, 1), QLocale::LongFormat),
                 QString(chinese ? "2024年5月1日星期三" : "Wednesday, May 1, 2024"));
        QCOMPARE(widget.locale(), locale);
    }

private slots:
    void storedLocaleTable_data() {
        QTest::addColumn<QString>("stored");  // "<absent>" for none
        QTest::addColumn<QString>("expected");
        QTest::newRow("absent") << "<absent>" << "zh";
        QTest::newRow("en") << "en" << "en";
        QTest::newRow("zh") << "zh" << "zh";
        // The stored value must match exactly: "EN" and "en_US" fall back to Chinese, although
        // delegateTable shows that the lookup itself accepts a region such as en_GB.
        QTest::newRow("EN") << "EN" << "zh";
        QTest::newRow("en_US") << "en_US" << "zh";
        QTest::newRow("empty") << "" << "zh";
    }
    void storedLocaleTable() {
        QFETCH(QString, stored);
        QFETCH(QString, expected);
        TempHome home;
        // "<absent>" leaves the key unwritten, which is a different case from the row that stores
        // an empty string.
        if (stored != "<absent>") PreferenceStore::instance().setString("app_locale", stored);
        LocaleProvider provider;
        // Attached before loadLocale(), so that the one signal of the load is counted, also when
        // the result is the Chinese a new provider starts with.
        QSignalSpy spy(&provider, &LocaleProvider::changed);
        provider.loadLocale();
        QCOMPARE(provider.locale(), expected);
        QCOMPARE(provider.localizations()->localeName(), expected);
        QCOMPARE(spy.count(), 1);  // always notifies
    }

    void storedValueOfAnotherTypeGivesChinese() {
        TempHome home;
        // An integer under the key must neither throw nor be converted; it counts as no usable
        // choice.
        PreferenceStore::instance().setInt("app_locale", 1);
        LocaleProvider provider;
        provider.loadLocale();
        QCOMPARE(provider.locale(), QString("zh"));
    }

    void setLocaleSameIsNoOp() {
        TempHome home;
        LocaleProvider provider;
        QSignalSpy spy(&provider, &LocaleProvider::changed);
        // A new provider is already at "zh", so this call neither signals nor writes the
        // preference. The change to "en" below does both, once.
        provider.setLocale("zh");
        QCOMPARE(spy.count(), 0);
        QVERIFY(!PreferenceStore::instance().contains("app_locale"));

        provider.setLocale("en");
        QCOMPARE(spy.count(), 1);
        QCOMPARE(PreferenceStore::instance().getString("app_locale"), std::optional<QString>("en"));
    }

    void delegateTable_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<bool>("supported");
        QTest::addColumn<QString>("name");
        QTest::newRow("zh") << "zh" << true << "zh";
        QTest::newRow("zh_TW") << "zh_TW" << true << "zh";
        // Script and region are ignored here: only the language part decides, so Traditional
        // Chinese locales get the same "zh" texts.
        QTest::newRow("zh-Hant-TW") << "zh-Hant-TW" << true << "zh";
        QTest::newRow("en_GB") << "en_GB" << true << "en";
        QTest::newRow("fr") << "fr" << false << "";
        QTest::newRow("iw (he)") << "iw" << false << "";
    }
    void delegateTable() {
        QFETCH(QString, locale);
        QFETCH(bool, supported);
        QFETCH(QString, name);
        QCOMPARE(AppLocalizationsDelegate::isSupported(locale), supported);
        if (supported) {
            QCOMPARE(lookupAppLocalizations(locale)->localeName(), name);
        } else {
            // An unsupported locale is reported by an exception, so a normal return is the
            // failure. Only std::invalid_argument is caught; another type would not pass as the
            // expected one.
            try {
                lookupAppLocalizations(locale);
                QFAIL("expected a failure");
            } catch (const std::invalid_argument& e) {
                QVERIFY(QString(e.what()).startsWith(
                    "AppLocalizations.delegate failed to load unsupported locale"));
            }
        }
    }

    void normalisesDeprecatedCodes() {
        // Withdrawn language codes become their successors, and a current code such as "zh" passes
        // through unchanged.
        QCOMPARE(normalizeLanguageCode("iw"), QString("he"));
        QCOMPARE(normalizeLanguageCode("in"), QString("id"));
        QCOMPARE(normalizeLanguageCode("mo"), QString("ro"));
        QCOMPARE(normalizeLanguageCode("zh"), QString("zh"));
    }

    // Qt's own texts and QLocale() switch with the locale, at load and at
    // every change; a widget made before a switch follows it too.
    void qtTextsFollowTheLocale() {
        TempHome home;
        PreferenceStore::instance().setString("app_locale", "en");
        LocaleProvider provider;
        // The stored "en" has no effect until loadLocale() runs; up to then Chinese is in place.
        QCOMPARE(installedQtTranslations(), QString("zh_CN"));
        QWidget madeEarlier;
        expectLocale(madeEarlier, true);
        provider.loadLocale();
        // For English no Qt translation is reported as installed, and "Cancel" comes back as its
        // own source text.
        QCOMPARE(installedQtTranslations(), QString());
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QString("Cancel"));
        expectLocale(madeEarlier, false);

        // A Taiwan locale also gets Qt's zh_CN texts, and expectLocale then finds the Simplified
        // script.
        provider.setLocale("zh_TW");
        QCOMPARE(installedQtTranslations(), QString("zh_CN"));
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QString("取消"));
        expectLocale(madeEarlier, true);
        provider.setLocale("en");
        QCOMPARE(installedQtTranslations(), QString());
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QString("Cancel"));
        expectLocale(madeEarlier, false);
    }

    void viewOutsideScopeShowsChinese() {
        QWidget orphan;
        QCOMPARE(AppLocalizations::of(&orphan), nullptr);
        // Without a scope the lookup gives null, and pick() answers null with its first text, the
        // Chinese one.
        QCOMPARE(AppLocalizations::pick(AppLocalizations::of(&orphan), "加载中...", "Loading..."),
                 QString("加载中..."));

        // Declared before the scope, so it outlives the widgets that point to it.
        AppLocalizationsEn en;
        ScopeWidget scope(&en);
        auto* child = new QLabel(&scope);
        // One level deeper than a direct child, to show that the lookup goes on past a parent that
        // is no scope.
        auto* grandChild = new QLabel(child);
        QCOMPARE(AppLocalizations::of(grandChild), &en);
        QCOMPARE(AppLocalizations::of(grandChild)->loading(), QString("Loading..."));
    }

    // Both scripts must render as real glyphs; look at the PNG.
    void screenshotShowsBothScripts() {
        for (const auto& [l10n, tag] :
             {std::pair<const AppLocalizations*, QString>{new AppLocalizationsZh, "zh"},
              {new AppLocalizationsEn, "en"}}) {
            ScopeWidget scope(l10n);
            scope.resize(480, 160);
            auto* layout = new QVBoxLayout(&scope);
            auto* label = new QLabel(&scope);
            // The label already has the scope as its parent here; without it the lookup would give
            // null.
            label->setText(AppLocalizations::of(label)->loading() + "  婚礼拍照 Wedding Booth");
            QFont font = label->font();
            font.setPointSize(20);
            label->setFont(font);
            // Without a CJK font Chinese renders as empty boxes.
            QVERIFY(QFontInfo(font).family().contains("CJK"));
            QVERIFY(QFontMetrics(font).inFontUcs4(U'婚'));
            layout->addWidget(label);
            // The tag gives each language its own picture, so the second pass does not overwrite
            // the first.
            const QString path = saveScreenshot(&scope, "foundation_texts_" + tag);
            QVERIFY(!path.isEmpty());
            delete l10n;
        }
    }
};

LUMORA_TEST_MAIN(TestLocalizations)
#include "tst_localizations.moc"
