/*
 * Answers which kinds of camera are available and builds the adapter for each. The DSLR strategy
 * asks the hardware, UVC and internal answer no, and the system camera answers yes without a
 * check. Adapters leave as shared pointers whose deleter carries the ownership rule.
 */
#include "camera/camera_probe_strategy.h"

#include <algorithm>
#include <stdexcept>

#include "app/log_service.h"
#include "camera/channel_camera_adapters.h"
#include "camera/dslr_camera_adapter.h"
#include "camera/windows_camera_adapter.h"
#include "camera/windows_hardware.h"
#include "platform/windows_hardware_slot.h"

std::shared_ptr<CameraAdapter> shareAdapter(CameraAdapter* adapter) {
    // A plain delete could destroy the adapter while one of its own signals is still being
    // delivered; deleteLater() needs a running event loop to take effect.
    return std::shared_ptr<CameraAdapter>(adapter, [](CameraAdapter* a) { a->deleteLater(); });
}

std::shared_ptr<CameraAdapter> shareSingleton(CameraAdapter* adapter) {
    return std::shared_ptr<CameraAdapter>(adapter, [](CameraAdapter*) {});
}

DslrCameraStrategy::DslrCameraStrategy(HardwareLookup hardware, DslrCameraAdapter* adapter)
    : m_hardware(std::move(hardware)), m_adapter(adapter) {
    if (!m_hardware) {
        // The slot is read when the lookup is called, not at construction, so a probe uses the
        // platform current at that moment.
        m_hardware = []() -> WindowsHardware& {
            return windowsHardware(WindowsHardwareSlot::current());
        };
    }
}

QCoro::Task<bool> DslrCameraStrategy::isAvailable() {
    // Only the lookup is guarded: a std::exception from it leaves this pointer null and the answer
    // false, while one thrown by the connection check itself passes on to the awaiting caller.
    WindowsHardware* hardware = nullptr;
    try {
        hardware = &m_hardware();
    } catch (const std::exception& e) {
        logError(QStringLiteral("[CameraManager] DSLR unavailable: ") +
                 QString::fromUtf8(e.what()));
    }
    bool connected = false;
    if (hardware) connected = co_await hardware->checkDslrConnected();
    co_return connected;
}

std::shared_ptr<CameraAdapter> DslrCameraStrategy::createAdapter() {
    return shareSingleton(m_adapter ? m_adapter : &DslrCameraAdapter::instance());
}

QCoro::Task<bool> UvcCameraStrategy::isAvailable() { co_return false; }

std::shared_ptr<CameraAdapter> UvcCameraStrategy::createAdapter() {
    return shareAdapter(new UvcCameraAdapter);
}

QCoro::Task<bool> InternalCameraStrategy::isAvailable() { co_return false; }

std::shared_ptr<CameraAdapter> InternalCameraStrategy::createAdapter() {
    return shareAdapter(new InternalCameraAdapter);
}

QCoro::Task<bool> WindowsCameraStrategy::isAvailable() { co_return true; }

std::shared_ptr<CameraAdapter> WindowsCameraStrategy::createAdapter() {
    return shareAdapter(new WindowsCameraAdapter(m_plugin ? *m_plugin : CameraPlugin::instance()));
}

// The list is already in ascending priority (10, 20, 100, 110), so sortByPriority() leaves it
// unchanged.
CameraStrategies defaultCameraStrategies() {
    CameraStrategies strategies;
    strategies.push_back(std::make_unique<DslrCameraStrategy>());
    strategies.push_back(std::make_unique<UvcCameraStrategy>());
    strategies.push_back(std::make_unique<InternalCameraStrategy>());
    strategies.push_back(std::make_unique<WindowsCameraStrategy>());
    return strategies;
}

void sortByPriority(CameraStrategies& strategies) {
    std::stable_sort(strategies.begin(), strategies.end(),
                     [](const auto& a, const auto& b) { return a->priority() < b->priority(); });
}
