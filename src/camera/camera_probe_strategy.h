#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QString>
#include <qcoro/qcorotask.h>

class CameraAdapter;
class CameraPlugin;
class DslrCameraAdapter;
class WindowsHardware;

// One way of finding a camera. Lower priorities are tried first.
class CameraProbeStrategy {
public:
    virtual ~CameraProbeStrategy() = default;
    virtual int priority() const = 0;
    // The class name, as the probe's log lines show it.
    virtual QString typeName() const = 0;
    virtual QCoro::Task<bool> isAvailable() = 0;
    virtual std::shared_ptr<CameraAdapter> createAdapter() = 0;
};

// A Canon DSLR: available when a camera answers the physical self-check.
class DslrCameraStrategy : public CameraProbeStrategy {
public:
    using HardwareLookup = std::function<WindowsHardware&()>;
    // Defaults: the booth's WindowsHardware (its platform's slot) and the DSLR singleton.
    explicit DslrCameraStrategy(HardwareLookup hardware = {}, DslrCameraAdapter* adapter = nullptr);

    int priority() const override { return 10; }
    QString typeName() const override { return QStringLiteral("DslrCameraStrategy"); }
    QCoro::Task<bool> isAvailable() override;
    std::shared_ptr<CameraAdapter> createAdapter() override;

private:
    HardwareLookup m_hardware;
    DslrCameraAdapter* m_adapter;
};

class UvcCameraStrategy : public CameraProbeStrategy {
public:
    int priority() const override { return 20; }
    QString typeName() const override { return QStringLiteral("UvcCameraStrategy"); }
    QCoro::Task<bool> isAvailable() override;
    std::shared_ptr<CameraAdapter> createAdapter() override;
};

class InternalCameraStrategy : public CameraProbeStrategy {
public:
    int priority() const override { return 100; }
    QString typeName() const override { return QStringLiteral("InternalCameraStrategy"); }
    QCoro::Task<bool> isAvailable() override;
    std::shared_ptr<CameraAdapter> createAdapter() override;
};

// A system camera: always worth a try.
class WindowsCameraStrategy : public CameraProbeStrategy {
public:
    // Default: the camera plug-in in use.
    explicit WindowsCameraStrategy(CameraPlugin* plugin = nullptr) : m_plugin(plugin) {}

    int priority() const override { return 110; }
    QString typeName() const override { return QStringLiteral("WindowsCameraStrategy"); }
    QCoro::Task<bool> isAvailable() override;
    std::shared_ptr<CameraAdapter> createAdapter() override;

private:
    CameraPlugin* m_plugin;
};

using CameraStrategies = std::vector<std::unique_ptr<CameraProbeStrategy>>;

// DSLR, UVC, built-in and system camera, in that order.
CameraStrategies defaultCameraStrategies();
// Ascending priority, stable.
void sortByPriority(CameraStrategies& strategies);

// Adapters made by the strategies are deleted on a later turn of the event
// loop once the last holder lets go; the DSLR adapter is never deleted.
std::shared_ptr<CameraAdapter> shareAdapter(CameraAdapter* adapter);
std::shared_ptr<CameraAdapter> shareSingleton(CameraAdapter* adapter);
