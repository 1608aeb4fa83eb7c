#include "printing/hardware_service.h"

#include <stdexcept>

HardwareService& HardwareService::instance() {
    static HardwareService service;
    return service;
}

void HardwareService::initPlatform() {
    if (m_platform) throw std::logic_error("HardwareService platform is already set");
    m_platform = std::make_unique<WindowsHardwarePlatform>();
}

WindowsHardwarePlatform& HardwareService::platform() const {
    if (!m_platform) throw std::logic_error("HardwareService platform is not set");
    return *m_platform;
}
