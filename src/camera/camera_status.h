#pragma once

#include <memory>
#include <optional>

#include <QMetaType>
#include <QString>

#include "app/shared_enums.h"

class AppLocalizations;
class CameraAdapter;

// The camera's state as every screen reads it; a new record per change.
struct CameraStatus {
    CameraState state = CameraState::off;
    std::optional<CameraType> type;
    std::shared_ptr<CameraAdapter> adapter;  // ready only
    std::optional<QString> error;

    static CameraStatus off() { return {}; }
    static CameraStatus initializing(CameraType type);
    static CameraStatus ready(std::shared_ptr<CameraAdapter> adapter);
    static CameraStatus noCamera();
    // The camera that was ready stopped answering.
    static CameraStatus lost();

    static QString noCameraMessage();
    static QString lostMessage();
    // An error text as a person reads it: the lost camera's in the locale's
    // language; every other (the no-camera text among them) as it is.
    static QString shownError(const QString& error, const AppLocalizations* l10n);

    // "CameraStatus(state: CameraState.ready, type: CameraType.dslr, error: null)"
    QString toString() const;
};
Q_DECLARE_METATYPE(CameraStatus)
