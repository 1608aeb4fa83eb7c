#include <algorithm>

#include <QFont>
#include <QFontMetrics>
#include <QTest>
#include <QTextLayout>

#include "app/text_wrap.h"
#include "support/test_main.h"

namespace {

const QString kVerifyIntro = QStringLiteral("创建活动将消耗相关资产，为保障您的权益，请进行安全身份验证。");
const QString kLockNotice = QStringLiteral(
    "安全提醒：当前活动正在生效运行中，底层核心参数已锁定。当前仅允许修改相框、背景图、Banner、弹窗及打印点数。");

bool isCjk(QChar c) {
    return c.script() == QChar::Script_Han || c.script() == QChar::Script_Hiragana ||
           c.script() == QChar::Script_Katakana || c.script() == QChar::Script_Hangul;
}

// The lines a wrapped label makes of text at width, as Qt lays it out;
// widest gets the widest line's width.
QStringList wrappedLines(const QString& text, const QFont& font, int width,
                         qreal* widest = nullptr) {
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList lines;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        lines << text.mid(line.textStart(), line.textLength());
        if (widest) *widest = std::max(*widest, line.naturalTextWidth());
    }
    layout.endLayout();
    return lines;
}

// A line that ends in the middle of a run of CJK characters, or none.
QString brokenWord(const QStringList& lines) {
    for (int i = 0; i + 1 < lines.size(); ++i) {
        QString end = lines[i];
        end.remove(QChar(0x2060));
        QString next = lines[i + 1];
        next.remove(QChar(0x2060));
        if (!end.isEmpty() && !next.isEmpty() && isCjk(end.back()) && isCjk(next.front()))
            return end.right(2) + "|" + next.left(2);
    }
    return {};
}

QFont labelFont() {
    QFont font;
    font.setPixelSize(14);
    return font;
}

}  // namespace

class TestTextWrap : public QObject {
    Q_OBJECT
private slots:
    // Wrapped at any width its label may get, lines end only at punctuation
    // and spaces, never inside a word, and none runs out of the label; as
    // Qt wraps the plain text, some widths split a word ("安|全").
    void linesBreakOnlyBetweenPhrases_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("narrowest");
        QTest::newRow("the verification's intro") << kVerifyIntro << 200;
        QTest::newRow("the locked event's notice") << kLockNotice << 260;
    }
    void linesBreakOnlyBetweenPhrases() {
        QFETCH(QString, text);
        QFETCH(int, narrowest);
        const QFont font = labelFont();
        const QString kept = keepCjkWordsWhole(text);
        int splitPlain = 0;
        for (int width = narrowest; width <= 900; width += 7) {
            qreal widest = 0;
            const QStringList lines = wrappedLines(kept, font, width, &widest);
            QVERIFY2(brokenWord(lines).isEmpty(),
                     qPrintable(QString("at %1: %2").arg(width).arg(brokenWord(lines))));
            // Every phrase fits: nothing runs out of the label.
            QVERIFY2(widest <= width, qPrintable(QString("at %1: %2 wide").arg(width).arg(widest)));
            if (!brokenWord(wrappedLines(text, font, width)).isEmpty()) ++splitPlain;
        }
        QVERIFY(splitPlain > 0);
    }

    // The joiners show nothing: one line of the kept text is exactly as wide
    // as the text itself, and Latin text is left as it is.
    void keepsTheLookAndOtherScripts() {
        const QFontMetrics metrics(labelFont());
        QCOMPARE(metrics.horizontalAdvance(keepCjkWordsWhole(kVerifyIntro)),
                 metrics.horizontalAdvance(kVerifyIntro));
        const QString english = QStringLiteral("Please verify your identity for security.");
        QCOMPARE(keepCjkWordsWhole(english), english);
        QCOMPARE(keepCjkWordsWhole(QStringLiteral("安全 Banner、弹窗")),
                 QStringLiteral("安\u2060全 Banner、弹\u2060窗"));
        QCOMPARE(keepCjkWordsWhole(QString()), QString());
    }
};

LUMORA_TEST_MAIN(TestTextWrap)
#include "tst_text_wrap.moc"
