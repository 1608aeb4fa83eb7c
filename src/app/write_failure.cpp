#include "app/write_failure.h"

#include <cerrno>

#include <QFileDevice>

#include "app/app_localizations.h"

namespace WriteFailure {

bool isNoSpace(int errorNumber) {
    if (errorNumber == ENOSPC) return true;
#ifdef EDQUOT
    if (errorNumber == EDQUOT) return true;
#endif
    return false;
}

bool isNoSpace(const QFileDevice& file) {
    if (file.error() == QFileDevice::NoError) return false;
    // Qt keeps no errno, only its text, in the process's language.
    const QString text = file.errorString();
    if (text.contains(qt_error_string(ENOSPC))) return true;
#ifdef EDQUOT
    if (text.contains(qt_error_string(EDQUOT))) return true;
#endif
    return false;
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
    // in the language of its translator at the time (the booth's, which the
    // guest may have changed since), or the C library's untranslated ones.
    if (errorText.contains(QString::fromUtf8(kNoSpaceZh))) return true;
    if (errorText.contains(qt_error_string(ENOSPC)) ||
        errorText.contains(QLatin1String("No space left on device")))
        return true;
#ifdef EDQUOT
    if (errorText.contains(qt_error_string(EDQUOT)) ||
        errorText.contains(QLatin1String("Disk quota exceeded")))
        return true;
#endif
    return false;
}

QString shown(const QString& errorText, const AppLocalizations* l10n) {
    return saysNoSpace(errorText) ? noSpaceText(l10n) : errorText;
}

}  // namespace WriteFailure
