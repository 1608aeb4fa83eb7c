#pragma once

#include <functional>
#include <optional>

#include <QByteArray>
#include <QMetaObject>
#include <QObject>
#include <QVariantMap>
#include <qcoro/qcorotask.h>

#include "app/event_buses.h"
#include "camera/async_latch.h"
#include "camera/camera_probe_strategy.h"
#include "camera/camera_status.h"

// Decides which camera the booth uses and holds its status for every
// screen. A start walks the probe strategies by priority and activates the
// first camera whose adapter initialises; starts and stops run one after
// another. It follows camera attach and detach events from every start until
// the next stop. A ready camera that stops answering (the adapter's lost())
// moves the status to the error state, released, so the screens show the
// error and a start opens it afresh. UI thread only.
class CameraManager : public QObject {
    Q_OBJECT
public:
    static CameraManager& instance();

    // Strategies are sorted by priority once.
    explicit CameraManager(CameraStrategies strategies = defaultCameraStrategies(),
                           QObject* parent = nullptr);
    ~CameraManager() override;

    CameraStatus status() const { return m_status; }
    CameraAdapter* activeAdapter() const { return m_status.adapter.get(); }
    std::optional<CameraType> activeCameraType() const { return m_status.type; }
    const CameraStrategies& strategies() const { return m_strategies; }
    bool isFollowingHotplug() const { return bool(m_hotplug); }

    // True when a camera is ready. Options given are kept for later starts
    // without options.
    QCoro::Task<bool> start(std::optional<QVariantMap> options = std::nullopt);
    QCoro::Task<> stop();
    // The active adapter's picture, or none when no camera is ready.
    QCoro::Task<std::optional<QByteArray>> capture();

signals:
    // On every change, also off after off.
    void statusChanged(const CameraStatus& status);

private:
    QCoro::Task<bool> probe(std::optional<QVariantMap> options);
    QCoro::Task<> releaseActive();
    QCoro::Task<bool> runSerialized(std::function<QCoro::Task<bool>()> operation);
    void onHardwareEvent(const CameraHotplugEvent& event);
    QCoro::Task<> handleHardwareEvent(CameraHotplugEvent event);
    void subscribe();
    void unsubscribe();
    void setStatus(CameraStatus status);
    void onAdapterLost(CameraAdapter* adapter);

    CameraStrategies m_strategies;
    CameraStatus m_status;
    QMetaObject::Connection m_hotplug;
    // The ready adapter's lost(), while it is the ready one.
    QMetaObject::Connection m_lostWatch;
    AsyncEvent m_lastOperation;
    std::optional<QVariantMap> m_lastOptions;
};
