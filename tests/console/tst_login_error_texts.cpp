/*
 * Runs a table of login messages through localizeLoginError and compares the text that comes back.
 * A table cell here is a QString and can hold neither a null pointer nor a missing value, so the
 * rows use the words "none" and "<null>", which texts() turns into a null localisation and an
 * empty optional before the call. The rows fix three outcomes: a fallback text when there is
 * nothing to show, the message unchanged, or an English text chosen by a Chinese keyword.
 */
#include <QTest>

#include "app/app_localizations.h"
#include "console/login_error_texts.h"
#include "support/test_main.h"

class TestLoginErrorTexts : public QObject {
    Q_OBJECT
private slots:
    void texts_data() {
        QTest::addColumn<QString>("locale");   // "zh", "en" or "none"
        QTest::addColumn<QString>("message");  // "<null>": no message
        QTest::addColumn<QString>("shown");
        QTest::newRow("zh, no message") << "zh"
                                        << "<null>"
                                        << "登录失败";
        QTest::newRow("en, no message") << "en"
                                        << "<null>"
                                        << "Login failed";
        QTest::newRow("no localisation, no message") << "none"
                                                     << "<null>"
                                                     << "Error occurred";
        // Blanks count as no message, so this expects the same fallback as the first row and not
        // three spaces.
        QTest::newRow("zh, blanks only") << "zh"
                                         << "   "
                                         << "登录失败";
        QTest::newRow("en, blanks only") << "en"
                                         << " \t "
                                         << "Login failed";
        QTest::newRow("zh keeps a known message") << "zh"
                                                  << "口令错误"
                                                  << "口令错误";
        // Without a localisation only a missing message is replaced. One that is present passes
        // through as it came, as it does for "zh".
        QTest::newRow("no localisation keeps it") << "none"
                                                  << "口令错误"
                                                  << "口令错误";
        // The keyword may stand anywhere, and the whole sentence gives way to the English text,
        // its request to try again included.
        QTest::newRow("en, keyword inside a sentence") << "en"
                                                       << "您输入的口令错误，请重试"
                                                       << "Invalid access code";
        QTest::newRow("en, invalid code") << "en"
                                          << "无效的口令"
                                          << "Invalid access code";
        QTest::newRow("en, expired without a row-1 keyword") << "en"
                                                             << "登录已过期"
                                                             << "Access code has expired";
        QTest::newRow("en, not authorised") << "en"
                                            << "设备无权限"
                                            << "Device is not authorized";
        QTest::newRow("en, password") << "en"
                                      << "密码错误"
                                      << "Incorrect password";
        QTest::newRow("en, no account") << "en"
                                        << "用户不存在"
                                        << "Account does not exist";
        QTest::newRow("en, session lost") << "en"
                                          << "登录失效"
                                          << "Session expired, please login again";
        // The message holds both the word for network and the word for time-out. The network text
        // has to win, so the order in which keywords are tried matters: the other way round this
        // row would give "Request timeout".
        QTest::newRow("en, network before time-out") << "en"
                                                     << "网络超时"
                                                     << "Network connection error";
        QTest::newRow("en, time-out") << "en"
                                      << "请求超时"
                                      << "Request timeout";
        // Blanks are looked at only to tell whether there is a message. One that is handed on
        // keeps its two spaces at either end.
        QTest::newRow("en, English kept with its spaces") << "en"
                                                          << "  Code refused  "
                                                          << "  Code refused  ";
        // With no keyword to go by, the Chinese text is shown even in English, so the reason is
        // not lost.
        QTest::newRow("en, no keyword") << "en"
                                        << "活动已结束"
                                        << "活动已结束";
    }
    void texts() {
        QFETCH(QString, locale);
        QFETCH(QString, message);
        QFETCH(QString, shown);
        AppLocalizationsZh zh;
        AppLocalizationsEn en;
        // The casts give both branches one type, as pointers to two different derived classes have
        // no common type of their own. The objects live on this stack frame, so the pointer stays
        // valid through the call below.
        const AppLocalizations* l10n = locale == "zh"   ? static_cast<const AppLocalizations*>(&zh)
                                       : locale == "en" ? static_cast<const AppLocalizations*>(&en)
                                                        : nullptr;
        const std::optional<QString> text =
            message == "<null>" ? std::nullopt : std::optional<QString>(message);
        QCOMPARE(localizeLoginError(l10n, text), shown);
    }
};

// The .moc include below has to stay after the class: moc writes the meta-object code of a
// Q_OBJECT class declared in a .cpp into that file.
LUMORA_TEST_MAIN(TestLoginErrorTexts)
#include "tst_login_error_texts.moc"
