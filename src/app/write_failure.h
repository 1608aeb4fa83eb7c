#pragma once

#include <QString>
#include <QtGlobal>

class AppLocalizations;
class QFileDevice;

// What a person is told when the booth could not write a file. A full disk
// needs the operator to make room, not to retry, so it is named as such
// wherever a failed write is shown. Services put kNoSpace into the failure
// they raise (their messages are Chinese, like the backend's); screens pass
// the failure's text through shown().
namespace WriteFailure {

inline constexpr char kNoSpaceZh[] = "存储空间不足";
inline constexpr char kNoSpaceEn[] = "Not enough storage space";

// Whether an errno of a failed write means the disk (or the user's quota) is full.
bool isNoSpace(int errorNumber);
// Whether a QFile or QSaveFile failed for a full disk. Ask before close():
// closing clears the file's error.
bool isNoSpace(const QFileDevice& file);

// The Chinese words for a failure message: kNoSpaceZh when the disk is
// full, else the file's own error text.
QString reason(const QFileDevice& file);
// kNoSpaceZh when the disk is full, else otherwise.
QString message(const QFileDevice& file, const QString& otherwise);

// Writes every byte to an unbuffered file: Qt answers a write that stopped
// part-way with its count alone, and the rest, written again, fails with
// the reason. The bytes written: fewer than size when the file took no
// more, with the file's error set where the system gave one.
qint64 writeAll(QFileDevice& file, const char* data, qint64 size);

// "存储空间不足" / "Not enough storage space".
QString noSpaceText(const AppLocalizations* l10n);
// Whether a failure's text says the disk is full (kNoSpaceZh, or the
// system's words for it).
bool saysNoSpace(const QString& errorText);
// A failure's text as a person sees it: one that says the disk is full is
// noSpaceText() in their language; any other stays as it is.
QString shown(const QString& errorText, const AppLocalizations* l10n);

}  // namespace WriteFailure
