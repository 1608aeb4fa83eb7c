#include "printing/hardware_service.h"

#include <stdexcept>

HardwareService& HardwareService::instance() {
    static HardwareService service;
    return service;
}

void HardwareService::initPlatform() { initPlatform(std::make_unique<WindowsHardwarePlatform>()); }

void HardwareService::initPlatform(std::unique_ptr<WindowsHardwarePlatform> platform) {
    if (m_platform) throw std::logic_error("HardwareService platform is already set");
    if (!platform) throw std::logic_error("HardwareService platform is null");
    m_platform = std::move(platform);
}

WindowsHardwarePlatform& HardwareService::platform() const {
    if (!m_platform) throw std::logic_error("HardwareService platform is not set");
    return *m_platform;
}
