#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include "app/json.h"

// Masks what must never reach a log line: the values of Cookie and
// Set-Cookie headers and of every key that names a password, token, secret,
// cookie or authorisation, at any depth.
namespace LogMasking {

inline const QString kMask = QStringLiteral("***");

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// Whether a key or header name carries a secret (compared without case).
bool isSecretKey(const QString& key);

// A log line shows at most this many characters of a body.
inline constexpr qsizetype kMaxLoggedChars = 4096;

// A copy of value with every secret value replaced by the mask.
Json masked(const Json& value);
// The text form of the masked value, cut for a log line (cutForLog).
QString maskedText(const Json& value);
// The text itself when it is at most kMaxLoggedChars long; otherwise its
// start, then "… (<n> bytes in all)" with the UTF-8 size of the whole text.
QString cutForLog(const QString& text);

// {"Name": "value", ...} with secret header values masked.
QString headersText(const HeaderList& headers);

}  // namespace LogMasking
