#pragma once

#include <memory>
#include <optional>

#include <QMetaType>
#include <QString>

#include "app/shared_enums.h"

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

    static QString noCameraMessage();

    // "CameraStatus(state: CameraState.ready, type: CameraType.dslr, error: null)"
    QString toString() const;
};
Q_DECLARE_METATYPE(CameraStatus)
