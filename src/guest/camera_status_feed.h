#pragma once

#include <optional>

#include <QObject>
#include <QString>
#include <QVariantMap>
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
// booth's camera manager, unless a test installs another.
class CameraStatusFeed : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual CameraFeedStatus status() const = 0;
    // Whether start() can probe a camera at all.
    virtual bool canProbe() const = 0;
    // What the active camera calls itself, when it offers a name.
    virtual std::optional<QString> adapterName() const { return std::nullopt; }
    // Probes and opens a camera (with the options of the last start); true
    // when one is ready. Serialised by the camera side.
    virtual QCoro::Task<bool> start() = 0;
    // A start with options the manager keeps for later probes (the live
    // camera page opens the camera without a preview). Feeds without
    // options just start.
    virtual QCoro::Task<bool> startWithOptions(QVariantMap options) {
        Q_UNUSED(options);
        return start();
    }

    // The feed of the running booth.
    static CameraStatusFeed& current();
    // Installs a feed (not owned); null puts the off feed back.
    static void setCurrent(CameraStatusFeed* feed);

signals:
    void statusChanged();
};

class CameraManager;

// The camera manager's status, followed; a start probes without options
// (the manager reuses those of its last start).
class CameraManagerFeed : public CameraStatusFeed {
    Q_OBJECT
public:
    explicit CameraManagerFeed(CameraManager& manager, QObject* parent = nullptr);
    CameraFeedStatus status() const override;
    bool canProbe() const override { return true; }
    std::optional<QString> adapterName() const override;
    QCoro::Task<bool> start() override;
    QCoro::Task<bool> startWithOptions(QVariantMap options) override;

private:
    CameraManager& m_manager;
};
