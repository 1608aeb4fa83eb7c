/*
 * Copies a text character by character, putting an invisible joiner between two neighbours that
 * are both CJK.
 */
#include "app/text_wrap.h"

namespace {

constexpr char16_t kWordJoiner = 0x2060;

bool isCjk(char32_t c) {
    switch (QChar::script(c)) {
        case QChar::Script_Han:
        case QChar::Script_Hiragana:
        case QChar::Script_Katakana:
        case QChar::Script_Hangul: return true;
        default: return false;
    }
}

}  // namespace

QString keepCjkWordsWhole(const QString& text) {
    QString out;
    out.reserve(text.size() + text.size() / 2);
    bool previousCjk = false;
    for (qsizetype i = 0; i < text.size();) {
        char32_t c = text[i].unicode();
        qsizetype length = 1;
        // A surrogate pair is read as one character, so Han beyond 16 bits is recognised and no
        // joiner lands between its halves.
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            length = 2;
        }
        const bool cjk = isCjk(c);
        // Three Han characters in a row get two joiners; a space or Latin letter between them ends
        // the run.
        if (cjk && previousCjk) out += QChar(kWordJoiner);
        out += QStringView(text).mid(i, length);
        previousCjk = cjk;
        i += length;
    }
    return out;
}
