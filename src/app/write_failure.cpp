#include "app/write_failure.h"

#include <cerrno>

#include <QFileDevice>

#include "app/app_localizations.h"

namespace WriteFailure {

namespace {

// The errors of a full disk or quota, with the C library's untranslated
// words for each.
struct NoSpaceError {
    int number;
    const char* words;
};
constexpr NoSpaceError kNoSpaceErrors[] = {
    {ENOSPC, "No space left on device"},
#ifdef EDQUOT
    {EDQUOT, "Disk quota exceeded"},
#endif
};

// Qt keeps no errno, only its text, in the language of its translator at the
// time (the booth's, which the guest may have changed since).
bool hasQtWords(const QString& text) {
    for (const NoSpaceError& error : kNoSpaceErrors)
        if (text.contains(qt_error_string(error.number))) return true;
    return false;
}

}  // namespace

bool isNoSpace(int errorNumber) {
    for (const NoSpaceError& error : kNoSpaceErrors)
        if (errorNumber == error.number) return true;
    return false;
}

bool isNoSpace(const QFileDevice& file) {
    return file.error() != QFileDevice::NoError && hasQtWords(file.errorString());
}

QString reason(const QFileDevice& file) {
    return isNoSpace(file) ? QString::fromUtf8(kNoSpaceZh) : file.errorString();
}

QString message(const QFileDevice& file, const QString& otherwise) {
    return isNoSpace(file) ? QString::fromUtf8(kNoSpaceZh) : otherwise;
}

QString noSpaceText(const AppLocalizations* l10n) {
    return AppLocalizations::pick(l10n, kNoSpaceZh, kNoSpaceEn);
}

bool saysNoSpace(const QString& errorText) {
    // Also the system's own words, which a file's error text carries: Qt's,
    // or the C library's untranslated ones.
    if (errorText.contains(QString::fromUtf8(kNoSpaceZh)) || hasQtWords(errorText)) return true;
    for (const NoSpaceError& error : kNoSpaceErrors)
        if (errorText.contains(QLatin1String(error.words))) return true;
    return false;
}

QString shown(const QString& errorText, const AppLocalizations* l10n) {
    return saysNoSpace(errorText) ? noSpaceText(l10n) : errorText;
}

qint64 writeAll(QFileDevice& file, const char* data, qint64 size) {
    qint64 total = 0;
    while (total < size) {
        const qint64 written = file.write(data + total, size - total);
        if (written <= 0) break;
        total += written;
    }
    return total;
}

}  // namespace WriteFailure
