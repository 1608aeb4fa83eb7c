#pragma once

#include <optional>

#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include "app/shared_enums.h"

// The camera's state as the home screen shows it.
struct CameraFeedStatus {
    CameraState state = CameraState::off;
    std::optional<CameraType> type;  // none while off
    std::optional<QString> error;

    bool operator==(const CameraFeedStatus&) const = default;
};

// Where the home screen reads the camera's status and starts a probe: the
// camera manager stands behind it. Until one is installed the booth has no
// camera stack: the camera reads as off and nothing is probed.
class CameraStatusFeed : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual CameraFeedStatus status() const = 0;
    // Whether start() can probe a camera at all.
    virtual bool canProbe() const = 0;
    // Probes and opens a camera (with the options of the last start); true
    // when one is ready. Serialised by the camera side.
    virtual QCoro::Task<bool> start() = 0;

    // The feed of the running booth.
    static CameraStatusFeed& current();
    // Installs a feed (not owned); null puts the off feed back.
    static void setCurrent(CameraStatusFeed* feed);

signals:
    void statusChanged();
};

// The feed without a camera stack: always off, no probe.
class OffCameraFeed : public CameraStatusFeed {
    Q_OBJECT
public:
    using CameraStatusFeed::CameraStatusFeed;
    CameraFeedStatus status() const override { return {}; }
    bool canProbe() const override { return false; }
    QCoro::Task<bool> start() override;
};
