#pragma once

#include <QString>

// Chinese and Japanese set no spaces between words, and the line breaking
// of a wrapped label may split a line between any two of their characters,
// inside a word ("…请进行安" over "全身份验证。"). keepCjkWordsWhole binds
// every run of such characters together with word joiners, which show
// nothing, so the label breaks only at spaces and punctuation, where a
// reader expects it. Meant for texts whose phrases between punctuation fit
// on one line of the label; other scripts are left as they are.
QString keepCjkWordsWhole(const QString& text);
